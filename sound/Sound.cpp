/*
 * Implements the "Sound" object on OpenAL. Playback goes through one process-wide device and
 * context, which playback() opens on first use; each Sound owns at most one source and one buffer,
 * which loadWave replaces. Recording opens a capture device chosen through SoundRecorder and
 * starts a SoundTimer whose tick, Notify, copies the frames the device holds into staging.
 * appendCaptured then writes them to queue and reports the running byte count and the arrival time
 * to captureClock. Readers take bytes from the front of queue under the same lock, and
 * frontCapturedAt times that front byte as capturedBytes less the queued count.
 */
#include "sound/Sound.h"

#include <AL/alext.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/MPData.h"
#include "core/Method.h"
#include "core/OMException.h"
#include "core/ObjectManager.h"
#include "core/ParseHelper.h"
#include "core/Type.h"
#include "platform/Clock.h"
#include "sound/SoundRecorder.h"
#include "sound/WaveFile.h"

namespace {

// The one OpenAL playback device and context, opened on first use, and the
// object that plays the effects. Released at exit, the effects first.
struct AlPlayback {
    // Serializes open() only; the other members are used without it.
    std::mutex m;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    // Owned here so that it is destroyed while the context still exists, and its source and buffer
    // can still be deleted.
    std::unique_ptr<Sound> waveSound;

    void open() {
        std::lock_guard<std::mutex> g(m);
        if (device) return;
        device = alcOpenDevice(nullptr);
        if (!device) return;  // tried again next time
        context = alcCreateContext(device, nullptr);
        if (context) alcMakeContextCurrent(context);
    }
    ~AlPlayback();
};

// Set once the static playback is gone; Sound destructors that run later skip the AL deletes,
// because the context has been destroyed.
std::atomic<bool> g_playbackGone{false};

// Order matters: the effects object goes first, while its context is current; the context is
// released before its device is closed.
AlPlayback::~AlPlayback() {
    waveSound.reset();
    g_playbackGone = true;
    if (context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
    if (device) alcCloseDevice(device);
}

// A function-local static: made on the first call, with thread-safe initialization, and destroyed
// at exit.
AlPlayback& playback() {
    static AlPlayback p;
    return p;
}

std::mutex g_recordDeviceLock;
std::string g_recordDevice;

// Returns a copy under the lock, so a concurrent setRecordDevice cannot change it while it is
// read.
std::string recordDevice() {
    std::lock_guard<std::mutex> g(g_recordDeviceLock);
    return g_recordDevice;
}

// Numeric kinds are converted directly; any other kind is parsed from its text, with 0.0 as the
// fallback.
float floatOf(const MPData* r) {
    switch (r->kind) {
        case MP_FLOAT: return r->value.f;
        case MP_DOUBLE: return float(r->value.d);
        case MP_INT: return float(r->value.i);
        default: return float(ParseHelper::stod(r->getString(), 0.0));
    }
}

// alGetError returns the pending error and resets it, so later calls do not see a stale error.
void clearAlErrors() { alGetError(); }

}  // namespace

// The timer's tick calls Notify on this object, so the destructor destroys the timer before
// anything else.
Sound::Sound() : staging(kStagingBytes) {
    queue.setSize(kQueueBytes);
    playback().open();
    timer = SoundTimer::make([this] { Notify(); });
}

Sound::~Sound() {
    // Destroying the timer first ends its ticks (the thread timer joins its thread) before the
    // capture device is closed.
    timer.reset();
    closeCapture();
    if (!g_playbackGone) {
        if (source) alDeleteSources(1, &source);
        if (buffer) alDeleteBuffers(1, &buffer);
        clearAlErrors();
    }
}

bool Sound::init() {
    if (filename.empty()) return true;
    ObjectManager* om = getObjectManager();
    WaveFile wave;
    wave.readData(om ? om->resolvePath(filename) : filename);
    // A file that declares itself empty keeps the rate.
    if (wave.getFormat() != 0) sampleRate = wave.getSampleRate();
    // A file that gave no positive rate falls back to 44100 Hz.
    if (sampleRate <= 0) sampleRate = 44100;
    return true;
}

bool Sound::getProperty(MPData* r) {
    if (!r) return false;
    const std::string& n = r->name;
    if (n == "recordFile" || n == "playFile" || n == "filename") {
        const std::string& s = n == "recordFile" ? recordFile : n == "playFile" ? playFile : filename;
        // The pointer points into the member string and stays valid only while that string is
        // unchanged.
        r->value.s = s.c_str();
        r->kind = n == "filename" ? MP_FILE : MP_TEXT;
    } else if (n == "playing" || n == "loop") {
        r->value.p = nullptr;
        r->value.b = n == "playing" ? playing : loop;
        r->kind = MP_BOOL;
    } else if (n == "pitch" || n == "volume") {
        r->value.p = nullptr;
        r->value.f = n == "pitch" ? pitch : volume;
        r->kind = MP_FLOAT;
    } else {
        return Object::getProperty(r);
    }
    return true;
}

bool Sound::setProperty(MPData* r) {
    // Set for any call, even a null record or an unknown name.
    modified = true;
    if (!r) return false;
    const std::string& n = r->name;
    if (n == "recordFile") {
        recordFile = r->getString();
    } else if (n == "playFile") {
        playFile = r->getString();
        // playFile always reloads, even for the same path; "filename" reloads only when the path
        // differs.
        loadFile(playFile, true);
    } else if (n == "filename") {
        loadFile(r->getString(), false);
    } else if (n == "playing") {
        // read-only
    } else if (n == "loop") {
        loop = r->getBool();
    } else if (n == "pitch") {
        pitch = floatOf(r);
    } else if (n == "volume") {
        float v = floatOf(r);
        // A negative volume becomes 0.5; the new gain reaches an existing source now, and
        // otherwise loadWave applies it.
        if (v < 0) v = 0.5f;
        volume = v;
        if (source) {
            alSourcef(source, AL_GAIN, volume);
            clearAlErrors();
        }
    } else {
        return Object::setProperty(r);
    }
    return true;
}

bool Sound::callMethod(Method* m) {
    if (!m) return false;
    if (m->name == "record")
        record();
    else if (m->name == "stop")
        stop();
    else if (m->name == "play")
        play();
    else
        return Object::callMethod(m);
    return true;
}

void Sound::record() {
    if (recording) return;  // one capture device at a time
    const std::string wanted = recordDevice();
    // The chosen device or none: an empty choice is the default device.
    const std::string chosen = SoundRecorder::findCaptureDevice(wanted);
    // A device was asked for but is not found: this throws before anything is opened. An empty
    // choice opens the default device.
    if (!wanted.empty() && chosen.empty()) throw OMException("the sound source " + wanted + " is not connected");
    clearAlErrors();
    {
        MutexGuard g(lock);
        queue.clear();
        // 16-bit samples: mono takes 2 bytes per frame and stereo 4; at 44100 Hz stereo, for
        // example, the clock runs at 176400 bytes per second.
        bytesPerFrame = channels * 2;
        capturedBytes = 0;
        captureClock.reset(sampleRate * bytesPerFrame);
        captureFormat = channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
        if (!chosen.empty()) alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);  // OpenAL reads the list afresh
        captureDevice = alcCaptureOpenDevice(chosen.empty() ? nullptr : chosen.c_str(), ALCuint(sampleRate),
                                             captureFormat, kCaptureFrames);
        if (captureDevice) alcCaptureStart(captureDevice);
    }
    clearAlErrors();
    // On failure, the timer is not started and recording stays false.
    if (!hasCaptureDevice())
        throw OMException("can't open the sound source " + (chosen.empty() ? std::string("(the default)") : chosen));
    // The device is open before the timer starts, so the first tick finds it.
    timer->start(kTickMs);
    recording = true;
}

