#pragma once
#include <string>

#include "core/UniqueFd.h"

// Marks a target file as being written by a recording of this program, for
// every process of the user: an exclusive lock (flock) on a file of the
// user's runtime folder named after the target's folder (device and inode)
// and name, so that every spelling of one target (a relative path, a path
// through a linked folder, a link at the name that is followed) is one
// lock. The kernel lets go of it when the process ends, however it ends,
// so it is never stale after a crash; nothing is put in the user's folders.
class TargetLock {
public:
    enum class Result {
        kHeld,        // the lock is this object's
        kTaken,       // another recording holds it
        kUnlockable,  // no lock can be made (the folder is missing, no runtime folder)
    };

    TargetLock() = default;
    ~TargetLock() { unlock(); }
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    // Takes the lock of the file path names (its links followed as
    // FileHelper::followLinks does), letting go of one held before.
    Result lock(const std::string& path);
    // Lets go of the lock (and removes its file); nothing when none is held.
    void unlock();
    bool held() const { return bool(fd_); }
    // Whether the lock held is the one of path.
    bool covers(const std::string& path) const { return fd_ && !name_.empty() && lockName(path) == name_; }

    // The lock file's name for path ("" when it has none): the same for
    // every spelling of one target.
    static std::string lockName(const std::string& path);

private:
    UniqueFd fd_;
    std::string file_, name_;
};
