/*
 * Runs an HTTP or HTTPS server on a loopback port for tests, with helpers for the environment, log
 * capture and polling. A request passes from Poco through a per-request handler object into
 * handle(), which records it under m_mutex, wakes waiters on m_changed and then runs the routed
 * handler without the lock. The stop flag shares that mutex, and stop() sets it before tearing the
 * server down, so that handlers blocked in waitForStop() return first. The log helpers add a
 * channel to the root logger's splitter and count or await lines with the same lock-and-notify
 * pattern.
 */
#include "support/LocalHttpsServer.h"

#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/SplitterChannel.h>
#include <Poco/String.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include "common/Logger.h"

namespace OrvaneTest {

namespace {

// The command's output is discarded, so the exception carries the command text to show which step
// failed.
void Run(const std::string& command)
{
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) throw std::runtime_error("certificate generation failed: " + command);
}

// Lives for the whole test program; its folder goes when the program ends.
struct CertificateStore {
    TempDir dir;
    ServerCertificates certificates;

    CertificateStore()
    {
        // This comes first because the signing command below reads rootCA.pem and rootCA.key from
        // the same folder.
        certificates.base = GenerateTestCertificates(dir.path());
        const std::string d = dir.path();
        {
            // The inner block closes the stream, and so flushes the file, before openssl reads it
            // through -extfile.
            std::ofstream ext(d + "/other.ext");
            ext << "subjectAltName=DNS:other.invalid\n"
                << "basicConstraints=CA:FALSE\n"
                << "keyUsage=digitalSignature,keyEncipherment\n"
                << "extendedKeyUsage=serverAuth\n";
        }
        // An elliptic-curve key: as good a test, and much quicker to make than RSA.
        Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=other.invalid' -keyout '" + d + "/other.key' -out '" + d +
            "/other.csr'");
        // The signer is the root from the base set, so a client that trusts that root finds a
        // valid chain and a mismatch in the host name alone.
        Run("openssl x509 -req -in '" + d + "/other.csr' -CA '" + d + "/rootCA.pem' -CAkey '" + d +
            "/rootCA.key' -CAcreateserial -days 2 -sha256 -extfile '" + d + "/other.ext' -out '" + d + "/other.pem'");
        certificates.otherHostCertFile = d + "/other.pem";
        certificates.otherHostKeyFile = d + "/other.key";
    }
};

}  // namespace

const ServerCertificates& SharedCertificates()
{
    // Built on the first call, with concurrent callers waiting for it; if the constructor throws,
    // the next call tries again.
    static CertificateStore store;
    return store.certificates;
}

// ---------------------------------------------------------------------------------------------
// RecordedRequest

std::string RecordedRequest::header(const std::string& name, bool* found) const
{
    // Repeated headers stay separate entries and the first match wins; `found` tells an absent
    // header from one with an empty value.
    for (const auto& entry : headers) {
        if (Poco::icompare(entry.first, name) == 0) {
            if (found) *found = true;
            return entry.second;
        }
    }
    if (found) *found = false;
    return std::string();
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    bool found = false;
    header(name, &found);
    return found;
}

std::string RecordedRequest::queryValue(const std::string& name) const
{
    // For "a=1&b=x%20y" and name "b", the first pass ends at 3 and skips "a=1", the second starts
    // at 4, takes "b=x%20y" and returns "x y". Only the value is decoded; the key is compared as
    // sent.
    size_t start = 0;
    // `start` may equal the size, for an empty query or after a trailing "&"; substr then yields
    // an empty pair. The last pair moves `start` to size + 1, which ends the loop.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        // Without "=" `equals` is npos and the whole pair becomes the key, so "flag" is found but
        // returns "", the same as a missing parameter.
        const std::string key = pair.substr(0, equals);
        if (key == name) {
            std::string value;
            if (equals != std::string::npos) Poco::URI::decode(pair.substr(equals + 1), value);
            return value;
        }
        start = end + 1;
    }
    return std::string();
}

// ---------------------------------------------------------------------------------------------
// LocalHttpsServer

class LocalHttpsServer::RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RequestHandler(LocalHttpsServer& server) : m_server(server) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        m_server.handle(request, response);
    }

private:
    LocalHttpsServer& m_server;
};

class LocalHttpsServer::Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(LocalHttpsServer& server) : m_server(server) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // Poco deletes this object after the request, so anything that must last longer belongs in
        // the server.
        return new RequestHandler(m_server);
    }

