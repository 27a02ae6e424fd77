#pragma once
#include <cstdint>
#include <deque>

// How much is known of when a byte of a stream was played.
enum class Timing {
    kUnknown,    // nothing
    kKnown,      // when it was played
    kUnsettled,  // it came after the stream may have skipped: when it was
                 // played if so (if not, while the arrivals since come
                 // faster than real time); the next arrivals settle it
};

// Tells when the bytes of a sound stream were played (or captured), from
// when they arrived. No byte arrives before it was played, so each arrival
// bounds the time the stream's first byte would have been played at its
// nominal rate (its origin) from above; an arrival of a large piece bounds
// the piece's last byte only. The lowest bound of the last second is the
// estimate (of the time the delivery ran: a stall does not count, so that
// the bounds from before it stay until a second's worth came after it, its
// backlog all late). A device whose clock runs slow or fast against the
// system clock moves the origin steadily: that drift is measured from the
// lowest bounds of the last half minute, and the bounds are aged by it
// (until it has been measured, only the last few arrivals count). A delivery
// whose latency steps (a slow first delivery that catches up, a burst after
// a start) moves the lowest bounds at once: the drift is fitted to the
// stretches between such steps (and skips, and stalls, leaving out the block
// a stall cut short), with one rate for all of them, so that a step never
// reads as a drift (nor does a smaller one: the drift has to stand on the
// stretches split where a few ms of step explain the blocks far better than
// one line); and it is taken as measured only once it stands out of
// the lowest bounds' own scatter and has moved them further than a
// delivery's pattern does (a device whose clock is exact is not made to
// drift by its delivery's jitter). A block that ended while its bounds still
// fell, before the low of a delivery's pattern (a cycle of lateness longer
// than a block), is left out; bounds that fall faster than a clock runs off
// over a stream's first second are a delivery that catches up. A clock that
// changes (blocks that leave the line further and further, of those before
// them since the last step) is measured afresh from the blocks since. A
// stream that skips (its device was suspended, it moved to another device)
// moves the origin at once: arrivals that stay above the estimate for a
// while are a skip, and the bytes that came since the first of them are
// unsettled until then.
class StreamClock {
public:
    // Arrivals older than this no longer bound the estimate (until the drift
    // has been measured, kFirstWindowUs, but no fewer than kFirstArrivals).
    static constexpr uint64_t kWindowUs = 1000000;
    static constexpr uint64_t kFirstWindowUs = 100000;
    static constexpr int kFirstArrivals = 4;
    // ... and longer for a delivery whose bounds scatter: this many times
    // their spread within a block, up to kFirstWindowMostUs.
    static constexpr double kFirstWindowScatters = 10;
    static constexpr uint64_t kFirstWindowMostUs = 400000;
    // Nothing came for this long: a stall. Its time beyond this does not
    // count to the window (once the drift is measured).
    static constexpr uint64_t kStallUs = 250000;
    // Arrivals this much above the estimate, for kSkipConfirmUs in which
    // their lowest bound fell by less than kStepUs, are a skip (a delivery's
    // own lateness varies by up to some 40 ms); while it falls faster, they
    // are a backlog catching up with the bounds from before them.
    static constexpr double kSkipUs = 60000;
    static constexpr uint64_t kSkipConfirmUs = 60000;
    // The drift is measured from the lowest bound of each kBlockUs (of each
    // kFirstBlockUs for the first kFirstBlocks), over at most kDriftBlocks of
    // them and no fewer than kMinDriftBlocks.
    static constexpr uint64_t kBlockUs = 250000;
    static constexpr uint64_t kFirstBlockUs = 125000;
    static constexpr int kFirstBlocks = 4;
    static constexpr int kDriftBlocks = 120;
    static constexpr int kMinDriftBlocks = 3;
    // The most a device's clock is taken to be off (kFirstMaxDrift until
    // the blocks cover kKnownUs).
    static constexpr double kMaxDrift = 0.1;
    static constexpr double kFirstMaxDrift = 0.06;
    // Consecutive blocks whose lowest bounds differ by this much more than
    // the drift and their scatter explain stand on either side of a step (a
    // skip is one too).
    static constexpr double kStepUs = 15000;
    // A smaller step (of kSmallStepUs at least) shows as two lines of one
    // slope that lie closer to the blocks than one line by kSmallStepF
    // times what the scatter left explains (up to kMostSmallSteps of them):
    // a drift is taken only if it stands on those lines too.
    static constexpr double kSmallStepUs = 3000;
    static constexpr double kSmallStepF = 10;
    static constexpr int kMostSmallSteps = 2;
    // A block this far off the line through its run, and farther than its
    // scatter explains, is left out of the drift.
    static constexpr double kOffLineUs = 1000;
    // The last this many blocks off the line of those before them by more
    // than their scatter, all to one side and further and further: the
    // device's clock changed.
    static constexpr int kChangeBlocks = 3;
    // A drift is taken as measured once it is this many times its standard
    // error, and has moved the origin by kDriftMoveUs over the blocks, and by
    // twice what a delivery's own pattern of lateness moves the blocks'
    // lowest bounds (such as pieces a little long and then one late: the
    // bounds' spread within a block, or the blocks' spread about their line
    // when less); until then the device's clock is taken to be exact.
    static constexpr double kDriftSignificance = 3;
    static constexpr double kDriftMoveUs = 10000;
    // A drift of kClearDrift or more is taken sooner: at kClearSignificance
    // times its error, once it has moved the origin by kClearMoveUs (and by
    // one and a half times the spread).
    static constexpr double kClearDrift = 0.01;
    static constexpr double kClearSignificance = 2;
    static constexpr double kClearMoveUs = 5000;
    // Until the drift is taken, or known to be less than this, only the
    // short first window counts.
    static constexpr double kSmallDrift = 0.002;
    static constexpr double kKnownUs = 1000000;

