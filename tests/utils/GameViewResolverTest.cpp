// Where the game card comes from: the store emulator's game card host when it answers 200, else
// the web cache's copy, else the fallback page; offline the host is not asked at all.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/ApplicationEnvironment.h"
#include "common/Utilities.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "store-emulator/StoreEmulator.h"
#include "subsystems/HttpManager.h"
#include "support/LocalHttpsServer.h"
#include "support/TempDir.h"
#include "utils/GameViewResolver.h"

using namespace OrvaneClient;

namespace {

const char* const kGame = "1700000001";        // published: the host serves its card
const char* const kUnpublished = "1799999999";  // the host answers 404

// Runs a real emulator with one published product beside the client code. Tests look at two
// things: the action the resolver returns and the number of requests the emulator logged, which
// tells a host that was not asked from one that gave a bad answer.
class GameViewResolverTest : public ::testing::Test {
protected:
    // The product is published to an emulator already started. Each ASSERT leaves SetUp at once,
    // so after a failed start m_bundle and m_poller stay null; gtest then skips the test body but
    // still runs TearDown, where reset() on a null pointer does nothing.
    void SetUp() override
    {
        const std::string sample = std::string(ORVANE_SOURCE_DIR) + "/resources/sample-game";
        OrvaneEmulator::EmulatorOptions options =
            OrvaneTest::EmulatorOptionsFor(m_storeDir.path(), OrvaneTest::SharedCertificates().base);
        options.storeFile = sample + "/store.json";
        std::string error;
        ASSERT_TRUE(m_emulator.start(options, error)) << error;
        OrvaneEmulator::Publisher::PublishedProduct published;
        ASSERT_TRUE(m_emulator.publishProduct(sample + "/description.json", published, error)) << error;
        m_bundle.reset(new OrvaneTest::TestBundle(OrvaneTest::SharedCertificates().base.caFile));
        // GetGameViewAction returns its answer directly, so the test thread is busy inside it;
        // this second thread processes HttpManager's data meanwhile.
        m_poller.reset(new OrvaneTest::PollingThread([] { HttpManager::ProcessDataThread(); },
                                                     std::chrono::milliseconds(20)));
    }

    // The poller goes first, so that its lambda no longer calls HttpManager when that shuts down;
    // the emulator stops last, once the client side is finished with it.
    void TearDown() override
    {
        m_poller.reset();
        HttpManager::Shutdown();
        m_emulator.stop();
    }

    std::string cardUrl(const std::string& gameId) const
    {
        return "http://" + m_emulator.httpAddress() + "/gameview/dist/" + gameId + "/index.html";
    }

    void cache(const std::string& gameId) const
    {
        OrvaneTest::WriteFile(GameViewResolver::webCachePage(gameId), "<html>cached</html>");
    }

    // Counts the whole log, whatever the path, so a test must clear the log just before the call
    // it measures.
    size_t cardRequests() { return m_emulator.requestLog().entries().size(); }

    OrvaneTest::SupportRootScope m_root;
    OrvaneTest::TempDir m_storeDir;
    OrvaneEmulator::StoreEmulator m_emulator;
    std::unique_ptr<OrvaneTest::TestBundle> m_bundle;
    std::unique_ptr<OrvaneTest::PollingThread> m_poller;
};

}  // namespace

TEST_F(GameViewResolverTest, TheHostWinsWhenItAnswersThenTheCacheThenTheFallback)
{
    struct Case {
        const char* name;
        bool online;
        std::string gameId;
        bool cached;
        bool hostDown;
        GameViewResolver::EGameViewAction expected;
        size_t requests;  // requests the host saw
    };
    const Case cases[] = {
        {"online, host answers 200, nothing cached", true, kGame, false, false, GameViewResolver::GVA_Remote, 1},
        {"online, host answers 200, cached too", true, kGame, true, false, GameViewResolver::GVA_Remote, 1},
        {"online, host answers 404, cached", true, kUnpublished, true, false, GameViewResolver::GVA_WebCache, 1},
        {"online, host answers 404, nothing cached", true, kUnpublished, false, false, GameViewResolver::GVA_Fallback, 1},
        {"online, host down, cached", true, kGame, true, true, GameViewResolver::GVA_WebCache, 0},
        {"offline, cached", false, kGame, true, false, GameViewResolver::GVA_WebCache, 0},
        {"offline, empty cache folder", false, kGame, false, false, GameViewResolver::GVA_Fallback, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvaneTest::SupportRootScope root;  // a web cache of its own
        ASSERT_TRUE(Utilities::CreateDirectory(ApplicationEnvironment::GetWebcachePath()));
        if (c.cached) cache(c.gameId);
        // The address is read while the emulator still runs, since the next line may stop it.
        const std::string url = cardUrl(c.gameId);
        if (c.hostDown) m_emulator.stop();
        m_emulator.requestLog().clear();

        EXPECT_EQ(GameViewResolver::GetGameViewAction(c.gameId, url, c.online), c.expected);
        EXPECT_EQ(cardRequests(), c.requests);

        // Brought back up for the next rows: those are offline, and their count of 0 shows that
        // the host was not asked only if it could have answered.
        if (c.hostDown) {
            std::string error;
            ASSERT_TRUE(m_emulator.restart(error)) << error;
        }
    }
}

TEST_F(GameViewResolverTest, OnlyAWholeCachedPageOfAPlainGameIdentifierCounts)
{
    ASSERT_TRUE(Utilities::CreateDirectory(ApplicationEnvironment::GetWebcachePath()));
    EXPECT_FALSE(GameViewResolver::checkWebCache(kGame));
    // A folder where the page should be is not a page.
    ASSERT_TRUE(Utilities::CreateDirectory(GameViewResolver::webCachePage(kGame)));
    EXPECT_FALSE(GameViewResolver::checkWebCache(kGame));

    // An identifier that would leave the web cache is never looked up.
    OrvaneTest::WriteFile(ApplicationEnvironment::GetApplicationSupportRootPath() + "/index.html", "outside");
    // Appended to the web cache path, ".." names index.html one folder up. If the web cache sits
    // directly in the support root, that is the file just written, and a bare check for existence
    // would say true.
    EXPECT_FALSE(GameViewResolver::checkWebCache(".."));
    EXPECT_FALSE(GameViewResolver::checkWebCache("../WebCache/x/.."));

    // Another identifier, since a folder now occupies the page path of kGame.
    cache(kUnpublished);
    EXPECT_TRUE(GameViewResolver::checkWebCache(kUnpublished));
    EXPECT_EQ(GameViewResolver::webCachePage(kUnpublished),
              ApplicationEnvironment::GetWebcachePath() + "/" + kUnpublished + "/index.html");
}

TEST_F(GameViewResolverTest, AnAddressWithoutAHostIsNeverAsked)
{
    cache(kGame);
    // A configuration without a game card host gives "http:///<id>/index.html".
    EXPECT_FALSE(GameViewResolver::checkWebPage(std::string("http:///") + kGame + "/index.html"));
    EXPECT_EQ(GameViewResolver::GetGameViewAction(kGame, std::string("http:///") + kGame + "/index.html", true),
              GameViewResolver::GVA_WebCache);
    // The counterpart: with the emulator's address the same check succeeds, so the refusal above
    // comes from the missing host.
    EXPECT_TRUE(GameViewResolver::checkWebPage(cardUrl(kGame)));
}
