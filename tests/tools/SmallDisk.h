#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// A small file system (tmpfs of a given size) mounted on a folder, seen by
// the calling thread and the threads it starts from then on: in a mount
// namespace of its own as root, else in a user namespace (which needs a
// process that runs no other thread yet). Gone with the object or the
// process; the machine's own mounts are never touched.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, size_t bytes) : dir_(dir) { mounted_ = mount(bytes); }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return mounted_; }
    // Fills the file system that file is on up to its last byte with that
    // file; false when it could not be made.
    static bool fillUp(const std::string& file) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::string block(64 * 1024, 'f');
        for (size_t n = block.size(); n > 0;) n = ::write(fd, block.data(), n) > 0 ? block.size() : n / 2;
        ::close(fd);
        return true;
    }
    // Why it could not be made.
    const std::string& why() const { return why_; }

private:
    bool mount(size_t bytes) {
        if (::geteuid() == 0) {
            if (::unshare(CLONE_NEWNS) != 0) return fail("no mount namespace of its own");
        } else {
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return fail("no user namespace (needed to mount as a user)");
            if (!put("/proc/self/setgroups", "deny") ||
                !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                return fail("the user namespace's ids cannot be set");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("mounts not private");
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (::mount("zorvik-small", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) return fail("no tmpfs");
        return true;
    }
    bool fail(const std::string& what) {
        why_ = what + ": " + std::strerror(errno);
        return false;
    }
    static bool put(const std::string& path, const std::string& text) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        return ok;
    }

    std::string dir_, why_;
    bool mounted_ = false;
};
