/*
 * Decides from a page's URL alone whether that page may use the client. allows() parses the URL
 * and sends web pages to SameAuthority and local files to Inside; a URL that does not parse ends
 * in false. An empty setting matches nothing, so a policy with no fields set refuses every page.
 */
#include "app.linux/ScriptBridgePolicy.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace {

// "host[:port]" of a host setting that may carry a path.
std::string Authority(const std::string& hostSetting)
{
    // "host:8080/cards" gives "host:8080"; without a slash the whole setting is kept.
    return Poco::toLower(hostSetting.substr(0, hostSetting.find('/')));
}

bool SameAuthority(const Poco::URI& uri, const std::string& hostSetting)
{
    if (hostSetting.empty()) return false;
    const std::string expected = Authority(hostSetting);
    const std::string host = Poco::toLower(uri.getHost());
    // A setting without a port means the scheme's own port.
    if (expected.find(':') == std::string::npos) {
        return host == expected && uri.getPort() == (Poco::toLower(uri.getScheme()) == "https" ? 443 : 80);
    }
    return host + ":" + std::to_string(uri.getPort()) == expected;
}

bool Inside(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.empty() || path[0] != '/') return false;
    // Any ".." or "." component is refused outright rather than resolved.
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string component = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (component == ".." || component == ".") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string prefix = folder;
    // The closing slash keeps "/cache-old/x" from passing as a file inside "/cache".
    if (prefix.back() != '/') prefix += '/';
    return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool ScriptBridgePolicy::allows(const std::string& pageUrl) const
{
    try {
        const Poco::URI uri(pageUrl);
        const std::string scheme = Poco::toLower(uri.getScheme());
        if (scheme == "http" || scheme == "https") {
            if (SameAuthority(uri, m_gameCardHost)) return true;
            return scheme == "https" && SameAuthority(uri, m_authHost);
        }
        // A file URL that names a host does not mean a plain local path, so it is refused.
        if (scheme == "file" && uri.getHost().empty()) {
            return Inside(uri.getPath(), m_webCacheFolder) || Inside(uri.getPath(), m_bundleFolder);
        }
    } catch (const Poco::Exception&) {
    }
    return false;
}
