// The part scheduler on a clock moved by hand: at most two parts in flight, retries paused with a
// growing pause and sent before parts that never failed, and the download speed limit as a token
// bucket shared by both parts in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "subsystems/PartScheduler.h"

using namespace OrvaneClient;
using namespace std::chrono_literals;

namespace {

const uint32_t MiB = 1048576;

class ManualClock : public RateLimiter::Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return time; }
    std::chrono::steady_clock::time_point time = std::chrono::steady_clock::time_point() + 1000h;
};

DownloadFilePartInfo::Ptr Part(uint16_t index, uint32_t size = MiB)
{
    DownloadFilePartInfo::Ptr part(new DownloadFilePartInfo);
    part->index = index;
    part->storedSize = size;
    return part;
}

class PartSchedulerTest : public ::testing::Test {
protected:
    std::unique_ptr<PartScheduler> scheduler(uint64_t rate)
    {
        PartScheduler::RetryPause pause;
        pause.first = 100ms;
        pause.longest = 1000ms;
        return std::make_unique<PartScheduler>(pause, rate, m_clock);
    }

    // Sends `count` parts of `size` bytes as the downloader would, each answered as soon as it is
    // sent, moving the clock only to when the scheduler says the next may go. Gives back each
    // part's sending time, in seconds from the start.
    std::vector<double> sendAll(PartScheduler& parts, size_t count, uint32_t size)
    {
        for (size_t i = 0; i < count; ++i) parts.queue(Part(static_cast<uint16_t>(i), size));
        const auto start = m_clock->time;
        std::vector<double> sent;
        for (size_t turns = 0; sent.size() < count && turns < 10 * count; ++turns) {
            while (DownloadFilePartInfo::Ptr part = parts.takeNext()) {
                sent.push_back(std::chrono::duration<double>(m_clock->time - start).count());
                parts.finished(part.get());
            }
            const auto due = parts.nextDue();
            if (due == PartScheduler::TimePoint::max()) break;
            if (due > m_clock->time) m_clock->time = due;
        }
        return sent;
    }

    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
};

}  // namespace

TEST_F(PartSchedulerTest, AtMostTwoPartsAreInFlightAndAFinishedOneFreesItsSlot)
{
    auto parts = scheduler(0);
    for (uint16_t i = 0; i < 4; ++i) parts->queue(Part(i));
    DownloadFilePartInfo::Ptr first = parts->takeNext();
    DownloadFilePartInfo::Ptr second = parts->takeNext();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(0, first->index);
    EXPECT_EQ(1, second->index);
    EXPECT_FALSE(parts->takeNext());
    EXPECT_EQ(PartScheduler::TimePoint::max(), parts->nextDue());
    parts->finished(second.get());
    DownloadFilePartInfo::Ptr third = parts->takeNext();
    ASSERT_TRUE(third);
    EXPECT_EQ(2, third->index);
    // Put back, it goes first again.
    parts->putBack(third);
    EXPECT_EQ(1u, parts->inFlight());
    EXPECT_EQ(2, parts->takeNext()->index);
    EXPECT_FALSE(parts->idle());
    EXPECT_EQ(2u, parts->clear().size());
    EXPECT_TRUE(parts->idle());
}

