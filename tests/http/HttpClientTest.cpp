/*
 * Drives the HTTP client against local servers and checks what reaches the server, the listener
 * and the log. A test queues requests with SendRequest, worker threads perform them, and the
 * outcome reaches the listener when the test thread calls ProcessData. The tests cover TLS checks,
 * resending, size limits, buffer reuse, connection reuse, timeouts, cancelling and masking in the
 * log. The log, the time scale and the part buffer pool belong to the whole process, so they are
 * cleared or reset around the tests that use them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "http/HttpClient.h"
#include "http/PartBufferPool.h"
#include "http/TimeoutScale.h"
#include "support/LocalHttpsServer.h"
#include "support/RecordingResponseListener.h"
#include "http/UrlPrinter.h"

using namespace OrvaneClient::Http;
using namespace std::chrono_literals;
using OrvaneTest::Delivery;
using OrvaneTest::LocalHttpsServer;
using OrvaneTest::RecordingResponseListener;
using OrvaneTest::PollUntil;
using OrvaneTest::RecordedRequest;
using OrvaneTest::SharedCertificates;
using OrvaneTest::TestLog;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

namespace {

// Throws from both callbacks, to show that an exception in one listener neither escapes
// ProcessData nor keeps other listeners from their answers.
class ThrowingListener : public IHttpClient::IResponseListener {
public:
    void OnResponse(const HttpRequest&, const HttpResponse&) override { throw std::runtime_error("listener broke"); }
    void OnError(const HttpRequest&) override { throw std::runtime_error("listener broke"); }
};

// Worker threads of a client, finished and joined on destruction.
class Workers {
public:
    Workers(HttpClient& client, int count) : m_client(client)
    {
        // The lambda captures what the parameter refers to, the client itself, so it stays valid
        // after the constructor returns. The client must outlive this object, which is why tests
        // declare the client first.
        for (int i = 0; i < count; ++i) m_threads.emplace_back([&client] { client.Thread(); });
    }
    ~Workers()
    {
        // Finish has to come before the joins: it is what makes client.Thread() return, and
        // without it join would wait forever.
        m_client.Finish();
        for (auto& thread : m_threads) thread.join();
    }

private:
    HttpClient& m_client;
    std::vector<std::thread> m_threads;
};

// Takes the path without its leading slash: "hello" arrives at the server as "/hello". Retries and
// timeout keep their defaults, so a test that depends on either sets it on the result.
HttpRequest MakeRequest(EHttpScheme scheme, uint16_t port, const std::string& path)
{
    HttpRequest request;
    request.scheme = scheme;
    request.host = "127.0.0.1";
    request.port = port;
    request.path = path;
    request.method = HTTP_METHOD_GET;
    request.version = HTTP_VERSION_1_1;
    return request;
}

class HttpClientTest : public ::testing::Test {
protected:
    // The log is started once for the suite and emptied before each test, so the counts that tests
    // expect cover their own lines only.
    static void SetUpTestSuite() { TestLog::Start(); }
    void SetUp() override { TestLog::Clear(); }
    // Runs even when an assertion has ended the test early, so a shortened second does not carry
    // over into the next test.
    void TearDown() override { TimeoutScale::Reset(); }

    // Polls like the owner does until `count` deliveries reached `listener`.
    static bool Deliver(HttpClient& client, const RecordingResponseListener& listener, size_t count = 1)
    {
        // The callbacks run inside ProcessData, so waiting without calling it would never see a
        // delivery. The result is false if 30 seconds pass first. More than the wanted number may
        // have arrived on success, so a test that needs an exact number checks it separately.
        return PollUntil([&] { return listener.count() >= count; }, [&] { client.ProcessData(); }, 30s);
    }
};

}  // namespace

TEST_F(HttpClientTest, TlsTrustsOnlyTheBundledCaAndChecksHostNames)
{
    const auto& certificates = SharedCertificates();
    struct Case {
        const char* name;
        std::string caFile, certFile, keyFile;
        bool succeeds;
        const char* reason;  // part of the failure's text
    };
    // The first case is the only one where both the issuer and the host name fit. The second
    // trusts a different CA for the same server certificate, the third keeps the right CA but has
    // the server present a certificate made out to another host. Each failing case therefore
    // breaks one check alone.
    const std::vector<Case> cases = {
        {"private CA", certificates.base.caFile, certificates.base.serverCertFile, certificates.base.serverKeyFile, true,
         ""},
        {"unrelated CA", certificates.base.otherCaFile, certificates.base.serverCertFile,
         certificates.base.serverKeyFile, false, "unable to get local issuer certificate (certificate CN=127.0.0.1)"},
        {"certificate for another host", certificates.base.caFile, certificates.otherHostCertFile,
         certificates.otherHostKeyFile, false, "Unacceptable certificate from 127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLog::Clear();
        LocalHttpsServer server(c.certFile, c.keyFile);
        server.routeFixed("/hello", 200, "{\"ok\": true}");
        HttpClient client(c.caFile);
        Workers workers(client, 1);
        auto listener = new RecordingResponseListener;
        // The counted holder keeps the listener alive; the raw pointer is there to read what it
        // recorded.
        IHttpClient::ListenerPtr holder(listener);

        HttpRequest request = MakeRequest(HTTP_SCHEME_HTTPS, server.port(), "hello");
        // Retries are left available on purpose: the single error line expected below shows that a
        // failed verification does not use them.
        request.retries = 3;
        client.SendRequest(request, holder);
        ASSERT_TRUE(Deliver(client, *listener));
        // Deliver is content with one or more, so this rules out a second delivery.
        ASSERT_EQ(listener->count(), 1u);
        const Delivery& delivery = listener->at(0);
        EXPECT_EQ(delivery.error, !c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(delivery.response.statusCode, 200);
            EXPECT_EQ(delivery.response.body, "{\"ok\": true}");
            EXPECT_EQ(delivery.response.requestId, request.requestId);
            EXPECT_EQ(server.countTo("/hello"), 1u);
        } else {
            // OnError hands over no response, so -1 stands for an answer that never came.
            EXPECT_EQ(delivery.response.statusCode, -1);
            EXPECT_EQ(server.countTo("/hello"), 0u) << "nothing may be sent to an unverified server";
            EXPECT_EQ(delivery.request.failure.kind, HttpFailure::TLS_VERIFICATION) << delivery.request.failure.text;
            EXPECT_NE(delivery.request.failure.text.find(c.reason), std::string::npos) << delivery.request.failure.text;
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for a prefix.
            EXPECT_EQ(delivery.request.failure.text.rfind("TLS verification failed for 127.0.0.1:" +
                                                              std::to_string(server.port()) + ": ",
                                                          0),
                      0u)
                << delivery.request.failure.text;
            EXPECT_EQ(TestLog::Count("Error occurred during PerformRequest (requestId: " + request.requestId +
                                     ") for url https://127.0.0.1:" + std::to_string(server.port()) + "/hello: "),
                      1u)
                << TestLog::Text();
        }
    }
}

TEST_F(HttpClientTest, MissingCaFileMakesHttpsFailButNotPlainHttp)
{
    LocalHttpsServer plain;
    plain.routeFixed("/p", 200, "plain");
    HttpClient client("/nonexistent/rootCA.pem");
    // The constructor reports an unusable CA file in the log instead of throwing, and the client
    // stays usable for plain HTTP. Tests that need no TLS rely on this and pass the same path.
    EXPECT_EQ(TestLog::Count("Unable to set up TLS with the CA file /nonexistent/rootCA.pem"), 1u) << TestLog::Text();
    Workers workers(client, 1);
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);

    HttpRequest secure = MakeRequest(HTTP_SCHEME_HTTPS, plain.port(), "p");
    HttpRequest insecure = MakeRequest(HTTP_SCHEME_HTTP, plain.port(), "p");
    // The single worker takes requests in the order they were queued, so delivery 0 belongs to the
    // https request and delivery 1 to the plain one.
    client.SendRequest(secure, holder);
    client.SendRequest(insecure, holder);
    ASSERT_TRUE(Deliver(client, *listener, 2));
    EXPECT_TRUE(listener->at(0).error);
    EXPECT_FALSE(listener->at(1).error);
    EXPECT_EQ(listener->at(1).response.body, "plain");
}

TEST_F(HttpClientTest, ServerErrorsAreResentWhileRetriesLastAndOnlyTheLastAnswerIsDelivered)
{
    struct Case {
        int failures;  // 503 answers before a 200
        int retries;
        int expectedAttempts;
        int expectedStatus;
    };
    // The first attempt is not counted as a retry, so 3 retries allow 4 attempts and the last 503
    // is delivered. With one failure the second attempt gets the 200 and two retries stay unused.
    // With no retries the first 503 is final.
    const std::vector<Case> cases = {
        {100, 3, 4, 503},
        {1, 3, 2, 200},
        {100, 0, 1, 503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("failures " + std::to_string(c.failures) + ", retries " + std::to_string(c.retries));
        TestLog::Clear();
        LocalHttpsServer server;
        std::atomic<int> attempts{0};
        server.route("/busy", [&](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
            const int attempt = ++attempts;
            // Attempts count from 1: with failures at 1, attempt 1 gets the 503 and attempt 2 the
            // 200.
            response.setStatus(attempt <= c.failures ? HTTPServerResponse::HTTP_SERVICE_UNAVAILABLE
                                                     : HTTPServerResponse::HTTP_OK);
            response.set("X-Attempt", std::to_string(attempt));
            response.send() << "attempt " << attempt;
        });
        HttpClient client("/nonexistent/rootCA.pem");
        Workers workers(client, 2);
        auto listener = new RecordingResponseListener;
        IHttpClient::ListenerPtr holder(listener);
        HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "busy");
        request.retries = c.retries;
        client.SendRequest(request, holder);

        ASSERT_TRUE(Deliver(client, *listener));
        // Nothing else may arrive afterwards.
        for (int i = 0; i < 5; ++i) {
            client.ProcessData();
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(listener->count(), 1u);
        const Delivery& delivery = listener->at(0);
        // A 503 is still an answer, so it arrives through OnResponse. OnError is kept for requests
        // that got no usable answer.
        EXPECT_FALSE(delivery.error);
        EXPECT_EQ(delivery.response.statusCode, c.expectedStatus);
        EXPECT_EQ(delivery.response.body, "attempt " + std::to_string(c.expectedAttempts));
        EXPECT_EQ(delivery.response.headers.count("X-Attempt"), 1u) << "a resent request starts a fresh response";
        EXPECT_EQ(attempts.load(), c.expectedAttempts);
        // One line for each resend: 4 attempts log 3 of them, a single attempt logs none.
        EXPECT_EQ(TestLog::Count("Scheduling a request (requestId: " + request.requestId +
                                 ") for resending due to server error"),
                  static_cast<size_t>(c.expectedAttempts - 1));
    }
}

TEST_F(HttpClientTest, RefusedConnectionIsAnImmediateErrorWithoutResending)
{
    HttpClient client("/nonexistent/rootCA.pem");
    Workers workers(client, 1);
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, OrvaneTest::UnusedLocalPort(), "x");
    request.retries = 3;
    client.SendRequest(request, holder);
    ASSERT_TRUE(Deliver(client, *listener));
    EXPECT_TRUE(listener->at(0).error);
    // Unlike a 5xx answer, a refused connection spends no retry, so the delivered request still
    // has all 3.
    EXPECT_EQ(listener->at(0).request.retries, 3);
    EXPECT_EQ(listener->at(0).request.failure.kind, HttpFailure::CONNECTION_REFUSED);
    EXPECT_EQ(listener->at(0).request.failure.text, "connection refused by 127.0.0.1:" + std::to_string(request.port));
    EXPECT_EQ(TestLog::Count("Error occurred during PerformRequest"), 1u) << TestLog::Text();
    EXPECT_EQ(TestLog::Count("for resending"), 0u);
}

TEST_F(HttpClientTest, BodiesAreLimitedTo100MiB)
{
    const Poco::Int64 limit = HttpClient::kMaxResponseSize;
    // Pins the number itself, 100 * 1024 * 1024, so that changing the constant fails here and not
    // just in the cases derived from it.
    ASSERT_EQ(limit, 104857600);
    struct Case {
        const char* name;
        Poco::Int64 declared;  // -1: chunked
        Poco::Int64 sent;
        bool succeeds;
    };
    // The first case sends no body at all, so the refusal must come from the declared length
    // alone. The third declares nothing, so the excess shows only while reading. The middle one
    // proves that the limit itself is still allowed.
    const std::vector<Case> cases = {
        {"declared one byte too many", limit + 1, 0, false},
        {"exactly the limit", limit, limit, true},
        {"undeclared and too long", -1, limit + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLog::Clear();
        LocalHttpsServer server;
        server.route("/big", [&](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
            if (c.declared >= 0)
                response.setContentLength64(c.declared);
            else
                response.setChunkedTransferEncoding(true);
            std::ostream& out = response.send();
            const std::string block(1 << 20, 'z');
            // Writes blocks of 1 MiB and a shorter last one: limit + 1 takes 100 full blocks and
            // then a single byte. Testing the stream ends the loop once the client has hung up,
            // since the rest could no longer be sent.
            for (Poco::Int64 left = c.sent; left > 0 && out;) {
                const Poco::Int64 count = std::min<Poco::Int64>(left, static_cast<Poco::Int64>(block.size()));
                out.write(block.data(), static_cast<std::streamsize>(count));
                left -= count;
            }
        });
        HttpClient client("/nonexistent/rootCA.pem");
        Workers workers(client, 1);
        auto listener = new RecordingResponseListener;
        IHttpClient::ListenerPtr holder(listener);
        HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "big");
        client.SendRequest(request, holder);
        ASSERT_TRUE(Deliver(client, *listener));
        const Delivery& delivery = listener->at(0);
        EXPECT_EQ(delivery.error, !c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(static_cast<Poco::Int64>(delivery.response.body.size()), limit);
            EXPECT_EQ(delivery.response.statusCode, 200);
        } else {
            // A declared length is reported as it stands. A chunked body is reported as limit + 1,
            // because reading stops at the first byte over the limit, whatever else the server
            // would send.
            const std::string size = std::to_string(c.declared >= 0 ? c.declared : limit + 1);
            EXPECT_EQ(TestLog::Count("Invalid response size: " + size), 1u) << TestLog::Text();
            EXPECT_EQ(delivery.request.failure.kind, HttpFailure::INVALID_RESPONSE);
            EXPECT_EQ(delivery.request.failure.text, "Invalid response size: " + size);
            EXPECT_EQ(TestLog::Count("PerformRequest (requestId: " + request.requestId + ") received response of size "),
                      1u);
        }
        // Lets go of the recorded body, up to 100 MiB, before the client and server of this case
        // are torn down.
        listener->clear();
    }
}

// A part request asks for a range; its answer is read into at most the range plus one byte, however
// large a length the server declares (or sends without declaring), and a longer one is refused.
TEST_F(HttpClientTest, RangeAnswersAreBoundedByTheRangeAskedFor)
{
    // Both ends of a byte range count, so 5999 - 5000 + 1 = 1000.
    const Poco::Int64 range = 1000;  // "bytes=5000-5999"
    struct Case {
        const char* name;
        int status;
        Poco::Int64 declared;  // -1: chunked
        Poco::Int64 sent;
        bool succeeds;
    };
    // The declared 50 MiB lie well under the general limit, so only the bound taken from the range
    // can refuse them. The 404 page has four times the length of the range and still passes,
    // because the narrower bound applies to partial content.
    const std::vector<Case> cases = {
        {"exactly the range", 206, range, range, true},
        {"declares a whole file", 206, 50 * 1048576, 0, false},
        {"undeclared and one byte long", 206, -1, range + 1, false},
        // An error page is not a part: the general limit holds for it.
        {"error page longer than the range", 404, 4000, 4000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLog::Clear();
        LocalHttpsServer server;
        server.route("/part", [&](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(c.status));
            if (c.declared >= 0)
                response.setContentLength64(c.declared);
            else
                response.setChunkedTransferEncoding(true);
            std::ostream& out = response.send();
            // With nothing to send, the flush still puts the header on its way, which is all the
            // client needs to refuse the declared length.
            out << std::string(static_cast<size_t>(c.sent), 'r') << std::flush;
        });
        HttpClient client("/nonexistent/rootCA.pem");
        Workers workers(client, 1);
        auto listener = new RecordingResponseListener;
        IHttpClient::ListenerPtr holder(listener);
        HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "part");
        request.headers.add("Range", "bytes=5000-5999");
        client.SendRequest(request, holder);
        ASSERT_TRUE(Deliver(client, *listener));
        const Delivery& delivery = listener->at(0);
        EXPECT_EQ(delivery.error, !c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(static_cast<Poco::Int64>(delivery.response.body.size()), c.sent);
            EXPECT_EQ(delivery.response.statusCode, c.status);
        } else {
            EXPECT_EQ(delivery.request.failure.kind, HttpFailure::INVALID_RESPONSE);
            // This gives 52428800 for the declared length and 1001 for the chunked answer, where
            // reading ends one byte past the range.
            const std::string size = std::to_string(c.declared >= 0 ? c.declared : range + 1);
            EXPECT_EQ(delivery.request.failure.text, "Invalid response size: " + size);
        }
        listener->clear();
    }
}

// The buffer a part's answer was read into goes back to the pool when its owner is done with it,
// and the next part's answer is read into that same memory, with the next part's bytes.
TEST_F(HttpClientTest, PartAnswersAreReadIntoTheBuffersEarlierPartsGaveBack)
{
    // Moves each body out of the response together with its memory. A copied body would sit at
    // another address, and the comparison of addresses below would fail.
    class TakingListener : public IHttpClient::IResponseListener {
    public:
        void OnResponse(const HttpRequest&, const HttpResponse&) override {}
        void OnResponseTaken(const HttpRequest&, HttpResponse&& response) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            bodies.push_back(std::move(response.body));
        }
        void OnError(const HttpRequest&) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Records a failure as a body, so the wait for a count ends at once and the content
            // check then fails, instead of the wait running for 30 seconds.
            bodies.push_back("error");
        }
        size_t count()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return bodies.size();
        }
        std::mutex mutex;
        std::vector<std::string> bodies;
    };
    // At 262144 bytes the text cannot fit inside the string object itself, so data() points to
    // separate memory that travels along when the string is moved.
    const size_t part = 256 * 1024;
    LocalHttpsServer server;
    server.route("/part", [&](const RecordedRequest&, HTTPServerRequest& request, HTTPServerResponse& response) {
        // The two ranges get different letters, so bytes left over from the first part would show
        // up in the second.
        const char fill = request.get("Range", "") == "bytes=0-262143" ? 'a' : 'b';
        response.setStatus(HTTPServerResponse::HTTP_PARTIAL_CONTENT);
        response.setContentLength64(static_cast<Poco::Int64>(part));
        response.send() << std::string(part, fill) << std::flush;
    });
    // The pool is shared by the process. Emptying it first makes the count of kept buffers below
    // depend on this test alone.
    OrvaneClient::PartBufferPool::shared().trim();
    HttpClient client("/nonexistent/rootCA.pem");
    Workers workers(client, 1);
    auto listener = new TakingListener;
    IHttpClient::ListenerPtr holder(listener);
    const char* ranges[] = {"bytes=0-262143", "bytes=262144-524287"};
    const char* memory = nullptr;
    for (size_t i = 0; i < 2; ++i) {
        HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "part");
        request.headers.add("Range", ranges[i]);
        client.SendRequest(request, holder);
        ASSERT_TRUE(PollUntil([&] { return listener->count() > i; }, [&] { client.ProcessData(); }, 30s));
        // Looked up again in each pass, because adding a body may move the vector's elements and
        // leave an older reference dangling.
        std::string& body = listener->bodies[i];
        ASSERT_EQ(body, std::string(part, i == 0 ? 'a' : 'b'));
        // The address is noted while the first body still owns the memory; the second body must
        // then be found at the same place.
        if (i == 0) memory = body.data();
        else EXPECT_EQ(body.data(), memory);
        // Comes after the checks because it moves the string away, and before the next request
        // because that one needs the buffer back in the pool.
        OrvaneClient::PartBufferPool::shared().give(std::move(body));
    }
    // A request without a range is no part: its answer does not take the kept buffer.
    EXPECT_EQ(OrvaneClient::PartBufferPool::shared().kept(), 1u);
    HttpRequest whole = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "part");
    client.SendRequest(whole, holder);
    ASSERT_TRUE(PollUntil([&] { return listener->count() > 2; }, [&] { client.ProcessData(); }, 30s));
    EXPECT_EQ(listener->bodies[2].size(), part);
    // The kept buffer is still in the pool at this moment, so a body made without it has to lie
    // elsewhere, and the pool still counts 1.
    EXPECT_NE(listener->bodies[2].data(), memory);
    EXPECT_EQ(OrvaneClient::PartBufferPool::shared().kept(), 1u);
    // Leaves no buffer behind in the shared pool for later tests.
    OrvaneClient::PartBufferPool::shared().trim();
}

TEST_F(HttpClientTest, TruncatedBodyIsAnError)
{
    LocalHttpsServer server;
    server.route("/short", [](const RecordedRequest&, HTTPServerRequest& request, HTTPServerResponse& response) {
        response.setContentLength(100);
        // Ten of the 100 promised bytes are flushed before the connection is dropped, so the
        // client has received something and can report exactly how far it got.
        response.send() << "only ten b" << std::flush;
        LocalHttpsServer::DropConnection(request);
    });
    HttpClient client("/nonexistent/rootCA.pem");
    Workers workers(client, 1);
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "short");
    client.SendRequest(request, holder);
    ASSERT_TRUE(Deliver(client, *listener));
    EXPECT_TRUE(listener->at(0).error);
    // The log and the failure word the same event differently: the log line counts the bytes,
    // while the text given to the listener also names the server.
    EXPECT_EQ(TestLog::Count("Incomplete response body: 10 of 100 bytes"), 1u) << TestLog::Text();
    EXPECT_EQ(listener->at(0).request.failure.kind, HttpFailure::CONNECTION_DROPPED);
    EXPECT_EQ(listener->at(0).request.failure.text,
              "connection dropped after 10 of 100 bytes from 127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(HttpClientTest, RequestGoesOutWithItsMethodVersionHeadersAndBody)
{
    LocalHttpsServer server;
    server.routeFixed("/echo", 201, "created", "text/plain");
    HttpClient client("/nonexistent/rootCA.pem");
    Workers workers(client, 1);
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);

    struct Case {
        EHttpMethod method;
        EHttpVersion version;
        std::string contentType;  // the request's own header, or none
        std::string expectedMethod, expectedVersion, expectedContentType;
        bool sendsBody;
    };
    // Each request carries the same body, but only POST and PUT send it. These two get the form
    // content type when the request names none, and a type set by the request wins over it.
    const std::vector<Case> cases = {
        {HTTP_METHOD_POST, HTTP_VERSION_1_1, "", "POST", "HTTP/1.1", "application/x-www-form-urlencoded", true},
        {HTTP_METHOD_POST, HTTP_VERSION_1_1, "application/json", "POST", "HTTP/1.1", "application/json", true},
        {HTTP_METHOD_PUT, HTTP_VERSION_1_0, "", "PUT", "HTTP/1.0", "application/x-www-form-urlencoded", true},
        {HTTP_METHOD_GET, HTTP_VERSION_1_0, "", "GET", "HTTP/1.0", "", false},
        {HTTP_METHOD_DELETE, HTTP_VERSION_1_1, "", "DELETE", "HTTP/1.1", "", false},
        {HTTP_METHOD_HEAD, HTTP_VERSION_1_1, "", "HEAD", "HTTP/1.1", "", false},
    };
    size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedMethod + " " + c.expectedVersion + " " + c.contentType);
        HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "echo");
        request.method = c.method;
        request.version = c.version;
        request.body = "a=1&b=2";
        // Expected in the URI as "?flag&q=v": flag comes ahead of q although it was added later,
        // and an empty value is written without an equals sign.
        request.parameters.add("q", "v").add("flag", "");
        // Header names are compared without regard to case, so these two count as the same header
        // and the server gets a single value.
        request.headers.add("X-Custom", "first").add("x-custom", "second");
        if (!c.contentType.empty()) request.headers.add("Content-Type", c.contentType);
        client.SendRequest(request, holder);
        EXPECT_EQ(request.headers.count("X-Schedule-Time"), 1u) << "the caller's request gains the schedule time";

        ASSERT_TRUE(Deliver(client, *listener, index + 1));
        // The server keeps the requests of earlier cases, so the one just sent is found at this
        // case's index.
        const auto received = server.requests();
        ASSERT_EQ(received.size(), index + 1);
        const RecordedRequest& seen = received[index];
        EXPECT_EQ(seen.method, c.expectedMethod);
        EXPECT_EQ(seen.version, c.expectedVersion);
        EXPECT_EQ(seen.uri, "/echo?flag&q=v");
        EXPECT_EQ(seen.header("Content-Type"), c.expectedContentType);
        EXPECT_EQ(seen.header("X-Custom"), "second") << "of equal names the last one added is sent";
        EXPECT_TRUE(seen.hasHeader("X-Schedule-Time"));
        EXPECT_TRUE(seen.hasHeader("X-Send-Time"));
        EXPECT_EQ(seen.body, c.sendsBody ? "a=1&b=2" : "");

        const Delivery& delivery = listener->at(index);
        EXPECT_FALSE(delivery.error);
        EXPECT_EQ(delivery.response.statusCode, 201);
        // An answer to HEAD has no body, although the route has one to offer; the status arrives
        // all the same.
        EXPECT_EQ(delivery.response.body, c.method == HTTP_METHOD_HEAD ? "" : "created");
        EXPECT_EQ(delivery.request.headers.count("X-Send-Time"), 1u);
        ++index;
    }
}

TEST_F(HttpClientTest, DeliveryHappensOnlyInProcessDataOnTheCallingThread)
{
    LocalHttpsServer server;
    server.routeFixed("/a", 200, "a");
    HttpClient client("/nonexistent/rootCA.pem");
    Workers workers(client, 1);
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    std::thread::id callbackThread;
    // Runs during the callback, so it notes the thread on which the delivery takes place.
    listener->reaction = [&] { callbackThread = std::this_thread::get_id(); };
    HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "a");
    client.SendRequest(request, holder);
    // Seeing the request at the server and then waiting 200 ms gives the worker time to finish.
    // The listener must still be empty, because nobody has called ProcessData yet.
    ASSERT_TRUE(server.waitForCount("/a", 1, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(listener->empty());
    ASSERT_TRUE(Deliver(client, *listener));
    EXPECT_EQ(callbackThread, std::this_thread::get_id());
}

TEST_F(HttpClientTest, ListenersMaySendFromCallbacksAndFailingListenersAreContained)
{
    LocalHttpsServer server;
    server.routeFixed("/a", 200, "a");
    server.routeFixed("/b", 200, "b");
    HttpClient client("/nonexistent/rootCA.pem");
    Workers workers(client, 2);
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    // The count already includes the delivery being handled, so only the first one sends a
    // follow-up. Without this condition each answer would cause another request. It also shows
    // that SendRequest can be called from within ProcessData.
    listener->reaction = [&] {
        if (listener->count() == 1) {
            HttpRequest next = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "b");
            client.SendRequest(next, holder);
        }
    };
    IHttpClient::ListenerPtr throwing(new ThrowingListener);
    HttpRequest broken = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "a");
    client.SendRequest(broken, throwing);
    HttpRequest unheard = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "a");
    client.SendRequest(unheard, IHttpClient::ListenerPtr());
    HttpRequest first = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "a");
    client.SendRequest(first, holder);

    // With two workers the order among the three queued requests is open, but this listener's
    // order is not: the request for b is sent only from the callback for a.
    ASSERT_TRUE(Deliver(client, *listener, 2));
    EXPECT_EQ(listener->at(0).response.body, "a");
    EXPECT_EQ(listener->at(1).response.body, "b");
    // The three are the request with the throwing listener, the one with none and the first of the
    // recording listener.
    EXPECT_EQ(server.countTo("/a"), 3u) << "a request without listener is still performed";
    EXPECT_TRUE(TestLog::WaitForCount("A response listener failed (requestId: " + broken.requestId, 1, 5s));
}

TEST_F(HttpClientTest, RequestsStillQueuedAtDestructionAreDroppedSilently)
{
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    {
        // No worker is started, so the three requests stay in the queue. The inner block destroys
        // the client while the listener is still held, so the effect on it can be checked
        // afterwards.
        HttpClient client("/nonexistent/rootCA.pem");
        for (int i = 0; i < 3; ++i) {
            HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, 9, "never");
            client.SendRequest(request, holder);
        }
        client.Finish();
    }
    EXPECT_TRUE(listener->empty());
    // The one reference left is the holder's own; a queued request that had not let go would raise
    // the number.
    EXPECT_EQ(holder.referenceCount(), 1) << "queued requests release their listener";
}

TEST_F(HttpClientTest, TrafficLogShowsBothBlocksAndNoCredential)
{
    const auto& certificates = SharedCertificates();
    LocalHttpsServer server(certificates.base.serverCertFile, certificates.base.serverKeyFile);
    // Each credential has a value of its own, so a failure below names the one that got into the
    // log.
    const std::string tokenBody =
        R"({"access_token": "ACCESS-777", "refresh_token": "REFRESH-888", "expires_in": 3600, "user_id": "12"})";
    server.routeFixed("/token", 200, tokenBody, "application/json");
    server.routeFixed("/charset", 200, R"({"access_token": "ACCESS-777", "plain": "visible-999"})",
                      "application/json; charset=utf-8");
    HttpClient client(certificates.base.caFile);
    Workers workers(client, 1);
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);

    // Credentials go in by three ways, the query inside the path, the added parameters and a
    // header, and come back by a fourth in the JSON answer. Each way passes through a different
    // part of the log text.
    HttpRequest token = MakeRequest(HTTP_SCHEME_HTTPS, server.port(),
                                    "token?client_id=ID-1&client_secret=SECRET-555&grant_type=authorization_code&code="
                                    "AUTHCODE-444&redirect_uri=orvaneclient://login_success");
    token.parameters.add("password", "PASSWORD-333").add("refresh_token", "REFRESH-888");
    token.headers.add("Authorization", "Bearer ACCESS-777");
    client.SendRequest(token, holder);
    HttpRequest charset = MakeRequest(HTTP_SCHEME_HTTPS, server.port(), "charset");
    client.SendRequest(charset, holder);
    ASSERT_TRUE(Deliver(client, *listener, 2));
    EXPECT_EQ(listener->at(0).response.body, tokenBody) << "masking touches the log only";
    // The server has to get the real header, since a masked one would make the request useless.
    EXPECT_EQ(server.requestsTo("/token")[0].header("Authorization"), "Bearer ACCESS-777");

    const std::string log = TestLog::Text();
    for (const char* secret : {"SECRET-555", "AUTHCODE-444", "PASSWORD-333", "REFRESH-888", "ACCESS-777"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked:\n" << log;
    }
    EXPECT_EQ(TestLog::Count("[HTTP REQUEST][" + token.requestId + "]\nVersion HTTP 1.1\nMethod: HTTP_METHOD_GET\nUrl: https://127.0.0.1:"),
              1u)
        << log;
    EXPECT_EQ(TestLog::Count("client_secret=********&grant_type=authorization_code&code=********&redirect_uri="), 1u);
    EXPECT_EQ(TestLog::Count("Authorization:Bearer ********"), 1u);
    // The byte count is that of the body as received, not of the shorter or longer masked text
    // written to the log.
    EXPECT_EQ(TestLog::Count("[HTTP RESPONSE][" + token.requestId + "]\nResponse code: 200 OK(" +
                             std::to_string(tokenBody.size()) + " bytes)"),
              1u)
        << log;
    EXPECT_EQ(TestLog::Count("[HTTP RESPONSE BODY][" + token.requestId + "]\n{\"access_token\": \"********\""), 1u)
        << log;
    EXPECT_EQ(TestLog::Count("[HTTP RESPONSE BODY][" + charset.requestId + "]"), 0u)
        << "a content type with parameters is not body-logged";
}

TEST_F(HttpClientTest, SilentServerFailsAfterTheRequestsOwnTimeoutAndSaysSo)
{
    // The kernel completes connections to a listening socket nobody accepts from; nothing answers.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    // A second lasts 100 ms from here on, so the timeout of 5 ends after 500 ms. The scale belongs
    // to the process and is put back in TearDown.
    TimeoutScale::SetSecondForTesting(100ms);
    HttpClient client("/nonexistent/rootCA.pem");
    Workers workers(client, 1);
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, silent.address().port(), "never");
    request.timeout = 5;  // half a second at this scale

    const auto start = std::chrono::steady_clock::now();
    client.SendRequest(request, holder);
    ASSERT_TRUE(Deliver(client, *listener));
    // Only the lower bound is checked, because a busy machine may take longer. The steady clock is
    // not moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    const Delivery& delivery = listener->at(0);
    EXPECT_TRUE(delivery.error);
    EXPECT_EQ(delivery.request.failure.kind, HttpFailure::TIMED_OUT);
    // The text gives the request's own 5 s, not the half second that really passed at this scale.
    EXPECT_EQ(delivery.request.failure.text,
              "timed out after 5 s waiting for an answer from 127.0.0.1:" + std::to_string(silent.address().port()));
    EXPECT_EQ(TestLog::Count("Error occurred during PerformRequest (requestId: " + request.requestId), 1u)
        << TestLog::Text();
}

TEST_F(HttpClientTest, WorkerKeepsItsConnectionUntilAnErrorACloseOrAnotherHost)
{
    const auto& certificates = SharedCertificates();
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        // Declared ahead of the client, so the servers are still there when the workers are joined
        // and the client closes its connections.
        std::unique_ptr<LocalHttpsServer> servers[2];
        for (auto& server : servers) {
            server.reset(secure ? new LocalHttpsServer(certificates.base.serverCertFile, certificates.base.serverKeyFile)
                                : new LocalHttpsServer);
            server->routeFixed("/ok", 200, "ok", "text/plain");
            server->route("/close", [](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
                response.setKeepAlive(false);
                response.send() << "bye";
            });
            server->route("/drop", [](const RecordedRequest&, HTTPServerRequest& request, HTTPServerResponse& response) {
                response.setContentLength(100);
                response.send() << "only ten b" << std::flush;
                LocalHttpsServer::DropConnection(request);
            });
        }
        HttpClient client(certificates.base.caFile);
        // A second worker might open a connection of its own, and the number of accepted
        // connections could no longer be foretold.
        Workers workers(client, 1);
        auto listener = new RecordingResponseListener;
        IHttpClient::ListenerPtr holder(listener);

        struct Step {
            int server;
            const char* path;
            bool error;
            int acceptedByFirst;  // connections the first server has accepted afterwards
        };
        // Step 3 still uses the first connection and ends it, so step 4 opens the second. Step 5
        // loses that one, so step 6 opens the third. Step 7 goes to the other server and leaves
        // the count at 3, but gives up the kept connection, so step 8 opens the fourth.
        const std::vector<Step> steps = {
            {0, "ok", false, 1},   {0, "ok", false, 1},    {0, "ok", false, 1},  // one connection for three
            {0, "close", false, 1}, {0, "ok", false, 2},                         // "Connection: close" ends it
            {0, "drop", true, 2},  {0, "ok", false, 3},                          // so does a dropped one
            {1, "ok", false, 3},   {0, "ok", false, 4},                          // and another host
        };
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + ": " + step.path);
            HttpRequest request = MakeRequest(secure ? HTTP_SCHEME_HTTPS : HTTP_SCHEME_HTTP,
                                              servers[step.server]->port(), step.path);
            client.SendRequest(request, holder);
            // Each step waits for its delivery before the next is sent, so the state of the
            // connection is settled when the count is read.
            ASSERT_TRUE(Deliver(client, *listener, i + 1));
            EXPECT_EQ(listener->at(i).error, step.error) << listener->at(i).request.failure.text;
            EXPECT_EQ(servers[0]->acceptedConnections(), step.acceptedByFirst);
        }
        EXPECT_EQ(servers[1]->acceptedConnections(), 1);
    }
}

TEST_F(HttpClientTest, KeptConnectionTheServerClosedIsReplacedWithoutAFailure)
{
    LocalHttpsServer server;
    // A complete answer that keeps the connection in the client's view, then the server hangs up.
    server.route("/then-hang-up", [](const RecordedRequest&, HTTPServerRequest& request, HTTPServerResponse& response) {
        // The length fits the four bytes of "done", so the answer is complete and nothing in it
        // announces the end of the connection. The client can learn of the hang-up only when it
        // uses the connection again.
        response.setContentLength(4);
        response.send() << "done" << std::flush;
        LocalHttpsServer::DropConnection(request);
    });
    server.routeFixed("/ok", 200, "ok", "text/plain");
    HttpClient client("/nonexistent/rootCA.pem");
    Workers workers(client, 1);
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    HttpRequest first = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "then-hang-up");
    client.SendRequest(first, holder);
    ASSERT_TRUE(Deliver(client, *listener, 1));
    // Sent after the first delivery, so the single worker goes into it with a kept connection that
    // the server has dropped.
    HttpRequest second = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "ok");
    client.SendRequest(second, holder);
    ASSERT_TRUE(Deliver(client, *listener, 2));

    EXPECT_FALSE(listener->at(0).error);
    EXPECT_FALSE(listener->at(1).error) << listener->at(1).request.failure.text;
    EXPECT_EQ(listener->at(1).response.body, "ok");
    EXPECT_EQ(listener->at(1).request.headers.count("X-Send-Time"), 1u) << "one send, as far as the request knows";
    // One request seen on two connections: replacing the dead connection did not make the server
    // handle the request twice.
    EXPECT_EQ(server.countTo("/ok"), 1u);
    EXPECT_EQ(server.acceptedConnections(), 2);
    EXPECT_EQ(TestLog::Count("Error occurred during PerformRequest"), 0u) << TestLog::Text();
}

TEST_F(HttpClientTest, CancelledRequestStopsReadingAndFreesItsWorker)
{
    struct Case {
        const char* name;
        bool headerFirst;  // the server sends the header and part of the body before it stalls
    };
    for (const Case& c : {Case{"stalled before the answer", false}, Case{"stalled inside the body", true}}) {
        SCOPED_TRACE(c.name);
        TestLog::Clear();
        LocalHttpsServer server;
        server.route("/stall", [&](const RecordedRequest&, HTTPServerRequest&, HTTPServerResponse& response) {
            if (c.headerFirst) {
                // Promises 1 MiB and sends a few bytes, so the worker is left waiting in the
                // middle of the body.
                response.setContentLength(1 << 20);
                response.send() << "the first bytes" << std::flush;
            }
            // Holds the answer back until the server is stopped, or for 60 seconds, which is
            // longer than Deliver waits.
            server.waitForStop(60s);
        });
        server.routeFixed("/ok", 200, "ok", "text/plain");
        HttpClient client("/nonexistent/rootCA.pem");
        Workers workers(client, 1);  // one worker: the next request needs it back
        auto listener = new RecordingResponseListener;
        IHttpClient::ListenerPtr holder(listener);

        HttpRequest stalled = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "stall");
        // Far longer than the test waits, so a timeout cannot be what ends the request. The
        // retries show in the same way that a cancelled request is not sent again.
        stalled.timeout = 600;
        stalled.retries = 3;
        client.SendRequest(stalled, holder);
        HttpRequest queued = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "ok");
        client.SendRequest(queued, holder);
        // Makes sure the request has reached the server, so the cancel hits one in progress and
        // not one still in the queue.
        ASSERT_TRUE(server.waitForCount("/stall", 1, 10s));

        // The queued request is cancelled first. Had the stalled one gone first, the freed worker
        // could have picked up the queued one before its cancel came, and "/ok" might have been
        // called.
        EXPECT_TRUE(client.Cancel(queued.requestId));
        EXPECT_TRUE(client.Cancel(stalled.requestId));
        // An id that belongs to no request gives false instead of an error.
        EXPECT_FALSE(client.Cancel("no-such-request"));
        ASSERT_TRUE(Deliver(client, *listener, 2));
        // Both deliveries must look the same, so the loop does not depend on which of the two
        // cancelled requests is reported first.
        for (size_t i = 0; i < 2; ++i) {
            const Delivery delivery = listener->at(i);
            SCOPED_TRACE(delivery.request.path);
            EXPECT_TRUE(delivery.error);
            EXPECT_EQ(delivery.request.failure.kind, HttpFailure::CANCELLED);
        }
        EXPECT_EQ(server.countTo("/ok"), 0u) << "a cancelled request that was still queued is never sent";

        HttpRequest next = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "ok");
        client.SendRequest(next, holder);
        ASSERT_TRUE(Deliver(client, *listener, 3)) << "the worker is free again while the server still stalls";
        EXPECT_FALSE(listener->at(2).error);
        EXPECT_EQ(listener->at(2).response.body, "ok");
        EXPECT_EQ(TestLog::Count("for resending"), 0u);
        // Releases the handler that is still held in "/stall", which would otherwise wait out its
        // 60 seconds.
        server.stop();
    }
}

TEST_F(HttpClientTest, FinishedRequestsCallTheOwnersWakeUp)
{
    LocalHttpsServer server;
    server.routeFixed("/a", 200, "a");
    HttpClient client("/nonexistent/rootCA.pem");
    std::mutex mutex;
    std::condition_variable woken;
    int wakeUps = 0;
    // Set before the workers start, so no finished request can be missed. The count is guarded by
    // a mutex because the two workers may finish at the same time while the test thread reads it.
    client.SetFinishedCallback([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++wakeUps;
        woken.notify_all();
    });
    Workers workers(client, 2);
    auto listener = new RecordingResponseListener;
    IHttpClient::ListenerPtr holder(listener);
    for (int i = 0; i < 2; ++i) {
        HttpRequest request = MakeRequest(HTTP_SCHEME_HTTP, server.port(), "a");
        client.SendRequest(request, holder);
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before sleeping, so wake-ups that came before this line are not
        // lost. The enclosing block gives the mutex back before ProcessData is called.
        ASSERT_TRUE(woken.wait_for(lock, 20s, [&] { return wakeUps == 2; })) << wakeUps;
    }
    // Woken means delivered by the very next poll: no sleeping out a period.
    client.ProcessData();
    EXPECT_EQ(listener->count(), 2u);
    // The callback refers to the mutex, the condition variable and the counter, which are declared
    // after the client and so destroyed before it. Removing it keeps the client from calling into
    // variables that are gone.
    client.SetFinishedCallback(nullptr);
}
