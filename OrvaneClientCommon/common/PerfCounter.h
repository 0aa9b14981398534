// Named event counters kept in one process-wide registry ordered by name, with the same group
// and visiting operations as PerfTimer. The registry owns its counters; Shutdown() deletes them
// all (the client core calls it when it stops). The static operations lock the registry and may
// be called from any thread; an individual counter object is not thread-safe.
#pragma once

#include <functional>
#include <string>

namespace OrvaneClient {

class PerfCounter {
public:
    using Visitor = std::function<void(const std::string& name, unsigned count)>;

    // Creates the counter (at 0, in `group`) when needed, then adds one.
    static void Increment(const std::string& name, const char* group = nullptr);
    // Creates the counter when needed, then subtracts one unless it is 0.
    static void Decrement(const std::string& name, const char* group = nullptr);
    // The count; 0 when there is no such counter.
    static unsigned GetValue(const std::string& name);
    // Calls `function` for every counter of `group` (every counter when `group` is null), in name
    // order, outside the registry lock.
    static void ExecuteOnAll(const Visitor& function, const char* group = nullptr);
    // Sets the counters of `group` (all when null) to 0.
    static void ClearAll(const char* group = nullptr);
    static void Shutdown();

    PerfCounter(const std::string& name, const std::string& group);

    void increment() { ++m_count; }
    // Never goes below 0.
    void decrement()
    {
        if (m_count > 0) --m_count;
    }
    void reset() { m_count = 0; }

    const std::string& name() const { return m_name; }
    const std::string& group() const { return m_group; }
    unsigned count() const { return m_count; }

private:
    std::string m_name;
    std::string m_group;
    unsigned m_count = 0;
};

}  // namespace OrvaneClient
