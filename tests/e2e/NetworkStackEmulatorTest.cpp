// The client's network stack (HTTP client, authenticated client, host registry, request factory,
// download manager, synchronous requests) driven against the local store emulator, run in-process
// on free ports of 127.0.0.1 with a private CA made when the program starts. The client is pointed
// at the emulator as a deployment points it at the store: through the ORVANE_* host settings with
// their ":port" and the bundle's "rootCA.pem". What the client sent is read from the emulator's
// request log; faults are the emulator's own.
#include "e2e/NetworkStackEmulatorSupport.h"

#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Array.h>
#include <Poco/Logger.h>
#include <Poco/SplitterChannel.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "subsystems/HttpManager.h"
#include "common/Logger.h"
#include "common/RecentMemoryBufferChannel.h"
#include "http/RequestFactory.h"
#include "http/TimeoutScale.h"
#include "subsystems/SyncHTTPRequest.h"
#include "support/TempDir.h"
#include "http/UrlPrinter.h"

using namespace OrvaneClient;
using namespace OrvaneClient::Http;
using namespace OrvaneEmulator;
using namespace OrvaneTest;
using namespace std::chrono_literals;

namespace {

const char* const kGameId = "7100";
const char* const kAddonId = "7101";  // published with the game, not owned by the account
const char* const kUserId = "4242";
// The account is added under the text id, while getUserDetails, setAsAuthenticated and the sign-in
// checks take the number, so this and kUserId must change together.
const uint64_t kUserNumber = 4242;
const char* const kUsername = "tester";
// Characters that would split or end a query value if the client sent them unencoded.
const char* const kPassword = "pa&ss=word#7";
// Spliced without quotes into the product description, so it has to stay a plain number; the depot
// manifest names of the file-part test are built from it too, for example
// "packed_1400000000.json".
const char* const kTimestamp = "1400000000";
// File sizes and offsets are computed from this, but the expected Range headers of the file-part
// test are written out as text, so a new value here needs new strings there.
const uint64_t kMiB = 1048576;

// Made once per program: certificates, a bundle trusting the private CA, the log with every
// category on, and the game's source files.
class StackEnvironment : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test. The support root and Config.json are in place
    // before Logger::Start, and the capture is attached right after it, so the tests can search
    // the log from any mark they take.
    void SetUp() override
    {
        m_root.reset(new TempDir);
        ::setenv("ORVANE_SUPPORT_ROOT", m_root->path().c_str(), 1);
        ::setenv("ORVANE_LOG_HOST", "127.0.0.1", 1);
        // The secrets test asserts that HttpTraffic and Security are enabled, so those two have to
        // stay in this list.
        WriteFile(m_root->file("Config.json"),
                  R"({"loggingChannels": ["HttpTraffic", "Browser", "JavaScript", "Security", "Endpoints",)"
                  R"( "DepotSelector", "FilesNeededForUpdate", "InstallProductDebug", "Timer"]})");
        m_logPath = m_root->file("Logs/OrvaneClient.log");
        Logger::Start("OrvaneClient", m_logPath);
        // The capture hangs on the root logger's splitter and so receives messages beside the
        // other channels. Without a splitter the throw ends the setup at once; otherwise tests
        // would dereference an m_capture that was not set.
        auto* splitter = dynamic_cast<Poco::SplitterChannel*>(Poco::Logger::root().getChannel().get());
        if (!splitter) throw std::runtime_error("the logger has no splitter to listen on");
        m_capture = new LineCapture;
        // The splitter takes its own reference, so the environment and the logger share the
        // capture and neither has to outlive the other.
        splitter->addChannel(m_capture);

        m_bundle.reset(new TestBundle(SharedCertificates().base.caFile));

        // big.bin has 3145728 + 4321 = 3150049 bytes, so cutting it into 1 MiB parts leaves a
        // short last one. first.bin is exactly 1 MiB, which puts second.bin at offset 1048576 of
        // the packed object. Different seeds make bytes taken from the wrong file show up.
        WriteFile(m_source.file("plain/data/big.bin"), Text("big", 3 * kMiB + 4321));
        WriteFile(m_source.file("packed/data/first.bin"), Text("first", kMiB));
        WriteFile(m_source.file("packed/data/second.bin"), Text("second", kMiB + 777));
    }

    // Runs after the last test. The manager is shut down while the bundle still exists, so it does
    // not run on past the files it was started with; the two directories stay until the
    // environment itself is destroyed.
    void TearDown() override
    {
        HttpManager::Shutdown();
        m_bundle.reset();
    }

    const std::string& logPath() const { return m_logPath; }
    LineCapture& capture() { return *m_capture; }
    const TempDir& source() const { return m_source; }

private:
    // Made in SetUp, unlike m_source, which exists from the moment the environment is constructed
    // during static initialisation.
    std::unique_ptr<TempDir> m_root;
    std::string m_logPath;
    Poco::AutoPtr<LineCapture> m_capture;
    std::unique_ptr<TestBundle> m_bundle;
    TempDir m_source;
};

// Registered during static initialisation, before main can start the tests. GoogleTest owns and
// deletes the environment, so nobody here may delete it. The call returns the base pointer, hence
// the cast. capture() can be used once SetUp has run.
StackEnvironment* const g_stack =
    static_cast<StackEnvironment*>(::testing::AddGlobalTestEnvironment(new StackEnvironment));

// The whole log file as it stands. The file branch does not flush after each line; a line longer
// than its write buffer pushes everything logged before it to disk.
std::string LogFileText()
{
    // The filler lands in the log like any other line. It consists of '~' alone, so it cannot
    // match a fragment the tests look for.
    Logger::LogInfo("%s", std::string(Logger::kMaxMessageLength, '~').c_str());
    return ReadFile(g_stack->logPath());
}

// ---------------------------------------------------------------------------------------------
// Fixture: one emulator per test with the game published and one account; the client's host
// settings point at it; a fresh download manager.