TEST_F(PartSchedulerTest, RetriesWaitAGrowingPauseAndThenGoFirst)
{
    auto parts = scheduler(0);
    struct Case {
        int32_t failures;
        std::chrono::milliseconds pause;
    };
    for (const Case& c : std::vector<Case>{{1, 100ms}, {2, 200ms}, {3, 400ms}, {4, 800ms}, {5, 1000ms}, {40, 1000ms}}) {
        EXPECT_EQ(c.pause, parts->pauseAfterFailures(c.failures)) << c.failures;
    }

    parts->queue(Part(0));
    parts->retry(Part(7), 2, true);
    parts->retry(Part(8), 1, false);  // in its turn, behind part 0
    EXPECT_EQ(0, parts->takeNext()->index);
    EXPECT_EQ(8, parts->takeNext()->index);
    // Both slots taken: only the paused part is due, once its pause is over.
    EXPECT_EQ(m_clock->time + 200ms, parts->nextDue());
    parts->clear();

    parts->queue(Part(0));
    parts->queue(Part(1));
    parts->retry(Part(7), 2, true);
    m_clock->time += 199ms;
    DownloadFilePartInfo::Ptr first = parts->takeNext();
    EXPECT_EQ(0, first->index);
    parts->finished(first.get());
    m_clock->time += 1ms;
    // Its pause is over: it goes before the part that never failed.
    EXPECT_EQ(7, parts->takeNext()->index);
    EXPECT_EQ(1, parts->takeNext()->index);
}

TEST_F(PartSchedulerTest, TheSpeedLimitHoldsOverBothPartsInFlight)
{
    struct Case {
        const char* name;
        uint64_t rate;
        size_t parts;
        uint32_t size;
    };
    const std::vector<Case> cases = {
        {"1 MiB parts at 20 MiB/s", 20ull * MiB, 512, MiB},
        {"6 MiB zip parts at 5 MiB/s", 5ull * MiB, 40, 6 * MiB},
        {"1 MiB parts at 512 KiB/s", 512ull * 1024, 30, MiB},
        {"64 KiB files at 1 MiB/s", MiB, 400, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parts = scheduler(c.rate);
        const std::vector<double> sent = sendAll(*parts, c.parts, c.size);
        ASSERT_EQ(c.parts, sent.size());
        // By any sending time, no more went out than the rate allows plus the bucket's burst and
        // the part that ran it into debt; over the run the rate is the limit.
        const double burst = static_cast<double>(std::min<uint64_t>(c.rate, PartScheduler::kLimitBurst));
        for (size_t i = 0; i < sent.size(); ++i) {
            const double bytes = static_cast<double>(i + 1) * c.size;
            EXPECT_LE(bytes, sent[i] * static_cast<double>(c.rate) + burst + c.size) << "part " << i;
        }
        const double total = static_cast<double>(c.parts) * c.size;
        const double expected = (total - burst - c.size) / static_cast<double>(c.rate);
        EXPECT_NEAR(expected, sent.back(), expected * 0.02 + 0.001);
    }
}

// A part taken and put back unsent (its link was not there yet, or a paused part came due first)
// costs nothing: taken again at once, it is charged once, and the part after it waits only for it.
TEST_F(PartSchedulerTest, APartPutBackUnsentIsChargedOnce)
{
    auto parts = scheduler(MiB);
    for (uint16_t i = 0; i < 3; ++i) parts->queue(Part(i));
    const auto start = m_clock->time;
    DownloadFilePartInfo::Ptr first = parts->takeNext();  // the full bucket pays for it
    ASSERT_TRUE(first);
    parts->finished(first.get());
    DownloadFilePartInfo::Ptr second = parts->takeNext();  // one second of debt
    ASSERT_TRUE(second);
    EXPECT_EQ(start + 1s, parts->nextDue());
    for (int i = 0; i < 3; ++i) {
        parts->putBack(second);
        EXPECT_LE(parts->nextDue(), start) << "put back " << i + 1 << " times";
        DownloadFilePartInfo::Ptr again = parts->takeNext();
        ASSERT_TRUE(again);
        EXPECT_EQ(1, again->index);
        EXPECT_EQ(start + 1s, parts->nextDue()) << "taken again " << i + 1 << " times";
    }
}

TEST_F(PartSchedulerTest, WithoutALimitPartsGoAsSoonAsASlotIsFree)
{
    auto parts = scheduler(0);
    const std::vector<double> sent = sendAll(*parts, 100, 6 * MiB);
    ASSERT_EQ(100u, sent.size());
    EXPECT_EQ(0.0, sent.back());
}
