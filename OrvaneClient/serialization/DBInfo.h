// The version record kept in every product database and in the product index: the table DBInfo
// with one row. Reading gives -1 for anything but exactly one row (a missing table or a damaged
// file included); a read that failed for a reason that says nothing about the file (busy, I/O,
// permissions: SQLiteSession::Error::isAccessFailure) rethrows that error, so that the storage
// operation fails at its border instead of resetting the file. Writing replaces the table in one
// transaction and never throws. Both log their own line on failure. Called by the storage facade on the session of the operation in progress.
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
