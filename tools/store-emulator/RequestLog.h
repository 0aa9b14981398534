// Every request the emulator received, in order of arrival, for tests to assert on what a client
// sent. Entries are appended when a request arrives and completed with the status once answered.
// Safe from any thread; readers get copies.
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
    // Stores the entry (its sequence is assigned here) and returns the sequence.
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
    uint64_t m_nextSequence = 1;
};

}  // namespace OrvaneEmulator
