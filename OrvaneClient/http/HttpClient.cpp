#include "http/HttpClient.h"

#include <chrono>
#include <ctime>
#include <sstream>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include "common/ApplicationEnvironment.h"
#include "http/CredentialMasker.h"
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

struct HttpClient::RequestContext {
    RequestContext(const HttpRequest& request, const ListenerPtr& listener) : request(request), listener(listener) {}

    HttpRequest request;
    HttpResponse response;
    ListenerPtr listener;
    bool error = false;
    // The start of the body, kept for the traffic log (which cuts messages at this length anyway).
    std::string bodyBuffer;
};

HttpClient::HttpClient() : HttpClient(DefaultCaFilePath()) {}

HttpClient::HttpClient(const std::string& caFile) { SetUpTls(caFile); }

HttpClient::~HttpClient()
{
    Finish();
}

std::string HttpClient::DefaultCaFilePath()
{
    return Utilities::AppendPath(ApplicationEnvironment::GetExecutableDirectoryPath(), "Contents/Resources/rootCA.pem");
}

void HttpClient::SetUpTls(const std::string& caFile)
{
    try {
        Poco::Net::initializeSSL();
        Poco::Net::Context::InvalidCertificateHandlerPtr rejecting(new Poco::Net::RejectCertificateHandler(false));
        // Strict rather than relaxed: for a client both demand a verified chain, but only strict
        // also checks the host name when the host is a loopback address.
        Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", caFile,
                                                               Poco::Net::Context::VERIFY_STRICT, 9, false,
                                                               "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH"));
        context->setInvalidCertificateHandler(rejecting);
        Poco::Net::SSLManager::instance().initializeClient(Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr(),
                                                           rejecting, context);
        m_tlsContext = context;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Unable to set up TLS with the CA file %s: %s", caFile.c_str(), e.displayText().c_str());
    }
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

void HttpClient::Thread()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_running) {
        if (m_pending.empty()) {
            // Idle workers look again at least every 100 ms, and at once when work arrives.
            m_workArrived.wait_for(lock, std::chrono::milliseconds(100));
            continue;
        }
        ContextPtr context = std::move(m_pending.front());
        m_pending.pop_front();
        lock.unlock();
        PerformRequest(*context);
        lock.lock();
        m_finished.push_back(std::move(context));
    }
}

