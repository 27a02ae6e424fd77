#include "app/SoundTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/JoinedSound.h"
#include "sound/CSound.h"

SoundTrack::SoundTrack() = default;
SoundTrack::~SoundTrack() = default;

void SoundTrack::begin(CSound* source, int sampleRate, int bytesPerSample, int frameRate, bool strict) {
    source_ = source;
    rate_ = std::max(sampleRate, 1);
    bps_ = std::max(bytesPerSample, 2);
    fps_ = std::max(frameRate, 1);
    strict_ = strict;
    const int most = (rate_ + fps_ - 1) / fps_;
    scratch_.resize(size_t(most + int(most * kMaxStretch) + 2) * size_t(bps_));
    lost_ = false;
    joined_.reset();
    lastReadyUs_ = wentOnUs_ = 0;
    restart();
}

void SoundTrack::restart() {
    head_.clear();
    seen_ = flowing_ = false;
    padSamples_ = owedSamples_ = 0;
    carry_ = 0;
    plan_ = Plan{};
}

void SoundTrack::markBack() {
    lost_ = false;
    restart();
}

double SoundTrack::frameStartUs(int64_t frame) const { return double(frame) * 1e6 / fps_; }

double SoundTrack::recordingUs(const When& w, uint64_t clockUs) {
    return double(w.elapsedUs) - (double(w.nowUs) - double(clockUs));
}

void SoundTrack::drop(int64_t samples) {
    samples = std::min<int64_t>(samples, source_->getZorvikBytes() / bps_);
    const int64_t chunk = int64_t(scratch_.size()) / bps_;
    while (samples > 0) {
        const int64_t n = std::min(samples, chunk);
        source_->zorvikFromBeginning(scratch_.data(), int(n * bps_));
        samples -= n;
    }
}

void SoundTrack::shift(double leadUs) {
    const int64_t samples = std::llround(std::fabs(leadUs) * rate_ / 1e6);
    if (leadUs > 0) {
        padSamples_ += samples;
        return;
    }
    // Older than its place: the silence still to go is cut first.
    const int64_t cut = std::min(samples, padSamples_);
    padSamples_ -= cut;
    drop(samples - cut);
}

double SoundTrack::place(const When& w, int64_t queued, int head, bool late, bool& settling) {
    settling = false;
    // When the queued sound was played, in the recording's time.
    uint64_t playedUs = 0;
    double frontUs = 0;
    const Timing timing = source_->frontPlayedAt(playedUs);
    const double drift = std::clamp(source_->drift(), -kMaxStretch, kMaxStretch);
    if (timing == Timing::kUnsettled && !late) {
        // The source's stream may have skipped just before the front: the
        // next arrivals tell; until then the frame waits (a late one takes
        // the front's time as if it had).
        settling = true;
        return 0;
    }
    // A late frame that took a head before it goes on after the head.
    if (timing == Timing::kUnsettled && head > 0) return drift;
    if (timing != Timing::kUnknown && playedUs <= w.nowUs &&
        double(w.nowUs - playedUs) < double(w.elapsedUs) + 60e6) {
        frontUs = recordingUs(w, playedUs);
    } else if (!flowing_) {
        // Untimed: played about a device period before it came.
        frontUs = double(w.elapsedUs) - double(queued) * 1e6 / rate_ - source_->getDevicePeriod() / 10.0;
    } else {
        return drift;
    }
    double leadUs = frontUs - (frameStartUs(w.frame) + double(head + padSamples_) * 1e6 / rate_);
    if (flowing_ && leadUs < 0 && owedSamples_ > 0) {
        // Sound that came too late: the frames took silence in its place.
        const int64_t cut = std::min<int64_t>(owedSamples_, std::llround(-leadUs * rate_ / 1e6));
        drop(cut);
        owedSamples_ -= cut;
        leadUs += double(cut) * 1e6 / rate_;
    }
    // In its place or newer (a gap): nothing is owed any more.
    if (timing == Timing::kKnown && leadUs > -kDeadBandMs * 1000) owedSamples_ = 0;
    // While a stream is young (its drift not measured, or just measured),
    // its estimate itself may wander by some tens of ms: only a skip's
    // worth is a gap then.
    const bool young = !source_->driftMeasured() || w.nowUs < youngUntilUs_;
    const double jumpUs = young ? StreamClock::kSkipUs : kJumpMs * 1000;
    if (!flowing_ || leadUs >= jumpUs || leadUs < -kSqueezeMostMs * 1000) {
        if (!flowing_) youngUntilUs_ = w.nowUs + uint64_t(kYoungMs) * 1000;
        shift(leadUs);
        return 0;
    }
    // What is out of step, closed over time: up to kPatientMs at a pitch no
    // one hears change, beyond that the more, the faster; while the stream
    // is young, what its estimate's wander shows is not chased faster than
    // a pitch no one hears change.
    const double off = std::fabs(leadUs) / 1000;
    double close = 0;
    if (off > kPatientMs && !young)
        close = kGentleRate + (off - kPatientMs) / kCatchUpMs;
    else if (off > kDeadBandMs)
        close = kGentleRate * std::min(1.0, (off - kDeadBandMs) / (kGentleMs - kDeadBandMs));
    return std::clamp(drift + (leadUs > 0 ? close : -close), -kMaxStretch, kMaxStretch);
}

