// The whole engine started against the store emulator: the start-up batch reads the configuration
// document (status, hosts), loads the sample game (or makes it offline) and the listener hears
// the initialization; later an update check reaches the listener.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/JSON/Object.h>


#include "client/ClientCore.h"
#include "common/ClientUserPreferences.h"
#include "common/CommonConstants.h"
#include "common/UserPreferences.h"
#include "e2e/StoreEmulatorTestSupport.h"
#include "http/HostProvider.h"
#include "serialization/StorageDBSerializer.h"
#include "store-emulator/StoreEmulator.h"
#include "subsystems/HttpManager.h"
#include "support/ChildProgram.h"
#include "support/LocalHttpsServer.h"
#include "support/StoreEmulatorFixture.h"
#include "support/TempDir.h"

using namespace OrvaneClient;

namespace {

// Starts the engine inside the test process, and the command-line program as a child, against the
// same emulator. The fixture aims only the status endpoint at the emulator, so the other hosts
// have to arrive through the configuration document. Start hands the core a RecordingListener,
// which turns callbacks into strings, and tests wait for an expected string with ServiceUntil,
// which keeps servicing the core meanwhile. The core is given plain pointers to the listener and
// the preferences, so Stop has to finish before either is replaced or destroyed.
const char* const kBaseGame = "1700000001";

// Writes a recorded callback as its name followed by its values, separated by single spaces. Tests
// compare the whole text, so a change of format here must be repeated in the strings they wait
// for. The install callbacks have empty bodies and leave no entry.
class RecordingListener : public IClientListener {
public:
    explicit RecordingListener(std::string localPath) : m_localPath(std::move(localPath)) {}

    void onSignedIn(SignInResult) override { record("onSignedIn"); }
    void onSignInFailed() override { record("onSignInFailed"); }
    void onSignedOut() override { record("onSignedOut"); }
    void onAuthLost() override { record("onAuthLost"); }
    std::string getCurrentGameId() const override { return kBaseGame; }
    std::string getCurrentGameLocalPath() const override { return m_localPath; }
    void onProductInstallSuccess(ProductPresentationData::Ptr) override {}
    void onProductInstallFailed(ProductPresentationData::Ptr, EInstallResult) override {}
    void onProductInstallAborted(ProductPresentationData::Ptr) override {}
    void onProductStateChanged(std::string game, EProductState state) override
    {
        // For a game made offline this gives "onProductStateChanged 1700000001 Offline".
        record("onProductStateChanged " + game + " " + ProductStateName(state));
    }
    void handleInstallProgress(ProductPresentationData::Ptr, EInstallStatusCode, float, uint64_t) override {}
    void onManifestUpdateCheckResults(EManifestUpdateCode code, std::string game) override
    {
        // The code is written as a number: a newer manifest in the store is heard as
        // "onManifestUpdateCheckResults 1 1700000001".
        record("onManifestUpdateCheckResults " + std::to_string(code) + " " + game);
    }
    void onCoreInitialized(InitializationData& data) override
    {
        // A start with the store online reads "onCoreInitialized 2 1700000001 1"; with the store
        // in maintenance the last number is 2.
        record("onCoreInitialized " + std::to_string(data.resultCode) + " " + data.selectedGameId + " " +
               std::to_string(data.apiStatus));
    }
    void onShutdownRequest() override { record("onShutdownRequest"); }
    void onAPIStatusChanged(APIStatusResult result) override
    {
        record("onAPIStatusChanged " + std::to_string(result.status) + " " + result.gamecardHost + " " +
               std::to_string(result.talkInterval));
    }

