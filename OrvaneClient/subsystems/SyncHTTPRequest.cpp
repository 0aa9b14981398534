#include "subsystems/SyncHTTPRequest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "http/CredentialMasker.h"
#include "http/MultiThreadedHttpClient.h"
#include "subsystems/HttpManager.h"
#include "common/Logger.h"
#include "http/TimeoutScale.h"
#include "http/UrlPrinter.h"

namespace OrvaneClient {

namespace {

enum : int32_t { STATUS_WAITING = 0, STATUS_DONE = 1, STATUS_FAILED = 2 };

// Counts the stops of HTTP clients while it lives, and wakes the waiter on each: a manager that was
// shut down delivers nothing more, so its waiter must look instead of sleeping on.
class StopCounter {
public:
    explicit StopCounter(std::function<void()> wake)
        : m_id(Http::MultiThreadedHttpClient::AddStopObserver([this, wake] {
              m_stops.fetch_add(1);
              wake();
          }))
    {
    }
    ~StopCounter() { Http::MultiThreadedHttpClient::RemoveStopObserver(m_id); }
    StopCounter(const StopCounter&) = delete;
    StopCounter& operator=(const StopCounter&) = delete;

    uint64_t stops() const { return m_stops.load(); }

private:
    std::atomic<uint64_t> m_stops{0};
    const uint64_t m_id;
};

// Receives the answer of every attempt of one synchronous request. An attempt that the transport
// gave up on because the server was silent (a TIMED_OUT failure) is counted, not final: it is that
// attempt's timeout, and the caller may try again.
class SyncRequestResponseListener : public Http::IHttpClient::IResponseListener {
public:
    void OnResponse(const Http::HttpRequest& request, const Http::HttpResponse& response) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status != STATUS_WAITING) return;
        m_request = request;
        m_response = response;
        m_status = STATUS_DONE;
        m_changed.notify_all();
    }
    void OnError(const Http::HttpRequest& request) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status != STATUS_WAITING) return;
        m_request = request;
        if (request.failure.kind == Http::HttpFailure::TIMED_OUT) {
            ++m_timedOut;
        } else {
            m_status = STATUS_FAILED;
        }
        m_changed.notify_all();
    }

    // Waits at most `limit` for an outcome, until `timedOut` attempts have timed out in the
    // transport, or until `stops` no longer counts as many stops as `seenStops`; returns the status.
    int32_t wait(std::chrono::milliseconds limit, int timedOut, const StopCounter& stops, uint64_t seenStops)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] {
            return m_status != STATUS_WAITING || m_timedOut >= timedOut || stops.stops() != seenStops;
        });
        return m_status;
    }
    // Wakes a waiter to look at the stop count.
    void wake()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }
    int timedOut()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timedOut;
    }
    void take(Http::HttpRequest& request, Http::HttpResponse& response)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        request = m_request;
        response = m_response;
    }
    Http::HttpFailure failure()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_request.failure;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int32_t m_status = STATUS_WAITING;
    int m_timedOut = 0;
    Http::HttpRequest m_request;
    Http::HttpResponse m_response;
};

// Hears the outcome of one blocking sign-in.
class SyncRequestAuthListener : public Http::IAuthInternalListener {
public:
    explicit SyncRequestAuthListener(HttpManager* manager) : m_manager(manager) {}

    void OnAuthSuccess() override
    {
        const std::string refreshToken = m_manager->getRefreshToken();
        const uint64_t userIdentity = m_manager->getUserId();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refreshToken = refreshToken;
        m_userIdentity = userIdentity;
        m_status = STATUS_DONE;
        m_changed.notify_all();
    }
    void OnAuthFailure() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = STATUS_FAILED;
        m_changed.notify_all();
    }
    void OnAuthLost() override {}

    // Waits for an outcome, or until `stops` no longer counts as many stops as `seenStops`.
    int32_t wait(const StopCounter& stops, uint64_t seenStops)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_status != STATUS_WAITING || stops.stops() != seenStops; });
        return m_status;
    }
    void wake()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }
    void take(std::string& refreshToken, uint64_t& userIdentity)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        refreshToken = m_refreshToken;
        userIdentity = m_userIdentity;
    }

private:
    HttpManager* m_manager;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int32_t m_status = STATUS_WAITING;
    std::string m_refreshToken;
    uint64_t m_userIdentity = 0;
};

int AttemptsFor(SyncRequestPolicy policy)
{
    if (policy == SyncHTTPRequest::POLICY_FIVE_ATTEMPTS) return 5;
    if (policy == SyncHTTPRequest::POLICY_HUNDRED_ATTEMPTS) return 100;
    return 1;
}

}  // namespace

