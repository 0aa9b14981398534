// The current product index format: the tables and statements of version 1 unchanged; only the
// version number kept in DBInfo differs.
#pragma once

#include "serialization/StorageIndexSerializer_Version1.h"

namespace OrvaneClient {

class StorageIndexSerializer_Version2 : public StorageIndexSerializer_Version1 {
};

}  // namespace OrvaneClient
