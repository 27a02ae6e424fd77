#include "core/StagedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "core/FileHelper.h"

namespace {

constexpr const char* kStageTag = "zorvik-";  // this program's own: no one else's names have it
constexpr const char* kStageEnd = ".part";
constexpr size_t kStageMarkLength = 16;  // hexadecimal digits between the name and the end
// The target's name in a staged file's name, at most: the whole stays
// within the 255 bytes a file name may have.
constexpr size_t kNameCopy = 200;
constexpr int kStageAttempts = 16;

std::string randomMark() {
    std::random_device rd;
    const unsigned long long v = (static_cast<unsigned long long>(rd()) << 32) | rd();
    char mark[kStageMarkLength + 1];
    std::snprintf(mark, sizeof mark, "%016llx", v);
    return mark;
}

// "." + base cut to kNameCopy bytes (never inside a UTF-8 character) + "."
// + the tag.
std::string stageFront(const std::string& base) {
    size_t n = std::min(base.size(), kNameCopy);
    while (n > 0 && n < base.size() && (static_cast<unsigned char>(base[n]) & 0xC0) == 0x80) --n;
    return "." + base.substr(0, n) + "." + kStageTag;
}

// Whether a file with this owner and group made now can be given them.
bool canGive(const struct stat& st) {
    if (::geteuid() == 0) return true;
    if (st.st_uid != ::geteuid()) return false;
    if (st.st_gid == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, st.st_gid) != groups.begin() + got;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string StagedFile::stageName(const std::string& base) { return stageFront(base) + randomMark() + kStageEnd; }

bool StagedFile::isStageOf(const std::string& name, const std::string& base) {
    const std::string front = stageFront(base);
    const std::string end = kStageEnd;
    if (name.size() != front.size() + kStageMarkLength + end.size()) return false;
    if (name.compare(0, front.size(), front) != 0) return false;
    if (name.compare(name.size() - end.size(), end.size(), end) != 0) return false;
    return std::all_of(name.begin() + long(front.size()), name.end() - long(end.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string StagedFile::inspect(const std::string& path) { return look(path, true); }

std::string StagedFile::inspectExact(const std::string& path) { return look(path, false); }

std::string StagedFile::look(const std::string& path, bool follow) {
    close();
    committed_ = false;
    linkedCopy_ = false;
    existed_ = false;
    seen_ = {};
    base_.clear();
    if (follow) {
        const std::string why = FileHelper::followLinks(path, path_);
        if (!why.empty()) return why;
    } else {
        path_ = path;
    }
    const size_t slash = path_.rfind('/');
    base_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    folderPath_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    existed_ = ::lstat(path_.c_str(), &seen_) == 0;
    if (existed_ && !S_ISREG(seen_.st_mode)) return "not a regular file";
    return "";
}

bool StagedFile::create(mode_t mode) {
    close();
    committed_ = false;
    if (base_.empty() || base_ == "." || base_ == "..") {
        errno = EINVAL;
        return false;
    }
    if (existed_ && !S_ISREG(seen_.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // A file shared through its other names on purpose is written into at
    // the commit; replacing one of the user's own would part it from its group.
    linkedCopy_ = existed_ && writeIntoLinked_ && seen_.st_nlink > 1;
    const bool direct = !linkedCopy_ && existed_ && seen_.st_uid == ::geteuid() && !canGive(seen_);
    if (direct) return openDirect();
    if (stage(mode)) return true;
    // A folder that takes no new file: an earlier file is written in place.
    if (existed_ && (errno == EACCES || errno == EPERM)) return openDirect();
    return false;
}

bool StagedFile::stage(mode_t mode) {
    // Opened for reading, so that it can be synced after the rename; a
    // folder the user may not list is still written to.
    folder_.reset(::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folderSyncable_ = bool(folder_);
    if (!folder_ && errno == EACCES) folder_.reset(::open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_) return false;
    removeStale();
    // Only the owner may read it until it has the earlier file's mode.
    const mode_t made = existed_ ? 0600 : mode;
    for (int attempt = 0; attempt < kStageAttempts; ++attempt) {
        const std::string name = stageName(base_);
        // Read back when it is copied into the target.
        const int access = linkedCopy_ ? O_RDWR : O_WRONLY;
        UniqueFd fd(::openat(folder_.get(), name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, made));
        // A name taken is tried again, never a reason to write directly.
        if (!fd && errno == EEXIST) continue;
        if (!fd) return false;
        // Tells a later recording of this target that the file is in use.
        ::flock(fd.get(), LOCK_EX | LOCK_NB);
        // Another's clean-up may have removed it before it was locked.
        struct stat mine {}, named {};
        if (::fstat(fd.get(), &mine) != 0 ||
            ::fstatat(folder_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(mine, named))
            continue;
        fd_ = std::move(fd);
        staged_ = name;
        return true;
    }
    errno = EEXIST;
    return false;
}

void StagedFile::removeStale() {
    UniqueFd listing(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return;
    DIR* dir = ::fdopendir(listing.get());
    if (!dir) return;
    listing.release();
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (isStageOf(e->d_name, base_)) names.push_back(e->d_name);
    ::closedir(dir);
    const time_t now = std::time(nullptr);
    for (const std::string& name : names) {
        UniqueFd f(::openat(folder_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // One just made may not be locked yet.
        if (now - st.st_mtime < kStaleSeconds) continue;
        // Left by a writer cut short, it may hold a whole recording.
        if (st.st_size > 0 && !removeStaleWithData_) continue;
        // A recording still writing it holds its lock.
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
        ::unlinkat(folder_.get(), name.c_str(), 0);
    }
}

bool StagedFile::openDirect() {
    // Non-blocking, in case a FIFO was put there meanwhile; emptied only by clear.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, seen_)) {
        if (fd_) errno = EINVAL;
        fd_.reset();
        return false;
    }
    return true;
}

bool StagedFile::write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool StagedFile::reserve(int64_t bytes) {
    if (!fd_ || bytes <= 0) return bool(fd_);
    if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(bytes)) == 0) return true;
    return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
}

bool StagedFile::clear() {
    if (!fd_) return false;
    if (!isDirect()) return true;
    return ::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0;
}

bool StagedFile::commit(bool sync) {
    if (!fd_) {
        errno = EBADF;
        return false;
    }
    if (sync && ::fdatasync(fd_.get()) != 0) return false;
    if (staged_.empty()) {
        committed_ = true;
        return true;
    }
    struct stat now {};
    const bool same =
        existed_ && ::fstatat(folder_.get(), base_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, seen_);
    // Another file put there meanwhile is replaced like any target.
    if (linkedCopy_ && same) return copyIntoTarget(sync);
    // The earlier file's mode, and owner where that can be given, when it
    // is still the file there.
    if (same) {
        if (canGive(seen_) && (seen_.st_uid != ::geteuid() || seen_.st_gid != ::getegid()) &&
            ::fchown(fd_.get(), seen_.st_uid, seen_.st_gid) != 0)
            return false;
        if (::fchmod(fd_.get(), seen_.st_mode & 07777) != 0) return false;
    }
    if (::renameat(folder_.get(), staged_.c_str(), folder_.get(), base_.c_str()) != 0) return false;
    staged_.clear();
    committed_ = true;
    renamed_ = true;
    return !sync || syncFolder();
}

bool StagedFile::copyIntoTarget(bool sync) {
    UniqueFd target(::openat(folder_.get(), base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {}, mine {};
    if (!target || ::fstat(target.get(), &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, seen_) ||
        ::fstat(fd_.get(), &mine) != 0) {
        if (target) errno = EINVAL;
        return false;
    }
    // Room for all of it first, where the file system can tell: the file is
    // not touched when it does not fit.
    const off_t size = mine.st_size;
    if (size > 0 && ::fallocate(target.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return false;
    std::vector<char> piece(size_t(64) << 10);
    for (off_t at = 0; at < size;) {
        const ssize_t got = ::pread(fd_.get(), piece.data(), size_t(std::min<off_t>(off_t(piece.size()), size - at)), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::pwrite(target.get(), piece.data() + done, size_t(got - done), at + done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            done += n;
        }
        at += got;
    }
    if (::ftruncate(target.get(), size) != 0 || (sync && ::fdatasync(target.get()) != 0)) return false;
    ::unlinkat(folder_.get(), staged_.c_str(), 0);
    staged_.clear();
    fd_ = std::move(target);
    committed_ = true;
    return true;
}

bool StagedFile::sync() {
    if (!fd_) {
        errno = EBADF;
        return false;
    }
    if (::fdatasync(fd_.get()) != 0) return false;
    return !renamed_ || syncFolder();
}

bool StagedFile::syncFolder() {
    // A folder that does not support it has nothing to sync.
    if (folderSyncable_) return ::fsync(folder_.get()) == 0 || errno == EINVAL;
    // One that could not be opened for reading: its whole file system.
    return ::syncfs(fd_.get()) == 0;
}

bool StagedFile::commitNew(bool sync) {
    if (!fd_ || staged_.empty()) {
        errno = fd_ ? EINVAL : EBADF;
        return false;
    }
    if (sync && ::fdatasync(fd_.get()) != 0) return false;
    if (::renameat2(folder_.get(), staged_.c_str(), folder_.get(), base_.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without that rename: a new link is as sure.
        if (errno != EINVAL && errno != ENOSYS) return false;
        if (::linkat(folder_.get(), staged_.c_str(), folder_.get(), base_.c_str(), 0) != 0) return false;
        ::unlinkat(folder_.get(), staged_.c_str(), 0);
    }
    staged_.clear();
    committed_ = true;
    renamed_ = true;
    return !sync || syncFolder();
}

bool StagedFile::close() {
    if (!staged_.empty()) {
        ::unlinkat(folder_.get(), staged_.c_str(), 0);
        staged_.clear();
    }
    const bool ok = fd_.close();
    folder_.reset();
    folderSyncable_ = false;
    renamed_ = false;
    return ok;
}
