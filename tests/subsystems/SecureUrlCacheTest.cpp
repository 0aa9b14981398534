/*
 * Pins down a cache of download links: how a path is split into two key texts, which entry wins
 * when keys collide, how lookups and removal match, what the dump prints, and use from several
 * threads. An entry is found by its two texts alone; the link and the redist flag are carried
 * along and play no part in matching. Each test builds its own cache, so no state passes between
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "subsystems/SecureUrlCache.h"

using namespace OrvaneClient;

TEST(SecureUrlCacheTest, TokenizeTakesFirstAndLastPieces)
{
    struct Case {
        std::string path;
        // Both outputs are preset before the call, so a case can tell a text that was set to empty
        // from one that was left untouched.
        std::string first, second;  // starting from "F" and "S"
    };
    // A lone piece goes to the second output and the first keeps its value: "abc" gives "F" and
    // "abc". A leading slash counts as an empty first piece, so "/x" clears the first, while a
    // trailing slash or a doubled one adds no piece.
    const std::vector<Case> cases = {
        {"abc", "F", "abc"},      {"a/b/c", "a", "c"},   {"/x", "", "x"},       {"a/b/", "a", "b"},
        {" a / b ", "a", "b"},    {"a//b", "a", "b"},    {"", "F", "S"},        {"/", "F", ""},
        {"game/dir/file.bin", "game", "file.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.path + "'");
        std::string first = "F", second = "S";
        SecureUrlCache::tokenizeUrl(c.path, first, second);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST(SecureUrlCacheTest, AddKeepsTheFirstLinkUntilRemoved)
{
    SecureUrlCache cache;
    SecureUrlInfo old("1453", "data.bin", false);
    old.secureUrl = "https://cdn/old";
    cache.addItem(old);
    // Same two texts as the old entry but another flag and link, so this add must change nothing.
    SecureUrlInfo fresh("1453", "data.bin", true);
    fresh.secureUrl = "https://cdn/new";
    cache.addItem(fresh);

    auto found = cache.findBinaryFileInCache({"1453", "data.bin"});
    ASSERT_TRUE(found.isSpecified());
    EXPECT_EQ(found.value().secureUrl, "https://cdn/old");
    EXPECT_FALSE(found.value().isRedist);

    cache.removeItem(SecureUrlInfo("1453", "data.bin", false));
    EXPECT_FALSE(cache.findItem(old));
    cache.addItem(fresh);
    found = cache.findBinaryFileInCache({"1453", "data.bin"});
    ASSERT_TRUE(found.isSpecified());
    EXPECT_EQ(found.value().secureUrl, "https://cdn/new");
}

TEST(SecureUrlCacheTest, LookupsMatchBothTextsExactly)
{
    SecureUrlCache cache;
    cache.addItem(SecureUrlInfo("a", "b", false));
    EXPECT_TRUE(cache.findItem(SecureUrlInfo("a", "b", true)));
    // Case, a trailing space and the order of the two texts all count, and a pair of empty texts
    // is no wildcard.
    for (const auto& query : std::vector<SecureUrlQuery>{{"A", "b"}, {"a", "B"}, {"a ", "b"}, {"b", "a"}, {"", ""}}) {
        EXPECT_FALSE(cache.findBinaryFileInCache(query).isSpecified()) << query.first << "," << query.second;
    }
    cache.removeItem(SecureUrlInfo("x", "y", false));
    EXPECT_TRUE(cache.findItem(SecureUrlInfo("a", "b", false))) << "removing an absent entry changes nothing";
    cache.clear();
    EXPECT_FALSE(cache.findItem(SecureUrlInfo("a", "b", false)));
}

TEST(SecureUrlCacheTest, DumpListsEntriesInInsertionOrder)
{
    SecureUrlCache cache;
    EXPECT_EQ(cache.dumpContents(), "{  }");
    SecureUrlInfo game("1453", "data.bin", false);
    game.secureUrl = "https://cdn/1";
    SecureUrlInfo redist("dx", "setup.pkg", true);
    cache.addItem(game);
    cache.addItem(redist);
    // The flag shows as "(r)" and a missing link as nothing after the arrow. Each entry ends in ";
    // " and the closing part is " }", hence the two spaces before the brace.
    EXPECT_EQ(cache.dumpContents(), "{ (1453, data.bin) -> https://cdn/1; (dx, setup.pkg)(r) -> ;  }");
}

TEST(SecureUrlCacheTest, SharedBetweenThreads)
{
    SecureUrlCache cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The counter is captured by value because the loop changes it while the threads run. It
        // is also the first key text, so threads never touch each other's entries and the end
        // state does not depend on timing.
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 200; ++i) {
                SecureUrlInfo info(std::to_string(t), std::to_string(i), false);
                cache.addItem(info);
                cache.findBinaryFileInCache({info.first, info.second});
                if (i % 2) cache.removeItem(info);
                cache.dumpContents();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 200; ++i) {
            // Odd entries were removed by the thread that added them, so 100 of the 200 remain for
            // each thread.
            EXPECT_EQ(cache.findItem(SecureUrlInfo(std::to_string(t), std::to_string(i), false)), i % 2 == 0);
        }
    }
}