class NetworkStackEmulatorTest : public ::testing::Test {
protected:
    // The order matters: the emulator has to be running before its addresses can be asked for, and
    // the host settings are taken from it last. A failed ASSERT_ here makes GoogleTest skip the
    // test body, but TearDown still runs.
    void SetUp() override
    {
        // A fresh download manager for every test.
        HttpManager::Shutdown();
        HttpManager::Start();
        const TestCertificates& certificates = SharedCertificates().base;
        m_client.reset(new TestClient(certificates.caFile));

        const EmulatorOptions options = EmulatorOptionsFor(m_data.path(), certificates);
        std::string error;
        ASSERT_TRUE(m_emulator.start(options, error)) << error;
        // The account owns kGameId alone. The add-on is published below but not owned, which is
        // what turns its licence request into a 403 instead of a 404.
        ASSERT_TRUE(m_emulator.accounts().addAccount({kUserId, kUsername, kPassword, "", {kGameId}, {}}));
        // The first literal is wrapped in std::string because two character pointers cannot be
        // added. Ids are spliced inside quotes, the timestamp without. The depot folders "plain"
        // and "packed" are the directories the environment wrote under m_source; "packed": true
        // puts that depot's files one after another into a single object.
        const std::string description = std::string(R"({"gameId": ")") + kGameId + R"(", "installDirectory": "Stack Test",
            "name": "Stack Test", "timestamp": )" + kTimestamp + R"(,
            "gameIDs": [{"gameID": ")" + kGameId + R"(", "standalone": true, "name": {"en": "Stack Test"}},
                        {"gameID": ")" + kAddonId + R"(", "standalone": false, "dependencies": [")" + kGameId + R"("],
                         "name": {"en": "Stack Test Add-on"}}],
            "depots": [{"name": "plain", "folder": "plain", "gameIDs": [")" + kGameId + R"("]},
                       {"name": "packed", "folder": "packed", "gameIDs": [")" + kGameId + R"("], "packed": true}]})";
        ASSERT_TRUE(m_emulator.publishProductJson(description, g_stack->source().path(), m_published, error)) << error;

        for (const auto& setting : m_emulator.clientSettings()) {
            m_settings.emplace_back(new EnvScope(setting.first, setting.second));
        }
    }

    void TearDown() override
    {
        // The emulator first: stopping it cuts injected delays short, so no worker is left waiting.
        m_emulator.stop();
        HttpManager::Shutdown();
        // Undoes the shortened second of the timeout test. It is done here so that it also happens
        // when that test leaves early at a failed ASSERT_.
        TimeoutScale::Reset();
    }

    std::string https(const std::string& path) const { return "https://" + m_emulator.httpsAddress() + path; }

    // Tokens straight from the emulator's token endpoint, as another device of the user gets them.
    TokenAnswer tokensFromTheStore()
    {
        // The grant travels in the query, so each value is encoded: the password goes out as
        // pa%26ss%3Dword%237, while sent raw it would end at the first '&' and arrive as "pa". The
        // request also shows up in the emulator's log as a /token entry, so tests that count
        // refreshes have to look at grant_type.
        const Reply reply = m_client->fetch(https("/token?client_id=" + Encode(CLIENT_ID) + "&client_secret=" +
                                                  Encode(CLIENT_SECRET) + "&grant_type=password&username=" +
                                                  Encode(kUsername) + "&password=" + Encode(kPassword)));
        TokenAnswer answer;
        // ASSERT_ macros need a void function, so this helper reports with EXPECT_ and still
        // returns. If the body lacks a token, the fields of the answer are left empty.
        EXPECT_EQ(200, reply.status) << reply.error << reply.body;
        EXPECT_TRUE(ReadTokenAnswer(reply.body, answer)) << reply.body;
        return answer;
    }

    // What the web view does on the login page: show the form, post the credentials, and take the
    // code from the redirect to the client's own scheme.
    std::string codeFromTheLoginPage()
    {
        // The same three pairs are sent in the query of the GET and again at the head of the
        // posted form.
        const std::string query = "client_id=" + Encode(CLIENT_ID) +
                                  "&redirect_uri=" + Encode("orvaneclient://login_success") + "&response_type=code";
        const Reply form = m_client->fetch(https("/auth?" + query));
        EXPECT_EQ(200, form.status) << form.error;
        EXPECT_NE(std::string::npos, form.body.find("name=\"password\""));
        const Reply posted = m_client->fetch(https("/auth"), "POST", {},
                                             query + "&username=" + Encode(kUsername) + "&password=" + Encode(kPassword),
                                             "application/x-www-form-urlencoded");
        EXPECT_EQ(302, posted.status) << posted.error << posted.body;
        // The redirect leads to the client's own scheme, which is not an HTTP address to follow,
        // so the code is read from the Location header of the 302 itself.
        const std::string location = posted.header("location");
        const std::string prefix = "orvaneclient://login_success?code=";
        // rfind with position 0 can match at the very start or not at all, which makes it a
        // "starts with" test.
        EXPECT_EQ(0u, location.rfind(prefix, 0)) << location;
        // The EXPECT_ above has already recorded the failure; the empty string lets the caller
        // stop with its own assertion instead of parsing a wrong address.
        if (location.rfind(prefix, 0) != 0) return std::string();
        // The prefix ends in "?code=", so the first query pair exists and is the code.
        // getQueryParameters returns it decoded.
        return Poco::URI(location).getQueryParameters().at(0).second;
    }

    // Signs the download manager in with a refresh token the store handed out; blocks.
    void signInTheManager()
    {
        // Two steps: the test's own client obtains tokens with the password, then the manager
        // trades that refresh token for a session of its own. The tests that call this start a
        // PollingThread first.
        const TokenAnswer store = tokensFromTheStore();
        std::string refreshToken;
        uint64_t userIdentity = 0;
        // 1 means the store accepted the token; a token it does not know gives 2, as the
        // synchronous test shows. The new refresh token and the user's number come back through
        // the two reference arguments, and the manager must hold that same new token.
        ASSERT_EQ(1, SyncHTTPRequest::makeSignInRequest(store.refreshToken, refreshToken, userIdentity));
        EXPECT_EQ(kUserNumber, userIdentity);
        EXPECT_FALSE(refreshToken.empty());
        EXPECT_EQ(refreshToken, HttpManager::Instance()->getRefreshToken());
    }

    // Signs in by password while the test thread polls. A failed ASSERT_ leaves this helper, not
    // the test that called it.
    void signInOwnStack(OwnStack& stack)
    {
        stack.auth->SignInWithPassword(kUsername, kPassword);
        // The outcome leaves 0 on success and on failure alike, so this wait ends early in both
        // cases and the next line tells them apart.
        ASSERT_TRUE(stack.pollUntil([&] { return stack.waiter->outcome() != 0; }));
        ASSERT_EQ(1, stack.waiter->outcome());
        ASSERT_EQ(AuthenticatedHttpClient::AUTH_STATE_AUTHENTICATED, stack.auth->GetState());
    }

    // A synchronous request that must be answered; the response.
    HttpResponse answered(HttpRequest request, bool authenticated)
    {
        // The request is taken by value because makeRequest adds headers to what it is given; the
        // caller's copy stays as it was. An error status such as 403 counts as answered too, so
        // callers check statusCode themselves.
        HttpResponse response;
        EXPECT_EQ(SyncHTTPRequest::RESULT_ANSWERED,
                  SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_SINGLE_ATTEMPT, authenticated))
            << UrlPrinter::UrlToString(request);
        return response;
    }

    // Follows a link document of the products host to the document it names.
    Poco::JSON::Object::Ptr linkedDocument(const HttpRequest& linkRequest)
    {
        // Step one asks for a small document whose "link" member is a complete URL; step two
        // fetches that URL. Both go out with the bearer. When the first step gives no usable link,
        // the failure is recorded with the status and body, and the caller gets null.
        const HttpResponse link = answered(linkRequest, true);
        Poco::JSON::Object::Ptr object = ParseObject(link.body);
        if (link.statusCode != 200 || !object || !object->has("link")) {
            ADD_FAILURE() << UrlPrinter::UrlToString(linkRequest) << " -> " << link.statusCode << " " << link.body;
            return nullptr;
        }
        return ParseObject(answered(RequestFactory::getManifestOrBinaryFile(object->getValue<std::string>("link")), true).body);
    }

    // Declared before the emulator, and therefore destroyed after it, so the data directory
    // outlives the server that works in it.
    TempDir m_data;
    StoreEmulator m_emulator;
    Publisher::PublishedProduct m_published;
    // Plays the parties outside the client under test: the user's other device and the web view.
    // It trusts the same private CA.
    std::unique_ptr<TestClient> m_client;
    // Held by the fixture, so the settings stay in force through the test body and TearDown.
    // Pointers let the vector grow without moving the scopes themselves.
    std::vector<std::unique_ptr<EnvScope>> m_settings;
};

