// When each part of a product goes out: a queue of parts waiting to be sent, the parts in flight
// (at most kMaxPartsInProgress), failed parts paused until their retry time, and the download
// speed limit as a token bucket over every part sent, so both parts in flight share it. It knows
// nothing of links, answers or files: the downloader takes the next part that may go, and tells
// when a part's answer has been handled.
// A part sent costs its stored bytes from the bucket when it goes; once the bucket is in debt no
// further part goes until the debt is paid, so the rate averaged over a download is the limit
// (the bucket holds at most kLimitBurst bytes, so an idle moment never buys a flood).
// Retries: one after a refused or expired link joins the back of the queue at once; one after
// silence or a damaged answer waits pauseAfterFailures() and then goes before parts that never
// failed.
// Threads: used by one thread only (the install task's). The clock is injected so tests can move
// time by hand.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common/RateLimiter.h"
#include "subsystems/DownloadFilePartInfo.h"

namespace OrvaneClient {

class PartScheduler {
public:
    using PartPtr = DownloadFilePartInfo::Ptr;
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr size_t kMaxPartsInProgress = 2;
    static constexpr uint64_t kLimitBurst = 2 * 1048576;

    // How long a request that got no usable answer waits before it is sent again: `first` after
    // the first failure, doubling with each failure of the same part (or link request) up to
    // `longest`. A store that is away for a few seconds then costs a handful of the attempts.
    struct RetryPause {
        std::chrono::milliseconds first{250};
        std::chrono::milliseconds longest{2000};
    };

    // `bytesPerSecond` 0 is no limit. A null clock is the steady clock.
    PartScheduler(RetryPause pause, uint64_t bytesPerSecond, std::shared_ptr<const RateLimiter::Clock> clock = nullptr);

    void setRetryPause(const RetryPause& pause) { m_retryPause = pause; }
    // Bytes per second; 0 when there is no limit.
    uint64_t speedLimit() const { return m_bucket.rate(); }
    std::chrono::milliseconds pauseAfterFailures(int32_t failures) const;

    // A part to send in its turn.
    void queue(PartPtr part);
    // A failed part, sent again: after pauseAfterFailures(failures) when `pause`, else in its turn.
    void retry(PartPtr part, int32_t failures, bool pause);

    // The next part that may go now (a slot is free, the bucket is not in debt, one is queued or
    // its pause is over), counted in flight from here on; null when none may.
    PartPtr takeNext();
    // The part takeNext() would give now, left where it is; null when none may go.
    const DownloadFilePartInfo* peekNext();
    // A taken part that could not be sent after all: first in the queue again, out of flight, and
    // its bytes back in the bucket.
    void putBack(const PartPtr& part);
    // The answer of `part` was handled: its slot is free.
    void finished(const DownloadFilePartInfo* part);

    // The part queued `position` places from the front (0: the next); null past the end.
    const DownloadFilePartInfo* queuedAt(size_t position) const
    {
        return position < m_queue.size() ? m_queue[position].get() : nullptr;
    }
    // Nothing queued, paused or in flight.
    bool idle() const { return m_queue.empty() && m_paused.empty() && m_inFlight.empty(); }
    size_t inFlight() const { return m_inFlight.size(); }
    size_t queued() const { return m_queue.size(); }
    // When a part may go without any answer arriving first: the earliest paused part's time, or
    // (with parts queued and a slot free) the end of the bucket's debt; max() when nothing will.
    TimePoint nextDue() const;
    TimePoint now() const;

    // Empties the scheduler and gives back the parts that were in flight, for cancelling.
    std::vector<PartPtr> clear();

private:
    void releaseDue(TimePoint now);
    // Nothing more is sent before the bucket's `debt`, counted from `time`, is paid.
    void sendAfterPaying(RateLimiter::Duration debt, TimePoint time);

    std::shared_ptr<const RateLimiter::Clock> m_clock;
    RetryPause m_retryPause;
    RateLimiter m_bucket;
    TimePoint m_sendAfter{};  // the bucket's debt is paid by then
    std::deque<PartPtr> m_queue;
    std::vector<PartPtr> m_inFlight;
    std::vector<std::pair<TimePoint, PartPtr>> m_paused;  // retries waiting for their time
};

}  // namespace OrvaneClient
