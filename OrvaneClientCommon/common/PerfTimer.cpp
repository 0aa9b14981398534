/*
 * Measures named spans of time, in units of 100 nanoseconds. A running timer holds a start reading
 * and a total; flush moves the time elapsed since the start into the total, and reading a value
 * flushes first, so running timers report up to the present. The static operations hold the
 * registry lock while they use a timer, and the clock lock is taken inside it.
 */
#include "common/PerfTimer.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace OrvaneClient {

namespace {

std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// REQUIRES: RegistryMutex() held.
std::map<std::string, std::unique_ptr<PerfTimer>>& Registry()
{
    static std::map<std::string, std::unique_ptr<PerfTimer>> timers;
    return timers;
}

std::mutex g_clockMutex;
PerfTimer::Clock g_clock;

bool InGroup(const PerfTimer& timer, const char* group) { return group == nullptr || timer.group() == group; }

}  // namespace

PerfTimer::TimeValue PerfTimer::Now()
{
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        // The clock runs with g_clockMutex held, so it must not call Now or SetClock.
        if (g_clock) return g_clock();
    }
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // One millisecond is 1,000,000 ns and so gives 10,000 units.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

void PerfTimer::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    // An empty clock brings back the steady clock. A running timer keeps its start reading from
    // the previous clock, so switch while no timer runs.
    g_clock = std::move(clock);
}

PerfTimer::PerfTimer(const std::string& name, const std::string& group) : m_name(name), m_group(group) {}

void PerfTimer::pause()
{
    if (!m_running) return;
    // Must come before m_running is cleared, because flush does nothing on a stopped timer.
    flush();
    m_running = false;
}

void PerfTimer::resume()
{
    // Starting a running timer again must not move m_start, or the time since the last flush would
    // be lost.
    if (m_running) return;
    m_start = Now();
    m_running = true;
}

void PerfTimer::flush()
{
    if (!m_running) return;
    const TimeValue now = Now();
    m_total += now - m_start;
    // Moving the start keeps time from being counted twice: with total 50 and start 1000, a flush
    // at 1300 gives 350, and another at 1400 adds just 100.
    m_start = now;
}

void PerfTimer::reset()
{
    m_total = 0;
    if (m_running) m_start = Now();
}

void PerfTimer::Start(const std::string& name, const char* group)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& timer = Registry()[name];
    if (!timer) timer = std::make_unique<PerfTimer>(name, group ? group : "");
    // For a paused timer this carries on from its earlier total.
    timer->resume();
}

void PerfTimer::Pause(const std::string& name, const char*)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    const auto found = Registry().find(name);
    if (found != Registry().end()) found->second->pause();
}

void PerfTimer::StopAndRemove(const std::string& name)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // The total goes with the timer, so read it with GetValue first if it is needed.
    Registry().erase(name);
}

PerfTimer::TimeValue PerfTimer::GetValue(const std::string& name)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    const auto found = Registry().find(name);
    if (found == Registry().end()) return 0;
    found->second->flush();
    return found->second->total();
}

void PerfTimer::ExecuteOnAll(const Visitor& function, const char* group)
{
    // Copied under the lock and visited after it, so the visitor may call the static operations.
    std::vector<std::pair<std::string, TimeValue>> totals;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        for (auto& [name, timer] : Registry()) {
            if (!InGroup(*timer, group)) continue;
            timer->flush();
            totals.emplace_back(name, timer->total());
        }
    }
    if (!function) return;
    for (const auto& [name, total] : totals) function(name, total);
}

void PerfTimer::ClearAll(const char* group)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (auto& entry : Registry()) {
        PerfTimer& timer = *entry.second;
        if (!InGroup(timer, group)) continue;
        // reset alone would leave a running timer counting from now; pausing first leaves it
        // stopped at 0 until the next Start.
        timer.pause();
        timer.reset();
    }
}

void PerfTimer::Shutdown()
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().clear();
}

}  // namespace OrvaneClient
