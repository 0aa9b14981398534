// Which pages may talk to the client through window.gameCard: the top frame of a page from the
// game card host (its scheme, host and port), the authentication host's login page over HTTPS,
// or a local file inside the web cache folder or the client bundle. Anything else (another
// origin, another scheme, a file elsewhere, a path with "..") is refused. Plain data; the shell
// keeps one on its main thread.
#pragma once

#include <string>

class ScriptBridgePolicy {
public:
    // `gameCardHost` as the configuration names it ("host[:port][/path]"), `authHost` likewise.
    void setGameCardHost(const std::string& host) { m_gameCardHost = host; }
    void setAuthHost(const std::string& host) { m_authHost = host; }
    void setWebCacheFolder(const std::string& folder) { m_webCacheFolder = folder; }
    void setBundleFolder(const std::string& folder) { m_bundleFolder = folder; }

    bool allows(const std::string& pageUrl) const;

private:
    std::string m_gameCardHost;
    std::string m_authHost;
    std::string m_webCacheFolder;
    std::string m_bundleFolder;
};
