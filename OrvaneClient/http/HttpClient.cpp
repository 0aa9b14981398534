#include "http/HttpClient.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <utility>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include "common/ApplicationEnvironment.h"
#include "http/ClientTls.h"
#include "http/CredentialMasker.h"
#include "http/PartBufferPool.h"
#include "http/TimeoutScale.h"
#include "common/Logger.h"
#include "http/UrlPrinter.h"
#include "common/Utilities.h"

namespace OrvaneClient {
namespace Http {

namespace {

const char* const kTrafficCategory = "HttpTraffic";

// "%a, %d %b %Y %X GMT" as strftime writes it in the C locale, whatever the process locale is.
std::string HttpDateNow()
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday % 7], utc.tm_mday,
                  months[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

const char* MethodName(EHttpMethod method)
{
    switch (method) {
    case HTTP_METHOD_GET: return "HTTP_METHOD_GET";
    case HTTP_METHOD_HEAD: return "HTTP_METHOD_HEAD";
    case HTTP_METHOD_POST: return "HTTP_METHOD_POST";
    case HTTP_METHOD_PUT: return "HTTP_METHOD_PUT";
    case HTTP_METHOD_DELETE: return "HTTP_METHOD_DELETE";
    }
    return "HTTP_METHOD_GET";
}

const std::string& PocoMethod(EHttpMethod method)
{
    switch (method) {
    case HTTP_METHOD_HEAD: return Poco::Net::HTTPRequest::HTTP_HEAD;
    case HTTP_METHOD_POST: return Poco::Net::HTTPRequest::HTTP_POST;
    case HTTP_METHOD_PUT: return Poco::Net::HTTPRequest::HTTP_PUT;
    case HTTP_METHOD_DELETE: return Poco::Net::HTTPRequest::HTTP_DELETE;
    case HTTP_METHOD_GET: break;
    }
    return Poco::Net::HTTPRequest::HTTP_GET;
}

bool SendsBody(EHttpMethod method) { return method == HTTP_METHOD_POST || method == HTTP_METHOD_PUT; }

// Whether a response of this status to this method carries a body at all.
bool ExpectsBody(EHttpMethod method, int status)
{
    return method != HTTP_METHOD_HEAD && status >= 200 && status != 204 && status != 304;
}

void LogTraffic(const std::string& block) { Logger::LogChannelInfo(kTrafficCategory, "%s", block.c_str()); }

}  // namespace


namespace {

// The bytes a "Range: bytes=first-last" header asks for; 0 when the request has no such range.
Poco::Int64 RequestedRangeSize(const HttpRequest& request)
{
    const auto found = request.headers.find("Range");
    if (found == request.headers.end()) return 0;
    unsigned long long first = 0;
    unsigned long long last = 0;
    char tail = 0;
    if (std::sscanf(found->second.c_str(), "bytes=%llu-%llu%c", &first, &last, &tail) != 2 || last < first) return 0;
    return static_cast<Poco::Int64>(last - first + 1);
}

// Where an attempt was when it failed; it decides what the failure is called.
enum class Stage { CONNECTING, SENDING, WAITING, READING };

std::string HostPort(const HttpRequest& request)
{
    const uint16_t port = request.port ? request.port : (request.scheme == HTTP_SCHEME_HTTPS ? 443 : 80);
    return request.host + ":" + std::to_string(port);
}

bool IsIdempotentRead(EHttpMethod method) { return method == HTTP_METHOD_GET || method == HTTP_METHOD_HEAD; }

// What a kept connection that the server has closed meanwhile looks like to the next request:
// the write or the first read fails (reset, broken pipe, end of stream). A timeout does not.
bool IsStaleConnection(const Poco::Exception& e) { return dynamic_cast<const Poco::IOException*>(&e) != nullptr; }

// The peer closed or reset the connection (as a kept connection does once the server dropped it).
bool IsConnectionEnd(const Poco::Exception& e)
{
    return dynamic_cast<const Poco::Net::NoMessageException*>(&e) ||
           dynamic_cast<const Poco::Net::ConnectionResetException*>(&e) ||
           dynamic_cast<const Poco::Net::ConnectionAbortedException*>(&e) ||
           dynamic_cast<const Poco::Net::SSLConnectionUnexpectedlyClosedException*>(&e);
}

HttpFailure Classify(const Poco::Exception& e, const HttpRequest& request, Stage stage, Poco::Int64 received,
                     Poco::Int64 declared, const std::string& certificateError)
{
    const std::string where = HostPort(request);
    if (dynamic_cast<const Poco::Net::DNSException*>(&e)) {
        return {HttpFailure::NAME_NOT_RESOLVED, "name not resolved: " + request.host};
    }
    if (dynamic_cast<const Poco::Net::ConnectionRefusedException*>(&e)) {
        return {HttpFailure::CONNECTION_REFUSED, "connection refused by " + where};
    }
    if (dynamic_cast<const Poco::TimeoutException*>(&e)) {
        const char* doing = stage == Stage::CONNECTING ? "connecting to "
                            : stage == Stage::READING  ? "reading the answer from "
                            : stage == Stage::SENDING  ? "sending to "
                                                       : "waiting for an answer from ";
        std::string text = "timed out after " + std::to_string(request.timeout) + " s " + doing + where;
        if (stage == Stage::READING) {
            text += " (" + std::to_string(received) + " of " +
                    (declared >= 0 ? std::to_string(declared) : std::string("unknown")) + " bytes)";
        }
        return {HttpFailure::TIMED_OUT, text};
    }
    if (dynamic_cast<const Poco::Net::CertificateValidationException*>(&e) || !certificateError.empty()) {
        return {HttpFailure::TLS_VERIFICATION, "TLS verification failed for " + where + ": " +
                                                   (certificateError.empty() ? e.displayText() : certificateError)};
    }
    if (stage == Stage::READING) {
        return {HttpFailure::CONNECTION_DROPPED,
                "connection dropped after " + std::to_string(received) + " of " +
                    (declared >= 0 ? std::to_string(declared) : std::string("unknown")) + " bytes from " + where};
    }
    if (dynamic_cast<const Poco::Net::SSLException*>(&e)) {
        return {HttpFailure::TLS_ERROR, "TLS failed with " + where + ": " + e.displayText()};
    }
    if (IsConnectionEnd(e)) {
        return {HttpFailure::CONNECTION_DROPPED, "connection closed by " + where + " before an answer"};
    }
    if (dynamic_cast<const Poco::Net::MessageException*>(&e)) {
        return {HttpFailure::INVALID_RESPONSE, "invalid answer from " + where + ": " + e.displayText()};
    }
    return {HttpFailure::OTHER, e.displayText()};
}

}  // namespace

struct HttpClient::RequestContext {
    RequestContext(const HttpRequest& request, const ListenerPtr& listener) : request(request), listener(listener) {}

