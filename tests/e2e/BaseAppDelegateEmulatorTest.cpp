// The delegate bridge driven by a real core against the store emulator, with a recording
// observer on its notification centre: which page it asks the window for and how often, the
// refresh token a sign-in leaves, installations started from the game card's commands and their
// messages, the status check after a server problem, manifest results for other games, and play
// tasks started as child processes confined to the installation folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Poco/NObserver.h>
#include <Poco/NotificationCenter.h>
#include <Poco/URI.h>

#include "app.linux/BaseAppDelegate.h"
#include "app.linux/IAppShell.h"
#include "client/ClientCore.h"
#include "common/ClientUserPreferences.h"
#include "common/CommonConstants.h"
#include "common/UserPreferences.h"
#include "common/Utilities.h"
#include "controls/NotificationRecorder.h"
#include "controls/RecordingUrlOpener.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "support/StoreEmulatorFixture.h"
#include "http/HostProvider.h"
#include "serialization/StorageDBSerializer.h"
#include "store-emulator/StoreEmulator.h"
#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tasks/CheckAPIStatusTask.h"
#include "tasks/ClientTask.h"
#include "tasks/RefreshTokenProvider.h"

using namespace OrvaneClient;
using OrvaneTest::NotificationRecorder;

namespace {

const char* const kGame = "1700000001";
const char* const kAddOn = "1700000002";
const char* const kUserId = "48628349957132247";

class RecordingShell : public IAppShell {
public:
    void terminateApplication() override { ++terminations; }
    std::atomic<int> terminations{0};
};

// Holds the short task thread until released, so that what is queued behind it stays queued.
class BlockingTask : public ClientTask {
public:
    explicit BlockingTask(Poco::Event& release) : m_release(release) {}
    std::string GetStrId() const override { return "BlockingTask"; }
    void doWork() override { m_release.tryWait(60000); }
    void onAuthLost() override {}
    void abort() override { m_release.set(); }

private:
    Poco::Event& m_release;
};

std::string ReadBack(const std::string& path) { return OrvaneTest::ReadFile(path); }

class BaseAppDelegateEmulatorTest : public OrvaneTest::SampleStoreFixture {
protected:
    BaseAppDelegateEmulatorTest() : m_config("XDG_CONFIG_HOME", m_configHome.path()), m_recorder(m_center) {}

    void SetUp() override
    {
        OrvaneTest::SampleStoreFixture::SetUp();
        if (HasFatalFailure()) return;
        m_bundle.reset(new OrvaneTest::TestBundle(certificates().caFile));
        m_previousStatusHost = API_STATUS_ENDPOINT_HOST;
        API_STATUS_ENDPOINT_HOST = m_emulator.httpsAddress();
        // Only the configuration document may point the engine at the emulator.
        for (const char* key : {"auth", "files", "gamecards", "products", "users"}) {
            Http::HostProvider::Instance()->setHost(key, "unset.invalid");
        }
        m_gameDir = m_root.path() + "/games/sample";
        ASSERT_TRUE(Utilities::CreateDirectory(m_gameDir));
    }

    void TearDown() override
    {
        stopCore();
        m_bridge.reset();
        OrvaneTest::SampleStoreFixture::TearDown();
        if (!m_previousStatusHost.empty()) API_STATUS_ENDPOINT_HOST = m_previousStatusHost;
    }

