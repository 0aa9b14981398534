// The two sign-in tasks against a small in-test HTTPS server playing the authentication and users
// hosts, through the real network stack (pumped like the core's loop).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "http/HostProvider.h"
#include "http/RequestFactory.h"
#include "subsystems/HttpManager.h"
#include "subsystems/SyncHTTPRequest.h"
#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "tasks/GetTokenAndUserDetailsTask.h"
#include "tasks/SignInUserTask.h"

using namespace OrvaneClient;
using namespace std::chrono_literals;
using OrvaneTest::LocalHttpsServer;
using OrvaneTest::LogCapture;
using OrvaneTest::PollingThread;
using OrvaneTest::RecordedRequest;
using OrvaneTest::SharedCertificates;
using OrvaneTest::TestBundle;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

namespace {

// The user_id of 987 must match the "/users/987" route in SetUp, since the details lookup after
// the exchange goes to that path.
const char* const kGoodExchange =
    R"({"access_token": "ACCESS-1", "token_type": "bearer", "refresh_token": "REFRESH-1", )"
    R"("user_id": "987", "expires_in": 3600})";
// The user_id holds a thousands separator on purpose: "1,234" has to come out as "1234", both in
// the result and in the path of the details lookup. The tokens end in 2 so that a check can tell
// them from those of the code exchange.
const char* const kGoodRefresh =
    R"({"access_token": "ACCESS-2", "refresh_token": "REFRESH-2", "expires_in": 3600, "user_id": "1,234"})";
const char* const kDetails = R"({"username": "player", "avatar": "https://img.test/a.png"})";

// One canned reply of the server. With hang set, status and body go unused, because serve()
// returns before it sets either.
struct Answer {
    int status = 200;
    std::string body;
    bool hang = false;
};

// Collects the results a task raises.
struct ResultSink {
    std::vector<SignInResult> results;
    // Copies each result, so the checks can read it after the event is over. The sender pointer is
    // there only because the delegate's signature asks for it.
    void onResult(const void*, SignInResult& result) { results.push_back(result); }
};

// Each test gets a new fixture, so it starts from the good answers and changes only the one it is
// about. The task runs on the test thread, the server's handlers pick an Answer under the mutex,
// and the poller drives the network stack in between.
class SignInTasksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& certificates = SharedCertificates();
        m_bundle.reset(new TestBundle(certificates.base.caFile));
        m_server.reset(new LocalHttpsServer(certificates.base.serverCertFile, certificates.base.serverKeyFile));
        // Both hosts point at the same server, so requests are told apart by path alone.
        Http::HostProvider::Instance()->setHost("auth", m_server->hostAndPort());
        Http::HostProvider::Instance()->setHost("users", m_server->hostAndPort());
        // Both grants arrive at "/token". A grant_type of "authorization_code" gets the exchange
        // answer and anything else gets the refresh answer. The member is passed on by reference,
        // so a test can replace it after SetUp and the next request sees the new value.
        m_server->route("/token", [this](const RecordedRequest& request, HTTPServerRequest&, HTTPServerResponse& response) {
            serve(request.queryValue("grant_type") == "authorization_code" ? exchange : refresh, response);
        });
        auto users = [this](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
            serve(details, response);
        };
        m_server->route("/users/987", users);
        m_server->route("/users/1234", users);
        // Started last, when hosts and routes are in place. It has to be a thread of its own, as
        // doWork() keeps the test thread busy until the task is done.
        m_poller.reset(new PollingThread([] { HttpManager::ProcessDataThread(); }, 50ms));
    }

    void TearDown() override
    {
        // The order matters. Stopping the server comes first, to let go of handlers still held by
        // a hang answer. The poller must be gone before the manager is shut down, or it could call
        // ProcessDataThread() during or after the shutdown.
        m_server->stop();
        m_poller.reset();
        HttpManager::Shutdown();
        m_bundle.reset();
    }

    void serve(const Answer& answer, HTTPServerResponse& response)
    {
        // The argument refers to a fixture member that the test thread may replace, so it is
        // copied under the lock. The lock is dropped before the hang branch; held through that
        // wait, it would block the next test case from setting its answer.
        Answer copy;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            copy = answer;
        }
        if (copy.hang) {
            // Nothing is sent, so the client has to give up by itself. The limit keeps the handler
            // from waiting for ever if the stop doesn't come.
            m_server->waitForStop(60s);
            return;
        }
        response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(copy.status));
        response.setContentType("application/json");
        response.sendBuffer(copy.body.data(), copy.body.size());
    }

    // Runs the code sign-in on this thread (the poller delivers the answers).
    std::vector<SignInResult> runExchange(const std::string& code, std::string* failure = nullptr)
    {
        // The results are returned as soon as doWork() ends, so this helper relies on the task
        // raising its event before that.
        GetTokenAndUserDetailsTask::Ptr task(new GetTokenAndUserDetailsTask);
        task->setAuthorizationCode(code);
        ResultSink sink;
        task->resultEvent += Poco::delegate(&sink, &ResultSink::onResult);
        task->doWork();
        if (failure) *failure = task->failureReason();
        return sink.results;
    }

    std::vector<SignInResult> runRefresh(const std::string& token, std::string* failure = nullptr)
    {
        // Works like runExchange(), but starts from a stored refresh token, which the task takes
        // in its constructor instead of through a setter.
        SignInUserTask::Ptr task(new SignInUserTask(token, ULS_StoredToken));
        ResultSink sink;
        task->resultEvent += Poco::delegate(&sink, &ResultSink::onResult);
        task->doWork();
        if (failure) *failure = task->failureReason();
        return sink.results;
    }

    // Guards the three answers below. Hold it to replace one, but never while a task runs, since
    // serve() needs it to reply.
    std::mutex m_mutex;
    // The hang flag is left out here and keeps its default of false.
    Answer exchange{200, kGoodExchange};
    Answer refresh{200, kGoodRefresh};
    Answer details{200, kDetails};

    std::unique_ptr<TestBundle> m_bundle;
    std::unique_ptr<LocalHttpsServer> m_server;
    std::unique_ptr<PollingThread> m_poller;
};

}  // namespace

