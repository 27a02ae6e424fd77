/*
 * Reads the monotonic clock in milliseconds (kept to the low 32 bits, so it wraps after about 49.7
 * days) and in microseconds, and sleeps on that clock.
 */
#include "platform/Clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

uint32_t millis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms);
}

uint64_t micros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void sleepMs(uint32_t ms) {
    timespec req{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // With flags 0, clock_nanosleep writes the unslept time back into req, so after a signal the
    // loop sleeps only what remains.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &req) == EINTR) {
    }
}

}  // namespace platform
