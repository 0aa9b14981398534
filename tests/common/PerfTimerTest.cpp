/*
 * Tests named timers and counters that live in registries shared by the whole process, plus the
 * timer object used on its own. The fixture empties both registries around each test and replaces
 * the timer clock with a number the test advances by hand, so the totals are exact. Tests then
 * start, pause, clear or remove entries and read them back by name or through a visitor,
 * optionally limited to a group. One test uses the real clock to check the unit, and another uses
 * real threads to check counting.
 */
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/PerfCounter.h"
#include "common/PerfTimer.h"

using OrvaneClient::PerfCounter;
using OrvaneClient::PerfTimer;

namespace {

using Totals = std::vector<std::pair<std::string, PerfTimer::TimeValue>>;
using Counts = std::vector<std::pair<std::string, unsigned>>;

// Every test starts from empty registries and a clock it moves by hand.
class PerfTimerTest : public ::testing::Test {
protected:
    // The registries outlive a single test, so leftovers are removed before the clock is replaced.
    void SetUp() override
    {
        PerfTimer::Shutdown();
        PerfCounter::Shutdown();
        // The clock captures this fixture, so it must be taken out again before the fixture is
        // destroyed.
        PerfTimer::SetClock([this] { return m_now; });
    }
    void TearDown() override
    {
        // An empty function brings back the real clock. Without this the registry would keep
        // calling into a destroyed fixture.
        PerfTimer::SetClock({});
        PerfTimer::Shutdown();
        PerfCounter::Shutdown();
    }

    // A null group visits every timer, while an empty string visits only the timers started
    // without a group.
    static Totals TimerTotals(const char* group = nullptr)
    {
        Totals totals;
        PerfTimer::ExecuteOnAll([&totals](const std::string& name, PerfTimer::TimeValue total) {
            totals.emplace_back(name, total);
        }, group);
        return totals;
    }

    static Counts CounterCounts(const char* group = nullptr)
    {
        Counts counts;
        PerfCounter::ExecuteOnAll([&counts](const std::string& name, unsigned count) { counts.emplace_back(name, count); },
                                  group);
        return counts;
    }

    // Starts above zero so that a timer wrongly counting from 0 would show 1000 units too many.
    PerfTimer::TimeValue m_now = 1000;
};

}  // namespace

// Counts 200 + 50 before the pause, skips the 10000 spent paused, then adds 30 + 20 after
// resuming: 300 in total. The second Start falls in the middle of the last stretch and must not
// drop the 30.
TEST_F(PerfTimerTest, NamedTimerAccumulatesOnlyWhileRunning)
{
    PerfTimer::Start("load");
    m_now += 200;
    EXPECT_EQ(PerfTimer::GetValue("load"), 200);
    m_now += 50;
    PerfTimer::Pause("load");
    m_now += 10000;
    EXPECT_EQ(PerfTimer::GetValue("load"), 250) << "paused time must not count";
    PerfTimer::Start("load");  // resumes the same timer
    m_now += 30;
    PerfTimer::Start("load");  // already running: no restart, no loss
    m_now += 20;
    EXPECT_EQ(PerfTimer::GetValue("load"), 300);
    EXPECT_EQ(PerfTimer::GetValue("load"), 300) << "reading twice at one instant counts nothing twice";
}

// Reading, pausing and removing an unknown name must all be harmless, and none of them may leave
// an entry behind.
TEST_F(PerfTimerTest, UnknownNamesReadZeroAndAreNotCreated)
{
    EXPECT_EQ(PerfTimer::GetValue("none"), 0);
    PerfTimer::Pause("none", "group");
    PerfTimer::StopAndRemove("none");
    EXPECT_TRUE(TimerTotals().empty());
}

TEST_F(PerfTimerTest, StopAndRemoveForgetsTheTotal)
{
    PerfTimer::Start("a");
    m_now += 100;
    PerfTimer::StopAndRemove("a");
    EXPECT_EQ(PerfTimer::GetValue("a"), 0);
    EXPECT_TRUE(TimerTotals().empty());
    // The name is used again after removal. It must read 7 and not 107, so the new timer inherits
    // nothing.
    PerfTimer::Start("a");
    m_now += 7;
    EXPECT_EQ(PerfTimer::GetValue("a"), 7);
}

