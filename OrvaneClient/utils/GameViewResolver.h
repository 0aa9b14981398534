// Where the game card page comes from: the store's game card host when it answers, else the
// copy in the local web cache ("<web cache>/<gameId>/index.html"), else nothing (the bridge then
// shows its built-in fallback page). Stateless; every operation is static and never throws.
//
// Threads: checkWebPage blocks its caller for up to one request timeout (2 s) and relies on the
// download manager being pumped by another thread (the core's loop does this); never call it on
// that thread.
#pragma once

#include <string>

namespace OrvaneClient {

class GameViewResolver {
public:
    enum EGameViewAction : int {
        GVA_Fallback = 0,  // neither source is usable
        GVA_WebCache = 1,
        GVA_Remote = 2,
    };

    // The source to load the game card of `gameId` from; `url` is its address on the host.
    static EGameViewAction GetGameViewAction(const std::string& gameId, const std::string& url);
    // The same decision with the machine's connectivity given instead of asked for.
    static EGameViewAction GetGameViewAction(const std::string& gameId, const std::string& url, bool online);

    // Whether the machine has internet access (the desktop's network monitor).
    static bool checkIfOnline();
    // Whether `url` answers a single plain GET with status 200.
    static bool checkWebPage(const std::string& url);
    // Whether the game's cached "index.html" exists.
    static bool checkWebCache(const std::string& gameId);
    // "<web cache>/<gameId>/index.html".
    static std::string webCachePage(const std::string& gameId);
};

}  // namespace OrvaneClient
