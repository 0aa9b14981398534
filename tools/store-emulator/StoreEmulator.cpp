/*
 * Runs a store on two loopback listeners, one HTTPS and one plain HTTP. startListening() builds an
 * Impl with the sockets, thread pools and servers of one run, and stop() takes it apart again. The
 * router, request log and fault rules belong to the StoreEmulator itself, so they outlive a run
 * and restart() can pick them up. A request goes from a POCO connection through Handler to
 * Impl::serve(), which reads it, logs it, applies faults, asks the router for an answer and hands
 * that to ResponseWriter. Publishing works on the router's folder layout and needs no listener.
 */
#include "store-emulator/StoreEmulator.h"

#include "store-emulator/AdminService.h"
#include "store-emulator/ResponseWriter.h"
#include "store-emulator/SecretMask.h"

#include "common/StoreServices.h"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Path.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <vector>

namespace OrvaneEmulator {

namespace {

// Request handlers for one listener; the listener's open connections hear through it that the
// server stops (and abort what they are doing when asked to).
class GuardedHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    // serverStopped is protected in POCO's factory class, so raising it takes a derived class.
    // Each HTTPServerConnection subscribes to it; with abortCurrent set it shuts its socket down,
    // which ends a read that would otherwise last until its timeout.
    void stopConnections(bool abortCurrent) { serverStopped.notify(this, abortCurrent); }
};

// Bodies the services read (forms, JSON, problem reports) are small; a longer one is drained and
// refused with 413, and past kMaxDrainedBody the connection is closed instead.
const size_t kMaxRequestBody = 4 * 1024 * 1024;
const uint64_t kMaxDrainedBody = 256ull * 1024 * 1024;
// Serving threads per listener (also the queue and the listen backlog).
const int kMaxThreads = 256;

// Gives a path that starts with one slash and has no doubled ones, so routes compare equal however
// the client joined them: "//a///b" becomes "/a/b", "a/b" becomes "/a/b" and an empty path becomes
// "/". A trailing slash stays.
std::string CollapseSlashes(const std::string& path)
{
    std::string collapsed;
    // One byte more than the input, for the leading slash that may be inserted at the end.
    collapsed.reserve(path.size() + 1);
    for (char c : path) {
        if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
        collapsed += c;
    }
    if (collapsed.empty() || collapsed[0] != '/') collapsed.insert(collapsed.begin(), '/');
    return collapsed;
}

// What serve() must know about the reading besides the request itself. The flags are independent:
// a request can have a bad URI and too long a body at once.
struct ReadOutcome {
    bool uriValid = true;
    bool tooLarge = false;        // more than kMaxRequestBody: refused
    bool connectionLost = false;  // the rest of the body was not read; the connection cannot go on
    uint64_t bodySize = 0;        // bytes of body received
};

// Fills `out` and consumes the body, even when the URI is malformed, so that the next request on a
// kept-alive connection starts at the right byte. A 5 MiB body leaves its first 4 MiB in out.body,
// with bodySize at 5 MiB and tooLarge set; a body of exactly 4 MiB is accepted.
ReadOutcome ReadRequest(Poco::Net::HTTPServerRequest& request, Listener listener, ServiceRequest& out)
{
    ReadOutcome outcome;
    out.listener = listener;
    out.method = request.getMethod();
    try {
        const Poco::URI uri(request.getURI());
        out.path = CollapseSlashes(uri.getPath());
        out.rawQuery = uri.getRawQuery();
        // The decoded pairs are kept as a list, so a repeated parameter keeps all its values in
        // order; rawQuery holds the undecoded text.
        for (const auto& entry : uri.getQueryParameters()) out.parameters.push_back(entry);
    } catch (const Poco::Exception&) {
        // The throw may come from the query after out.path was already set, so callers must test
        // uriValid and not look for an empty path.
        outcome.uriValid = false;
    }
    for (const auto& entry : request) out.headers.emplace_back(entry.first, entry.second);
    // Without a length or chunked coding a request has no body. The server's stream would read
    // until the peer closes, which a client that forgot the length never does.
    if (!request.hasContentLength() && !request.getChunkedTransferEncoding()) return outcome;
    std::istream& in = request.stream();
    std::vector<char> buffer(65536);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and puts the stream in a failed state, yet gcount()
        // still tells how much arrived. The loop therefore counts the bytes first and tests the
        // stream afterwards.
        const size_t got = static_cast<size_t>(in.gcount());
        outcome.bodySize += got;
        // Past the limit the bytes are counted but no longer stored, so memory stays bounded while
        // the rest is drained.
        if (out.body.size() < kMaxRequestBody) {
            out.body.append(buffer.data(), std::min(got, kMaxRequestBody - out.body.size()));
        }
        if (outcome.bodySize > kMaxDrainedBody) {
            outcome.connectionLost = true;
            break;
        }
    }
    // Also true when the drain was given up, which is why serve() looks at connectionLost first.
    outcome.tooLarge = outcome.bodySize > kMaxRequestBody;
    return outcome;
}

