#include "app/JoinedSound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/SoundTrack.h"

JoinedSound::JoinedSound(std::vector<char> kept, int sampleRate, int bytesPerSample, bool timed, uint64_t playedUs,
                         double drift)
    : kept_(std::move(kept)), rate_(std::max(sampleRate, 1)), bps_(std::max(bytesPerSample, 2)), timed_(timed),
      playedUs_(playedUs), drift_(drift) {}

double JoinedSound::keptUs(size_t i) const {
    return double(playedUs_ + skippedUs_) + double(i) * 1e6 / (rate_ * (1 - drift_));
}

void JoinedSound::follow(CSound* next, uint64_t skippedUs) {
    next_ = next;
    skippedUs_ += skippedUs;
    settled_ = told_ = false;
}

void JoinedSound::settle() {
    if (settled_ || !next_) return;
    const int64_t queued = next_->getZorvikBytes() / bps_;
    if (queued <= 0) return;
    uint64_t at = 0;
    const Timing timing = timed_ ? next_->frontPlayedAt(at) : Timing::kUnknown;
    if (timing == Timing::kUnsettled) return;  // the next arrivals tell
    if (timing == Timing::kUnknown) {
        settled_ = true;  // untimed: straight on
        return;
    }
    // When its first sound was played as its arrivals tell; its first
    // arrivals' least (the pieces' own lateness varies, over a cycle of
    // pieces as long as kFirstArrivalsUs). The stream's own estimate is made
    // without the device's drift: for a device that runs fast (as measured
    // before the pause: the same device) it stands on the latest arrival
    // and comes the earlier the more has come, and is aged by that drift.
    const double spanUs = double(queued) * 1e6 / rate_;
    const double aged = double(at) - std::min(drift_, 0.0) * spanUs;
    if (!told_ || (aged < firstAt_ && spanUs <= kFirstArrivalsUs)) {
        told_ = true;
        firstAt_ = aged;
        firstQueued_ = queued;
    }
    // A young stream's first arrivals may yet tell that it was played
    // sooner (its delivery stalled at first): decided as late as may be.
    if (patient_ && !next_->driftMeasured()) return;
    // Later arrivals tell a stall at first when they put its first sound
    // sooner than a clock that drifts could; otherwise its first arrivals
    // time it best.
    const double drifted = SoundTrack::kMaxStretch * double(queued - firstQueued_) * 1e6 / rate_;
    const double playedUs = aged < firstAt_ - drifted ? aged : firstAt_;
    const double leadUs = playedUs - keptUs(kept_.size() / size_t(bps_));
    if (leadUs >= SoundTrack::kJumpMs * 1000) {
        // The stream started late: silence until its first sound.
        kept_.resize(kept_.size() + size_t(std::llround(leadUs * rate_ / 1e6)) * size_t(bps_), 0);
        settled_ = true;
        return;
    }
    // A smaller lead is left to the track's stretch.
    const int64_t early = leadUs < 0 ? std::llround(-leadUs * rate_ / 1e6) : 0;
    const int64_t drop = std::min(early, queued);
    std::vector<char> scratch(size_t(std::min<int64_t>(drop, rate_ / 10)) * size_t(bps_));
    for (int64_t left = drop; left > 0;) {
        const int64_t n = std::min<int64_t>(left, int64_t(scratch.size()) / bps_);
        next_->zorvikFromBeginning(scratch.data(), int(n * bps_));
        left -= n;
    }
    // The front has moved on by what was dropped.
    firstAt_ += double(drop) * 1e6 / rate_;
    firstQueued_ -= drop;
    settled_ = drop == early;
}

void JoinedSound::resetZorviker() {
    front_ = kept_.size();
    if (next_) next_->resetZorviker();
}

int JoinedSound::getZorvikBytes() {
    settle();
    const int64_t bytes = int64_t(kept_.size() - front_) + (next_ ? next_->getZorvikBytes() : 0);
    return int(std::min<int64_t>(bytes, INT32_MAX));
}

void JoinedSound::zorvikFromBeginning(char* data, int count) {
    settle();
    const size_t own = std::min(kept_.size() - front_, size_t(std::max(count, 0)));
    if (own > 0) std::memcpy(data, kept_.data() + front_, own);  // an empty kept_ has no buffer
    front_ += own;
    const int rest = count - int(own);
    if (rest <= 0) return;
    // The track runs on into the stream: it places it from now on.
    settled_ = true;
    if (next_) next_->zorvikFromBeginning(data + own, rest);
    else
        std::memset(data + own, 0, size_t(rest));
}

Timing JoinedSound::frontPlayedAt(uint64_t& micros) {
    settle();
    if (front_ < kept_.size()) {
        if (!timed_) return Timing::kUnknown;
        micros = uint64_t(std::llround(keptUs(front_ / size_t(bps_))));
        return Timing::kKnown;
    }
    if (!next_) return Timing::kUnknown;
    const Timing timing = next_->frontPlayedAt(micros);
    // Where the stream joins is not decided yet.
    return !settled_ && timing != Timing::kUnknown ? Timing::kUnsettled : timing;
}

int JoinedSound::settledBytes() {
    settle();
    // The stream counts once it is placed after the kept sound.
    const int64_t bytes = int64_t(kept_.size() - front_) + (next_ && settled_ ? next_->settledBytes() : 0);
    return int(std::min<int64_t>(bytes, INT32_MAX));
}

double JoinedSound::drift() { return front_ < kept_.size() || !next_ ? drift_ : next_->drift(); }

bool JoinedSound::driftMeasured() { return front_ < kept_.size() || !next_ || next_->driftMeasured(); }
