#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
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

// A thread that outlives the static destructors at exit still takes and
// releases a process-wide lock, and the lock still excludes.
TEST(Mutex, StaysUsableAfterItsDestructor) {
    alignas(Mutex) unsigned char storage[sizeof(Mutex)];
    Mutex* m = new (storage) Mutex;
    std::destroy_at(m);
    EXPECT_TRUE(m->getMutex());
    std::atomic<bool> entered{false};
    std::thread other([&] {
        MutexGuard g(*m);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered);
    m->releaseMutex();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(Clock, MillisAdvancesWithSleep) {
    uint32_t t0 = platform::millis();
    platform::sleepMs(20);
    uint32_t d = platform::millisSince(t0);
    EXPECT_GE(d, 20u);
    EXPECT_LT(d, 2000u);
    // A reading taken 32 ms before the counter wrapped: the time since it
    // is the time since the wrap plus 32.
    const uint32_t lo = platform::millis();
    const uint32_t since = platform::millisSince(0xFFFFFFE0u);
    const uint32_t hi = platform::millis();
    EXPECT_GE(since, lo + 0x20u);
    EXPECT_LE(since, hi + 0x20u);
}
