/*
 * Keeps the armed rules in a vector in arming order, behind one mutex that every method takes, and
 * hands out copies, so no caller holds a reference into the list once the lock is gone.
 */
#include "store-emulator/FaultInjector.h"

#include <algorithm>

namespace OrvaneEmulator {

int FaultInjector::add(const FaultRule& rule)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int id = m_nextId++;
    // A negative `times` is stored as 0, which take() treats as unlimited.
    m_entries.push_back(Entry{id, rule, rule.times > 0 ? rule.times : 0});
    return id;
}

bool FaultInjector::remove(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const Entry& e) { return e.id == id; });
    if (it == m_entries.end()) return false;
    m_entries.erase(it);
    return true;
}

void FaultInjector::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::vector<FaultRule> FaultInjector::take(const std::string& method, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FaultRule> matched;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const FaultRule& rule = it->rule;
        const bool methodMatches = rule.method.empty() || rule.method == method;
        if (!methodMatches || !FaultRule::GlobMatches(rule.route, path)) {
            ++it;
            continue;
        }
        matched.push_back(rule);
        // The rule was copied out above because erase destroys the entry it refers to. With
        // `times` 2 the second match erases the entry; a count of 0 fails the first test and
        // stays.
        if (it->remaining > 0 && --it->remaining == 0) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    return matched;
}

std::vector<FaultRule> FaultInjector::armed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FaultRule> rules;
    for (const Entry& entry : m_entries) {
        FaultRule rule = entry.rule;
        rule.times = entry.remaining;
        rules.push_back(rule);
    }
    return rules;
}

}  // namespace OrvaneEmulator