private:
    LocalHttpsServer& m_server;
};

LocalHttpsServer::LocalHttpsServer() { start(false, "", ""); }

LocalHttpsServer::LocalHttpsServer(const std::string& certFile, const std::string& keyFile)
{
    start(true, certFile, keyFile);
}

LocalHttpsServer::~LocalHttpsServer() { stop(); }

void LocalHttpsServer::start(bool secure, const std::string& certFile, const std::string& keyFile)
{
    // Port 0 lets the system choose a free port, so servers in parallel tests do not collide.
    const Poco::Net::SocketAddress address("127.0.0.1", 0);
    Poco::Net::ServerSocket socket;
    if (secure) {
        // Poco takes the key file before the certificate file, the reverse of this method's
        // parameters. VERIFY_NONE means that clients are not asked for a certificate.
        Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::SERVER_USE, keyFile, certFile, "",
                                                               Poco::Net::Context::VERIFY_NONE, 9, false,
                                                               "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH"));
        socket = Poco::Net::SecureServerSocket(address, 64, context);
    } else {
        socket = Poco::Net::ServerSocket(address, 64);
    }
    // The chosen port is known only once the socket is bound; hostAndPort() and the knocking in
    // stop() depend on it.
    m_port = socket.address().port();

    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    // A kept-alive connection holds its thread until it closes, so at most 32 are served at once
    // and later ones wait in the queue. The pool's maximum below matches this number.
    params->setMaxThreads(32);
    params->setMaxQueued(64);
    params->setKeepAlive(true);
    params->setTimeout(Poco::Timespan(10, 0));
    m_pool.reset(new Poco::ThreadPool(2, 32, 5));
    // The HTTP server takes ownership of the factory but only refers to the pool, which must
    // therefore outlive it.
    m_server.reset(new Poco::Net::HTTPServer(new Factory(*this), *m_pool, socket, params));
    m_server->start();
}

void LocalHttpsServer::route(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second call for the same path replaces the handler; a request already being served keeps
    // the copy it took in handle().
    m_routes[path] = std::move(handler);
}

void LocalHttpsServer::routeFixed(const std::string& path, int status, const std::string& body,
                                  const std::string& contentType)
{
    // Everything is captured by value, because the handler runs later on server threads, after the
    // arguments are gone.
    route(path, [status, body, contentType](const RecordedRequest&, Poco::Net::HTTPServerRequest&,
                                            Poco::Net::HTTPServerResponse& response) {
        response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
        response.setContentType(contentType);
        response.sendBuffer(body.data(), body.size());
    });
}

std::string LocalHttpsServer::hostAndPort() const { return "127.0.0.1:" + std::to_string(m_port); }

void LocalHttpsServer::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    RecordedRequest recorded;
    recorded.method = request.getMethod();
    recorded.uri = request.getURI();
    recorded.version = request.getVersion();
    const size_t question = recorded.uri.find('?');
    // "/a?x=1" gives path "/a" and query "x=1"; without "?" `question` is npos and the path is the
    // whole URI.
    recorded.path = recorded.uri.substr(0, question);
    if (question != std::string::npos) recorded.query = recorded.uri.substr(question + 1);
    for (const auto& header : request) recorded.headers.emplace_back(header.first, header.second);
    // Read only when the headers announce a body, since reading otherwise could wait for the
    // client to close. The stream is used up here, so handlers must take the body from the
    // recorded request.
    if (request.getContentLength64() > 0 || request.getChunkedTransferEncoding()) {
        Poco::StreamCopier::copyToString(request.stream(), recorded.body);
    }

    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the handler runs, so waitForCount() proves that a request arrived, not
        // that it was answered.
        m_requests.push_back(recorded);
        auto found = m_routes.find(recorded.path);
        // The handler is copied here and run after the lock is released: it may itself call
        // waitForStop() or requests(), which lock the same mutex, and a slow one does not hold up
        // other requests.
        if (found != m_routes.end()) handler = found->second;
    }
    m_changed.notify_all();

    try {
        if (handler) {
            handler(recorded, request, response);
        } else {
            response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            response.setContentType("text/plain");
            response.send() << "not found";
        }
    } catch (...) {
        // The client hung up or the test stopped us: nothing to answer.
    }
}