    // The sample game as an earlier run left it: installed in English from the published
    // manifest, with the information file `info` in its folder.
    void indexInstalledSample(const std::string& info)
    {
        OrvaneTest::WriteFile(m_gameDir + "/.zeqgame-" + kGame + ".info", info);
        StorageDBSerializer::Start();
        ProductInfo::Ptr product(new ProductInfo(kGame));
        product->setLocalPath(m_gameDir);
        product->setLanguage("en");
        product->setRevisions({kGame});
        product->setProductState(PS_Installed, false);
        product->setTimestamp(m_published.timestamp);
        product->languages = LanguageList{LanguageInfo("en"), LanguageInfo("de")};
        product->gameIDs = {AvailableGameIDInfo(kGame, true), AvailableGameIDInfo(kAddOn, false, {kGame})};
        ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));
        ASSERT_TRUE(StorageDBSerializer::SerializeIndex({product}));
        StorageDBSerializer::Shutdown();
    }

    static std::string InfoFile(const std::string& playTasks)
    {
        return std::string("{\"gameId\": \"") + kGame +
               "\", \"dependencyGameId\": \"\", \"language\": \"en\", \"name\": \"Orvane Sample Game\", \"workingDir\": \"\", \"playTasks\": [" +
               playTasks + "]}";
    }

    void setStoreStatus(const std::string& status)
    {
        OrvaneEmulator::StoreSettings settings = m_emulator.settings();
        settings.status = status;
        m_emulator.setSettings(settings);
    }

    // Starts the core with a new bridge as the shell does: game and folder from the command line,
    // login state 1 when a refresh token is stored.
    void startCore(const std::string& refreshToken = std::string())
    {
        m_recorder.clear();
        m_bridge.reset(new BaseAppDelegate(m_shell, m_opener, m_center));
        m_bridge->setConnectivityCheck([] { return true; });
        m_bridge->setCurrentGameId(kGame);
        m_bridge->setCurrentGameLocalPath(m_gameDir);
        if (!refreshToken.empty()) m_bridge->setLoginState(BaseAppDelegate::ULS_HasStoredToken);
        m_preferences.reset(new UserPreferences);
        ClientCore::StartWithGameId(m_preferences.get(), m_bridge.get(), kGame, refreshToken);
    }

    // Starts the core and waits for the bridge to have made its handlers.
    void startAndInitialize(const std::string& refreshToken = std::string())
    {
        startCore(refreshToken);
        ASSERT_TRUE(pumpUntil([this] { return m_bridge->gameViewHandler() != nullptr; }))
            << ::testing::PrintToString(m_recorder.names());
    }

    bool pumpUntil(const std::function<bool()>& done, int seconds = 30)
    {
        return OrvaneTest::PollUntil(
            done, [] { if (ClientCore* core = ClientCore::instance()) core->serviceCalls(); },
            std::chrono::milliseconds(seconds * 1000));
    }

    // Keeps delivering for a while, for checks that something does not happen.
    void pumpFor(int milliseconds)
    {
        OrvaneTest::PollUntil([] { return false; }, [] { ClientCore::instance()->serviceCalls(); },
                              std::chrono::milliseconds(milliseconds));
    }

    // Stops the core the way the shell's termination does.
    void stopCore()
    {
        if (!ClientCore::instance()) return;
        m_bridge->shutdownRequest();
        pumpUntil([this] { return m_bridge->isShutdownRequested(); });
        ClientCore::Shutdown();
        m_bridge->setShutdownComplete();
        ClientUserPreferences::Set(nullptr);
    }

    // A stored sign-in, as a previous run of the client leaves it.
    std::string storedToken()
    {
        const std::string token = m_emulator.accounts().issueTokens(kUserId, 3600).refreshToken;
        EXPECT_TRUE(RefreshTokenProvider::set(token));
        return token;
    }

    // The login page's authorization code after the sample account signed in on it.
    std::string loginCode()
    {
        auto encode = [](const std::string& value) {
            std::string encoded;
            Poco::URI::encode(value, "&=+?#/:", encoded);
            return encoded;
        };
        const std::string form = "client_id=" + encode(m_emulator.clientSettings().at("ORVANE_CLIENT_ID")) +
                                 "&redirect_uri=" + encode("orvaneclient://login_success") +
                                 "&response_type=code&username=player&password=sample-player";
        OrvaneTest::TestClient client(OrvaneTest::SharedCertificates().base.caFile);
        const OrvaneTest::Reply reply = client.fetch("https://" + m_emulator.httpsAddress() + "/auth", "POST", {}, form,
                                                     "application/x-www-form-urlencoded");
        const std::string location = reply.header("location");
        const size_t marker = location.find("code=");
        EXPECT_NE(marker, std::string::npos) << reply.status << " " << reply.body;
        return marker == std::string::npos ? std::string() : location.substr(marker + 5);
    }

    std::vector<std::string> pageMessages() const
    {
        std::vector<std::string> texts;
        for (const auto& posted : m_recorder.named("WebViewUpdate")) texts.push_back(posted.value("webViewUpdate"));
        return texts;
    }
    bool pageHeard(const std::string& fragment) const
    {
        for (const std::string& text : pageMessages())
            if (text.find(fragment) != std::string::npos) return true;
        return false;
    }

    size_t requestsTo(const std::string& path)
    {
        size_t count = 0;
        for (const auto& entry : m_emulator.requestLog().entries())
            if (entry.path == path) ++count;
        return count;
    }

    std::string cardUrl() const
    {
        return "http://" + m_emulator.httpAddress() + "/gameview/dist/" + kGame + "/index.html";
    }

    OrvaneTest::SupportRootScope m_root;
    OrvaneTest::TempDir m_configHome;
    OrvaneTest::EnvScope m_config;
    std::unique_ptr<OrvaneTest::TestBundle> m_bundle;
    std::string m_previousStatusHost;
    std::string m_gameDir;

    Poco::NotificationCenter m_center;
    NotificationRecorder m_recorder;
    OrvaneTest::RecordingUrlOpener m_opener;
    RecordingShell m_shell;
    std::unique_ptr<UserPreferences> m_preferences;
    std::unique_ptr<BaseAppDelegate> m_bridge;
};

}  // namespace