bool SoundTrack::ready(int fb, const When& w) {
    const int out = fb / bps_;
    plan_ = Plan{};
    if (!source_) return true;
    int64_t bytes = source_->getZorvikBytes();
    if (bytes >= bps_) seen_ = true;
    if (!seen_) return true;  // silence before the source's first sound

    // No frame came up for a while: the recorder was held up, and the
    // sources with it.
    if (lastReadyUs_ != 0 && w.nowUs > lastReadyUs_ + kHeldUpMs * 1000u) wentOnUs_ = w.nowUs;
    lastReadyUs_ = std::max(lastReadyUs_, w.nowUs);
    const int waitMs = lost_ ? kLostWaitMs : kMaxWaitMs;
    const bool late = w.last || (lost_ && w.stopped) ||
                      (double(w.elapsedUs) >= frameStartUs(w.frame + 1) + waitMs * 1000.0 &&
                       w.nowUs >= wentOnUs_ + uint64_t(waitMs) * 1000u);
    // A stream whose timing is still being learnt is placed as late as its
    // frame can wait: its first arrivals may yet tell that it was played
    // sooner (a delivery that stalled at first).
    if (!flowing_ && !late && !source_->driftMeasured()) return false;
    if (joined_ && source_ == joined_.get()) joined_->setPatient(!late);
    if (youngSince_) {
        // The stream after a pause is young from its join on (at the
        // latest when its first frame can wait no more).
        youngSince_ = false;
        youngUntilUs_ = w.nowUs + uint64_t(kYoungMs + kMaxWaitMs) * 1000;
    }
    // The frame's sound so far (a head taken before a change of the
    // source's timing), then what is placed after it.
    for (;;) {
        const int head = int(head_.size() / size_t(bps_));
        double less = 0;
        if (!lost_ && bytes >= bps_) {
            bool settling = false;
            less = place(w, bytes / bps_, head, late, settling);
            if (settling) return false;
            bytes = source_->getZorvikBytes();
        }
        const int pad = int(std::min<int64_t>(padSamples_, out - head));
        const int need = out - head - pad;
        int want = need;
        double carry = 0;
        if (need > 0 && head == 0 && pad == 0 && flowing_ && !lost_) {
            // The share at the source's pace, with what earlier frames left over.
            const double exact = need * (1 - less) + carry_;
            want = std::max(1, int(std::floor(exact)));
            carry = exact - want;
        }
        const bool enough = need == 0 || (strict_ ? bytes > int64_t(want) * bps_ : bytes >= int64_t(want) * bps_);
        // Sound on another timing than the front's (after a skip, or one
        // that came after a possible skip) is not run on into while the
        // frame may wait; a frame that reaches its wait takes it as it came.
        const int64_t settled = lost_ ? bytes : std::min<int64_t>(source_->settledBytes(), bytes);
        const bool crosses = need > 0 && settled < bytes && settled < int64_t(want) * bps_ && !late;
        if (enough && !crosses && !lost_) {
            plan_ = {Plan::kShare, pad, want, carry};
            return true;
        }
        if (crosses && settled >= bps_ && !lost_) {
            // What stands on the front's timing goes into the frame now;
            // the rest is placed after it by its own.
            const int n = int(std::min<int64_t>(settled / bps_, need));
            const size_t at = head_.size();
            head_.resize(at + size_t(pad + n) * size_t(bps_), 0);  // the silence to go first, then the sound
            padSamples_ -= pad;
            source_->zorvikFromBeginning(head_.data() + at + size_t(pad) * size_t(bps_), n * bps_);
            flowing_ = true;
            bytes = source_->getZorvikBytes();
            continue;
        }
        if (!late) return false;
        const int got = int(std::min<int64_t>(bytes / bps_, need));
        if (!lost_ && got > 0 && head == 0 && need - got <= int(need * kMaxStretch)) {
            // A few samples short: what has come, stretched over the share.
            plan_ = {Plan::kShare, pad, got, 0};
            return true;
        }
        // What has come, then silence.
        plan_ = {Plan::kPartial, pad, got, 0};
        return true;
    }
}