    HttpRequest request;
    HttpResponse response;
    ListenerPtr listener;
    bool error = false;
    // The start of the body, kept for the traffic log (which cuts messages at this length anyway).
    std::string bodyBuffer;
    std::atomic<bool> cancelled{false};
    int socket = -1;  // the descriptor the attempt reads from, while it does; guarded by m_mutex
};

namespace {

// A body of declared length is read from the session straight into the answer's buffer. Through
// the response stream every 4 KiB would pass the stream's own buffer first: one more socket read
// and one more copy for each, 256 of them for a 1 MiB part.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // Bytes the session holds first, then one read from the socket; 0 at its end.
    virtual int readBody(char* into, std::streamsize length) = 0;
};

template <class Session>
class DirectBodySession : public Session, public BodyReader {
public:
    using Session::Session;
    int readBody(char* into, std::streamsize length) override { return Session::read(into, length); }
};

}  // namespace

// A worker's connection, kept between its requests to the same scheme, host and port.
struct HttpClient::Connection {
    bool matches(const HttpRequest& request) const
    {
        return session && scheme == request.scheme && host == request.host && port == request.port;
    }
    void close()
    {
        if (!session) return;
        try {
            session->reset();
        } catch (...) {
        }
        session.reset();
        body = nullptr;
    }
    template <class Session, class... Args>
    void open(Args&&... args)
    {
        auto opened = std::make_unique<DirectBodySession<Session>>(std::forward<Args>(args)...);
        body = opened.get();
        session = std::move(opened);
    }

    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    BodyReader* body = nullptr;  // the same session
    EHttpScheme scheme = HTTP_SCHEME_HTTP;
    std::string host;
    uint16_t port = 0;
};

HttpClient::HttpClient() : m_tlsContext(ClientTls::Start(DefaultCaFilePath())) {}

HttpClient::HttpClient(const std::string& caFile)
{
    try {
        m_tlsContext = ClientTls::MakeContext(caFile);
    } catch (const Poco::Exception& e) {
        Logger::LogError("Unable to set up TLS with the CA file %s: %s", caFile.c_str(), e.displayText().c_str());
    }
}

HttpClient::~HttpClient() { Finish(); }

std::string HttpClient::DefaultCaFilePath()
{
    return Utilities::AppendPath(ApplicationEnvironment::GetExecutableDirectoryPath(), "Contents/Resources/rootCA.pem");
}

void HttpClient::SendRequest(HttpRequest& request, const ListenerPtr& listener)
{
    request.headers.add("X-Schedule-Time", HttpDateNow());
    ContextPtr context(new RequestContext(request, listener));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(std::move(context));
    }
    m_workArrived.notify_one();
}

