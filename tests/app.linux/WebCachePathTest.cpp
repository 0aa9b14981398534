/*
 * Checks how the URL of a page's resource becomes a file path below a game's cache folder.
 * GamePrefix builds the URL prefix that belongs to one game, and ForResource gives a path for a
 * URL that starts with it and whose remainder names a file inside the folder; otherwise it gives
 * an empty optional. The folders passed in are made up, since just the resulting strings are
 * compared.
 */
#include "app.linux/WebCachePath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PathCase {
    const char* url;
    const char* expected;  // below the cache folder; nullptr when the resource is not cached
};

TEST(WebCachePathTest, OnlyResourcesUnderTheGamePrefixAreCachedAndNeverOutsideTheFolder)
{
    const std::string prefix = WebCachePath::GamePrefix("cards.test:8080/gameview/dist", "1700000001");
    ASSERT_EQ("http://cards.test:8080/gameview/dist/1700000001/", prefix);
    // A query or fragment stays part of the file name, so app.js?v=2 and app.js are two different
    // files. A slash inside the query is written as %2F; left as it is, "?next=/etc/passwd" would
    // turn into folders.
    const std::vector<PathCase> cases = {
        {"http://cards.test:8080/gameview/dist/1700000001/css/main.css", "css/main.css"},
        {"http://cards.test:8080/gameview/dist/1700000001/cover.svg", "cover.svg"},
        {"http://cards.test:8080/gameview/dist/1700000001/app.js?v=2", "app.js?v=2"},
        {"http://cards.test:8080/gameview/dist/1700000001/app.js?next=/etc/passwd", "app.js?next=%2Fetc%2Fpasswd"},
        {"http://cards.test:8080/gameview/dist/1700000001/img/a.png#top", "img/a.png#top"},
        // Outside the game's prefix, on the same host or another.
        {"http://cards.test:8080/gameview/dist/1700000002/cover.svg", nullptr},
        {"http://cards.test:8080/other/cover.svg", nullptr},
        {"http://evil.test/gameview/dist/1700000001/cover.svg", nullptr},
        {"https://cards.test:8080/gameview/dist/1700000001/cover.svg", nullptr},
        {"file:///gameview/dist/1700000001/cover.svg", nullptr},
        // Paths that would leave the folder or name no file.
        {"http://cards.test:8080/gameview/dist/1700000001/../1700000002/x.css", nullptr},
        {"http://cards.test:8080/gameview/dist/1700000001/css/../../x.css", nullptr},
        {"http://cards.test:8080/gameview/dist/1700000001/./x.css", nullptr},
        {"http://cards.test:8080/gameview/dist/1700000001//etc/passwd", nullptr},
        {"http://cards.test:8080/gameview/dist/1700000001/css/", nullptr},
        {"http://cards.test:8080/gameview/dist/1700000001/", nullptr},
        {"http://cards.test:8080/gameview/dist/1700000001/?x=1", nullptr},
        {"http://cards.test:8080/gameview/dist/1700000001/..?x=1", nullptr},
        {"http://cards.test:8080/gameview/dist/1700000001/not a url\x01", nullptr},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.url);
        const auto destination = WebCachePath::ForResource("/cache/1700000001", prefix, c.url);
        if (c.expected) {
            ASSERT_TRUE(destination.has_value());
            EXPECT_EQ(std::string("/cache/1700000001/") + c.expected, *destination);
        } else {
            // The streamed value is evaluated just when the expectation fails, which means the
            // optional holds a path and may be dereferenced.
            EXPECT_FALSE(destination.has_value()) << *destination;
        }
    }
}

TEST(WebCachePathTest, ANameLongerThanTheFileSystemAllowsIsNotCached)
{
    const std::string prefix = WebCachePath::GamePrefix("cards.test", "1");
    // Common Linux file systems allow 255 bytes for one path component, so 255 letters are the
    // last length accepted and 256 the first one refused.
    EXPECT_TRUE(WebCachePath::ForResource("/c", prefix, prefix + std::string(255, 'a')).has_value());
    EXPECT_FALSE(WebCachePath::ForResource("/c", prefix, prefix + std::string(256, 'a')).has_value());
}

}  // namespace
