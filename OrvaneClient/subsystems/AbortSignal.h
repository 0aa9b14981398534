// A stop request shared by everything that works on one installation: the install task, the depot
// selector, the synchronizer and its scanner, downloader and updater. Any thread may set it; every
// worker checks it at the next turn of its loop and treats a value above 0 as "stop now".
// Shared by reference count (Ptr); setting it cannot fail and it is never cleared during a run.
#pragma once

#include <atomic>

#include <Poco/SharedPtr.h>

namespace OrvaneClient {

class AbortSignal {
public:
    using Ptr = Poco::SharedPtr<AbortSignal>;

    AbortSignal() = default;
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;

    // Stores 1; setting it again changes nothing.
    void set() { m_value.store(1); }
    bool isSet() const { return m_value.load() > 0; }
    int value() const { return m_value.load(); }

    // The same two, under the names the depot selector uses.
    void abort() { set(); }
    bool isAborted() const { return isSet(); }

private:
    std::atomic<int> m_value{0};
};

}  // namespace OrvaneClient
