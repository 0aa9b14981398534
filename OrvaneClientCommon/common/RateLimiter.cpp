/*
 * Meters bytes with a bucket that refills in proportion to elapsed time, computed on demand and
 * not by a timer. reserve and refund first bring the bucket up to date and then change it, all
 * under one lock; throttle sleeps after that lock is released, so other senders can still reserve.
 */
#include "common/RateLimiter.h"

#include <algorithm>
#include <thread>

namespace OrvaneClient {

RateLimiter::RateLimiter(uint64_t bytesPerSecond, std::shared_ptr<const Clock> clock, uint64_t burst)
    : m_clock(std::move(clock)), m_burst(burst)
{
    setRate(bytesPerSecond);
}

std::chrono::steady_clock::time_point RateLimiter::now() const
{
    return m_clock ? m_clock->now() : std::chrono::steady_clock::now();
}

void RateLimiter::setRate(uint64_t bytesPerSecond)
{
    const auto time = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rate = bytesPerSecond;
    m_tokens = capacity();
    m_last = time;
}

uint64_t RateLimiter::rate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rate;
}

double RateLimiter::capacity() const { return static_cast<double>(m_burst ? m_burst : m_rate); }

void RateLimiter::refill(std::chrono::steady_clock::time_point time)
{
    // The clock is read before the lock is taken, so a thread may arrive with an older time than
    // the last refill; moving m_last back would credit the same interval twice.
    if (time <= m_last) return;
    const double seconds = std::chrono::duration<double>(time - m_last).count();
    m_tokens = std::min(capacity(), m_tokens + seconds * static_cast<double>(m_rate));
    m_last = time;
}

RateLimiter::Duration RateLimiter::reserve(uint64_t bytes)
{
    const auto time = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_rate == 0) return Duration::zero();
    refill(time);
    m_tokens -= static_cast<double>(bytes);
    if (m_tokens >= 0) return Duration::zero();
    // With a rate of 1000 and a full bucket, reserving 1500 leaves -500 and a wait of 0.5 seconds;
    // another 500 at once leaves -1000 and waits 1 second.
    const double seconds = -m_tokens / static_cast<double>(m_rate);
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

void RateLimiter::refund(uint64_t bytes)
{
    const auto time = now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_rate == 0) return;
    refill(time);
    m_tokens = std::min(capacity(), m_tokens + static_cast<double>(bytes));
}

void RateLimiter::throttle(uint64_t bytes)
{
    const Duration wait = reserve(bytes);
    // One sleep for exactly the debt: the bucket cannot refill any sooner.
    if (wait > Duration::zero()) std::this_thread::sleep_for(wait);
}

}  // namespace OrvaneClient
