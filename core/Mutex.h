#pragma once
#include "platform/RecursiveLock.h"

// A lock the owning thread may take again (each take needs its release).
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Blocks until the lock is ours; true when it was taken.
    bool getMutex() { return lock_.lock(); }
    void releaseMutex() { lock_.unlock(); }

private:
    platform::RecursiveLock lock_;
};

// Holds a Mutex for the lifetime of the guard.
class MutexGuard {
public:
    explicit MutexGuard(Mutex& m) : m_(m) { m_.getMutex(); }
    ~MutexGuard() { m_.releaseMutex(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& m_;
};
