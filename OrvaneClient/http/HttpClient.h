// The transport under every network exchange of the client. SendRequest queues a request; worker
// loops (Thread, run by the owner on as many threads as it wants) perform requests one at a time
// over HTTP or HTTPS; ProcessData hands the finished ones to their listeners on the calling
// thread. Answers with status 500 or above are resent while the request's `retries` last.
//
// Each attempt connects and reads within the request's `timeout`. A worker keeps its connection
// open for the next request to the same scheme, host and port (HTTP/1.1 keep-alive) and closes
// it on any failure, on "Connection: close" and when the next request goes elsewhere; a kept
// connection that the server closed meanwhile is replaced once, transparently, for GET and HEAD.
// A request that ends without an answer carries the reason in its `failure` field.
//
// TLS: only the CA bundle given at construction (by default the process-wide setup of ClientTls
// for the application bundle's Contents/Resources/rootCA.pem) is trusted; server certificates
// and host names are always verified, loopback hosts included. Bodies declared or found larger
// than 100 MiB fail the attempt. Every attempt is logged in the "HttpTraffic" category with
// credentials masked.
//
// One mutex guards the queues; it is never held while a request is performed or a listener is
// called, so listeners may send requests from their callbacks. The owner calls Finish and joins
// its worker threads before destroying the client; requests still queued then are dropped
// without callbacks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Net/Context.h>

#include "http/IHttpClient.h"

namespace OrvaneClient {
namespace Http {

class HttpClient : public IHttpClient {
public:
    // The largest body accepted, declared or read.
    static constexpr int64_t kMaxResponseSize = 104857600;

    // Uses the process-wide TLS setup (ClientTls) for the application bundle's "rootCA.pem".
    HttpClient();
    // Trusts `caFile` alone, with a context of its own. A file that cannot be loaded leaves HTTPS
    // unusable: every HTTPS attempt then fails (OnError) and the setup failure is logged once here.
    explicit HttpClient(const std::string& caFile);
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void SendRequest(HttpRequest& request, const ListenerPtr& listener) override;
    void ProcessData() override;

    // Cancels every request with this id that has not been delivered yet: a queued one is not
    // performed, one in progress stops reading and frees its worker. Each is delivered to its
    // listener by the next ProcessData as OnError with a CANCELLED failure, and is not resent.
    // Returns whether such a request was found (one already cancelled does not count). Two requests
    // built in the same microsecond share an id; both are cancelled. Safe from any thread.
    bool Cancel(const std::string& requestId);
    // Cancels every request not delivered yet, as Cancel does.
    void CancelAll();

    // Called (from a worker thread, with no lock of the caller's held) whenever a request has
    // finished, so the owner's polling thread can wake instead of sleeping out its period. The
    // callback must be quick and must not call back into the client. Empty to remove.
    void SetFinishedCallback(std::function<void()> callback);
    // Calls the finished callback, if any: something waits for the next ProcessData.
    void WakePoller() override;

    // The worker loop; returns once Finish has been called and the current request is done.
    void Thread();
    // Makes every worker leave its loop after the request it is performing.
    void Finish();

    // Contents/Resources/rootCA.pem inside the application bundle.
    static std::string DefaultCaFilePath();

private:
    struct RequestContext;
    struct Connection;
    using ContextPtr = std::unique_ptr<RequestContext>;

    void PerformRequest(RequestContext& context, Connection& connection);
    bool Attempt(RequestContext& context, Connection& connection, bool& retryFresh);
    void Finished(ContextPtr context);
    void PublishSocket(RequestContext& context, int descriptor);
    bool CancelMatching(const std::string* requestId);  // null: every request

    Poco::Net::Context::Ptr m_tlsContext;

    std::mutex m_mutex;
    std::condition_variable m_workArrived;
    bool m_running = true;
    std::list<ContextPtr> m_pending;
    std::list<ContextPtr> m_inProgress;  // owned by their workers; listed so Cancel can reach them
    std::list<ContextPtr> m_finished;
    std::function<void()> m_finishedCallback;
};

}  // namespace Http
}  // namespace OrvaneClient
