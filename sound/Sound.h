#pragma once
#include <AL/al.h>
#include <AL/alc.h>

#include <memory>
#include <string>
#include <vector>

#include "core/MemStream.h"
#include "core/Mutex.h"
#include "core/Object.h"
#include "sound/SoundTimer.h"
#include "sound/StreamClock.h"

class Method;
class MPData;
class Type;
class WaveFile;

// The OpenAL sound object, the type "Sound" of the object model. It plays a
// WAV file through the one process-wide OpenAL playback device, and records
// from a capture device into a byte queue: record opens the device and
// starts a timer whose tick (Notify) moves the captured sample frames into
// the queue every few milliseconds, as they become available, so that they
// are timed by when they came; another thread may take them from there.
//
// Everything but the queue access and the tick belongs to one thread.
class Sound : public Object {
public:
    static constexpr int kQueueBytes = 100000;
    static constexpr int kStagingBytes = 176400;
    // The device's own buffer: a quarter of a second or more, for a tick
    // that comes late.
    static constexpr int kCaptureFrames = 16384;
    // The capture is polled this often: a capture device hands over pieces
    // of its own size (50 ms for many), and a piece waits no longer than
    // this before it is queued and timed.
    static constexpr int kTickMs = 5;

    Sound();
    ~Sound() override;
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    // Takes the sample rate from the WAV file named by "filename", if any;
    // throws OMException when that file cannot be read.
    bool init() override;
    using Object::callMethod;
    using Object::getProperty;
    using Object::setProperty;
    bool setProperty(MPData* record) override;
    bool getProperty(MPData* record) override;
    bool callMethod(Method* m) override;

    // Opens the capture device set by setRecordDevice (none set: the
    // default one) and starts the timer. Nothing happens while recording.
    // Throws OMException when that device is not there or does not open;
    // no other device is opened instead.
    void record();
    // Stops playing and, when recording, the timer and the capture device.
    void stop();
    void play();

    // One timer tick: appends the sample frames captured since the last one
    // to the queue. Safe to call directly, for example from an event loop.
    void Notify();
    // Appends bytes a tick took from the capture device at atUs
    // (platform::micros time) to the queue, and times them.
    void captured(const char* data, int bytes, uint64_t atUs);

    int getZorvikBytes();
    // Takes count bytes from the front of the queue; zero-filled when fewer
    // are queued.
    bool zorvikCaptureData(char* data, int count);
    bool zorvikFromEnd(char* data, int count);
    void resetZorviker() {}
    // New queue capacity in bytes; anything queued is dropped.
    void setQueueSize(int bytes);
    // When the oldest queued byte was captured (platform::micros time), as
    // far as is known.
    Timing frontCapturedAt(uint64_t& micros);
    // The capture device's clock against the system's (see StreamClock).
    double captureDrift();
    bool captureDriftMeasured();

    // The capture device of later records: a key or description from
    // SoundRecorder::getSoundDevices. Empty: the default device.
    static void setRecordDevice(const std::string& dev);
    // Plays a sound through the one effects source; a new sound cuts off the
    // one before. The WaveFile stays the caller's.
    static void playWave(WaveFile* wave);
    // Fills a type as "Sound".
    static void seedType(Type* t);
    static Object* create(Type* type, const char* name);
    // The object playWave plays through; null before the first effect.
    static Sound* getWaveSound();

    int getSampleRate() const { return sampleRate; }
    void setSampleRate(int r) { sampleRate = r; }
    int getChannels() const { return channels; }
    // Capture is mono or stereo: 2 or more channels ask for stereo.
    void setChannels(int c) { channels = c >= 2 ? 2 : 1; }
    bool isRecording() const { return recording; }
    float getVolume() const { return volume; }
    ALuint getSource() const { return source; }
    ALuint getBuffer() const { return buffer; }
    // Whether a capture device is open.
    bool hasCaptureDevice();
    // Whether the open capture device was lost (unplugged,
    // or its sound server went away).
    bool captureLost();
    // How many of the queued captured bytes are timed for sure.
    int settledCapturedBytes();
    // The timer that drives Notify.
    SoundTimer& getTimer() { return *timer; }

private:
    void loadFile(const std::string& path, bool forced);
    void loadWave(WaveFile& wave);
    void applyLooping();
    void closeCapture();
    void appendCaptured(const char* data, int bytes, uint64_t atUs);

    // Guards queue, captureDevice and staging against the timer and the
    // thread that drains the queue.
    Mutex lock;
    MemStream queue;
    int bytesPerFrame = 2;
    int sampleRate = 44100;
    bool playing = false;
    float volume = 1.0f;
    float pitch = 1.0f;
    bool recording = false;
    std::string playFile;
    bool loop = false;
    ALuint buffer = 0;
    ALuint source = 0;
    std::string filename;
    int channels = 1;
    int captureFormat = AL_FORMAT_MONO16;
    ALCdevice* captureDevice = nullptr;
    std::vector<char> staging;
    // Bytes captured since record and when they came.
    int64_t capturedBytes = 0;
    StreamClock captureClock;
    std::string recordFile;
    std::unique_ptr<SoundTimer> timer;
};