TEST_F(SignInTasksTest, CodeSignInInstallsTheTokensAndReportsTheUser)
{
    LogCapture log;
    std::string failure;
    // The "&" and "=" are deliberate: put into a query unescaped, "co&de=1" would be read as a
    // code of "co" plus a second parameter "de".
    const auto results = runExchange("co&de=1", &failure);
    ASSERT_EQ(results.size(), 1u);
    const SignInResult& result = results[0];
    EXPECT_EQ(result.resultCode, 0);
    EXPECT_EQ(result.accessToken, "ACCESS-1");
    EXPECT_EQ(result.tokenType, "bearer");
    EXPECT_EQ(result.refreshToken, "REFRESH-1");
    EXPECT_EQ(result.userId, "987");
    EXPECT_EQ(result.expiresIn, 3600u);
    EXPECT_EQ(result.userName, "player");
    EXPECT_EQ(result.avatarPath, "https://img.test/a.png");
    EXPECT_TRUE(failure.empty()) << failure;

    // The code travelled whole, and the details went out with the exchanged token.
    const auto exchanges = m_server->requestsTo("/token");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].queryValue("code"), "co&de=1");
    EXPECT_EQ(exchanges[0].queryValue("redirect_uri"), "orvaneclient://login_success");
    const auto lookups = m_server->requestsTo("/users/987");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].header("Authorization"), "Bearer ACCESS-1");
    EXPECT_EQ(HttpManager::Instance()->getUserId(), 987u);
    // The counts are unsigned, so the sum is 0 only if neither token was logged.
    EXPECT_EQ(log.countContaining("ACCESS-1") + log.countContaining("REFRESH-1"), 0u);
}

// Each case spoils the exchange answer in one way and then checks four things: no result, the
// exact set of error lines, the failure reason, and a manager that holds no session.
TEST_F(SignInTasksTest, FaultyExchangeAnswerSignsNobodyInAndRaisesNoResult)
{
    // These must match the logged text to the letter, uneven wording included.
    const std::string accessError = "Error getting access token from authorization code exchange request.";
    const std::string typeError = "Error getting token type from authorization code exchange request.";
    const std::string refreshError = "Error getting refresh token from authorization code exchange request.";
    const std::string userError = "Error user ID token from authorization code exchange request.";
    const std::string expiryError = "Error expires in token from authorization code exchange request.";
    // The errors are the log lines expected, and failureMentions is a part of the failure reason.
    // The refused code has a JSON body with none of the five fields, so all five lines are due; a
    // body that isn't JSON, or no answer at all, logs none of them.
    struct Case {
        const char* name;
        Answer answer;
        std::vector<std::string> errors;
        std::string failureMentions;
    } cases[] = {
        {"no token_type",
         {200, R"({"access_token": "A", "refresh_token": "R", "user_id": "987", "expires_in": 3600})"},
         {typeError},
         "\"token_type\""},
        {"no expires_in",
         {200, R"({"access_token": "A", "token_type": "bearer", "refresh_token": "R", "user_id": "987"})"},
         {expiryError},
         "\"expires_in\""},
        {"neither",
         {200, R"({"access_token": "A", "refresh_token": "R", "user_id": "987"})"},
         {typeError, expiryError},
         "lacks \"token_type\", \"expires_in\""},
        {"negative expires_in",
         {200, R"({"access_token": "A", "token_type": "b", "refresh_token": "R", "user_id": "987", "expires_in": -5})"},
         {expiryError},
         "\"expires_in\""},
        {"user_id no number",
         {200, R"({"access_token": "A", "token_type": "b", "refresh_token": "R", "user_id": "98x", "expires_in": 5})"},
         {userError},
         "\"user_id\""},
        {"refused code",
         {400, R"({"error": "invalid_grant", "error_description": "The code is invalid"})"},
         {accessError, typeError, refreshError, userError, expiryError},
         "HTTP 400"},
        {"not JSON", {200, "<html>busy</html>"}, {}, "is not a JSON object"},
        {"no answer", {200, "", true}, {}, "no answer from the authentication host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope frees the lock before the task runs; otherwise serve() would wait
            // for it while this thread waits for the answer.
            std::lock_guard<std::mutex> lock(m_mutex);
            exchange = c.answer;
        }
        // Made anew for each case, because the checks below count exact numbers of lines.
        LogCapture log;
        std::string failure;
        EXPECT_TRUE(runExchange("code", &failure).empty());
        for (const auto& error : c.errors) EXPECT_EQ(log.count(error, Poco::Message::PRIO_ERROR), 1u) << error;
        // Counts by the ending the five messages share, so an error the case doesn't list fails
        // the test too. For "neither" the total has to be 2.
        EXPECT_EQ(log.countContaining("from authorization code exchange request."), c.errors.size());
        EXPECT_NE(failure.find(c.failureMentions), std::string::npos) << failure;
        // The count runs over all cases so far, and stays 0 because a faulty exchange must not
        // lead to a details lookup.
        EXPECT_EQ(m_server->countTo("/users/987"), 0u);
        HttpManager::Ptr manager = HttpManager::Instance();
        EXPECT_EQ(manager->getUserId(), 0u);
        EXPECT_TRUE(manager->getRefreshToken().empty());
    }
}