// ---------------------------------------------------------------------------------------------
// TLS

TEST(NetworkStackTlsTest, OnlyTheTrustedCaAndTheRightHostAreAccepted)
{
    // Uses no fixture, since certificate, key and trusted CA change with each case: every round
    // starts its own emulator and hands the CA file straight to its own client.
    const ServerCertificates& certificates = SharedCertificates();
    struct Case {
        const char* name;
        std::string serverCert;
        std::string serverKey;
        std::string clientCa;
        // True when a response is expected, false when the handshake must fail.
        bool answered;
    };
    // The first case is the control. The second keeps its server and changes the CA the client
    // trusts; the third keeps the CA and changes the server's certificate. A refusal can thus be
    // put down to the one thing that differs.
    const std::vector<Case> cases = {
        {"private CA", certificates.base.serverCertFile, certificates.base.serverKeyFile, certificates.base.caFile, true},
        {"unrelated CA", certificates.base.serverCertFile, certificates.base.serverKeyFile, certificates.base.otherCaFile,
         false},
        {"certificate for another host", certificates.otherHostCertFile, certificates.otherHostKeyFile,
         certificates.base.caFile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        StoreEmulator emulator;
        EmulatorOptions options;
        options.dataDir = data.path();
        options.certificateFile = c.serverCert;
        options.privateKeyFile = c.serverKey;
        std::string error;
        ASSERT_TRUE(emulator.start(options, error)) << error;

        MultiThreadedHttpClient client(1, c.clientCa);
        HttpRequest request =
            RequestFactory::getManifestOrBinaryFile("https://" + emulator.httpsAddress() + "/orvane-client-config.json");
        Poco::SharedPtr<RecordingResponseListener> listener(new RecordingResponseListener);
        // Taken before the request is handed over, because the worker may log its error before the
        // next statement runs here.
        const size_t mark = g_stack->capture().size();
        client.SendRequest(request, listener);
        // The worker performs the request, but the listener is called from ProcessData, so the
        // test has to keep polling until the delivery arrives.
        ASSERT_TRUE(PollUntil([&] { return listener->count() > 0; }, [&] { client.ProcessData(); }, 20s));
        const Delivery delivery = listener->first();

        const auto served = emulator.requestLog().entries();
        if (c.answered) {
            ASSERT_FALSE(delivery.error);
            EXPECT_EQ(200, delivery.response.statusCode);
            Poco::JSON::Object::Ptr document = ParseObject(delivery.response.body);
            ASSERT_TRUE(document) << delivery.response.body;
            EXPECT_EQ("online", document->getValue<std::string>("status"));
            ASSERT_EQ(1u, served.size());
            EXPECT_EQ("/orvane-client-config.json", served[0].path);
        } else {
            EXPECT_TRUE(delivery.error);
            // -1 stands for "no HTTP answer" and cannot be mistaken for a status the server sent.
            EXPECT_EQ(-1, delivery.response.statusCode);
            // The handshake failed, so no request reached the store's services.
            EXPECT_TRUE(served.empty());
            // The request id in the fragment keeps lines of other requests out of the count.
            // Exactly one line means one attempt.
            EXPECT_EQ(1u, g_stack->capture()
                              .since(mark, "Error occurred during PerformRequest (requestId: " + request.requestId + ")")
                              .size());
        }
        // The client stops first so that no worker is still talking to the server when it goes
        // down; the destructors run in the same order if an assertion leaves the loop early.
        client.Stop();
        emulator.stop();
    }
}

// ---------------------------------------------------------------------------------------------
// Resending after server errors

TEST_F(NetworkStackEmulatorTest, ServerErrorsAreResentThreeTimesThenDeliveredOnce)
{
    // The host of getAPIStatus comes from a global instead of the fixture's settings, so it is
    // redirected separately. Declared before the poller, it is restored after the poller is gone.
    ConfigurationHostScope configurationHost(m_emulator.httpsAddress());
    // Deliveries come from this thread about every 50 ms, so the test waits on the listener
    // instead of polling.
    PollingThread poller([] { HttpManager::ProcessDataThread(); }, 50ms);
    struct Case {
        int faultTimes;  // how many answers are 503
        int lastStatus;  // the status of the fourth and last attempt
        int usesLeft;    // of the fault afterwards
    };
    // With retries = 3 there are four attempts. Three faults: 503, 503, 503, 200. Four faults: the
    // last attempt is a 503 as well and the rule is used up. Six faults: four are used, so the
    // request ends with 503 and 6 - 4 = 2 uses remain.
    const std::vector<Case> cases = {{3, 200, 0}, {4, 503, 0}, {6, 503, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("503 answered " + std::to_string(c.faultTimes) + " times");
        // EntriesTo reads the whole log and armed() lists the rules in force, so both are emptied
        // to make the counts below belong to this case.
        m_emulator.faults().clear();
        m_emulator.requestLog().clear();
        FaultRule rule;
        rule.kind = FaultKind::Status;
        rule.route = "/orvane-client-config.json";
        rule.status = 503;
        rule.times = c.faultTimes;
        m_emulator.faults().add(rule);

        HttpRequest request = RequestFactory::getAPIStatus();
        request.retries = 3;
        Poco::SharedPtr<RecordingResponseListener> listener(new RecordingResponseListener);
        const size_t mark = g_stack->capture().size();
        HttpManager::Instance()->sendRequest(request, listener, false);
        ASSERT_TRUE(listener->waitFor(1, 20s));

        const auto attempts = EntriesTo(m_emulator, "/orvane-client-config.json");
        ASSERT_EQ(4u, attempts.size());
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(503, attempts[i].status) << "attempt " << i + 1;
        EXPECT_EQ(c.lastStatus, attempts[3].status);

        const Delivery delivery = listener->first();
        ASSERT_FALSE(delivery.error);
        EXPECT_EQ(c.lastStatus, delivery.response.statusCode);
        // The body is the last attempt's alone, not the attempts' bodies run together.
        Poco::JSON::Object::Ptr body = ParseObject(delivery.response.body);
        ASSERT_TRUE(body) << delivery.response.body;
        // A real answer is the configuration document with its "end_points"; an injected 503
        // carries a small document whose "error" is "injected".
        if (c.lastStatus == 200) {
            EXPECT_TRUE(body->has("end_points"));
        } else {
            EXPECT_EQ("injected", body->getValue<std::string>("error"));
        }
        // Four attempts have three gaps between them, so three resends are scheduled. The last
        // attempt schedules none, even when it is a 503.
        EXPECT_EQ(3u, g_stack->capture()
                          .since(mark, "Scheduling a request (requestId: " + request.requestId +
                                           ") for resending due to server error")
                          .size());

        // Nothing more comes: no fifth attempt, no second delivery.
        std::this_thread::sleep_for(300ms);
        // The 300 ms pause spans about six rounds of the 50 ms poller, time enough for a stray
        // resend or second delivery to show.
        EXPECT_EQ(1u, listener->count());
        EXPECT_EQ(4u, EntriesTo(m_emulator, "/orvane-client-config.json").size());
        const auto armed = m_emulator.faults().armed();
        // A rule that is used up drops out of armed(), so the list is empty in the first two cases
        // and holds one rule in the third.
        EXPECT_EQ(c.usesLeft == 0 ? 0u : 1u, armed.size());
        if (!armed.empty()) {
            EXPECT_EQ(c.usesLeft, armed[0].times);
        }
    }
}

// The counterpart of the test above: retries cover error answers from a server, while a connection
// that cannot be made is delivered as an error after a single attempt.
TEST_F(NetworkStackEmulatorTest, RefusedConnectionIsAnErrorAtOnceWhateverTheRetries)
{
    PollingThread poller([] { HttpManager::ProcessDataThread(); }, 50ms);
    // The port has no listener, so the connection is refused at once instead of running into a
    // timeout.
    HttpRequest request =
        RequestFactory::getManifestOrBinaryFile("https://127.0.0.1:" + std::to_string(UnusedLocalPort()) + "/x.json");
    request.retries = 3;
    Poco::SharedPtr<RecordingResponseListener> listener(new RecordingResponseListener);
    const size_t mark = g_stack->capture().size();
    HttpManager::Instance()->sendRequest(request, listener, false);
    ASSERT_TRUE(listener->waitFor(1, 20s));
    EXPECT_TRUE(listener->first().error);

    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(1u, listener->count());
    auto& capture = g_stack->capture();
    EXPECT_EQ(1u, capture.since(mark, "Error occurred during PerformRequest (requestId: " + request.requestId + ")").size());
    // The fragment stops right after the request id, ahead of the reason for the resend, so a
    // resend scheduled for a different reason would be found too.
    EXPECT_TRUE(capture.since(mark, "Scheduling a request (requestId: " + request.requestId + ")").empty());
}

// ---------------------------------------------------------------------------------------------
// Secrets and the log

TEST_F(NetworkStackEmulatorTest, NoSecretReachesTheLogWithEveryCategoryOn)
{
    // The checks further down look for things that must be absent, and they would pass without
    // proving anything if these categories were off.
    ASSERT_TRUE(Logger::IsChannelEnabled("HttpTraffic"));
    ASSERT_TRUE(Logger::IsChannelEnabled("Security"));
    PollingThread poller([] { HttpManager::ProcessDataThread(); }, 50ms);
    HttpManager::Ptr manager = HttpManager::Instance();
    std::string recentLines;
    // This buffer holds recent lines, so older ones may have left it by the end of the test. It is
    // therefore copied after each step; lines copied twice do no harm in a text that is only
    // searched.
    auto keepRecentLines = [&] { recentLines += RecentMemoryBufferChannel::Instance()->getContents(); };

    // Sign-in with the password.
    Poco::SharedPtr<AuthWaiter> waiter(new AuthWaiter);
    // Registered before the sign-in starts so that the outcome cannot arrive unheard.
    manager->registerAuthListener(waiter);
    manager->signInWithPassword(kUsername, kPassword);
    ASSERT_TRUE(waiter->waitFor(20s));
    ASSERT_EQ(1, waiter->outcome());
    manager->unregisterAuthListener(waiter);
    keepRecentLines();

    // Authenticated requests; the store then refuses the token (401 that kills it), so the client
    // refreshes and resends.
    EXPECT_EQ(200, answered(RequestFactory::getUserDetails(kUserNumber), true).statusCode);
    keepRecentLines();
    FaultRule expire;
    expire.kind = FaultKind::ExpireToken;
    expire.route = "/licences";
    m_emulator.faults().add(expire);
    const uint64_t beforeRefresh = LastSequence(m_emulator);
    EXPECT_EQ(200, answered(RequestFactory::getUserOwnProduct(kGameId), true).statusCode);
    // A used rule leaves the armed list, so an empty list proves that the 401 was really handed
    // out before the 200 came back.
    EXPECT_TRUE(m_emulator.faults().armed().empty());
    size_t refreshes = 0;
    for (const auto& entry : EntriesSince(m_emulator, beforeRefresh)) {
        // && binds tighter than ?:, so an entry counts when it is both a /token request and a
        // refresh grant.
        refreshes += entry.path == "/token" && QueryValue(entry, "grant_type") == "refresh_token" ? 1 : 0;
    }
    EXPECT_EQ(1u, refreshes);
    keepRecentLines();

    // A sign-in with the refresh token, then the authorization-code exchange of the login page.
    std::string refreshed;
    uint64_t userIdentity = 0;
    // Trades the token the manager holds at this moment, which gives the store one more pair of
    // tokens to be looked for in the logs.
    ASSERT_EQ(1, SyncHTTPRequest::makeSignInRequest(manager->getRefreshToken(), refreshed, userIdentity));
    EXPECT_EQ(200, answered(RequestFactory::getUserDetails(kUserNumber), true).statusCode);
    keepRecentLines();
    const std::string code = codeFromTheLoginPage();
    ASSERT_FALSE(code.empty());
    // Sent without a bearer: the code is the credential here. The manager does not take over the
    // tokens of this answer by itself, so they are installed by hand below.
    const HttpResponse exchange = answered(RequestFactory::getExchangeTokenRequest(code), false);
    ASSERT_EQ(200, exchange.statusCode) << exchange.body;
    TokenAnswer exchanged;
    ASSERT_TRUE(ReadTokenAnswer(exchange.body, exchanged));
    manager->setAsAuthenticated(exchanged.refreshToken, exchanged.accessToken,
                                static_cast<uint32_t>(exchanged.expiresIn), kUserNumber);
    EXPECT_EQ(200, answered(RequestFactory::getUserOwnProduct(kGameId), true).statusCode);
    // Shows that the manager switched to the exchanged token. The request above has already been
    // answered, so the newest /licences entry is the one it caused.
    EXPECT_EQ("Bearer " + exchanged.accessToken, EntriesTo(m_emulator, "/licences").back().header("Authorization"));
    keepRecentLines();
    manager->signOut();
    keepRecentLines();

    // Every secret that travelled, as the store received it (decoded and as sent) and answered it.
    std::map<std::string, std::set<std::string>> secrets;
    for (const auto& entry : m_emulator.requestLog().entries()) {
        const std::string authorization = entry.header("Authorization");
        // "Bearer " is seven characters long, and what follows is the token.
        if (authorization.rfind("Bearer ", 0) == 0) secrets["access token"].insert(authorization.substr(7));
        const std::pair<const char*, const char*> pairs[] = {{"client_secret", "client secret"},
                                                             {"password", "password"},
                                                             {"refresh_token", "refresh token"},
                                                             {"code", "authorization code"}};
        for (const auto& pair : pairs) {
            // Both forms are kept because a log could leak either one: the password is
            // "pa&ss=word#7" decoded and "pa%26ss%3Dword%237" as sent. Values that need no
            // encoding are equal in both forms and collapse into one.
            for (const std::string& value : {QueryValue(entry, pair.first), RawQueryValue(entry, pair.first)}) {
                // Most entries lack some of these pairs, which reads as "". An empty string is
                // found at position 0 of every text, so keeping it would fail every search below.
                if (!value.empty()) secrets[pair.second].insert(value);
            }
        }
    }
    // These come from answers, which the loop over the requests does not read, or are known to the
    // test itself.
    secrets["access token"].insert(exchanged.accessToken);
    secrets["refresh token"].insert(exchanged.refreshToken);
    secrets["refresh token"].insert(refreshed);
    secrets["authorization code"].insert(code);
    secrets["password"].insert(kPassword);
    secrets["client secret"].insert(CLIENT_SECRET);
    // Password grant, 401 refresh, refresh sign-in and code exchange each gave a new access token.
    EXPECT_GE(secrets["access token"].size(), 4u);
    EXPECT_GE(secrets["refresh token"].size(), 3u);
    // One code was issued and its two forms are equal; likewise the client secret needs no
    // encoding. A second value here would mean that something else was sent.
    EXPECT_EQ(1u, secrets["authorization code"].size());
    EXPECT_EQ(1u, secrets["client secret"].size());
    EXPECT_EQ(2u, secrets["password"].size());  // as typed, and percent-encoded on the wire

    const std::string fileText = LogFileText();
    const std::string captured = g_stack->capture().text();
    const std::vector<std::pair<const char*, const std::string*>> sinks = {
        {"log file", &fileText}, {"recent lines", &recentLines}, {"every line", &captured}};
    for (const auto& sink : sinks) {
        for (const auto& kind : secrets) {
            for (const auto& secret : kind.second) {
                // The message names the kind of secret and the place but leaves the value out, so
                // a failure does not print the secret itself.
                EXPECT_EQ(std::string::npos, sink.second->find(secret)) << kind.first << " in the " << sink.first;
            }
        }
    }
    // The traffic was logged, masked rather than left out.
    for (const char* fragment : {"client_secret=********", "password=********", "refresh_token=********",
                                 "code=********", "Authorization:Bearer ********", "\"access_token\":\"********\"",
                                 "Finished authentication: access_token=********, refresh_token=********"}) {
        // Without these the searches above would also pass on a log that recorded no traffic.
        EXPECT_NE(std::string::npos, fileText.find(fragment)) << fragment;
    }
    // The user name is not treated as a secret and stays readable in the log.
    EXPECT_NE(std::string::npos, fileText.find(std::string("username=") + kUsername));
}

// ---------------------------------------------------------------------------------------------
// Token expiry and 401 answers

TEST_F(NetworkStackEmulatorTest, ThreeRequestsWaitingForAnExpiredTokenShareOneRefresh)
{
    // A stack polled by the test itself lets the token run out at a chosen moment, with nothing
    // else polling in between.
    OwnStack stack;
    signInOwnStack(stack);
    const std::string oldHeader = "Bearer " + stack.auth->GetAccessToken();
    const std::string oldRefreshToken = stack.auth->GetRefreshToken();

    // The token's lifetime ends; the next poll notices, with nothing waiting yet.
    stack.clockOffset = 7200;
    // The clock now runs 7200 seconds ahead, past the token's lifetime. No request is waiting, so
    // the state turns to EXPIRED and no refresh is sent yet.
    stack.poll();
    ASSERT_EQ(AuthenticatedHttpClient::AUTH_STATE_EXPIRED, stack.auth->GetState());
    // Taken after the sign-in, so the entries counted below start with the refresh.
    const uint64_t mark = LastSequence(m_emulator);

    // The listeners append their names here as they are served. That happens inside poll() on this
    // same thread, so the vector needs no lock; it is declared before the listeners because they
    // keep its address.
    std::vector<std::string> order;
    struct Sent {
        std::string name;
        HttpRequest request;
        std::string path;
    };
    std::vector<Sent> sent = {
        {"licence", RequestFactory::getUserOwnProduct(kGameId), "/licences"},
        {"user", RequestFactory::getUserDetails(kUserNumber), std::string("/users/") + kUserId},
        {"games", RequestFactory::getUserProducts(kUserId), std::string("/games/user/") + kUserId},
    };
    std::vector<Poco::SharedPtr<RecordingResponseListener>> listeners;
    for (auto& s : sent) {
        listeners.emplace_back(new RecordingResponseListener(s.name, &order));
        // The token has expired, so the request is held back instead of going out with the old
        // header. The three then share one refresh and leave in the order they were handed over.
        stack.auth->SendRequest(s.request, listeners.back());
    }
    ASSERT_TRUE(stack.pollUntil([&] { return order.size() == 3; }));
    // A few more polls: nothing else may go out.
    for (int i = 0; i < 5; ++i) {
        // Five rounds of 20 ms give a second refresh or a repeated request about 100 ms to appear
        // in the log.
        std::this_thread::sleep_for(20ms);
        stack.poll();
    }

    const std::string newHeader = "Bearer " + stack.auth->GetAccessToken();
    EXPECT_NE(oldHeader, newHeader);
    EXPECT_EQ(AuthenticatedHttpClient::AUTH_STATE_AUTHENTICATED, stack.auth->GetState());
    const auto entries = EntriesSince(m_emulator, mark);
    // One refresh and three requests. Entry 0 is the refresh, so sent[i] is found at entries[i +
    // 1]: "user", at index 1, is entry 2.
    ASSERT_EQ(4u, entries.size());
    EXPECT_EQ("/token", entries[0].path);
    EXPECT_EQ("refresh_token", QueryValue(entries[0], "grant_type"));
    EXPECT_EQ(oldRefreshToken, QueryValue(entries[0], "refresh_token"));
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i].name);
        EXPECT_EQ(sent[i].path, entries[i + 1].path);
        EXPECT_EQ(newHeader, entries[i + 1].header("Authorization"));
        EXPECT_EQ(200, entries[i + 1].status);
        ASSERT_EQ(1u, listeners[i]->count());
        EXPECT_EQ(200, listeners[i]->first().response.statusCode);
    }
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<std::string>{"licence", "user", "games"}), order);
}

