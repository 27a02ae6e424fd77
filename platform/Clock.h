#pragma once
#include <cstdint>

namespace platform {

// Milliseconds on the monotonic clock, wrapping at 2^32 like a 32-bit tick
// counter. Differences of two readings are taken in unsigned 32-bit arithmetic.
uint32_t millis();

// Microseconds on the same monotonic clock, not wrapping.
uint64_t micros();

// Elapsed milliseconds from an earlier reading, correct across one wrap.
inline uint32_t millisSince(uint32_t earlier) { return millis() - earlier; }

// Sleeps the calling thread for ms milliseconds.
void sleepMs(uint32_t ms);

}  // namespace platform