// The log keeps only the start of a body: enough for every form and document a test looks at.
std::string LoggedBody(const ServiceRequest& request)
{
    return request.body.substr(0, std::min(request.body.size(), RequestLog::kBodyPrefix));
}

}  // namespace

// Everything that belongs to one run. It is created by startListening() and destroyed by stop(),
// and the handlers keep plain references to it, so it must outlive the last serving thread.
class StoreEmulator::Impl {
public:
    explicit Impl(StoreEmulator& owner) : owner(owner) {}

    StoreEmulator& owner;
    EmulatorOptions options;
    std::string adminKey;
    // The ports really bound, which differ from those in `options` when port 0 was asked for.
    uint16_t httpsPort = 0;
    uint16_t httpPort = 0;
    // The pools are declared before the servers that run on them. Members are destroyed in reverse
    // order, so a start that fails halfway drops the servers first.
    std::unique_ptr<Poco::ThreadPool> httpsPool;
    std::unique_ptr<Poco::ThreadPool> httpPool;
    // Held here as well as by the servers, because stop() has to reach the open connections
    // through them.
    Poco::SharedPtr<GuardedHandlerFactory> httpsHandlers;
    Poco::SharedPtr<GuardedHandlerFactory> httpHandlers;
    std::unique_ptr<Poco::Net::TCPServer> httpsServer;
    std::unique_ptr<Poco::Net::TCPServer> httpServer;

    // Guards `stopping`; stopSignal is waited on with this mutex.
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;