void HttpClient::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_workArrived.notify_all();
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
        if (serverError && context->request.retries > 0) {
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
                context->listener->OnResponse(context->request, context->response);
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

void HttpClient::PerformRequest(RequestContext& context)
{
    const Poco::Timestamp start;
    HttpRequest& request = context.request;
    HttpResponse& response = context.response;
    const std::string url = UrlPrinter::UrlToString(request);
    const std::string loggedUrl = CredentialMasker::MaskQuery(url);
    std::unique_ptr<Poco::Net::HTTPClientSession> session;

    try {
        if (request.scheme == HTTP_SCHEME_HTTPS) {
            if (!m_tlsContext) throw Poco::Net::SSLException("TLS is not set up");
            session.reset(new Poco::Net::HTTPSClientSession(request.host, request.port ? request.port : 443,
                                                            m_tlsContext));
        } else {
            session.reset(new Poco::Net::HTTPClientSession(request.host, request.port ? request.port : 80));
        }
        session->setKeepAliveTimeout(Poco::Timespan(request.timeout, 0));
        session->setKeepAlive(true);

        std::ostringstream block;
        block << "[HTTP REQUEST][" << request.requestId << "]\n";
        Poco::Net::HTTPRequest outgoing;
        if (request.version == HTTP_VERSION_1_0) {
            block << "Version: HTTP 1.0\n";
            outgoing.setVersion(Poco::Net::HTTPMessage::HTTP_1_0);
        } else {
            block << "Version HTTP 1.1\n";
            outgoing.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
        }
        block << "Method: " << MethodName(request.method) << "\n";
        outgoing.setMethod(PocoMethod(request.method));
        if (SendsBody(request.method)) {
            outgoing.setContentType("application/x-www-form-urlencoded");
            outgoing.setContentLength64(static_cast<Poco::Int64>(request.body.size()));
        }
        block << "Url: " << loggedUrl << "\n";
        const std::string target = Poco::URI(url).getPathAndQuery();
        outgoing.setURI(target.empty() ? "/" : target);

        request.headers.add("X-Send-Time", HttpDateNow());
        for (const auto& header : request.headers) outgoing.set(header.first, header.second);
        for (const auto& header : outgoing) {
            block << header.first << ":" << CredentialMasker::MaskHeader(header.first, header.second) << "\n";
        }

        std::ostream& out = session->sendRequest(outgoing);
        if (SendsBody(request.method)) out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
        out.flush();
        if (!out) throw Poco::Net::NetException("the request could not be sent");
        LogTraffic(block.str());

        Poco::Net::HTTPResponse incoming;
        std::istream& in = session->receiveResponse(incoming);
        const Poco::Int64 declared = incoming.getContentLength64();
        if (declared > kMaxResponseSize) {
            Logger::LogError("PerformRequest (requestId: %s) received response of size %s for request %s.",
                             request.requestId.c_str(), std::to_string(declared).c_str(), loggedUrl.c_str());
            throw Poco::RangeException("Invalid response size: %ll");
        }

        bool logBody = false;
        std::ostringstream responseBlock;
        responseBlock << "[HTTP RESPONSE][" << request.requestId << "]\n";
        responseBlock << "Response code: " << static_cast<int>(incoming.getStatus()) << " " << incoming.getReason()
                      << "(" << declared << " bytes)\n";
        for (const auto& header : incoming) {
            responseBlock << header.first << ":" << CredentialMasker::MaskHeader(header.first, header.second) << "\n";
            response.headers.add(header.first, header.second);
            if (header.second == "application/json") logBody = true;
        }
        LogTraffic(responseBlock.str());

        // Socket errors inside the body stream must surface, not end the body quietly.
        in.exceptions(std::ios::badbit);
        if (declared > 0) response.body.reserve(static_cast<size_t>(declared));
        std::vector<char> chunk(64 * 1024);
        Poco::Int64 received = 0;
        while (in) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const std::streamsize count = in.gcount();
            if (count <= 0) break;
            received += count;
            if (received > kMaxResponseSize) {
                Logger::LogError("PerformRequest (requestId: %s) received response of size %s for request %s.",
                                 request.requestId.c_str(), std::to_string(received).c_str(), loggedUrl.c_str());
                throw Poco::RangeException("Invalid response size: %ll");
            }
            response.body.append(chunk.data(), static_cast<size_t>(count));
            if (context.bodyBuffer.size() < Logger::kMaxMessageLength) {
                const size_t room = Logger::kMaxMessageLength - context.bodyBuffer.size();
                context.bodyBuffer.append(chunk.data(), std::min(room, static_cast<size_t>(count)));
            }
        }
        const int status = static_cast<int>(incoming.getStatus());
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
        session->reset();
        return;
    } catch (const Poco::Exception& e) {
        context.error = true;
        const long long elapsed = static_cast<long long>(start.elapsed() / 1000);
        Logger::LogError("Error occurred during PerformRequest (requestId: %s) for url %s: %s after %dms",
                         request.requestId.c_str(), loggedUrl.c_str(),
                         CredentialMasker::MaskQuery(e.displayText()).c_str(), static_cast<int>(elapsed));
    } catch (const std::exception& e) {
        context.error = true;
        const long long elapsed = static_cast<long long>(start.elapsed() / 1000);
        Logger::LogError("Error occurred during PerformRequest (requestId: %s) for url %s: %s after %dms",
                         request.requestId.c_str(), loggedUrl.c_str(), CredentialMasker::MaskQuery(e.what()).c_str(),
                         static_cast<int>(elapsed));
    }
    // A failed attempt keeps no half-read answer.
    response = HttpResponse();
    context.bodyBuffer.clear();
    if (session) {
        try {
            session->reset();
        } catch (...) {
        }
    }
}

}  // namespace Http
}  // namespace OrvaneClient
