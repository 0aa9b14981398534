/*
 * Defines the option and command texts once for the whole program. They are built during static
 * initialisation, so a static initialiser in another source file must not count on them being
 * ready.
 */
#include "common/OptionNames.h"

namespace OrvaneClient {

namespace OptionNames {
// A const at namespace scope is local to its source file by default; the extern declarations in
// the included header are what make these visible to others.
const std::string GAME_ID = "gameId";
const std::string COMMAND = "command";
const std::string WAIT_FOR_PREVIOUS_INSTANCE = "waitForPreviousInstance";
const std::string RUN_WITHOUT_UPDATING = "runWithoutUpdating";
const std::string CEF_LOGGING = "cefLogging";
const std::string DEBUG_LAUNCH = "debugLaunch";
const std::string SKIP_SERVICE_RUNNING_CHECK = "skipServiceRunningCheck";
const std::string SHOW_DEBUG_WINDOW = "showDebugWindow";
const std::string DEELEVATED = "deelevated";
const std::string INSTALLATION_PATH = "installationPath";
const std::string BUNDLE_PATH = "bundlePath";
const std::string CLIENT_PATH = "clientPath";
// The text is plain "path", unlike the constant's name.
const std::string GAME_PATH = "path";
const std::string CHANNEL = "channel";
const std::string FALLBACK_RUN = "fallbackRun";
const std::string FORCE_UPDATE = "forceUpdate";
}  // namespace OptionNames

namespace CommandStrings {
const std::string Launch = "launch";
const std::string Installed = "installed";
const std::string UninstallStart = "uninstallStart";
const std::string UninstallComplete = "uninstallComplete";
const std::string Shutdown = "shutdown";
const std::string InstallService = "installService";
}  // namespace CommandStrings

}  // namespace OrvaneClient