    bool isStopping()
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        return stopping;
    }

    // Waits `ms`, or less when the emulator stops meanwhile.
    void pause(int ms)
    {
        std::unique_lock<std::mutex> lock(stopMutex);
        // The predicate makes the wait return at once when the stop came first, and keeps a
        // spurious wake-up from shortening the delay.
        stopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    // Answers one request on a serving thread. The order matters: unreadable requests and admin
    // calls leave before the log and the fault rules are touched, delays run before the answer is
    // made, and an injected answer keeps the router from seeing the request at all.
    void serve(Poco::Net::HTTPServerRequest& httpRequest, Poco::Net::HTTPServerResponse& httpResponse, Listener listener)
    {
        ServiceRequest request;
        const ReadOutcome read = ReadRequest(httpRequest, listener, request);
        if (read.connectionLost) {
            ResponseWriter::Abort(httpRequest);
            return;
        }
        if (!read.uriValid) {
            ResponseWriter::Write(httpRequest, httpResponse, ServiceResponse::Error(400, "bad_request", "Malformed URI"),
                                  {});
            return;
        }
        // rfind with position 0 is a "starts with" test. Admin calls are neither logged nor
        // matched against faults, so a test that inspects the emulator does not disturb what it
        // measures. On the HTTPS listener the same path is an ordinary request for the router.
        if (listener == Listener::Http && request.path.rfind("/_emulator/", 0) == 0) {
            AdminService admin(owner);
            ResponseWriter::Write(httpRequest, httpResponse, admin.handle(request), {});
            return;
        }

        LoggedRequest entry;
        entry.listener = listener == Listener::Https ? "https" : "http";
        entry.method = request.method;
        entry.path = request.path;
        entry.query = request.rawQuery;
        entry.headers = request.headers;
        entry.body = LoggedBody(request);
        entry.bodySize = read.bodySize;
        // Appended before any delay, so a request that is still waiting can already be seen in the
        // log. The sequence number lets complete() find the entry again once the outcome is known.
        const uint64_t sequence = owner.m_log.append(entry);

        // Taken once per request; both loops below and ResponseWriter work from this same list.
        const std::vector<FaultRule> faults = owner.m_faults.take(request.method, request.path);
        std::vector<std::string> applied;
        ServiceResponse response;
        bool answered = false;
        // Delays go first, wherever they stand in the list, and they add up: rules of 200 and 300
        // ms hold the request for 500 ms.
        for (const FaultRule& fault : faults) {
            if (fault.kind == FaultKind::Delay) {
                applied.push_back(FaultRule::KindName(fault.kind));
                pause(fault.delayMs);
            }
        }
        if (isStopping()) {
            // Stopping cut the wait short: the answer would arrive early, so none arrives.
            ResponseWriter::Abort(httpRequest);
            // Status 0 stands for "no answer was sent", as it does for a dropped response further
            // down.
            owner.m_log.complete(sequence, 0, applied);
            return;
        }
        // The first rule that makes an answer wins. With a 503 Status rule ahead of an ExpireToken
        // rule the client gets the 503, and the token is not expired.
        for (const FaultRule& fault : faults) {
            if (answered) break;
            if (fault.kind == FaultKind::Status) {
                response = ServiceResponse::Error(fault.status, "injected", "Injected failure");
                answered = true;
            } else if (fault.kind == FaultKind::ExpireToken) {
                owner.accounts().expireAccessToken(request.bearerToken());
                response = ServiceResponse::Error(401, "invalid_token", "The access token has expired");
                response.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
                answered = true;
            } else {
                // Delays are already done, and the remaining kinds act on the response as it is
                // written. ResponseWriter::Write gets the whole list for that and reports which it
                // applied.
                continue;
            }
            applied.push_back(FaultRule::KindName(fault.kind));
        }
        // Comes after the faults, so an injected answer takes precedence over 413, and before the
        // router, which thus never gets a body cut off at the limit.
        if (!answered && read.tooLarge) {
            response = ServiceResponse::Error(413, "too_large", "The request body is too large");
            answered = true;
        }
        if (!answered) response = owner.m_router->handle(request);

        const ResponseWriter::Outcome outcome = ResponseWriter::Write(httpRequest, httpResponse, response, faults);
        for (const auto& name : outcome.appliedFaults) applied.push_back(name);
        owner.m_log.complete(sequence, outcome.dropped ? 0 : outcome.status, applied);
        // The callback runs on the serving threads of both listeners, so it must cope with
        // concurrent calls. The query passes through SecretMask here, while the log entry above
        // keeps it raw.
        if (options.trace) {
            std::ostringstream line;
            line << entry.listener << " " << request.method << " " << request.path;
            const std::string query = SecretMask::Query(request.rawQuery);
            if (!query.empty()) line << "?" << query;
            line << " -> " << (outcome.dropped ? std::string("dropped") : std::to_string(outcome.status));
            for (const auto& name : applied) line << " [" << name << "]";
            options.trace(line.str());
        }
    }
};

namespace {

// Carries one request from POCO into Impl::serve(), together with the listener it came in on,
// which the request itself does not tell.
class Handler : public Poco::Net::HTTPRequestHandler {
public:
    Handler(StoreEmulator::Impl& impl, Listener listener) : m_impl(impl), m_listener(listener) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    StoreEmulator::Impl& m_impl;
    Listener m_listener;
};

class HandlerFactory : public GuardedHandlerFactory {
public:
    HandlerFactory(StoreEmulator::Impl& impl, Listener listener) : m_impl(impl), m_listener(listener) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // POCO asks for a handler per request and deletes it afterwards.
        return new Handler(m_impl, m_listener);
    }

private:
    StoreEmulator::Impl& m_impl;
    Listener m_listener;
};

// POCO hands whatever escapes a connection (a peer resetting it while its next request is read, a
// write to a closed socket) to the process-wide error handler, and a process that also runs the
// client has one that ends the process. Such a failure ends only its own connection here.
class GuardedConnection : public Poco::Net::HTTPServerConnection {
public:
    using Poco::Net::HTTPServerConnection::HTTPServerConnection;
    void run() override
    {
        try {
            Poco::Net::HTTPServerConnection::run();
        } catch (...) {
        }
    }
};