void Sound::closeCapture() {
    MutexGuard g(lock);
    if (!captureDevice) return;
    alcCaptureStop(captureDevice);
    alcCaptureCloseDevice(captureDevice);
    captureDevice = nullptr;
}

// Without the disconnect extension, connected stays 1, so the device is never reported lost.
bool Sound::captureLost() {
    MutexGuard g(lock);
    if (!captureDevice) return false;
    ALCint connected = 1;
    if (alcIsExtensionPresent(captureDevice, "ALC_EXT_disconnect"))
        alcGetIntegerv(captureDevice, ALC_CONNECTED, 1, &connected);
    return connected == 0;
}

bool Sound::hasCaptureDevice() {
    MutexGuard g(lock);
    return captureDevice != nullptr;
}

void Sound::stop() {
    if (source) alSourceStop(source);
    if (recording) {
        // The timer stops before the device closes, so no tick reads a closed device; stop must
        // not be called from within a tick.
        timer->stop();
        closeCapture();
    }
    clearAlErrors();
    recording = false;
    playing = false;
    modified = true;
}

// Applied at each play, so a change of loop takes effect at the next play.
void Sound::applyLooping() { alSourcei(source, AL_LOOPING, loop ? 1 : 0); }

void Sound::play() {
    if (!source) return;
    applyLooping();
    alSourcePlay(source);
    clearAlErrors();
}

void Sound::Notify() {
    MutexGuard g(lock);
    if (!captureDevice) return;
    ALCint count = 0;
    // ALC_CAPTURE_SAMPLES counts frames, not bytes.
    alcGetIntegerv(captureDevice, ALC_CAPTURE_SAMPLES, 1, &count);
    if (count <= 0) return;
    // Whatever does not fit the staging buffer waits for the next tick.
    count = std::min(count, ALCint(staging.size()) / bytesPerFrame);
    alcCaptureSamples(captureDevice, staging.data(), count);
    appendCaptured(staging.data(), count * bytesPerFrame, platform::micros());
}

void Sound::captured(const char* data, int bytes, uint64_t atUs) {
    MutexGuard g(lock);
    appendCaptured(data, bytes, atUs);
}