    // Forgets every arrival; bytesPerSecond is the stream's nominal rate.
    void reset(int bytesPerSecond);
    int rate() const { return bytesPerSecond_; }
    // The stream has delivered streamBytes bytes in all by atUs (micros).
    void arrived(int64_t streamBytes, uint64_t atUs);
    // When byte number pos of the stream was played (micros).
    Timing playedAt(int64_t pos, uint64_t& us) const;
    // The bytes before this one are timed for sure; those from it on came
    // after a possible skip, which the next arrivals tell (INT64_MAX when
    // there is none).
    int64_t settledUpTo() const { return aboveSince_ != 0 ? settledBytes_ : INT64_MAX; }
    // The measured drift: how much the origin moves per unit of time
    // (positive for a device that runs slow).
    double drift() const { return drift_; }
    // Whether the drift is known (taken, or known to be small); until then
    // drift() is 0 for want of it.
    bool driftMeasured() const { return drifted_; }

private:
    struct Bound {
        uint64_t at;
        double originUs;
        uint64_t ran = 0;  // at, less the stalls before it
    };

    // The origin at ref_, bound b aged by the drift.
    double aged(const Bound& b) const { return b.originUs - drift_ * (double(b.at) - double(ref_)); }
    // Bound b is lower than the earlier bound a by more than any drift moves
    // the origin meanwhile.
    bool faster(const Bound& b, const Bound& a) const {
        return aged(b) < aged(a) - kMaxDrift * (double(b.at) - double(a.at));
    }
    void push(const Bound& b);
    void measureDrift();
    // When byte pos was played, for an origin of agedOrigin.
    uint64_t timeOf(int64_t pos, double agedOrigin) const;

    int bytesPerSecond_ = 0;
    uint64_t ref_ = 0;       // the drift's reference time: the first arrival
    uint64_t lastAt_ = 0;    // the latest arrival
    uint64_t quietUs_ = 0;   // the stalls' time beyond kStallUs, in all
    double drift_ = 0;
    bool drifted_ = false;   // drift_ is known
    bool afresh_ = false;    // measured afresh since the clock changed
    std::deque<Bound> window_;  // every arrival of the last kWindowUs
    // Increasing aged bounds in arrival order; the front is the lowest.
    std::deque<Bound> bounds_;
    struct Block {
        Bound low;        // the block's lowest bound
        double spread;    // its second highest bound less its lowest (one
                          // piece that comes late, with the next, does not
                          // move the lowest bounds)
        bool fell;        // its lowest bound was its last
    };
    // The blocks, the last kDriftBlocks of them.
    std::deque<Block> blocks_;
    // Their median: how far the arrivals' bounds scatter within a block,
    // what a delivery's own pattern of lateness moves the estimate by.
    double scatter_ = 0;
    Bound block_{0, 0};  // the lowest bound of the block being filled
    double blockHigh_ = 0, blockNext_ = 0;  // the block's highest bound, and the next
    uint64_t blockStart_ = 0, blockLastAt_ = 0;  // the block's first arrival, and its last
    bool blockOpen_ = false;
    // Arrivals above the estimate: since when, the stream's bytes before
    // the first of them, and their lowest aged bound.
    uint64_t aboveSince_ = 0;
    int64_t settledBytes_ = 0;
    double aboveLowest_ = 0;
    // When their lowest bound last fell by kStepUs, and to what.
    uint64_t fallingSince_ = 0;
    double fallenTo_ = 0;
    int64_t lastBytes_ = 0;
};
