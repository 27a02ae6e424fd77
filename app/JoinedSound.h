#pragma once
#include <cstdint>
#include <vector>

#include "sound/CSound.h"

// The sound a track kept when its source was stopped for a pause, followed
// by the stream the source starts at the resume: what was played before the
// pause joins what is played after it, with nothing of the pause between.
// The kept sound tells when it was played as the recording's clock stands
// after the resume.
class JoinedSound : public CSound {
public:
    // kept: the source's sound played before the pause; when timed, its
    // first sample was played at playedUs (micros), by a device whose clock
    // had the given drift.
    JoinedSound(std::vector<char> kept, int sampleRate, int bytesPerSample, bool timed, uint64_t playedUs,
                double drift = 0);

    // The stream started at the resume (null: none); the recording's clock
    // skipped skippedUs over the pause.
    void follow(CSound* next, uint64_t skippedUs);
    // Kept sound is left, or a stream follows it.
    bool live() const { return front_ < kept_.size() || next_ != nullptr; }
    // While patient, where a stream whose timing is still being learnt
    // joins is not decided (its sound waits); the track lets go once its
    // frame can wait no more.
    void setPatient(bool patient) { patient_ = patient; }

    bool init() override { return true; }
    void stop() override {}
    void record(const std::string&) override {}
    int getSampleRate() override { return rate_; }
    int getBytesPerSample() override { return bps_; }
    void resetZorviker() override;
    void zorvikCaptureData() override {}
    bool isStarted() override { return true; }
    int getNumChannels() override { return bps_ / 2; }
    void setNumChannels(int) override {}
    void setSampleRate(int) override {}
    int getZorvikBytes() override;
    void zorvikFromBeginning(char* data, int count) override;
    int getDevicePeriod() override { return next_ ? next_->getDevicePeriod() : 0; }
    bool isDone() override { return false; }
    Timing frontPlayedAt(uint64_t& micros) override;
    double drift() override;
    bool driftMeasured() override;
    int settledBytes() override;

private:
    // Once the new stream's first sound has come (and is timed, or the
    // track can wait no more): what of it is placed before the kept
    // sound's end is dropped, and a late start of it becomes silence after
    // the kept sound.
    void settle();
    // When kept sample frame i was played.
    double keptUs(size_t i) const;

    std::vector<char> kept_;
    size_t front_ = 0;  // bytes of kept_ taken
    int rate_;
    int bps_;
    bool timed_;
    uint64_t playedUs_;  // when kept_[0] was played, before the pause
    double drift_;
    uint64_t skippedUs_ = 0;
    CSound* next_ = nullptr;
    bool settled_ = false;
    bool patient_ = false;
    // The stream's first sound's time as its first arrivals (those of its
    // first kFirstArrivalsUs) told it, and how much of it had come then.
    static constexpr double kFirstArrivalsUs = 400000;
    bool told_ = false;
    double firstAt_ = 0;
    int64_t firstQueued_ = 0;
};
