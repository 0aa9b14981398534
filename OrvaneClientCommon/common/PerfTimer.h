// Named stopwatches that accumulate time across several start/pause intervals, kept in one
// process-wide registry ordered by name. Times are in 100-nanosecond units and measured on a
// monotonic clock, so a change of the wall clock never makes a total shrink or jump.
// The registry owns its timers; Shutdown() deletes them all (the client core calls it when it
// stops). The static operations lock the registry and may be called from any thread; an
// individual timer object is not thread-safe.
#pragma once

#include <functional>
#include <string>

#include <Poco/Types.h>

namespace OrvaneClient {

class PerfTimer {
public:
    using TimeValue = Poco::Int64;  // 100-nanosecond units
    using Visitor = std::function<void(const std::string& name, TimeValue total)>;
    using Clock = std::function<TimeValue()>;

    // Resumes the timer `name`, creating it (running, in `group`) when there is none.
    static void Start(const std::string& name, const char* group = nullptr);
    // Adds the running interval to the total and stops the timer; unknown names are ignored.
    static void Pause(const std::string& name, const char* group = nullptr);
    static void StopAndRemove(const std::string& name);
    // The total, brought up to date for a running timer; 0 when there is no such timer.
    static TimeValue GetValue(const std::string& name);
    // Calls `function` with the up-to-date total of every timer of `group` (every timer when
    // `group` is null), in name order. The registry is not locked during the calls, so
    // `function` may use the static operations.
    static void ExecuteOnAll(const Visitor& function, const char* group = nullptr);
    // Stops the timers of `group` (all when null) and sets their totals to 0.
    static void ClearAll(const char* group = nullptr);
    static void Shutdown();

    // Replaces the time source (tests); an empty function restores the monotonic clock.
    static void SetClock(Clock clock);

    PerfTimer(const std::string& name, const std::string& group);

    void pause();
    void resume();
    // Adds the running interval to the total without stopping.
    void flush();
    // Sets the total to 0; a running timer goes on from now.
    void reset();

    const std::string& name() const { return m_name; }
    const std::string& group() const { return m_group; }
    bool isRunning() const { return m_running; }
    TimeValue total() const { return m_total; }

private:
    static TimeValue Now();

    std::string m_name;
    std::string m_group;
    bool m_running = false;
    TimeValue m_start = 0;
    TimeValue m_total = 0;
};

}  // namespace OrvaneClient