// Caller holds lock. A change of sampleRate or channels during capture resets the clock and drops
// its timing history.
void Sound::appendCaptured(const char* data, int bytes, uint64_t atUs) {
    const int bytesPerSecond = sampleRate * channels * 2;
    if (captureClock.rate() != bytesPerSecond) captureClock.reset(bytesPerSecond);
    // Bytes that do not fit the queue are lost, but still counted, so that
    // the queued ones keep their times.
    queue.writeToEnd(data, bytes);
    // Counts every byte, including those the queue dropped.
    capturedBytes += bytes;
    captureClock.arrived(capturedBytes, atUs);
}

Timing Sound::frontCapturedAt(uint64_t& micros) {
    MutexGuard g(lock);
    // The front byte's stream position: for example, with 10000 bytes captured and 3000 queued,
    // the front is byte 7000.
    return captureClock.playedAt(capturedBytes - queue.getCount(), micros);
}

double Sound::captureDrift() {
    MutexGuard g(lock);
    return captureClock.drift();
}

int Sound::settledCapturedBytes() {
    MutexGuard g(lock);
    const int64_t front = capturedBytes - queue.getCount();
    // The settled position less the front, clamped to what is queued: settled up to 9000 with the
    // front at 7000 and 3000 queued gives 2000.
    return int(std::clamp<int64_t>(captureClock.settledUpTo() - front, 0, queue.getCount()));
}

bool Sound::captureDriftMeasured() {
    MutexGuard g(lock);
    return captureClock.driftMeasured();
}

int Sound::getZorvikBytes() {
    MutexGuard g(lock);
    return queue.getCount();
}

bool Sound::zorvikCaptureData(char* data, int count) {
    MutexGuard g(lock);
    // Reports success whatever the queue held.
    queue.zorvikFromBeginning(data, count);
    return true;
}

bool Sound::zorvikFromEnd(char*, int) { return true; }

void Sound::setQueueSize(int bytes) {
    MutexGuard g(lock);
    queue.setSize(bytes);
}

void Sound::loadFile(const std::string& path, bool forced) {
    // The name is updated before reading; the path is resolved through the ObjectManager when
    // there is one.
    if (filename == path && !forced) return;
    filename = path;
    ObjectManager* om = getObjectManager();
    WaveFile wave;
    wave.readData(om ? om->resolvePath(filename) : filename);
    loadWave(wave);
}

void Sound::loadWave(WaveFile& wave) {
    playback().open();
    clearAlErrors();
    // OpenAL plays mono and stereo only.
    WaveFile stereo;
    const WaveFile* w = &wave;
    // More than two channels are mixed to stereo at the same rate in a copy, so the caller's wave
    // is unchanged.
    if (wave.getChannels() > 2) {
        stereo = wave;
        stereo.resample(wave.getSampleRate(), 2, false);
        w = &stereo;
    }
    ALuint fresh = 0;
    alGenBuffers(1, &fresh);
    // The size is rounded down to a multiple of 4 bytes, whole 16-bit stereo frames, so 1003 bytes
    // become 1000.
    alBufferData(fresh, w->getFormat(), w->getData(), w->getSize() & ~3, w->getSampleRate());
    clearAlErrors();
    // The old source goes first, so that its buffer is free to go too.
    if (source) alDeleteSources(1, &source);
    source = 0;
    alGenSources(1, &source);
    alSourceQueueBuffers(source, 1, &fresh);
    alSourcef(source, AL_GAIN, volume);
    // The old buffer is deleted only after its source is gone and the new source holds the fresh
    // buffer.
    if (buffer) alDeleteBuffers(1, &buffer);
    buffer = fresh;
    clearAlErrors();
}

void Sound::setRecordDevice(const std::string& dev) {
    std::lock_guard<std::mutex> g(g_recordDeviceLock);
    // Takes effect at the next record; a running capture keeps its device.
    g_recordDevice = dev;
}

void Sound::playWave(WaveFile* wave) {
    if (!wave) return;
    AlPlayback& p = playback();
    // Made on the first effect and owned by playback(); each loadWave replaces its source, which
    // cuts off the previous effect.
    if (!p.waveSound) p.waveSound = std::make_unique<Sound>();
    p.waveSound->loadWave(*wave);
    p.waveSound->play();
}

Sound* Sound::getWaveSound() { return playback().waveSound.get(); }

Object* Sound::create(Type* type, const char* name) {
    auto* s = new Sound();
    s->setType(type);
    // A null name becomes an empty one.
    s->setName(name ? name : "");
    return s;
}

// The names added here are the ones getProperty, setProperty and callMethod dispatch on.
void Sound::seedType(Type* t) {
    if (!t) return;
    t->typeName = "Sound";
    t->factory = create;
    ObjectManager* om = getObjectManager();
    t->parent = om ? om->getType("Object") : nullptr;
    t->addProperty("recordFile", MP_FILE);
    t->addProperty("playFile", MP_FILE);
    t->addProperty("filename", MP_FILE);
    t->addProperty("playing", MP_BOOL);
    t->addProperty("pitch", MP_FLOAT);
    t->addProperty("volume", MP_FLOAT);
    t->addProperty("loop", MP_BOOL);
    t->addMethod("play");
    t->addMethod("record");
    t->addMethod("stop");
}
