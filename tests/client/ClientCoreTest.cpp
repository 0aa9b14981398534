/*
 * Drives ClientCore through its event handlers and its listener: an event becomes a queued
 * notification, and serviceCalls delivers the queue on the thread that calls it. The fixture
 * starts the shared core with an unreachable status server and ends it in a fixed order: request
 * the shutdown, service until the response arrives, then call Shutdown. A recording listener turns
 * the callbacks into text lines, so whole sequences can be compared. Products live in two places,
 * the core's own list and the index and databases in storage, and several tests check that a
 * change reaches the right one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Event.h>

#include "client/ClientCore.h"
#include "client/ClientNotifications.h"
#include "common/CommonConstants.h"
#include "serialization/StorageDBSerializer.h"
#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "common/PerfCounter.h"
#include "common/UserPreferences.h"

using namespace OrvaneClient;

namespace {

// Records every listener call as a line, with the thread it arrived on.
class RecordingListener : public IClientListener {
public:
    // SetUp starts the core with this id as the selected game; the expected lines in the tests
    // spell the same number out.
    std::string gameId = "1207658924";
    std::string localPath;

    void onSignedIn(SignInResult result) override { record("onSignedIn " + result.userName); }
    void onSignInFailed() override { record("onSignInFailed"); }
    void onSignedOut() override { record("onSignedOut"); }
    void onAuthLost() override { record("onAuthLost"); }
    std::string getCurrentGameId() const override { return gameId; }
    std::string getCurrentGameLocalPath() const override { return localPath; }
    void onProductInstallSuccess(ProductPresentationData::Ptr product) override
    {
        record("onProductInstallSuccess " + product->gid);
    }
    void onProductInstallFailed(ProductPresentationData::Ptr product, EInstallResult result) override
    {
        record("onProductInstallFailed " + product->gid + " " + std::to_string(result));
    }
    void onProductInstallAborted(ProductPresentationData::Ptr product) override
    {
        record("onProductInstallAborted " + product->gid);
    }
    void onProductStateChanged(std::string game, EProductState state) override
    {
        record("onProductStateChanged " + game + " " + ProductStateName(state));
    }
    void handleInstallProgress(ProductPresentationData::Ptr product, EInstallStatusCode status, float progress,
                               uint64_t total) override
    {
        // The fraction is recorded as a whole percentage, so 0.5 becomes 50 and the comparison
        // does not depend on how a float is printed.
        record("handleInstallProgress " + product->gid + " " + std::to_string(status) + " " +
               std::to_string(static_cast<int>(progress * 100)) + " " + std::to_string(total));
    }
    void onManifestUpdateCheckResults(EManifestUpdateCode code, std::string game) override
    {
        record("onManifestUpdateCheckResults " + std::to_string(code) + " " + game);
    }
    void onCoreInitialized(InitializationData& data) override
    {
        {
            // The lock ends with this inner block because record() takes the same mutex. A
            // std::mutex is not recursive, so still holding it there would block forever.
            std::lock_guard<std::mutex> lock(m_mutex);
            lastInitialization = data;
        }
        record("onCoreInitialized " + std::to_string(data.resultCode) + " " + data.selectedGameId);
    }
    void onShutdownRequest() override { record("onShutdownRequest"); }
    void onAPIStatusChanged(APIStatusResult result) override
    {
        record("onAPIStatusChanged " + std::to_string(result.status) + " " + std::to_string(result.talkInterval));
    }

    InitializationData initialization()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return lastInitialization;
    }

    std::vector<std::string> calls()
    {
        // Returns a copy made under the lock, so the caller can walk through it while other calls
        // are being recorded.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    void record(const std::string& call)
    {
        // The line and its thread id are added under one lock, so entry i of one list always
        // belongs to entry i of the other.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        m_threads.push_back(std::this_thread::get_id());
    }
    std::mutex m_mutex;
    InitializationData lastInitialization;
    std::vector<std::string> m_calls;
    std::vector<std::thread::id> m_threads;
};

// Names of this process's threads as the kernel knows them (truncated to 15 characters).
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    // The kernel keeps one numbered folder per thread here, with the thread's name in its comm
    // file.
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // A thread may end between the listing and this open. The read then fails and an empty
        // name is added, which matches no name the tests look for.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool HasThread(const std::string& name)
{
    // The comparison is exact, so a name must fit the kernel's limit of 15 characters. "ClientCore
    // Loop" has exactly 15 and comes back whole; a longer one would be cut and never match.
    for (const auto& n : ThreadNames())
        if (n == name) return true;
    return false;
}

// Polls serviceCalls() on the test thread until `done` holds or ten seconds pass.
template <typename Predicate>
bool ServiceUntil(ClientCore* core, Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Delivers first and asks afterwards, so a condition met by this round's notifications
        // ends the wait at once.
        core->serviceCalls();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool Contains(const std::vector<std::string>& calls, const std::string& call)
{
    for (const auto& c : calls)
        if (c == call) return true;
    return false;
}

// A task that blocks until the test releases it, whatever abort() says.
class GateTask : public ClientTask {
public:
    explicit GateTask(std::string id) : m_id(std::move(id)) {}
    std::string GetStrId() const override { return m_id; }
    void doWork() override
    {
        ClientTask::doWork();
        // Set before the wait, so a test that sees it knows the task is occupying its thread.
        started = true;
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers a gate opened before the task runs: the wait then returns at
        // once, and the early notification is not missed.
        opened.wait(lock, [this] { return open; });
    }
    void onAuthLost() override { authLost = true; }
    // Just notes the request. The task keeps running until openGate, which lets a test tell "asked
    // to stop" from "has stopped".
    void abort() override { aborted = true; }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }

    std::atomic<bool> started{false}, aborted{false}, authLost{false};
    std::string m_id;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// Starts a fresh core for each test and ends it again. The listener and the preferences are
// members, so they outlive the core, which gets pointers to both.
class ClientCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing listens there: the start-up status check ends offline at once.
        previousStatusHost = API_STATUS_ENDPOINT_HOST;
        // The host is a global that the start-up status check uses, so it is replaced before the
        // core starts and put back in TearDown.
        API_STATUS_ENDPOINT_HOST = "127.0.0.1:" + std::to_string(OrvaneTest::UnusedLocalPort());
        ClientCore::StartWithGameId(&preferences, &listener, listener.gameId, "");
        core = ClientCore::instance();
        ASSERT_NE(core, nullptr);
    }
    void TearDown() override
    {
        // A test that has shut the core down itself leaves no instance, and there is nothing to
        // stop then.
        if (ClientCore::instance()) {
            ClientCore::RequestShutdown();
            // The response is a queued notification like the others, so somebody has to service
            // the queue for it to arrive before Shutdown.
            ServiceUntil(ClientCore::instance(), [this] { return Contains(listener.calls(), "onShutdownRequest"); });
            ClientCore::Shutdown();
        }
        API_STATUS_ENDPOINT_HOST = previousStatusHost;
    }

    // The start-up batch has ended, and the directory task it leaves behind has made the selected
    // game (unknown to the empty index, without a folder) Offline.
    bool WaitForStartup()
    {
        // Both lines are needed. The state change comes from a separate task, and a test that
        // counted its calls after the first line alone could find the second one among its own.
        return ServiceUntil(core, [this] {
            return Contains(listener.calls(), "onCoreInitialized 0 1207658924") &&
                   Contains(listener.calls(), "onProductStateChanged 1207658924 Offline");
        });
    }

    ProductPresentationData::Ptr Product(const std::string& gid, EProductState state = PS_Installed)
    {
        return new ProductPresentationData(ProductIdentification(gid, 0, {gid}, "en"), state);
    }

    // Declared ahead of the other members, so the storage root is in place before they are
    // constructed and goes away after them.
    OrvaneTest::SupportRootScope root;
    UserPreferences preferences;
    RecordingListener listener;
    ClientCore* core = nullptr;
    std::string previousStatusHost;
};

}  // namespace

TEST_F(ClientCoreTest, StartupBatchMakesAnUnknownGameOfflineAndFailsWithoutItsFolder)
{
    // The status check ends offline, the empty index gets an offline record for the selected game
    // whose folder is unknown: result 0, and no sign-in was attempted for an empty token.
    ASSERT_TRUE(WaitForStartup());
    const auto calls = listener.calls();
    // Exactly three lines: the status, the initialization and the state change. A sign-in attempt
    // would have added a fourth.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "onAPIStatusChanged 2 3600");
    // The last two come from different threads of work, so their order is not fixed; just the
    // status line is sure to be first.
    EXPECT_TRUE(calls[1] == "onCoreInitialized 0 1207658924" || calls[2] == "onCoreInitialized 0 1207658924");
    EXPECT_EQ(core->getSelectedGameId(), "1207658924");
    EXPECT_FALSE(core->isAPIOnline());
    const ProductInfo::Ptr product = core->findProduct("1207658924");
    ASSERT_TRUE(product);
    EXPECT_EQ(product->getProductState(), PS_Offline);
    EXPECT_EQ(product->getLocalPath(), "");
    // Read from storage and not from the core, to show that the new state was saved as well as
    // kept in memory.
    StorageDBSerializer::ProductList index;
    ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(index));
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.front()->getGameId(), "1207658924");
    EXPECT_EQ(index.front()->getProductState(), PS_Offline) << "the directory task updated the index";
}

TEST_F(ClientCoreTest, InitializationNeedsTheSelectedProductWithAnExistingFolder)
{
    ASSERT_TRUE(WaitForStartup());
    OrvaneTest::TempDir gameDir;

    // Result 2 needs an existing folder. A missing folder and an empty path both give 0, because
    // the path check clears a path that does not lead to a folder.
    struct Case {
        std::string localPath;
        int expected;
    } cases[] = {{gameDir.path(), 2}, {gameDir.file("missing"), 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localPath);
        ProductInfo::Ptr product(new ProductInfo(listener.gameId));
        core->ProductInfoLocalPathChecks(product, c.localPath);
        ProductsLoaded_Result loaded;
        loaded.products.push_back(product);
        core->handleProductsLoadedFromIndex(this, loaded);
        const size_t before = listener.calls().size();
        // The handler just queues its notification; the serviceCalls below delivers it, and the
        // count shows that this one line was added.
        core->handleCoreInitialized(this, Poco::EventArgs());
        core->serviceCalls();
        ASSERT_EQ(listener.calls().size(), before + 1);
        EXPECT_EQ(listener.calls().back(), "onCoreInitialized " + std::to_string(c.expected) + " 1207658924");
    }
}

TEST_F(ClientCoreTest, FailedProductLoadKeepsTheList)
{
    ProductsLoaded_Result loaded;
    loaded.products.push_back(new ProductInfo("1"));
    loaded.products.push_back(new ProductInfo("2"));
    core->handleProductsLoadedFromIndex(this, loaded);

    ProductsLoaded_Result failed;
    // The failed result carries an empty product list. Taking it over would wipe the two products
    // loaded before.
    failed.failed = true;
    core->handleProductsLoadedFromIndex(this, failed);

    // getAllGameIds appends to the list it is given, so the entry that was there stays in front.
    std::vector<std::string> ids{"already"};
    core->getAllGameIds(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"already", "1", "2"}));
    EXPECT_TRUE(core->findProduct("2"));
    EXPECT_FALSE(core->findProduct("3"));
    ASSERT_TRUE(core->getProductPresentationData("1"));
    EXPECT_EQ(core->getProductPresentationData("1")->gid, "1");
    // An unknown id gives an empty pointer, not a record with blank fields.
    EXPECT_FALSE(core->getProductPresentationData("3"));
    ProductInfoList all;
    core->getAllProducts(all);
    EXPECT_EQ(all.size(), 2u);
}

TEST_F(ClientCoreTest, ServiceCallsDeliversInQueueOrderOnTheCallingThreadOnly)
{
    ASSERT_TRUE(WaitForStartup());
    const size_t before = listener.calls().size();

    // Raise events from another thread, as tasks do; nothing reaches the listener there.
    std::thread worker([this] {
        // The five events below use different handlers but end up in one queue, so the order in
        // which they were raised is the order of delivery.
        ProductInstallProgressStruct progress{Product("g1"), ISC_Downloading, 0.5f, 1000};
        core->handleInstallerProgressEvent(this, progress);
        ProductStateChangedStruct state{Product("g1", PS_Updating)};
        core->handleProductStateChanged(this, state);
        ProductUpdateCheckResultStruct check{MUC_NeedsUpdating, "g1"};
        core->handleCheckForManifestUpdate(this, check);
        ProductInstallResultStruct result{Product("g1"), IR_UpToDate};
        core->handleInstallResult(this, result);
        core->handleSignOut(this, Poco::EventArgs());
    });
    worker.join();
    // The worker has been joined, so all five events are queued by now, and still the listener has
    // heard nothing.
    EXPECT_EQ(listener.calls().size(), before);

    core->serviceCalls();
    const auto calls = listener.calls();
    ASSERT_EQ(calls.size(), before + 5);
    // Traced for the first event: status ISC_Downloading prints as 6, progress 0.5 as 50, and the
    // total of 1000 is passed through. IR_UpToDate is reported as a success.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
              (std::vector<std::string>{"handleInstallProgress g1 6 50 1000", "onProductStateChanged g1 Updating",
                                        "onManifestUpdateCheckResults 1 g1", "onProductInstallSuccess g1",
                                        "onSignedOut"}));
    // This covers the start-up lines too, because WaitForStartup services the queue on the test
    // thread.
    for (const auto& id : listener.threads()) EXPECT_EQ(id, std::this_thread::get_id());

    // An empty queue delivers nothing.
    core->serviceCalls();
    EXPECT_EQ(listener.calls().size(), before + 5);
}

TEST_F(ClientCoreTest, DispatchRulesFollowResultCodesAndFlags)
{
    ASSERT_TRUE(WaitForStartup());
    struct Case {
        ClientNotification* notification;
        std::vector<std::string> expected;
    };
    SignInResult ok;
    ok.resultCode = 0;
    ok.userName = "ana";
    SignInResult failed;
    failed.resultCode = 1;
    SignInResult odd;
    odd.resultCode = 7;
    // Codes without a rule are dropped silently: sign-in code 7 and lost-authorization code 2
    // produce no call. For the latter, 0 means an ordinary sign-out and 1 a lost authorization. A
    // failed installation passes its result code on, here 4 for IR_OutOfDiskSpace.
    Case cases[] = {
        {new InstallResultNotification({Product("g"), IR_UpToDate}), {"onProductInstallSuccess g"}},
        {new InstallResultNotification({Product("g"), IR_Aborted}), {"onProductInstallAborted g"}},
        {new InstallResultNotification({Product("g"), IR_OutOfDiskSpace}), {"onProductInstallFailed g 4"}},
        {new SignInResultNotification(ok), {"onSignedIn ana"}},
        {new SignInResultNotification(failed), {"onSignInFailed"}},
        {new SignInResultNotification(odd), {}},
        {new AuthLostNotification(0), {"onSignedOut"}},
        {new AuthLostNotification(1), {"onAuthLost"}},
        {new AuthLostNotification(2), {}},
        {new ShutdownResponseNotification, {"onShutdownRequest"}},
    };
    for (auto& c : cases) {
        const size_t before = listener.calls().size();
        // Takes over the reference that new created, so the notification is released at the end of
        // the round. Dispatching it directly leaves the core's queue out of the test.
        Poco::AutoPtr<ClientNotification> owned(c.notification);
        owned->dispatchToClient(&listener);
        const auto calls = listener.calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), c.expected);
    }
}

TEST_F(ClientCoreTest, TalkIntervalIsRaisedToTenMinutesAndFollowedByTheTimer)
{
    ASSERT_TRUE(WaitForStartup());
    EXPECT_EQ(core->updateCheckPeriodSeconds(), 3600);

    // Status 1 makes the core count as online and 2 as offline, whatever the interval is.
    APIStatusResult untouched{1, "cards.invalid", 3600};
    core->handleAPIStatusResult(this, untouched);
    EXPECT_EQ(core->updateCheckPeriodSeconds(), 3600);
    EXPECT_TRUE(core->isAPIOnline());

    // 120 seconds is below the minimum, so the period becomes 600.
    APIStatusResult tooShort{2, "", 120};
    core->handleAPIStatusResult(this, tooShort);
    EXPECT_EQ(core->updateCheckPeriodSeconds(), 600);
    EXPECT_FALSE(core->isAPIOnline());

    APIStatusResult longer{1, "", 1800};
    core->handleAPIStatusResult(this, longer);
    EXPECT_EQ(core->updateCheckPeriodSeconds(), 1800);

    // An interval beyond what the timer can count is cut for the timer, passed on as given.
    APIStatusResult huge{1, "", std::numeric_limits<uint64_t>::max()};
    core->handleAPIStatusResult(this, huge);
    // The timer counts milliseconds in a long, so the greatest whole number of seconds is the
    // maximum of long divided by 1000, which is 9223372036854775 where long has 64 bits.
    EXPECT_EQ(core->updateCheckPeriodSeconds(), std::numeric_limits<long>::max() / 1000);

    core->serviceCalls();
    const auto calls = listener.calls();
    ASSERT_GE(calls.size(), 4u);
    // The listener hears 600 for the interval that was too short, so the minimum changes the
    // result itself. The upper cut applies to the timer alone, and the huge value arrives
    // unchanged.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"onAPIStatusChanged 1 3600", "onAPIStatusChanged 2 600",
                                        "onAPIStatusChanged 1 1800",
                                        "onAPIStatusChanged 1 " + std::to_string(huge.talkInterval)}));
}

TEST_F(ClientCoreTest, SignInResultKeepsUserAndAsksForStatusWhileOffline)
{
    ASSERT_TRUE(WaitForStartup());
    SignInResult result;
    result.resultCode = 0;
    result.userName = "J\xC3\xBCrgen";  // UTF-8 becomes wide text for the initialization data
    result.avatarPath = "/a/\xE2\x82\xAC.png";
    core->handleSignInResult(this, result);
    // Signed in while offline: one more status check runs, and ends offline again.
    ASSERT_TRUE(ServiceUntil(core, [this] {
        const auto calls = listener.calls();
        // One such line is left from the start-up and the second comes from the check that the
        // sign-in set off, so the count has to reach two.
        return std::count(calls.begin(), calls.end(), "onAPIStatusChanged 2 3600") == 2;
    }));
    APIStatusResult online{1, "", 3600};
    core->handleAPIStatusResult(this, online);
    core->handleCoreInitialized(this, Poco::EventArgs());
    core->serviceCalls();
    const auto calls = listener.calls();
    ASSERT_GE(calls.size(), 4u);
    // The last four lines are the sign-in, the second offline status, the online status and the
    // initialization, which puts the sign-in fourth from the end.
    EXPECT_EQ(calls[calls.size() - 4], "onSignedIn J\xC3\xBCrgen");
    const InitializationData data = listener.initialization();
    // The two bytes C3 BC become the single character U+00FC, and the three bytes E2 82 AC in the
    // path become U+20AC. Widening byte by byte would give five wrong characters instead of two
    // right ones.
    EXPECT_EQ(data.userName, std::wstring(L"J\u00FCrgen"));
    EXPECT_EQ(data.avatarPath, std::wstring(L"/a/\u20AC.png"));
    EXPECT_EQ(data.apiStatus, 1);
    EXPECT_EQ(data.selectedGameId, "1207658924");

    // A failed sign-in keeps the user of the last successful one.
    SignInResult failed;
    failed.resultCode = 1;
    // A failed result may still carry a name; it must not replace the one that is kept.
    failed.userName = "someone else";
    core->handleSignInResult(this, failed);
    core->handleCoreInitialized(this, Poco::EventArgs());
    core->serviceCalls();
    EXPECT_EQ(listener.initialization().userName, std::wstring(L"J\u00FCrgen"));
}

TEST_F(ClientCoreTest, LocalPathChecksClearAMissingFolder)
{
    OrvaneTest::TempDir dir;
    ProductInfo::Ptr product(new ProductInfo("g"));
    core->ProductInfoLocalPathChecks(product, dir.path());
    EXPECT_EQ(product->getLocalPath(), dir.path());
    // The product holds a good path from the line before, so this shows that the old path is
    // cleared and not left standing.
    core->ProductInfoLocalPathChecks(product, dir.file("gone"));
    EXPECT_EQ(product->getLocalPath(), "");
    // A file is not a game folder.
    OrvaneTest::WriteFile(dir.file("plain"), "x");
    core->ProductInfoLocalPathChecks(product, dir.file("plain"));
    EXPECT_EQ(product->getLocalPath(), "");
}

// The order matters throughout: one task blocks the installer thread, a second waits behind it,
// and the shutdown is requested in that state. The response may come only after the running task
// returns, and the waiting task must never start.
TEST_F(ClientCoreTest, ShutdownWaitsForTheInstallerTaskThenStopsEveryThread)
{
    ASSERT_TRUE(WaitForStartup());
    EXPECT_TRUE(HasThread("ClientCore Loop"));

    Poco::AutoPtr<GateTask> running(new GateTask("Running"));
    Poco::AutoPtr<GateTask> queuedBehind(new GateTask("QueuedBehind"));
    ASSERT_TRUE(core->installerSubsystem().pushUniqueTask(running));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The task must be running before the shutdown is requested; one still in the queue would test
    // a different case.
    while (!running->started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(running->started);
    ASSERT_TRUE(core->installerSubsystem().pushUniqueTask(queuedBehind));
    // With its gate already open, this task would run straight through if it were ever started.
    // The check of its started flag at the end would then fail, and the shutdown would not hang.
    queuedBehind->openGate();

    // A lost authorization reaches the running task.
    core->handleAuthLost(this, Poco::EventArgs());
    EXPECT_TRUE(running->authLost);

    // Gives the counter a value that can be seen to survive the request and to be gone after
    // Shutdown.
    PerfCounter::Increment("downloads", "");
    ClientCore::RequestShutdown();
    ClientCore::RequestShutdown();  // a second request changes nothing
    // The abort reaches the running task within the request itself, without a serviceCalls in
    // between.
    EXPECT_TRUE(running->aborted);
    // The running task has not returned yet: no shutdown response may be delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    core->serviceCalls();
    // The pause above gives a response sent too early the time to be queued, and servicing the
    // queue would have delivered it.
    EXPECT_FALSE(Contains(listener.calls(), "onShutdownRequest"));

    running->openGate();
    ASSERT_TRUE(ServiceUntil(core, [this] { return Contains(listener.calls(), "onShutdownRequest"); }));
    // Still 1: the counters are cleared by Shutdown and not by the response.
    EXPECT_EQ(PerfCounter::GetValue("downloads"), 1u);
    // The core pointer must not be used after this; the checks below go through static functions
    // and the recorded calls.
    ClientCore::Shutdown();
    EXPECT_EQ(ClientCore::instance(), nullptr);
    // The shutdown response came once, and the counters were shut down with the core.
    size_t responses = 0;
    for (const auto& call : listener.calls()) responses += call == "onShutdownRequest" ? 1 : 0;
    EXPECT_EQ(responses, 1u);
    EXPECT_EQ(PerfCounter::GetValue("downloads"), 0u);
    EXPECT_FALSE(ClientCore::isStarted());
    EXPECT_FALSE(HasThread("ClientCore Loop"));
    EXPECT_FALSE(queuedBehind->started);
}

TEST_F(ClientCoreTest, SignOutAndAuthLostOfTheNetworkReachTheListener)
{
    ASSERT_TRUE(WaitForStartup());
    const size_t before = listener.calls().size();
    // The download manager raises these on its own threads.
    std::thread network([] {
        Poco::EventArgs args;
        // The test registers nothing itself, so these calls show that the core has subscribed to
        // the manager's events during its start.
        HttpManager::Instance()->signedOutEvent.notify(nullptr, args);
        HttpManager::Instance()->authLostEvent.notify(nullptr, args);
    });
    network.join();
    core->serviceCalls();
    const auto calls = listener.calls();
    // Both events were raised on another thread and arrive in the order they were raised, once the
    // queue is serviced here.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
              (std::vector<std::string>{"onSignedOut", "onAuthLost"}));
}

TEST_F(ClientCoreTest, ReloadAfterATaskReplacesOrAddsTheProductFromStorage)
{
    ASSERT_TRUE(WaitForStartup());
    OrvaneTest::TempDir gameDir;
    struct Case {
        const char* name;
        std::string gameId;
        bool listedBefore;
    };
    // The first game is already in the core's list from the start-up, and the second is known to
    // nobody yet.
    const std::vector<Case> cases = {{"listed product replaced", "1207658924", true},
                                     {"unlisted product inserted", "555", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.listedBefore, static_cast<bool>(core->findProduct(c.gameId)));
        ProductInfo::Ptr stored(new ProductInfo(c.gameId));
        stored->setProductState(PS_Installed, false);
        stored->setLocalPath(gameDir.path());
        StorageDBSerializer::ProductList index;
        ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(index));
        // Any older record of the game is removed before the new one is added, so the index keeps
        // one entry per id.
        index.remove_if([&](const ProductInfo::Ptr& p) { return p->getGameId() == c.gameId; });
        index.push_back(stored);
        ASSERT_TRUE(StorageDBSerializer::SerializeIndex(index));
        // The index and the product's own database are written separately, and the reload is
        // expected to have both. The checks below need the database section to be loaded.
        ASSERT_TRUE(StorageDBSerializer::SerializeProduct(*stored));

        core->handleReloadProductInfo(this, c.gameId);
        // The list has changed by the time the handler returns; no serviceCalls is needed for it.
        const ProductInfo::Ptr reloaded = core->findProduct(c.gameId);
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(PS_Installed, reloaded->getProductState());
        EXPECT_EQ(gameDir.path(), reloaded->getLocalPath());
        EXPECT_TRUE(reloaded->hasLoadedSection(ProductInfo::SECTION_DATABASE));
    }
    std::vector<std::string> ids;
    core->getAllGameIds(ids);
    // The replaced game keeps its place at the front and the new one goes to the end.
    EXPECT_EQ((std::vector<std::string>{"1207658924", "555"}), ids) << "replaced in place, not added twice";

    // A game the index does not know changes nothing.
    core->handleReloadProductInfo(this, "999");
    EXPECT_FALSE(core->findProduct("999"));
}

TEST_F(ClientCoreTest, UninstallForgetsTheProductButKeepsItsFiles)
{
    ASSERT_TRUE(WaitForStartup());
    OrvaneTest::TempDir gameDir;
    OrvaneTest::WriteFile(gameDir.file("bin/game"), "data");
    ProductInfo::Ptr product = core->findProduct("1207658924");
    ASSERT_TRUE(product);
    // Points the product at a real folder with a file in it, so a deletion of the game's files
    // would be noticed at the end.
    product->setLocalPath(gameDir.path());

    core->uninstallProductAsync("1207658924");
    // The removal runs as a task. The state None is its last sign to the listener, and the checks
    // on the list and the storage wait for it.
    ASSERT_TRUE(ServiceUntil(core, [this] { return Contains(listener.calls(), "onProductStateChanged 1207658924 None"); }));
    EXPECT_FALSE(core->findProduct("1207658924"));
    StorageDBSerializer::ProductList index;
    ASSERT_TRUE(StorageDBSerializer::DeserializeIndex(index));
    EXPECT_TRUE(index.empty());
    ProductInfo stored;
    EXPECT_FALSE(StorageDBSerializer::DeserializeProduct("1207658924", stored)) << "its database is gone";
    EXPECT_EQ("data", OrvaneTest::ReadFile(gameDir.file("bin/game")));

    // Forgetting a game the client does not know tells nobody anything.
    const size_t before = listener.calls().size();
    core->uninstallProductAsync("4242");
    Poco::Event ran;
    // Marks a place in the installer's queue. It is pushed after the uninstall, so once it has
    // run, the uninstall before it has been dealt with and silence can be told from delay.
    struct Marker : ClientTask {
        explicit Marker(Poco::Event& e) : event(e) {}
        std::string GetStrId() const override { return "Marker"; }
        void doWork() override { event.set(); }
        void onAuthLost() override {}
        void abort() override {}
        Poco::Event& event;
    };
    ASSERT_TRUE(core->installerSubsystem().pushUniqueTask(new Marker(ran)));
    ASSERT_TRUE(ran.tryWait(10000));
    // Services the queue after the marker, so a notification sent by mistake would be delivered
    // and counted.
    core->serviceCalls();
    EXPECT_EQ(before, listener.calls().size());
}

// Follows one game through registration, refusal, removal and forced registration. The functions
// under test are static and work on the storage; the core's own list is checked to stay as it was.
TEST_F(ClientCoreTest, GameFoundOnDiskEntersTheIndexOnceAndLeavesItWithItsDatabase)
{
    ASSERT_TRUE(WaitForStartup());
    OrvaneTest::TempDir gameDir;
    OrvaneTest::WriteFile(gameDir.file(".zeqgame-555.info"),
                          R"({"gameId": "555", "dependencyGameId": "", "language": "de", "name": "Found Game",
                              "workingDir": "", "playTasks": [{"isPrimary": true, "type": "FileTask", "path": "run"}]})");
    // The add-on names 555 as the game it depends on, which is how it becomes the second revision
    // of that product.
    OrvaneTest::WriteFile(gameDir.file(".zeqgame-556.info"),
                          R"({"gameId": "556", "dependencyGameId": "555", "language": "de", "name": "Add-on",
                              "workingDir": ""})");
    OrvaneTest::WriteFile(gameDir.file("run"), "data");
    // Reads the index anew on each call and gives an empty pointer when the game is not in it. An
    // index that cannot be read counts as empty.
    auto indexed = [](const std::string& gameId) {
        StorageDBSerializer::ProductList index;
        StorageDBSerializer::DeserializeIndex(index);
        ProductInfo::Ptr found;
        for (const auto& product : index) {
            if (product->getGameId() == gameId) found = product;
        }
        return found;
    };

    {
        // Captures the log for this block alone, so the counts of 1 are not disturbed by lines
        // from other steps.
        OrvaneTest::LogCapture log;
        ASSERT_TRUE(ClientCore::ProductInstalledExternally("555", gameDir.path(), false));
        EXPECT_EQ(log.count("Processing installed gameId=555 path=" + gameDir.path()), 1u);
        EXPECT_EQ(log.count("Product 555 installation complete"), 1u);
    }
    const ProductInfo::Ptr product = indexed("555");
    ASSERT_TRUE(product);
    EXPECT_EQ(product->getProductState(), PS_OfflineUnplayable);
    EXPECT_EQ(product->getLocalPath(), gameDir.path());
    EXPECT_EQ(product->getLanguage(), "de");
    // Two revisions: the game 555 itself and its add-on 556.
    EXPECT_EQ(product->getRevisions().size(), 2u);
    EXPECT_TRUE(product->getRevisions().containsGID("556"));
    ProductInfo stored;
    EXPECT_TRUE(StorageDBSerializer::DeserializeProduct("555", stored));
    EXPECT_TRUE(indexed("1207658924")) << "the products indexed before stay";
    EXPECT_FALSE(core->findProduct("555")) << "the core's own list is not changed";

    // Refusals leave one line each: the first because the index already has the game, the second
    // because the folder does not exist.
    const struct {
        std::string gameId;
        std::string path;
        std::string line;
    } refused[] = {
        {"555", gameDir.path(), "Product 555 already installed"},
        {"777", gameDir.file("gone"), "Failed checking product local path; install aborted"},
    };
    for (const auto& c : refused) {
        OrvaneTest::LogCapture log;
        EXPECT_FALSE(ClientCore::ProductInstalledExternally(c.gameId, c.path, false)) << c.line;
        EXPECT_EQ(log.count(c.line), 1u) << c.line;
        // Game 555 is left out, since it has been in the index from the step before; a refused 777
        // must not have been added.
        EXPECT_FALSE(c.gameId != "555" && indexed(c.gameId)) << c.line;
    }

    {
        OrvaneTest::LogCapture log;
        EXPECT_TRUE(ClientCore::ProductUninstalledExternally("555"));
        EXPECT_EQ(log.count("Processing uninstallComplete gameId=555"), 1u);
        EXPECT_FALSE(indexed("555"));
        EXPECT_FALSE(StorageDBSerializer::DeserializeProduct("555", stored)) << "its database is gone";
        EXPECT_EQ(OrvaneTest::ReadFile(gameDir.file("run")), "data") << "its files stay";
        // The second removal finds no entry, so it reports failure and says so in the log.
        EXPECT_FALSE(ClientCore::ProductUninstalledExternally("555"));
        EXPECT_EQ(log.count("GameId 555 not found in index, cannot delete"), 1u);
    }

    // Without a readable index only a forced registration goes ahead, and rewrites the index.
    ASSERT_EQ(::remove(StorageDBSerializer::getIndexDBPath().c_str()), 0);
    {
        OrvaneTest::LogCapture log;
        EXPECT_FALSE(ClientCore::ProductInstalledExternally("555", gameDir.path(), false));
        EXPECT_EQ(log.count("Failed fetching index during product 555 external installation processing"), 1u);
    }
    // The last argument forces the registration. It succeeds without the old index and leaves a
    // new one that contains the game.
    EXPECT_TRUE(ClientCore::ProductInstalledExternally("555", gameDir.path(), true));
    EXPECT_TRUE(indexed("555"));
}
