/*
 * Runs the blocking request calls against a local HTTPS server and checks what a caller gets back:
 * the result code, the response, the request as it was sent, and the log lines of timed-out waits.
 * The fixture sets up routes that stay silent, answer slowly or answer at once, then starts the
 * manager and a thread that polls it. Timeouts are shortened by a global scale, so the durations
 * below follow from a request's timeout times 100 ms. The tests share the log and the manager,
 * which is why setup clears the one and starts the other anew.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "subsystems/HttpManager.h"
#include "support/LocalHttpsServer.h"
#include "http/RequestFactory.h"
#include "http/TimeoutScale.h"
#include "subsystems/SyncHTTPRequest.h"

using namespace OrvaneClient;
using namespace OrvaneClient::Http;
using namespace std::chrono_literals;
using OrvaneTest::LocalHttpsServer;
using OrvaneTest::PollingThread;
using OrvaneTest::RecordedRequest;
using OrvaneTest::SharedCertificates;
using OrvaneTest::TestBundle;
using OrvaneTest::TestLog;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

namespace {

// Handlers run on the server's side while the test body blocks in a call, so a test steers them
// through the two atomic flags, set before the call that depends on them.
class SyncHTTPRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestLog::Start(); }

    void SetUp() override
    {
        // The log is started once for the suite, and the tests count exact numbers of lines, so
        // lines left from an earlier test would spoil the counts.
        TestLog::Clear();
        const auto& certificates = SharedCertificates();
        bundle.reset(new TestBundle(certificates.base.caFile));
        server.reset(new LocalHttpsServer(certificates.base.serverCertFile, certificates.base.serverKeyFile));
        // Sign-in requests find their server through this host entry, which is how they arrive at
        // the /token route below.
        HostProvider::Instance()->setHost("auth", server->hostAndPort());
        // Never answers; released when the server stops.
        server->route("/silent", [this](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse&) {
            server->waitForStop(60s);
        });
        // Each piece comes within the transport's read timeout, the whole answer after the wait
        // of a synchronous caller with a timeout of 10 (one second at the scale below).
        server->route("/slow", [this](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
            response.setChunkedTransferEncoding(true);
            std::ostream& out = response.send();
            for (const char* piece : {"l", "a", "t", "e"}) {
                out << piece << std::flush;
                // No wait follows the last piece, so the answer takes three pauses, 3 x 400 ms =
                // 1.2 s. A stopping server ends the handler early.
                if (std::string(piece) != "e" && server->waitForStop(400ms)) return;
            }
        });
        server->routeFixed("/missing", 404, "{\"error\": \"not found\"}");
        server->routeFixed("/ok", 200, "fine", "text/plain");
        server->route("/token", [this](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
            // The flags are read anew for each request, so a test can change the outcome between
            // two sign-ins.
            if (hangTokens) {
                server->waitForStop(60s);
                return;
            }
            const std::string body = failTokens ? std::string(R"({"error": "invalid_grant"})")
                                                : std::string(R"({"access_token": "ACCESS-1", "refresh_token": )"
                                                              R"("REFRESH-1", "expires_in": 3600, "user_id": "987"})");
            response.setContentType("application/json");
            response.sendBuffer(body.data(), body.size());
        });
        // A second of a request's timeout lasts 100 ms here, in the transport and in the waits.
        TimeoutScale::SetSecondForTesting(100ms);
        HttpManager::Start();
        // Polling begins after the manager has started, and teardown ends it before the manager
        // shuts down.
        poller.reset(new PollingThread([] { HttpManager::ProcessDataThread(); }, 50ms));
    }

    void TearDown() override
    {
        poller.reset();
        // Stopping the server releases handlers still parked in waitForStop. The shutdown test has
        // already gone through this step and its neighbours, so each has to bear being repeated.
        server->stop();
        HttpManager::Shutdown();
        TimeoutScale::Reset();
        bundle.reset();
    }

    // The timeout is in unscaled seconds: the default of 1 lasts 100 ms in these tests.
    HttpRequest To(const std::string& path, int timeout = 1)
    {
        HttpRequest request = RequestFactory::getManifestOrBinaryFile("https://" + server->hostAndPort() + path);
        request.timeout = timeout;
        return request;
    }

    std::unique_ptr<TestBundle> bundle;
    std::unique_ptr<LocalHttpsServer> server;
    std::unique_ptr<PollingThread> poller;
    std::atomic<bool> failTokens{false};
    std::atomic<bool> hangTokens{false};
};

}  // namespace

TEST_F(SyncHTTPRequestTest, FiveAttemptsAtASilentRouteAllTimeOut)
{
    HttpRequest request = To("/silent");
    HttpResponse response;
    // A value no route sends, so the -1 checked below can only come from the call itself.
    response.statusCode = 77;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SyncHTTPRequest::makeRequest(request, response, 5, false), SyncHTTPRequest::RESULT_FAILED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << "five attempts of one (scaled) second";
    EXPECT_EQ(response.statusCode, -1) << "the response is reset first";
    EXPECT_EQ(request.failure.kind, HttpFailure::TIMED_OUT);
    EXPECT_EQ(request.failure.text.rfind("timed out after 1 s", 0), 0u) << request.failure.text;
    // The logged number is what remains after the attempt that just timed out, so five attempts
    // count down from 4 to 0. Each line carries the same request id: a retry keeps it.
    for (int left = 4; left >= 0; --left) {
        EXPECT_EQ(TestLog::Count("SyncRequest: timeout 1s exceeded (remaining attempts " + std::to_string(left) +
                                 ") while fetching https://127.0.0.1:" + std::to_string(server->port()) +
                                 "/silent. RequestId: " + request.requestId + "."),
                  1u)
            << TestLog::Text();
    }
    // The prefix alone is counted too, which rules out a sixth timeout with some other text.
    EXPECT_EQ(TestLog::Count("SyncRequest: timeout"), 5u);
    EXPECT_TRUE(server->waitForCount("/silent", 5, 5s));
}

TEST_F(SyncHTTPRequestTest, OtherPoliciesMakeOneAttempt)
{
    // Policy 3 is here to show that the value is not simply a number of attempts: it gives one,
    // just like 1 and 0.
    for (SyncRequestPolicy policy : {1, 3, 0}) {
        SCOPED_TRACE(policy);
        TestLog::Clear();
        HttpRequest request = To("/silent");
        HttpResponse response;
        EXPECT_EQ(SyncHTTPRequest::makeRequest(request, response, policy, false), SyncHTTPRequest::RESULT_FAILED);
        EXPECT_EQ(TestLog::Count("SyncRequest: timeout 1s exceeded (remaining attempts 0)"), 1u) << TestLog::Text();
        EXPECT_EQ(TestLog::Count("SyncRequest: timeout"), 1u);
    }
}

// An HTTP error status still counts as an answer: 404 gives the same result code as 200, and only
// a request that got no response fails.
TEST_F(SyncHTTPRequestTest, AnswersOfAnyStatusReturnOneAndFailuresTwo)
{
    struct Case {
        std::string path;
        bool refused;
        int32_t result;
        int32_t status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/missing", false, SyncHTTPRequest::RESULT_ANSWERED, 404, "{\"error\": \"not found\"}"},
        {"/ok", false, SyncHTTPRequest::RESULT_ANSWERED, 200, "fine"},
        {"/ok", true, SyncHTTPRequest::RESULT_FAILED, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.refused ? " refused" : ""));
        TestLog::Clear();
        HttpRequest request = To(c.path, 5);
        // The port is replaced after the URL was built, so the connection goes to a port where
        // nothing listens, while the path stays that of a working route.
        if (c.refused) request.port = OrvaneTest::UnusedLocalPort();
        HttpResponse response;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SyncHTTPRequest::makeRequest(request, response, 100, false), c.result);
        // The limit is loose for slow machines, as a timeout of 5 lasts just 500 ms here. The
        // sharper check is the zero count of timeout lines below.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "an outcome ends the wait at once";
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_EQ(response.body, c.body);
        // The id is filled in for the refused request as well, although no server answered it.
        EXPECT_EQ(response.requestId, request.requestId);
        EXPECT_EQ(request.headers.count("X-Schedule-Time"), 1u) << "the request comes back as it was sent";
        EXPECT_EQ(request.headers.count("X-Send-Time"), 1u);
        EXPECT_EQ(TestLog::Count("SyncRequest: timeout"), 0u) << "failures are not retried";
        if (c.refused) {
            EXPECT_EQ(request.failure.text, "connection refused by 127.0.0.1:" + std::to_string(request.port));
        } else {
            EXPECT_FALSE(request.failure) << request.failure.text;
        }
    }
}

TEST_F(SyncHTTPRequestTest, AuthenticatedRequestComesBackWithItsBearer)
{
    HttpManager::Instance()->setAsAuthenticated("REFRESH-0", "ACCESS-0", 3600, 5);
    HttpRequest request = To("/ok", 5);
    HttpResponse response;
    EXPECT_EQ(SyncHTTPRequest::makeRequest(request, response, 1, true), SyncHTTPRequest::RESULT_ANSWERED);
    // The bearer is added during the call and is visible in the caller's own request, matching
    // what the server received.
    EXPECT_EQ(request.headers.find("Authorization")->second, "Bearer ACCESS-0");
    EXPECT_EQ(server->requestsTo("/ok").at(0).header("Authorization"), "Bearer ACCESS-0");

    HttpManager::Instance()->signOut();
    HttpRequest refused = To("/ok", 5);
    // With nobody signed in, the call fails before anything is sent: the server's count stays at
    // 1, from the first request.
    EXPECT_EQ(SyncHTTPRequest::makeRequest(refused, response, 5, true), SyncHTTPRequest::RESULT_FAILED);
    EXPECT_EQ(server->countTo("/ok"), 1u);
}

// The first attempt's wait ends at 1.0 s and its answer is complete at about 1.2 s, during the
// second wait. The second attempt's own answer would need until about 2.2 s, past the end of its
// wait at 2.0 s, so a single timeout line shows that the first answer was accepted.
TEST_F(SyncHTTPRequestTest, LateAnswerToAnEarlierAttemptEndsALaterWait)
{
    HttpRequest request = To("/slow", 10);
    HttpResponse response;
    EXPECT_EQ(SyncHTTPRequest::makeRequest(request, response, 5, false), SyncHTTPRequest::RESULT_ANSWERED);
    EXPECT_EQ(response.body, "late");
    EXPECT_EQ(TestLog::Count("SyncRequest: timeout 10s exceeded (remaining attempts 4)"), 1u) << TestLog::Text();
    EXPECT_EQ(TestLog::Count("SyncRequest: timeout"), 1u);
}

TEST_F(SyncHTTPRequestTest, SignInRequestReportsTheOutcome)
{
    std::string refreshToken;
    uint64_t userIdentity = 0;
    EXPECT_EQ(SyncHTTPRequest::makeSignInRequest("REFRESH-START", refreshToken, userIdentity),
              SyncHTTPRequest::RESULT_ANSWERED);
    EXPECT_EQ(refreshToken, "REFRESH-1");
    EXPECT_EQ(userIdentity, 987u);

    failTokens = true;
    // Both outputs are emptied so that values from the successful sign-in cannot be mistaken for
    // results of the failed one.
    refreshToken.clear();
    userIdentity = 0;
    EXPECT_EQ(SyncHTTPRequest::makeSignInRequest("REFRESH-OTHER", refreshToken, userIdentity),
              SyncHTTPRequest::RESULT_FAILED);
    EXPECT_EQ(refreshToken, "");
    EXPECT_EQ(userIdentity, 0u);
}

TEST_F(SyncHTTPRequestTest, ShutdownEndsEveryWait)
{
    hangTokens = true;
    auto request = std::async(std::launch::async, [this] {
        // A timeout of 60 lasts 6 s at this scale, which leaves room for the shutdown to come
        // before it runs out.
        HttpRequest silent = To("/silent", 60);
        HttpResponse response;
        return SyncHTTPRequest::makeRequest(silent, response, 100, false);
    });
    auto signIn = std::async(std::launch::async, [] {
        std::string refreshToken;
        uint64_t userIdentity = 0;
        return SyncHTTPRequest::makeSignInRequest("REFRESH-START", refreshToken, userIdentity);
    });
    // Both requests must have reached their handlers first, otherwise the shutdown would not meet
    // any stuck worker.
    ASSERT_TRUE(server->waitForCount("/silent", 1, 10s));
    ASSERT_TRUE(server->waitForCount("/token", 1, 10s));

    poller.reset();
    // Shutdown cancels what the workers are stuck in; the waits end with it.
    auto shutdown = std::async(std::launch::async, [] { HttpManager::Shutdown(); });
    EXPECT_EQ(shutdown.wait_for(20s), std::future_status::ready) << "no worker waits for the silent server";
    // Readiness is asserted before get(), which would otherwise block without a limit.
    ASSERT_EQ(request.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(signIn.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(request.get(), SyncHTTPRequest::RESULT_FAILED);
    EXPECT_EQ(signIn.get(), SyncHTTPRequest::RESULT_FAILED);
    // Only now are the silent handlers released, so no answer from them can have helped the waits
    // above to end.
    server->stop();
    EXPECT_EQ(shutdown.wait_for(30s), std::future_status::ready);
}
