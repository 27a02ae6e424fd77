#include "sound/StreamClock.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

void StreamClock::reset(int bytesPerSecond) {
    bytesPerSecond_ = bytesPerSecond;
    ref_ = lastAt_ = 0;
    drift_ = 0;
    drifted_ = afresh_ = false;
    window_.clear();
    bounds_.clear();
    blocks_.clear();
    scatter_ = 0;
    blockStart_ = blockLastAt_ = 0;
    blockOpen_ = false;
    aboveSince_ = fallingSince_ = 0;
    quietUs_ = 0;
    settledBytes_ = lastBytes_ = 0;
    aboveLowest_ = fallenTo_ = 0;
}

void StreamClock::push(const Bound& b) {
    const double v = aged(b);
    while (!bounds_.empty() && aged(bounds_.back()) >= v) bounds_.pop_back();
    bounds_.push_back(b);
}

namespace {

double median(std::vector<double> v) {
    const auto mid = v.begin() + long(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

struct Point {
    double t, v;
};
using Runs = std::vector<std::pair<size_t, size_t>>;

// Lines through runs of points (but those left out), with one slope for all
// of them (least squares): the slope, its standard error, and each point's
// distance from its line.
struct Fit {
    double slope = 0, error = 0;
    double span = 0;  // the time the lines cover
    size_t freedom = 0;
    std::vector<double> off;
};

Fit fitRuns(const std::vector<Point>& p, const Runs& runs, const std::vector<bool>& out) {
    Fit f;
    f.off.assign(p.size(), 0);
    double sxx = 0, sxy = 0;
    size_t used = 0, lines = 0;
    std::vector<Point> means;
    for (const auto& [from, to] : runs) {
        Point m{0, 0};
        size_t k = 0;
        for (size_t i = from; i < to; ++i)
            if (!out[i]) {
                m.t += p[i].t;
                m.v += p[i].v;
                ++k;
            }
        if (k > 0) m = {m.t / double(k), m.v / double(k)};
        means.push_back(m);
        // Two points alone tell a slope but not how far to trust it.
        if (k < 3) continue;
        for (size_t i = from; i < to; ++i)
            if (!out[i]) {
                sxx += (p[i].t - m.t) * (p[i].t - m.t);
                sxy += (p[i].t - m.t) * (p[i].v - m.v);
            }
        used += k;
        ++lines;
        f.span += p[to - 1].t - p[from].t;
    }
    if (sxx <= 0 || used <= lines) return f;
    f.freedom = used - lines;
    f.slope = sxy / sxx;
    double squares = 0;
    for (size_t r = 0; r < runs.size(); ++r)
        for (size_t i = runs[r].first; i < runs[r].second; ++i) {
            f.off[i] = p[i].v - means[r].v - f.slope * (p[i].t - means[r].t);
            if (!out[i]) squares += f.off[i] * f.off[i];
        }
    f.error = std::sqrt(squares / double(std::max<size_t>(f.freedom - 1, 1)) / sxx);
    return f;
}

// Sums over points, for a line through them: their count, and the sums of
// their times, values, and products.
struct Sums {
    double n = 0, t = 0, v = 0, tt = 0, tv = 0, vv = 0;
    void add(double pt, double pv) {
        n += 1;
        t += pt;
        v += pv;
        tt += pt * pt;
        tv += pt * pv;
        vv += pv * pv;
    }
    Sums operator-(const Sums& o) const { return {n - o.n, t - o.t, v - o.v, tt - o.tt, tv - o.tv, vv - o.vv}; }
    // About their means.
    double sxx() const { return n > 0 ? tt - t * t / n : 0; }
    double sxy() const { return n > 0 ? tv - t * v / n : 0; }
    double syy() const { return n > 0 ? vv - v * v / n : 0; }
};

// Runs of points fitted with one slope, as fitRuns does, told by their sums:
// the slope from the runs of three points or more, and the squares of all
// the points' distances from their lines.
struct Lines {
    double sxx = 0, sxy = 0;              // of the runs that tell the slope
    double allXx = 0, allXy = 0, allYy = 0;  // of every run
    double used = 0, lines = 0;
    void add(const Sums& r, double sign = 1) {
        if (r.n >= 3) {
            sxx += sign * r.sxx();
            sxy += sign * r.sxy();
            used += sign * r.n;
            lines += sign;
        }
        allXx += sign * r.sxx();
        allXy += sign * r.sxy();
        allYy += sign * r.syy();
    }
    double freedom() const { return used - lines; }
    double squares() const {
        const double b = sxx > 0 ? sxy / sxx : 0;
        return allYy - 2 * b * allXy + b * b * allXx;
    }
};

// A step smaller than a step's threshold (a delivery whose lateness moved
// by a few ms and stayed so) bends the one line through its run into a
// drift. Where two lines of one slope, split at some point of a run, lie
// far closer to the points than the one line (by StreamClock::kSmallStepF
// times what the scatter left explains), that may be a step: the run is
// split there, up to kMostSmallSteps times. Whether it split.
bool splitSmallSteps(const std::vector<Point>& p, Runs& runs, const std::vector<bool>& out, Fit& fit) {
    // The sums from the first point to each, about the line fitted (they
    // stay small, and a line taken from every point moves no distance).
    std::vector<Sums> upTo(p.size() + 1);
    for (size_t i = 0; i < p.size(); ++i) {
        upTo[i + 1] = upTo[i];
        const double t = p[i].t - p[0].t;
        if (!out[i]) upTo[i + 1].add(t, p[i].v - p[0].v - fit.slope * t);
    }
    auto sums = [&upTo](size_t from, size_t to) { return upTo[to] - upTo[from]; };
    bool split = false;
    for (int s = 0; s < StreamClock::kMostSmallSteps; ++s) {
        Lines now;
        for (const auto& [from, to] : runs) now.add(sums(from, to));
        if (now.freedom() < 3) break;
        const double before = now.squares();
        double best = before;
        size_t bestRun = 0, bestAt = 0;
        for (size_t r = 0; r < runs.size(); ++r) {
            const auto [from, to] = runs[r];
            for (size_t k = from + 1; k < to; ++k) {
                Lines trial = now;
                trial.add(sums(from, to), -1);
                trial.add(sums(from, k));
                trial.add(sums(k, to));
                // Lines too short to tell a slope tell nothing.
                if (trial.freedom() < 2 || trial.sxx <= 0) continue;
                const double squares = trial.squares();
                if (squares < best) {
                    best = squares;
                    bestRun = r;
                    bestAt = k;
                }
            }
        }
        // The split lines' degrees of freedom: one level more.
        const double freedom = now.freedom() - 2;
        const double gained = before - best;
        if (bestAt == 0 || gained < StreamClock::kSmallStepUs * StreamClock::kSmallStepUs ||
            gained * freedom < StreamClock::kSmallStepF * best)
            break;
        const size_t to = runs[bestRun].second;
        runs[bestRun].second = bestAt;
        runs.insert(runs.begin() + long(bestRun) + 1, {bestAt, to});
        split = true;
    }
    if (split) fit = fitRuns(p, runs, out);
    return split;
}

// How much further than a normal deviate a Student's t of so many degrees of
// freedom (points less the lines' count, less one) reaches at 95 %: about
// 1 + 1.2 / degrees (Fisher's expansion, to its first term), but at one
// degree t's own (12.71 / 1.96), which the expansion puts at a third of it.
double fewFactor(size_t freedom) {
    const size_t dof = freedom > 1 ? freedom - 1 : 1;
    return dof == 1 ? 12.706 / 1.96 : 1 + 1.2 / double(dof);
}

}  // namespace

void StreamClock::measureDrift() {
    // Each block's lowest bound is a point, but not that of a block whose
    // lowest bound came last and the next block's came lower still, faster
    // than any drift moves them: it came before the low of a delivery's
    // pattern (a stream's first pieces coming sooner and sooner, a cycle of
    // lateness longer than a block), not on the line.
    std::vector<size_t> from;  // the block of each point
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (!blocks_[i].fell || i + 1 == blocks_.size() || !faster(blocks_[i + 1].low, blocks_[i].low))
            from.push_back(i);
    const size_t n = from.size();
    std::vector<Point> p;
    for (size_t i : from) {
        const Bound& b = blocks_[i].low;
        p.push_back({double(b.at) - double(ref_), b.originUs - double(ref_)});
    }
    auto rise = [&p](size_t i) { return p[i + 1].v - p[i].v; };
    auto span = [&p](size_t i) { return p[i + 1].t - p[i].t; };
    // A rise from one block to the next that no drift explains is a step.
    auto impossible = [&](size_t i) { return std::fabs(rise(i)) > kMaxDrift * span(i) + kStepUs; };
    // The slopes from each block to the next: their median is the drift as
    // far as the steps among them leave it, and their scatter about it
    // tells a step from the bounds' own noise.
    std::vector<double> slopes, off;
    for (size_t i = 0; i + 1 < n; ++i)
        if (span(i) > 0 && !impossible(i)) slopes.push_back(rise(i) / span(i));
    if (slopes.size() < size_t(kMinDriftBlocks - 1)) return;
    const double rough = median(slopes);
    for (size_t i = 0; i + 1 < n; ++i)
        if (!impossible(i)) off.push_back(std::fabs(rise(i) - rough * span(i)));
    const double stepUs = std::max(kStepUs, 5 * 1.4826 * median(off));

    // The runs of blocks between steps, fitted with one slope; then once
    // more without the blocks far off their line (the bound of a burst that
    // brought sound played over a whole piece, a late block).
    Runs runs;
    for (size_t begin = 0, i = 0; i < n; ++i) {
        if (i + 1 < n && std::fabs(rise(i) - rough * span(i)) <= stepUs) continue;
        if (i > begin) runs.emplace_back(begin, i + 1);
        begin = i + 1;
    }
    std::vector<bool> out(n, false);
    const Fit all = fitRuns(p, runs, out);
    if (all.freedom < size_t(kMinDriftBlocks - 1)) return;
    std::vector<double> spread;
    for (double o : all.off) spread.push_back(std::fabs(o));
    const double farUs = std::max(kOffLineUs, 3 * 1.4826 * median(spread));
    for (size_t i = 0; i < n; ++i) out[i] = std::fabs(all.off[i]) > farUs;
    Fit kept = fitRuns(p, runs, out);
    if (kept.freedom < size_t(kMinDriftBlocks - 1)) kept = all;
    // The last blocks leave the line of those before them (three times as
    // many at least) further and further (each within their scatter, by
    // more than it in all), all to one side: the device's clock changed
    // (PipeWire took another driver). The drift is measured afresh from the
    // blocks since. Only while the last blocks' run holds as many before
    // them on its line: a run of blocks since a step (a stall, a backlog)
    // has no line before them to leave yet.
    size_t lined = 0;
    if (!runs.empty() && runs.back().second == n)
        for (size_t i = runs.back().first; i + kChangeBlocks < n; ++i) lined += out[i] ? 0 : 1;
    if (n > size_t(4 * kChangeBlocks) && drifted_ && lined >= size_t(kChangeBlocks)) {
        std::vector<bool> before = out;
        for (size_t i = n - kChangeBlocks; i < n; ++i) before[i] = true;
        const Fit prior = fitRuns(p, runs, before);
        std::vector<double> apart;
        for (size_t i = 0; i < n; ++i)
            if (!before[i]) apart.push_back(std::fabs(prior.off[i]));
        if (prior.freedom >= size_t(kMinDriftBlocks - 1) && !apart.empty()) {
            const double noise = 1.4826 * median(apart);
            const double far = std::max(kOffLineUs, 3 * noise);
            const auto& o = prior.off;
            // ... over the last blocks themselves too: a step (the
            // delivery's lateness moved by a few ms and stayed) leaves the
            // line at once, and then runs beside it.
            const double total = std::fabs(o[n - 1]) - std::fabs(o[n - kChangeBlocks - 1]);
            bool changed = total > far &&
                           std::fabs(o[n - 1]) - std::fabs(o[n - kChangeBlocks]) > std::max(noise, total / 3);
            for (size_t i = n - kChangeBlocks; i < n && changed; ++i)
                changed = std::fabs(o[i]) > far && (o[i] > 0) == (o[n - 1] > 0) &&
                          std::fabs(o[i]) > std::fabs(o[i - 1]) - noise;
            if (changed) {
                blocks_.erase(blocks_.begin(), blocks_.begin() + long(from[n - kChangeBlocks - 1]));
                afresh_ = true;
                measureDrift();
                return;
            }
        }
    }
    // Within its error (as all the blocks scatter) of none, the device's
    // clock is taken as exact.
    // From few blocks the error itself is ill known: it counts as much more
    // as a Student's t tells for so few.
    const double error = std::max(kept.error, all.error) * fewFactor(std::min(kept.freedom, all.freedom));
    const double covered = kept.span;
    // A delivery whose lateness follows a pattern (pieces that come sooner
    // and sooner, then one late) moves the blocks' lowest bounds by up to
    // the spread of the bounds within a block, and as far as they spread
    // about their lines at most: a drift has to move the origin further
    // than the less of the two.
    double lowest = 0, highest = 0;
    for (size_t i = 0; i < n; ++i)
        if (!out[i]) {
            lowest = std::min(lowest, kept.off[i]);
            highest = std::max(highest, kept.off[i]);
        }
    const double within = std::min(scatter_, highest - lowest);
    double d = kept.slope;
    const double a = std::fabs(d);
    // Faster than any device's clock runs off (than kFirstMaxDrift over the
    // first kKnownUs): a delivery that catches up (a stream's first pieces
    // coming sooner and sooner), not a drift.
    const double most = afresh_ || p.back().t - p.front().t >= kKnownUs ? kMaxDrift : kFirstMaxDrift;
    // Smaller steps may explain the blocks better (the lateness moved by a
    // few ms and stayed so: PipeWire regrouping its graph): the drift has
    // to stand on their lines too, at half its size at least.
    // (Looked for only where a drift would be taken, or is measured afresh.)
    const bool stands =
        a <= most &&
        ((a >= kDriftSignificance * error && a * covered >= std::max(kDriftMoveUs, 2 * within)) ||
         (a >= kClearDrift && a >= kClearSignificance * error && a * covered >= std::max(kClearMoveUs, 1.5 * within)));
    Runs stepped = runs;
    Fit steps = kept;
    const bool split = (stands || afresh_) && splitSmallSteps(p, stepped, out, steps);
    const double stepsError = steps.error * fewFactor(steps.freedom);
    const bool plain = stands && (!split || steps.slope * d >= d * d / 2);
    const bool small = a + kDriftSignificance * error < kSmallDrift;
    const bool known = plain || small || p.back().t - p.front().t >= kKnownUs;
    if (plain || small) afresh_ = false;
    if (afresh_) {
        // Since the clock changed: the blocks' slope once it stands out of
        // their scatter from the drift before, until then that drift.
        // (On the lines of the smaller steps, when they explain the blocks.)
        if (split) d = steps.slope;
        if (a > most || std::fabs(d - drift_) < kClearSignificance * (split ? stepsError : error)) d = drift_;
    } else if (!plain) {
        d = 0;
    }
    if (!known && !drifted_) return;
    d = std::clamp(d, -kMaxDrift, kMaxDrift);
    drifted_ = true;
    if (d == drift_) return;
    drift_ = d;
    // The bounds age otherwise now.
    bounds_.clear();
    for (const Bound& b : window_) push(b);
    if (aboveSince_ != 0) {
        for (const Bound& b : window_)
            if (b.at >= aboveSince_) aboveLowest_ = std::min(aboveLowest_, aged(b));
        fallenTo_ = std::min(fallenTo_, aboveLowest_);
    }
}

void StreamClock::arrived(int64_t streamBytes, uint64_t atUs) {
    if (bytesPerSecond_ <= 0) return;
    if (ref_ == 0) ref_ = atUs;
    // Nothing came for longer than a delivery's pieces are apart (a stall):
    // that time does not age the bounds from before it.
    const bool stalled = lastAt_ != 0 && atUs > lastAt_ + kStallUs;
    if (stalled) quietUs_ += atUs - lastAt_ - kStallUs;
    const Bound b{atUs, double(atUs) - double(streamBytes) * 1e6 / bytesPerSecond_, atUs - quietUs_};
    lastAt_ = std::max(lastAt_, atUs);

    // Until the drift has been measured, bounds age unknown: a short window
    // (of a few arrivals at least).
    uint64_t window = kWindowUs;
    if (!drifted_) {
        // As long as the bounds scatter over (a delivery's pattern of
        // lateness shows whole in it), but short.
        window = std::clamp(uint64_t(kFirstWindowScatters * scatter_), kFirstWindowUs, kFirstWindowMostUs);
    }
    // Nothing came for a while: the stream may have skipped meanwhile (the
    // blocks before and after stand on either side of a step).
    const bool quiet = window_.empty() || window_.back().at + std::max(window, kBlockUs) < atUs;
    // While arrivals stand above the estimate, the bounds from before them
    // stay, however old: a backlog (the program was held up, the server
    // kept the sound) comes back to them, a skip drops them.
    const bool above = aboveSince_ != 0 || (!bounds_.empty() && aged(b) > aged(bounds_.front()) + kSkipUs);
    const size_t least = drifted_ || quiet ? 0 : size_t(kFirstArrivals);
    // Once the drift is known, a window of the time the delivery ran: after
    // a stall the bounds from before it stay until a window's worth of
    // arrivals came since (a backlog's come late, all at once; the least
    // late piece of a delivery's cycle may not have come again yet).
    auto stale = [&](const Bound& a) { return drifted_ ? a.ran + window < b.ran : a.at + window < atUs; };
    while (!above && window_.size() > least && stale(window_.front())) window_.pop_front();
    while (!bounds_.empty() && (window_.empty() || bounds_.front().at < window_.front().at)) bounds_.pop_front();
    // A block that a stall cut short is left out.
    if (quiet || stalled) blockOpen_ = false;

    // The lowest bound of each block, for the drift.
    // The first blocks are shorter: a device far off shows sooner.
    const uint64_t blockUs = blocks_.size() < size_t(kFirstBlocks) ? kFirstBlockUs : kBlockUs;
    if (!blockOpen_ || atUs >= blockStart_ + blockUs || atUs < blockStart_) {
        const bool ended = blockOpen_;
        if (ended) {
            blocks_.push_back({block_, std::max(blockNext_, block_.originUs) - block_.originUs, block_.at == blockLastAt_});
            if (blocks_.size() > size_t(kDriftBlocks)) blocks_.pop_front();
            std::vector<double> spreads;
            for (const Block& k : blocks_) spreads.push_back(k.spread);
            scatter_ = median(spreads);
        }
        block_ = b;
        blockHigh_ = b.originUs;
        blockNext_ = -1e300;
        blockStart_ = atUs;
        blockOpen_ = true;
        if (ended) measureDrift();
    } else {
        if (aged(b) < aged(block_)) block_ = b;
        blockNext_ = std::max(blockNext_, std::min(blockHigh_, b.originUs));
        blockHigh_ = std::max(blockHigh_, b.originUs);
    }

    blockLastAt_ = atUs;
    window_.push_back(b);
    const double v = aged(b);
    if (!bounds_.empty() && v > aged(bounds_.front()) + kSkipUs) {
        // Above the estimate: a late arrival, or the stream skipped.
        if (aboveSince_ == 0) {
            aboveSince_ = fallingSince_ = atUs;
            settledBytes_ = lastBytes_;
            aboveLowest_ = fallenTo_ = v;
        }
        aboveLowest_ = std::min(aboveLowest_, v);
        if (aboveLowest_ < fallenTo_ - kStepUs) {
            // Sound coming faster than it is played: a backlog catching up,
            // not a new line.
            fallingSince_ = atUs;
            fallenTo_ = aboveLowest_;
        }
        if (atUs - fallingSince_ >= kSkipConfirmUs) {
            // A skip: the bounds from before it go, and so does the block
            // that spans it (the blocks before it stand on the other side of
            // a step).
            while (!bounds_.empty() && bounds_.front().at < aboveSince_) bounds_.pop_front();
            while (!window_.empty() && window_.front().at < aboveSince_) window_.pop_front();
            block_ = b;
            blockHigh_ = b.originUs;
            blockNext_ = -1e300;
            blockStart_ = atUs;
            aboveSince_ = 0;
        }
    } else {
        aboveSince_ = 0;
    }
    push(b);
    lastBytes_ = streamBytes;
}

uint64_t StreamClock::timeOf(int64_t pos, double agedOrigin) const {
    // Naively at the origin as of the latest arrival; the origin moves on
    // by the drift until the byte was played.
    const double naive = agedOrigin + drift_ * (double(lastAt_) - double(ref_)) + double(pos) * 1e6 / bytesPerSecond_;
    const double t = naive + drift_ * (naive - double(lastAt_)) / (1 - drift_);
    return t > 0 ? uint64_t(t) : 0;
}

Timing StreamClock::playedAt(int64_t pos, uint64_t& us) const {
    if (bounds_.empty() || bytesPerSecond_ <= 0) return Timing::kUnknown;
    const bool unsettled = aboveSince_ != 0 && pos >= settledBytes_;
    // While the arrivals since still come faster than real time, they are
    // more likely a backlog catching up: timed as the bounds before them
    // tell, until the next arrivals settle it.
    const bool catchingUp = unsettled && fallingSince_ != aboveSince_ && lastAt_ < fallingSince_ + kSkipConfirmUs;
    const uint64_t t = timeOf(pos, unsettled && !catchingUp ? aboveLowest_ : aged(bounds_.front()));
    if (t == 0) return Timing::kUnknown;
    us = t;
    return unsettled ? Timing::kUnsettled : Timing::kKnown;
}
