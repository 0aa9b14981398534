// How a product's downloader reaches the store: part and link requests whose answers come later
// on the thread that delivers answers (the core loop's), the link request the install task's
// thread waits for, and cancelling any of them by its id. The network stack's transport is network(); tests
// pass their own so the downloader runs without a store or a sign-in where neither is what they
// test.
// Threads: every call may come from any thread; a listener is called on the delivering thread
// only, never from inside sendPart.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/IHttpClient.h"

namespace OrvaneClient {

class PartTransport {
public:
    using Ptr = std::shared_ptr<PartTransport>;
    using Clock = std::chrono::steady_clock;

    // The request's outcome as SyncHTTPRequest gives it: kAnswered (any status) or kNoAnswer.
    static constexpr int32_t kAnswered = 1;
    static constexpr int32_t kNoAnswer = 2;

    virtual ~PartTransport() = default;

    // GET of `url` with "Range: bytes=<base+part>-<base+part+size-1>" and the bearer header; the
    // listener hears exactly one outcome. Returns the request's id.
    virtual std::string sendPart(const std::string& url, uint64_t baseOffset, uint64_t partOffset, uint64_t size,
                                 const Http::IHttpClient::ListenerPtr& listener) = 0;
    // Sends `request` once with the bearer header; the listener hears exactly one outcome.
    // Returns the request's id.
    virtual std::string sendLink(Http::HttpRequest& request, const Http::IHttpClient::ListenerPtr& listener) = 0;
    // Sends `request` once with the bearer header and waits for its answer, until `stopped` says
    // true or `deadline` passes. Blocks the calling thread.
    virtual int32_t fetchLink(Http::HttpRequest& request, Http::HttpResponse& response,
                              const std::function<bool()>& stopped, Clock::time_point deadline) = 0;
    // Ends the request with this id, if it is still waiting or in flight.
    virtual void cancel(const std::string& requestId) = 0;

    // Through the process's network stack (HttpManager and SyncHTTPRequest).
    static Ptr network();
};

}  // namespace OrvaneClient
