// A plain, non-recursive POSIX mutex. The lock of the common library; not copyable.
#pragma once

#include <pthread.h>

namespace OrvaneClient {

class GMutex {
public:
    GMutex();
    ~GMutex();
    GMutex(const GMutex&) = delete;
    GMutex& operator=(const GMutex&) = delete;

    // Each returns true on success. tryLock returns false at once when another thread holds it.
    bool lock();
    bool unlock();
    bool tryLock();

private:
    pthread_mutex_t m_mutex;
};

}  // namespace OrvaneClient