// Makes the servers use GuardedConnection. This is why startListening() builds a plain TCPServer:
// POCO's HTTPServer would create its own unguarded connections.
class GuardedConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    GuardedConnectionFactory(Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr handlers)
        : m_params(std::move(params)), m_handlers(std::move(handlers))
    {
    }
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override
    {
        // The server's dispatcher takes ownership of the connection and runs it on a pool thread.
        return new GuardedConnection(socket, m_params, m_handlers);
    }

private:
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_handlers;
};

}  // namespace

void Handler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // Nothing may escape into the server's connection thread.
    try {
        m_impl.serve(request, response, m_listener);
    } catch (const std::exception&) {
        // The response may be partly written by now, so the connection is aborted instead of
        // sending an error. An exception of another type, or one thrown here, ends in
        // GuardedConnection::run().
        ResponseWriter::Abort(request);
    }
}

StoreEmulator::StoreEmulator() = default;

StoreEmulator::~StoreEmulator()
{
    // The serving threads use the log, the faults and the router, so they must be gone before
    // those members are destroyed.
    stop();
}

bool StoreEmulator::start(const EmulatorOptions& options, std::string& error)
{
    return startListening(options, false, error);
}

bool StoreEmulator::restart(std::string& error)
{
    if (m_impl) {
        error = "already running";
        return false;
    }
    // A start that failed on a new store drops the router, so a restart after it is refused here
    // too.
    if (!m_router || !m_lastOptions) {
        error = "the emulator never started";
        return false;
    }
    // A copy, because startListening() replaces m_lastOptions while its parameter still refers to
    // the options passed in.
    const EmulatorOptions options = *m_lastOptions;
    return startListening(options, true, error);
}

