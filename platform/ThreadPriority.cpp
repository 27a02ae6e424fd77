/*
 * Snapshots this process's threads from /proc/self/task, then lowers the priority of any thread
 * that is absent from an earlier snapshot.
 */
#include "platform/ThreadPriority.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

std::vector<pid_t> threadIds() {
    std::vector<pid_t> ids;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const pid_t id = pid_t(std::atol(t.path().filename().c_str()));
        if (id > 0) ids.push_back(id);
    }
    return ids;
}

void lowerNewThreads(const std::vector<pid_t>& before, int by) {
    for (pid_t id : threadIds()) {
        if (std::find(before.begin(), before.end(), id) != before.end()) continue;
        // getpriority may return -1 as a valid nice value, so errno is cleared first to detect a
        // failure; the result is capped at 19.
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(id));
        if (errno != 0) continue;
        setpriority(PRIO_PROCESS, id_t(id), std::min(19, nice + by));
    }
}

}  // namespace platform
