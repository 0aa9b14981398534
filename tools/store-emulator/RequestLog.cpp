#include "store-emulator/RequestLog.h"

namespace OrvaneEmulator {

uint64_t RequestLog::append(LoggedRequest entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    entry.sequence = m_nextSequence++;
    const uint64_t sequence = entry.sequence;
    m_entries.push_back(std::move(entry));
    m_changed.notify_all();
    return sequence;
}

void RequestLog::complete(uint64_t sequence, int status, const std::vector<std::string>& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recent entries are at the back; a cleared log simply no longer has the entry.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->sequence == sequence) {
            it->status = status;
            it->faults = faults;
            break;
        }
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
    m_entries.clear();
    m_changed.notify_all();
}

bool RequestLog::waitUntil(const std::function<bool(const std::vector<LoggedRequest>&)>& predicate,
                           std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return predicate(m_entries); });
}

}  // namespace OrvaneEmulator