// Shared by start() and restart(); keepStore tells whether the router and admin key of the last
// run are reused. All work is done on a local Impl that becomes m_impl only at the end, so each
// early return leaves the emulator not running.
bool StoreEmulator::startListening(const EmulatorOptions& options, bool keepStore, std::string& error)
{
    if (m_impl) {
        error = "already running";
        return false;
    }
    if (options.dataDir.empty()) {
        error = "a data folder is required";
        return false;
    }
    std::unique_ptr<Impl> impl(new Impl(*this));
    impl->options = options;
    // Made absolute so that a later change of the working directory does not move the store.
    impl->options.dataDir = Poco::Path(options.dataDir).makeAbsolute().toString();
    // A restart keeps the key that admin clients already hold; a fresh start draws a new one.
    impl->adminKey = keepStore && !m_lastAdminKey.empty() ? m_lastAdminKey : AccountStore::RandomToken();
    try {
        Poco::File(impl->options.dataDir).createDirectories();
    } catch (const Poco::Exception& e) {
        error = "cannot create the data folder: " + e.displayText();
        return false;
    }
    if (!keepStore) {
        // Replaces the store of an earlier run, so references obtained from store() or accounts()
        // before this start are no longer valid.
        m_router.reset(new StoreRouter(StoreLayout(impl->options.dataDir)));
        if (!m_router->loadStoreFile(options.storeFile, error)) {
            m_router.reset();
            return false;
        }
    }

    try {
        // VERIFY_NONE: clients are not asked for a certificate.
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::SERVER_USE, options.privateKeyFile, options.certificateFile,
                                   options.caFile, Poco::Net::Context::VERIFY_NONE, 9, false,
                                   "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        // Both sockets are bound to the loopback address, out of reach of other machines, and
        // listen from here on; early connections wait in the backlog until the servers start.
        Poco::Net::SecureServerSocket httpsSocket(Poco::Net::SocketAddress("127.0.0.1", options.httpsPort), kMaxThreads, context);
        Poco::Net::ServerSocket httpSocket(Poco::Net::SocketAddress("127.0.0.1", options.httpPort), kMaxThreads);
        // With port 0 the system picks a free port, so the number is read back from the socket.
        impl->httpsPort = httpsSocket.address().port();
        impl->httpPort = httpSocket.address().port();
        // Must precede the start of the servers, so that the first request already finds the real
        // addresses in the router.
        m_router->setAddresses("127.0.0.1:" + std::to_string(impl->httpsPort), "127.0.0.1:" + std::to_string(impl->httpPort));

        auto makeParams = [] {
            Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
            params->setKeepAlive(true);
            // Every open connection holds a thread while it waits for its next request: enough
            // threads that clients keeping many connections alive never starve a new one.
            params->setKeepAliveTimeout(Poco::Timespan(10, 0));
            params->setTimeout(Poco::Timespan(60, 0));
            params->setMaxThreads(kMaxThreads);
            params->setMaxQueued(kMaxThreads);
            return params;
        };
        // Own pools: the default pool is shared with whatever else the process runs.
        impl->httpsPool.reset(new Poco::ThreadPool(2, kMaxThreads, 60));
        impl->httpPool.reset(new Poco::ThreadPool(2, kMaxThreads, 60));
        // The handlers refer to the Impl object and not to the unique_ptr, so moving the pointer
        // into m_impl below leaves the references valid.
        impl->httpsHandlers = new HandlerFactory(*impl, Listener::Https);
        impl->httpHandlers = new HandlerFactory(*impl, Listener::Http);
        Poco::Net::HTTPServerParams::Ptr httpsParams = makeParams(), httpParams = makeParams();
        impl->httpsServer.reset(new Poco::Net::TCPServer(new GuardedConnectionFactory(httpsParams, impl->httpsHandlers),
                                                         *impl->httpsPool, httpsSocket, httpsParams));
        impl->httpServer.reset(new Poco::Net::TCPServer(new GuardedConnectionFactory(httpParams, impl->httpHandlers),
                                                        *impl->httpPool, httpSocket, httpParams));
        // Requests can be served from this point on, so whatever they need must be set up above.
        impl->httpsServer->start();
        impl->httpServer->start();
    } catch (const Poco::Exception& e) {
        error = "cannot start the listeners: " + e.displayText();
        // A failed restart keeps the router, so it can be tried again, for instance once a taken
        // port is free.
        if (!keepStore) m_router.reset();
        return false;
    }
    // A restart listens where the client was told the store is.
    m_lastOptions.reset(new EmulatorOptions(impl->options));
    // Stores the bound port over the requested one: a start with port 0 that got 40123 makes
    // restart() ask for 40123.
    m_lastOptions->httpsPort = impl->httpsPort;
    m_lastOptions->httpPort = impl->httpPort;
    m_lastAdminKey = impl->adminKey;
    m_impl = std::move(impl);
    return true;
}

// Shuts down in a fixed order: wake the delayed requests, stop accepting, abort open connections,
// wait for the threads, then free what they used. The router and the last options stay for
// restart().
void StoreEmulator::stop()
{
    if (!m_impl) return;
    {
        // Setting the flag under the mutex keeps a thread in pause() from testing it just before
        // the change and then sleeping through the signal.
        std::lock_guard<std::mutex> lock(m_impl->stopMutex);
        m_impl->stopping = true;
    }
    m_impl->stopSignal.notify_all();
    m_impl->httpsServer->stop();
    // After the listener has stopped. Without the abort, joinAll() would wait for idle kept-alive
    // connections to time out.
    m_impl->httpsHandlers->stopConnections(true);
    m_impl->httpServer->stop();
    m_impl->httpHandlers->stopConnections(true);
    // Handlers hold references into Impl, so nothing may be freed until both pools are idle.
    m_impl->httpsPool->joinAll();
    m_impl->httpPool->joinAll();
    m_impl->httpsServer.reset();
    m_impl->httpServer.reset();
    m_impl.reset();
}

bool StoreEmulator::running() const
{
    return m_impl != nullptr;
}

uint16_t StoreEmulator::httpsPort() const { return m_impl ? m_impl->httpsPort : 0; }
uint16_t StoreEmulator::httpPort() const { return m_impl ? m_impl->httpPort : 0; }
std::string StoreEmulator::httpsAddress() const { return "127.0.0.1:" + std::to_string(httpsPort()); }
std::string StoreEmulator::httpAddress() const { return "127.0.0.1:" + std::to_string(httpPort()); }
std::string StoreEmulator::adminKey() const { return m_impl ? m_impl->adminKey : std::string(); }