TEST_F(BaseAppDelegateEmulatorTest, StoreOfflineAndSignedOutShowsTheGameCardNotTheLoginPage)
{
    indexInstalledSample(InfoFile(""));
    setStoreStatus("maintenance");
    startAndInitialize();

    EXPECT_EQ(m_recorder.count("LoadLoginPage"), 0u);
    const auto cards = m_recorder.named("LoadGameCard");
    ASSERT_EQ(cards.size(), 1u) << ::testing::PrintToString(m_recorder.names());
    EXPECT_EQ(cards[0].value("gameCardType"), "Remote");
    EXPECT_EQ(cards[0].value("gameCardPath"), cardUrl());
    EXPECT_EQ(m_bridge->getShownView(), BaseAppDelegate::VT_GameCard);
    // The status reaches the window when the views are made and once more at the end.
    const auto statuses = m_recorder.named("APIStatusCodeChanged");
    ASSERT_EQ(statuses.size(), 3u);  // the core's own, then the bridge's two
    for (const auto& status : statuses) {
        EXPECT_EQ(status.value("apiStatusCode"), "2");
        EXPECT_EQ(status.value("gamecardEndpoint"), m_emulator.httpAddress() + "/gameview/dist");
    }
    EXPECT_EQ(m_shell.terminations.load(), 0);

    // The page loads: it hears the whole layout, offline.
    m_bridge->gameViewHandler()->onDocumentReady();
    ASSERT_EQ(pageMessages().size(), 1u);
    EXPECT_NE(pageMessages()[0].find("\"Label\":\"Offline\""), std::string::npos) << pageMessages()[0];
}

TEST_F(BaseAppDelegateEmulatorTest, OnlineAndSignedOutShowsTheLoginPageOnceThenSignInShowsTheGameCardOnce)
{
    indexInstalledSample(InfoFile(""));
    for (const bool continueOfflineFirst : {false, true}) {
        SCOPED_TRACE(continueOfflineFirst ? "continued offline before signing in" : "signed in on the login page");
        RefreshTokenProvider::remove();
        startAndInitialize();
        EXPECT_EQ(m_recorder.count("LoadLoginPage"), 1u);
        EXPECT_EQ(m_recorder.count("LoadGameCard"), 0u);
        // A second request for the page already shown posts nothing.
        m_bridge->loadView(BaseAppDelegate::VT_LoginPage);
        EXPECT_EQ(m_recorder.count("LoadLoginPage"), 1u);

        if (continueOfflineFirst) {
            m_bridge->loginPageHandler()->onMessageFromBrowser(R"({"Command":"ContinueOffline"})");
            EXPECT_EQ(m_recorder.count("LoadGameCard"), 1u);
        }

        // The window caught the login page's redirect and hands the code to the core.
        ClientCore::instance()->signWithAuthorizationCode(loginCode());
        ASSERT_TRUE(pumpUntil([this] { return m_bridge->getLoginState() == BaseAppDelegate::ULS_SignedIn; }));
        pumpFor(300);
        EXPECT_EQ(m_recorder.count("LoadGameCard"), 1u) << ::testing::PrintToString(m_recorder.names());
        EXPECT_EQ(m_recorder.count("LoadLoginPage"), 1u);
        EXPECT_EQ(m_bridge->getShownView(), BaseAppDelegate::VT_GameCard);
        EXPECT_TRUE(m_bridge->gameViewHandler()->state().isUserSignedIn());

        // The refresh token it got is kept, and it is one the store honours.
        std::string token;
        ASSERT_TRUE(RefreshTokenProvider::get(token));
        EXPECT_EQ(m_emulator.accounts().redeemRefreshToken(token, false).value_or(""), kUserId);
        stopCore();
    }
}

