// Starts an application bundle ("<bundle>/Contents/MacOS/<bundle name without .app>") as a
// detached process with an argument list, passed unchanged and without a shell. Also names the
// bundle identifiers the updater looks for and ends running instances of a bundle identifier.
// Stateless; safe from any thread. Failures are results with one logged line.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace OrvaneClient {

class AppLauncher {
public:
    static const char* const CLIENT_BUNDLE_IDENTIFIER;   // "com.zeq.orvane"
    static const char* const UPDATER_BUNDLE_IDENTIFIER;  // "com.zeq.orvane.updater"

    // The executable inside `bundlePath`.
    static std::string BundleExecutable(const std::string& bundlePath);

    // launchUpdatedApp: starts the bundle; false for an empty path or when it cannot start.
    static bool launchUpdatedApp(const std::string& bundlePath, const std::vector<std::string>& arguments);

    // Sends SIGTERM to the running instance of `bundleIdentifier` unless it is this process;
    // true when one was signalled.
    static bool TerminateRunning(const std::string& bundleIdentifier);
};

}  // namespace OrvaneClient
