/*
 * Checks that the process-wide host provider falls back to environment settings for keys nobody
 * has set, that a set value replaces the fallback for its key alone, and that concurrent reads
 * return whole strings. The tests share one instance and do not reset it, so the test of unset
 * keys relies on running before those that set gamecards and files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/HostProvider.h"
#include "support/LocalHttpsServer.h"

using namespace OrvaneClient::Http;
using OrvaneTest::EnvScope;
using OrvaneTest::TestLog;

TEST(HostProviderTest, UnsetKeysReadTheirDeploymentSettings)
{
    EnvScope files("ORVANE_FILES_HOST", "files.env.test");
    EnvScope auth("ORVANE_AUTH_HOST", "auth.env.test:8443");
    EnvScope users("ORVANE_USERS_HOST", "users.env.test");
    EnvScope products("ORVANE_PRODUCTS_HOST", "products.env.test:9000");
    HostProvider* hosts = HostProvider::Instance();
    EXPECT_EQ(hosts, HostProvider::Instance());
    EXPECT_EQ(hosts->getFilesHost(), "files.env.test");
    EXPECT_EQ(hosts->getAuthHost(), "auth.env.test:8443");
    EXPECT_EQ(hosts->getUsersHost(), "users.env.test");
    EXPECT_EQ(hosts->getProductsHost(), "products.env.test:9000");
    // With no value set for it, this host is made from the products host, port included, and a
    // fixed path.
    EXPECT_EQ(hosts->getGamecardHost(), "products.env.test:9000/gameview/dist/");
}

TEST(HostProviderTest, SetHostReplacesOneKeyAndLogsIt)
{
    TestLog::Start();
    TestLog::Clear();
    EnvScope users("ORVANE_USERS_HOST", "users.env.test");
    HostProvider* hosts = HostProvider::Instance();
    // The second call wins, yet both are logged, hence the count of 2 below. An unknown key is
    // accepted and logged as well.
    hosts->setHost("gamecards", "cards.test/dist/");
    hosts->setHost("gamecards", "cards2.test/dist/");
    hosts->setHost("unknown", "whatever");
    EXPECT_EQ(hosts->getGamecardHost(), "cards2.test/dist/");
    EXPECT_EQ(hosts->getUsersHost(), "users.env.test") << "other keys keep their defaults";
    EXPECT_EQ(TestLog::Count("Setting endpoint gamecards: "), 2u) << TestLog::Text();
    EXPECT_EQ(TestLog::Count("Setting endpoint unknown: whatever"), 1u);
}

TEST(HostProviderTest, ConcurrentWritersAndReadersSeeWholeValues)
{
    HostProvider* hosts = HostProvider::Instance();
    const std::vector<std::string> values = {"a.test", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.test"};
    // Set before the threads start, so a reader that runs first already finds one of the two
    // values.
    hosts->setHost("files", values[0]);
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Threads 0 and 2 write, alternating a short and a long value; threads 1 and 3
                // read. A read that overlapped an unguarded write could return a text equal to
                // neither.
                if (t % 2 == 0) {
                    hosts->setHost("files", values[static_cast<size_t>(i % 2)]);
                } else {
                    const std::string seen = hosts->getFilesHost();
                    if (seen != values[0] && seen != values[1]) torn = true;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn.load());
}
