// The recording controller: start, the capture thread and its ticks, pause,
// stop and the F5/F6 keys.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include <wx/dcscreen.h>

#include "app/MyFrame.h"
#include "app/WaitAside.h"
#include "core/FileHelper.h"
#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "gx/GXButton.h"
#include "gx/GXCheckBox.h"
#include "gx/GXCombo.h"
#include "gx/GXEdit.h"
#include "gx/GXFilePicker.h"
#include "gx/GXGlobals.h"
#include "gx/GXMessage.h"
#include "media/AspectScaler.h"
#include "platform/Clock.h"
#include "platform/PeriodicTimer.h"
#include "platform/ThreadPriority.h"
#include "platform/X11Display.h"
#include "sound/CSound.h"
#include "sound/WaveFile.h"
// X11 last: its macros clash with the toolkit's names.
#include "app/ScreenGrab.h"

namespace {

constexpr int kMaxFrameRate = 120;
constexpr int kTickMs = 15;
constexpr int kMinRegion = 20;
// How long a start waits for the loopback's first sound.
constexpr int kFirstSoundWaitMs = 100;
// The most the stop waits for the sound of the frames due by it (each
// waits at most SoundTrack::kMaxWaitMs past the end of its share, more
// than this), and how often it looks.
constexpr int kStopSoundWaitMs = 250;
constexpr int kStopSoundPollMs = 5;
// The most a pause waits past its cut for the sound played up to the cut,
// so that the button answers within a fifth of a second.
constexpr int kPauseSoundWaitMs = 100;
// How much lower the encoder's threads are scheduled than the others.
constexpr int kEncoderNice = 5;
constexpr const char* kOffScreen = ": the region lies wholly off the screen";
constexpr const char* kUnsavedSoundQuestion =
    "The sound of the last recording has not been written. Drop it and start a new recording?";
constexpr const char* kDroppedMessage =
    "Your capture is likely to be inaccurate because it dropped a significant number of frames.  "
    "Consider lowering your target frame rate.";
constexpr const char* kSoundStoppedStatus = ", the sound stopped";
constexpr const char* kSecondStoppedStatus = ", the second sound source stopped";
constexpr const char* kSecondMissingStatus = ", the second sound source is not connected";
constexpr const char* kSecondLeftOutStatus = ", the second sound source is recorded from the next recording";
constexpr const char* kSoundStoppedMessage =
    "The sound stopped during the recording (the sound server went away?): the rest of the recording is "
    "silent.";
constexpr const char* kSoundBackMessage =
    "The sound stopped for a part of the recording (the sound server went away?): that part is silent.";
constexpr const char* kSecondStoppedMessage =
    "The second sound source stopped during the recording: the rest of the recording has the computer's "
    "sound only.";
constexpr const char* kSecondMissingMessage =
    "The second sound source is not connected: the recording has the computer's sound only.";
constexpr const char* kSecondBackMessage =
    "The second sound source was missing for a part of the recording: that part has the computer's sound "
    "only.";

// Sets a flag back to false however the scope is left.
template <class Flag>
struct ClearOnExit {
    Flag& flag;
    ~ClearOnExit() { flag = false; }
};

// Lets go of a target's lock unless the start went through.
struct LockUntilStarted {
    TargetLock& lock;
    bool started = false;
    ~LockUntilStarted() {
        if (!started) lock.unlock();
    }
};

}  // namespace

bool MyFrame::parseFrameRate(const std::string& text, int& rate) {
    const std::string t = ParseHelper::trim(text);
    int v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return false;
    if (v < 1 || v > kMaxFrameRate) return false;
    rate = v;
    return true;
}

namespace {

// Inside a catch: why the step failed (otherwise: when the exception tells
// nothing).
std::string failureText(const char* otherwise) {
    try {
        throw;
    } catch (const OMException& e) {
        return e.message.empty() ? otherwise : e.message;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return otherwise;
    }
}

// The grab thread of a recording: wakes at each frame's due time, when a
// tick frees an entry of a full ring (and every 15 ms, for when it had to
// skip one) and takes the pictures due, so that no other work of a tick
// delays them. Made and stopped by the capture thread; ends at stop(); a
// failure is handed to the capture thread.
class GrabThread {
public:
    explicit GrabThread(MyFrame* frame) : frame_(frame), timer_(kTickMs) {
        frame_->wakeGrabs = [this] { timer_.wake(); };
        thread_ = std::thread([this] {
            run(frame_);
            ended_ = true;
        });
    }
    ~GrabThread() { stop(); }
    // Ends the thread (the capture surface is then free for the caller); one
    // stranded on a lost display is left where it is.
    void stop() {
        stopping_ = true;
        timer_.stop();
        platform::joinUnlessStranded(thread_, ended_);
        frame_->wakeGrabs = nullptr;
    }
    bool failed() const { return failed_.load(); }
    // Read once failed() is true.
    const std::string& failure() const { return failure_; }

private:
    void run(MyFrame* frame) {
        pthread_setname_np(pthread_self(), "zorvik-grab");
        if (!timer_.valid()) {
            failure_ = "the grab timer could not be set up";
            failed_ = true;
            return;
        }
        try {
            while (timer_.wait() > 0) {
                while (frame->grabDue()) {
                }
                if (const uint64_t at = frame->nextPictureDue()) timer_.wakeAt(at);
            }
            if (!stopping_) failure_ = "the grab timer failed";
        } catch (...) {
            failure_ = failureText("a screen grab failed");
        }
        if (!failure_.empty()) failed_ = true;
    }

