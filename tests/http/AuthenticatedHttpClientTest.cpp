/*
 * Drives the authenticated HTTP client end to end against a local HTTPS server that plays both the
 * token endpoint and a protected data endpoint. A worker thread runs the plain client underneath,
 * while the test thread starts sign-ins and requests and then polls both clients until a listener
 * or an event counter shows the result. Time comes from a settable clock, so token expiry needs no
 * waiting. Token answers and refused headers are shared with the server's handlers under one
 * mutex. What was sent is checked on the server's recordings, and what was written is checked in
 * the captured log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "http/AuthenticatedHttpClient.h"
#include "http/HostProvider.h"
#include "http/HttpClient.h"
#include "support/LocalHttpsServer.h"
#include "support/RecordingResponseListener.h"

using namespace OrvaneClient::Http;
using namespace std::chrono_literals;
using OrvaneTest::Delivery;
using OrvaneTest::LocalHttpsServer;
using OrvaneTest::RecordingResponseListener;
using OrvaneTest::RecordedRequest;
using OrvaneTest::SharedCertificates;
using OrvaneTest::TestLog;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

namespace {

const char* const kClientId = "CLIENT-ID-1";
// TearDown searches the log for this text, so a test must not write it there itself.
const char* const kClientSecret = "CLIENT-SECRET-555";

// Counts the notifications, so a test can check both that one came and that no second one
// followed. The counters are atomic, so they can be read whichever thread raised them.
struct AuthEvents : public IAuthInternalListener {
    void OnAuthSuccess() override { ++success; }
    void OnAuthFailure() override { ++failure; }
    void OnAuthLost() override { ++lost; }
    std::atomic<int> success{0}, failure{0}, lost{0};
};

// An answer of the token endpoint: status and body.
struct TokenAnswer {
    int status;
    std::string body;
};

// `userId` goes in as raw JSON, so the caller brings the quotes: "\"12,345\"" makes a string and
// "42" a number. `n` names the tokens, so TokenBody(2) holds ACCESS-2 and REFRESH-2, and a test
// can tell from a bearer header which answer it came from.
std::string TokenBody(int n, const std::string& userId = "\"12,345\"", int expiresIn = 3600)
{
    return "{\"access_token\": \"ACCESS-" + std::to_string(n) + "\", \"refresh_token\": \"REFRESH-" +
           std::to_string(n) + "\", \"expires_in\": " + std::to_string(expiresIn) + ", \"user_id\": " + userId + "}";
}

class AuthenticatedHttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestLog::Start(); }

    // Order matters here: the server must exist before its address is given to the host provider,
    // and both routes stand before the client can send anything.
    void SetUp() override
    {
        TestLog::Clear();
        const auto& certificates = SharedCertificates();
        server.reset(new LocalHttpsServer(certificates.base.serverCertFile, certificates.base.serverKeyFile));
        // Set anew for each test, because each has its own server; this also undoes the dead
        // address that one test puts here.
        HostProvider::Instance()->setHost("auth", server->hostAndPort());
        server->route("/token", [this](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
            TokenAnswer answer;
            {
                // The count goes up before the answer is chosen, so the first request sees 1 and
                // by default gets ACCESS-1. `tokenAnswer` runs with the mutex held: it must not
                // lock `answerMutex` itself, and while it blocks, the data route waits too.
                std::lock_guard<std::mutex> lock(answerMutex);
                ++tokenCount;
                answer = tokenAnswer ? tokenAnswer(tokenCount) : TokenAnswer{200, TokenBody(tokenCount)};
            }
            response.setStatus(static_cast<HTTPServerResponse::HTTPStatus>(answer.status));
            response.setContentType("application/json");
            response.sendBuffer(answer.body.data(), answer.body.size());
        });
        // Echoes the bearer header it got; refuses the ones listed in `refused`.
        server->route("/api/data", [this](const RecordedRequest& seen, HTTPServerRequest&, HTTPServerResponse& response) {
            const std::string header = seen.header("Authorization");
            bool refuse = false;
            {
                std::lock_guard<std::mutex> lock(answerMutex);
                // Compares the whole header value, so entries need the scheme as well, such as
                // "Bearer ACCESS-1".
                for (const auto& value : refused) refuse = refuse || value == header;
            }
            response.setStatus(refuse ? HTTPServerResponse::HTTP_UNAUTHORIZED : HTTPServerResponse::HTTP_OK);
            response.setContentType("text/plain");
            // Sending the header back lets a test read from the response body which token really
            // went over the wire.
            response.send() << header;
        });

        http = new HttpClient(certificates.base.caFile);
        // The thread holds a plain pointer, so `http` must stay alive until TearDown has joined
        // it.
        worker = std::thread([client = http.get()] { client->Thread(); });
        events = new AuthEvents;
        auth = AuthenticatedHttpClient::Create(kClientId, kClientSecret, http, events);
        // The client reads the time from `now`, so a test expires a token by adding seconds to
        // that field.
        auth->SetClock([this] { return now.load(); });
    }

    // Finish comes first, because it lets Thread() return and the join end. The server stops after
    // that, so the worker is not left talking to a stopped one, and the log is read last, when
    // neither can add to it.
    void TearDown() override
    {
        http->Finish();
        worker.join();
        server->stop();
        // Nothing secret may have reached the log in any test.
        const std::string log = TestLog::Text();
        // The prefixes "ACCESS-" and "REFRESH-" cover the numbered tokens of TokenBody as well as
        // named ones such as ACCESS-OLD.
        for (const char* secret : {kClientSecret, "ACCESS-", "REFRESH-", "p&ss=w#rd", "TICKET-XYZ"}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked:\n" << log;
        }
    }

    // The plain client is polled first, so that an answer it delivers can be acted on by the
    // authenticated client in the same round.
    void Poll()
    {
        http->ProcessData();
        auth->ProcessData();
    }

    // Keeps polling for up to 20 s; callers assert on the result, so a condition that is not met
    // fails the test instead of hanging it.
    bool PollUntil(const std::function<bool()>& done)
    {
        return OrvaneTest::PollUntil(done, [this] { Poll(); }, 20s);
    }

    HttpRequest DataRequest()
    {
        HttpRequest request;
        request.scheme = HTTP_SCHEME_HTTPS;
        request.host = "127.0.0.1";
        request.port = server->port();
        request.path = "api/data";
        return request;
    }

    // Signs in with the server's next token answer, ACCESS-1 in a fresh test. The condition is a
    // total of 1, so it waits for the first success that a test sees.
    void SignIn()
    {
        auth->SignInWithRefreshToken("REFRESH-START");
        ASSERT_TRUE(PollUntil([&] { return events->success == 1; }));
    }

    std::unique_ptr<LocalHttpsServer> server;
    Poco::SharedPtr<HttpClient> http;
    // Must be joined before the fixture is destroyed, since destroying a joinable std::thread ends
    // the program.
    std::thread worker;
    Poco::SharedPtr<AuthEvents> events;
    AuthenticatedHttpClient::Ptr auth;
    // Seconds since the epoch. A token installed at the start value with a lifetime of 60 expires
    // at 1700000060.
    std::atomic<std::time_t> now{1700000000};

    // Guards the three fields below, which the server's handlers read while the test thread may
    // change them.
    std::mutex answerMutex;
    // Gets the number of the token request, counted from 1. While it is empty, the route answers
    // 200 with TokenBody of that number.
    std::function<TokenAnswer(int)> tokenAnswer;
    int tokenCount = 0;
    // Full Authorization values that the data route answers with 401.
    std::vector<std::string> refused;
};

}  // namespace

TEST_F(AuthenticatedHttpClientTest, RefreshTokenSignInStoresTokensAndNotifiesOnce)
{
    SignIn();
    // One more poll after the sign-in gives a second notification the chance to show up before the
    // counts are checked.
    Poll();
    EXPECT_EQ(auth->GetState(), AuthenticatedHttpClient::AUTH_STATE_AUTHENTICATED);
    EXPECT_EQ(auth->GetAccessToken(), "ACCESS-1");
    EXPECT_EQ(auth->GetRefreshToken(), "REFRESH-1");
    // The default body carries the user as the string "12,345"; the separator is dropped on the
    // way to the number.
    EXPECT_EQ(auth->GetUserIdentity(), 12345u);
    EXPECT_EQ(events->success, 1);
    EXPECT_EQ(events->lost, 0) << "signing out while signed out notifies nobody";
    EXPECT_EQ(events->failure, 0);

    const auto tokens = server->requestsTo("/token");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].method, "GET");
    // Comparing the whole query also fixes the order of the parameters and shows that nothing else
    // is sent.
    EXPECT_EQ(tokens[0].query,
              "client_id=CLIENT-ID-1&client_secret=CLIENT-SECRET-555&grant_type=refresh_token&refresh_token=REFRESH-START");
    EXPECT_EQ(tokens[0].header("Accept"), "application/json");
    EXPECT_EQ(tokens[0].header("Content-Type"), "application/json");
    // A sign-in by refresh token logs both a sign-in and a refresh request, and each must mask the
    // token.
    EXPECT_TRUE(TestLog::Contains("[Security] Performing a sign in request: refreshToken=********"));
    EXPECT_TRUE(TestLog::Contains("Performing a refresh request: refreshToken=********"));
    EXPECT_TRUE(TestLog::Contains("[Security] Finished authentication: access_token=********, refresh_token=********"));
}

TEST_F(AuthenticatedHttpClientTest, PasswordAndTicketSignInsSendTheirGrantsWhole)
{
    // The password holds characters with a meaning in a URL. Unescaped, the & would end the value
    // at "p" and the # would cut off the rest of the query.
    auth->SignInWithPassword("joe user", "p&ss=w#rd");
    ASSERT_TRUE(PollUntil([&] { return events->success == 1; }));
    auth->SignInWithSteam("TICKET-XYZ");
    ASSERT_TRUE(PollUntil([&] { return events->success == 2; }));
    EXPECT_EQ(events->lost, 1) << "the second sign-in signs the first one out";

    const auto tokens = server->requestsTo("/token");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].queryValue("grant_type"), "password");
    EXPECT_EQ(tokens[0].queryValue("username"), "joe user");
    EXPECT_EQ(tokens[0].queryValue("password"), "p&ss=w#rd") << "the password must arrive unsplit";
    EXPECT_EQ(tokens[0].queryValue("client_secret"), kClientSecret);
    EXPECT_EQ(tokens[1].queryValue("grant_type"), "steam_ticket");
    EXPECT_EQ(tokens[1].queryValue("steam_ticket"), "TICKET-XYZ");
    EXPECT_TRUE(TestLog::Contains("Performing a sign in request: username=joe user"));
    // The log gives just the length of the ticket: TICKET-XYZ has 10 characters.
    EXPECT_TRUE(TestLog::Contains("[Security] Performing a sign in request: steamAppTicket=(10 bytes)"));
    EXPECT_TRUE(TestLog::Contains("Clearing authentication"));
}

TEST_F(AuthenticatedHttpClientTest, TokenAnswersAreJudgedAndLoggedInOrder)
{
    struct Case {
        const char* name;
        TokenAnswer answer;
        bool succeeds;
        uint64_t userId;
        std::vector<std::string> lines;  // must appear in this order
        // Token requests that one sign-in is expected to make. The 503 case sets 4, the first try
        // and three resends; the others keep the default of 1, so a 400 is not tried again.
        size_t attempts = 1;
    };
    const std::vector<Case> cases = {
        {"error members without tokens",
         {400, R"({"error": "invalid_grant", "error_description": "expired"})"},
         false,
         0,
         {"Failed to get token: error=invalid_grant, errorDescription=expired",
          "Unable to fetch token from auth response", "Failed to authenticate"}},
        {"malformed", {200, "{\"access_token\": "}, false, 0, {"Could not deserialize response!", "Failed to authenticate"}},
        {"no user", {200, R"({"access_token": "A", "refresh_token": "R", "expires_in": 5})"}, false, 0,
         {"Unable to fetch user identity from auth response", "Failed to authenticate"}},
        {"user not a number", {200, TokenBody(9, "\"12ab\"")}, false, 0,
         {"Unable to fetch user identity from auth response"}},
        {"negative user", {200, TokenBody(9, "\"-5\"")}, false, 0, {"Unable to fetch user identity from auth response"}},
        {"server error", {503, "busy"}, false, 0,
         {"for resending due to server error", "Could not deserialize response!", "Failed to authenticate"}, 4},
        {"user as number", {200, TokenBody(9, "42")}, true, 42, {"Finished authentication"}},
        {"user with separators", {200, TokenBody(9, "\"1,234,567\"")}, true, 1234567, {"Finished authentication"}},
        {"error member beside tokens", {200, R"({"error": "warn", "access_token": "ACCESS-9", "refresh_token": "REFRESH-9", "expires_in": 60, "user_id": "7"})"},
         true, 7, {"Failed to get token: error=warn, errorDescription=", "Finished authentication"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a line logged by an earlier case can't satisfy this one.
        TestLog::Clear();
        {
            std::lock_guard<std::mutex> lock(answerMutex);
            tokenAnswer = [answer = c.answer](int) { return answer; };
            tokenCount = 0;
        }
        // A case that succeeded leaves the client signed in. Signing out before the counters are
        // zeroed keeps that loss out of this case's counts.
        auth->SignOut();
        // The server's recordings add up over all cases, so the attempts are checked as a
        // difference from this count.
        const size_t tokensBefore = server->countTo("/token");
        events->success = 0;
        events->failure = 0;
        events->lost = 0;
        auth->SignInWithRefreshToken("REFRESH-START");
        // Either outcome ends the wait; the checks below then tell which one it was.
        ASSERT_TRUE(PollUntil([&] { return events->success + events->failure > 0; }));
        EXPECT_EQ(events->success, c.succeeds ? 1 : 0);
        // Exactly one failure is expected even after four attempts, so resends must not notify on
        // their own.
        EXPECT_EQ(events->failure, c.succeeds ? 0 : 1);
        EXPECT_EQ(auth->GetState(), c.succeeds ? AuthenticatedHttpClient::AUTH_STATE_AUTHENTICATED
                                               : AuthenticatedHttpClient::AUTH_STATE_NONE);
        if (c.succeeds) {
            EXPECT_EQ(auth->GetUserIdentity(), c.userId);
        }
        EXPECT_EQ(server->countTo("/token"), tokensBefore + c.attempts);
        const auto lines = TestLog::Lines();
        // Moves forward through the log and is not reset between expectations, which is what
        // enforces their order. It stays on a matching line, so two expected texts may share one.
        // After a miss it stands at the end, and the remaining expectations of the case fail too.
        size_t at = 0;
        for (const auto& expected : c.lines) {
            while (at < lines.size() && lines[at].find(expected) == std::string::npos) ++at;
            EXPECT_LT(at, lines.size()) << "missing or out of order: " << expected << "\n" << TestLog::Text();
        }
    }
}

TEST_F(AuthenticatedHttpClientTest, UnreachableAuthHostFailsTheSignIn)
{
    // Replaces the address from SetUp before the sign-in, so the connection itself fails and no
    // token answer arrives.
    HostProvider::Instance()->setHost("auth", "127.0.0.1:" + std::to_string(OrvaneTest::UnusedLocalPort()));
    auth->SignInWithRefreshToken("REFRESH-START");
    ASSERT_TRUE(PollUntil([&] { return events->failure == 1; }));
    EXPECT_TRUE(TestLog::Contains("Got an error on token request"));
    EXPECT_TRUE(TestLog::Contains("Failed to authenticate"));
    EXPECT_EQ(auth->GetState(), AuthenticatedHttpClient::AUTH_STATE_NONE);
}

TEST_F(AuthenticatedHttpClientTest, RequestsBeforeSignInAreRefusedAtOnce)
{
    auto listener = new RecordingResponseListener;
    // The holder owns the listener; the plain pointer is kept beside it to read what was recorded.
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = DataRequest();
    auth->SendRequest(request, holder);
    ASSERT_EQ(listener->count(), 1u) << "refused on the calling thread, before any poll";
    EXPECT_TRUE(listener->at(0).error);
    EXPECT_EQ(listener->at(0).request.failure.kind, HttpFailure::NOT_SIGNED_IN);
    EXPECT_EQ(listener->at(0).request.failure.text, "not signed in");
    EXPECT_TRUE(TestLog::Contains("no request should be sent before login action"));
    EXPECT_EQ(server->countTo("/api/data"), 0u);
}

TEST_F(AuthenticatedHttpClientTest, RequestsCarryTheCurrentBearerInsteadOfTheirOwn)
{
    SignIn();
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = DataRequest();
    // Two spellings of the same header, neither in the usual case, check that replacing it ignores
    // case and removes all the copies.
    request.headers.add("authorization", "Basic c3R1ZmY=").add("AUTHORIZATION", "Bearer stale");
    auth->SendRequest(request, holder);
    // SendRequest changes the caller's request in place, so the replaced header can be counted
    // here.
    EXPECT_EQ(request.headers.count("Authorization"), 1u);
    ASSERT_TRUE(PollUntil([&] { return listener->count() == 1; }));
    EXPECT_EQ(listener->at(0).response.body, "Bearer ACCESS-1");
    EXPECT_TRUE(TestLog::Contains("[HttpTraffic] Sending request with authorization header: Bearer ********"));
}

TEST_F(AuthenticatedHttpClientTest, TokenIsUsedThroughItsLifetimeAndExpiresAfterIt)
{
    // Installs tokens directly, without a token request, so the server's count stays at 0 and the
    // lifetime starts at the current `now`.
    auth->SetAsAuthenticated("REFRESH-A", "ACCESS-A", 3600, 5);
    const std::time_t start = now;
    // The last second still belongs to the lifetime: at start + 3600 the token is valid, and at
    // start + 3601 it has expired.
    now = start + 3600;
    Poll();
    EXPECT_EQ(auth->GetState(), AuthenticatedHttpClient::AUTH_STATE_AUTHENTICATED);
    now = start + 3601;
    Poll();
    EXPECT_EQ(auth->GetState(), AuthenticatedHttpClient::AUTH_STATE_EXPIRED);
    EXPECT_EQ(server->countTo("/token"), 0u) << "with nothing waiting the refresh waits for a request";
    EXPECT_EQ(events->success + events->failure + events->lost, 0) << "installing tokens notifies nobody";
}

TEST_F(AuthenticatedHttpClientTest, ThreeRequestsWaitingForAnExpiredTokenShareOneRefresh)
{
    auth->SetAsAuthenticated("REFRESH-A", "ACCESS-A", 60, 5);
    // One second past the lifetime of 60, the first moment at which the token counts as expired.
    now += 61;
    Poll();
    ASSERT_EQ(auth->GetState(), AuthenticatedHttpClient::AUTH_STATE_EXPIRED);

    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        HttpRequest request = DataRequest();
        // The parameter tags each request, so the order of arrival can be read from the server's
        // recordings.
        request.parameters.add("n", std::to_string(i));
        ids.push_back(request.requestId);
        auth->SendRequest(request, holder);
    }
    ASSERT_TRUE(PollUntil([&] { return listener->count() == 3; }));
    const auto tokens = server->requestsTo("/token");
    // The first request starts the refresh, and the other two must wait for it rather than start
    // their own.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].queryValue("refresh_token"), "REFRESH-A");
    const auto data = server->requestsTo("/api/data");
    ASSERT_EQ(data.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(data[i].queryValue("n"), std::to_string(i)) << "sent in the order they were made";
        EXPECT_EQ(data[i].header("Authorization"), "Bearer ACCESS-1");
        EXPECT_EQ(listener->at(i).request.requestId, ids[i]);
    }
    EXPECT_EQ(events->success + events->failure + events->lost, 0) << "a refresh notifies nobody";
    EXPECT_EQ(TestLog::Count("Sending 3 scheduled requests"), 1u) << TestLog::Text();
}

TEST_F(AuthenticatedHttpClientTest, UnauthorizedForAnOlderHeaderOnlyResendsTheRequest)
{
    auth->SetAsAuthenticated("REFRESH-A", "ACCESS-OLD", 3600, 5);
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        refused.push_back("Bearer ACCESS-OLD");
    }
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = DataRequest();
    auth->SendRequest(request, holder);
    // Waits without polling: the server has seen the old token, but its refusal can't reach the
    // authenticated client until the test polls again.
    ASSERT_TRUE(server->waitForCount("/api/data", 1, 10s));
    // A newer token arrives before the refusal of the old one is delivered.
    auth->SetAsAuthenticated("REFRESH-B", "ACCESS-NEW", 3600, 5);

    ASSERT_TRUE(PollUntil([&] { return listener->count() == 1; }));
    EXPECT_EQ(auth->GetState(), AuthenticatedHttpClient::AUTH_STATE_AUTHENTICATED);
    EXPECT_EQ(listener->at(0).response.statusCode, 200) << "the caller hears only the resent request";
    EXPECT_EQ(listener->at(0).response.body, "Bearer ACCESS-NEW");
    // The refused header is no longer the current one, so the new token must be kept and no
    // refresh asked for.
    EXPECT_EQ(server->countTo("/token"), 0u);
    EXPECT_FALSE(TestLog::Contains("It was current authorization header that failed"));
}

TEST_F(AuthenticatedHttpClientTest, UnauthorizedForTheCurrentHeaderRefreshesAndResends)
{
    SignIn();
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        // Refuses just the first token. The refresh is the second token request and yields
        // ACCESS-2, which the data route accepts.
        refused.push_back("Bearer ACCESS-1");
    }
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = DataRequest();
    auth->SendRequest(request, holder);
    ASSERT_TRUE(PollUntil([&] { return listener->count() == 1; }));
    EXPECT_EQ(listener->at(0).response.statusCode, 200);
    EXPECT_EQ(listener->at(0).response.body, "Bearer ACCESS-2");
    EXPECT_EQ(server->countTo("/token"), 2u) << "the sign-in and one refresh";
    EXPECT_EQ(TestLog::Count("It was current authorization header that failed; invalidating access token"), 1u);
    // The count still stands at the one from the sign-in, because a refresh doesn't report
    // success.
    EXPECT_EQ(events->success, 1);
}

TEST_F(AuthenticatedHttpClientTest, SignOutClearsTokensAndNotifiesOnlyWhenSignedIn)
{
    // A sign-out with nobody signed in must stay silent; the same is checked again below after a
    // real sign-out.
    auth->SignOut();
    EXPECT_EQ(events->lost, 0);
    SignIn();
    auth->SignOut();
    EXPECT_EQ(events->lost, 1) << "heard on the signing-out thread at once";
    EXPECT_EQ(auth->GetState(), AuthenticatedHttpClient::AUTH_STATE_NONE);
    EXPECT_EQ(auth->GetAccessToken(), "");
    EXPECT_EQ(auth->GetRefreshToken(), "");
    auth->SignOut();
    EXPECT_EQ(events->lost, 1);

    // Unregistered listeners hear nothing more.
    auth->unregisterAuthListener(events);
    SignIn();
    EXPECT_EQ(events->success, 1);
}

TEST_F(AuthenticatedHttpClientTest, FailedRefreshLosesAuthAndKeepsRequestsUntilTheNextSignIn)
{
    auth->SetAsAuthenticated("REFRESH-A", "ACCESS-A", 60, 5);
    now += 61;
    Poll();
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        // SetAsAuthenticated makes no token request, so the refresh is number 1 and is refused,
        // while the later sign-in is number 2 and gets ACCESS-2.
        tokenAnswer = [](int n) {
            return n == 1 ? TokenAnswer{400, R"({"error": "invalid_grant"})"} : TokenAnswer{200, TokenBody(n)};
        };
    }
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest first = DataRequest();
    auth->SendRequest(first, holder);
    ASSERT_TRUE(PollUntil([&] { return events->lost == 1; }));
    EXPECT_TRUE(TestLog::Contains("Failed to refresh authentication"));
    // A failed refresh leaves the state at expired, not at none as a failed sign-in does, and the
    // request stays parked.
    EXPECT_EQ(auth->GetState(), AuthenticatedHttpClient::AUTH_STATE_EXPIRED);

    HttpRequest second = DataRequest();
    auth->SendRequest(second, holder);
    // About 100 ms of polling gives an unwanted second refresh time to reach the server before the
    // count is checked.
    for (int i = 0; i < 10; ++i) {
        Poll();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server->countTo("/token"), 1u) << "no second refresh while requests wait";
    EXPECT_EQ(listener->count(), 0u);

    auth->SignInWithRefreshToken("REFRESH-USER");
    ASSERT_TRUE(PollUntil([&] { return listener->count() == 2; }));
    // Both parked requests go out with the sign-in's token, including the one whose refresh had
    // failed.
    EXPECT_EQ(listener->at(0).response.body, "Bearer ACCESS-2");
    EXPECT_EQ(listener->at(1).response.body, "Bearer ACCESS-2");
    EXPECT_EQ(events->success, 1);
}

TEST_F(AuthenticatedHttpClientTest, TokenAnswerArrivingAfterSignOutIsIgnored)
{
    auth->SetAsAuthenticated("REFRESH-A", "ACCESS-A", 60, 5);
    now += 61;
    Poll();
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = DataRequest();
    auth->SendRequest(request, holder);  // parks it and starts a refresh
    // No poll happens between here and the sign-out, so the token answer is still undelivered when
    // the sign-out comes.
    ASSERT_TRUE(server->waitForCount("/token", 1, 10s));
    auth->SignOut();
    // An expired session still counts as signed in, so signing out of it reports the loss.
    EXPECT_EQ(events->lost, 1);
    ASSERT_TRUE(PollUntil([&] { return TestLog::Contains("Ignoring a token answer from before the last sign-out"); }));
    // One more poll, so that anything the ignored answer might have set off would show in the
    // checks below.
    Poll();
    EXPECT_EQ(auth->GetState(), AuthenticatedHttpClient::AUTH_STATE_NONE) << "a sign-out stays a sign-out";
    EXPECT_EQ(auth->GetAccessToken(), "");
    EXPECT_EQ(events->success, 0);
    EXPECT_EQ(server->countTo("/api/data"), 0u);
}

// The poller is not woken on a timer: a request sent once the token's lifetime is over, with no
// poll since, must still not go out with the old token.
TEST_F(AuthenticatedHttpClientTest, RequestAfterTheLifetimeWithoutAPollWaitsForTheRefresh)
{
    auth->SetAsAuthenticated("REFRESH-A", "ACCESS-A", 60, 5);
    now += 61;
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = DataRequest();
    auth->SendRequest(request, holder);
    // No poll has run since the clock moved, so SendRequest itself must have compared the time
    // with the expiry.
    EXPECT_EQ(auth->GetState(), AuthenticatedHttpClient::AUTH_STATE_EXPIRED);
    ASSERT_TRUE(PollUntil([&] { return listener->count() == 1; }));
    EXPECT_EQ(listener->at(0).response.body, "Bearer ACCESS-1");
    EXPECT_EQ(server->countTo("/token"), 1u);
    const auto data = server->requestsTo("/api/data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].header("Authorization"), "Bearer ACCESS-1");
    // The clock starts at 1700000000: 61 seconds on is the time of the request, and 60 seconds on
    // is the expiry.
    EXPECT_EQ(TestLog::Count("Assuming that current access token has expired: now=1700000061, expires=1700000060"), 1u);
}

// Work that another thread leaves for the next poll (a parked request cancelled, parked requests
// a new token lets go) wakes the poller through the client underneath.
TEST_F(AuthenticatedHttpClientTest, WorkLeftForTheNextPollWakesThePoller)
{
    // Atomic because the callback can run on the worker thread as well as on the thread that calls
    // the client.
    std::atomic<int> wakes{0};
    http->SetFinishedCallback([&] { ++wakes; });
    // Token answers are held, so only what the test does can wake the poller.
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    // Guarded by `holdMutex`. Once false it stays false, so token requests that come after the
    // release are answered without waiting.
    bool held = true;
    tokenAnswer = [&](int n) {
        std::unique_lock<std::mutex> lock(holdMutex);
        // The time limit keeps the server's handler from blocking for good if the test ends before
        // the release. The predicate copes with stray wake-ups and with a release that came first.
        holdChanged.wait_for(lock, 20s, [&] { return !held; });
        return TokenAnswer{200, TokenBody(n)};
    };
    auto release = [&] {
        {
            // Changed under the mutex, so a waiter can't check the old value and then miss the
            // notification.
            std::lock_guard<std::mutex> lock(holdMutex);
            held = false;
        }
        holdChanged.notify_all();
    };

    auth->SetAsAuthenticated("REFRESH-A", "ACCESS-A", 60, 5);
    now += 61;
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest first = DataRequest();
    auth->SendRequest(first, holder);
    ASSERT_TRUE(server->waitForCount("/token", 1, 10s));
    // Parking a request and starting its refresh leave nothing for the next poll, so neither may
    // wake the poller.
    EXPECT_EQ(wakes, 0);
    EXPECT_TRUE(auth->CancelScheduled(first.requestId));
    EXPECT_EQ(wakes, 1) << "a cancelled parked request is delivered by the next poll";
    Poll();
    // The cancellation reaches the listener from this poll.
    ASSERT_EQ(listener->count(), 1u);
    EXPECT_TRUE(listener->at(0).error);
    EXPECT_EQ(listener->at(0).request.failure.kind, HttpFailure::CANCELLED);

    HttpRequest second = DataRequest();
    auth->SendRequest(second, holder);
    // The cancelled request left nothing parked, so this one starts a second refresh, again
    // without a wake.
    EXPECT_EQ(wakes, 1);
    auth->SetAsAuthenticated("REFRESH-B", "ACCESS-B", 3600, 5);
    EXPECT_EQ(wakes, 2) << "a parked request goes out at the next poll";
    Poll();
    EXPECT_EQ(server->countTo("/api/data"), 0u) << "the one worker is still held by a refresh";
    // The request went out with the token it was let go by; the held refreshes may follow now.
    release();
    ASSERT_TRUE(PollUntil([&] { return listener->count() == 2; }));
    // Neither held refresh can explain this body, since their answers would carry ACCESS-1 and
    // ACCESS-2.
    EXPECT_EQ(listener->at(1).response.body, "Bearer ACCESS-B");
    // Both refreshes (one per request that found nothing parked) are answered before the end.
    ASSERT_TRUE(PollUntil([&] { return wakes >= 5; }));
}