std::vector<RecordedRequest> LocalHttpsServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<RecordedRequest> LocalHttpsServer::requestsTo(const std::string& path) const
{
    std::vector<RecordedRequest> matching;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& request : m_requests) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

size_t LocalHttpsServer::countTo(const std::string& path) const { return requestsTo(path).size(); }

bool LocalHttpsServer::waitForCount(const std::string& path, size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts all requests since the server was made, so waiting for a second one means passing 2,
    // not 1. It counts in place because countTo() would lock the mutex already held here.
    return m_changed.wait_for(lock, limit, [&] {
        size_t seen = 0;
        for (const auto& request : m_requests) {
            if (request.path == path) ++seen;
        }
        return seen >= count;
    });
}

bool LocalHttpsServer::waitForStop(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_stopping; });
}

void LocalHttpsServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Makes the destructor harmless after an explicit stop().
        if (m_stopping) return;
        m_stopping = true;
    }
    // Hanging handlers must be released before the joins below, which would otherwise wait for
    // them to reach their own limits.
    m_changed.notify_all();
    if (m_server) {
        // The acceptor looks at its stop flag only between polls of the listening socket, which
        // last a quarter of a second; a connection ends a poll at once. Knock until it has left.
        std::atomic<bool> stopped{false};
        // stopAll() blocks until the acceptor has left, so it needs its own thread while this one
        // knocks. The captured references stay valid because the thread is joined within this
        // block.
        std::thread stopper([this, &stopped] {
            m_server->stopAll(true);
            stopped = true;
        });
        // The deadline bounds only the knocking; the join below still waits for stopAll() however
        // long it takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!stopped && std::chrono::steady_clock::now() < deadline) {
            try {
                Poco::Net::StreamSocket knock(Poco::Net::SocketAddress("127.0.0.1", m_port));
                knock.close();
            } catch (const Poco::Exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stopper.join();
    }
    // Connection threads call back into this object, so they must be finished before its members
    // are destroyed.
    if (m_pool) m_pool->joinAll();
}

// Read this before stop(), whose knocks reach the same port and may be counted too.
int LocalHttpsServer::acceptedConnections() const { return m_server ? m_server->totalConnections() : 0; }

// The cast relies on `request` being the object Poco's server passed to the handler. The
// descriptor is shut down but not closed, which leaves closing it to Poco.
void LocalHttpsServer::DropConnection(Poco::Net::HTTPServerRequest& request)
{
    // Below TLS on purpose: a plain shutdown of the descriptor ends the stream for the peer
    // without a close notification, as a network failure would.
    auto& impl = static_cast<Poco::Net::HTTPServerRequestImpl&>(request);
    ::shutdown(impl.socket().impl()->sockfd(), SHUT_RDWR);
}

uint16_t UnusedLocalPort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const uint16_t port = socket.address().port();
    socket.close();
    return port;
}

// ---------------------------------------------------------------------------------------------
// TestBundle, EnvScope

TestBundle::TestBundle(const std::string& caFile)
{
    Poco::File(m_dir.path() + "/Contents/Resources").createDirectories();
    Poco::File(caFile).copyTo(caPath());
    // The value is copied before setenv, which may invalidate getenv's pointer. The flag tells a
    // variable that was set but empty from one that was unset, so the destructor restores either
    // exactly.
    if (const char* previous = std::getenv("ORVANE_BUNDLE_PATH")) {
        m_previous = previous;
        m_hadPrevious = true;
    }
    ::setenv("ORVANE_BUNDLE_PATH", m_dir.path().c_str(), 1);
}

TestBundle::~TestBundle()
{
    if (m_hadPrevious)
        ::setenv("ORVANE_BUNDLE_PATH", m_previous.c_str(), 1);
    else
        ::unsetenv("ORVANE_BUNDLE_PATH");
}

std::string TestBundle::caPath() const { return m_dir.path() + "/Contents/Resources/rootCA.pem"; }

