#include "app/SoundTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/CSound.h"

void SoundTrack::begin(CSound* source, int sampleRate, int bytesPerSample, int frameRate, bool strict) {
    source_ = source;
    rate_ = std::max(sampleRate, 1);
    bps_ = std::max(bytesPerSample, 2);
    fps_ = std::max(frameRate, 1);
    strict_ = strict;
    const int most = (rate_ + fps_ - 1) / fps_;
    scratch_.resize(size_t(most + int(most * kMaxStretch) + 2) * size_t(bps_));
    lost_ = false;
    restart();
}

void SoundTrack::restart() {
    seen_ = flowing_ = false;
    padSamples_ = 0;
    stretch_ = 0;
    planPad_ = planTake_ = planOut_ = 0;
}

double SoundTrack::frameStartUs(int64_t frame) const { return double(frame) * 1e6 / fps_; }

int64_t SoundTrack::queuedSamples() const { return source_->getZorvikBytes() / bps_; }

void SoundTrack::drop(int64_t samples) {
    samples = std::min(samples, queuedSamples());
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

bool SoundTrack::ready(int fb, const When& w) {
    const int out = fb / bps_;
    planOut_ = 0;  // silence
    planPad_ = planTake_ = 0;
    if (!source_) return true;
    if (queuedSamples() > 0) seen_ = true;
    if (!seen_) return true;  // before the source's first sound
    planOut_ = out;

    if (!lost_ && queuedSamples() > 0) {
        // Where the queued sound stands against where the frame's sound goes.
        uint64_t playedUs = 0;
        double frontUs = 0;
        bool known = false;
        if (source_->frontPlayedAt(playedUs) && playedUs <= w.nowUs &&
            double(w.nowUs - playedUs) < double(w.elapsedUs) + 60e6) {
            frontUs = double(w.elapsedUs) - double(w.nowUs - playedUs);
            known = true;
        } else if (!flowing_) {
            // Untimed: played about a device period before it came.
            frontUs = double(w.elapsedUs) - double(queuedSamples()) * 1e6 / rate_ -
                      source_->getDevicePeriod() / 10.0;
            known = true;
        }
        if (known) {
            const double writeUs = frameStartUs(w.frame) + double(padSamples_) * 1e6 / rate_;
            const double leadUs = frontUs - writeUs;
            if (!flowing_ || std::fabs(leadUs) >= kJumpMs * 1000) {
                shift(leadUs);
                stretch_ = 0;
            } else if (std::fabs(leadUs) < kDeadBandMs * 1000) {
                stretch_ = 0;
            } else {
                // Half the step in this frame, within the stretch allowed.
                const int most = std::max(1, int(out * kMaxStretch));
                stretch_ = std::clamp(int(std::llround(-leadUs * rate_ / 1e6 / 2)), -most, most);
            }
        }
    }

    const int pad = int(std::min<int64_t>(padSamples_, out));
    const int need = out - pad;
    int want = need;
    if (need > 0 && pad == 0 && flowing_ && !lost_) want = std::max(1, need + stretch_);
    const int64_t bytes = source_->getZorvikBytes();
    const bool enough = need == 0 || (strict_ ? bytes > int64_t(want) * bps_ : bytes >= int64_t(want) * bps_);
    planPad_ = pad;
    if (enough && !lost_) {
        planTake_ = want;
        return true;
    }
    const bool late = double(w.elapsedUs) >= frameStartUs(w.frame + 1) + kMaxWaitMs * 1000.0;
    if (!w.last && !lost_ && !late) return false;
    // What has come, then silence.
    planTake_ = int(std::min<int64_t>(bytes / bps_, need));
    planOut_ = -out;  // a partial share: not stretched
    return true;
}

void SoundTrack::take(char* out, int fb) {
    if (planOut_ == 0) {
        std::memset(out, 0, size_t(fb));
        return;
    }
    const bool partial = planOut_ < 0;
    const int samples = fb / bps_;
    std::memset(out, 0, size_t(planPad_) * size_t(bps_));
    padSamples_ -= planPad_;
    char* dst = out + size_t(planPad_) * size_t(bps_);
    const int need = samples - planPad_;
    if (planTake_ > 0) flowing_ = true;
    if (partial || planTake_ == need) {
        if (planTake_ > 0) source_->zorvikFromBeginning(dst, planTake_ * bps_);
        std::memset(dst + size_t(planTake_) * size_t(bps_), 0, size_t(need - planTake_) * size_t(bps_));
    } else {
        // Stretched or squeezed into the frame's share, linearly between
        // neighbouring samples.
        source_->zorvikFromBeginning(scratch_.data(), planTake_ * bps_);
        const int channels = bps_ / 2;
        const auto* in = reinterpret_cast<const int16_t*>(scratch_.data());
        auto* o = reinterpret_cast<int16_t*>(dst);
        for (int i = 0; i < need; ++i) {
            const double pos = double(i) * planTake_ / need;
            const int a = int(pos);
            const int b = std::min(a + 1, planTake_ - 1);
            const double f = pos - a;
            for (int c = 0; c < channels; ++c) {
                const double v = in[a * channels + c] * (1 - f) + in[b * channels + c] * f;
                o[i * channels + c] = int16_t(std::lround(v));
            }
        }
    }
    planPad_ = planTake_ = 0;
}