TEST_F(BaseAppDelegateEmulatorTest, SignInOutcomesKeepOrForgetTheStoredToken)
{
    indexInstalledSample(InfoFile(""));
    // A token the store does not know: the sign-in fails and the token is forgotten.
    ASSERT_TRUE(RefreshTokenProvider::set("0123456789abcdef0123456789abcdef"));
    startAndInitialize("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(m_bridge->getLoginState(), BaseAppDelegate::ULS_StoredTokenFailed);
    std::string token;
    EXPECT_FALSE(RefreshTokenProvider::get(token));
    // Online and not signed in: the login page.
    EXPECT_EQ(m_recorder.count("LoadLoginPage"), 1u);
    stopCore();

    // A good stored token: signed in at start, straight to the game card, and signing out forgets it.
    const std::string stored = storedToken();
    startAndInitialize(stored);
    EXPECT_EQ(m_bridge->getLoginState(), BaseAppDelegate::ULS_SignedIn);
    EXPECT_EQ(m_recorder.count("LoadLoginPage"), 0u);
    EXPECT_EQ(m_recorder.count("LoadGameCard"), 1u);
    ASSERT_TRUE(RefreshTokenProvider::get(token));
    m_bridge->gameViewHandler()->onDocumentReady();
    ClientCore::instance()->signOut();
    ASSERT_TRUE(pumpUntil([this] { return m_bridge->getLoginState() == BaseAppDelegate::ULS_SignedOut; }));
    EXPECT_FALSE(RefreshTokenProvider::get(token));
    EXPECT_FALSE(m_bridge->gameViewHandler()->state().isUserSignedIn());
    EXPECT_NE(pageMessages().back().find("\"Label\":\"Offline\""), std::string::npos) << pageMessages().back();
}

TEST_F(BaseAppDelegateEmulatorTest, AnInstallStartedFromTheCardReachesItsProgressAndResultMessages)
{
    indexInstalledSample(InfoFile(""));
    // The game's desktop launcher lands in a folder of this test's own.
    OrvaneTest::TempDir dataHome;
    OrvaneTest::EnvScope data("XDG_DATA_HOME", dataHome.path());
    startAndInitialize(storedToken());
    m_bridge->setLauncherProgram("/usr/bin/OrvaneClient");
    ASSERT_EQ(m_bridge->getLoginState(), BaseAppDelegate::ULS_SignedIn);
    m_bridge->gameViewHandler()->onDocumentReady();
    m_recorder.clear();

    // The user ticks the add-on.
    m_bridge->gameViewHandler()->onMessageFromBrowser(
        R"({"Command":"RevisionChange","Arguments":{"NewValue":["1700000001","1700000002"]}})");
    ASSERT_TRUE(pumpUntil([this] { return m_recorder.count("OnProductInstallResult") > 0; }, 120))
        << ::testing::PrintToString(m_recorder.names());

    const auto results = m_recorder.named("OnProductInstallResult");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value("result"), "0");
    EXPECT_EQ(results[0].value("productName"), "Orvane Sample Game");
    EXPECT_TRUE(pageHeard("\"RightLabelText\":\"INITIALIZING\""));
    EXPECT_TRUE(pageHeard("% ("));  // downloading, with its percent and size
    EXPECT_TRUE(pageHeard("\"RightLabelText\":\"FINALIZING\""));
    // The last message the page hears is the finished installation, with the add-on selected.
    const std::string last = pageMessages().back();
    EXPECT_NE(last.find("\"Label\":\"Up to date\""), std::string::npos) << last;
    EXPECT_EQ(last.find("\"Progress\""), std::string::npos) << last;
    EXPECT_FALSE(m_bridge->gameViewHandler()->state().isUpdateInProgress());
    EXPECT_TRUE(Utilities::GetDirectoryExists(m_gameDir + "/levels"));

    // The game has a launcher that starts the client for it, as this client was started; the
    // add-on has none of its own.
    const std::string launcher = OrvaneTest::ReadFile(dataHome.path() + "/applications/orvane-1700000001.desktop");
    EXPECT_NE(launcher.find("\nName=Orvane Sample Game\n"), std::string::npos) << launcher;
    EXPECT_NE(launcher.find("\nExec=/usr/bin/OrvaneClient --gameId=1700000001 --path=" + m_gameDir + "\n"),
              std::string::npos)
        << launcher;
    EXPECT_NE(::access((dataHome.path() + "/applications/orvane-1700000002.desktop").c_str(), F_OK), 0);
}