int32_t SyncHTTPRequest::makeRequest(Http::HttpRequest& request, Http::HttpResponse& response,
                                     SyncRequestPolicy policy, bool authenticated,
                                     const std::function<bool()>& stopped, std::chrono::steady_clock::time_point deadline)
{
    response = Http::HttpResponse();
    HttpManager::Ptr manager = HttpManager::Instance();
    auto* listener = new SyncRequestResponseListener;
    Http::IHttpClient::ListenerPtr holder(listener);
    const StopCounter stops([listener] { listener->wake(); });

    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds timeout = Http::TimeoutScale::Duration(request.timeout);
    const int attempts = AttemptsFor(policy);
    for (int attemptsLeft = attempts - 1; attemptsLeft >= 0; --attemptsLeft) {
        // This attempt is over once as many attempts as were sent have timed out in the transport.
        const int sent = attempts - attemptsLeft;
        if (stopped && stopped()) {
            request.failure = Http::HttpFailure(Http::HttpFailure::CANCELLED, "cancelled");
            return RESULT_FAILED;
        }
        if (Clock::now() >= deadline) break;
        // Read before the send: a shutdown from here on counts, and wakes the wait below.
        uint64_t seenStops = stops.stops();
        manager->sendRequest(request, holder, authenticated);
        const Clock::time_point start = Clock::now();
        int32_t status = STATUS_WAITING;
        bool pastDeadline = false;
        // "More than timeout seconds": the attempt ends once the elapsed time exceeds it. The wait
        // sleeps until the answer, the end of the attempt or the deadline, or an HTTP client's stop.
        while (true) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                pastDeadline = true;
                break;
            }
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
            if (elapsed > timeout) break;
            const auto untilDeadline = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            const auto remaining = timeout - elapsed + std::chrono::milliseconds(1);
            status = listener->wait(std::min(remaining, untilDeadline), sent, stops, seenStops);
            if (status != STATUS_WAITING || listener->timedOut() >= sent) break;
            seenStops = stops.stops();
            if (manager->isShutDown()) {
                Logger::LogWarning("SyncRequest: the network stack stopped while fetching %s. RequestId: %s.",
                                   Http::CredentialMasker::MaskQuery(Http::UrlPrinter::UrlToString(request)).c_str(),
                                   request.requestId.c_str());
                request.failure = Http::HttpFailure(Http::HttpFailure::SHUT_DOWN, "the network stack has been shut down");
                return RESULT_FAILED;
            }
        }
        if (status != STATUS_WAITING) {
            listener->take(request, response);
            response.requestId = request.requestId;
            return status;
        }
        if (pastDeadline) {
            // The attempt still in flight is not wanted any more; its late answer goes nowhere.
            manager->cancelRequest(request.requestId);
            request.failure = Http::HttpFailure(Http::HttpFailure::TIMED_OUT, "no answer before the deadline");
            return RESULT_FAILED;
        }
        Logger::LogWarning("SyncRequest: timeout %ds exceeded (remaining attempts %d) while fetching %s. RequestId: %s.",
                           static_cast<int>(request.timeout), attemptsLeft,
                           Http::CredentialMasker::MaskQuery(Http::UrlPrinter::UrlToString(request)).c_str(),
                           request.requestId.c_str());
    }
    // The transport's own words when it gave up on a silent server; ours when it had not yet.
    const Http::HttpFailure failure = listener->failure();
    request.failure = failure.kind == Http::HttpFailure::TIMED_OUT
                          ? failure
                          : Http::HttpFailure(Http::HttpFailure::TIMED_OUT,
                                              "timed out after " + std::to_string(request.timeout) + " s, " +
                                                  std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts"));
    return RESULT_FAILED;
}

int32_t SyncHTTPRequest::makeSignInRequest(const std::string& refreshToken, std::string& refreshTokenOut,
                                           uint64_t& userIdentityOut)
{
    HttpManager::Ptr manager = HttpManager::Instance();
    auto* listener = new SyncRequestAuthListener(manager.get());
    Http::IAuthInternalListener::Ptr holder(listener);
    const StopCounter stops([listener] { listener->wake(); });
    uint64_t seenStops = stops.stops();
    manager->registerAuthListener(holder);
    manager->signInWithRefreshToken(refreshToken);

    // No time limit of its own: the token request ends in an answer or an error. Only a manager
    // that was shut down ends the wait early.
    int32_t status = STATUS_WAITING;
    while (status == STATUS_WAITING) {
        status = listener->wait(stops, seenStops);
        if (status != STATUS_WAITING) break;
        seenStops = stops.stops();
        if (manager->isShutDown()) status = STATUS_FAILED;
    }
    if (status == STATUS_DONE) listener->take(refreshTokenOut, userIdentityOut);
    manager->unregisterAuthListener(holder);
    return status;
}

}  // namespace OrvaneClient