// Once the exchange has succeeded, a result is raised whatever becomes of the details, and it
// carries the refresh token. Only its code and the user's name vary.
TEST_F(SignInTasksTest, CodeSignInStandsWhenOnlyTheDetailsFail)
{
    struct Case {
        const char* name;
        Answer answer;
        // The result code expected. A missing avatar still gives 0, while an answer without a
        // username gives 1.
        int code;
        std::string userName;
        std::string error;  // the one error line expected, "" for none
    } cases[] = {
        {"no avatar", {200, R"({"username": "player"})"}, 0, "player", "Error getting avatar path from user info."},
        {"no username", {200, R"({"avatar": "a.png"})"}, 1, "", "Error getting username from user info."},
        {"not JSON", {502, "Bad gateway"}, 1, "", "Error while deserializing user info."},
        // The tokens are in: a lost details answer costs only the name.
        {"no answer", {200, "", true}, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            details = c.answer;
        }
        LogCapture log;
        const auto results = runExchange("code");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].resultCode, c.code);
        EXPECT_EQ(results[0].userName, c.userName);
        // Holds for "no username" as well: its answer does have an avatar, "a.png", but the result
        // leaves it out.
        EXPECT_TRUE(results[0].avatarPath.empty());
        EXPECT_EQ(results[0].refreshToken, "REFRESH-1");
        // The error texts share this ending, so the count also rules out a second error line next
        // to the expected one.
        EXPECT_EQ(log.countContaining("user info."), c.error.empty() ? 0u : 1u);
        if (!c.error.empty()) {
            EXPECT_TRUE(log.contains(c.error, Poco::Message::PRIO_ERROR));
        }
    }
}

TEST_F(SignInTasksTest, RefreshSignInReportsTheNewTokenAndTheUser)
{
    LogCapture log;
    const auto results = runRefresh("STORED-1");
    ASSERT_EQ(results.size(), 1u);
    const SignInResult& result = results[0];
    EXPECT_EQ(result.resultCode, 0);
    EXPECT_EQ(result.refreshToken, "REFRESH-2");
    EXPECT_EQ(result.userId, "1234");
    EXPECT_EQ(result.userName, "player");
    EXPECT_EQ(result.avatarPath, "https://img.test/a.png");
    // The refresh result leaves these three at their empty values, although the answer held an
    // access token and a lifetime of 3600. The new access token shows only in the header of the
    // details lookup.
    EXPECT_TRUE(result.accessToken.empty());
    EXPECT_TRUE(result.tokenType.empty());
    EXPECT_EQ(result.expiresIn, 0u);
    const auto grants = m_server->requestsTo("/token");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].queryValue("refresh_token"), "STORED-1");
    ASSERT_EQ(m_server->countTo("/users/1234"), 1u);
    EXPECT_EQ(m_server->requestsTo("/users/1234")[0].header("Authorization"), "Bearer ACCESS-2");
}

