/*
 * Checks that lowerNewThreads changes only threads missing from an earlier snapshot of threadIds.
 * A worker started after the snapshot should gain five nice levels, and the calling thread should
 * keep its own.
 */
#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(ThreadPriority, OnlyThreadsStartedSinceAreLowered) {
    const std::vector<pid_t> before = platform::threadIds();
    const pid_t self = pid_t(syscall(SYS_gettid));
    ASSERT_NE(std::find(before.begin(), before.end(), self), before.end());
    const int mine = getpriority(PRIO_PROCESS, id_t(self));
    std::atomic<pid_t> worker{0};
    std::atomic<bool> done{false};
    std::thread t([&] {
        worker = pid_t(syscall(SYS_gettid));
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (worker == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::lowerNewThreads(before, 5);
    // Nice values stop at 19, so a thread already at 15 or higher ends at 19 and not at mine + 5.
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(worker.load())), std::min(19, mine + 5));
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(self)), mine);
    done = true;
    t.join();
}

}  // namespace
