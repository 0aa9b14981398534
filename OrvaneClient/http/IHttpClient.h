// A fire-and-forget HTTP client. SendRequest queues a request with a listener and returns at
// once; exactly one callback (OnResponse or OnError) reaches the listener later, on the thread
// that calls ProcessData. Every queued request holds a reference to its listener until then.
#pragma once

#include <Poco/SharedPtr.h>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

namespace OrvaneClient {
namespace Http {

class IHttpClient {
public:
    class IResponseListener {
    public:
        virtual ~IResponseListener() = default;
        // Any status, 4xx and 5xx included; interpreting it is the listener's business.
        virtual void OnResponse(const HttpRequest& request, const HttpResponse& response) = 0;
        // The same answer, called instead of OnResponse by a client that is done with it: a
        // listener that keeps the body (a 6 MiB file part) may move it out rather than copy it.
        virtual void OnResponseTaken(const HttpRequest& request, HttpResponse&& response) { OnResponse(request, response); }
        // No answer: refused or dropped connection, TLS failure, timeout, oversized body,
        // cancellation. `request.failure` says which, in words fit for the user.
        virtual void OnError(const HttpRequest& request) = 0;
    };
    using ListenerPtr = Poco::SharedPtr<IResponseListener>;

    virtual ~IHttpClient() = default;

    // Safe from any thread. The caller's request may gain headers (such as "X-Schedule-Time").
    virtual void SendRequest(HttpRequest& request, const ListenerPtr& listener) = 0;
    // Delivers what finished since the last call, on the calling thread.
    virtual void ProcessData() = 0;
    // Asks the thread that calls ProcessData to call it soon, for work that a client layered on
    // this one left for it (a request it cancelled or let go). Safe from any thread; a client
    // whose owner polls on a timer need not do anything.
    virtual void WakePoller() {}
};

}  // namespace Http
}  // namespace OrvaneClient