void HttpClient::SetFinishedCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finishedCallback = std::move(callback);
}

void HttpClient::WakePoller()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finishedCallback) m_finishedCallback();
}

void HttpClient::Thread()
{
    // A write to a connection the server has closed must fail the attempt, not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    Connection connection;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_running) {
        if (m_pending.empty()) {
            // Idle workers sleep until a request is queued or Finish is called.
            m_workArrived.wait(lock);
            continue;
        }
        auto mine = m_inProgress.insert(m_inProgress.end(), std::move(m_pending.front()));
        m_pending.pop_front();
        lock.unlock();
        PerformRequest(**mine, connection);
        lock.lock();
        m_finished.splice(m_finished.end(), m_inProgress, mine);
        // Under the lock, so SetFinishedCallback never removes a callback while it runs.
        if (m_finishedCallback) m_finishedCallback();
    }
    lock.unlock();
    connection.close();
}

void HttpClient::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_workArrived.notify_all();
}

bool HttpClient::Cancel(const std::string& requestId) { return CancelMatching(&requestId); }

void HttpClient::CancelAll() { CancelMatching(nullptr); }

bool HttpClient::CancelMatching(const std::string* requestId)
{
    bool found = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        RequestContext& context = **it;
        if (requestId && context.request.requestId != *requestId) {
            ++it;
            continue;
        }
        found = true;
        context.cancelled = true;
        context.error = true;
        context.request.failure = HttpFailure(HttpFailure::CANCELLED, "cancelled before it was sent");
        auto next = std::next(it);
        m_finished.splice(m_finished.end(), m_pending, it);
        it = next;
    }
    for (auto& context : m_inProgress) {
        if (context->cancelled || (requestId && context->request.requestId != *requestId)) continue;
        found = true;
        context->cancelled = true;
        // Wakes a worker blocked in a read; the descriptor stays open until the worker closes it.
        if (context->socket >= 0) ::shutdown(context->socket, SHUT_RDWR);
    }
    if (found && m_finishedCallback) m_finishedCallback();
    return found;
}

