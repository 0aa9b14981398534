/*
 * Keeps a mutex-guarded list of requests that grows at the back and is trimmed from the front.
 * append hands out the sequence number by which complete later finds the same entry. m_bytes is
 * the running sum of the entries' footprints, so whatever changes an entry must adjust it under
 * the same lock. append, complete and clear each wake waitUntil to test its predicate again.
 */
#include "store-emulator/RequestLog.h"

#include <algorithm>

namespace OrvaneEmulator {

uint64_t RequestLog::append(LoggedRequest entry)
{
    if (entry.body.size() > kBodyPrefix) entry.body.resize(kBodyPrefix);
    std::lock_guard<std::mutex> lock(m_mutex);
    entry.sequence = m_nextSequence++;
    const uint64_t sequence = entry.sequence;
    m_bytes += entry.footprint();
    m_entries.push_back(std::move(entry));
    if (m_entries.size() > m_maxEntries || m_bytes > m_maxBytes) {
        // Trim to nine tenths of the bounds at once, so that the erase from the front is rare.
        size_t drop = 0;
        size_t count = m_entries.size();
        // With a bound of 100 entries, the 101st append drops 11 and leaves 90. The newest entry
        // stays even when it alone exceeds the byte bound.
        while (drop + 1 < m_entries.size() && (count > m_maxEntries - m_maxEntries / 10 || m_bytes > m_maxBytes - m_maxBytes / 10)) {
            m_bytes -= std::min(m_bytes, m_entries[drop].footprint());
            ++drop;
            --count;
        }
        m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    m_changed.notify_all();
    return sequence;
}

void RequestLog::complete(uint64_t sequence, int status, const std::vector<std::string>& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recent entries are at the back; a cleared or trimmed log simply no longer has the entry.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->sequence == sequence) {
            m_bytes -= std::min(m_bytes, it->footprint());
            it->status = status;
            it->faults = faults;
            m_bytes += it->footprint();
            break;
        }
        // Sequences ascend towards the back, so a smaller one proves the entry is gone.
        if (it->sequence < sequence) break;
    }
    m_changed.notify_all();
}

std::vector<LoggedRequest> RequestLog::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

void RequestLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_nextSequence is not reset, so a late complete for a cleared entry cannot hit a new one.
    m_entries.clear();
    m_bytes = 0;
    m_changed.notify_all();
}

bool RequestLog::waitUntil(const std::function<bool(const std::vector<LoggedRequest>&)>& predicate,
                           std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs with m_mutex held; calling this log from it would deadlock.
    return m_changed.wait_for(lock, timeout, [&] { return predicate(m_entries); });
}

}  // namespace OrvaneEmulator
