/*
 * Builds a recursive pthread mutex. lock returns false when the lock call fails, and unlock
 * ignores its result.
 */
#include "platform/RecursiveLock.h"

namespace platform {

RecursiveLock::RecursiveLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_, &attr);
    pthread_mutexattr_destroy(&attr);
}

bool RecursiveLock::lock() { return pthread_mutex_lock(&m_) == 0; }

void RecursiveLock::unlock() { pthread_mutex_unlock(&m_); }

}  // namespace platform
