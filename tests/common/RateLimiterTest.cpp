#include "common/RateLimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace OrvaneClient;
using std::chrono::milliseconds;

namespace {

class ManualClock : public RateLimiter::Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return m_now; }
    void advance(std::chrono::nanoseconds step) { m_now += step; }

private:
    std::chrono::steady_clock::time_point m_now{std::chrono::seconds(1000)};
};

int64_t Ms(RateLimiter::Duration duration)
{
    return std::chrono::duration_cast<milliseconds>(duration).count();
}

}  // namespace

TEST(RateLimiterTest, ZeroRateNeverWaits)
{
    auto clock = std::make_shared<ManualClock>();
    RateLimiter limiter(0, clock);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(limiter.reserve(1u << 30), RateLimiter::Duration::zero());
}

TEST(RateLimiterTest, FullBucketCoversOneSecondThenDebtIsPaidAtTheRate)
{
    auto clock = std::make_shared<ManualClock>();
    RateLimiter limiter(1000, clock);
    EXPECT_EQ(Ms(limiter.reserve(1000)), 0);  // the first second's worth is free
    EXPECT_EQ(Ms(limiter.reserve(500)), 500);
    EXPECT_EQ(Ms(limiter.reserve(500)), 1000);  // debts add up
    clock->advance(milliseconds(1000));
    EXPECT_EQ(Ms(limiter.reserve(0)), 0);  // the waited second paid the first half of the debt...
    EXPECT_EQ(Ms(limiter.reserve(250)), 250);
}

TEST(RateLimiterTest, IdleTimeRefillsNoMoreThanTheBurst)
{
    struct Case {
        uint64_t burst;
        std::chrono::seconds idle;
        uint64_t bytes;
        int64_t expectedWaitMs;
    };
    const Case cases[] = {
        {0, std::chrono::seconds(60), 2000, 1000},   // a minute idle still holds only one second
        {0, std::chrono::seconds(0), 1000, 1000},    // nothing refilled: the whole block waits
        {4000, std::chrono::seconds(60), 4000, 0},   // a larger burst lets a larger block through
        {4000, std::chrono::seconds(60), 5000, 1000},
        {100, std::chrono::seconds(60), 1100, 1000},
    };
    for (const Case& c : cases) {
        auto clock = std::make_shared<ManualClock>();
        RateLimiter limiter(1000, clock, c.burst);
        limiter.reserve(c.burst ? c.burst : 1000);  // empty the bucket
        clock->advance(c.idle);
        EXPECT_EQ(Ms(limiter.reserve(c.bytes)), c.expectedWaitMs)
            << "burst " << c.burst << ", idle " << c.idle.count() << " s, bytes " << c.bytes;
    }
}

TEST(RateLimiterTest, ChangingTheRateStartsAFullBucketAndZeroLiftsTheLimit)
{
    auto clock = std::make_shared<ManualClock>();
    RateLimiter limiter(1000, clock);
    limiter.reserve(5000);
    limiter.setRate(2000);
    EXPECT_EQ(limiter.rate(), 2000u);
    EXPECT_EQ(Ms(limiter.reserve(2000)), 0);
    EXPECT_EQ(Ms(limiter.reserve(1000)), 500);
    limiter.setRate(0);
    EXPECT_EQ(limiter.reserve(1u << 20), RateLimiter::Duration::zero());
}

TEST(RateLimiterTest, SteadyStreamAveragesTheRate)
{
    // 10 MB in 16 KiB reads at 1 MB/s: the waits the limiter asks for add up to what the rate
    // allows, less the one second the full bucket gives away.
    auto clock = std::make_shared<ManualClock>();
    RateLimiter limiter(1000000, clock);
    uint64_t sent = 0;
    while (sent < 10000000) {
        const uint64_t chunk = 16384;
        clock->advance(limiter.reserve(chunk));
        sent += chunk;
    }
    const auto elapsed = clock->now() - std::chrono::steady_clock::time_point(std::chrono::seconds(1000));
    const double seconds = std::chrono::duration<double>(elapsed).count();
    EXPECT_NEAR(seconds, static_cast<double>(sent) / 1000000.0 - 1.0, 0.02);
}