TEST_F(BaseAppDelegateEmulatorTest, AServerProblemAsksForTheStatusOnceBeforeThePageHearsIt)
{
    indexInstalledSample(InfoFile(""));
    startAndInitialize(storedToken());
    ASSERT_EQ(m_bridge->getLoginState(), BaseAppDelegate::ULS_SignedIn);
    pumpFor(300);

    // A manifest cut short is a server problem.
    OrvaneEmulator::FaultRule truncated;
    truncated.kind = OrvaneEmulator::FaultKind::ShortBody;
    truncated.route = "/cdn/manifests/*";
    truncated.bytesMissing = 40;
    truncated.times = 0;
    m_emulator.faults().add(truncated);

    // The short task thread is held, so a status check asked for stays queued where the probe
    // below can see it.
    Poco::Event release;
    ASSERT_TRUE(ClientCore::instance()->shortSubsystem().pushUniqueTask(new BlockingTask(release)));
    std::atomic<int> probes{0};
    std::atomic<bool> checkQueuedFirst{false};
    struct Probe {
        std::atomic<int>* probes;
        std::atomic<bool>* queued;
        void onNotification(const Poco::AutoPtr<AppNotification>& n)
        {
            if (n->name() != "WebViewUpdate" || n->value("webViewUpdate").find("Server problem") == std::string::npos)
                return;
            ++*probes;
            // Refused as a duplicate only when the bridge's check is already queued.
            *queued = !ClientCore::instance()->shortSubsystem().pushUniqueTask(new CheckAPIStatusTask(false));
        }
    } probe{&probes, &checkQueuedFirst};
    Poco::NObserver<Probe, AppNotification> observer(probe, &Probe::onNotification);
    m_center.addObserver(observer);
    m_emulator.requestLog().clear();

    m_bridge->gameViewHandler()->onMessageFromBrowser(R"({"Command":"LanguageChange","Arguments":{"NewValue":1}})");
    const bool heard = pumpUntil([this] { return m_recorder.count("OnProductInstallResult") > 0; }, 60);
    m_center.removeObserver(observer);
    release.set();
    ASSERT_TRUE(heard) << ::testing::PrintToString(m_recorder.names());
    EXPECT_EQ(m_recorder.named("OnProductInstallResult")[0].value("result"), "7");
    EXPECT_EQ(probes.load(), 1);
    EXPECT_TRUE(checkQueuedFirst.load());

    // Exactly one status check reaches the store.
    const std::string statusPath = "/" + API_STATUS_FILENAME;
    ASSERT_TRUE(pumpUntil([&] { return requestsTo(statusPath) >= 1; }));
    pumpFor(500);
    EXPECT_EQ(requestsTo(statusPath), 1u);
}

TEST_F(BaseAppDelegateEmulatorTest, ManifestResultsOfOtherGamesAreIgnored)
{
    indexInstalledSample(InfoFile(""));
    startAndInitialize(storedToken());
    pumpFor(300);
    struct Case {
        const char* gameId;
        size_t scheduled;
    } cases[] = {{kAddOn, 0}, {"1799999999", 0}, {kGame, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gameId);
        OrvaneTest::LogCapture log;
        m_bridge->onManifestUpdateCheckResults(MUC_NeedsUpdating, c.gameId);
        EXPECT_EQ(log.countStartingWith("Automatically scheduling update to game"), c.scheduled);
    }
    ClientCore::instance()->abortInstallProductAsync();
}

TEST_F(BaseAppDelegateEmulatorTest, SelectingWhileSignedOutReportsNotAuthorizedAndInstallsNothing)
{
    indexInstalledSample(InfoFile(""));
    setStoreStatus("maintenance");
    startAndInitialize();
    m_bridge->gameViewHandler()->onDocumentReady();
    m_emulator.requestLog().clear();
    OrvaneTest::LogCapture log;
    m_bridge->gameViewHandler()->onMessageFromBrowser(R"({"Command":"LanguageChange","Arguments":{"NewValue":1}})");
    EXPECT_EQ(log.count(std::string("Attempting product ") + kGame + " installation before login?",
                        Poco::Message::PRIO_ERROR),
              1u);
    EXPECT_TRUE(pageHeard("\"Label\":\"Not authorized\""));
    pumpFor(500);
    EXPECT_TRUE(m_emulator.requestLog().entries().empty());
    EXPECT_FALSE(m_bridge->gameViewHandler()->state().isUpdateInProgress());
}

