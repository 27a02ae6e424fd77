#pragma once
#include <pthread.h>

namespace platform {

// A lock the owning thread may take again; each take needs its own release.
class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    bool lock();
    void unlock();

private:
    pthread_mutex_t m_;
};

}  // namespace platform
