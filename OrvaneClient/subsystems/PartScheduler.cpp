/*
 * Moves parts between m_queue, m_paused and m_inFlight, and decides by the clock and the bucket
 * when the front of the queue may go. takeNext() relies on peekNext(), which first brings back
 * paused parts that are due and then holds everything until m_sendAfter. A taken part keeps its
 * slot until finished(), putBack() or clear(); retry() does not free it.
 */
#include "subsystems/PartScheduler.h"

#include <algorithm>

namespace OrvaneClient {

PartScheduler::PartScheduler(RetryPause pause, uint64_t bytesPerSecond, std::shared_ptr<const RateLimiter::Clock> clock)
    : m_clock(clock), m_retryPause(pause), m_bucket(bytesPerSecond, clock, std::min<uint64_t>(bytesPerSecond, kLimitBurst))
{
}

PartScheduler::TimePoint PartScheduler::now() const
{
    return m_clock ? m_clock->now() : std::chrono::steady_clock::now();
}

std::chrono::milliseconds PartScheduler::pauseAfterFailures(int32_t failures) const
{
    std::chrono::milliseconds pause = m_retryPause.first;
    // With the default pauses, failures 1 to 4 give 250, 500, 1000 and 2000 ms; stopping at the
    // longest keeps a large count from overflowing.
    for (int32_t i = 1; i < failures && pause < m_retryPause.longest; ++i) pause *= 2;
    return std::min(pause, m_retryPause.longest);
}

void PartScheduler::queue(PartPtr part) { m_queue.push_back(std::move(part)); }

void PartScheduler::retry(PartPtr part, int32_t failures, bool pause)
{
    if (!pause) {
        m_queue.push_back(std::move(part));
        return;
    }
    m_paused.emplace_back(now() + pauseAfterFailures(failures), std::move(part));
}

// Compacts m_paused in place and keeps the order of the due parts: A and B due before a queued C
// leave A, B, C.
void PartScheduler::releaseDue(TimePoint time)
{
    if (m_paused.empty()) return;
    std::vector<PartPtr> due;
    auto kept = m_paused.begin();
    for (auto& paused : m_paused) {
        if (paused.first <= time) {
            due.push_back(paused.second);
        } else {
            *kept++ = paused;
        }
    }
    m_paused.erase(kept, m_paused.end());
    // They waited already: they go before parts that never failed.
    for (auto it = due.rbegin(); it != due.rend(); ++it) m_queue.push_front(*it);
}

PartScheduler::PartPtr PartScheduler::takeNext()
{
    if (!peekNext()) return PartPtr();
    const TimePoint time = now();
    PartPtr part = m_queue.front();
    m_queue.pop_front();
    m_inFlight.push_back(part);
    // The part goes even if its size puts the bucket in debt; the next one waits for that.
    sendAfterPaying(m_bucket.reserve(part->storedSize), time);
    return part;
}

const DownloadFilePartInfo* PartScheduler::peekNext()
{
    if (m_inFlight.size() >= kMaxPartsInProgress) return nullptr;
    const TimePoint time = now();
    releaseDue(time);
    if (m_queue.empty() || time < m_sendAfter) return nullptr;
    return m_queue.front().get();
}

void PartScheduler::putBack(const PartPtr& part)
{
    finished(part.get());
    m_queue.push_front(part);
    // Not sent, so not charged: taken again, it pays once.
    m_bucket.refund(part->storedSize);
    // Reserving zero bytes charges nothing and gives the debt left after the refund, replacing the
    // wait takeNext() set.
    sendAfterPaying(m_bucket.reserve(0), now());
}

void PartScheduler::sendAfterPaying(RateLimiter::Duration debt, TimePoint time)
{
    m_sendAfter = debt > RateLimiter::Duration::zero()
                      ? time + std::chrono::duration_cast<std::chrono::steady_clock::duration>(debt)
                      : TimePoint();
}

void PartScheduler::finished(const DownloadFilePartInfo* part)
{
    const auto found = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](const PartPtr& p) { return p.get() == part; });
    if (found != m_inFlight.end()) m_inFlight.erase(found);
}

PartScheduler::TimePoint PartScheduler::nextDue() const
{
    TimePoint due = TimePoint::max();
    for (const auto& paused : m_paused) due = std::min(due, paused.first);
    // Without debt m_sendAfter is the default time point, so a queued part counts as due at once.
    if (!m_queue.empty() && m_inFlight.size() < kMaxPartsInProgress) due = std::min(due, m_sendAfter);
    return due;
}

std::vector<PartScheduler::PartPtr> PartScheduler::clear()
{
    // The bucket and m_sendAfter stay as they are, so parts queued afterwards still wait for
    // earlier debt.
    std::vector<PartPtr> inFlight;
    inFlight.swap(m_inFlight);
    m_queue.clear();
    m_paused.clear();
    return inFlight;
}

}  // namespace OrvaneClient
