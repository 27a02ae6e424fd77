// When a stream's bytes were played, told from when they arrived: steady,
// drifting, skipping and stalling streams, as a pump sees them every 5 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <vector>
#include <string>

#include "sound/StreamClock.h"

namespace {

constexpr int kBytesPerSecond = 48000 * 4;

struct Stream {
    const char* name;
    double speed = 1.0;                  // the device's clock against the system's
    double gapFromMs = -1, gapToMs = -1;  // nothing played (a suspended output)
    double stallFromMs = -1, stallToMs = -1;  // nothing delivered, then all of it
    double lateAtMs = -1;                 // nothing comes for 50 ms, then sound 50 ms late
    double tolerateMs = 0;                // beyond the least delivery lateness
    double settleMs = 0;                  // after a gap, time allowed to notice it
    double pieceMs = 0;                   // the device hands over pieces this long
    double fromMs = 100;                  // checked from then on
};

// When byte pos was played (ms), and how many bytes were played by ms.
double playedMs(const Stream& s, double pos) {
    const double ms = pos * 1000.0 / (kBytesPerSecond * s.speed);
    return s.gapFromMs >= 0 && ms >= s.gapFromMs ? ms + (s.gapToMs - s.gapFromMs) : ms;
}
double bytesBy(const Stream& s, double ms) {
    if (s.gapFromMs >= 0 && ms >= s.gapFromMs) ms = ms < s.gapToMs ? s.gapFromMs : ms - (s.gapToMs - s.gapFromMs);
    const double piece = s.pieceMs > 0 ? s.pieceMs * kBytesPerSecond / 1000.0 : 4;
    return std::floor(ms * kBytesPerSecond * s.speed / 1000.0 / piece) * piece;
}

class StreamClockCases : public testing::TestWithParam<Stream> {};

TEST_P(StreamClockCases, TellsWhenTheLatestSoundWasPlayed) {
    const Stream s = GetParam();
    StreamClock clock;
    clock.reset(kBytesPerSecond);
    constexpr double kLeastLateMs = 2, kMostLateMs = 12;
    const uint64_t t0 = 5000000;  // clock time of the stream's start (us)
    double worst = 0;
    double delivered = 0;
    int unsettled = 0;
    for (int pass = 1; pass <= 60 * 200; ++pass) {
        const double ms = pass * 5.0;
        if (ms >= s.stallFromMs && ms < s.stallToMs) continue;
        if (ms >= s.lateAtMs && ms < s.lateAtMs + 50) continue;
        // The server hands over what was played 2 to 12 ms before the pass
        // (once, only what was played 50 ms before).
        const double late = ms == s.lateAtMs + 50 ? 50 : kLeastLateMs + (pass * 7919 % 11) * (kMostLateMs - kLeastLateMs) / 10;
        const double bytes = bytesBy(s, ms - late);
        if (bytes <= delivered) continue;  // nothing new: no packet
        delivered = bytes;
        clock.arrived(int64_t(bytes), t0 + uint64_t(ms * 1000));
        uint64_t us = 0;
        const Timing known = clock.playedAt(int64_t(bytes) - 4, us);
        ASSERT_NE(known, Timing::kUnknown);
        const double err = (double(us) - double(t0)) / 1000.0 - playedMs(s, bytes - 4);
        if (ms < s.fromMs) continue;
        if (s.gapToMs >= 0 && ms >= s.gapToMs && ms < s.gapToMs + s.settleMs) {
            // The first sound after a gap is not taken for older than it is
            // (it would be dropped), nor for later than it came.
            ASSERT_GT(err, -s.tolerateMs - 0.01) << ms;
            ASSERT_LT(err, kMostLateMs + 0.01) << ms;
            continue;
        }
        // Sound that came late, not after a skip, waits to be settled by
        // the next arrivals; after a skip the time it is given is right.
        if (known == Timing::kUnsettled && s.gapFromMs < 0) {
            ++unsettled;
            continue;
        }
        // Later than played by the least lateness, give or take what a
        // drifting clock moves in a second.
        ASSERT_GT(err, -s.tolerateMs - 0.01) << ms;
        worst = std::max(worst, std::fabs(err));
        ASSERT_LT(err, kLeastLateMs + s.tolerateMs + 0.01) << ms;
    }
    RecordProperty("worst_ms", std::to_string(worst));
    // Only the late pass, or the first packets of a pass after a stall.
    EXPECT_LE(unsettled, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamClockCases,
    testing::Values(Stream{"steady"}, Stream{"slow100ppm", 0.9999, -1, -1, -1, -1, -1, 1},
                    Stream{"fast100ppm", 1.0001, -1, -1, -1, -1, -1, 1},
                    // Off by 2 % or 5 %: within a millisecond or two once
                    // the drift is measured (in the first second).
                    Stream{"slow2percent", 0.98, -1, -1, -1, -1, -1, 1.5, 0, 0, 1500},
                    Stream{"fast2percent", 1.02, -1, -1, -1, -1, -1, 1.5},
                    Stream{"slow5percent", 0.95, -1, -1, -1, -1, -1, 1.5, 0, 0, 1500},
                    Stream{"fast5percent", 1.05, -1, -1, -1, -1, -1, 1.5, 0, 0, 1500},
                    // Suspended for 2 s, or 0.3 s: right within 0.15 s of
                    // its end, and never taken for older than it is.
                    Stream{"gap", 1.0, 3000, 5000, -1, -1, -1, 0, 150},
                    Stream{"shortGap", 1.0, 3000, 3300, -1, -1, -1, 0, 150},
                    // A device that hands over 50 ms pieces: each bounds its
                    // last byte, within the 5 ms of a pass and the drift measured on them.
                    Stream{"pieces50ms", 1.0, -1, -1, -1, -1, -1, 6, 0, 50, 1500},
                    Stream{"pieces50msSlow2percent", 0.98, -1, -1, -1, -1, -1, 6, 0, 50, 1500},
                    Stream{"pieces50msShortGap", 1.0, 3000, 3300, -1, -1, -1, 6, 150, 50, 1500},
                    // Held for 0.3 s, then everything at once: no gap.
                    Stream{"stall", 1.0, -1, -1, 3000, 3300},
                    // Sound once 50 ms late is not a gap.
                    Stream{"latePass", 1.0, -1, -1, -1, -1, 3000}),
    [](const testing::TestParamInfo<Stream>& i) { return std::string(i.param.name); });

TEST(StreamClock, NothingKnownBeforeTheFirstArrivalOrWithoutARate) {
    StreamClock clock;
    uint64_t us = 0;
    EXPECT_EQ(clock.playedAt(0, us), Timing::kUnknown);
    clock.arrived(3840, 1000000);  // no rate yet
    EXPECT_EQ(clock.playedAt(0, us), Timing::kUnknown);
    clock.reset(kBytesPerSecond);
    clock.arrived(3840, 1000000);
    ASSERT_EQ(clock.playedAt(0, us), Timing::kKnown);
    EXPECT_EQ(us, 1000000u - 20000u);
    clock.reset(kBytesPerSecond);
    EXPECT_EQ(clock.playedAt(0, us), Timing::kUnknown);
}

}  // namespace

namespace {

// A device whose delivery steps: until stepMs (clock time since its start)
// its sound comes latencyMs + beforeMs after it was played, from then on
// latencyMs + afterMs (a slow first delivery that catches up, or a delivery
// that slows down). It plays at speed times its nominal rate and hands its
// sound over in pieces of piece bytes; a pump takes what has come every 5
// to 6 ms.
struct SteppedDevice {
    double speed = 1.0;
    int piece = 480 * 4;
    double latencyMs = 2;
    double stepMs = 1500, beforeMs = 100, afterMs = 0;

