// A token bucket that keeps a stream of bytes under a rate: each sender asks for the bytes it is
// about to move and is told how long to wait first. The bucket holds at most one second of
// traffic (or `burst` bytes when given), so a pause never lets a sender catch up with a flood.
// A rate of 0 means no limit: every reservation is free.
//
// One limiter may be shared by several senders on any threads (one mutex guards the bucket);
// the combined traffic then stays under the rate. reserve() never blocks; throttle() sleeps the
// calling thread for the reserved time. The clock is injected so tests can move time by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace OrvaneClient {

class RateLimiter {
public:
    using Duration = std::chrono::nanoseconds;

    class Clock {
    public:
        virtual ~Clock() = default;
        virtual std::chrono::steady_clock::time_point now() const = 0;
    };

    // `bytesPerSecond` 0 is unlimited. Null `clock` means the steady clock.
    explicit RateLimiter(uint64_t bytesPerSecond, std::shared_ptr<const Clock> clock = nullptr, uint64_t burst = 0);

    // Takes `bytes` from the bucket, which may go into debt, and returns how long the caller
    // must wait before moving them: zero while the bucket covers them.
    Duration reserve(uint64_t bytes);
    // Gives back bytes reserved and then not moved (the bucket never holds more than it can).
    void refund(uint64_t bytes);
    // reserve(), then sleeps for the returned time.
    void throttle(uint64_t bytes);

    // A new rate applies from now on; the bucket starts full again. 0 lifts the limit.
    void setRate(uint64_t bytesPerSecond);
    uint64_t rate() const;

private:
    // REQUIRES: m_mutex held.
    void refill(std::chrono::steady_clock::time_point now);
    // REQUIRES: m_mutex held. What a full bucket holds: the burst, else a second's worth.
    double capacity() const;
    std::chrono::steady_clock::time_point now() const;

    std::shared_ptr<const Clock> m_clock;
    const uint64_t m_burst;
    mutable std::mutex m_mutex;
    uint64_t m_rate = 0;
    double m_tokens = 0;  // bytes available; negative while senders are in debt
    std::chrono::steady_clock::time_point m_last;
};

}  // namespace OrvaneClient