// A 401 speaks about the header it was sent with. If that header is still the current one, the
// token is expired and refreshed; if newer tokens have arrived meanwhile, they are kept and the
// request is just sent again.
TEST_F(NetworkStackEmulatorTest, UnauthorizedAnswerExpiresTheTokenOnlyForTheCurrentHeader)
{
    struct Case {
        const char* name;
        bool newerTokenMeanwhile;  // tokens from elsewhere installed before the 401 is delivered
        AuthenticatedHttpClient::EAuthState stateAfter401;
        size_t refreshes;
    };
    const std::vector<Case> cases = {
        {"401 to an older header", true, AuthenticatedHttpClient::AUTH_STATE_AUTHENTICATED, 0},
        {"401 to the current header", false, AuthenticatedHttpClient::AUTH_STATE_EXPIRED, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnStack stack;
        signInOwnStack(stack);
        const std::string firstHeader = "Bearer " + stack.auth->GetAccessToken();
        const uint64_t mark = LastSequence(m_emulator);
        const std::string userPath = std::string("/users/") + kUserId;

        // Used once, so the first request to /users/4242 gets the 401 and its resend reaches the
        // real service.
        FaultRule once;
        once.kind = FaultKind::Status;
        once.route = "/users/*";
        once.status = 401;
        once.times = 1;
        m_emulator.faults().add(once);
        HttpRequest request = RequestFactory::getUserDetails(kUserNumber);
        Poco::SharedPtr<RecordingResponseListener> listener(new RecordingResponseListener);
        stack.auth->SendRequest(request, listener);
        // The 401 has come back but is not delivered before the next poll.
        ASSERT_TRUE(m_emulator.requestLog().waitUntil(
            [&](const std::vector<LoggedRequest>& log) {
                // The wait watches the emulator's log and does not poll the client, so the 401
                // stays undelivered while the tokens may be swapped below.
                for (const auto& entry : log) {
                    if (entry.sequence > mark && entry.path == userPath && entry.status == 401) return true;
                }
                return false;
            },
            20s));
        if (c.newerTokenMeanwhile) {
            // The new pair is installed while the 401 is pending, so the header that failed is no
            // longer the current one by the time the answer is looked at.
            const TokenAnswer newer = tokensFromTheStore();
            stack.auth->SetAsAuthenticated(newer.refreshToken, newer.accessToken, newer.expiresIn, kUserNumber);
        }
        // Deliver the 401 alone (the HTTP client's poll) and look at the state it left.
        const size_t logMark = g_stack->capture().size();
        // stack.poll() would go on to the authenticated client's own ProcessData, which could
        // start the refresh and move the state on. Polling the HTTP client alone stops at the
        // point where the request has been put aside for later.
        ASSERT_TRUE(PollUntil([&] { return !g_stack->capture().since(logMark, "Scheduling a request for sending later").empty(); },
                              [&] { stack.http->ProcessData(); }, 20s));
        EXPECT_EQ(c.stateAfter401, stack.auth->GetState());
        EXPECT_EQ(c.newerTokenMeanwhile ? 0u : 1u,
                  g_stack->capture().since(logMark, "It was current authorization header that failed").size());

        // Now both clients are polled. The second case refreshes first and then resends; the first
        // can resend straight away with the newer token.
        ASSERT_TRUE(stack.pollUntil([&] { return listener->count() > 0; }));
        EXPECT_EQ(AuthenticatedHttpClient::AUTH_STATE_AUTHENTICATED, stack.auth->GetState());
        const std::string currentHeader = "Bearer " + stack.auth->GetAccessToken();
        // Holds in both cases: the header changed through the installed tokens or through the
        // refresh.
        EXPECT_NE(firstHeader, currentHeader);

        std::vector<LoggedRequest> userRequests, refreshes;
        for (const auto& entry : EntriesSince(m_emulator, mark)) {
            if (entry.path == userPath) userRequests.push_back(entry);
            // The test's own password grant for the newer tokens is not the client's doing.
            if (entry.path == "/token" && QueryValue(entry, "grant_type") == "refresh_token") refreshes.push_back(entry);
        }
        // The same request twice: first with the old header and a 401, then with the current
        // header and a 200. The listener hears of the second alone.
        ASSERT_EQ(2u, userRequests.size());
        EXPECT_EQ(firstHeader, userRequests[0].header("Authorization"));
        EXPECT_EQ(401, userRequests[0].status);
        EXPECT_EQ(currentHeader, userRequests[1].header("Authorization"));
        EXPECT_EQ(200, userRequests[1].status);
        EXPECT_EQ(c.refreshes, refreshes.size());
        ASSERT_EQ(1u, listener->count());
        EXPECT_EQ(200, listener->first().response.statusCode);
        m_emulator.faults().clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Synchronous requests

TEST_F(NetworkStackEmulatorTest, SyncRequestLogsEveryTimedOutAttemptAndFails)
{
    // The configuration host is a global of its own, so it is pointed at the emulator here; being
    // declared before the poller, it is restored after the poller has gone.
    ConfigurationHostScope configurationHost(m_emulator.httpsAddress());
    PollingThread poller([] { HttpManager::ProcessDataThread(); }, 50ms);
    // Longer than all five attempts together, so no late answer ends a later wait. Stopping the
    // emulator at the end cuts it short.
    FaultRule never;
    // A count of 0 puts no limit on the rule, so it holds for all five attempts.
    never.kind = FaultKind::Delay;
    never.route = "/orvane-client-config.json";
    never.delayMs = 30000;
    never.times = 0;
    m_emulator.faults().add(never);

    HttpRequest request = RequestFactory::getAPIStatus();
    // Counted in scaled seconds: with the scale set below, one "second" lasts 100 ms.
    request.timeout = 1;
    // Five one-second attempts in half a second.
    TimeoutScale::SetSecondForTesting(100ms);
    HttpResponse response;
    const size_t mark = g_stack->capture().size();
    EXPECT_EQ(SyncHTTPRequest::RESULT_FAILED,
              SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_FIVE_ATTEMPTS, false));
    // No attempt was answered, so there is no HTTP status to report.
    EXPECT_EQ(-1, response.statusCode);

    const auto warnings = g_stack->capture().since(mark, "SyncRequest: timeout");
    ASSERT_EQ(5u, warnings.size());
    // The remaining count falls from 4 on the first line to 0 on the fifth. The text gives the
    // timeout as requested, 1s, even though the scaled wait was 100 ms.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ("SyncRequest: timeout 1s exceeded (remaining attempts " + std::to_string(4 - i) + ") while fetching https://" +
                      m_emulator.httpsAddress() + "/orvane-client-config.json. RequestId: " + request.requestId + ".",
                  warnings[static_cast<size_t>(i)]);
    }
    // Every attempt reached the store, and none was answered.
    ASSERT_TRUE(m_emulator.requestLog().waitUntil([](const std::vector<LoggedRequest>& log) { return log.size() >= 5; }, 10s));
    const auto attempts = EntriesTo(m_emulator, "/orvane-client-config.json");
    EXPECT_EQ(5u, attempts.size());
    // The log shows status 0 for a request that has not been answered.
    for (const auto& attempt : attempts) EXPECT_EQ(0, attempt.status);
}