// Timers are started out of order on purpose. The full visit comes back sorted by timer name
// across groups: "d" is last although its group is the empty one.
TEST_F(PerfTimerTest, ExecuteOnAllVisitsGroupsInNameOrder)
{
    PerfTimer::Start("b", "net");
    PerfTimer::Start("a", "disk");
    PerfTimer::Start("c", "net");
    PerfTimer::Start("d");
    m_now += 10;
    // Pausing needs only the name, even though the timer was started in "net". It stops at 10
    // while the other three run on to 15.
    PerfTimer::Pause("c");
    m_now += 5;

    EXPECT_EQ(TimerTotals(), (Totals{{"a", 15}, {"b", 15}, {"c", 10}, {"d", 15}}));
    EXPECT_EQ(TimerTotals("net"), (Totals{{"b", 15}, {"c", 10}}));
    EXPECT_EQ(TimerTotals(""), (Totals{{"d", 15}})) << "a timer started without a group is in the empty group";
    EXPECT_TRUE(TimerTotals("none").empty());
}

TEST_F(PerfTimerTest, ClearAllStopsAndZeroesOnlyTheGroup)
{
    PerfTimer::Start("b", "net");
    PerfTimer::Start("a", "disk");
    m_now += 10;
    PerfTimer::ClearAll("net");
    m_now += 10;
    // "a" ran through both steps, 10 + 10, while "b" was zeroed and stopped and so gains nothing
    // from the second step.
    EXPECT_EQ(TimerTotals(), (Totals{{"a", 20}, {"b", 0}}));

    PerfTimer::ClearAll();
    m_now += 10;
    EXPECT_EQ(TimerTotals(), (Totals{{"a", 0}, {"b", 0}})) << "cleared timers stay, stopped";
    // A cleared timer can be started again and counts from zero.
    PerfTimer::Start("b");
    m_now += 3;
    EXPECT_EQ(PerfTimer::GetValue("b"), 3);
}

