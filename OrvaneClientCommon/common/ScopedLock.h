// Holds a GMutex for the lifetime of the object.
#pragma once

#include "common/GMutex.h"

namespace OrvaneClient {

class ScopedLock {
public:
    explicit ScopedLock(GMutex* mutex) : m_mutex(mutex) { m_mutex->lock(); }
    ~ScopedLock() { m_mutex->unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    GMutex* m_mutex;
};

}  // namespace OrvaneClient