// A synchronous request counts as answered whatever status comes back; only the caller decides
// whether 403 or 404 is a failure.
TEST_F(NetworkStackEmulatorTest, SyncRequestReturnsEveryAnswerWhateverItsStatus)
{
    PollingThread poller([] { HttpManager::ProcessDataThread(); }, 50ms);
    std::string refreshToken;
    uint64_t userIdentity = 0;
    // The store refuses an unknown refresh token, which gives 2 instead of 1 and leaves the output
    // string empty. It runs before the real sign-in, so the manager has no session yet.
    EXPECT_EQ(2, SyncHTTPRequest::makeSignInRequest("not-a-token-of-this-store", refreshToken, userIdentity));
    EXPECT_TRUE(refreshToken.empty());
    signInTheManager();

    struct Case {
        const char* name;
        HttpRequest request;
        bool authenticated;
        int status;
    };
    // The same /licences route gives four statuses: 200 for the owned game, 403 for the add-on
    // that is published but not owned, 404 for an id the store does not have, and 401 for the
    // owned game when the bearer is left out although the manager is signed in.
    const std::vector<Case> cases = {
        {"owned game's licence", RequestFactory::getUserOwnProduct(kGameId), true, 200},
        {"add-on not owned", RequestFactory::getUserOwnProduct(kAddonId), true, 403},
        {"unknown game", RequestFactory::getUserOwnProduct("999999"), true, 404},
        {"licence asked without the bearer", RequestFactory::getUserOwnProduct(kGameId), false, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t mark = LastSequence(m_emulator);
        // The cases are const, and makeRequest writes added headers into the request it gets.
        HttpRequest request = c.request;
        HttpResponse response;
        ASSERT_EQ(SyncHTTPRequest::RESULT_ANSWERED,
                  SyncHTTPRequest::makeRequest(request, response, SyncHTTPRequest::POLICY_SINGLE_ATTEMPT, c.authenticated));
        EXPECT_EQ(c.status, response.statusCode);
        EXPECT_EQ(request.requestId, response.requestId);

        const auto entries = EntriesSince(m_emulator, mark);
        // One entry per case, the 401 included: no refresh and no resend follows.
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ("/licences", entries[0].path);
        EXPECT_EQ(c.status, entries[0].status);
        // The request comes back with the headers added on the way, the bearer among them.
        const auto sentAuthorization = request.headers.find("authorization");
        if (c.authenticated) {
            ASSERT_NE(request.headers.end(), sentAuthorization);
            EXPECT_EQ(entries[0].header("Authorization"), sentAuthorization->second);
        } else {
            EXPECT_EQ(request.headers.end(), sentAuthorization);
            // Tests that the header is absent, which an empty value would not show.
            EXPECT_FALSE(HasHeader(entries[0], "Authorization"));
        }
        if (c.status == 200) {
            Poco::JSON::Object::Ptr body = ParseObject(response.body);
            ASSERT_TRUE(body) << response.body;
            EXPECT_EQ(kGameId, body->getValue<std::string>("gameId"));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// File parts

TEST_F(NetworkStackEmulatorTest, FilePartsAreExactlyTheRequestedBytesOfThePublishedFile)
{
    // Each file is found the way a download finds it: depot manifest, then the file's entry, then
    // a link for its object, then the part itself, whose bytes are compared with the source on
    // disk.
    PollingThread poller([] { HttpManager::ProcessDataThread(); }, 50ms);
    signInTheManager();

    struct Case {
        const char* name;
        const char* depot;
        const char* path;
        // partOffset counts from the start of the file and this from the start of the object; the
        // Range header needs their sum.
        uint64_t expectedBase;  // the file's offset in its depot object, from the manifest
        uint64_t partOffset;
        uint64_t partSize;
        const char* range;  // "" for none
        int status;
        uint64_t firstByte;  // of the source file
        uint64_t length;
    };
    // The range runs from base + partOffset to base + partOffset + partSize - 1. Packed: 1048576 +
    // 0 up to 1048576 + 1048576 - 1 = 2097151. Last part: 3145728 up to 3145728 + 4321 - 1 =
    // 3150048. A part size of 0 asks for the whole file, so no Range is sent and the status is 200
    // instead of 206.
    const std::vector<Case> cases = {
        {"second file of a packed object", "packed", "data/second.bin", kMiB, 0, kMiB, "bytes=1048576-2097151", 206, 0, kMiB},
        {"second part of a plain file", "plain", "data/big.bin", 0, kMiB, kMiB, "bytes=1048576-2097151", 206, kMiB, kMiB},
        {"short last part", "plain", "data/big.bin", 0, 3 * kMiB, 4321, "bytes=3145728-3150048", 206, 3 * kMiB, 4321},
        {"whole file", "plain", "data/big.bin", 0, 0, 0, "", 200, 0, 3 * kMiB + 4321},
    };
    std::map<std::string, Poco::JSON::Array::Ptr> depotFiles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three cases use the plain depot; its manifest is fetched once and kept.
        if (!depotFiles.count(c.depot)) {
            Poco::JSON::Object::Ptr manifest = linkedDocument(
                RequestFactory::getDepotManifestUrl(kGameId, std::string(c.depot) + "_" + kTimestamp + ".json"));
            ASSERT_TRUE(manifest);
            depotFiles[c.depot] = manifest->getObject("depot")->getArray("files");
        }
        Poco::JSON::Object::Ptr item;
        for (size_t i = 0; i < depotFiles[c.depot]->size(); ++i) {
            Poco::JSON::Object::Ptr candidate = depotFiles[c.depot]->getObject(static_cast<unsigned>(i));
            if (candidate->getValue<std::string>("path") == c.path) item = candidate;
        }
        // Still null when no entry of the manifest has the wanted path.
        ASSERT_TRUE(item);
        const uint64_t base = item->getValue<Poco::UInt64>("offset");
        // second.bin starts where the 1 MiB first.bin ends; a file of the plain depot starts at 0
        // of its own object.
        ASSERT_EQ(c.expectedBase, base);
        const std::string url = item->getValue<std::string>("url");
        // The key is the last path segment. Without a slash, npos + 1 wraps to 0 and the whole
        // string is taken.
        const std::string key = url.substr(url.rfind('/') + 1);
        const HttpResponse linkAnswer = answered(RequestFactory::getDepotBinaryFileUrl(kGameId, kTimestamp, key), true);
        Poco::JSON::Object::Ptr link = ParseObject(linkAnswer.body);
        ASSERT_TRUE(link && link->has("link")) << linkAnswer.statusCode << " " << linkAnswer.body;
        const std::string secureUrl = link->getValue<std::string>("link");

        // Taken after the manifest and link requests, so the download is the one entry that
        // follows.
        const uint64_t mark = LastSequence(m_emulator);
        Poco::SharedPtr<RecordingResponseListener> listener(new RecordingResponseListener);
        HttpManager::Instance()->downloadFilePart(secureUrl, base, c.partOffset, c.partSize, listener);
        ASSERT_TRUE(listener->waitFor(1, 30s));
        const Delivery delivery = listener->first();
        ASSERT_FALSE(delivery.error);
        EXPECT_EQ(c.status, delivery.response.statusCode);

        const auto entries = EntriesSince(m_emulator, mark);
        ASSERT_EQ(1u, entries.size());
        // Paths are compared without the query, which the link may carry as well.
        EXPECT_EQ(Poco::URI(secureUrl).getPath(), entries[0].path);
        // True when the header is missing exactly in the case that expects none.
        EXPECT_EQ(std::string(c.range).empty(), !HasHeader(entries[0], "Range"));
        EXPECT_EQ(c.range, entries[0].header("Range"));
        EXPECT_TRUE(HasHeader(entries[0], "Authorization"));

        const std::string source = ReadFile(g_stack->source().file(std::string(c.depot) + "/" + c.path));
        // substr quietly shortens a range that runs past the end, so a source file that is too
        // small is caught here first.
        ASSERT_GE(source.size(), c.firstByte + c.length);
        const std::string expected = source.substr(c.firstByte, c.length);
        const std::string& body = delivery.response.body;
        ASSERT_EQ(expected.size(), body.size());
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, up to 3 MiB each;
        // the digests are enough to tell them apart.
        EXPECT_TRUE(expected == body) << "md5 " << Md5(body) << " instead of " << Md5(expected);
    }
}

}  // namespace