    // Returns a copy made under the lock, so a caller can walk or print it while further callbacks
    // are being recorded.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Searches everything recorded since this listener was made, and nothing is ever cleared. A
    // call heard earlier therefore satisfies a later wait at once, so wait for a text that cannot
    // have occurred already.
    bool heard(const std::string& call)
    {
        for (const auto& c : calls())
            if (c == call) return true;
        return false;
    }

private:
    void record(const std::string& call)
    {
        // Pairs with the lock in calls(): an append may move the vector's storage, which must not
        // happen during a copy.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    // The only way Start tells the engine where the game lies. With an empty index, the product's
    // local path is expected to equal this value.
    std::string m_localPath;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

using OrvaneTest::ProgramRun;

// The JSON lines of a run's standard output whose "event" is `event`.
std::vector<Poco::JSON::Object::Ptr> Events(const ProgramRun& run, const std::string& event)
{
    std::vector<Poco::JSON::Object::Ptr> found;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        Poco::JSON::Object::Ptr object = OrvaneTest::ParseObject(line);
        // Lines that give no object are passed over, and an object without "event" compares as an
        // empty name. Matches keep their output order, so [0] is the first one printed.
        if (object && object->optValue<std::string>("event", "") == event) found.push_back(object);
    }
    return found;
}

// Polls the core for notifications until `done` holds or `seconds` pass.
template <typename Predicate>
bool ServiceUntil(Predicate done, int seconds = 20)
{
    // The null check lets this run when no core exists. The default of 20 seconds becomes 20000
    // ms, and callers must look at the result to tell success from a timeout.
    return OrvaneTest::PollUntil(done, [] { if (ClientCore* core = ClientCore::instance()) core->serviceCalls(); },
                                 std::chrono::milliseconds(seconds * 1000));
}

// Replaces the status endpoint, a global of the whole process, for the length of one test and puts
// it back afterwards. Tests call Start themselves, since they first prepare the index or the
// emulator's settings.
class StatusEmulatorTest : public OrvaneTest::SampleStoreFixture {
protected:
    void SetUp() override
    {
        OrvaneTest::SampleStoreFixture::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // asked for here before the emulator is used.
        if (HasFatalFailure()) return;
        m_bundle.reset(new OrvaneTest::TestBundle(certificates().caFile));
        m_previousStatusHost = API_STATUS_ENDPOINT_HOST;
        API_STATUS_ENDPOINT_HOST = m_emulator.httpsAddress();
        // Only the configuration document may point the engine at the emulator.
        for (const char* key : {"auth", "files", "gamecards", "products", "users"}) {
            // The .invalid domain is reserved and never resolves. If the engine failed to apply
            // the hosts from the document, its requests would fail instead of reaching the
            // emulator by accident.
            Http::HostProvider::Instance()->setHost(key, "unset.invalid");
        }
    }

    void TearDown() override
    {
        // Comes before the base tear-down so that the core is not left running while its emulator
        // goes away. It does nothing when the test has already stopped the core.
        Stop();
        OrvaneTest::SampleStoreFixture::TearDown();
        // Still empty when SetUp returned early, in which case the endpoint was never changed.
        if (!m_previousStatusHost.empty()) API_STATUS_ENDPOINT_HOST = m_previousStatusHost;
    }

    // Replaces the listener and preferences of an earlier start, so that core must have been
    // stopped. The returned reference is good until the next Start.
    RecordingListener& Start()
    {
        m_listener.reset(new RecordingListener(m_gameDir.path()));
        // Made now, so that its folders are those of the support root in use.
        m_preferences.reset(new UserPreferences);
        ClientCore::StartWithGameId(m_preferences.get(), m_listener.get(), kBaseGame, "");
        return *m_listener;
    }

    // Runs orvane-cli with the emulator's settings and a private configuration folder; `input`
    // goes to its standard input.
    ProgramRun RunCli(const std::vector<std::string>& arguments, const std::string& input = std::string())
    {
        // Runs within one test share m_configHome, which is how a sign-in made by one run serves
        // the next.
        return OrvaneTest::RunCli(arguments, OrvaneTest::CliEnvironmentFor(m_emulator, m_configHome.path()), input);
    }

    // Asks for the shutdown, services the core until the listener has heard the request, and only
    // then takes the core down. The outcome of the wait is ignored, so after 20 seconds without an
    // answer Shutdown is called anyway. A core exists only after Start, so m_listener is set here.
    void Stop()
    {
        if (!ClientCore::instance()) return;
        ClientCore::RequestShutdown();
        ServiceUntil([this] { return m_listener->heard("onShutdownRequest"); });
        ClientCore::Shutdown();
        // The engine keeps the preferences it was given; these die with the test.
        ClientUserPreferences::Set(nullptr);
    }

