/*
 * Drives the process-wide HttpManager against a local HTTPS server and checks starting and
 * stopping, byte ranges, cancelling, token refresh, sign-in events and what reaches the log. The
 * fixture points the "auth" host at that server, which answers /token and /files/part, and runs a
 * poller whose calls to ProcessDataThread() hand answers and events to the listeners. Tests steer
 * the /token answer through atomics, because server threads read them while the test thread
 * writes. Some tests stop the poller and put their own loop, or the core's, in its place. The
 * manager can outlive a fixture, so teardown stops the poller, detaches the clock and delegates,
 * and then shuts the manager down.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/ErrorHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "client/ClientCore.h"
#include "common/CommonConstants.h"
#include "common/UserPreferences.h"
#include "http/ClientTls.h"
#include "support/TempDir.h"
#include "subsystems/HttpManager.h"
#include "support/LocalHttpsServer.h"
#include "support/RecordingResponseListener.h"
#include "http/RequestFactory.h"

using namespace OrvaneClient;
using namespace OrvaneClient::Http;
using namespace std::chrono_literals;
using OrvaneTest::Delivery;
using OrvaneTest::LocalHttpsServer;
using OrvaneTest::RecordingResponseListener;
using OrvaneTest::PollingThread;
using OrvaneTest::RecordedRequest;
using OrvaneTest::SharedCertificates;
using OrvaneTest::TestBundle;
using OrvaneTest::TestLog;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

namespace {

// The manager's three events as they were raised, and on which thread.
struct EventLog {
    // Runs on whichever thread raises the event, while the test thread waits on resultCount(), so
    // the result and the thread id are recorded under one lock.
    void onSignIn(const void*, const SignInResult& result)
    {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(result);
        threads.insert(std::this_thread::get_id());
    }
    void onSignedOut(const void*, const Poco::EventArgs&) { ++signedOut; }
    void onAuthLost(const void*, const Poco::EventArgs&) { ++authLost; }
    // Takes the lock itself, so it must not be called by code that already holds the mutex:
    // std::mutex is not recursive.
    size_t resultCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size();
    }
    // Guards results and threads. Tests that look into either of them lock it directly; the two
    // counters are atomic and need no lock.
    std::mutex mutex;
    std::vector<SignInResult> results;
    std::set<std::thread::id> threads;
    std::atomic<int> signedOut{0}, authLost{0};
};

// The counters are atomic because the callbacks can arrive on another thread while the test waits
// on them.
struct CountingAuthListener : public IAuthInternalListener {
    void OnAuthSuccess() override { ++success; }
    void OnAuthFailure() override { ++failure; }
    void OnAuthLost() override { ++lost; }
    std::atomic<int> success{0}, failure{0}, lost{0};
};

// A listener for a core that is only started and stopped.
class SilentClientListener : public IClientListener {
public:
    void onSignedIn(SignInResult) override {}
    void onSignInFailed() override {}
    void onSignedOut() override {}
    void onAuthLost() override {}
    std::string getCurrentGameId() const override { return "1207658924"; }
    std::string getCurrentGameLocalPath() const override { return ""; }
    void onProductInstallSuccess(ProductPresentationData::Ptr) override {}
    void onProductInstallFailed(ProductPresentationData::Ptr, EInstallResult) override {}
    void onProductInstallAborted(ProductPresentationData::Ptr) override {}
    void onProductStateChanged(std::string, EProductState) override {}
    void handleInstallProgress(ProductPresentationData::Ptr, EInstallStatusCode, float, uint64_t) override {}
    void onManifestUpdateCheckResults(EManifestUpdateCode, std::string) override {}
    void onCoreInitialized(InitializationData&) override {}
    void onShutdownRequest() override {}
    void onAPIStatusChanged(APIStatusResult) override {}
};

// Names of this process's threads.
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    // Linux keeps one directory per thread here, with the thread's name in comm. A thread that
    // ends between the listing and the read yields an empty name, which still counts towards the
    // size of the result.
    for (Poco::DirectoryIterator it(std::string("/proc/self/task")), end; it != end; ++it) {
        std::ifstream comm(it->path() + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

// Counts threads named exactly HttpClient[0] to HttpClient[15]. The longest, HttpClient[15], has
// 14 characters and so fits the 15 that Linux keeps. A worker that has not named itself yet is not
// counted, which is why callers wait for 16 after a start but check for 0 directly after a
// shutdown.
size_t CountHttpWorkers()
{
    size_t count = 0;
    for (const auto& name : ThreadNames()) {
        for (int i = 0; i < 16; ++i) {
            if (name == "HttpClient[" + std::to_string(i) + "]") ++count;
        }
    }
    return count;
}

class HttpManagerTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; SetUp() then empties the log for each test, so
    // the leak check in TearDown() sees that test's lines alone.
    static void SetUpTestSuite() { TestLog::Start(); }

    void SetUp() override
    {
        TestLog::Clear();
        const auto& certificates = SharedCertificates();
        bundle.reset(new TestBundle(certificates.base.caFile));
        server.reset(new LocalHttpsServer(certificates.base.serverCertFile, certificates.base.serverKeyFile));
        // Set before the manager starts, and again for each test, since the address belongs to the
        // server just built and a test may have pointed the host elsewhere.
        HostProvider::Instance()->setHost("auth", server->hostAndPort());
        server->route("/token", [this](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
            // Numbers the answers from 1, so a test can tell which one a token came from: the
            // first gives ACCESS-1 and REFRESH-1. A failed answer uses up a number too.
            const int n = ++tokenCount;
            const bool fail = failTokens.load();
            const std::string body =
                fail ? std::string(R"({"error": "invalid_grant"})")
                     : "{\"access_token\": \"ACCESS-" + std::to_string(n) + "\", \"refresh_token\": \"REFRESH-" +
                           std::to_string(n) + "\", \"expires_in\": " + std::to_string(expiresIn.load()) +
                           ", \"user_id\": \"12345\"}";
            response.setStatus(fail ? HTTPServerResponse::HTTP_BAD_REQUEST : HTTPServerResponse::HTTP_OK);
            response.setContentType("application/json");
            response.sendBuffer(body.data(), body.size());
        });
        server->route("/files/part", [](const RecordedRequest& seen, HTTPServerRequest&, HTTPServerResponse& response) {
            // A range answer holds exactly the range: the client refuses a longer body.
            std::string body = "part";
            if (seen.hasHeader("Range")) {
                unsigned long long first = 0, last = 0;
                // Both ends of a byte range are inclusive: "bytes=100-109" gives 109 - 100 + 1 =
                // 10 bytes. A header that does not parse, or whose end lies before its start,
                // keeps the four-byte body.
                if (std::sscanf(seen.header("Range").c_str(), "bytes=%llu-%llu", &first, &last) == 2 && last >= first)
                    body.assign(static_cast<size_t>(last - first + 1), 'p');
            }
            response.setStatus(seen.hasHeader("Range") ? HTTPServerResponse::HTTP_PARTIAL_CONTENT
                                                       : HTTPServerResponse::HTTP_OK);
            response.sendBuffer(body.data(), body.size());
        });

        manager = HttpManager::Start();
        // The delegates point into this fixture's events member, so they have to be removed before
        // the fixture is destroyed.
        manager->signInResultEvent += Poco::delegate(&events, &EventLog::onSignIn);
        manager->signedOutEvent += Poco::delegate(&events, &EventLog::onSignedOut);
        manager->authLostEvent += Poco::delegate(&events, &EventLog::onAuthLost);
        poller.reset(new PollingThread(
            [this] {
                // Noted on each round, so a test can compare it with the thread its events arrived
                // on.
                pollThread = std::this_thread::get_id();
                HttpManager::ProcessDataThread();
            },
            50ms));
    }

    void TearDown() override
    {
        // The poller goes first, as the core's loop does.
        poller.reset();
        server->stop();
        // Null when a test has dropped the manager on purpose, as the one that runs a whole core
        // does.
        if (manager) {
            // The manager outlives the fixture whose clock it may have been given.
            manager->setClock([] { return std::time(nullptr); });
            // Poco ignores the removal of a delegate that was never added, so this also works on a
            // manager that a test started itself and left without delegates.
            manager->signInResultEvent -= Poco::delegate(&events, &EventLog::onSignIn);
            manager->signedOutEvent -= Poco::delegate(&events, &EventLog::onSignedOut);
            manager->authLostEvent -= Poco::delegate(&events, &EventLog::onAuthLost);
        }
        manager = nullptr;
        // Runs even when the test has already shut the manager down; a repeated call changes
        // nothing.
        HttpManager::Shutdown();
        bundle.reset();

        // Read after the shutdown, so that lines written by the workers on their way out are
        // searched too.
        const std::string log = TestLog::Text();
        // The token entries are prefixes, so one search covers each numbered token: "REFRESH-"
        // finds REFRESH-0, REFRESH-1 and REFRESH-START alike.
        for (const std::string& secret :
             {CLIENT_SECRET, std::string("ACCESS-"), std::string("REFRESH-"), std::string("AUTHCODE-444")}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked:\n" << log;
        }
    }

    // Gives up after 20 s and returns false. Callers use ASSERT_TRUE where later lines index into
    // what they waited for, since going on would read past the end.
    static bool WaitFor(const std::function<bool()>& done)
    {
        return OrvaneTest::PollUntil(done, nullptr, 20s);
    }

    std::unique_ptr<TestBundle> bundle;
    std::unique_ptr<LocalHttpsServer> server;
    // Tests may replace it or set it to null; TearDown() works on whatever is here at the end.
    HttpManager::Ptr manager;
    EventLog events;
    std::unique_ptr<PollingThread> poller;
    std::atomic<std::thread::id> pollThread{};
    std::atomic<int> tokenCount{0};
    std::atomic<bool> failTokens{false};
    // Lifetime in seconds written into the next successful /token answer.
    std::atomic<int> expiresIn{3600};
    // Time source for the expiry test, which hands it to the manager through setClock(); the other
    // tests leave it unused.
    std::atomic<std::time_t> now{0};
};

}  // namespace

TEST_F(HttpManagerTest, AManagerThatWasShutDownStaysDownUntilStartedAgain)
{
    // Each thread names itself once it runs.
    EXPECT_TRUE(WaitFor([] { return CountHttpWorkers() == 16; })) << CountHttpWorkers();
    EXPECT_EQ(manager, HttpManager::Instance()) << "one manager per process";
    EXPECT_EQ(manager, HttpManager::Start()) << "starting a running stack changes nothing";

    // Stopped first, so that no ProcessDataThread() call from the poller overlaps the shutdown or
    // blurs the thread counts below.
    poller.reset();
    HttpManager::Shutdown();
    EXPECT_EQ(CountHttpWorkers(), 0u);
    EXPECT_TRUE(manager->isShutDown());
    EXPECT_FALSE(ClientTls::IsStarted()) << "TLS goes down after the workers";

    // Late callers get the stopped manager; nothing they do starts threads again.
    const size_t threads = ThreadNames().size();
    EXPECT_EQ(HttpManager::Instance(), manager);
    HttpManager::ProcessDataThread();
    HttpManager::Shutdown();
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest late = RequestFactory::getManifestOrBinaryFile("https://" + server->hostAndPort() + "/files/part");
    HttpManager::Instance()->sendRequest(late, holder, false);
    const std::string id = HttpManager::Instance()->downloadFilePart("https://" + server->hostAndPort() + "/files/part",
                                                                     0, 0, 0, holder);
    // The poller is gone and nothing else processes data here, so both answers must have been
    // delivered inside the two calls themselves.
    ASSERT_EQ(listener->count(), 2u) << "refused at once, on the caller's thread";
    for (const Delivery& delivery : listener->all()) {
        EXPECT_TRUE(delivery.error);
        EXPECT_EQ(delivery.request.failure.kind, HttpFailure::SHUT_DOWN);
    }
    // A refused part still gets an id, and the failure carries the same one, so a caller can match
    // the two.
    EXPECT_EQ(listener->at(1).request.requestId, id);
    EXPECT_EQ(ThreadNames().size(), threads);
    EXPECT_EQ(server->countTo("/files/part"), 0u);

    HttpManager::Ptr fresh = HttpManager::Start();
    EXPECT_NE(fresh, manager) << "only Start() makes a new manager";
    EXPECT_FALSE(fresh->isShutDown());
    EXPECT_TRUE(ClientTls::IsStarted());
    EXPECT_EQ(HttpManager::Instance(), fresh);
    EXPECT_TRUE(WaitFor([] { return CountHttpWorkers() == 16; })) << CountHttpWorkers();
    // Hands the new manager to TearDown(), which would otherwise detach from the stopped one.
    manager = fresh;
}

TEST_F(HttpManagerTest, ACoreStartedAndShutDownLeavesNoManagerBehind)
{
    // The core brings its own manager and loop. With the fixture's poller still running, the
    // answer could arrive on the poller's thread and the thread name check below would fail.
    poller.reset();
    HttpManager::Shutdown();
    manager = nullptr;
    // The core makes every error a server thread reports fatal; the test server's threads report
    // the connections that tests cut on purpose.
    Poco::ErrorHandler* const previousHandler = Poco::ErrorHandler::get();
    {
        OrvaneTest::SupportRootScope root;
        UserPreferences preferences;
        SilentClientListener listener;
        // The core is given plain pointers to both objects, so they are declared in this scope and
        // live until after ClientCore::Shutdown().
        ClientCore::StartWithGameId(&preferences, &listener, listener.getCurrentGameId(), "");
        EXPECT_TRUE(WaitFor([] { return CountHttpWorkers() == 16; })) << CountHttpWorkers();
        // The core's loop is what delivers answers now.
        auto recording = new RecordingResponseListener;
        IHttpClient::ListenerPtr holder(recording);
        std::promise<std::string> deliveringThread;
        // Installed before the request is sent, because it runs on the delivering thread. The
        // promise takes one value and a second set_value() would throw, which fits one request
        // with one delivery.
        recording->reaction = [&deliveringThread] {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            deliveringThread.set_value(name);
        };
        HttpRequest request = RequestFactory::getManifestOrBinaryFile("https://" + server->hostAndPort() + "/files/part");
        HttpManager::Instance()->sendRequest(request, holder, false);
        std::future<std::string> delivered = deliveringThread.get_future();
        ASSERT_EQ(delivered.wait_for(20s), std::future_status::ready);
        // This name has exactly 15 characters, the longest that Linux keeps for a thread, so it
        // comes back whole.
        EXPECT_EQ(delivered.get(), "ClientCore Loop");
        EXPECT_FALSE(recording->at(0).error) << recording->at(0).request.failure.text;
        ClientCore::RequestShutdown();
        ClientCore::Shutdown();
    }
    // The core's handler is never destroyed; kept reachable here once it is no longer installed.
    static Poco::ErrorHandler* const coreHandler = Poco::ErrorHandler::get();
    (void)coreHandler;
    // Done after the core's handler has been read above, since get() returns the previous handler
    // from here on.
    Poco::ErrorHandler::set(previousHandler);
    EXPECT_EQ(CountHttpWorkers(), 0u);
    // Baseline taken once the core is down: the calls that follow must not bring any thread back.
    const size_t threads = ThreadNames().size();
    // What the loop thread of a core that is going away may still do.
    HttpManager::ProcessDataThread();
    HttpManager::ProcessDataThread();
    EXPECT_EQ(ThreadNames().size(), threads);
    EXPECT_EQ(CountHttpWorkers(), 0u);
    EXPECT_TRUE(HttpManager::Instance()->isShutDown());
}

// Covers both places a cancelled part can be: held by a worker in the middle of a transfer, and
// still waiting in the queue. Each must report CANCELLED exactly once.
TEST_F(HttpManagerTest, CancelledPartRequestFreesItsWorkerAndReportsOnce)
{
    manager->setAsAuthenticated("REFRESH-0", "ACCESS-0", 3600, 77);
    server->route("/files/stall", [this](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
        // Announces 1048576 bytes but sends 15, so the client stays in the middle of the body and
        // its worker remains busy until the request is cancelled.
        response.setContentLength(1 << 20);
        response.send() << "the first bytes" << std::flush;
        server->waitForStop(60s);
    });
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    const std::string url = "https://" + server->hostAndPort() + "/files/stall";
    // More parts than workers: every worker stalls, the rest wait in the queue.
    std::vector<std::string> ids;
    // With 16 workers this makes 18 parts, 16 that stall and 2 that stay queued. Part i starts at
    // i MiB, so part 3 starts at 3145728.
    for (int i = 0; i < HttpManager::kThreadCount + 2; ++i) {
        ids.push_back(manager->downloadFilePart(url, 0, static_cast<uint64_t>(i) << 20, 1 << 20, holder));
    }
    // Cancelling before the workers are all stalled would leave it open which parts were running
    // and which were queued.
    ASSERT_TRUE(server->waitForCount("/files/stall", HttpManager::kThreadCount, 20s));
    for (const auto& id : ids) EXPECT_TRUE(manager->cancelRequest(id)) << id;
    EXPECT_FALSE(manager->cancelRequest(ids[0])) << "already cancelled: nothing left to cancel";
    // A second report for some part would not go unnoticed: it would push the count past this
    // value, or land among the deliveries checked for status 206 below.
    ASSERT_TRUE(WaitFor([&] { return listener->count() == ids.size(); }));
    for (const Delivery& delivery : listener->all()) {
        EXPECT_TRUE(delivery.error);
        EXPECT_EQ(delivery.request.failure.kind, HttpFailure::CANCELLED);
    }

    // Every worker is free again while the server still stalls the cancelled ones.
    const std::string part = "https://" + server->hostAndPort() + "/files/part";
    // Each asks for bytes=0-3 and gets a four-byte 206 answer.
    for (int i = 0; i < HttpManager::kThreadCount; ++i) manager->downloadFilePart(part, 0, 0, 4, holder);
    ASSERT_TRUE(WaitFor([&] { return listener->count() == ids.size() + HttpManager::kThreadCount; }));
    for (size_t i = ids.size(); i < listener->count(); ++i) EXPECT_EQ(listener->at(i).response.statusCode, 206);
    EXPECT_EQ(server->countTo("/files/stall"), static_cast<size_t>(HttpManager::kThreadCount))
        << "queued parts that were cancelled never went out";
}

// Follows a part that no worker is transferring any more: it was answered 401 and is parked until
// a refresh ends. Cancelling has to find it there as well.
TEST_F(HttpManagerTest, PartWaitingForANewTokenCanBeCancelled)
{
    manager->setAsAuthenticated("REFRESH-0", "ACCESS-0", 3600, 77);
    // A 401 to the current header parks the request until a refresh brings a new token; the
    // refresh never answers here.
    server->route("/files/unauthorized", [](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
        response.setStatus(HTTPServerResponse::HTTP_UNAUTHORIZED);
        response.send() << "no";
    });
    // Replaces the fixture's /token answer with one that holds the refresh open, so the part
    // cannot leave its parked state by itself.
    server->route("/token", [this](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse&) {
        server->waitForStop(60s);
    });
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    const std::string id =
        manager->downloadFilePart("https://" + server->hostAndPort() + "/files/unauthorized", 0, 0, 10, holder);
    // The refresh reaching the server shows that the 401 has been handled and the part is parked;
    // cancelling earlier would test an ordinary running request.
    ASSERT_TRUE(server->waitForCount("/token", 1, 20s));
    EXPECT_TRUE(listener->empty());
    EXPECT_TRUE(manager->cancelRequest(id));
    ASSERT_TRUE(WaitFor([&] { return listener->count() == 1; }));
    EXPECT_TRUE(listener->at(0).error);
    EXPECT_EQ(listener->at(0).request.failure.kind, HttpFailure::CANCELLED);
}

TEST_F(HttpManagerTest, AnswersWakeTheOwnersLoop)
{
    // A loop that sleeps ten seconds unless woken, as the core's does for 50 ms.
    poller.reset();
    // Guards woken and stop, which the callback, the loop and the test thread share.
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false, stop = false;
    manager->setFinishedCallback([&] {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
        wake.notify_all();
    });
    std::thread loop([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            // Released while data is processed, because the finished callback takes the same
            // mutex. An answer that ends meanwhile sets woken, and the predicate sees it before
            // the loop sleeps, so no wake is lost.
            lock.unlock();
            HttpManager::ProcessDataThread();
            lock.lock();
            wake.wait_for(lock, 10s, [&] { return woken || stop; });
            woken = false;
        }
    });
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = RequestFactory::getManifestOrBinaryFile("https://" + server->hostAndPort() + "/files/part");
    manager->sendRequest(request, holder, false);
    // Five seconds is half the loop's sleep, so an answer that had to wait for the timeout would
    // come too late.
    EXPECT_TRUE(listener->waitFor(1, 5s)) << "delivered well before the loop's own period";
    // The callback refers to locals of this test, so it is removed before they go out of scope.
    manager->setFinishedCallback(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Changed under the lock; otherwise the loop could check the predicate, miss the change
        // and the notification, and sleep for its full ten seconds.
        stop = true;
        wake.notify_all();
    }
    // Destroying a std::thread that is still joinable ends the process, and the loop uses locals
    // of this test.
    loop.join();
}

TEST_F(HttpManagerTest, FilePartsAskForTheirByteRangeWithTheBearer)
{
    manager->setAsAuthenticated("REFRESH-0", "ACCESS-0", 3600, 77);
    struct Case {
        uint64_t base, offset, size;
        const char* range;  // null: no header
    };
    // The range starts at base + offset and ends at start + size - 1. For 100, 0 and 10 that is
    // 100 to 109. The last case starts at 4294967296 + 5, beyond 32 bits, and its single byte
    // makes both ends equal. A size of 0 asks for the whole file, without a header.
    const std::vector<Case> cases = {
        {0, 1048576, 1048576, "bytes=1048576-2097151"},
        {0, 0, 0, nullptr},
        {100, 0, 10, "bytes=100-109"},
        {4294967296ULL, 5, 1, "bytes=4294967301-4294967301"},
    };
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    const std::string url = "https://127.0.0.1:" + std::to_string(server->port()) + "/files/part?sig=abc";
    for (size_t i = 0; i < cases.size(); ++i) {
        manager->downloadFilePart(url, cases[i].base, cases[i].offset, cases[i].size, holder);
        // One part at a time: with several workers the requests could reach the server in another
        // order, and index i would no longer mean the same case in seen and in the listener.
        ASSERT_TRUE(WaitFor([&] { return listener->count() == i + 1; }));
    }
    const auto seen = server->requestsTo("/files/part");
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].hasHeader("Range"), cases[i].range != nullptr);
        if (cases[i].range) {
            EXPECT_EQ(seen[i].header("Range"), cases[i].range);
        }
        EXPECT_EQ(seen[i].query, "sig=abc");
        EXPECT_EQ(seen[i].header("Authorization"), "Bearer ACCESS-0");
        const Delivery delivery = listener->at(i);
        EXPECT_FALSE(delivery.error);
        EXPECT_EQ(delivery.request.timeout, 600);
        EXPECT_EQ(delivery.response.statusCode, cases[i].range ? 206 : 200);
    }
    EXPECT_EQ(manager->getAuthState(), HttpManager::MANAGER_STATE_IDLE) << "installing tokens leaves the state";
}

TEST_F(HttpManagerTest, SignInOutcomesBecomeEventsOnThePollingThread)
{
    manager->signInWithRefreshToken("REFRESH-START");
    // The state changes within the call itself, before the token answer has been delivered.
    EXPECT_EQ(manager->getAuthState(), HttpManager::MANAGER_STATE_SIGNING_IN);
    ASSERT_TRUE(WaitFor([&] { return events.resultCount() == 1; }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        const SignInResult& result = events.results[0];
        EXPECT_EQ(result.resultCode, 0);
        EXPECT_EQ(result.userId, "12345");
        // The token the server issued in its first answer, not the one the sign-in began with. The
        // access token and its lifetime are left out of the event, although the answer held both.
        EXPECT_EQ(result.refreshToken, "REFRESH-1");
        EXPECT_TRUE(result.accessToken.empty());
        EXPECT_EQ(result.expiresIn, 0u);
        // Comparing whole sets shows two things at once: the event came from the polling thread,
        // and from no other.
        EXPECT_EQ(events.threads, std::set<std::thread::id>{pollThread.load()});
    }
    EXPECT_EQ(manager->getAuthState(), HttpManager::MANAGER_STATE_SIGNED_IN);
    EXPECT_EQ(manager->getUserId(), 12345u);
    EXPECT_EQ(manager->getRefreshToken(), "REFRESH-1");
    EXPECT_EQ(events.authLost, 0) << "the sign-out that opens a sign-in is silent";

    manager->signOut();
    // Checked without waiting, because signOut() raises the event before it returns.
    EXPECT_EQ(events.signedOut, 1);
    EXPECT_EQ(manager->getAuthState(), HttpManager::MANAGER_STATE_IDLE);
    manager->signOut();
    EXPECT_EQ(events.signedOut, 1) << "signing out twice reports once";
    // Unlike the first sign-out, the repeated one leaves the state at SIGNING_OUT. The sign-in
    // below starts from that state.
    EXPECT_EQ(manager->getAuthState(), HttpManager::MANAGER_STATE_SIGNING_OUT);

    failTokens = true;
    manager->signInWithPassword("joe", "pw");
    ASSERT_TRUE(WaitFor([&] { return events.resultCount() == 2; }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        // A refused sign-in arrives through the same event as a successful one, told apart by the
        // result code, and does not count as lost authentication.
        EXPECT_EQ(events.results[1].resultCode, 1);
        EXPECT_TRUE(events.results[1].userId.empty());
    }
    EXPECT_EQ(manager->getAuthState(), HttpManager::MANAGER_STATE_IDLE);
    EXPECT_EQ(events.authLost, 0);
}

// Signs in with a token that expires at once, makes the server refuse further tokens, and sends an
// authenticated request. The failed refresh must raise authLost, not signedOut.
TEST_F(HttpManagerTest, FailedRefreshWhileSignedInRaisesAuthLost)
{
    now = std::time(nullptr);
    // Puts expiry under the test's control, so no real waiting is needed. The lambda refers to the
    // fixture, so TearDown() installs a plain clock again.
    manager->setClock([this] { return now.load(); });
    expiresIn = 0;
    manager->signInWithRefreshToken("REFRESH-START");
    ASSERT_TRUE(WaitFor([&] { return events.resultCount() == 1; }));
    // Switched on after the sign-in has succeeded, so that the refresh is the first token request
    // to fail.
    failTokens = true;
    // The token expires a second later; the next authenticated request then waits for a refresh.
    now += 2;
    // Until the manager has noticed the expiry it could send the request with the old token, and
    // no refresh would be waited for.
    ASSERT_TRUE(TestLog::WaitForCount("Assuming that current access token has expired", 1, 20s));
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = RequestFactory::getManifestOrBinaryFile("https://" + server->hostAndPort() + "/files/part");
    manager->sendRequest(request, holder, true);
    ASSERT_TRUE(WaitFor([&] { return events.authLost == 1; }));
    EXPECT_EQ(manager->getAuthState(), HttpManager::MANAGER_STATE_IDLE);
    EXPECT_EQ(events.signedOut, 0);
    EXPECT_EQ(server->countTo("/files/part"), 0u);
}

TEST_F(HttpManagerTest, PlainRequestsCarryNoBearerAndAuthenticatedOnesNeedASignIn)
{
    manager->setAsAuthenticated("REFRESH-0", "ACCESS-0", 3600, 1);
    manager->signOut();  // leaves the client signed out
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest plain = RequestFactory::getManifestOrBinaryFile("https://" + server->hostAndPort() + "/files/part");
    manager->sendRequest(plain, holder, false);
    ASSERT_TRUE(WaitFor([&] { return listener->count() == 1; }));
    EXPECT_FALSE(listener->at(0).error);
    EXPECT_FALSE(server->requestsTo("/files/part").at(0).hasHeader("Authorization"));

    HttpRequest guarded = RequestFactory::getManifestOrBinaryFile("https://" + server->hostAndPort() + "/files/part");
    manager->sendRequest(guarded, holder, true);
    // No wait is needed: without a sign-in the request is refused inside sendRequest(), not queued
    // for the poller.
    EXPECT_EQ(listener->count(), 2u);
    EXPECT_TRUE(listener->at(1).error);
}

TEST_F(HttpManagerTest, AuthListenersRegisterThroughTheManager)
{
    Poco::SharedPtr<CountingAuthListener> heard(new CountingAuthListener);
    Poco::SharedPtr<CountingAuthListener> stranger(new CountingAuthListener);
    manager->registerAuthListener(heard);
    manager->unregisterAuthListener(stranger);  // never registered: changes nothing
    manager->signInWithRefreshToken("REFRESH-START");
    ASSERT_TRUE(WaitFor([&] { return heard->success == 1; }));
    // Removed before the sign-out, so the count of lost authentications has to stay at zero
    // whatever the sign-out reports.
    manager->unregisterAuthListener(heard);
    manager->signOut();
    EXPECT_EQ(heard->lost, 0);
    EXPECT_EQ(stranger->success + stranger->failure + stranger->lost, 0);
}

TEST_F(HttpManagerTest, CodeExchangeAndSignInLeaveNoSecretInTheLog)
{
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest exchange = RequestFactory::getExchangeTokenRequest("AUTHCODE-444");
    manager->sendRequest(exchange, holder, false);
    ASSERT_TRUE(WaitFor([&] { return listener->count() == 1; }));
    // Shows that the real code and client secret went out on the wire, so their absence from the
    // log cannot come from their never having been sent.
    EXPECT_EQ(server->requestsTo("/token").at(0).queryValue("code"), "AUTHCODE-444");
    EXPECT_EQ(server->requestsTo("/token").at(0).queryValue("client_secret"), CLIENT_SECRET);
    manager->signInWithRefreshToken("REFRESH-START");
    ASSERT_TRUE(WaitFor([&] { return events.resultCount() == 1; }));
    HttpRequest data = RequestFactory::getManifestOrBinaryFile("https://" + server->hostAndPort() + "/files/part");
    manager->sendRequest(data, holder, true);
    ASSERT_TRUE(WaitFor([&] { return listener->count() == 2; }));
    // Without this line the leak check could pass simply because no bodies were logged.
    EXPECT_TRUE(TestLog::Contains("[HTTP RESPONSE BODY]")) << "the token answer was body-logged, masked";
    // TearDown checks the log for the client secret, the code and every token.
}

TEST_F(HttpManagerTest, FailedSignInKeepsWhatWentWrong)
{
    // A local port where nothing listens, so connecting fails at once with a refusal and not after
    // a timeout.
    const uint16_t closedPort = OrvaneTest::UnusedLocalPort();
    struct Case {
        const char* name;
        bool refused;  // the authentication host is a port where nothing listens
        std::string reason;  // empty: no failure kept
    };
    // The order matters: the successful sign-in comes last, on the same manager, and so shows that
    // the failure kept from the case before it is cleared.
    const std::vector<Case> cases = {
        {"refused by the store", false, "the authentication host answered HTTP 400"},
        {"store unreachable", true, "connection refused by 127.0.0.1:" + std::to_string(closedPort)},
        {"signed in", false, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Also true for the unreachable case, where it has no effect because the request never
        // gets to the server.
        failTokens = !c.reason.empty();
        HostProvider::Instance()->setHost("auth", c.refused ? "127.0.0.1:" + std::to_string(closedPort)
                                                            : server->hostAndPort());
        manager->signInWithPassword("joe", "pw");
        // Results add up over the loop, so case i is finished once i + 1 of them have arrived.
        ASSERT_TRUE(WaitFor([&] { return events.resultCount() == i + 1; }));
        const HttpFailure failure = manager->getLastSignInFailure();
        EXPECT_EQ(failure.text, c.reason);
        EXPECT_EQ(static_cast<bool>(failure), !c.reason.empty());
    }
}
