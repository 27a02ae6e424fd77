// Linked into every test program: programs started by a test, and whatever
// they start in turn, end with the test program. Orphans of its children
// come to it (it is their subreaper), and whatever is left of them when it
// exits is killed.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Our children as /proc tells them.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    const pid_t self = getpid();
    DIR* d = opendir("/proc");
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        // "pid (comm) state ppid ...": comm may hold anything but the last ')'.
        const char* close = std::strrchr(buf, ')');
        char state = 0;
        int ppid = 0;
        if (close && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == self) found.push_back(pid);
    }
    closedir(d);
    return found;
}

void killChildren() {
    // A killed child's own children come to us next: a few rounds.
    for (int round = 0; round < 20; ++round) {
        const std::vector<pid_t> left = children();
        if (left.empty()) return;
        for (pid_t pid : left) kill(pid, SIGKILL);
        for (pid_t pid : left) waitpid(pid, nullptr, 0);
    }
}

struct Reaper {
    Reaper() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::atexit(killChildren);
    }
} reaper;

}  // namespace
