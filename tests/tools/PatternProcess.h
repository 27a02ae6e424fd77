#pragma once
// Runs zorvik-testpattern for a test: starts it, waits for its first frame,
// asks for flashes and collects what it prints, and ends it by process id
// (it also dies with the thread that started it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/tools/ChildProcess.h"

namespace testpattern {

class PatternProcess {
public:
    // args: the tool's options, e.g. {"--geometry", "640x480+100+50"}.
    PatternProcess(const std::string& tool, const std::vector<std::string>& args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> all{tool};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = testproc::spawnTied(all, {testproc::kNull, out[1], testproc::kInherit});
        close(out[1]);
        fd_ = out[0];
    }
    ~PatternProcess() { stop(); }
    PatternProcess(const PatternProcess&) = delete;
    PatternProcess& operator=(const PatternProcess&) = delete;

    // Waits for the "ready" line; returns the window id or 0.
    unsigned long waitReady(int timeoutMs = 5000) {
        std::string line = readLine(timeoutMs);
        if (line.rfind("ready ", 0) != 0) return 0;
        return std::stoul(line.substr(6));
    }

    // Asks for a flash and returns its line "flash <frame> <mono us> <real us>".
    std::string flash(int timeoutMs = 2000) {
        if (pid_ > 0) kill(pid_, SIGUSR1);
        return readLine(timeoutMs);
    }

    // Next line printed, or "" after the time-out.
    std::string readLine(int timeoutMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0) return {};
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[256];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return {};
            buffer_.append(buf, size_t(n));
        }
    }

    void stop() {
        testproc::endProcess(pid_);
        pid_ = -1;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace testpattern
