#pragma once
#include <pthread.h>

namespace platform {

// A lock the owning thread may take again; each take needs its own release.
// The destructor leaves the lock as it is: a process-wide lock stays usable
// by a thread that still runs while the process ends.
class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    bool lock();
    void unlock();

private:
    pthread_mutex_t m_;
};

}  // namespace platform