// Builds a value for each service key, then walks the shared table to turn keys into variable
// names. A table entry without a value here is left out.
std::map<std::string, std::string> StoreEmulator::clientSettings() const
{
    using OrvaneClient::StoreServices;
    const std::string https = httpsAddress();
    const std::string http = httpAddress();
    StoreSettings settings;
    // Before the first start there is no router; the settings stay default-constructed, and an
    // empty client id or secret falls back to the StoreServices default.
    if (m_router) settings = m_router->settings();
    // The same table the client's host registry reads, so a service added there shows up here.
    std::map<std::string, std::string> byKey = {
        {StoreServices::kConfiguration, https},
        {StoreServices::kAuth, https},
        {StoreServices::kUsers, https},
        {StoreServices::kProducts, https},
        // The updater fetches its archives over plain HTTP from the "files" end point.
        {StoreServices::kFiles, http},
        {StoreServices::kProblemReports, "http://" + http + "/problem.php"},
        // Syslog records stay on this machine.
        {StoreServices::kLogCollector, "127.0.0.1"},
        {StoreServices::kClientId,
         settings.clientId.empty() ? StoreServices::Default(StoreServices::kClientId) : settings.clientId},
        {StoreServices::kClientSecret,
         settings.clientSecret.empty() ? StoreServices::Default(StoreServices::kClientSecret) : settings.clientSecret},
    };
    std::map<std::string, std::string> values;
    for (const StoreServices::Entry& entry : StoreServices::All()) {
        const auto value = byKey.find(entry.key);
        // Entries that only add a suffix to another service's setting (the game card host) follow it.
        if (value != byKey.end() && std::string(entry.suffix).empty()) {
            values[std::string("ORVANE_") + entry.setting] = value->second;
        }
    }
    values["ORVANE_CRASH_REPORTER_ENDPOINT"] = "http://" + http + "/report.php";
    return values;
}

std::string StoreEmulator::readyLine() const
{
    return "store-emulator ready https=" + httpsAddress() + " http=" + httpAddress();
}

std::string StoreEmulator::readyDocument() const
{
    Poco::JSON::Object document;
    document.set("https", httpsPort());
    document.set("http", httpPort());
    document.set("httpsAddress", httpsAddress());
    document.set("httpAddress", httpAddress());
    document.set("adminKey", adminKey());
    Poco::JSON::Object::Ptr settings = new Poco::JSON::Object;
    for (const auto& entry : clientSettings()) settings->set(entry.first, entry.second);
    document.set("settings", settings);
    std::ostringstream out;
    document.stringify(out, 2);
    return out.str();
}

// Dereferences m_router without a test, so callers check it first.
Publisher::Limits StoreEmulator::publishLimits() const
{
    Publisher::Limits limits;
    limits.maxGeneratedSize = m_router->settings().maxGeneratedSize;
    // A pointer to the live flag, not a copy, so cancelPublishing() reaches a publication that is
    // already running.
    limits.cancel = &m_cancelPublishing;
    return limits;
}

void StoreEmulator::cancelPublishing()
{
    // Nothing here clears the flag again, so it also holds after a restart().
    m_cancelPublishing = true;
}

bool StoreEmulator::publishProduct(const std::string& descriptionFile, Publisher::PublishedProduct& result,
                                   std::string& error)
{
    // Tests the router and not m_impl, so publishing still works after stop().
    if (!m_router) {
        error = "not running";
        return false;
    }
    return Publisher(m_router->layout(), publishLimits()).publishProduct(descriptionFile, result, error);
}

bool StoreEmulator::publishProductJson(const std::string& descriptionJson, const std::string& sourceRoot,
                                       Publisher::PublishedProduct& result, std::string& error)
{
    if (!m_router) {
        error = "not running";
        return false;
    }
    return Publisher(m_router->layout(), publishLimits()).publishProductJson(descriptionJson, sourceRoot, result, error);
}

bool StoreEmulator::publishUpdate(const Publisher::UpdateDescription& update, std::string& listName, std::string& error)
{
    if (!m_router) {
        error = "not running";
        return false;
    }
    return Publisher(m_router->layout(), publishLimits()).publishUpdate(update, listName, error);
}

}  // namespace OrvaneEmulator