    // Declared before the members below and therefore destroyed after them.
    OrvaneTest::SupportRootScope m_root;
    OrvaneTest::TempDir m_gameDir;
    OrvaneTest::TempDir m_configHome;
    std::unique_ptr<OrvaneTest::TestBundle> m_bundle;
    std::unique_ptr<UserPreferences> m_preferences;
    std::unique_ptr<RecordingListener> m_listener;
    std::string m_previousStatusHost;
};

}  // namespace

TEST_F(StatusEmulatorTest, StartReadsTheConfigurationAndLoadsTheSelectedGame)
{
    struct Case {
        const char* name;
        std::string storeStatus;
        bool indexed;  // the sample game is in the index from an earlier run
        int apiStatus;
        const char* state;  // the game's state once the directory task has run
    };
    const std::vector<Case> cases = {
        {"unknown to the index: made offline", "online", false, 1, "Offline"},
        {"known to the index: loaded as stored", "online", true, 1, "Installed"},
        {"store not online: offline status, hosts still applied", "maintenance", true, 2, "Installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrvaneTest::SupportRootScope root;  // a fresh index for each start
        if (c.indexed) {
            // The serializer runs just long enough to write the product's record and the index
            // naming it. It is shut down before Start, so the engine has to load the game from
            // what was stored.
            StorageDBSerializer::Start();
            ProductInfo::Ptr product(new ProductInfo(kBaseGame));
            product->setLocalPath(m_gameDir.path());
            product->setProductState(PS_Installed, false);
            product->setTimestamp(m_published.timestamp);
            ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));
            ASSERT_TRUE(StorageDBSerializer::SerializeIndex({product}));
            StorageDBSerializer::Shutdown();
        }
        // Starts from the current settings so that only these two values change. This must precede
        // Start, which reads the document. The 1800 comes back twice: as the last number of
        // onAPIStatusChanged and as the core's update check period.
        OrvaneEmulator::StoreSettings settings = m_emulator.settings();
        settings.status = c.storeStatus;
        settings.talkInterval = 1800;
        m_emulator.setSettings(settings);
        // The previous pass left the emulator's addresses here. Without this reset, later cases
        // would pass the host checks below on old values.
        for (const char* key : {"auth", "gamecards", "products", "users"}) {
            Http::HostProvider::Instance()->setHost(key, "unset.invalid");
        }

        RecordingListener& listener = Start();
        const std::string initialized = std::string("onCoreInitialized 2 ") + kBaseGame + " " + std::to_string(c.apiStatus);
        ASSERT_TRUE(ServiceUntil([&] { return listener.heard(initialized); })) << ::testing::PrintToString(listener.calls());

        // Unlike the other three hosts, this one is expected with plain http and a path.
        const std::string gamecards = m_emulator.httpAddress() + "/gameview/dist";
        // Entry 0 is compared on purpose: the status must be reported before the initialization.
        // The list cannot be empty, as the wait above has found a call in it.
        EXPECT_EQ("onAPIStatusChanged " + std::to_string(c.apiStatus) + " " + gamecards + " 1800", listener.calls().at(0));
        auto* hosts = Http::HostProvider::Instance();
        EXPECT_EQ(m_emulator.httpsAddress(), hosts->getProductsHost());
        EXPECT_EQ(m_emulator.httpsAddress(), hosts->getAuthHost());
        EXPECT_EQ(m_emulator.httpsAddress(), hosts->getUsersHost());
        EXPECT_EQ(gamecards, hosts->getGamecardHost());
        EXPECT_EQ(c.apiStatus == 1, ClientCore::instance()->isAPIOnline());
        EXPECT_EQ(1800, ClientCore::instance()->updateCheckPeriodSeconds());

        // The initialization can be heard before the directory task has run, so the state is read
        // only after the change to Offline arrived. Indexed games need no such wait, as they keep
        // their stored state.
        if (!c.indexed) {
            ASSERT_TRUE(ServiceUntil([&] { return listener.heard(std::string("onProductStateChanged ") + kBaseGame + " Offline"); }));
        }
        const ProductInfo::Ptr product = ClientCore::instance()->findProduct(kBaseGame);
        ASSERT_TRUE(product);
        EXPECT_EQ(c.state, std::string(ProductStateName(product->getProductState())));
        EXPECT_EQ(m_gameDir.path(), product->getLocalPath());
        // The next pass replaces the listener, the preferences and the support root, so this core
        // has to be gone first.
        Stop();
    }
}