void HttpClient::ProcessData()
{
    std::list<ContextPtr> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        finished.swap(m_finished);
    }

    std::list<ContextPtr> resend;
    for (auto& context : finished) {
        if (!context->listener) continue;
        const bool serverError = !context->error && context->response.statusCode >= 500;
        if (serverError && context->request.retries > 0 && !context->cancelled) {
            --context->request.retries;
            Logger::LogWarning("Scheduling a request (requestId: %s) for resending due to server error",
                               context->request.requestId.c_str());
            context->response = HttpResponse();
            context->bodyBuffer.clear();
            resend.push_back(std::move(context));
            continue;
        }
        // A listener is outside code; whatever it throws must not end the polling thread.
        try {
            if (context->error) {
                context->listener->OnError(context->request);
            } else {
                context->listener->OnResponseTaken(context->request, std::move(context->response));
            }
        } catch (const Poco::Exception& e) {
            Logger::LogError("A response listener failed (requestId: %s): %s", context->request.requestId.c_str(),
                             e.displayText().c_str());
        } catch (const std::exception& e) {
            Logger::LogError("A response listener failed (requestId: %s): %s", context->request.requestId.c_str(),
                             e.what());
        }
    }
    finished.clear();

    if (!resend.empty()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.splice(m_pending.end(), resend);
        }
        m_workArrived.notify_all();
    }
}

void HttpClient::PublishSocket(RequestContext& context, int descriptor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    context.socket = descriptor;
}

void HttpClient::PerformRequest(RequestContext& context, Connection& connection)
{
    context.request.failure = HttpFailure();
    context.request.headers.add("X-Send-Time", HttpDateNow());
    bool retryFresh = false;
    if (Attempt(context, connection, retryFresh)) return;
    // The kept connection had been closed by the server before this request reached it.
    Attempt(context, connection, retryFresh);
}