// Unlike the code sign-in, which raises nothing when its exchange fails, the refresh sign-in
// raises a result with code 1. Lost details count as a failure here too, where the code sign-in
// reports 0.
TEST_F(SignInTasksTest, RefreshSignInFailuresRaiseAFailedResult)
{
    struct Case {
        const char* name;
        Answer refreshAnswer;
        Answer detailsAnswer;
        std::string error;
        // How many details lookups this case adds: none when the token is refused, since there is
        // no new token to ask with.
        size_t detailRequests;
    } cases[] = {
        {"refused token", {400, R"({"error": "invalid_grant"})"}, {200, kDetails},
         "Could not perform sign in request (refresh token), or request has failed.", 0},
        {"details refused", {200, kGoodRefresh}, {404, R"({"error": "not_found"})"},
         "Error getting username from user info.", 1},
        {"details lost", {200, kGoodRefresh}, {200, "", true},
         "Could not perform get user details request, or request has failed.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manager per case: no session left over from the previous one.
        HttpManager::Shutdown();
        HttpManager::Start();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            refresh = c.refreshAnswer;
            details = c.detailsAnswer;
        }
        // The server's counts add up over the cases, so only the difference is compared. In the
        // last case the count goes from 1 to 2, which makes 1.
        const size_t before = m_server->countTo("/users/1234");
        LogCapture log;
        std::string failure;
        const auto results = runRefresh("STORED-1", &failure);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].resultCode, 1);
        EXPECT_TRUE(results[0].userName.empty());
        EXPECT_TRUE(log.contains(c.error, Poco::Message::PRIO_ERROR));
        EXPECT_FALSE(failure.empty());
        EXPECT_EQ(m_server->countTo("/users/1234") - before, c.detailRequests);
    }
}

TEST_F(SignInTasksTest, AbortedTasksRaiseNothing)
{
    GetTokenAndUserDetailsTask::Ptr exchangeTask(new GetTokenAndUserDetailsTask);
    SignInUserTask::Ptr refreshTask(new SignInUserTask("STORED-1", ULS_StoredToken));
    ResultSink sink;
    exchangeTask->resultEvent += Poco::delegate(&sink, &ResultSink::onResult);
    refreshTask->resultEvent += Poco::delegate(&sink, &ResultSink::onResult);
    // Aborting before doWork() silences the event but does not stop the requests, as the count of
    // two token requests at the end shows: one exchange and one refresh.
    exchangeTask->abort();
    refreshTask->abort();
    exchangeTask->doWork();
    refreshTask->doWork();
    EXPECT_TRUE(sink.results.empty());
    // They still did their work: the session is signed in.
    EXPECT_EQ(m_server->countTo("/token"), 2u);
}

TEST_F(SignInTasksTest, IdentitiesAreTheClassNames)
{
    GetTokenAndUserDetailsTask::Ptr exchangeTask(new GetTokenAndUserDetailsTask);
    SignInUserTask::Ptr refreshTask(new SignInUserTask("t", ULS_StoredToken));
    // The second part of the id is empty for both tasks, so the token given to the refresh task
    // plays no part in it.
    EXPECT_EQ(exchangeTask->getScheduledTaskId(), ScheduledTaskId("GetTokenAndUserDetailsTask", ""));
    EXPECT_EQ(refreshTask->getScheduledTaskId(), ScheduledTaskId("SignInUserTask", ""));
}

TEST_F(SignInTasksTest, LifetimeBeyond32BitsIsHeldNotWrapped)
{
    // 2^32 + 1 seconds would wrap round to a one-second token.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        exchange = {200, R"({"access_token": "ACCESS-1", "token_type": "bearer", "refresh_token": "REFRESH-1", )"
                         R"("user_id": "987", "expires_in": 4294967297})"};
    }
    const auto results = runExchange("code");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].expiresIn, 4294967297u);
    // Longer than the one second a wrapped lifetime would leave (4294967297 - 4294967296 = 1), so
    // a wrapped token would have run out by the next request.
    std::this_thread::sleep_for(2500ms);
    // Still fresh: the request goes out with the exchanged token, no refresh is asked for.
    Http::HttpRequest request = Http::RequestFactory::getUserDetails(987);
    Http::HttpResponse response;
    ASSERT_EQ(SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_SINGLE_ATTEMPT, true),
              SyncHTTPRequest::RESULT_ANSWERED);
    EXPECT_EQ(response.statusCode, 200);
    size_t refreshes = 0;
    // The sign-in's own exchange is in this list as well, so the refreshes are picked out by
    // grant_type.
    for (const auto& token : m_server->requestsTo("/token")) {
        if (token.queryValue("grant_type") == "refresh_token") ++refreshes;
    }
    EXPECT_EQ(refreshes, 0u);
    // The sign-in already made one lookup on this path; back() is the request sent after the wait.
    EXPECT_EQ(m_server->requestsTo("/users/987").back().header("Authorization"), "Bearer ACCESS-1");
}
