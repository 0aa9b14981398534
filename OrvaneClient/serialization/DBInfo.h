// The version record kept in every product database and in the product index: the table DBInfo
// with one row. Reading gives -1 for anything but exactly one row (a missing table included);
// writing replaces the table in one transaction. Both log their own line on failure and never
// throw. Called by the storage facade on the session of the operation in progress.
#pragma once

#include <cstdint>

#include "serialization/SQLiteSession.h"

namespace OrvaneClient {

class DBInfo {
public:
    static int32_t Fetch(SQLiteSession& session);
    static bool Store(SQLiteSession& session, int32_t version);
};

}  // namespace OrvaneClient
