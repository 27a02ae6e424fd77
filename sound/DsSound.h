#pragma once
#include <string>

#include "sound/CSound.h"
#include "sound/Sound.h"

// The second sound source: records from a capture device (a microphone)
// through the OpenAL sound object, whose timer fills the queue.
class DsSound : public CSound {
public:
    static constexpr int kDevicePeriod = 200000;

    DsSound() = default;
    ~DsSound() override = default;

    bool init() override { return true; }
    void stop() override { sound.stop(); }
    // dev: the key (or description) of the capture device. Throws
    // OMException when that device is not there or cannot be opened.
    void record(const std::string& dev) override;
    int getSampleRate() override { return sound.getSampleRate(); }
    int getBytesPerSample() override { return sound.getChannels() * 2; }
    void resetZorviker() override { sound.resetZorviker(); }
    // The sound's timer fills the queue.
    void zorvikCaptureData() override {}
    bool isStarted() override { return true; }
    int getNumChannels() override { return sound.getChannels(); }
    void setNumChannels(int i) override { sound.setChannels(i); }
    void setSampleRate(int r) override { sound.setSampleRate(r); }
    int getZorvikBytes() override { return sound.getZorvikBytes(); }
    void zorvikFromBeginning(char* data, int count) override { sound.zorvikCaptureData(data, count); }
    void zorvikFromEnd(char* data, int count) override { sound.zorvikFromEnd(data, count); }
    int getDevicePeriod() override { return kDevicePeriod; }
    bool isDone() override { return false; }
    bool hasFailed() override { return sound.captureLost(); }
    Timing frontPlayedAt(uint64_t& micros) override { return sound.frontCapturedAt(micros); }
    double drift() override { return sound.captureDrift(); }
    bool driftMeasured() override { return sound.captureDriftMeasured(); }
    int settledBytes() override { return sound.settledCapturedBytes(); }
    // Queue capacity; anything queued is dropped.
    void setDataSize(int size) override { sound.setQueueSize(size); }

    Sound& getSound() { return sound; }

private:
    Sound sound;
};
