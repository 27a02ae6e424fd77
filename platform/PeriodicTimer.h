#pragma once
#include <cstdint>

namespace platform {

// A periodic wake-up on the monotonic clock (timerfd): the first after one
// period, then every period, so the rate does not drift with the work done
// between waits. stop() may be called from any thread and wakes a waiting
// thread at once.
class PeriodicTimer {
public:
    explicit PeriodicTimer(uint32_t periodMs);
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // False when the timer could not be set up; wait() then fails at once.
    bool valid() const;

    // Blocks until the next period ends. Returns the number of periods that
    // ended since the last wait (1 normally, more after an overrun), or 0
    // after stop() or on failure.
    uint64_t wait();

    // Ends every present and future wait().
    void stop();

private:
    int timerFd_ = -1;
    int stopFd_ = -1;
};

}  // namespace platform
