/*
 * Maps a product state number to its name; kNames must stay in value order, ending with
 * PS_OfflineUnplayable, the highest accepted.
 */
#include "client/EProductState.h"

namespace OrvaneClient {

const char* ProductStateName(int32_t state)
{
    static const char* const kNames[] = {"None",      "Installing",         "Updating",         "Installed",
                                         "Offline",   "UpdatingUnplayable", "OfflineUnplayable"};
    if (state < 0 || state > PS_OfflineUnplayable) return "Unknown";
    return kNames[state];
}

}  // namespace OrvaneClient
