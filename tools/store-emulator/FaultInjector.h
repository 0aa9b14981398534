// The faults currently armed, per route. Every request asks `take` once: it gets every rule that
// matches and uses up one of each rule's `times`. Safe from any thread.
#pragma once

#include "store-emulator/FaultRule.h"

#include <mutex>
#include <vector>

namespace OrvaneEmulator {

class FaultInjector {
public:
    // Arms a rule; returns its identifier (> 0).
    int add(const FaultRule& rule);
    // Disarms one rule; false when no rule has that identifier.
    bool remove(int id);
    void clear();

    // The rules that apply to this request, in the order they were armed; each use is counted and
    // a rule whose uses are spent is dropped.
    std::vector<FaultRule> take(const std::string& method, const std::string& path);

    // Rules still armed (with their remaining uses in `times`).
    std::vector<FaultRule> armed() const;

private:
    struct Entry {
        int id;
        FaultRule rule;
        int remaining;  // 0: unlimited
    };

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    int m_nextId = 1;
};

}  // namespace OrvaneEmulator
