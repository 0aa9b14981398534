// Where a game card resource is kept in the game's web cache folder. A resource is cached only
// when its URL lies under the game's prefix ("http://<game card host>/<gameId>/") on the prefix's
// host and names a file; its place is the rest of the URL below the cache folder. The path never
// leaves the folder: an empty, "." or ".." component, a control character, or a component longer
// than a file name may be, refuses the resource; the query and fragment stay part of the last name with "/" in them
// written as "%2F". Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>

class WebCachePath {
public:
    // "http://" + host + "/" + gameId + "/", as the remote game card URL begins.
    static std::string GamePrefix(const std::string& gameCardHost, const std::string& gameId);
    // The destination for `url` below `cacheFolder`, or nothing when it is not to be cached.
    static std::optional<std::string> ForResource(const std::string& cacheFolder, const std::string& gamePrefix,
                                                  const std::string& url);
};
