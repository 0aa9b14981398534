// The stop request shared by everything that works for one installation or one task: the task,
// the depot selector, the synchronizer and its workers. Setting it stores 1; a value above 0
// means "stop at the next step". Any thread may set or read it; nothing waits on it.
#pragma once

#include <Poco/AtomicCounter.h>
#include <Poco/SharedPtr.h>

namespace OrvaneClient {

class AbortSignal {
public:
    using Ptr = Poco::SharedPtr<AbortSignal>;

    void abort() { m_counter = 1; }
    bool isAborted() const { return m_counter.value() > 0; }
    int value() const { return m_counter.value(); }

private:
    Poco::AtomicCounter m_counter;
};

}  // namespace OrvaneClient