TEST_F(BaseAppDelegateEmulatorTest, AFailedStartEndsTheApplicationAndStopsTheCore)
{
    // No index entry and no folder: the core cannot start for the game.
    ASSERT_TRUE(Utilities::DeleteFileOrDirectory(m_gameDir));
    startCore();
    ASSERT_TRUE(pumpUntil([this] { return m_shell.terminations.load() > 0; }));
    EXPECT_FALSE(m_bridge->gameViewHandler());
    EXPECT_EQ(m_recorder.count("LoadGameCard") + m_recorder.count("LoadLoginPage"), 0u);
    // The core was asked to stop: the pump ends as it does at a normal quit.
    ASSERT_TRUE(pumpUntil([this] { return m_bridge->isShutdownRequested(); }));
    ClientCore::Shutdown();
}

TEST_F(BaseAppDelegateEmulatorTest, PlayTasksStartInsideTheInstallationFolderOnly)
{
    // A program that records its arguments (one per line, after their count) and its folder.
    const std::string record = m_root.path() + "/record.txt";
    const std::string program = "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; pwd; } > '" +
                                record + "'\n";
    OrvaneTest::WriteFile(m_gameDir + "/bin/recorder", program);
    ASSERT_EQ(::chmod((m_gameDir + "/bin/recorder").c_str(), 0755), 0);
    const std::string outside = m_root.path() + "/outside";
    OrvaneTest::WriteFile(outside + "/recorder", program);
    ASSERT_EQ(::chmod((outside + "/recorder").c_str(), 0755), 0);
    indexInstalledSample(InfoFile(
        R"({"isPrimary": true, "type": "FileTask", "name": "Play", "path": "bin/recorder", "arguments": "-a b"},)"
        R"({"type": "FileTask", "name": "Escape", "path": "../../outside/recorder"},)"
        R"({"type": "FileTask", "name": "Absolute", "path": ")" + outside + R"(/recorder"},)"
        R"({"type": "URLTask", "name": "Forum", "link": "https://forum.invalid/sample"})"));
    setStoreStatus("maintenance");
    startAndInitialize();
    auto card = m_bridge->gameViewHandler();
    ASSERT_EQ(card->product()->miniManifestContents.playTasks.size(), 4u);

    // The main button: the program runs from below the installation folder with one argument.
    card->onMessageFromBrowser(R"({"Command":"LaunchPrimaryPlayTask"})");
    ASSERT_TRUE(pumpUntil([&] { return !card->state().isGameRunning() && !ReadBack(record).empty(); }));
    EXPECT_EQ(ReadBack(record), "1\n[-a b]\n" + m_gameDir + "\n");
    // The page saw the game start (button off) and end (button on again).
    const auto messages = pageMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_NE(messages[messages.size() - 2].find("\"MainButton\":{\"Enabled\":false"), std::string::npos);
    EXPECT_NE(messages.back().find("\"MainButton\":{\"Enabled\":true"), std::string::npos);

    // Programs outside the installation folder are refused and reported to the page as closed.
    for (const char* index : {"1", "2"}) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(Utilities::DeleteFileOrDirectory(record));
        m_recorder.clear();
        OrvaneTest::LogCapture log;
        card->onMessageFromBrowser(std::string(R"({"Command":"LaunchPlayTask","Arguments":{"PlayTaskIndex":)") + index +
                                   "}}");
        EXPECT_EQ(log.countStartingWith("Unable to launch process"), 1u);
        EXPECT_EQ(pageMessages().size(), 1u);
        EXPECT_FALSE(card->state().isGameRunning());
        pumpFor(300);
        EXPECT_TRUE(ReadBack(record).empty());
    }

    // A URL task goes to the desktop's browser.
    card->onMessageFromBrowser(R"({"Command":"LaunchPlayTask","Arguments":{"PlayTaskIndex":3}})");
    EXPECT_EQ(m_opener.opened(), std::vector<std::string>{"https://forum.invalid/sample"});
}
