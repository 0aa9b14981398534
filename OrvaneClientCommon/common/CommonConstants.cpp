/*
 * Defines the strings shared by the client and the updater: literals for file names, login address
 * parts, mutexes and registry names, plus deployment values fetched through Settings::Get while
 * globals are being initialised. Initialisers here run from top to bottom, but their order against
 * those of other source files is unspecified, so a global's initialiser elsewhere must not read
 * these strings. Apart from the status host, all of them are const.
 */
#include "common/CommonConstants.h"

#include "common/Settings.h"

namespace OrvaneClient {

const std::string CLIENT_VERSION_STRING = "0.1.0.373";
const std::string CLIENT_BUILD_STAMP = "2014-07-29 15:06";

const std::string API_STATUS_ENDPOINT_HOST_PRODUCTION = Settings::Get("API_STATUS_ENDPOINT_HOST");
// Has to stay below the production host, because it copies that string during start-up and would
// otherwise read one not yet constructed. The copy is independent: changing it later leaves the
// production value intact.
std::string API_STATUS_ENDPOINT_HOST = API_STATUS_ENDPOINT_HOST_PRODUCTION;
const std::string CLIENT_ID = Settings::Get("CLIENT_ID");
const std::string CLIENT_SECRET = Settings::Get("CLIENT_SECRET");
const std::string API_STATUS_FILENAME = "orvane-client-config.json";
// With "-beta" for %s this gives orvane-client-config-beta.json; with empty text it equals
// API_STATUS_FILENAME, so any separator must come with the inserted text.
const std::string ANYCHANNEL_FORMATTED_API_STATUS_FILENAME = "orvane-client-config%s.json";
const std::string UPDATER_MANIFEST_CLIENT_FILENAME = "orvane-client-files-osx.json";
const std::string ANYCHANNEL_FORMATTED_MANIFEST_CLIENT_FILENAME = "orvane-client-files-osx%s.json";
const std::string UPDATER_MANIFEST_CORE_FILENAME = "orvane-core-files-osx.json";
const std::string API_LOGIN_SUCCESS_SCHEME = "orvaneclient";
const std::string API_LOGIN_SUCCESS_HOST = "login_success";
const std::string API_LOGIN_SUCCESS_AUTHORIZATION_PARAM = "code";
const std::string PROBLEM_REPORTER_ENDPOINT = Settings::Get("PROBLEM_REPORTER_ENDPOINT");
const std::string CRASH_REPORTER_ENDPOINT = Settings::Get("CRASH_REPORTER_ENDPOINT");
const std::string UPDATER_EXECUTABLE = "OrvaneUpdater.app";
const std::string CLIENT_EXECUTABLE = "OrvaneClient.app";
const std::string SERVICE_EXECUTABLE = "OrvaneService";
const std::string OPERATING_SYSTEM_STRING = "osx";
const std::string UPDATECHANNEL_VALUE_NAME = "updateChannel";
const std::string CLIENT_SINGLE_INSTANCE_MUTEX_NAME = "ORVANE_CLIENT_SINGLE_INSTANCE_MUTEX";
const std::string DLL_EXTENSION = "dll";
const std::string EXE_EXTENSION = "exe";

const std::string REGISTRY_KEY_ZEQ_GAMES = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeq\\Games";
const std::string REGISTRY_KEY_ORVANECLIENT = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\OrvaneClient";
const std::string REGISTRY_KEY_LOGIN_VALUE_NAME = "login";
const std::string REGISTRY_KEY_REFRESH_TOKEN_VALUE_NAME = "refreshToken";
const std::string REGISTRY_KEY_PROBEM_REPORT_TIMESTAMP = "problemReportTimestamp";
const std::string ORVANE_SERVICE_NAME = "OrvaneService";
const std::string CLIENT_UPDATER_SINGLE_INSTANCE_MUTEX_NAME = "CLIENT_UPDATER_SINGLE_INSTANCE_MUTEX_NAME";

}  // namespace OrvaneClient
