// The start that hands over to the updater: the client's own arguments plus its bundle and
// installation paths (and the "beta" channel when "Config.json" of the support root selects it)
// go to "Contents/Resources/OrvaneUpdater.app" of the client bundle, which updates the client and
// starts it again with "runWithoutUpdating". Blocks only while the updater is started (it is not
// waited for). Main thread.
#pragma once

#include <string>
#include <vector>

#include "common/CmdlineOptions.h"

class UpdaterHandOver {
public:
    // `bundlePath` + "/Contents/Resources/OrvaneUpdater.app".
    static std::string UpdaterBundlePath(const std::string& bundlePath);
    // The updater's options: `arguments` (the program path first) parsed, with the channel, the
    // bundle and installation paths set, and for the positional form (program, game path, game
    // identifier) the game path and identifier taken from arguments 1 and 2.
    static OrvaneClient::CmdlineOptions UpdaterOptions(const std::vector<std::string>& arguments,
                                                       const std::string& bundlePath);
    // Whether "Config.json" of the support root parses and has "updateChannel" equal to "beta".
    static bool BetaChannelSelected();
    // Whether this user may change the bundle's folders, as the updater must to replace its files.
    static bool BundleIsWritable(const std::string& bundlePath);
    // True, with one log line, when the bundle is not writable by this user: a bundle installed by
    // the system's package manager is updated by it, never by the self-updater writing into /usr.
    // The start then runs the client without handing over.
    static bool SkipForReadOnlyBundle(const std::string& bundlePath);
    // Starts the updater and answers the process result: -27 when it started, -10 when it could
    // not be started (nothing is logged then).
    static int Run(const std::vector<std::string>& arguments, const std::string& bundlePath);
};
