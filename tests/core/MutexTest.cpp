#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/Mutex.h"
#include "platform/Clock.h"

TEST(Mutex, BlocksASecondThreadUntilReleased) {
    Mutex m;
    std::atomic<bool> entered{false};
    m.getMutex();
    std::thread other([&] {
        m.getMutex();
        entered = true;
        m.releaseMutex();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    m.releaseMutex();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(Mutex, IsReentrantForItsOwner) {
    Mutex m;
    std::atomic<bool> entered{false};
    EXPECT_TRUE(m.getMutex());
    EXPECT_TRUE(m.getMutex());  // would deadlock on a plain lock
    m.releaseMutex();
    std::thread other([&] {
        MutexGuard g(m);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered) << "one release must not free a lock taken twice";
    m.releaseMutex();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(Clock, MillisAdvancesWithSleep) {
    uint32_t t0 = platform::millis();
    platform::sleepMs(20);
    uint32_t d = platform::millisSince(t0);
    EXPECT_GE(d, 20u);
    EXPECT_LT(d, 2000u);
    // Differences survive the 32-bit wrap.
    uint32_t before = 0xFFFFFFF0u, after = 0x10u;
    EXPECT_EQ(after - before, 0x20u);
}
