/*
 * Turns a game card URL into a file path below the cache folder by string work alone, without
 * touching the disk. ForResource requires the host and the literal prefix to match, then splits
 * the rest into components, checks them and joins them again. Each refusal is an empty optional.
 */
#include "app.linux/WebCachePath.h"

#include "common/Utilities.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <vector>

namespace {

const size_t kLongestName = 255;

// Lower-cases host and scheme so that they compare regardless of case; a URL without a host gives
// false.
bool HostOf(const std::string& url, std::string& host, std::string& scheme)
{
    try {
        Poco::URI uri(url);
        host = Poco::toLower(uri.getHost());
        scheme = Poco::toLower(uri.getScheme());
        return !host.empty();
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

std::string WebCachePath::GamePrefix(const std::string& gameCardHost, const std::string& gameId)
{
    return "http://" + gameCardHost + "/" + gameId + "/";
}

std::optional<std::string> WebCachePath::ForResource(const std::string& cacheFolder, const std::string& gamePrefix,
                                                     const std::string& url)
{
    std::string host, scheme, prefixHost, prefixScheme;
    if (!HostOf(url, host, scheme) || !HostOf(gamePrefix, prefixHost, prefixScheme)) return std::nullopt;
    if (scheme == "file" || host != prefixHost) return std::nullopt;
    if (url.compare(0, gamePrefix.size(), gamePrefix) != 0) return std::nullopt;

    const std::string rest = url.substr(gamePrefix.size());
    const size_t suffixAt = rest.find_first_of("?#");
    const std::string path = rest.substr(0, suffixAt);
    std::string suffix = suffixAt == std::string::npos ? std::string() : rest.substr(suffixAt);
    // Stepping by 3 passes over the "%2F" just written: "?a=/b/c" becomes "?a=%2Fb%2Fc".
    for (size_t at = suffix.find('/'); at != std::string::npos; at = suffix.find('/', at + 3)) {
        suffix.replace(at, 1, "%2F");
    }

    std::vector<std::string> components;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        components.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // The last component names the file: a URL ending in "/" names none.
    for (const std::string& component : components) {
        // Tested before the suffix is added, so "icons/?v=1" is refused instead of producing a
        // file named "?v=1".
        if (component.empty() || component == "." || component == "..") return std::nullopt;
    }
    components.back() += suffix;
    std::string relative;
    for (const std::string& component : components) {
        // The last component includes its query by now, so a long query can refuse a resource with
        // a short name.
        if (component.size() > kLongestName) return std::nullopt;
        // Unsigned, because bytes of 0x80 and above could otherwise compare as negative and count
        // as control characters.
        for (unsigned char c : component) {
            if (c < 0x20 || c == 0x7f) return std::nullopt;
        }
        relative += (relative.empty() ? "" : "/") + component;
    }
    return OrvaneClient::Utilities::AppendPath(cacheFolder, relative);
}
