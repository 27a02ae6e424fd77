#pragma once
#include <cstdint>

namespace platform {

// A periodic wake-up on the monotonic clock (timerfd): the first after one
// period, then every period, so the rate does not drift with the work done
// between waits. Besides the period, one wake-up at an absolute time can be
// asked for (wakeAt). wake() and stop() may be called from any thread and
// wake a waiting thread at once.
class PeriodicTimer {
public:
    explicit PeriodicTimer(uint32_t periodMs);
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // False when the timer could not be set up; wait() then fails at once.
    bool valid() const;

    // Blocks until the next period ends, the time asked for by wakeAt has
    // come or wake() was called. Returns the number of periods that ended
    // since the last wait (0 or 1 normally, more after an overrun) plus 1
    // when the wakeAt time has come and 1 when woken, so at least 1; 0 after
    // stop() or on failure.
    uint64_t wait();

    // One extra wake-up at this monotonic time (platform::micros), replacing
    // an earlier one that has not come yet; a time already past wakes the
    // next wait() at once. Belongs to the waiting thread.
    void wakeAt(uint64_t monotonicMicros);

    // Ends the present wait(), or the next one when none waits, at once.
    void wake();

    // Ends every present and future wait().
    void stop();

private:
    int timerFd_ = -1;
    int stopFd_ = -1;
    int atFd_ = -1;    // the absolute wake-up
    int wakeFd_ = -1;  // wake()
};

}  // namespace platform
