/*
 * Wraps a pthread mutex, turning a zero return code into true and dropping the error number.
 */
#include "common/GMutex.h"

namespace OrvaneClient {

// Null attributes select the default mutex type, so the owning thread must not lock it again.
GMutex::GMutex() { pthread_mutex_init(&m_mutex, nullptr); }
GMutex::~GMutex() { pthread_mutex_destroy(&m_mutex); }
bool GMutex::lock() { return pthread_mutex_lock(&m_mutex) == 0; }
bool GMutex::unlock() { return pthread_mutex_unlock(&m_mutex) == 0; }
bool GMutex::tryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }

}  // namespace OrvaneClient
