// The emulator's adjustable behaviour: what the configuration document says, the OAuth client it
// accepts and the lifetimes of what it hands out. Plain data; StoreEmulator guards its copy.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace OrvaneEmulator {

struct StoreSettings {
    // The OAuth client accepted by the token endpoint and the login page; empty means the
    // deployment settings CLIENT_ID / CLIENT_SECRET of this build (environment included).
    std::string clientId;
    std::string clientSecret;

    std::string status = "online";  // "status" of the configuration document
    uint64_t talkInterval = 3600;
    uint64_t complainInterval = 600;
    // Update channels besides the default one; a channel also becomes known when a client file
    // list is published for it.
    std::set<std::string> channels;

    int64_t accessTokenLifetime = 3600;       // seconds, "expires_in"
    int64_t secureLinkLifetime = 300;         // seconds a depot file link stays valid
    int64_t authorizationCodeLifetime = 120;  // seconds a login code may be exchanged
    // When set, a refresh grant revokes the refresh token it used.
    bool rotateRefreshTokens = false;

    // The largest "generated" file a publication may ask for (bytes; "maxGeneratedSize").
    uint64_t maxGeneratedSize = 8ull * 1024 * 1024 * 1024;
};

}  // namespace OrvaneEmulator
