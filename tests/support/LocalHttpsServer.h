// Test helpers for the network stack: a small HTTP/HTTPS server on 127.0.0.1 with routes the test
// writes, the certificates it serves with, a test bundle whose "rootCA.pem" the client trusts, a
// capture of every log line, and a thread that polls like the client core's loop does.
// Everything stops and cleans up in its destructor; nothing listens beyond 127.0.0.1. The server
// keeps connections alive between requests (HTTP/1.1) and counts the connections it accepted, so
// tests can tell a reused connection from a new one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
}
}  // namespace Poco

namespace OrvaneTest {

// Certificates made once per test program: those of GenerateTestCertificates plus a server
// certificate signed by the same private CA for the name "other.invalid" only.
struct ServerCertificates {
    TestCertificates base;
    std::string otherHostCertFile;
    std::string otherHostKeyFile;
};
const ServerCertificates& SharedCertificates();

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string uri;  // path and query, as sent
    std::string path;  // path alone
    std::string query;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header with this name (case-insensitive), or "" with `found` false.
    std::string header(const std::string& name, bool* found = nullptr) const;
    bool hasHeader(const std::string& name) const;
    // The value of a query parameter, or "".
    std::string queryValue(const std::string& name) const;
};

class LocalHttpsServer {
public:
    using Handler =
        std::function<void(const RecordedRequest&, Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

    // Plain HTTP on 127.0.0.1 with an ephemeral port.
    LocalHttpsServer();
    // HTTPS with this certificate and key.
    LocalHttpsServer(const std::string& certFile, const std::string& keyFile);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    // Serves `path` (without query, with its leading "/"); unrouted paths answer 404.
    void route(const std::string& path, Handler handler);
    // Serves `path` with a fixed status, content type and body.
    void routeFixed(const std::string& path, int status, const std::string& body,
                    const std::string& contentType = "application/json");

    uint16_t port() const { return m_port; }
    // Connections accepted so far (each TLS handshake or plain connect counts once).
    int acceptedConnections() const;
    // For handlers: cuts the connection of `request` at once, whatever was sent on it so far. The
    // client sees the connection end without a "Connection: close".
    static void DropConnection(Poco::Net::HTTPServerRequest& request);
    // "127.0.0.1:<port>", the shape of a host setting.
    std::string hostAndPort() const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    size_t countTo(const std::string& path) const;
    // Waits (at most `limit`) until `count` requests to `path` have arrived.
    bool waitForCount(const std::string& path, size_t count, std::chrono::milliseconds limit) const;

    // For handlers that must hang: returns true once stop() has begun, false after `limit`.
    bool waitForStop(std::chrono::milliseconds limit);

    // Releases hanging handlers, closes every connection and joins the server's threads.
    void stop();

private:
    void start(bool secure, const std::string& certFile, const std::string& keyFile);
    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

    class Factory;
    class RequestHandler;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, Handler> m_routes;
    std::vector<RecordedRequest> m_requests;
    bool m_stopping = false;
    uint16_t m_port = 0;
    std::unique_ptr<Poco::ThreadPool> m_pool;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
uint16_t UnusedLocalPort();

// A folder shaped like the application bundle with Contents/Resources/rootCA.pem copied from
// `caFile`; while it lives, ORVANE_BUNDLE_PATH names it.
class TestBundle {
public:
    explicit TestBundle(const std::string& caFile);
    ~TestBundle();
    const std::string& path() const { return m_dir.path(); }
    std::string caPath() const;

private:
    TempDir m_dir;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Sets an environment variable for the lifetime of the object.
class EnvScope {
public:
    EnvScope(const std::string& name, const std::string& value);
    ~EnvScope();
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    std::string m_name;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Starts the process's logger once with every category on (the remote collector pointed at
// 127.0.0.1) and keeps every line it writes, so tests can look for texts.
class TestLog {
public:
    static void Start();
    // Every captured line since the last Clear, oldest first.
    static std::vector<std::string> Lines();
    static std::string Text();
    static void Clear();
    // How many captured lines contain `fragment`.
    static size_t Count(const std::string& fragment);
    static bool Contains(const std::string& fragment) { return Count(fragment) > 0; }
    // Waits (at most `limit`) until `count` lines contain `fragment`.
    static bool WaitForCount(const std::string& fragment, size_t count, std::chrono::milliseconds limit);
};

// Calls `work` every `period` on its own thread until destroyed, like the core's loop thread.
class PollingThread {
public:
    PollingThread(std::function<void()> work, std::chrono::milliseconds period);
    ~PollingThread();
    void stop();

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// Repeats `step` (then a short pause) until `done` holds or `limit` passes; returns `done()`.
bool PollUntil(const std::function<bool()>& done, const std::function<void()>& step, std::chrono::milliseconds limit);

}  // namespace OrvaneTest
