// The requests the emulator received, in order of arrival, for tests to assert on what a client
// sent. Entries are appended when a request arrives and completed with the status once answered.
// Bounded: past kMaxEntries entries or kMaxBytes of memory the oldest entries are dropped, so a
// long run or hostile clients cannot grow the process without end. Safe from any thread; readers
// get copies.
#pragma once

#include "store-emulator/LoggedRequest.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace OrvaneEmulator {

class RequestLog {
public:
    static constexpr size_t kMaxEntries = 10000;
    static constexpr size_t kMaxBytes = 32 * 1024 * 1024;
    // Bytes of a request body an entry keeps.
    static constexpr size_t kBodyPrefix = 4096;

    RequestLog() = default;
    // Other bounds, for tests of the bounding itself.
    RequestLog(size_t maxEntries, size_t maxBytes) : m_maxEntries(maxEntries), m_maxBytes(maxBytes) {}

    // Stores the entry (its sequence is assigned here; a body longer than kBodyPrefix is cut) and
    // returns the sequence.
    uint64_t append(LoggedRequest entry);
    void complete(uint64_t sequence, int status, const std::vector<std::string>& faults);

    std::vector<LoggedRequest> entries() const;
    void clear();

    // Waits until `predicate` holds for the log, at most `timeout`; returns whether it held.
    bool waitUntil(const std::function<bool(const std::vector<LoggedRequest>&)>& predicate,
                   std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<LoggedRequest> m_entries;
    size_t m_bytes = 0;
    size_t m_maxEntries = kMaxEntries;
    size_t m_maxBytes = kMaxBytes;
    uint64_t m_nextSequence = 1;
};

}  // namespace OrvaneEmulator
