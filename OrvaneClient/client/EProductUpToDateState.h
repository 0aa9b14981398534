// What the last manifest update check found for a product. Kept in memory only.
#pragma once

#include <cstdint>

namespace OrvaneClient {

enum EProductUpToDateState : int32_t {
    PUS_UpToDate = 0,
    PUS_NeedsUpdate = 1,
};

}  // namespace OrvaneClient
