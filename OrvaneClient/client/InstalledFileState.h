// Where a file present in the installation stands. Stored as a number in the product databases,
// so the values never change.
#pragma once

#include <cstdint>

namespace OrvaneClient {

enum InstalledFileState : int32_t {
    IFS_FoundNotVerified = 1000,
    IFS_Hashing = 1001,
    IFS_Verified = 1002,
};

}  // namespace OrvaneClient