TEST_F(StatusEmulatorTest, UpdateCheckAfterSignInReachesTheListener)
{
    RecordingListener& listener = Start();
    ASSERT_TRUE(ServiceUntil([&] { return listener.heard(std::string("onCoreInitialized 2 ") + kBaseGame + " 1"); }));

    // -1 means no answer yet, and 0 is a successful sign-in. It is atomic so that the answer may
    // be stored from another thread than the one polling.
    std::atomic<int> signIn{-1};
    struct Outcome {
        std::atomic<int>* code;
        void onResult(const void*, const SignInResult& result) { *code = result.resultCode; }
    } outcome{&signIn};
    HttpManager::Ptr manager = HttpManager::Instance();
    // Subscribed before the request is made, so that the answer cannot come unheard.
    manager->signInResultEvent += Poco::delegate(&outcome, &Outcome::onResult);
    manager->signInWithPassword("player", "sample-player");
    ASSERT_TRUE(ServiceUntil([&] { return signIn.load() != -1; }));
    // Poco finds the delegate to remove by comparing target object and method, so a second one
    // built the same way removes the first.
    manager->signInResultEvent -= Poco::delegate(&outcome, &Outcome::onResult);
    ASSERT_EQ(0, signIn.load());

    // The offline record knows no manifest timestamp: the store's manifest is newer.
    ClientCore::instance()->checkForUpdatesToManifests();
    ASSERT_TRUE(ServiceUntil([&] { return listener.heard(std::string("onManifestUpdateCheckResults 1 ") + kBaseGame); }))
        << ::testing::PrintToString(listener.calls());
    EXPECT_EQ(PUS_NeedsUpdate, ClientCore::instance()->findProduct(kBaseGame)->getUpToDateState());

    // Signing out through the core ends the session; the listener hears it.
    ClientCore::instance()->signOut();
    ASSERT_TRUE(ServiceUntil([&] { return listener.heard("onSignedOut"); })) << ::testing::PrintToString(listener.calls());
}

