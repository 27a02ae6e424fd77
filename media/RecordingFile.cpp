#include "media/RecordingFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

constexpr const char* kStageEnd = ".part";
constexpr size_t kStageMarkLength = 16;  // hexadecimal digits between the name and the end
constexpr int kStageAttempts = 16;
constexpr int kIoBuffer = 64 * 1024;

std::string randomMark() {
    std::random_device rd;
    const unsigned long long v = (static_cast<unsigned long long>(rd()) << 32) | rd();
    char mark[kStageMarkLength + 1];
    std::snprintf(mark, sizeof mark, "%016llx", v);
    return mark;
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

}  // namespace

bool RecordingFile::isStageOf(const std::string& name, const std::string& base) {
    const std::string front = "." + base + ".";
    const std::string end = kStageEnd;
    if (name.size() != front.size() + kStageMarkLength + end.size()) return false;
    if (name.compare(0, front.size(), front) != 0) return false;
    if (name.compare(name.size() - end.size(), end.size(), end) != 0) return false;
    return std::all_of(name.begin() + long(front.size()), name.end() - long(end.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void RecordingFile::inspect(const std::string& path) {
    close();
    path_ = path;
    const size_t slash = path.rfind('/');
    base_ = slash == std::string::npos ? path : path.substr(slash + 1);
    seen_ = {};
    existed_ = ::lstat(path.c_str(), &seen_) == 0;
    wasLink_ = existed_ && S_ISLNK(seen_.st_mode);
}

bool RecordingFile::create() {
    close();
    if (base_.empty() || base_ == "." || base_ == "..") return false;
    bool made = false;
    if (wasLink_) {
        made = openDirect(true);
    } else if (existed_ && !S_ISREG(seen_.st_mode)) {
        made = false;
    } else if (existed_ && (seen_.st_nlink > 1 || !canGive(seen_))) {
        // Replacing it would part it from its other names or its owner.
        made = openDirect(false);
    } else {
        bool tryDirect = false;
        made = stage(tryDirect);
        if (!made && tryDirect) made = openDirect(false);
    }
    if (made && makeIo()) return true;
    close();
    return false;
}

bool RecordingFile::stage(bool& tryDirect) {
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    folder_.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_) {
        tryDirect = true;
        return false;
    }
    removeStale();
    // Only the owner may read it until it has the earlier file's mode.
    const mode_t mode = existed_ ? 0600 : 0666;
    for (int attempt = 0; attempt < kStageAttempts; ++attempt) {
        const std::string name = "." + base_ + "." + randomMark() + kStageEnd;
        const int fd = ::openat(folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            fd_.reset(fd);
            staged_ = name;
            // Tells a later recording of this target that the file is in use.
            ::flock(fd, LOCK_EX | LOCK_NB);
            return true;
        }
        // A name taken is tried again, never a reason to write directly.
        if (errno != EEXIST) {
            tryDirect = true;
            return false;
        }
    }
    return false;
}

void RecordingFile::removeStale() {
    UniqueFd listing(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return;
    DIR* dir = ::fdopendir(listing.get());
    if (!dir) return;
    listing.release();
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (isStageOf(e->d_name, base_)) names.push_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        UniqueFd f(::openat(folder_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // A recording still writing it holds its lock.
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
        ::unlinkat(folder_.get(), name.c_str(), 0);
    }
}

bool RecordingFile::openDirect(bool followLink) {
    struct stat st {};
    const int found = followLink ? ::stat(path_.c_str(), &st) : ::lstat(path_.c_str(), &st);
    if (found == 0 && !S_ISREG(st.st_mode)) return false;
    // Non-blocking, in case a FIFO was put there meanwhile.
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    fd_.reset(::open(path_.c_str(), flags, 0666));
    if (!fd_ || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd_.get(), 0) != 0) {
        fd_.reset();
        return false;
    }
    return true;
}

bool RecordingFile::makeIo() {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return false;
    io_ = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &RecordingFile::writePacket, &RecordingFile::seek);
    if (!io_) av_free(buffer);
    return io_ != nullptr;
}

bool RecordingFile::commit() {
    if (!fd_) return false;
    if (staged_.empty()) return true;
    // The earlier file's mode and owner, when it is still the file there.
    struct stat now {};
    if (existed_ && ::fstatat(folder_.get(), base_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == seen_.st_dev && now.st_ino == seen_.st_ino) {
        if ((seen_.st_uid != ::geteuid() || seen_.st_gid != ::getegid()) &&
            ::fchown(fd_.get(), seen_.st_uid, seen_.st_gid) != 0)
            return false;
        if (::fchmod(fd_.get(), seen_.st_mode & 07777) != 0) return false;
    }
    if (::renameat(folder_.get(), staged_.c_str(), folder_.get(), base_.c_str()) != 0) return false;
    staged_.clear();
    return true;
}

bool RecordingFile::close() {
    bool ok = true;
    if (io_) {
        avio_flush(io_);
        if (io_->error < 0) ok = false;
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (!staged_.empty()) {
        ::unlinkat(folder_.get(), staged_.c_str(), 0);
        staged_.clear();
    }
    if (!fd_.close()) ok = false;
    folder_.reset();
    return ok;
}

int RecordingFile::writePacket(void* opaque, uint8_t* buf, int size) {
    const int fd = static_cast<RecordingFile*>(opaque)->fd_.get();
    for (int done = 0; done < size;) {
        const ssize_t n = ::write(fd, buf + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR(EIO);
        done += int(n);
    }
    return size;
}

int64_t RecordingFile::seek(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<RecordingFile*>(opaque)->fd_.get();
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}
