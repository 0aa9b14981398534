/*
 * Resolves a service key to the value in effect for it. Default finds the key's entry with Find,
 * which scans the list that All returns, and then reads the entry's setting through Settings on
 * every call. Nothing is cached here, so a changed setting shows on the next call. The table is
 * not modified once built, and the pointers Find returns stay valid until the program exits.
 */
#include "common/StoreServices.h"

#include "common/Settings.h"

namespace OrvaneClient {

const char* const StoreServices::kFiles = "files";
const char* const StoreServices::kAuth = "auth";
const char* const StoreServices::kUsers = "users";
const char* const StoreServices::kProducts = "products";
const char* const StoreServices::kGamecards = "gamecards";
const char* const StoreServices::kConfiguration = "configuration";
const char* const StoreServices::kProblemReports = "problemReports";
const char* const StoreServices::kLogCollector = "logCollector";
const char* const StoreServices::kClientId = "clientId";
const char* const StoreServices::kClientSecret = "clientSecret";

const std::vector<StoreServices::Entry>& StoreServices::All()
{
    // Built on the first call; the language makes that first initialisation thread-safe. Two
    // entries share PRODUCTS_HOST, so changing that setting moves both products and gamecards.
    static const std::vector<Entry> kEntries = {
        {kConfiguration, Kind::Host, "API_STATUS_ENDPOINT_HOST", "",
         "configuration document and the updater's channel documents and file lists (HTTPS)"},
        {kAuth, Kind::Host, "AUTH_HOST", "", "token requests, code exchange and the login page (HTTPS)"},
        {kUsers, Kind::Host, "USERS_HOST", "", "user details (HTTPS)"},
        {kProducts, Kind::Host, "PRODUCTS_HOST", "",
         "licences, manifests, redistributables and secure file links (HTTPS)"},
        {kFiles, Kind::Host, "FILES_HOST", "", "files CDN: manifests and file parts by byte range"},
        {kGamecards, Kind::Host, "PRODUCTS_HOST", "/gameview/dist/",
         "game card pages: <host>/<gameId>/index.html (plain HTTP reachability)"},
        {kProblemReports, Kind::Url, "PROBLEM_REPORTER_ENDPOINT", "", "problem report form (HTTP POST)"},
        {kLogCollector, Kind::Host, "LOG_HOST", "", "remote log collector (syslog over UDP, port 514)"},
        {kClientId, Kind::Credential, "CLIENT_ID", "", "OAuth client identifier"},
        {kClientSecret, Kind::Credential, "CLIENT_SECRET", "", "OAuth client secret"},
    };
    return kEntries;
}

const StoreServices::Entry* StoreServices::Find(const std::string& key)
{
    for (const auto& entry : All()) {
        // The std::string on the left makes this a comparison of text, not of pointers.
        if (key == entry.key) return &entry;
    }
    return nullptr;
}

std::string StoreServices::Default(const std::string& key)
{
    const Entry* entry = Find(key);
    if (!entry) return std::string();
    // With PRODUCTS_HOST set to "h:8080", "gamecards" gives "h:8080/gameview/dist/" and "products"
    // gives "h:8080".
    return Settings::Get(entry->setting) + entry->suffix;
}

}  // namespace OrvaneClient
