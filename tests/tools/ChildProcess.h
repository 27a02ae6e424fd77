#pragma once
// Programs a test starts, tied to the test: the child gets SIGKILL when the
// thread that started it ends (also when the test process is killed), and
// the owning objects end it by process id when they go.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testproc {

// A standard stream of the child: one of our descriptors, or these.
constexpr int kInherit = -1;
constexpr int kNull = -2;

struct Streams {
    int in = kInherit;
    int out = kInherit;
    int err = kInherit;
};

// The program's path: argv0 itself when it names a path, else the first
// executable of that name on PATH ("" when there is none).
inline std::string findProgram(const std::string& argv0) {
    if (argv0.find('/') != std::string::npos) return argv0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        const std::string dir = to > from ? dirs.substr(from, to - from) : ".";
        const std::string full = dir + "/" + argv0;
        if (access(full.c_str(), X_OK) == 0) return full;
        from = to + 1;
    }
    return "";
}

// Starts argv (searched on PATH) with the given streams and environment;
// the process id once the program runs, or -1. Every other descriptor is
// closed in the child.
inline pid_t spawnTied(const std::vector<std::string>& args, Streams streams = {}, char** envp = environ) {
    if (args.empty()) return -1;
    const std::string program = findProgram(args[0]);
    if (program.empty()) return -1;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Closed by the exec; the child writes its errno there when that fails.
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) return -1;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int fds[3] = {streams.in, streams.out, streams.err};
    for (int& fd : fds)
        if (fd == kNull) fd = null;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int target = 0; target < 3; ++target) {
            if (fds[target] < 0) continue;
            if (fds[target] == target)
                fcntl(target, F_SETFD, 0);
            else if (dup2(fds[target], target) < 0)
                _exit(127);
        }
        const unsigned keep = unsigned(started[1]);
        if (keep > 3) close_range(3, keep - 1, 0);
        close_range(keep + 1, ~0U, 0);
        execve(program.c_str(), argv.data(), envp);
        const int error = errno;
        [[maybe_unused]] const ssize_t n = write(started[1], &error, sizeof error);
        _exit(127);
    }
    ::close(started[1]);
    if (null >= 0) ::close(null);
    if (pid < 0) {
        ::close(started[0]);
        return -1;
    }
    // Like posix_spawn: back once the program runs.
    int error = 0;
    ssize_t n;
    while ((n = read(started[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Waits up to ms for pid to end; its wait status, or -1 if it still runs.
inline int waitFor(pid_t pid, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) return 0;  // not ours (any more)
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Sends sig, waits up to graceMs, then kills; the wait status.
inline int endProcess(pid_t pid, int sig = SIGTERM, int graceMs = 3000) {
    if (pid <= 0) return 0;
    kill(pid, sig);
    int status = waitFor(pid, graceMs);
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

// A program with one end of a pipe to it: its standard input ("w") or
// output ("r") as a FILE. end() or the destructor ends it.
class Pipe {
public:
    Pipe(const std::vector<std::string>& args, char mode) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        const bool write = mode == 'w';
        Streams s;
        (write ? s.in : s.out) = write ? p[0] : p[1];
        pid_ = spawnTied(args, s);
        ::close(write ? p[0] : p[1]);
        const int ours = write ? p[1] : p[0];
        if (pid_ > 0) file_ = fdopen(ours, write ? "w" : "r");
        if (!file_) ::close(ours);
    }
    ~Pipe() {
        end();
        if (file_) fclose(file_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    FILE* file() const { return file_; }
    pid_t pid() const { return pid_; }

    // Closes our end (a writer's program sees the end of its input and
    // finishes) and waits up to graceMs before killing it; the wait status.
    int close(int graceMs = 5000) {
        if (file_) fclose(file_);
        file_ = nullptr;
        return finish(graceMs);
    }

    // Ends the program while our end stays open (a reader on another thread
    // then sees the end of the stream); the wait status.
    int end() {
        if (pid_ <= 0) return 0;
        kill(pid_, SIGTERM);
        return finish(3000);
    }

private:
    int finish(int graceMs) {
        if (pid_ <= 0) return 0;
        int status = waitFor(pid_, graceMs);
        if (status == -1) status = endProcess(pid_, SIGKILL, 0);
        pid_ = -1;
        return status;
    }

    pid_t pid_ = -1;
    FILE* file_ = nullptr;
};

}  // namespace testproc