// The child programs know the product only from the index on disk, so it is written and the
// serializer shut down before the first run. The runs then build on each other: signed out,
// signing in, signed in.
TEST_F(StatusEmulatorTest, CommandLineStatusAndDepots)
{
    StorageDBSerializer::Start();
    ProductInfo::Ptr product(new ProductInfo(kBaseGame));
    product->setLocalPath(m_gameDir.path());
    product->setLanguage("de");
    product->setRevisions({kBaseGame});
    product->setProductState(PS_Installed, false);
    product->setTimestamp(m_published.timestamp);
    ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*product));
    ASSERT_TRUE(StorageDBSerializer::SerializeIndex({product}));
    StorageDBSerializer::Shutdown();

    // Signed out, the products are listed but not checked.
    const ProgramRun unchecked = RunCli({"--json", "status"});
    // Being signed out is no failure: the exit code stays 0, the product carries code 2 for "not
    // checked", and the reason goes to standard error.
    ASSERT_EQ(0, unchecked.exitCode) << unchecked.err;
    ASSERT_EQ(1u, Events(unchecked, "product").size()) << unchecked.out;
    EXPECT_EQ("2", Events(unchecked, "product")[0]->getValue<std::string>("updateCode"));
    EXPECT_NE(std::string::npos, unchecked.err.find("no update check: not signed in")) << unchecked.err;

    // The password goes through standard input and so stays off the argument list; the newline
    // ends it.
    const ProgramRun signIn = RunCli({"sign-in", "--username", "player", "--password-stdin"}, "sample-player\n");
    ASSERT_EQ(0, signIn.exitCode) << signIn.err;

    const ProgramRun status = RunCli({"--json", "status"});
    ASSERT_EQ(0, status.exitCode) << status.err;
    ASSERT_EQ(1u, Events(status, "api-status").size()) << status.out;
    EXPECT_EQ("online", Events(status, "api-status")[0]->getValue<std::string>("status"));
    // Set only by an entry named "products", so a missing entry fails the check just as a wrong
    // address does.
    bool productsHost = false;
    for (const auto& host : Events(status, "host")) {
        if (host->getValue<std::string>("name") == "products") {
            productsHost = host->getValue<std::string>("host") == m_emulator.httpsAddress();
        }
    }
    EXPECT_TRUE(productsHost) << status.out;
    const auto products = Events(status, "product");
    ASSERT_EQ(1u, products.size()) << status.out;
    EXPECT_EQ(kBaseGame, products[0]->getValue<std::string>("gameId"));
    EXPECT_EQ("Installed", products[0]->getValue<std::string>("state"));
    EXPECT_EQ(m_gameDir.path(), products[0]->getValue<std::string>("folder"));
    EXPECT_EQ("de", products[0]->getValue<std::string>("language"));
    // The stored timestamp equals the published one, hence 0. The offline record in the test above
    // has no timestamp and gets 1.
    EXPECT_EQ("0", products[0]->getValue<std::string>("updateCode")) << "same manifest, no installed file missing";

    // Text mode says the same in lines.
    const ProgramRun text = RunCli({"status", "--no-update-check"});
    // The account is signed in by now, so the code 2 expected below comes from --no-update-check
    // alone.
    ASSERT_EQ(0, text.exitCode) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("[orvane] store online")) << text.out;
    EXPECT_NE(std::string::npos,
              text.out.find(std::string("[orvane] game ") + kBaseGame + ": Installed, folder " + m_gameDir.path() +
                            ", language de, update check 2 (not checked)"))
        << text.out;

    const ProgramRun depots = RunCli({"--json", "depots", kBaseGame, "--language", "de", "--dlc", "1700000002"});
    ASSERT_EQ(0, depots.exitCode) << depots.err;
    EXPECT_EQ(4u, Events(depots, "depot").size()) << depots.out;
    std::map<std::string, std::string> files;
    // Keyed by path, so a path listed twice would count once. The comparison with the reported
    // totals below therefore also shows that no path is repeated.
    for (const auto& file : Events(depots, "file")) files[file->getValue<std::string>("path")] = file->getValue<std::string>("size");
    const std::string sample = std::string(ORVANE_SOURCE_DIR) + "/resources/sample-game/";
    // The expected size is taken from the German source file, whose lang-de/ folder is not part of
    // the installed path.
    EXPECT_EQ(std::to_string(OrvaneTest::ReadFile(sample + "lang-de/data/strings.txt").size()), files["data/strings.txt"]);
    // count() looks without inserting, whereas operator[] would add an empty entry and upset the
    // sums below.
    EXPECT_EQ(1u, files.count("levels/night-1.lvl"));
    // Exactly 13 MiB: 13 * 1024 * 1024.
    EXPECT_EQ("13631488", files["data/world.pak"]);
    ASSERT_EQ(1u, Events(depots, "total").size());
    uint64_t total = 0;
    for (const auto& file : files) total += std::stoull(file.second);
    EXPECT_EQ(std::to_string(total), Events(depots, "total")[0]->getValue<std::string>("bytes"));
    EXPECT_EQ(std::to_string(files.size()), Events(depots, "total")[0]->getValue<std::string>("files"));

    const ProgramRun unknown = RunCli({"depots", "999000"});
    // This and the 64 below match EX_UNAVAILABLE and EX_USAGE of sysexits.h: a well-formed request
    // the store cannot serve, against a command without its game.
    EXPECT_EQ(69, unknown.exitCode);
    EXPECT_NE(std::string::npos, unknown.err.find("orvane-cli: depots: the store has no manifest for game 999000"))
        << unknown.err;
    const ProgramRun usage = RunCli({"depots"});
    EXPECT_EQ(64, usage.exitCode);
}
