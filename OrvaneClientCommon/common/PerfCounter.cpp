/*
 * Keeps named counts in a map guarded by one mutex. The static operations take that lock, find the
 * counter by name and then call its unlocked members, so the counters in the registry rely on the
 * lock for their own safety.
 */
#include "common/PerfCounter.h"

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
std::map<std::string, std::unique_ptr<PerfCounter>>& Registry()
{
    static std::map<std::string, std::unique_ptr<PerfCounter>> counters;
    return counters;
}

// REQUIRES: RegistryMutex() held.
std::unique_ptr<PerfCounter>& FindOrCreate(const std::string& name, const char* group)
{
    // Indexing inserts an empty pointer for a new name, which the next line fills. The group is
    // fixed by the call that creates the counter; a different group passed later is ignored.
    auto& counter = Registry()[name];
    if (!counter) counter = std::make_unique<PerfCounter>(name, group ? group : "");
    return counter;
}

// Null matches every counter, while "" matches just those created without a group.
bool InGroup(const PerfCounter& counter, const char* group) { return group == nullptr || counter.group() == group; }

}  // namespace

PerfCounter::PerfCounter(const std::string& name, const std::string& group) : m_name(name), m_group(group) {}

void PerfCounter::Increment(const std::string& name, const char* group)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    FindOrCreate(name, group)->increment();
}

void PerfCounter::Decrement(const std::string& name, const char* group)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    FindOrCreate(name, group)->decrement();
}

unsigned PerfCounter::GetValue(const std::string& name)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // Uses find, not indexing, so that asking for an unknown name does not add an entry.
    const auto found = Registry().find(name);
    return found == Registry().end() ? 0 : found->second->count();
}

void PerfCounter::ExecuteOnAll(const Visitor& function, const char* group)
{
    // The counts are copied under the lock and visited after it is released, so the visitor may
    // call PerfCounter itself without deadlocking on the mutex.
    std::vector<std::pair<std::string, unsigned>> counts;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        for (const auto& [name, counter] : Registry()) {
            if (InGroup(*counter, group)) counts.emplace_back(name, counter->count());
        }
    }
    if (!function) return;
    for (const auto& [name, count] : counts) function(name, count);
}

void PerfCounter::ClearAll(const char* group)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (auto& entry : Registry()) {
        // The entry stays registered, so ExecuteOnAll still reports it, with 0.
        if (InGroup(*entry.second, group)) entry.second->reset();
    }
}

void PerfCounter::Shutdown()
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().clear();
}

}  // namespace OrvaneClient
