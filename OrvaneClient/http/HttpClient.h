// The transport under every network exchange of the client. SendRequest queues a request; worker
// loops (Thread, run by the owner on as many threads as it wants) perform requests one at a time
// over HTTP or HTTPS; ProcessData hands the finished ones to their listeners on the calling
// thread. Answers with status 500 or above are resent while the request's `retries` last.
//
// TLS: only the CA bundle given at construction (by default the application bundle's
// Contents/Resources/rootCA.pem) is trusted; server certificates and host names are always
// verified, loopback hosts included. Bodies declared or found larger than 100 MiB fail the
// attempt. Every attempt is logged in the "HttpTraffic" category with credentials masked.
//
// One mutex guards the pending queue and the finished list; it is never held while a request is
// performed or a listener is called, so listeners may send requests from their callbacks. The
// owner calls Finish and joins its worker threads before destroying the client; requests still
// queued then are dropped without callbacks.
#pragma once

#include <condition_variable>
#include <cstdint>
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

    // Trusts the application bundle's "rootCA.pem".
    HttpClient();
    // Trusts `caFile` alone. A file that cannot be loaded leaves HTTPS unusable: every HTTPS
    // attempt then fails (OnError) and the setup failure is logged once here.
    explicit HttpClient(const std::string& caFile);
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void SendRequest(HttpRequest& request, const ListenerPtr& listener) override;
    void ProcessData() override;

    // The worker loop; returns once Finish has been called and the current request is done.
    void Thread();
    // Makes every worker leave its loop after the request it is performing.
    void Finish();

    // Contents/Resources/rootCA.pem inside the application bundle.
    static std::string DefaultCaFilePath();

private:
    struct RequestContext;
    using ContextPtr = std::unique_ptr<RequestContext>;

    void SetUpTls(const std::string& caFile);
    void PerformRequest(RequestContext& context);

    Poco::Net::Context::Ptr m_tlsContext;

    std::mutex m_mutex;
    std::condition_variable m_workArrived;
    bool m_running = true;
    std::list<ContextPtr> m_pending;
    std::list<ContextPtr> m_finished;
};

}  // namespace Http
}  // namespace OrvaneClient
