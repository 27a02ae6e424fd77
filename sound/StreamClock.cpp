#include "sound/StreamClock.h"

#include <algorithm>
#include <vector>

void StreamClock::reset(int bytesPerSecond) {
    bytesPerSecond_ = bytesPerSecond;
    ref_ = lastAt_ = 0;
    drift_ = 0;
    drifted_ = false;
    window_.clear();
    bounds_.clear();
    blocks_.clear();
    blockStart_ = 0;
    blockOpen_ = false;
    aboveSince_ = 0;
    settledBytes_ = lastBytes_ = 0;
    aboveLowest_ = 0;
}

void StreamClock::push(const Bound& b) {
    const double v = aged(b);
    while (!bounds_.empty() && aged(bounds_.back()) >= v) bounds_.pop_back();
    bounds_.push_back(b);
}

void StreamClock::measureDrift() {
    const size_t n = blocks_.size();
    if (n < size_t(kMinDriftBlocks)) return;
    // The median slope between each block and the one half the span later.
    const size_t half = n / 2;
    std::vector<double> slopes;
    slopes.reserve(half);
    for (size_t i = 0; i + half < n; ++i) {
        const Bound& a = blocks_[i];
        const Bound& b = blocks_[i + half];
        if (b.at > a.at) slopes.push_back((b.originUs - a.originUs) / double(b.at - a.at));
    }
    if (slopes.empty()) return;
    std::nth_element(slopes.begin(), slopes.begin() + long(slopes.size() / 2), slopes.end());
    const double d = std::clamp(slopes[slopes.size() / 2], -kMaxDrift, kMaxDrift);
    drifted_ = true;
    if (d == drift_) return;
    drift_ = d;
    // The bounds age otherwise now.
    bounds_.clear();
    for (const Bound& b : window_) push(b);
    if (aboveSince_ != 0) {
        for (const Bound& b : window_)
            if (b.at >= aboveSince_) aboveLowest_ = std::min(aboveLowest_, aged(b));
    }
}

void StreamClock::arrived(int64_t streamBytes, uint64_t atUs) {
    if (bytesPerSecond_ <= 0) return;
    if (ref_ == 0) ref_ = atUs;
    const Bound b{atUs, double(atUs) - double(streamBytes) * 1e6 / bytesPerSecond_};
    lastAt_ = std::max(lastAt_, atUs);

    // Until the drift has been measured, bounds age unknown: a short window.
    const uint64_t window = drifted_ ? kWindowUs : kBlockUs;
    while (!window_.empty() && window_.front().at + window < atUs) window_.pop_front();
    while (!bounds_.empty() && bounds_.front().at + window < atUs) bounds_.pop_front();
    if (window_.empty()) {
        // Nothing came for a while: the stream may have skipped meanwhile,
        // and the drift is measured afresh (kept as it was until then).
        blocks_.clear();
        blockOpen_ = false;
    }

    // The lowest bound of each block, for the drift.
    if (!blockOpen_ || atUs >= blockStart_ + kBlockUs || atUs < blockStart_) {
        const bool ended = blockOpen_;
        if (ended) {
            blocks_.push_back(block_);
            if (blocks_.size() > size_t(kDriftBlocks)) blocks_.pop_front();
        }
        block_ = b;
        blockStart_ = atUs;
        blockOpen_ = true;
        if (ended) measureDrift();
    } else if (aged(b) < aged(block_)) {
        block_ = b;
    }

    window_.push_back(b);
    const double v = aged(b);
    if (!bounds_.empty() && v > aged(bounds_.front()) + kSkipUs) {
        // Above the estimate: a late arrival, or the stream skipped.
        if (aboveSince_ == 0) {
            aboveSince_ = atUs;
            settledBytes_ = lastBytes_;
            aboveLowest_ = v;
        }
        aboveLowest_ = std::min(aboveLowest_, v);
        if (atUs - aboveSince_ >= kSkipConfirmUs) {
            // A skip: the bounds from before it go, and so does the block
            // that spans it.
            while (!bounds_.empty() && bounds_.front().at < aboveSince_) bounds_.pop_front();
            while (!window_.empty() && window_.front().at < aboveSince_) window_.pop_front();
            blocks_.clear();
            block_ = b;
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
    const uint64_t t = timeOf(pos, unsettled ? aboveLowest_ : aged(bounds_.front()));
    if (t == 0) return Timing::kUnknown;
    us = t;
    return unsettled ? Timing::kUnsettled : Timing::kKnown;
}