EnvScope::EnvScope(const std::string& name, const std::string& value) : m_name(name)
{
    // Scopes for the same name must end in reverse order, since each restores the value it found.
    if (const char* previous = std::getenv(name.c_str())) {
        m_previous = previous;
        m_hadPrevious = true;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

EnvScope::~EnvScope()
{
    if (m_hadPrevious)
        ::setenv(m_name.c_str(), m_previous.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

// ---------------------------------------------------------------------------------------------
// TestLog

namespace {

class CaptureChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The source is part of the stored line, so a searched fragment can match the channel name
        // as well as the text.
        lines.push_back("[" + message.getSource() + "] " + message.getText());
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

struct LogState {
    TempDir dir;
    Poco::AutoPtr<CaptureChannel> capture{new CaptureChannel};
};

LogState& State()
{
    // Created by whichever call comes first, so reading before Start() finds an empty list.
    static LogState state;
    return state;
}

// The caller must hold the capture's mutex. A line counts once however often it contains the
// fragment, and an empty fragment matches every line.
size_t CountLocked(const std::vector<std::string>& lines, const std::string& fragment)
{
    size_t count = 0;
    for (const auto& line : lines) {
        if (line.find(fragment) != std::string::npos) ++count;
    }
    return count;
}

}  // namespace

void TestLog::Start()
{
    static std::once_flag once;
    // If this block throws, the flag stays unset and the next Start() tries again.
    std::call_once(once, [] {
        LogState& state = State();
        const std::string root = state.dir.path();
        WriteFile(root + "/Config.json",
                  "{\"loggingChannels\": [\"HttpTraffic\", \"Security\", \"Endpoints\", \"Timer\", "
                  "\"InstallProductDebug\"]}");
        // Both variables hold only until this block ends, so they and Config.json must be in place
        // before Logger::Start.
        EnvScope supportRoot("ORVANE_SUPPORT_ROOT", root);
        EnvScope logHost("ORVANE_LOG_HOST", "127.0.0.1");
        OrvaneClient::Logger::Start("OrvaneClientTest", root + "/Logs/OrvaneClient.log");
        auto* splitter = dynamic_cast<Poco::SplitterChannel*>(Poco::Logger::root().getChannel().get());
        if (!splitter) throw std::runtime_error("the logger has no splitter to listen on");
        // Added beside the existing channels, which keep working; lines logged before this point
        // are not captured.
        splitter->addChannel(state.capture);
    });
}

std::vector<std::string> TestLog::Lines()
{
    CaptureChannel& capture = *State().capture;
    std::lock_guard<std::mutex> lock(capture.mutex);
    return capture.lines;
}

std::string TestLog::Text()
{
    std::string text;
    // Lines() returns a copy, so the text is put together without holding up threads that log.
    for (const auto& line : Lines()) text += line + "\n";
    return text;
}

void TestLog::Clear()
{
    CaptureChannel& capture = *State().capture;
    std::lock_guard<std::mutex> lock(capture.mutex);
    capture.lines.clear();
}

size_t TestLog::Count(const std::string& fragment)
{
    CaptureChannel& capture = *State().capture;
    std::lock_guard<std::mutex> lock(capture.mutex);
    return CountLocked(capture.lines, fragment);
}

bool TestLog::WaitForCount(const std::string& fragment, size_t count, std::chrono::milliseconds limit)
{
    CaptureChannel& capture = *State().capture;
    std::unique_lock<std::mutex> lock(capture.mutex);
    // Lines captured earlier, back to the last Clear(), count too, so this can return at once.
    return capture.changed.wait_for(lock, limit, [&] { return CountLocked(capture.lines, fragment) >= count; });
}

// ---------------------------------------------------------------------------------------------
// PollingThread

PollingThread::PollingThread(std::function<void()> work, std::chrono::milliseconds period)
{
    // The thread member is declared last in the class, so the mutex, condition and flag exist
    // before the thread uses them.
    m_thread = std::thread([this, work = std::move(work), period] {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            // Unlocked during the work, so stop() can set the flag meanwhile; the loop sees it
            // before another round.
            lock.unlock();
            work();
            lock.lock();
            // The period is the pause between calls, not a fixed rate: 10 ms of work with a period
            // of 50 ms starts about every 60 ms. stop() cuts the pause short.
            m_wake.wait_for(lock, period, [this] { return m_stop; });
        }
    });
}

PollingThread::~PollingThread() { stop(); }

void PollingThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // The check allows repeated calls, such as the destructor's after an explicit stop(). `work`
    // must not call stop(), since a thread cannot join itself.
    if (m_thread.joinable()) m_thread.join();
}

bool PollUntil(const std::function<bool()>& done, const std::function<void()>& step, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `done` is tested before the deadline, so it is asked at least once even with a limit of
    // zero, and a result that arrives during the last pause still counts. A long `step` can
    // overrun the limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (step) step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace OrvaneTest
