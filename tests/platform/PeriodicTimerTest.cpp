#include "platform/PeriodicTimer.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using platform::PeriodicTimer;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

TEST(PeriodicTimer, KeepsItsPeriodOnAverage) {
    PeriodicTimer timer(15);
    ASSERT_TRUE(timer.valid());
    auto start = Clock::now();
    uint64_t periods = 0;
    for (int i = 0; i < 40; ++i) {
        uint64_t n = timer.wait();
        ASSERT_GE(n, 1u);
        periods += n;
        if (i % 10 == 5) std::this_thread::sleep_for(std::chrono::milliseconds(40));  // overrun
    }
    double elapsed = msSince(start);
    EXPECT_NEAR(elapsed / double(periods), 15.0, 1.0);
    EXPECT_GT(periods, 40u);  // the overruns are counted, not lost
}

TEST(PeriodicTimer, StopWakesAWaiterAtOnce) {
    PeriodicTimer timer(10000);
    Clock::time_point stoppedAt;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stoppedAt = Clock::now();
        timer.stop();
    });
    EXPECT_EQ(timer.wait(), 0u);
    const Clock::time_point woke = Clock::now();
    stopper.join();  // stoppedAt is read only after the thread has ended
    const double wokeAfterMs = std::chrono::duration<double, std::milli>(woke - stoppedAt).count();
    EXPECT_LT(wokeAfterMs, 50.0);
    auto again = Clock::now();
    EXPECT_EQ(timer.wait(), 0u);  // stays stopped
    EXPECT_LT(msSince(again), 50.0);
}

TEST(PeriodicTimer, WakesAtAnAbsoluteTimeBetweenPeriods) {
    PeriodicTimer timer(10000);
    ASSERT_TRUE(timer.valid());
    for (int i = 0; i < 3; ++i) {
        const uint64_t at = platform::micros() + 30000;
        timer.wakeAt(at);
        ASSERT_GE(timer.wait(), 1u);
        const uint64_t woke = platform::micros();
        EXPECT_GE(woke, at);  // never before the time
        EXPECT_LT(woke - at, 500000u);
    }
    // A later wakeAt replaces an earlier one; a time gone by wakes at once.
    timer.wakeAt(platform::micros() + 5000000);
    timer.wakeAt(platform::micros() - 1000);
    auto t = Clock::now();
    ASSERT_GE(timer.wait(), 1u);
    EXPECT_LT(msSince(t), 500.0);
}

TEST(PeriodicTimer, WakeEndsAWaitAtOnceFromAnotherThread) {
    PeriodicTimer timer(10000);
    ASSERT_TRUE(timer.valid());
    for (int i = 0; i < 3; ++i) {
        Clock::time_point wokenAt;
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            wokenAt = Clock::now();
            timer.wake();
        });
        EXPECT_EQ(timer.wait(), 1u);
        const Clock::time_point woke = Clock::now();
        waker.join();  // wokenAt is read only after the thread has ended
        EXPECT_GE(woke, wokenAt);
        const double wokeAfterMs = std::chrono::duration<double, std::milli>(woke - wokenAt).count();
        EXPECT_LT(wokeAfterMs, 500.0);
    }
    // A wake() before the wait is not lost; several count once.
    timer.wake();
    timer.wake();
    auto t = Clock::now();
    EXPECT_EQ(timer.wait(), 1u);
    EXPECT_LT(msSince(t), 500.0);
    // It does not stop the timer: the next wait waits for its period.
    timer.wakeAt(platform::micros() + 50000);
    t = Clock::now();
    EXPECT_EQ(timer.wait(), 1u);
    EXPECT_GE(msSince(t), 40.0);
}

TEST(PeriodicTimer, ZeroPeriodIsInvalid) {
    PeriodicTimer timer(0);
    EXPECT_FALSE(timer.valid());
    EXPECT_EQ(timer.wait(), 0u);
}

}  // namespace
