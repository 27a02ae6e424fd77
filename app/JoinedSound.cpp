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
    settled_ = false;
}

void JoinedSound::settle() {
    if (settled_ || !next_) return;
    if (front_ >= kept_.size()) {
        // The kept sound is gone: the track places the stream itself.
        settled_ = true;
        return;
    }
    const int64_t queued = next_->getZorvikBytes() / bps_;
    if (queued <= 0) return;
    uint64_t at = 0;
    const Timing timing = timed_ ? next_->frontPlayedAt(at) : Timing::kUnknown;
    if (timing == Timing::kUnsettled) return;  // the next arrivals tell
    if (timing == Timing::kUnknown) {
        settled_ = true;  // untimed: straight on
        return;
    }
    const double leadUs = double(at) - keptUs(kept_.size() / size_t(bps_));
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
    return next_ ? next_->frontPlayedAt(micros) : Timing::kUnknown;
}

double JoinedSound::drift() { return front_ < kept_.size() || !next_ ? drift_ : next_->drift(); }

bool JoinedSound::driftMeasured() { return front_ < kept_.size() || !next_ || next_->driftMeasured(); }
