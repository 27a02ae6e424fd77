/*
 * Waits with poll on four descriptors: a periodic timerfd, an absolute one-shot timerfd, and two
 * eventfds for wake() and stop(). The constructor arms the periodic timer, wakeAt rearms the
 * one-shot, and wait() adds up what fired and polls again when nothing counted. The stop eventfd
 * is never read, so once stop() is called every later wait returns 0.
 */
#include "platform/PeriodicTimer.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {

PeriodicTimer::PeriodicTimer(uint32_t periodMs) {
    // A zero period leaves every descriptor at -1, so valid() is false and wait() returns 0 at
    // once.
    if (periodMs == 0) return;
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    atFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (timerFd_ < 0 || stopFd_ < 0) return;
    // Splits milliseconds into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns. The
    // same value as first expiry and interval puts the first wake-up one period from now.
    timespec period{time_t(periodMs / 1000), long(periodMs % 1000) * 1000000L};
    itimerspec spec{period, period};
    if (timerfd_settime(timerFd_, 0, &spec, nullptr) != 0) {
        close(timerFd_);
        timerFd_ = -1;
    }
}

PeriodicTimer::~PeriodicTimer() {
    if (timerFd_ >= 0) close(timerFd_);
    if (stopFd_ >= 0) close(stopFd_);
    if (atFd_ >= 0) close(atFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

bool PeriodicTimer::valid() const {
    return timerFd_ >= 0 && stopFd_ >= 0 && atFd_ >= 0 && wakeFd_ >= 0;
}

void PeriodicTimer::wakeAt(uint64_t monotonicMicros) {
    if (atFd_ < 0) return;
    // Zero would disarm the timer: the earliest time stands for "at once".
    if (monotonicMicros == 0) monotonicMicros = 1;
    itimerspec spec{};
    spec.it_value.tv_sec = time_t(monotonicMicros / 1000000u);
    spec.it_value.tv_nsec = long(monotonicMicros % 1000000u) * 1000L;
    timerfd_settime(atFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

uint64_t PeriodicTimer::wait() {
    if (!valid()) return 0;
    for (;;) {
        pollfd fds[4] = {{stopFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}, {atFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int n = poll(fds, 4, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (fds[0].revents) return 0;  // stopped (the event stays set)
        // An error or hangup on any other descriptor ends the wait as a failure.
        if ((fds[1].revents | fds[2].revents | fds[3].revents) & ~POLLIN) return 0;
        uint64_t woke = 0;
        if (fds[3].revents & POLLIN) {
            uint64_t count = 0;
            // Reading resets the eventfd counter, so several wake() calls since the last wait
            // count as one.
            if (read(wakeFd_, &count, sizeof count) == sizeof count) woke = 1;
        }
        if (fds[2].revents & POLLIN) {
            uint64_t expirations = 0;
            if (read(atFd_, &expirations, sizeof expirations) == sizeof expirations) woke += 1;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t expirations = 0;
            ssize_t got = read(timerFd_, &expirations, sizeof expirations);
            if (got == sizeof expirations) {
                // The timerfd reports how many periods ended since its last read, more than 1
                // after an overrun.
                woke += expirations;
            } else if (!(got < 0 && (errno == EINTR || errno == EAGAIN)) && woke == 0) {
                return 0;
            }
        }
        // Nothing counted, because a read found nothing, so poll again.
        if (woke > 0) return woke;
    }
}

void PeriodicTimer::wake() {
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

void PeriodicTimer::stop() {
    if (stopFd_ < 0) return;
    uint64_t one = 1;
    ssize_t ignored = write(stopFd_, &one, sizeof one);
    (void)ignored;
}

}  // namespace platform
