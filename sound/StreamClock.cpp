#include "sound/StreamClock.h"

void StreamClock::reset(int bytesPerSecond) {
    bytesPerSecond_ = bytesPerSecond;
    bounds_.clear();
    aboveSince_ = 0;
}

void StreamClock::arrived(int64_t streamBytes, uint64_t atUs) {
    if (bytesPerSecond_ <= 0) return;
    const double origin = double(atUs) - double(streamBytes) * 1e6 / bytesPerSecond_;
    while (!bounds_.empty() && bounds_.front().at + kWindowUs < atUs) bounds_.pop_front();
    if (!bounds_.empty() && origin > bounds_.front().originUs + kSkipUs) {
        // Above the estimate: a late arrival, or the stream skipped.
        if (aboveSince_ == 0) aboveSince_ = atUs;
        if (atUs - aboveSince_ >= kSkipConfirmUs) {
            while (!bounds_.empty() && bounds_.front().at < aboveSince_) bounds_.pop_front();
        }
    } else {
        aboveSince_ = 0;
    }
    while (!bounds_.empty() && bounds_.back().originUs >= origin) bounds_.pop_back();
    bounds_.push_back({atUs, origin});
}

bool StreamClock::playedAt(int64_t pos, uint64_t& us) const {
    if (bounds_.empty() || bytesPerSecond_ <= 0) return false;
    const double t = bounds_.front().originUs + double(pos) * 1e6 / bytesPerSecond_;
    if (t <= 0) return false;
    us = uint64_t(t);
    return true;
}
