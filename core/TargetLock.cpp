#include "core/TargetLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core/FileHelper.h"
#include "platform/Folders.h"

namespace {

constexpr int kLockAttempts = 16;

// FNV-1a: a stable hash of the name, the same in every process.
uint64_t nameHash(const std::string& name) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string TargetLock::lockName(const std::string& path) {
    if (path.empty()) return "";
    std::string resolved;
    if (!FileHelper::followLinks(path, resolved).empty()) resolved = path;
    const size_t slash = resolved.rfind('/');
    const std::string base = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : resolved.substr(0, slash);
    if (base.empty() || base == "." || base == "..") return "";
    // The folder by what it is, however it was reached.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    char name[96];
    std::snprintf(name, sizeof name, "target-%llx-%llx-%016llx.lock", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(nameHash(base)));
    return name;
}

TargetLock::Result TargetLock::lock(const std::string& path) {
    unlock();
    const std::string name = lockName(path);
    const std::string run = platform::runtimeFolder();
    if (name.empty() || run.empty()) return Result::kUnlockable;
    const std::string folder = run + "/zorvik";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Result::kUnlockable;
    struct stat dir {};
    if (::lstat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != ::geteuid())
        return Result::kUnlockable;
    const std::string file = folder + "/" + name;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return Result::kUnlockable;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return Result::kTaken;
            return Result::kUnlockable;
        }
        // The holder before removes the file as it lets go: the lock counts
        // only while the name still leads to the file locked.
        struct stat mine {}, named {};
        if (::fstat(fd.get(), &mine) == 0 && ::lstat(file.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            fd_ = std::move(fd);
            file_ = file;
            name_ = name;
            return Result::kHeld;
        }
    }
    return Result::kUnlockable;
}

void TargetLock::unlock() {
    if (!fd_) return;
    // Removed while still held, so that no one locks a file without a name.
    ::unlink(file_.c_str());
    fd_.reset();
    file_.clear();
    name_.clear();
}
