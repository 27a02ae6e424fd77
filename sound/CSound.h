#pragma once
#include <cstdint>
#include <string>

#include "sound/StreamClock.h"

// A sound source the recorder drives: start and stop it, ask for its format,
// and take its audio from the front of its queue as interleaved signed
// 16-bit little-endian PCM.
class CSound {
public:
    CSound() = default;
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;
    virtual ~CSound() = default;

    // Prepares the source; false when it cannot be used.
    virtual bool init() = 0;
    virtual void stop() = 0;
    // Starts capturing; dev names the device.
    virtual void record(const std::string& dev) = 0;
    // Sample rate in Hz.
    virtual int getSampleRate() = 0;
    // Bytes per sample frame: all channels, 2 bytes each.
    virtual int getBytesPerSample() = 0;
    // Discards all queued audio.
    virtual void resetZorviker() = 0;
    // Moves pending device data into the queue (one pump pass).
    virtual void zorvikCaptureData() = 0;
    virtual bool isStarted() = 0;
    // Channels of the queued audio.
    virtual int getNumChannels() = 0;
    virtual void setNumChannels(int i) = 0;
    virtual void setSampleRate(int r) = 0;
    // Whether the source captures the computer's own output.
    virtual bool canDoInternal() { return false; }
    virtual void saveTest(const std::string& /*s*/) {}
    // Number of bytes queued.
    virtual int getZorvikBytes() = 0;
    virtual void doSleep(int /*fr*/) {}
    virtual void startMonitor() {}
    virtual void stopMonitor() {}
    // Takes count bytes from the front of the queue into data. When fewer are
    // queued, data gets them followed by zero bytes.
    virtual void zorvikFromBeginning(char* data, int count) = 0;
    virtual void zorvikFromEnd(char* /*data*/, int /*count*/) {}
    // Device period in 100-ns units.
    virtual int getDevicePeriod() = 0;
    // Whether a stop was asked for since the last record.
    virtual bool isDone() = 0;
    virtual void checkZorvikDriver(const std::string& /*selectedDevice*/) {}
    // Queue capacity in bytes.
    virtual void setDataSize(int /*size*/) {}

    // Whether the source stopped delivering by itself since the last record
    // (its device or sound server went away).
    virtual bool hasFailed() { return false; }
    // When the oldest queued byte was played, in platform::micros time, as
    // far as the source can tell.
    virtual Timing frontPlayedAt(uint64_t& /*micros*/) { return Timing::kUnknown; }
    // How much slower than the system clock the device's clock runs, as far
    // as it has been measured (0.01: 1 % slow; 0 until then): its sound
    // spans that much more time than its rate says.
    virtual double drift() { return 0; }
    // Whether drift() has been measured yet (a source that tells exactly
    // when its sound was played tells its drift too).
    virtual bool driftMeasured() { return true; }
    // How many of the queued bytes, from the front, are timed for sure (the
    // rest came after a possible skip, and stand apart until the next
    // arrivals tell).
    virtual int settledBytes() { return getZorvikBytes(); }
};