bool HttpClient::Attempt(RequestContext& context, Connection& connection, bool& retryFresh)
{
    const Poco::Timestamp start;
    HttpRequest& request = context.request;
    HttpResponse& response = context.response;
    const std::string url = UrlPrinter::UrlToString(request);
    const std::string loggedUrl = CredentialMasker::MaskQuery(url);
    const Poco::Timespan limit = TimeoutScale::Span(request.timeout > 0 ? request.timeout : 0);
    Stage stage = Stage::CONNECTING;
    Poco::Int64 declared = -1;
    Poco::Int64 received = 0;
    bool reused = false;
    ClientTls::TakeCertificateError();

    try {
        if (context.cancelled) throw Poco::Net::NetException("cancelled");
        if (!connection.matches(request)) connection.close();
        if (!connection.session) {
            if (request.scheme == HTTP_SCHEME_HTTPS) {
                if (!m_tlsContext) throw Poco::Net::SSLException("TLS is not set up");
                connection.open<Poco::Net::HTTPSClientSession>(request.host, request.port ? request.port : 443,
                                                               m_tlsContext);
            } else {
                connection.open<Poco::Net::HTTPClientSession>(request.host, request.port ? request.port : 80);
            }
            connection.scheme = request.scheme;
            connection.host = request.host;
            connection.port = request.port;
        } else {
            reused = connection.session->connected();
        }
        Poco::Net::HTTPClientSession& session = *connection.session;
        // A zero timeout would mean "wait forever" to the socket layer; keep the library's default.
        if (request.timeout > 0) {
            session.setTimeout(limit);
            if (session.connected()) {
                session.socket().setReceiveTimeout(limit);
                session.socket().setSendTimeout(limit);
            }
        }
        session.setKeepAliveTimeout(limit);
        session.setKeepAlive(true);

        // The traffic blocks are built only for a log that keeps them: masking every header of
        // every part request costs more than the request's own headers.
        const bool traffic = Logger::IsChannelEnabled(kTrafficCategory);
        std::ostringstream block;
        if (traffic) block << "[HTTP REQUEST][" << request.requestId << "]\n";
        Poco::Net::HTTPRequest outgoing;
        if (request.version == HTTP_VERSION_1_0) {
            if (traffic) block << "Version: HTTP 1.0\n";
            outgoing.setVersion(Poco::Net::HTTPMessage::HTTP_1_0);
        } else {
            if (traffic) block << "Version HTTP 1.1\n";
            outgoing.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
        }
        if (traffic) block << "Method: " << MethodName(request.method) << "\n";
        outgoing.setMethod(PocoMethod(request.method));
        if (SendsBody(request.method)) {
            outgoing.setContentType("application/x-www-form-urlencoded");
            outgoing.setContentLength64(static_cast<Poco::Int64>(request.body.size()));
        }
        if (traffic) block << "Url: " << loggedUrl << "\n";
        const std::string target = Poco::URI(url).getPathAndQuery();
        outgoing.setURI(target.empty() ? "/" : target);

        for (const auto& header : request.headers) outgoing.set(header.first, header.second);
        if (traffic) {
            for (const auto& header : outgoing) {
                block << header.first << ":" << CredentialMasker::MaskHeader(header.first, header.second) << "\n";
            }
        }

        std::ostream& out = session.sendRequest(outgoing);
        PublishSocket(context, session.socket().impl()->sockfd());
        if (context.cancelled) throw Poco::Net::NetException("cancelled");
        stage = Stage::SENDING;
        if (SendsBody(request.method)) out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
        out.flush();
        if (!out) throw Poco::Net::NetException("the request could not be sent");
        if (traffic) LogTraffic(block.str());

        stage = Stage::WAITING;
        Poco::Net::HTTPResponse incoming;
        std::istream& in = session.receiveResponse(incoming);
        declared = incoming.getContentLength64();
        // A successful answer to a range request holds the range and nothing more: the buffer is
        // sized by what was asked (plus one byte, to see an overlong body), never by what the
        // server declares.
        const int statusCode = static_cast<int>(incoming.getStatus());
        const Poco::Int64 range = statusCode >= 200 && statusCode < 300 ? RequestedRangeSize(request) : 0;
        const Poco::Int64 readLimit = range > 0 ? std::min<Poco::Int64>(range, kMaxResponseSize) : kMaxResponseSize;
        if (declared > readLimit) {
            Logger::LogError("PerformRequest (requestId: %s) received response of size %s for request %s.",
                             request.requestId.c_str(), std::to_string(declared).c_str(), loggedUrl.c_str());
            request.failure = HttpFailure(HttpFailure::INVALID_RESPONSE,
                                          "Invalid response size: " + std::to_string(declared));
            throw Poco::RangeException(request.failure.text);
        }

        bool logBody = false;
        std::ostringstream responseBlock;
        if (traffic) {
            responseBlock << "[HTTP RESPONSE][" << request.requestId << "]\n";
            responseBlock << "Response code: " << static_cast<int>(incoming.getStatus()) << " " << incoming.getReason()
                          << "(" << declared << " bytes)\n";
        }
        for (const auto& header : incoming) {
            if (traffic) {
                responseBlock << header.first << ":" << CredentialMasker::MaskHeader(header.first, header.second)
                              << "\n";
            }
            response.headers.add(header.first, header.second);
            if (traffic && header.second == "application/json") logBody = true;
        }
        if (traffic) LogTraffic(responseBlock.str());

        stage = Stage::READING;
        // Socket errors inside the body stream must surface, not end the body quietly.
        in.exceptions(std::ios::badbit);
        // Read straight into the response's own buffer: a 1 MiB part is copied once, from the socket.
        // A declared length sizes it once; an unknown one grows it a chunk at a time.
        const size_t chunk = 64 * 1024;
        // A part's answer goes into a buffer an earlier part was read into, when one is free.
        if (range > 0 && response.body.empty()) {
            response.body = PartBufferPool::shared().take(declared > 0 ? static_cast<size_t>(declared) : 0);
        }
        if (declared > 0) response.body.resize(static_cast<size_t>(declared));
        else if (range > 0) response.body.reserve(static_cast<size_t>(range) + 1);
        // The session's own stream is left unread: a kept connection starts its next answer where
        // this body's declared length ends, which the reads below never pass.
        const bool direct = connection.body && declared > 0 && !incoming.getChunkedTransferEncoding() &&
                            ExpectsBody(request.method, statusCode);
        while (in) {
            if (context.cancelled) throw Poco::Net::NetException("cancelled");
            // Past the declared length lies the next answer on a kept connection.
            if (direct && received >= declared) break;
            const size_t at = static_cast<size_t>(received);
            if (response.body.size() < at + chunk && (declared <= 0 || at >= response.body.size())) {
                // Never past one byte beyond the limit: that byte alone shows the body too long.
                response.body.resize(std::min(at + chunk, static_cast<size_t>(readLimit) + 1));
            }
            const size_t room = std::min(chunk, response.body.size() - at);
            std::streamsize count = 0;
            if (direct) {
                count = connection.body->readBody(&response.body[at], static_cast<std::streamsize>(room));
            } else {
                in.read(&response.body[at], static_cast<std::streamsize>(room));
                count = in.gcount();
            }
            if (count <= 0) break;
            received += count;
            if (received > readLimit) {
                response.body.resize(static_cast<size_t>(received));
                Logger::LogError("PerformRequest (requestId: %s) received response of size %s for request %s.",
                                 request.requestId.c_str(), std::to_string(received).c_str(), loggedUrl.c_str());
                request.failure = HttpFailure(HttpFailure::INVALID_RESPONSE,
                                              "Invalid response size: " + std::to_string(received));
                throw Poco::RangeException(request.failure.text);
            }
            if (logBody && context.bodyBuffer.size() < Logger::kMaxMessageLength) {
                const size_t left = Logger::kMaxMessageLength - context.bodyBuffer.size();
                context.bodyBuffer.append(&response.body[at], std::min(left, static_cast<size_t>(count)));
            }
        }
        response.body.resize(static_cast<size_t>(received));
        const int status = static_cast<int>(incoming.getStatus());
        if (context.cancelled) throw Poco::Net::NetException("cancelled");
        if (declared >= 0 && received < declared && ExpectsBody(request.method, status)) {
            throw Poco::Net::MessageException("Incomplete response body: " + std::to_string(received) + " of " +
                                              std::to_string(declared) + " bytes");
        }
        response.statusCode = status;
        response.requestId = request.requestId;

        if (logBody) {
            LogTraffic("[HTTP RESPONSE BODY][" + request.requestId + "]\n" +
                       CredentialMasker::MaskJson(context.bodyBuffer));
        }
        PublishSocket(context, -1);
        // The server decides whether the connection stays: "Connection: close" ends it.
        if (!incoming.getKeepAlive()) connection.close();
        return true;
    } catch (const Poco::Exception& e) {
        PublishSocket(context, -1);
        connection.close();
        const std::string certificateError = ClientTls::TakeCertificateError();
        if (!context.cancelled && reused && !retryFresh && stage != Stage::READING && IsStaleConnection(e) &&
            IsIdempotentRead(request.method)) {
            Logger::LogInfo("The kept connection for request %s had been closed by the server; reconnecting",
                            request.requestId.c_str());
            retryFresh = true;
            response = HttpResponse();
            context.bodyBuffer.clear();
            return false;
        }
        if (context.cancelled) {
            request.failure = HttpFailure(HttpFailure::CANCELLED, "cancelled");
        } else if (!request.failure) {
            request.failure = Classify(e, request, stage, received, declared, certificateError);
            // Library texts may quote the URL; the reason is shown to people and logged.
            request.failure.text = CredentialMasker::MaskQuery(request.failure.text);
        }
        context.error = true;
        Logger::LogError("Error occurred during PerformRequest (requestId: %s) for url %s: %s after %dms",
                         request.requestId.c_str(), loggedUrl.c_str(),
                         CredentialMasker::MaskQuery(e.displayText()).c_str(),
                         static_cast<int>(start.elapsed() / 1000));
    } catch (const std::exception& e) {
        PublishSocket(context, -1);
        connection.close();
        context.error = true;
        request.failure = HttpFailure(context.cancelled ? HttpFailure::CANCELLED : HttpFailure::OTHER,
                                      context.cancelled ? std::string("cancelled") : CredentialMasker::MaskQuery(e.what()));
        Logger::LogError("Error occurred during PerformRequest (requestId: %s) for url %s: %s after %dms",
                         request.requestId.c_str(), loggedUrl.c_str(), CredentialMasker::MaskQuery(e.what()).c_str(),
                         static_cast<int>(start.elapsed() / 1000));
    }
    // A failed attempt keeps no half-read answer.
    response = HttpResponse();
    context.bodyBuffer.clear();
    return true;
}

}  // namespace Http
}  // namespace OrvaneClient
