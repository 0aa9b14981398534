// The state of a product on this machine, with the names every log line uses.
#pragma once

#include <cstdint>

namespace OrvaneClient {

enum EProductState : int32_t {
    PS_None = 0,
    PS_Installing = 1,
    PS_Updating = 2,
    PS_Installed = 3,
    PS_Offline = 4,
    PS_UpdatingUnplayable = 5,
    PS_OfflineUnplayable = 6,
};

// "None" ... "OfflineUnplayable"; "Unknown" for any other value.
const char* ProductStateName(int32_t state);

}  // namespace OrvaneClient
