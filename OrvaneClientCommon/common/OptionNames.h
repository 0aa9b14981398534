// The names of the command-line options both deliverables understand, and the values the
// "command" option may carry. These texts travel between the client and the updater, so they
// must never change.
#pragma once

#include <string>

namespace OrvaneClient {

namespace OptionNames {
extern const std::string GAME_ID;                     // "gameId"
extern const std::string COMMAND;                     // "command"
extern const std::string WAIT_FOR_PREVIOUS_INSTANCE;  // "waitForPreviousInstance"
extern const std::string RUN_WITHOUT_UPDATING;        // "runWithoutUpdating"
extern const std::string CEF_LOGGING;                 // "cefLogging"
extern const std::string DEBUG_LAUNCH;                // "debugLaunch"
extern const std::string SKIP_SERVICE_RUNNING_CHECK;  // "skipServiceRunningCheck"
extern const std::string SHOW_DEBUG_WINDOW;           // "showDebugWindow"
extern const std::string DEELEVATED;                  // "deelevated"
extern const std::string INSTALLATION_PATH;           // "installationPath"
extern const std::string BUNDLE_PATH;                 // "bundlePath"
extern const std::string CLIENT_PATH;                 // "clientPath"
extern const std::string GAME_PATH;                   // "path"
extern const std::string CHANNEL;                     // "channel"
extern const std::string FALLBACK_RUN;                // "fallbackRun"
extern const std::string FORCE_UPDATE;                // "forceUpdate"
}  // namespace OptionNames

// Values of the "command" option. They are parsed and forwarded; nothing on Linux acts on them.
namespace CommandStrings {
extern const std::string Launch;             // "launch"
extern const std::string Installed;          // "installed"
extern const std::string UninstallStart;     // "uninstallStart"
extern const std::string UninstallComplete;  // "uninstallComplete"
extern const std::string Shutdown;           // "shutdown"
extern const std::string InstallService;     // "installService"
}  // namespace CommandStrings

}  // namespace OrvaneClient
