#include "tests/net/Isolated.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Clock.h"

namespace {

// Reads errno, so it must run right after the failing call, before anything else can change errno.
std::string failure(const char* step) {
    return std::string("isolation: ") + step + ": " + std::strerror(errno);
}

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

// Namespaces, loopback and name server; an empty text on success.
std::string isolate() {
    // A process that is not single-threaded (a sanitizer's helper thread)
    // cannot enter a new user namespace; with the privilege it needs no
    // user namespace.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0 &&
        unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return failure("unshare");
    // Nothing mounted here may show outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure("private mounts");
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that setting IFF_UP keeps the others; the socket serves only as
    // a handle for the interface requests.
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    if (fd >= 0) ::close(fd);
    if (!up) return failure("loopback up");
    char tmpl[] = "/tmp/zorvik-resolv-XXXXXX";
    const int tfd = mkstemp(tmpl);
    if (tfd < 0) return failure("resolver file");
    ::close(tfd);
    const bool written = writeFile(tmpl, "nameserver 127.0.0.1\n");
    const bool mounted = written && mount(tmpl, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    // The text is built before unlink so that errno still comes from the mount.
    const std::string err = mounted ? "" : failure("resolver mount");
    // The bind mount keeps the file's content visible at /etc/resolv.conf, so the name itself can
    // go.
    unlink(tmpl);
    return err;
}

}  // namespace

bool isolationNotPermitted(const std::string& answer) {
    // Makes failure produce exactly the text that an unshare refused with EPERM leaves.
    errno = EPERM;
    return answer == failure("unshare");
}

std::string runIsolated(const std::function<std::string()>& body, int limitMs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return failure("pipe");
    // Taken before fork: if the test died before the death signal was set, getppid differs and the
    // child quits.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return failure("fork");
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Dies with the test, also when the test is killed.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
        std::string out = isolate();
        if (out.empty()) out = body();
        size_t off = 0;
        while (off < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
        // _exit skips the atexit handlers and stdio flushing inherited from the test process.
        _exit(0);
    }
    ::close(fds[1]);
    std::string got;
    bool ended = false;
    const uint32_t start = platform::millis();
    while (!ended) {
        // Recomputed each turn so that all waits share limitMs; for example, 5000 with 1200 gone
        // polls at most 3800 ms.
        const int left = limitMs - int(platform::millisSince(start));
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            got.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR)
            ended = true;
    }
    ::close(fds[0]);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return ended ? got : "isolation: no answer within the limit";
}
