// The client core against the local store emulator: the synchronous operations that talk to the
// store, through the same download manager the core's loop pumps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "client/ClientCore.h"
#include "http/HostProvider.h"
#include "subsystems/HttpManager.h"
#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "store-emulator/StoreEmulator.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "support/QuietClientListener.h"
#include "support/StoreEmulatorFixture.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "common/UserPreferences.h"

using namespace OrvaneClient;

namespace {

const char* const kBaseGame = "1700000001";
const char* const kAddOn = "1700000002";
const char* const kUserId = "48628349957132247";

class QuietListener : public OrvaneTest::QuietClientListener {
public:
    QuietListener() : QuietClientListener(kBaseGame) {}
};

template <typename Predicate>
bool Within(std::chrono::seconds limit, Predicate done, const std::function<void()>& each = {})
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (each) each();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ClientCoreEmulatorTest : public OrvaneTest::SampleStoreFixture {
protected:
    void SetUp() override
    {
        OrvaneTest::SampleStoreFixture::SetUp();
        if (HasFatalFailure()) return;
        m_bundle.reset(new OrvaneTest::TestBundle(certificates().caFile));
        pointHostsAtEmulator({"auth", "products", "users"});

        ClientCore::StartWithGameId(&m_preferences, &m_listener, kBaseGame, "");
        ASSERT_TRUE(Within(std::chrono::seconds(10), [this] { return m_listener.initialized.load(); },
                           [] { ClientCore::instance()->serviceCalls(); }));
    }

    void TearDown() override
    {
        if (ClientCore::instance()) {
            ClientCore::RequestShutdown();
            Within(std::chrono::seconds(10), [this] { return m_listener.shutdownHeard.load(); },
                   [] { ClientCore::instance()->serviceCalls(); });
            ClientCore::Shutdown();
        }
        OrvaneTest::SampleStoreFixture::TearDown();
    }

    // Signs in through the download manager; the core's loop thread delivers the outcome.
    bool SignIn(const std::string& password)
    {
        return OrvaneTest::SignInWithPassword(OrvaneTest::kSamplePlayer, password, {}, std::chrono::seconds(20)) == 0;
    }

    OrvaneTest::SupportRootScope m_root;
    std::unique_ptr<OrvaneTest::TestBundle> m_bundle;
    UserPreferences m_preferences;
    QuietListener m_listener;
};

}  // namespace

TEST_F(ClientCoreEmulatorTest, OwnershipFollowsTheLicenceAnswer)
{
    ASSERT_TRUE(SignIn("sample-player"));
    ASSERT_TRUE(m_emulator.accounts().revokeGame(kUserId, kAddOn));

    struct Case {
        std::string gameId;
        bool owned;
        std::string errorLine;  // empty: no error line expected
    } cases[] = {
        {kBaseGame, true, ""},
        {kAddOn, false, "Error 403 while checking game ownership"},
        {"1999999999", false, "Error 404 while checking game ownership"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gameId);
        OrvaneTest::LogCapture log;
        EXPECT_EQ(ClientCore::instance()->checkUserOwnGame(c.gameId), c.owned);
        EXPECT_EQ(log.countContaining("while checking game ownership"), c.errorLine.empty() ? 0u : 1u);
        if (!c.errorLine.empty()) {
            EXPECT_TRUE(log.contains(c.errorLine, Poco::Message::PRIO_ERROR));
        }
        // The question went to the store with the bearer header of the signed-in account.
        const auto requests = m_emulator.requestLog().entries();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().query, "gameId=" + c.gameId);
        EXPECT_EQ(requests.back().header("Authorization").rfind("Bearer ", 0), 0u);
    }
}

TEST_F(ClientCoreEmulatorTest, OwnershipIsDeniedWithoutSignInOrWithoutAnAnswer)
{
    // Not signed in: the authenticated request is refused before it leaves, without an error line.
    {
        OrvaneTest::LogCapture log;
        EXPECT_FALSE(ClientCore::instance()->checkUserOwnGame(kBaseGame));
        EXPECT_EQ(log.countContaining("while checking game ownership"), 0u);
    }
    // Signed in, but the store is gone: no answer, no error line.
    ASSERT_TRUE(SignIn("sample-player"));
    m_emulator.stop();
    OrvaneTest::LogCapture log;
    EXPECT_FALSE(ClientCore::instance()->checkUserOwnGame(kBaseGame));
    EXPECT_EQ(log.countContaining("while checking game ownership"), 0u);
}
