#pragma once
#include <cstdint>
#include <deque>

// Tells when the bytes of a sound stream were played (or captured), from
// when they arrived. No byte arrives before it was played, so each arrival
// bounds the time the stream's first byte would have been played at its
// nominal rate from above; the lowest bound of the last second is the
// estimate. A device whose clock runs slow or fast against the system clock
// moves that bound slowly and is followed; a stream that skips (its device
// was suspended, it moved to another device) moves it at once, which is
// taken once the arrivals have stayed above the old bound for a while.
class StreamClock {
public:
    // Arrivals older than this no longer bound the estimate.
    static constexpr uint64_t kWindowUs = 1000000;
    // Arrivals this much above the estimate, for kSkipConfirmUs, are a skip.
    static constexpr double kSkipUs = 30000;
    static constexpr uint64_t kSkipConfirmUs = 60000;

    // Forgets every arrival; bytesPerSecond is the stream's nominal rate.
    void reset(int bytesPerSecond);
    int rate() const { return bytesPerSecond_; }
    // The stream has delivered streamBytes bytes in all by atUs (micros).
    void arrived(int64_t streamBytes, uint64_t atUs);
    // When byte number pos of the stream was played (micros); false while
    // nothing has arrived.
    bool playedAt(int64_t pos, uint64_t& us) const;

private:
    struct Bound {
        uint64_t at;
        double originUs;
    };
    int bytesPerSecond_ = 0;
    // Increasing bounds in arrival order; the front is the lowest.
    std::deque<Bound> bounds_;
    uint64_t aboveSince_ = 0;  // the first of the arrivals above the estimate
};
