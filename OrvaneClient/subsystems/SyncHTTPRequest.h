// Makes a request look synchronous to a task thread: send, then wait for the answer with the
// request's `timeout` (seconds) per attempt and a number of attempts. Also a blocking sign-in
// with a refresh token. Both block the calling thread and must never run on the thread that
// calls HttpManager::ProcessDataThread(), which alone delivers what they wait for. Waits sleep
// until the answer arrives, the attempt's time is up or an HTTP client stops, and give up as soon
// as the manager is shut down.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

namespace OrvaneClient {

// The number of attempts of a synchronous request: 5 and 100 mean five and one hundred; every
// other value means one.
using SyncRequestPolicy = int32_t;

class SyncHTTPRequest {
public:
    static constexpr SyncRequestPolicy POLICY_SINGLE_ATTEMPT = 1;
    static constexpr SyncRequestPolicy POLICY_FIVE_ATTEMPTS = 5;
    static constexpr SyncRequestPolicy POLICY_HUNDRED_ATTEMPTS = 100;

    static constexpr int32_t RESULT_ANSWERED = 1;  // any status; `response` holds it
    static constexpr int32_t RESULT_FAILED = 2;    // failed, or every attempt timed out

    // `request` comes back with the headers added on the way ("X-Schedule-Time",
    // "Authorization", ...) and, on RESULT_FAILED, the reason in its `failure`; each timed-out
    // attempt is logged with the attempts left. An attempt ends when its answer arrives, when
    // `timeout` seconds have passed, or when the transport gave up on a silent server.
    // `stopped`, when given, is asked before every attempt: once it says true no further attempt is
    // sent and the call ends with RESULT_FAILED ("cancelled"). A caller that stops one from
    // another thread also cancels the request by its id (HttpManager::cancelRequest), which ends
    // the attempt in flight at once. `deadline`, when given, ends the call by that time whatever
    // attempts are left (RESULT_FAILED, timed out); no attempt waits past it.
    static int32_t makeRequest(Http::HttpRequest& request, Http::HttpResponse& response, SyncRequestPolicy policy,
                               bool authenticated, const std::function<bool()>& stopped = {},
                               std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Signs in with `refreshToken`; on success sets the new refresh token and the user identity.
    static int32_t makeSignInRequest(const std::string& refreshToken, std::string& refreshTokenOut,
                                     uint64_t& userIdentityOut);
};

}  // namespace OrvaneClient