    double lateMs(double ms) const { return latencyMs + (ms < stepMs ? beforeMs : afterMs); }
    // Bytes handed over by ms.
    int64_t ready(double ms) const {
        const double played = ms - lateMs(ms);
        if (played <= 0) return 0;
        return int64_t(std::floor(played * kBytesPerSecond * speed / 1000.0 / piece)) * piece;
    }
};

struct StepCase {
    double speed;
    int pieceSamples;
    double stepMs;
    double byMs;  // how much later the sound comes after the step than before (negative: sooner)
};

std::string caseName(const StepCase& c) {
    char name[128];
    std::snprintf(name, sizeof name, "speed %.4f, %d-sample pieces, latency %+g ms at %g s", c.speed, c.pieceSamples,
                  c.byMs, c.stepMs / 1000);
    return name;
}

// What the clock takes the device's drift to be, from each pass on: the
// largest error from fromMs on, and at the end.
struct DriftSeen {
    double worstAfter = 0;
    double atEnd = 0;
};

// How long after its step a device's drift is back within 0.05 %.
constexpr double kSettleMs = 6000;

DriftSeen runSteps(const StepCase& c, double fromMs, double endMs) {
    SteppedDevice dev;
    dev.speed = c.speed;
    dev.piece = c.pieceSamples * 4;
    dev.stepMs = c.stepMs;
    dev.beforeMs = c.byMs < 0 ? -c.byMs : 0;
    dev.afterMs = c.byMs > 0 ? c.byMs : 0;
    StreamClock clock;
    clock.reset(kBytesPerSecond);
    const uint64_t t0 = 5000000;
    const double truth = 1 - c.speed;
    DriftSeen seen;
    uint32_t seed = 77;
    int64_t delivered = 0;
    for (double ms = 0; ms <= endMs;) {
        const int64_t bytes = dev.ready(ms);
        if (bytes > delivered) {
            delivered = bytes;
            clock.arrived(delivered, t0 + uint64_t(ms * 1000));
        }
        const double err = std::fabs(clock.drift() - truth);
        if (ms >= fromMs) seen.worstAfter = std::max(seen.worstAfter, err);
        seen.atEnd = err;
        seed = seed * 1664525u + 1013904223u;
        ms += 5 + double(seed >> 8) / double(1 << 24);
    }
    return seen;
}

std::vector<StepCase> stepCases() {
    std::vector<StepCase> cases;
    for (double speed : {1.0, 0.9999, 1.0001, 0.98, 1.02, 0.95})
        for (int piece : {480, 2400})
            for (double at : {500.0, 1000.0, 1500.0, 2000.0, 3000.0, 5000.0, 12000.0})
                for (double by : {-40.0, -60.0, -100.0, -200.0, -300.0, 40.0, 100.0, 300.0})
                    cases.push_back({speed, piece, at, by});
    return cases;
}

}  // namespace

TEST(StreamClockSteps, ADeliveryThatStepsLeavesNoFalseDrift) {
    // Each device's delivery steps once, at the start or later, sooner or
    // later by tens to hundreds of ms: within a few seconds of the step the
    // clock takes the device to run at its real rate, within 0.05 %.
    int off = 0;
    double worst = 0, worstAtEnd = 0;
    std::string first;
    const std::vector<StepCase> cases = stepCases();
    for (const StepCase& c : cases) {
        const DriftSeen d = runSteps(c, c.stepMs + kSettleMs, 20000);
        worst = std::max(worst, d.worstAfter);
        worstAtEnd = std::max(worstAtEnd, d.atEnd);
        if (d.worstAfter > 0.0005) {
            if (++off <= 5) first += "\n  " + caseName(c) + ": " + std::to_string(d.worstAfter * 100) + " % off";
        }
    }
    std::fprintf(stderr, "note: %d of %zu cases off by more than 0.05 %% from %g s after their step on; at worst "
                 "%.3f %% (%.3f %% after 20 s)\n", off, cases.size(), kSettleMs / 1000, worst * 100, worstAtEnd * 100);
    EXPECT_EQ(off, 0) << "cases whose drift is off:" << first;
}

namespace {

// A delivery whose lateness follows a cycle of pieces longer than a block
// (as PipeWire hands them over): each piece comes 10 ms and up to 5 ms more
// (at random) after its end was played, and sawMs more that falls to none
// in equal steps over each cycle of pieces (most pieces 40 to 45 ms apart,
// one some 85 ms after the one before). The stream starts at any piece of
// the cycle.
struct CycleCase {
    const char* name;
    double pieceMs;
    int pieces;
    double sawMs;
};

constexpr double kCycleLeastMs = 10, kCycleJitterMs = 5;

uint64_t stirred(uint64_t n) {
    n = (n ^ (n >> 30)) * 0xbf58476d1ce4e5b9u;
    n = (n ^ (n >> 27)) * 0x94d049bb133111ebu;
    return n ^ (n >> 31);
}

struct CycleSeen {
    double driftFromMs = 0;        // the drift within 0.05 % from then on
    double earliestMs = 0, latestMs = 0;  // the estimate less the least late time, from checkFromMs on
    // From the end of a stall on: the drift's worst error, and the known
    // estimate's least and most less the least late time.
    double stallDriftOff = 0, stallEarliestMs = 0, stallLatestMs = 0;
};

// A device whose delivery stalls from atMs for ms (clock time):
// the pieces due meanwhile come at its end, all at once.
struct Stall {
    double atMs = -1, ms = 0;
};

// A device at speed that runs at speedAfter from changeAtMs on (clock time).
CycleSeen runCycle(const CycleCase& c, int phase, double speed, double changeAtMs, double speedAfter, double checkFromMs,
                   Stall stall = {}) {
    auto clockMs = [&](double device) {
        return changeAtMs < 0 || device < changeAtMs * speed ? device / speed
                                                             : changeAtMs + (device - changeAtMs * speed) / speedAfter;
    };
    StreamClock clock;
    clock.reset(kBytesPerSecond);
    const uint64_t t0 = 5000000;
    CycleSeen seen;
    seen.driftFromMs = -1;
    double last = 0;
    for (int64_t n = 0; last < 45000; ++n) {
        const double played = clockMs(double(n + 1) * c.pieceMs);
        const double extra = c.sawMs * double(c.pieces - 1 - (n + phase) % c.pieces) / (c.pieces - 1);
        double at = played + kCycleLeastMs + extra +
                    kCycleJitterMs * double(stirred(uint64_t(n + 1000 * phase)) % 1000) / 1000;
        if (at >= stall.atMs && at < stall.atMs + stall.ms) at = stall.atMs + stall.ms;
        last = std::max(last, at);
        const int64_t bytes = int64_t(std::ceil(double(n + 1) * c.pieceMs * kBytesPerSecond / 4000 - 1e-9)) * 4;
        clock.arrived(bytes, t0 + uint64_t(std::llround(last * 1000)));
        uint64_t us = 0;
        const Timing known = clock.playedAt(bytes, us);
        const double err = (double(us) - double(t0)) / 1000 - played - kCycleLeastMs;
        const double truth = 1 - (changeAtMs >= 0 && last >= changeAtMs ? speedAfter : speed);
        if (std::fabs(clock.drift() - truth) > 0.0005) seen.driftFromMs = -1;
        else if (seen.driftFromMs < 0) seen.driftFromMs = last;
        if (last >= checkFromMs) {
            seen.earliestMs = std::min(seen.earliestMs, err);
            seen.latestMs = std::max(seen.latestMs, err);
        }
        if (stall.ms > 0 && last >= stall.atMs + stall.ms) {
            seen.stallDriftOff = std::max(seen.stallDriftOff, std::fabs(clock.drift() - truth));
            if (known == Timing::kKnown) {
                seen.stallEarliestMs = std::min(seen.stallEarliestMs, err);
                seen.stallLatestMs = std::max(seen.stallLatestMs, err);
            }
        }
    }
    if (seen.driftFromMs < 0) seen.driftFromMs = 1e9;
    return seen;
}

}  // namespace

TEST(StreamClockCycles, ADeliveryWhoseLatenessCyclesOverPiecesIsFollowed) {
    // Whatever piece of the cycle a stream starts at, and whether the device
    // runs slow or fast or its clock changes by 1 % after half a minute: the
    // drift is within 0.05 % 6 s after the start (or the change), and the
    // time told no earlier than the least late arrivals tell (within 1 ms)
    // and no later than the jitter from 4 s (3 s after the change) on.
    const CycleCase cases[] = {{"2229 samples at 48 kHz, 7 pieces, 38.56 ms", 2229 / 48.0, 7, 38.56},
                               {"2048 samples at 44.1 kHz, 7 pieces, 38.56 ms", 2048 / 44.1, 7, 38.56},
                               {"2229 samples at 48 kHz, 5 pieces, 38.56 ms", 2229 / 48.0, 5, 38.56},
                               {"2229 samples at 48 kHz, 7 pieces, 50 ms", 2229 / 48.0, 7, 50}};
    const struct {
        double speed, changeAtMs, speedAfter;
    } devices[] = {{0.98, -1, 1}, {0.995, -1, 1}, {1.0, -1, 1}, {1.005, -1, 1}, {1.02, -1, 1},
                   {1.0, 30000, 0.99}, {1.0, 30000, 1.01}};
    int off = 0, runs = 0;
    std::string first;
    for (const CycleCase& c : cases)
        for (const auto& d : devices)
            for (int phase = 0; phase < c.pieces; ++phase) {
                const double from = d.changeAtMs < 0 ? 0 : d.changeAtMs;
                const CycleSeen s = runCycle(c, phase, d.speed, d.changeAtMs, d.speedAfter, from + (d.changeAtMs < 0 ? 4000 : 3000));
                ++runs;
                if (s.driftFromMs - from <= 6000 && s.earliestMs >= -1 && s.latestMs <= kCycleJitterMs) continue;
                char what[256];
                std::snprintf(what, sizeof what, "\n  %s, speed %g%s, from piece %d: drift within 0.05 %% %.1f s on, "
                              "told %.1f to %.1f ms off", c.name, d.speed, d.changeAtMs < 0 ? "" : " changing by 1 %",
                              phase, (s.driftFromMs - from) / 1000, s.earliestMs, s.latestMs);
                if (++off <= 5) first += what;
            }
    EXPECT_EQ(off, 0) << off << " of " << runs << " streams:" << first;
}

TEST(StreamClockCycles, AStallUnderACycleIsABacklogNeitherADriftNorAStep) {
    // A delivery under a cycle of lateness stalls once the drift is known,
    // for 0.3 s to 2 s, and hands over all it held at its end: the stall is
    // a backlog. From its end on, the drift stays within 0.05 % and the time
    // told for the sound known within the jitter of the least late
    // arrivals, as before the stall (and the millisecond that the drift's
    // error ages the bounds from before it by over the stall).
    const CycleCase cases[] = {{"2229 samples at 48 kHz, 7 pieces, 38.56 ms", 2229 / 48.0, 7, 38.56},
                               {"2048 samples at 44.1 kHz, 7 pieces, 38.56 ms", 2048 / 44.1, 7, 38.56}};
    int off = 0, runs = 0;
    double worstDrift = 0, earliest = 0, latest = 0;
    std::string first;
    for (const CycleCase& c : cases)
        for (double speed : {0.98, 0.995, 1.0, 1.005, 1.02})
            for (double atMs : {8000.0, 8130.0})
                for (double ms : {300.0, 700.0, 1000.0, 2000.0})
                    for (int phase = 0; phase < c.pieces; ++phase) {
                        const CycleSeen s = runCycle(c, phase, speed, -1, 1, 0, {atMs, ms});
                        ++runs;
                        worstDrift = std::max(worstDrift, s.stallDriftOff);
                        earliest = std::min(earliest, s.stallEarliestMs);
                        latest = std::max(latest, s.stallLatestMs);
                        if (s.stallDriftOff <= 0.0005 && s.stallEarliestMs >= -1 && s.stallLatestMs <= kCycleJitterMs + 1)
                            continue;
                        char what[256];
                        std::snprintf(what, sizeof what, "\n  %s, speed %g, from piece %d, stalled %g ms at %g s: drift "
                                      "%.3f %% off, told %.1f to %.1f ms off", c.name, speed, phase, ms, atMs / 1000,
                                      s.stallDriftOff * 100, s.stallEarliestMs, s.stallLatestMs);
                        if (++off <= 5) first += what;
                    }
    std::fprintf(stderr, "note: after the stalls the drift %.3f %% off at worst, the time told %.2f to %.2f ms off\n",
                 worstDrift * 100, earliest, latest);
    EXPECT_EQ(off, 0) << off << " of " << runs << " streams:" << first;
}

TEST(StreamClockGrid, ArrivalsSeenOnlyEveryFiveMsLeaveNoFalseDriftFromTheFirstBlocks) {
    // An exact device hands over 50 ms pieces; the pump sees them on its 5 ms
    // grid, each as the piece ends, but now and then one a grid step sooner
    // (it came just after the pump's previous look). A single early piece
    // among the first few short blocks is no drift of a percent and more.
    int wrong = 0, runs = 0;
    std::string first;
    for (int every : {5, 7, 8, 9, 13})
        for (int offset = 0; offset < every; ++offset) {
            StreamClock clock;
            clock.reset(kBytesPerSecond);
            const uint64_t t0 = 3000000;
            double worst = 0, worstAtMs = 0;
            for (int k = 1; k <= 80; ++k) {
                const double ms = 10 + k * 50.0 - (k % every == offset ? 5 : 0);
                clock.arrived(int64_t(k) * 9600, t0 + uint64_t(ms * 1000));
                if (std::fabs(clock.drift()) > worst) {
                    worst = std::fabs(clock.drift());
                    worstAtMs = ms;
                }
            }
            ++runs;
            if (worst <= 0.0005) continue;
            char what[160];
            std::snprintf(what, sizeof what, "\n  one in %d early from piece %d: drift %.3f %% at %.2f s", every, offset,
                          worst * 100, worstAtMs / 1000);
            if (++wrong <= 5) first += what;
        }
    EXPECT_EQ(wrong, 0) << wrong << " of " << runs << " streams:" << first;
}

namespace {

// A device that hands over 50 ms pieces 10 ms after their end (and up to
// 2 ms more, at random), seen on the pump's 5 ms grid (of any phase); its
// lateness moves by byMs at each atMs (clock time) and stays so.
struct SmallSteps {
    const char* name;
    std::vector<std::pair<double, double>> steps;  // atMs, byMs
};

// The drift's greatest error from fromMs on, and from when it stays within
// half of the truth (0.05 % for an exact device).
struct SmallStepsSeen {
    double worst = 0, worstAtMs = 0, withinFromMs = 0;
};

SmallStepsSeen runSmallSteps(const SmallSteps& c, double speed, double gridPhaseMs, double fromMs, uint32_t seed) {
    StreamClock clock;
    clock.reset(kBytesPerSecond);
    const uint64_t t0 = 4000000;
    const double truth = 1 - speed;
    SmallStepsSeen seen;
    seen.withinFromMs = -1;
    for (int k = 1; k <= 400; ++k) {
        const double played = k * 50.0 / speed;
        double late = 10;
        for (const auto& [atMs, byMs] : c.steps)
            if (played >= atMs) late += byMs;
        seed = seed * 1664525u + 1013904223u;
        const double came = played + late + 2.0 * double(seed >> 8) / double(1 << 24);
        const double seenMs = gridPhaseMs + 5 * std::ceil((came - gridPhaseMs) / 5);
        clock.arrived(int64_t(k) * 9600, t0 + uint64_t(seenMs * 1000));
        const double err = std::fabs(clock.drift() - truth);
        if (seenMs >= fromMs && err > seen.worst) {
            seen.worst = err;
            seen.worstAtMs = seenMs;
        }
        if (err > std::max(0.0005, std::fabs(truth) / 2)) seen.withinFromMs = -1;
        else if (seen.withinFromMs < 0) seen.withinFromMs = seenMs;
    }
    if (seen.withinFromMs < 0) seen.withinFromMs = 1e9;
    return seen;
}

}  // namespace

TEST(StreamClockGrid, ALatenessThatMovesByAFewMsAndStaysIsNoDrift) {
    // PipeWire regroups its graph (another output made the default) and a
    // microphone's pieces come 5 to 10 ms later from then on, less than a
    // step the blocks tell at once (and a second later a few ms sooner again:
    // no clock that changed either). An exact device is not taken to drift
    // (by 0.1 % at any time); a device that does drift has its drift (within
    // half of it) 5 s after the last step.
    const SmallSteps cases[] = {{"5 ms and 5 ms more", {{1750, 5}, {2460, 5}}},
                                {"10 ms at once", {{2000, 10}}},
                                {"10 ms at once later", {{5000, 10}}},
                                {"10 ms sooner", {{2000, -10}}},
                                {"12 ms, then back", {{2000, 12}, {6000, -12}}},
                                {"6.5 ms, then 3 ms sooner", {{3500, 6.5}, {4650, -3}}},
                                {"8 ms, then 4 ms sooner", {{6000, 8}, {7000, -4}}}};
    int wrong = 0, runs = 0;
    double worstExact = 0, latestWithin = 0;
    std::string first;
    for (const SmallSteps& c : cases)
        for (double speed : {1.0, 0.995, 1.005, 0.98})
            for (double phase : {0.0, 1.3, 2.6, 3.9})
                for (uint32_t seed : {1u, 2u, 3u}) {
                    const SmallStepsSeen s = runSmallSteps(c, speed, phase, 0, seed);
                    ++runs;
                    const bool exact = speed == 1.0;
                    if (exact) worstExact = std::max(worstExact, s.worst);
                    else latestWithin = std::max(latestWithin, s.withinFromMs);
                    if (exact ? s.worst <= 0.001 : s.withinFromMs <= c.steps.back().first + 5000) continue;
                    char what[200];
                    if (exact)
                        std::snprintf(what, sizeof what, "\n  %s, exact, grid at %.1f ms: drift %.3f %% at %.2f s",
                                      c.name, phase, s.worst * 100, s.worstAtMs / 1000);
                    else
                        std::snprintf(what, sizeof what, "\n  %s, speed %g, grid at %.1f ms: within half from %.2f s",
                                      c.name, speed, phase, s.withinFromMs / 1000);
                    if (++wrong <= 6) first += what;
                }
    std::fprintf(stderr, "note: exact devices drift %.3f %% at worst; drifting ones within half of it by %.2f s\n",
                 worstExact * 100, latestWithin / 1000);
    EXPECT_EQ(wrong, 0) << wrong << " of " << runs << " streams:" << first;
}

TEST(StreamClockGrid, ARecordedMicrophonesFirstPiecesAreNoDrift) {
    // A PipeWire microphone's first 24 pieces of 50 ms as the pump saw them
    // (ms after the first), the eighth and the sixteenth a grid step sooner:
    // three blocks with one such piece are no drift of 2 %.
    const double seenMs[] = {0.000,   49.988,  99.973,  149.993, 199.998, 250.004, 299.983, 344.968,
                             400.005, 449.987, 499.997, 549.986, 599.995, 650.039, 700.038, 744.964,
                             799.971, 850.011, 926.271, 961.227, 1006.31, 1061.32, 1111.27, 1156.26};
    StreamClock clock;
    clock.reset(kBytesPerSecond);
    double worst = 0, worstAtMs = 0;
    for (size_t k = 0; k < std::size(seenMs); ++k) {
        clock.arrived(int64_t(k + 1) * 9600, 2000000 + uint64_t(seenMs[k] * 1000));
        if (std::fabs(clock.drift()) > worst) {
            worst = std::fabs(clock.drift());
            worstAtMs = seenMs[k];
        }
    }
    EXPECT_LE(worst, 0.0005) << "a drift of " << worst * 100 << " % at " << worstAtMs << " ms";
}
