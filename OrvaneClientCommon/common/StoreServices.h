// The store's services as one table: for each, the key it is known by, the deployment setting
// that names it (Settings, overridable by ORVANE_<setting>) and what is added to the setting's
// value to form the default. The HTTP layer's host registry and the local store emulator read
// this same list, so a service is added or moved in one place. Data only; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace OrvaneClient {

class StoreServices {
public:
    enum class Kind {
        Host,        // a host name, optionally with ":port", without scheme
        Url,         // a full URL
        Credential,  // the OAuth client's identity, sent to the authentication service
    };

    struct Entry {
        const char* key;      // "auth", "users", "products", "files", "gamecards", ...
        Kind kind;
        const char* setting;  // the Settings name the value comes from
        const char* suffix;   // added to the setting's value ("" for most)
        const char* role;     // what the system asks of it, for people reading logs and docs
    };

    // Keys of the endpoint hosts the configuration document may move (the host registry's keys).
    static const char* const kFiles;
    static const char* const kAuth;
    static const char* const kUsers;
    static const char* const kProducts;
    static const char* const kGamecards;
    // The other services.
    static const char* const kConfiguration;
    static const char* const kProblemReports;
    static const char* const kLogCollector;
    static const char* const kClientId;
    static const char* const kClientSecret;

    // Every service, in a fixed order.
    static const std::vector<Entry>& All();
    // The entry for `key`, or null.
    static const Entry* Find(const std::string& key);
    // The value in effect for `key`: the setting's current value followed by the suffix; "" for
    // an unknown key.
    static std::string Default(const std::string& key);
};

}  // namespace OrvaneClient
