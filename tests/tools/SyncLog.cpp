/*
 * Stands in for the C library's write, pwrite, pwrite64 (where it is built), fsync, fdatasync,
 * syncfs and renameat, passing each call to the kernel through syscall. While g_on is set by
 * start, each call on a plain file or folder is noted as an Event under g_lock. stop clears g_on
 * and swaps the log out, and whyNotOnDisk then reads such a log for one path. Syncs pass through
 * slowly before they are noted, so the delay set by slowSyncs comes before the event.
 */
#include "tests/tools/SyncLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<bool> g_on{false};
std::atomic<int> g_syncDelayMs{0};
std::mutex g_lock;
std::vector<synclog::Event>* g_log = new std::vector<synclog::Event>;  // never freed: used up to the exit

void note(synclog::Op op, const struct stat& st, long result, dev_t toDev = 0, ino_t toIno = 0,
          const char* toName = "") {
    // Any negative result is kept only as -1; errno is not recorded.
    synclog::Event e{op, ::gettid(), st.st_dev, st.st_ino, S_ISDIR(st.st_mode), result < 0 ? -1 : int(result),
                     toDev, toIno, toName};
    std::lock_guard<std::mutex> guard(g_lock);
    g_log->push_back(std::move(e));
}

long slowly(long result) {
    // The sleep comes after the kernel's sync has returned, so the caller waits longer but the
    // disk work itself is unchanged.
    if (const int ms = g_syncDelayMs.load()) ::usleep(useconds_t(ms) * 1000);
    return result;
}

// A call on fd, noted when fd is a plain file or a folder.
long onFd(synclog::Op op, int fd, long result) {
    // fstat may change errno, so the call's own errno is saved and given back to the caller.
    const int err = errno;
    struct stat st {};
    // Pipes, sockets and devices are skipped, and so is an fd that fstat rejects.
    if (g_on.load() && ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) note(op, st, result);
    errno = err;
    return result;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
    // Going through syscall rather than ::write keeps this from calling itself.
    return onFd(synclog::Op::kWrite, fd, ::syscall(SYS_write, fd, buf, n));
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    return onFd(synclog::Op::kWrite, fd, ::syscall(SYS_pwrite64, fd, buf, n, at));
}

// Where off_t is 64 bits wide by request, pwrite above is this one already.
#ifndef __USE_FILE_OFFSET64
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
    return onFd(synclog::Op::kWrite, fd, ::syscall(SYS_pwrite64, fd, buf, n, at));
}
#endif

int fsync(int fd) {
    return int(onFd(synclog::Op::kSync, fd, slowly(::syscall(SYS_fsync, fd))));
}

int fdatasync(int fd) {
    return int(onFd(synclog::Op::kDataSync, fd, slowly(::syscall(SYS_fdatasync, fd))));
}

int syncfs(int fd) __THROW {
    return int(onFd(synclog::Op::kFileSystemSync, fd, slowly(::syscall(SYS_syncfs, fd))));
}

int renameat(int fromDir, const char* from, int toDir, const char* to) __THROW {
    struct stat moved {}, folder {};
    // The moved file is looked at before the rename, while it still has its old name; with
    // AT_SYMLINK_NOFOLLOW a renamed link is noted as the link itself.
    const bool on = g_on.load() && ::fstatat(fromDir, from, &moved, AT_SYMLINK_NOFOLLOW) == 0;
    // renameat2 with flags 0 acts as plain renameat.
    const long result = ::syscall(SYS_renameat2, fromDir, from, toDir, to, 0);
    const int err = errno;
    if (on && ::fstat(toDir, &folder) == 0) {
        // The new name as a name in that folder.
        const std::string name(to);
        const size_t slash = name.rfind('/');
        const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
        // When to has a folder part, folder becomes that subfolder of toDir: to = "a/b.tmp" gives
        // folder "a/" and name "b.tmp".
        if (slash != std::string::npos) ::fstatat(toDir, name.substr(0, slash + 1).c_str(), &folder, 0);
        note(synclog::Op::kRename, moved, result, folder.st_dev, folder.st_ino, last.c_str());
    }
    errno = err;
    return int(result);
}

}  // extern "C"

void synclog::slowSyncs(int ms) { g_syncDelayMs = ms; }

void synclog::start() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_log->clear();
    g_on = true;
}

std::vector<synclog::Event> synclog::stop() {
    // A call that passed the g_on check before this may still add its event after the swap; the
    // next start clears it.
    g_on = false;
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<Event> out;
    out.swap(*g_log);
    return out;
}

std::string synclog::whyNotOnDisk(const std::vector<Event>& log, const std::string& path, std::vector<Event>* calls) {
    struct stat file {}, folder {};
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return "no plain file at " + path;
    if (::stat(dir.c_str(), &folder) != 0) return "no folder " + dir;
    auto isFile = [&](const Event& e) { return e.dev == file.st_dev && e.ino == file.st_ino; };
    // Each keeps the last matching index; a failed write does not count.
    long lastWrite = -1, rename = -1;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].op == Op::kWrite && isFile(log[i]) && log[i].result >= 0) lastWrite = long(i);
        if (log[i].op == Op::kRename && isFile(log[i]) && log[i].result == 0 && log[i].toDev == folder.st_dev &&
            log[i].toIno == folder.st_ino && log[i].toName == name)
            rename = long(i);
    }
    if (lastWrite < 0) return "nothing was written to " + path;
    long synced = -1;
    // Only the first successful fsync or fdatasync of the file after its last write is taken.
    for (size_t i = size_t(lastWrite) + 1; i < log.size() && synced < 0; ++i)
        if ((log[i].op == Op::kDataSync || log[i].op == Op::kSync) && isFile(log[i]) && log[i].result == 0)
            synced = long(i);
    if (synced < 0) return "the file was not synced after its last write";
    if (calls) calls->push_back(log[size_t(synced)]);
    // A file never renamed into its name needs only its own sync.
    if (rename < 0) return "";
    for (size_t i = size_t(rename) + 1; i < log.size(); ++i) {
        const Event& e = log[i];
        // A folder sync must be an fsync of that folder itself; a syncfs of any fd on the same
        // device also counts. For example, write, fsync(file), rename into dir, fsync(dir) gives
        // "".
        const bool folderSync = e.op == Op::kSync && e.folder && e.dev == folder.st_dev && e.ino == folder.st_ino;
        const bool wholeSync = e.op == Op::kFileSystemSync && e.dev == folder.st_dev;
        if ((folderSync || wholeSync) && e.result == 0) {
            if (calls) calls->push_back(e);
            return "";
        }
    }
    // Reached only when no sync succeeded after the rename, so a failed folder fsync gets its own
    // message.
    for (size_t i = size_t(rename) + 1; i < log.size(); ++i)
        if (log[i].op == Op::kSync && log[i].folder && log[i].dev == folder.st_dev && log[i].ino == folder.st_ino)
            return "the folder's sync after the rename failed";
    return "the folder was not synced after the rename";
}
