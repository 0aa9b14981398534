// The kind of a product file, which decides the root it is installed under. The numbers are
// stored in the product databases (16 bits in version 1, 32 bits in version 2): never renumber.
#pragma once

#include <cstdint>

namespace OrvaneClient {

enum FileType : int32_t {
    FT_GameFile = 990,     // under the installation folder
    FT_SupportFile = 991,  // under the support folder ("support": true in a depot manifest)
    FT_RedistFile = 992,   // under the installation folder; its path begins with the redistributable's folder
    FT_Reserved = 993,     // no manifest produces it; installed like a game file
};

}  // namespace OrvaneClient