    MyFrame* frame_;
    platform::PeriodicTimer timer_;
    std::atomic<bool> stopping_{false};
    std::string failure_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// The capture thread: one tick every 15 ms until the recording ends, beside
// its grab thread. A tick that throws ends the recording as a failing
// writer does.
void ThreadProc1() {
    g_threadOpen = true;
    pthread_setname_np(pthread_self(), "zorvik-capture");
    MyFrame* frame = g_frame;
    std::string failure;
    try {
        GrabThread grabber(frame);
        platform::PeriodicTimer timer(kTickMs);
        if (!timer.valid()) throw OMException("the capture timer could not be set up");
        for (;;) {
            if (timer.wait() == 0) throw OMException("the capture timer failed");
            frame = g_frame;
            if (!frame || frame->writeFailed.load()) break;
            if (grabber.failed()) throw OMException(grabber.failure());
            if (!frame->capturing.load()) {
                // Stopped: the frames up to now still go into the file, the
                // grab thread's pictures and, when none came, one now, each
                // once its sound has come (for a bounded while).
                grabber.stop();
                while (!frame->zorvikData(true)) platform::sleepMs(kStopSoundPollMs);
                break;
            }
            frame->zorvikData(false);
        }
    } catch (...) {
        failure = failureText("a capture step failed");
    }
    if (!failure.empty() && frame) {
        // Read by the stop once this thread has ended.
        frame->tickFailure = failure;
        frame->CallAfter([frame] { frame->finishAfterWriteFailure(); });
    }
    g_threadOpen = false;
}

// For the tests: as a stop begins to wait for the capture thread, the
// thread that waits opens the file ZORVIK_TEST_STOP_HOOK names (made when
// missing) for writing and closes it; a FIFO there holds the stop at that
// moment until a test opens it to read.
void stopHook() {
    const char* name = std::getenv("ZORVIK_TEST_STOP_HOOK");
    if (!name || !*name) return;
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

// Once the display is lost, their connections and what is on them are left
// as they are: no X call may be made on them.
void ScreenGrabDeleter::operator()(ScreenGrab* g) const {
    if (!platform::displayLost()) delete g;
}
void ScreenGrabDeleter::operator()(KeyPoller* k) const {
    if (!platform::displayLost()) delete k;
}

int MyFrame::frameBytesFor(int64_t n) const {
    const int64_t rate = sampleRate;
    const int64_t samples = (n + 1) * rate / frameRate - n * rate / frameRate;
    return int(samples) * bytesPerSample;
}

void MyFrame::startCapture(bool check) {
    if (g_Capturing || starting || stopping) return;
    inTick = false;
    starting = true;
    const ClearOnExit<bool> done{starting};

    // The frame rate is checked before anything is touched.
    int rate = 0;
    if (!parseFrameRate(frameRateEdit->getValue(), rate)) {
        GXMessage::box("The frame rate must be a whole number from 1 to 120");
        return;
    }
    if (!primarySource) {
        GXMessage::box("There is no sound output to capture (is the sound server running?), so a "
                       "recording cannot start");
        return;
    }

    delete currentFrame;
    currentFrame = nullptr;
    // Sound held from the last recording goes only once this one has started.
    bool dropHeld = false;
    if (wavUnsaved) {
        if (!GXMessage::confirm(kUnsavedSoundQuestion)) return;
        dropHeld = true;
    }
    wavOnly = false;
    audioStarted = false;
    pauseStart = 0;
    wavData.clear();

    const std::string target = targetPicker->getValue();
    if (!claimTarget(target)) return;
    LockUntilStarted locked{targetLock};
    if (check && FileHelper::fileExists(target)) {
        bool yes = false;
        try {
            yes = getGXGlobals()->showMessage(0);
        } catch (const OMException& e) {
            GXMessage::box(e.message);
        }
        if (!yes) return;
    }
    wavOnly = ParseHelper::endsWith(target, ".wav", true);

    editToPoints();
    // What makes a region too small beyond its size, said after the text.
    const char* widthWhy = x2 < x1 ? ": the second corner is left of the first" : "";
    const char* heightWhy = y2 < y1 ? ": the second corner is above the first" : "";
    if (clipRegionToScreen()) {
        if (!*widthWhy) widthWhy = kOffScreen;
        if (!*heightWhy) heightWhy = kOffScreen;
    }
    sourceWidth = x2 - x1 + 1;
    sourceHeight = y2 - y1 + 1;
    if (sourceWidth < kMinRegion) {
        GXMessage::box(std::string("Width is too small") + widthWhy);
        return;
    }
    if (sourceHeight < kMinRegion) {
        GXMessage::box(std::string("Height is too small") + heightWhy);
        return;
    }

    AspectScaler scaler;
    scaler.sourceWidth = float(sourceWidth);
    scaler.sourceHeight = float(sourceHeight);
    outputWidth = sourceWidth = sourceWidth / 2 * 2;
    outputHeight = sourceHeight = sourceHeight / 2 * 2;
    scaleX = scaleY = 1.0f;
    const std::string scale = scaleCombo->getKey();
    bool preset = true;
    if (scale == "640x480") {
        scaler.maxWidth = 640;
        scaler.maxHeight = 480;
    } else if (scale == "320x240") {
        scaler.maxWidth = 320;
        scaler.maxHeight = 240;
    } else if (scale == "1280x720") {
        scaler.maxWidth = 1280;
        scaler.maxHeight = 720;
    } else if (scale == "fiftyP") {
        scaler.maxWidth = float(sourceWidth / 2 / 2 * 2);
        scaler.maxHeight = float(sourceHeight / 2 / 2 * 2);
    } else {
        preset = false;  // "none", or an unknown key from an edited profile
    }
    if (preset) {
        scaler.calcReal();
        scaleX = scaler.scaleX;
        scaleY = scaler.scaleY;
        outputWidth = int(scaler.maxWidth);
        outputHeight = int(scaler.maxHeight);
    }

    frameRate = rate;
    // The sound first: the file gets the rate of the stream opened for it.
    pauseButton->SetLabel("Pause");
    secondLostSeen = secondOpened = secondLeftOut = false;
    // A start refused from here on stops the sound again.
    auto refuse = [this](const std::string& why) {
        stopSoundCapture();
        GXMessage::box(why);
    };
    if (!startSoundCapture()) {
        refuse("The sound output could not be captured, so the recording did not start");
        return;
    }
    if (primarySource->getSampleRate() > 0) sampleRate = primarySource->getSampleRate();
    const int channels = primarySource->getNumChannels();

    // The encoder's threads, started by the open, yield to the screen grabs.
    const std::vector<pid_t> threadsBefore = platform::threadIds();
    if (wavOnly) {
        // The file is written at the stop: find out now that it cannot be.
        const std::string unwritable = FileHelper::whyNotWritable(target);
        if (!unwritable.empty()) {
            refuse("Can't open file " + target + ": " + unwritable);
            return;
        }
    } else {
        try {
            if (!mediaWriter.openVideoFile(target.c_str(), outputWidth, outputHeight, frameRate, sampleRate,
                                           channels, ParseHelper::stoi(qualityCombo->getKey(), -1))) {
                refuse("Can't open target file");
                return;
            }
        } catch (const OMException& e) {
            refuse(e.message);
            return;
        } catch (...) {
            stopSoundCapture();
            throw;
        }
    }

    if (!wavOnly) platform::lowerNewThreads(threadsBefore, kEncoderNice);

    // From here on, a failure undoes everything begun so far.
    try {
        // The grab surface: the capture thread's own X connection.
        std::unique_ptr<ScreenGrab, ScreenGrabDeleter> surface(ScreenGrab::open());
        if (!surface) {
            undoStart();
            GXMessage::box("Can't read the screen: no X display");
            return;
        }

        g_Capturing = true;
        capturing = true;
        surface->awake = std::make_unique<platform::WakeLock>(surface->display.get());
        grab = std::move(surface);

        bytesPerSample = primarySource->getBytesPerSample();
        if (bytesPerSample <= 0) bytesPerSample = channels * 2;
        // The largest share of sound one frame can get.
        bytesPerFrame = (sampleRate + frameRate - 1) / frameRate * bytesPerSample;
        resetTicks();

        // What came since the sound started stays queued (each track drops
        // the sound played before the start), and the loopback's first sound
        // is waited for a moment (a kept stream brings it within a fragment
        // or two): the first frame is not written silent for want of it.
        primarySource->zorvikCaptureData();
        for (int waited = 0; waited < kFirstSoundWaitMs && primarySource->getZorvikBytes() == 0; waited += 5) {
            platform::sleepMs(5);
            primarySource->zorvikCaptureData();
        }
        if (!clockMicros) clockMicros = platform::micros;
        startTime = uint32_t(clockMicros() / 1000);

        delete[] secondaryBuffer;
        secondaryBuffer = nullptr;  // not left dangling when the next line throws
        secondaryBuffer = new char[size_t(bytesPerFrame)];
        currentFrame = new MFrame(outputWidth, outputHeight, bytesPerFrame);
        showCursor = showCursorBox->isChecked();
        writeFailed = false;
        directCapture = !wavOnly && outputWidth == sourceWidth && outputHeight == sourceHeight;

        startCaptureThread();
        // Only a start that went through replaces an earlier file.
        if (!wavOnly && !mediaWriter.keep()) {
            undoStart();
            GXMessage::box("Can't open target file");
            return;
        }
        if (!wavOnly) recordedFile = mediaWriter.readBack();
        locked.started = true;
        if (dropHeld) dropHeldSound();
    } catch (...) {
        undoStart();
        throw;
    }
}

void MyFrame::startCaptureThread() {
    captureEnded = false;
    captureThread = std::thread([this] {
        ThreadProc1();
        captureEnded = true;
    });
}

void MyFrame::undoStart() {
    capturing = false;
    g_Capturing = false;
    platform::joinUnlessStranded(captureThread, captureEnded);
    stopSoundCapture();
    // A writer not kept removes its own file; the target was never touched.
    if (!wavOnly) mediaWriter.close();
    grab.reset();  // with it the wake lock
    wavData.clear();
    delete currentFrame;
    currentFrame = nullptr;
    if (!platform::displayLost()) pauseButton->SetLabel("Pause");
}

bool MyFrame::clipRegionToScreen() {
    // Each corner is kept on the screen, so that the sizes cannot overflow.
    const wxSize screen = wxScreenDC().GetSize();
    const int right = std::max(screen.GetWidth() - 1, 0);
    const int bottom = std::max(screen.GetHeight() - 1, 0);
    const bool off = std::max(x1, x2) < 0 || std::min(x1, x2) > right || std::max(y1, y2) < 0 ||
                     std::min(y1, y2) > bottom;
    x1 = std::clamp(x1, 0, right);
    x2 = std::clamp(x2, 0, right);
    y1 = std::clamp(y1, 0, bottom);
    y2 = std::clamp(y2, 0, bottom);
    return off;
}

void MyFrame::resetTicks() {
    framesWritten = soundFramesWritten = 0;
    soundLostSeen = false;
    tickFailure.clear();
    stopAtUs = 0;
    // The mix is fixed for the whole recording when it starts: a second
    // source chosen, whether it is there now or comes at a resume.
    mixSecond = secondWanted.load();
    beginTracks();
    // The ring holds a quarter of a second of frames at any rate.
    const int ring = std::max(kMinPendingPictures, (frameRate * kPendingPicturesMs + 999) / 1000);
    std::lock_guard<std::mutex> lock(pictureLock);
    pending.assign(size_t(ring), PendingPicture());
    pictureSlots.resize(size_t(ring) + 1);
    pendingHead = pendingCount = 0;
    picturedUpTo = 0;
    lastSlot = -1;
    grabLateness.clear();
    const char* timesFile = std::getenv("ZORVIK_GRAB_TIMES");
    grabTimesFile = timesFile ? timesFile : "";
    if (!grabTimesFile.empty()) grabLateness.reserve(size_t(frameRate) * 3600);
}

uint64_t MyFrame::elapsedMicros(uint64_t nowUs) const {
    // The millisecond counter wraps; the microseconds within it do not.
    const uint32_t nowMs = uint32_t(nowUs / 1000);
    return uint64_t(uint32_t(nowMs - startTime.load())) * 1000 + nowUs % 1000;
}

bool MyFrame::zorvikData(bool last) {
    if (inTick.exchange(true)) return false;
    const ClearOnExit<std::atomic<bool>> tickEnd{inTick};
    const uint32_t paused = pauseStart.load();
    if (paused != 0 && !last) return false;
    // The last ticks work as of the stop, or, when stopped while paused, as
    // of when the pause began: they write the frames due then.
    const uint64_t clockUs = clockMicros();
    const uint64_t stoppedUs = last ? stopAtUs.load() : 0;
    uint64_t nowUs = stoppedUs ? std::min(stoppedUs, clockUs) : clockUs;
    if (paused != 0) nowUs -= std::min<uint64_t>(nowUs, uint64_t(uint32_t(uint32_t(nowUs / 1000) - paused)) * 1000);
    const uint64_t elapsedUs = elapsedMicros(nowUs);
    const double due = double(elapsedUs) / 1e6 * frameRate;
    // The sound of the last frames is still on its way at the stop: they
    // wait for it as any frame does, as long as the stop's bound allows.
    // Stopped while paused, the sources stopped at the pause: nothing more
    // comes.
    const bool waitForSound =
        last && paused == 0 && stoppedUs != 0 && clockUs < stoppedUs + uint64_t(kStopSoundWaitMs) * 1000;
    const uint64_t soundNowUs = waitForSound ? clockUs : nowUs;

    // A source that stops delivering by itself (its server or device went
    // away) is not waited for: the recording goes on with silence, and
    // with its sound again should it come back (another output made the
    // default in place of the one that went).
    if (!primaryTrack.lost() && primarySource->hasFailed()) {
        primaryTrack.markLost();
        soundLostSeen = true;
    } else if (primaryTrack.lost() && !primarySource->hasFailed()) {
        primaryTrack.markBack();
    }
    if (secondarySource && !secondTrack.lost() && secondarySource->hasFailed()) {
        secondTrack.markLost();
        secondLostSeen = true;
    }

    // The pictures first: every frame due whose picture has been taken goes
    // to the writer at once (at most three a tick; the last tick all that
    // are due), its sound once it has come (below), so that sound that
    // comes late holds no picture back.
    int n = 0;
    const int most = last ? INT_MAX : 3;
    while (due > framesWritten) {
        if (++n > most) break;
        // A frame waits while the encoders are behind, so that the screen
        // grabs keep their times; the last tick waits for them instead.
        if (!wavOnly && !last && !mediaWriter.hasRoom()) break;
        PendingPicture pic;
        {
            std::lock_guard<std::mutex> lock(pictureLock);
            if (pendingCount == 0 && last && paused != 0 && lastSlot >= 0) {
                // Stopped while paused: the frames due by the pause repeat
                // the last picture taken before it.
                pending[pendingHead] = {lastSlot, framesWritten, 1};
                pendingCount = 1;
                picturedUpTo = framesWritten + 1;
            }
            if (pendingCount > 0) pic = pending[pendingHead];
        }
        if (pic.count == 0) {
            // No picture yet: the grab thread takes it (the last tick, after
            // that thread has ended, takes one now for every frame left).
            if (!last || !takePicture(due, elapsedUs)) break;
            std::lock_guard<std::mutex> lock(pictureLock);
            pic = pending[pendingHead];
        }
        // The picture stays as it is while it waits or is the last one
        // written: the grab thread uses neither.
        ++framesWritten;
        saveImage(pictureSlots[size_t(pic.slot)]);
        if (framesWritten >= pic.first + pic.count) {
            bool wasFull = false;
            {
                std::lock_guard<std::mutex> lock(pictureLock);
                wasFull = pendingCount == int(pending.size());
                lastSlot = pic.slot;
                pendingHead = (pendingHead + 1) % int(pending.size());
                --pendingCount;
            }
            // The grab thread waits for a free entry: it takes the picture due now.
            if (wasFull && wakeGrabs) wakeGrabs();
        }
        if (writeFailed) break;
    }

    // Then the sound of the frames written, each frame's once it has come
    // (each source's, for a while).
    primaryTrack.look();
    secondTrack.look();
    while (!writeFailed && soundFramesWritten < framesWritten) {
        const int fb = frameBytesFor(soundFramesWritten);
        const SoundTrack::When when{soundFramesWritten, soundNowUs, elapsedMicros(soundNowUs), last && !waitForSound,
                                    last};
        if (!primaryTrack.ready(fb, when)) break;
        if (secondTrack.bound() && !secondTrack.ready(fb, when)) break;
        primaryTrack.take(currentFrame->audio.get(), fb);
        if (primaryTrack.started()) audioStarted = true;
        ++soundFramesWritten;
        saveSound(fb);
    }
    if (writeFailed) {
        // The user-interface thread finishes the recording and tells why.
        CallAfter([this] { finishAfterWriteFailure(); });
    }

    // A last tick that may not wait is the end, whatever it could write.
    const bool done =
        (framesWritten >= due && soundFramesWritten >= framesWritten) || writeFailed || (last && !waitForSound);
    if (last) return done;
    const double secs = double(elapsedUs) / 1e6;
    if (++tickCount >= 10) {
        tickCount = 0;
        const double fps = secs > 0 ? framesWritten / secs : 0.0;
        std::string text = "Capturing frame: " + ParseHelper::itos(framesWritten) + " " +
                           ParseHelper::dtos(secs, 2) + " seconds " + ParseHelper::dtos(fps, 2) + " fps";
        if (primaryTrack.lost()) text += kSoundStoppedStatus;
        else if (secondTrack.lost() || (secondWanted && !secondarySource))
            text += secondOpened ? kSecondStoppedStatus : kSecondMissingStatus;
        else if (secondLeftOut)
            text += kSecondLeftOutStatus;
        CallAfter([this, text] {
            if (capturing) setStatus(text);
        });
    }
    return done;
}

bool MyFrame::grabDue() {
    if (pauseStart.load() != 0) return false;
    const uint64_t elapsedUs = elapsedMicros(clockMicros());
    return takePicture(double(elapsedUs) / 1e6 * frameRate, elapsedUs);
}

bool MyFrame::takePicture(double due, uint64_t elapsedUs) {
    // Nothing is grabbed from a lost display.
    if (!wavOnly && platform::displayLost()) return false;
    int free = 0;
    int first = 0;
    {
        std::lock_guard<std::mutex> lock(pictureLock);
        if (due <= picturedUpTo || pendingCount >= int(pending.size())) return false;
        first = picturedUpTo;
        if (!grabTimesFile.empty()) {
            const double late = double(elapsedUs) - double(first) * 1e6 / frameRate;
            grabLateness.push_back({first, uint32_t(std::max(0.0, late))});
        }
        // A free buffer: neither waiting nor the last written.
        for (;; ++free) {
            bool used = free == lastSlot;
            for (int i = 0; i < pendingCount && !used; ++i)
                used = pending[size_t((pendingHead + i) % int(pending.size()))].slot == free;
            if (!used) break;
        }
    }
    if (!wavOnly) captureImage(free);
    // One grab serves every frame due without a picture.
    const int count = std::max(1, int(std::ceil(due)) - first);
    std::lock_guard<std::mutex> lock(pictureLock);
    pending[size_t((pendingHead + pendingCount) % int(pending.size()))] = {free, first, count};
    ++pendingCount;
    picturedUpTo = first + count;
    return true;
}

uint64_t MyFrame::nextPictureDue() {
    int next = 0;
    {
        std::lock_guard<std::mutex> lock(pictureLock);
        if (pauseStart.load() != 0 || pendingCount >= int(pending.size())) return 0;
        next = picturedUpTo;
    }
    const uint64_t nowUs = clockMicros();
    const uint64_t elapsedUs = elapsedMicros(nowUs);
    // Frame k is due once more than k frame times have passed.
    const uint64_t dueUs = uint64_t(next) * 1000000u / uint64_t(frameRate) + 1;
    if (dueUs <= elapsedUs) return nowUs;  // already due (it became so after the last look)
    return nowUs + (dueUs - elapsedUs);
}

void MyFrame::beginTracks() {
    // The loopback source needs more than a frame's share queued before a
    // frame takes it; the second source its share.
    primaryTrack.begin(primarySource, sampleRate, bytesPerSample, frameRate, true);
    secondTrack.begin(secondarySource, sampleRate, bytesPerSample, frameRate, false);
}

void MyFrame::captureImage(int index) {
    PictureSlot& slot = pictureSlots[size_t(index)];
    platform::PixelRows rows;
    // The server writes the picture into the slot's own buffer of the
    // grabber, where it stays until the slot is used again: no copy.
    if (directCapture && grab->grabber->grabBgrxInto(index, x1, y1, sourceWidth, sourceHeight, rows)) {
        if (showCursor && grab->cursor && grab->cursor->available()) grab->cursor->draw(rows, x1, y1, 1.0, 1.0);
        slot.pixels = rows.data;
        slot.bgrx = true;
        slot.stride = rows.stride;
        return;
    }
    // Otherwise (scaled, partly off the screen, another pixel layout) RGB24.
    const size_t bytes = size_t(outputWidth) * size_t(outputHeight) * 3;
    if (slot.rgbSize < bytes) {
        slot.rgb.reset(new uint8_t[bytes]);
        slot.rgbSize = bytes;
    }
    slot.pixels = slot.rgb.get();
    grab->grabber->grab(x1, y1, sourceWidth, sourceHeight, slot.pixels, outputWidth, outputHeight);
    slot.bgrx = false;
    slot.stride = size_t(outputWidth) * 3;
    if (showCursor) getCursorImage(slot.pixels);
}

void MyFrame::getCursorImage(uint8_t* rgb) {
    if (!grab->cursor || !grab->cursor->available()) return;
    grab->cursor->draw(rgb, outputWidth, outputHeight, x1, y1, scaleX, scaleY);
}

void MyFrame::saveImage(const PictureSlot& slot) {
    if (wavOnly) return;
    if (slot.bgrx)
        mediaWriter.writeFrameBgrx(slot.pixels, slot.stride, nullptr, 0);
    else
        mediaWriter.writeFrame(reinterpret_cast<char*>(slot.pixels), nullptr, 0);
    if (mediaWriter.hasFailed()) writeFailed = true;
}

void MyFrame::saveSound(int frameBytes) {
    char* audio = currentFrame->audio.get();
    if (mixSecond) {
        // Half of each source in every frame, before the second source's
        // first sound, after it is lost and while it is gone alike: the
        // computer's sound keeps one level through the recording.
        if (secondTrack.bound())
            secondTrack.take(secondaryBuffer, frameBytes);
        else
            std::memset(secondaryBuffer, 0, size_t(frameBytes));
        WaveFile::mergeBuffers(audio, secondaryBuffer, frameBytes / 2, 2, 2);
    }
    if (wavOnly) {
        if (!wavData.writeToEnd(audio, frameBytes)) writeFailed = true;
    } else {
        mediaWriter.writeSound(audio, frameBytes / bytesPerSample);
        if (mediaWriter.hasFailed()) writeFailed = true;
    }
}

void MyFrame::finishAfterWriteFailure() {
    if (capturing) stopCapture();
}

void MyFrame::stopCapture(bool warn) {
    // Not on the way out (closing, a signal), where the window is going.
    drawWhileSaving = warn;
    const ClearOnExit<bool> drawn{drawWhileSaving};
    if (!capturing && wavUnsaved && warn && !starting && !stopping) {
        // Another try at a sound that could not be written.
        std::string said;
        if (saveWav(said) && said.empty()) said = "The sound was written to " + targetPicker->getValue();
        // A signal came while it was written: no box may hold the exit.
        if (quietExit)
            std::fprintf(stderr, "zorvik: %s\n", said.c_str());
        else
            GXMessage::box(said);
        return;
    }
    if (!capturing) return;
    stopping = true;
    const ClearOnExit<bool> done{stopping};
    stopAtUs = clockMicros();
    capturing = false;
    g_Capturing = false;
    // The recorded time ends now, or where a pause began.
    const uint32_t end = pauseStart.load() != 0 ? pauseStart.load() : uint32_t(clockMicros() / 1000);
    stopElapsed = double(uint32_t(end - startTime.load())) / 1000.0;
    stopSaid.clear();
    stopStep = StopStep::kEndingCapture;
    runStop();
}

void MyFrame::runStop() {
    if (stopStep == StopStep::kEndingCapture) {
        // The thread ends first (writing the frames due by then, whose sound
        // may be waited for a moment); only then do the sources and the file
        // go. (One stranded on a lost display in its last grab writes nothing
        // more.)
        waitAside(
            [this] {
                stopHook();
                platform::joinUnlessStranded(captureThread, captureEnded);
                stopStep = StopStep::kCaptureEnded;
            },
            drawWhileSaving, &uiTimer);
    }
    if (stopStep == StopStep::kCaptureEnded) {
        writeGrabTimes();
        // Stopped while paused, the recording ended at the pause, which noted
        // how the sources were then.
        if (pauseStart.load() == 0) noteSourcesAtEnd();
        stopSoundCapture();
        pauseStart = 0;
        stopStep = StopStep::kSaving;
        if (!platform::displayLost()) pauseButton->SetLabel("Pause");
    }

    // The file first, the grab surface (an X connection, whose close may
    // be the first to find the display gone) after it.
    if (stopStep == StopStep::kSaving) {
        if (wavOnly) {
            // From here on the held sound's own way (written again at F6, a
            // close or the way out) keeps it.
            holdRecordedSound();
            stopStep = StopStep::kSaved;
            saveWav(stopSaid);
        } else {
            waitAside(
                [this] {
                    mediaWriter.close();
                    stopStep = StopStep::kKeepingName;
                },
                drawWhileSaving, &uiTimer);
        }
    }
    if (stopStep == StopStep::kKeepingName) {
        if (mediaWriter.hasFailed()) {
            stopSaid = "The recording ended early: " + mediaWriter.getFailure() +
                       ". The file keeps the recording up to about " +
                       std::to_string(std::lround(mediaWriter.getWrittenSeconds())) +
                       " s, less at most its last few seconds.";
        } else {
            keepRecordingThatLostItsName();
        }
        stopStep = StopStep::kSaved;
    }
    recordedFile.reset();
    grab.reset();  // with it the wake lock
    targetLock.unlock();
    if (stopSaid.empty() && wavOnly && writeFailed)
        stopSaid = "The recording ended early: the sound of the recording did not fit in memory";
    if (stopSaid.empty() && !tickFailure.empty()) stopSaid = "The recording ended early: " + tickFailure;
    stopStep = StopStep::kNone;

    const std::string failure = stopSaid;
    const int dropped = int(frameRate * stopElapsed) - framesWritten;
    if (!drawWhileSaving || quietExit) {
        // Closing or on a signal (also one that came while the file was
        // saved): no box may hold the exit.
        if (!failure.empty()) std::fprintf(stderr, "zorvik: %s\n", failure.c_str());
    } else if (!failure.empty()) {
        GXMessage::box(failure);
    } else if (soundLostSeen) {
        // Back at a resume, or gone for the rest.
        GXMessage::box(soundAtEnd ? kSoundBackMessage : kSoundStoppedMessage);
    } else if (secondLostSeen) {
        // Said as it ended: never there, back after a resume, or gone.
        GXMessage::box(!secondOpened ? kSecondMissingMessage : secondAtEnd ? kSecondBackMessage : kSecondStoppedMessage);
    } else if (dropped > 2) {
        GXMessage::box(kDroppedMessage);
    }
}

void MyFrame::writeGrabTimes() {
    if (grabTimesFile.empty()) return;
    if (FILE* f = std::fopen(grabTimesFile.c_str(), "w")) {
        for (const GrabTime& g : grabLateness) std::fprintf(f, "%d %u\n", g.frame, g.lateUs);
        std::fclose(f);
    }
    grabLateness.clear();
}

void MyFrame::noteSourcesAtEnd() {
    soundAtEnd = !primaryTrack.lost() && !(primarySource && primarySource->hasFailed());
    secondAtEnd = secondarySource && !secondTrack.lost() && !secondarySource->hasFailed();
}

void MyFrame::keepSoundAtPause() {
    const uint64_t pausedUs = uint64_t(uint32_t(pauseStart.load() - startTime.load())) * 1000;
    // The sound up to the cut is still on its way: it is waited for a
    // moment.
    SoundTrack::When w;
    for (;;) {
        w.nowUs = clockMicros();
        w.elapsedUs = elapsedMicros(w.nowUs);
        w.frame = soundFramesWritten;
        if (w.elapsedUs >= pausedUs + uint64_t(SoundTrack::kPauseCutMs + kPauseSoundWaitMs) * 1000u) break;
        if (primaryTrack.heardUpTo(w, pausedUs) && secondTrack.heardUpTo(w, pausedUs)) break;
        platform::sleepMs(1);
    }
    primaryTrack.pause(w, pausedUs);
    secondTrack.pause(w, pausedUs);
}

void MyFrame::togglePause() {
    // Outside a recording the button does nothing.
    if (!capturing) return;
    if (pauseStart.load() == 0) {
        const uint32_t now = uint32_t(clockMicros() / 1000);
        pauseStart = now != 0 ? now : 1;
        // The tick in flight ends before the tracks keep their sound and the
        // sources go.
        while (inTick.load()) platform::sleepMs(1);
        noteSourcesAtEnd();
        keepSoundAtPause();
        stopSoundCapture();
        pauseButton->SetLabel("Resume");
    } else {
        // The sources run again before ticks may use them, at the
        // recording's rate whatever the output's is now.
        if (!startSoundCapture(sampleRate)) {
            stopSoundCapture();
            GXMessage::box("The sound output could not be captured, so the recording stays paused");
            return;
        }
        // The new streams follow the sound kept at the pause; the recording's
        // clock leaves the paused stretch out.
        const uint32_t now = uint32_t(clockMicros() / 1000);
        const uint32_t skipped = now - pauseStart.load();
        primaryTrack.resume(primarySource, uint64_t(skipped) * 1000);
        secondTrack.resume(secondarySource, uint64_t(skipped) * 1000);
        startTime = startTime.load() + skipped;
        pauseStart = 0;
        pauseButton->SetLabel("Pause");
    }
}

namespace {

// Hands the key events of every window of the program to the main window,
// beside the key poll: a tap between two polls still counts.
class KeyEvents : public wxEventFilter {
public:
    explicit KeyEvents(MyFrame* frame) : frame_(frame) { wxEvtHandler::AddFilter(this); }
    ~KeyEvents() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        const wxEventType type = event.GetEventType();
        if (type == wxEVT_CHAR_HOOK || type == wxEVT_KEY_DOWN || type == wxEVT_KEY_UP)
            frame_->keyEvent(static_cast<wxKeyEvent&>(event).GetKeyCode(), type != wxEVT_KEY_UP);
        return Event_Skip;
    }

private:
    MyFrame* frame_;
};

}  // namespace

void MyFrame::watchKeys() { keyEvents = std::make_unique<KeyEvents>(this); }

KeyPoller* MyFrame::keys() {
    if (!keyPoller) keyPoller.reset(KeyPoller::open());
    return keyPoller.get();
}

void MyFrame::keyEvent(int keyCode, bool down) {
    if (keyCode != WXK_F5 && keyCode != WXK_F6) return;
    KeyPoller* k = keys();
    if (!k) return;
    platform::KeyEdge& edge = keyCode == WXK_F5 ? k->f5 : k->f6;
    if (!down) {
        edge.releaseEvent();
        return;
    }
    edge.pressEvent();
    if (keyCode == WXK_F5 && positionOpen) edge.forget();
}

void MyFrame::onTimer(wxTimerEvent&) {
    // A connection of another thread broke: the display is gone.
    platform::checkDisplayLoss();
    sayOpenFailures();
    KeyPoller* k = keys();
    if (!k) return;
    // The keys act only while a window of this program has the keyboard; a
    // press since the last poll (a key event) acts too, a key held across
    // polls once.
    bool f5 = k->keys->isDown(platform::KeyState::kF5);
    bool f6 = k->keys->isDown(platform::KeyState::kF6);
    if ((f5 || f6) && !platform::ownProcessWindowActive(k->display.get())) f5 = f6 = false;
    f5 = k->f5.pressed(f5);
    f6 = k->f6.pressed(f6);
    // Behind the overlay the recording would show its frozen picture.
    if (positionOpen) f5 = false;
    // As with the buttons, a failure is shown and the program goes on.
    try {
        if (f5) startCapture(false);
        if (f6) stopCapture();
    } catch (const OMException& e) {
        GXMessage::box(e.message);
    } catch (const std::exception& e) {
        GXMessage::box(e.what());
    }
}
