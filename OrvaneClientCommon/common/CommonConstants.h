// Constants shared by the client and the updater. Values that are deployment settings (hosts, the
// OAuth client identifier and secret, report endpoints) are read from Settings once, before main.
#pragma once

#include <string>

namespace OrvaneClient {

extern const std::string CLIENT_VERSION_STRING;  // "0.1.0.373"
extern const std::string CLIENT_BUILD_STAMP;     // "2014-07-29 15:06"

extern const std::string API_STATUS_ENDPOINT_HOST_PRODUCTION;
// Starts as a copy of the production host; the configuration may move it.
extern std::string API_STATUS_ENDPOINT_HOST;
extern const std::string CLIENT_ID;
extern const std::string CLIENT_SECRET;
extern const std::string API_STATUS_FILENAME;
extern const std::string ANYCHANNEL_FORMATTED_API_STATUS_FILENAME;
extern const std::string UPDATER_MANIFEST_CLIENT_FILENAME;
extern const std::string ANYCHANNEL_FORMATTED_MANIFEST_CLIENT_FILENAME;
extern const std::string UPDATER_MANIFEST_CORE_FILENAME;
extern const std::string API_LOGIN_SUCCESS_SCHEME;
extern const std::string API_LOGIN_SUCCESS_HOST;
extern const std::string API_LOGIN_SUCCESS_AUTHORIZATION_PARAM;
extern const std::string PROBLEM_REPORTER_ENDPOINT;
extern const std::string CRASH_REPORTER_ENDPOINT;
extern const std::string UPDATER_EXECUTABLE;
extern const std::string CLIENT_EXECUTABLE;
extern const std::string SERVICE_EXECUTABLE;
extern const std::string OPERATING_SYSTEM_STRING;
extern const std::string UPDATECHANNEL_VALUE_NAME;
extern const std::string CLIENT_SINGLE_INSTANCE_MUTEX_NAME;
extern const std::string DLL_EXTENSION;
extern const std::string EXE_EXTENSION;

// Windows-only names, kept so that both builds share one constant set.
extern const std::string REGISTRY_KEY_ZEQ_GAMES;
extern const std::string REGISTRY_KEY_ORVANECLIENT;
extern const std::string REGISTRY_KEY_LOGIN_VALUE_NAME;
extern const std::string REGISTRY_KEY_REFRESH_TOKEN_VALUE_NAME;
extern const std::string REGISTRY_KEY_PROBEM_REPORT_TIMESTAMP;
extern const std::string ORVANE_SERVICE_NAME;
extern const std::string CLIENT_UPDATER_SINGLE_INSTANCE_MUTEX_NAME;

}  // namespace OrvaneClient