void SoundTrack::take(char* out, int fb) {
    const Plan plan = plan_;
    plan_ = Plan{};
    if (plan.kind == Plan::kSilence) {
        std::memset(out, 0, size_t(fb));
        head_.clear();
        return;
    }
    // The head taken before, then the silence before the queued sound.
    const size_t head = std::min(head_.size(), size_t(fb));
    std::memcpy(out, head_.data(), head);
    head_.clear();
    out += head;
    fb -= int(head);
    std::memset(out, 0, size_t(plan.pad) * size_t(bps_));
    padSamples_ -= plan.pad;
    if (head == 0) carry_ = plan.carry;
    char* dst = out + size_t(plan.pad) * size_t(bps_);
    const int need = fb / bps_ - plan.pad;
    if (plan.take > 0) flowing_ = true;
    if (plan.kind == Plan::kPartial || plan.take == need) {
        // The source's sound that comes later in the place of silence taken
        // for want of it (not once it is lost: its sound starts afresh).
        if (plan.kind == Plan::kPartial && flowing_ && !lost_) owedSamples_ += need - plan.take;
        if (plan.take > 0) source_->zorvikFromBeginning(dst, plan.take * bps_);
        std::memset(dst + size_t(plan.take) * size_t(bps_), 0, size_t(need - plan.take) * size_t(bps_));
        return;
    }
    // Stretched or squeezed into the frame's share, linearly between
    // neighbouring samples.
    source_->zorvikFromBeginning(scratch_.data(), plan.take * bps_);
    const int channels = bps_ / 2;
    const auto* in = reinterpret_cast<const int16_t*>(scratch_.data());
    auto* o = reinterpret_cast<int16_t*>(dst);
    for (int i = 0; i < need; ++i) {
        const double pos = double(i) * plan.take / need;
        const int a = int(pos);
        const int b = std::min(a + 1, plan.take - 1);
        const double f = pos - a;
        for (int c = 0; c < channels; ++c) {
            const double v = in[a * channels + c] * (1 - f) + in[b * channels + c] * f;
            o[i * channels + c] = int16_t(std::lround(v));
        }
    }
}

bool SoundTrack::heardUpTo(const When& w, uint64_t pausedUs) {
    if (!source_ || lost_) return true;
    const int64_t queued = source_->getZorvikBytes() / bps_;
    if (queued == 0 && !seen_) return true;  // nothing has come yet: nothing to wait for
    uint64_t playedUs = 0;
    if (source_->frontPlayedAt(playedUs) == Timing::kUnknown) return queued > 0;  // untimed: what has come
    // When the last sound that has come was played, in the recording's time.
    const double endUs = recordingUs(w, playedUs) + double(queued) * 1e6 / rate_;
    return endUs >= double(pausedUs) + kPauseCutMs * 1000.0;
}

void SoundTrack::pause(const When& w, uint64_t pausedUs) {
    if (!source_) return;
    int64_t keep = lost_ ? 0 : source_->getZorvikBytes() / bps_;
    uint64_t playedUs = 0;
    const bool timed = keep > 0 && source_->frontPlayedAt(playedUs) != Timing::kUnknown;
    const double drift = source_->drift();
    if (timed) {
        const double frontUs = recordingUs(w, playedUs);
        const double cutUs = double(pausedUs) + kPauseCutMs * 1000.0;
        keep = std::clamp<int64_t>(std::llround((cutUs - frontUs) * rate_ * (1 - drift) / 1e6), 0, keep);
    }
    std::vector<char> kept(size_t(keep) * size_t(bps_));
    if (keep > 0) source_->zorvikFromBeginning(kept.data(), int(kept.size()));
    // The source (and an earlier join, read just now) is not used again.
    joined_ = std::make_unique<JoinedSound>(std::move(kept), rate_, bps_, timed, playedUs, drift);
    source_ = joined_.get();
}

void SoundTrack::resume(CSound* source, uint64_t skippedUs) {
    lost_ = false;
    if (!joined_) {
        // Nothing was kept: the stream is placed afresh.
        source_ = source;
        restart();
        return;
    }
    joined_->follow(source, skippedUs);
    source_ = joined_.get();
    youngSince_ = true;
}

void SoundTrack::look() {
    if (joined_ && source_ == joined_.get()) joined_->getZorvikBytes();
}

bool SoundTrack::bound() const { return source_ && (source_ != joined_.get() || joined_->live()); }
