// Checks a game's files on disk against the store's current manifest, for a game this machine has
// no file records of yet (one registered with orvane-cli import): signs in with the stored
// refresh token, reads the manifest of the game's revisions and language, selects the depots as
// an installation would, and hashes (MD5) every game file the selection names below the game's
// folder. Prints a "mismatch" event per missing or different file and a "verified" summary, like
// verify does from records. Downloads no game content and changes nothing. Main thread only;
// never beside a started core.
#pragma once

#include "client/ProductInfo.h"

namespace OrvaneCli {

class ManifestVerifier {
public:
    // The command's exit status: 0 when every file matches, 1 when some do not (as verify from
    // records), 69 when the manifest cannot be had (not signed in, the store unreachable or
    // without the game).
    static int Run(const char* command, const OrvaneClient::ProductInfo& product);
};

}  // namespace OrvaneCli