TEST_F(PerfTimerTest, VisitorMayUseTheRegistryAndShutdownEmptiesIt)
{
    PerfTimer::Start("x");
    PerfTimer::Start("y");
    std::vector<std::string> removed;
    // Each visit removes the very timer being visited. Both names must still be seen, so the walk
    // must survive changes to the registry and must not hold a lock the visitor needs.
    PerfTimer::ExecuteOnAll([&removed](const std::string& name, PerfTimer::TimeValue) {
        PerfTimer::StopAndRemove(name);
        removed.push_back(name);
    });
    EXPECT_EQ(removed, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(TimerTotals().empty());

    PerfTimer::Start("z", "g");
    PerfTimer::Shutdown();
    EXPECT_TRUE(TimerTotals().empty());
    EXPECT_EQ(PerfTimer::GetValue("z"), 0);
}

// The object keeps its total as of the last update: flush() adds the running time and goes on,
// pause() adds it and stops, and reset() drops it.
TEST_F(PerfTimerTest, TimerObjectPausesResumesFlushesAndResets)
{
    PerfTimer timer("one", "g");
    EXPECT_FALSE(timer.isRunning());
    m_now += 100;
    timer.flush();
    timer.pause();
    EXPECT_EQ(timer.total(), 0) << "a timer never started has counted nothing";

    timer.resume();
    m_now += 40;
    EXPECT_EQ(timer.total(), 0) << "the total changes only when brought up to date";
    timer.flush();
    EXPECT_EQ(timer.total(), 40);
    EXPECT_TRUE(timer.isRunning());
    m_now += 2;
    timer.pause();
    // The 40 were already added by flush(), so pause() adds only the 2 that followed.
    EXPECT_EQ(timer.total(), 42);
    EXPECT_FALSE(timer.isRunning());

    timer.resume();
    m_now += 8;
    // Drops both the 42 on record and the 8 not yet added, and the timer keeps running from this
    // instant.
    timer.reset();
    EXPECT_EQ(timer.total(), 0);
    m_now += 5;
    timer.flush();
    EXPECT_EQ(timer.total(), 5) << "a reset running timer counts on from the reset";
    EXPECT_EQ(timer.name(), "one");
    EXPECT_EQ(timer.group(), "g");
}

TEST_F(PerfTimerTest, RealClockCountsInHundredsOfNanoseconds)
{
    PerfTimer::SetClock({});
    const auto before = std::chrono::steady_clock::now();
    PerfTimer::Start("sleep");
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    PerfTimer::Pause("sleep");
    const auto outer = std::chrono::steady_clock::now() - before;
    const PerfTimer::TimeValue total = PerfTimer::GetValue("sleep");
    // One unit is 100 nanoseconds, so a millisecond is 10000 units and the 3 millisecond sleep
    // gives at least 30000.
    EXPECT_GE(total, 3 * 10000);
    // The outer span encloses the timed one. Dividing by 100 cuts off the remainder, and the extra
    // unit allows for that rounding.
    EXPECT_LE(total, std::chrono::duration_cast<std::chrono::nanoseconds>(outer).count() / 100 + 1);
}

// Three increments and one decrement leave 2. The later calls give no group, yet they reach the
// counter created in "net".
TEST_F(PerfTimerTest, CountersCountAndNeverGoBelowZero)
{
    EXPECT_EQ(PerfCounter::GetValue("requests"), 0u);
    PerfCounter::Increment("requests", "net");
    PerfCounter::Increment("requests");
    PerfCounter::Increment("requests");
    PerfCounter::Decrement("requests");
    EXPECT_EQ(PerfCounter::GetValue("requests"), 2u);

    // A decrement at 0 must not wrap around to the largest unsigned value. The increment that
    // follows shows this by reading 1.
    PerfCounter::Decrement("fresh", "disk");  // created at 0 and stays there
    PerfCounter::Decrement("fresh");
    EXPECT_EQ(PerfCounter::GetValue("fresh"), 0u);
    PerfCounter::Increment("fresh");
    EXPECT_EQ(PerfCounter::GetValue("fresh"), 1u);

    EXPECT_EQ(CounterCounts(), (Counts{{"fresh", 1}, {"requests", 2}}));
    EXPECT_EQ(CounterCounts("net"), (Counts{{"requests", 2}})) << "the group is the one given at creation";
    EXPECT_EQ(CounterCounts("disk"), (Counts{{"fresh", 1}}));
}

TEST_F(PerfTimerTest, CounterClearAllAndShutdown)
{
    PerfCounter::Increment("b", "net");
    PerfCounter::Increment("a", "disk");
    PerfCounter::Increment("a");
    PerfCounter::Increment("c");

    PerfCounter::ClearAll("disk");
    // Clearing keeps the entry and sets it to 0: "a" falls from 2 to 0 and is still listed, while
    // the other groups are untouched.
    EXPECT_EQ(CounterCounts(), (Counts{{"a", 0}, {"b", 1}, {"c", 1}}));
    PerfCounter::ClearAll();
    EXPECT_EQ(CounterCounts(), (Counts{{"a", 0}, {"b", 0}, {"c", 0}}));

    std::vector<std::string> visited;
    // Raises each counter from 0 to 1 during its own visit, so "b" reads 1 afterwards.
    PerfCounter::ExecuteOnAll([&visited](const std::string& name, unsigned) {
        PerfCounter::Increment(name);  // the visitor may use the registry
        visited.push_back(name);
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(PerfCounter::GetValue("b"), 1u);

    PerfCounter::Shutdown();
    EXPECT_TRUE(CounterCounts().empty());
    // After Shutdown the name is unknown again and therefore reads 0.
    EXPECT_EQ(PerfCounter::GetValue("b"), 0u);
}

// Four threads raise one counter 1000 times each. If an update were lost between reading and
// writing, or the first calls created the counter twice, the sum would fall short of 4000.
TEST_F(PerfTimerTest, CountersAreSafeFromSeveralThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) PerfCounter::Increment("shared");
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(PerfCounter::GetValue("shared"), 4000u);
}
