// The recording controller: start, the capture thread and its ticks, pause,
// stop and the F5/F6 keys.
#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include <wx/dcscreen.h>

#include "app/MyFrame.h"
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
#include "sound/CSound.h"
#include "sound/WaveFile.h"
// X11 last: its macros clash with the toolkit's names.
#include "app/ScreenGrab.h"

namespace {

constexpr int kMaxFrameRate = 120;
constexpr int kTickMs = 15;
constexpr int kMinRegion = 20;
constexpr const char* kDroppedMessage =
    "Your capture is likely to be inaccurate because it dropped a significant number of frames.  "
    "Consider lowering your target frame rate.";

// A whole number from 1 to kMaxFrameRate, blanks around it allowed.
bool parseFrameRate(const std::string& text, int& rate) {
    const std::string t = ParseHelper::trim(text);
    int v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return false;
    if (v < 1 || v > kMaxFrameRate) return false;
    rate = v;
    return true;
}

// The capture thread: one tick every 15 ms until the recording ends.
void ThreadProc1() {
    g_threadOpen = true;
    pthread_setname_np(pthread_self(), "zorvik-capture");
    try {
        platform::PeriodicTimer timer(kTickMs);
        while (timer.wait() > 0) {
            MyFrame* frame = g_frame;
            if (!frame || frame->writeFailed.load()) break;
            if (!frame->capturing.load()) {
                // Stopped: the frames up to now still go into the file.
                frame->zorvikData(true);
                break;
            }
            frame->zorvikData();
        }
    } catch (...) {
        // Never past the thread's edge; the recording simply stops writing.
    }
    g_threadOpen = false;
}

}  // namespace

void ScreenGrabDeleter::operator()(ScreenGrab* g) const { delete g; }
void ScreenGrabDeleter::operator()(KeyPoller* k) const { delete k; }

int MyFrame::frameBytesFor(int64_t n) const {
    const int64_t rate = sampleRate;
    const int64_t samples = (n + 1) * rate / frameRate - n * rate / frameRate;
    return int(samples) * bytesPerSample;
}

void MyFrame::startCapture(bool check) {
    if (g_Capturing || starting || stopping) return;
    inTick = false;
    starting = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{starting};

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
    wavOnly = false;
    audioStarted = false;
    pauseStart = 0;
    wavData.clear();

    const std::string target = targetPicker->getValue();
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
    clipRegionToScreen();
    sourceWidth = x2 - x1 + 1;
    sourceHeight = y2 - y1 + 1;
    if (sourceWidth < kMinRegion) {
        GXMessage::box("Width is too small");
        return;
    }
    if (sourceHeight < kMinRegion) {
        GXMessage::box("Height is too small");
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
    if (primarySource->getSampleRate() > 0) sampleRate = primarySource->getSampleRate();
    const int channels = primarySource->getNumChannels();

    bool made = false;  // the writer makes the target: a failed start removes it
    if (wavOnly) {
        // The file is written at the stop: find out now that it cannot be.
        if (!FileHelper::canWrite(target)) {
            GXMessage::box("Can't open file " + target);
            return;
        }
    } else {
        made = !FileHelper::fileExists(target);
        try {
            if (!mediaWriter.openVideoFile(target.c_str(), outputWidth, outputHeight, frameRate, sampleRate,
                                           channels, ParseHelper::stoi(qualityCombo->getKey(), -1))) {
                GXMessage::box("Can't open target file");
                return;
            }
        } catch (const OMException& e) {
            GXMessage::box(e.message);
            return;
        }
    }

    // From here on, a failure undoes everything begun so far.
    try {
        // The grab surface: the capture thread's own X connection.
        std::unique_ptr<ScreenGrab, ScreenGrabDeleter> surface(ScreenGrab::open());
        if (!surface) {
            undoStart(made ? target : std::string());
            GXMessage::box("Can't read the screen: no X display");
            return;
        }

        pauseButton->SetLabel("Pause");
        if (!startSoundCapture()) {
            undoStart(made ? target : std::string());
            GXMessage::box("The sound output could not be captured, so the recording did not start");
            return;
        }
        g_Capturing = true;
        capturing = true;
        surface->awake = std::make_unique<platform::WakeLock>(surface->display.get());
        grab = std::move(surface);

        framesWritten = 0;
        pictureOf = -1;
        soundSeen = false;
        soundFlowing = false;
        bytesPerSample = primarySource->getBytesPerSample();
        if (bytesPerSample <= 0) bytesPerSample = channels * 2;
        // The largest share of sound one frame can get.
        bytesPerFrame = (sampleRate + frameRate - 1) / frameRate * bytesPerSample;

        primarySource->zorvikCaptureData();
        primarySource->resetZorviker();
        startTime = platform::millis();

        delete[] secondaryBuffer;
        secondaryBuffer = nullptr;  // not left dangling when the next line throws
        secondaryBuffer = new char[size_t(bytesPerFrame)];
        currentFrame = new MFrame(outputWidth, outputHeight, bytesPerFrame);
        showCursor = showCursorBox->isChecked();
        writeFailed = false;
        directCapture = !wavOnly && outputWidth == sourceWidth && outputHeight == sourceHeight;
        directPixels = nullptr;

        startCaptureThread();
    } catch (...) {
        undoStart(made ? target : std::string());
        throw;
    }
}

void MyFrame::startCaptureThread() { captureThread = std::thread(ThreadProc1); }

void MyFrame::undoStart(const std::string& madeFile) {
    capturing = false;
    g_Capturing = false;
    if (captureThread.joinable()) captureThread.join();
    stopSoundCapture();
    grab.reset();  // with it the wake lock
    if (!wavOnly) mediaWriter.close();
    if (!madeFile.empty()) std::remove(madeFile.c_str());
    wavData.clear();
    delete currentFrame;
    currentFrame = nullptr;
    pauseButton->SetLabel("Pause");
}

void MyFrame::clipRegionToScreen() {
    // Each corner is kept on the screen, so that the sizes cannot overflow.
    const wxSize screen = wxScreenDC().GetSize();
    const int right = std::max(screen.GetWidth() - 1, 0);
    const int bottom = std::max(screen.GetHeight() - 1, 0);
    x1 = std::clamp(x1, 0, right);
    x2 = std::clamp(x2, 0, right);
    y1 = std::clamp(y1, 0, bottom);
    y2 = std::clamp(y2, 0, bottom);
}

void MyFrame::zorvikData(bool last) {
    if (inTick.exchange(true)) return;
    const uint32_t now = platform::millis();
    if (pauseStart.load() != 0) {
        inTick = false;
        return;
    }
    const uint32_t elapsed = now - startTime.load();
    const double due = double(elapsed) / 1000.0 * frameRate;
    int n = 0;
    bool grabbed = false;
    // A tick catches up at most three frames; the last one all that are due
    // (at most a second's worth).
    const int most = last ? frameRate : 3;
    while (due > framesWritten) {
        if (++n > most) break;
        // The picture of a frame is taken when the frame is due, even when
        // its sound has not arrived yet: it then waits with the frame, so
        // that picture and sound keep their times. At most one grab a tick;
        // further frames of a tick repeat it.
        if (pictureOf != framesWritten) {
            if (!grabbed) captureImage();
            grabbed = true;
            pictureOf = framesWritten;
        }
        const int fb = frameBytesFor(framesWritten);
        char* audio = currentFrame->audio.get();
        // Before the first sound of the source (at the start and after a
        // resume), frames get silence; once sound has come, it is put in
        // step with the frames and each frame waits for its share.
        if (!soundFlowing) {
            if (primarySource->getZorvikBytes() > 0) soundSeen = true;
            if (soundSeen) alignFirstSound(elapsed);
        }
        const bool soundHere = soundFlowing || soundSeen;
        if (soundHere && primarySource->getZorvikBytes() > fb) {
            primarySource->zorvikFromBeginning(audio, fb);
            audioStarted = true;
            soundFlowing = true;
        } else if (soundHere && !last) {
            break;  // the frame waits for its sound
        } else if (soundHere) {
            // The recording ends: what has come, then silence.
            const int have = std::min(fb, primarySource->getZorvikBytes() / bytesPerSample * bytesPerSample);
            if (have > 0) primarySource->zorvikFromBeginning(audio, have);
            std::memset(audio + have, 0, size_t(fb - have));
        } else {
            std::memset(audio, 0, size_t(fb));
        }
        ++framesWritten;
        saveImage(fb);
        if (writeFailed) {
            // The user-interface thread finishes the recording and tells why.
            CallAfter([this] { finishAfterWriteFailure(); });
            break;
        }
    }

    const double secs = double(elapsed) / 1000.0;
    if (++tickCount >= 10) {
        tickCount = 0;
        const double fps = secs > 0 ? framesWritten / secs : 0.0;
        const std::string text = "Capturing frame: " + ParseHelper::itos(framesWritten) + " " +
                                 ParseHelper::dtos(secs, 2) + " seconds " + ParseHelper::dtos(fps, 2) + " fps";
        CallAfter([this, text] {
            if (capturing) setStatus(text);
        });
    }
    inTick = false;
}

double MyFrame::soundLateMs(uint32_t elapsed) {
    // The oldest queued sound was played about a device period before it
    // came (elapsed - queued), and a picture is taken on average half a tick
    // after its time: the sound of the current frame is the one played then.
    const int queued = primarySource->getZorvikBytes();
    const double frontMs = double(elapsed) - double(queued / bytesPerSample) * 1000.0 / sampleRate -
                           primarySource->getDevicePeriod() / 10000.0;
    const double frameMs = double(framesWritten) * 1000.0 / frameRate + kTickMs / 2.0;
    return frameMs - frontMs;
}

void MyFrame::alignFirstSound(uint32_t elapsed) {
    // Frames written before the first sound arrived hold silence; the sound
    // that belongs to them is dropped, so that the sound starts in step with
    // the pictures.
    const double lateMs = soundLateMs(elapsed);
    if (lateMs <= 0) return;
    int drop = int(lateMs * sampleRate / 1000.0) * bytesPerSample;
    drop = std::min(drop, primarySource->getZorvikBytes() / bytesPerSample * bytesPerSample);
    while (drop > 0) {
        const int n = std::min(drop, bytesPerFrame);
        primarySource->zorvikFromBeginning(secondaryBuffer, n);
        drop -= n;
    }
}

void MyFrame::captureImage() {
    directPixels = nullptr;
    platform::PixelRows rows;
    if (directCapture && grab->grabber->grabBgrx(x1, y1, sourceWidth, sourceHeight, rows)) {
        if (showCursor && grab->cursor && grab->cursor->available()) grab->cursor->draw(rows, x1, y1, 1.0, 1.0);
        directPixels = rows.data;
        directStride = rows.stride;
        return;
    }
    // Otherwise (scaled, partly off the screen, another pixel layout) RGB24.
    auto* pixels = reinterpret_cast<uint8_t*>(currentFrame->pixels.get());
    grab->grabber->grab(x1, y1, sourceWidth, sourceHeight, pixels, outputWidth, outputHeight);
    if (showCursor) getCursorImage();
}

void MyFrame::getCursorImage() {
    if (!grab->cursor || !grab->cursor->available()) return;
    grab->cursor->draw(reinterpret_cast<uint8_t*>(currentFrame->pixels.get()), outputWidth, outputHeight, x1, y1,
                       scaleX, scaleY);
}

void MyFrame::saveImage(int frameBytes) {
    char* audio = currentFrame->audio.get();
    const int sampleFrames = frameBytes / bytesPerSample;
    if (secondarySource && secondarySource->getZorvikBytes() >= frameBytes) {
        secondarySource->zorvikFromBeginning(secondaryBuffer, frameBytes);
        WaveFile::mergeBuffers(audio, secondaryBuffer, frameBytes / 2, 2, 2);
    }
    if (wavOnly) {
        if (!wavData.writeToEnd(audio, frameBytes)) writeFailed = true;
    } else {
        if (directPixels)
            mediaWriter.writeFrameBgrx(directPixels, directStride, audio, sampleFrames);
        else
            mediaWriter.writeFrame(currentFrame->pixels.get(), audio, sampleFrames);
        if (mediaWriter.hasFailed()) writeFailed = true;
    }
}

void MyFrame::finishAfterWriteFailure() {
    if (capturing) stopCapture();
}

void MyFrame::stopCapture(bool warn) {
    if (!capturing) return;
    stopping = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{stopping};
    capturing = false;
    g_Capturing = false;
    // The recorded time ends now, or where a pause began.
    const uint32_t end = pauseStart.load() != 0 ? pauseStart.load() : platform::millis();
    const double elapsed = double(uint32_t(end - startTime.load())) / 1000.0;

    // The thread ends first (writing the frames due by then); only then do
    // the sources and the file go.
    if (captureThread.joinable()) captureThread.join();
    const int dropped = int(frameRate * elapsed) - framesWritten;
    stopSoundCapture();
    grab.reset();  // with it the wake lock
    pauseStart = 0;
    pauseButton->SetLabel("Pause");

    std::string failure;
    if (wavOnly) {
        const int channels = primarySource ? primarySource->getNumChannels() : 2;
        try {
            WaveFile::write(targetPicker->getValue(), wavData, sampleRate, short(channels));
        } catch (const OMException& e) {
            failure = "The file could not be written: " + e.message;
        }
        wavData.clear();
        if (failure.empty() && writeFailed)
            failure = "The recording ended early: the sound of the recording did not fit in memory";
    } else {
        mediaWriter.close();
        if (mediaWriter.hasFailed()) failure = "The recording ended early: " + mediaWriter.getFailure();
    }

    if (!warn) {
        // Closing or on a signal: no box may hold the exit.
        if (!failure.empty()) std::fprintf(stderr, "zorvik: %s\n", failure.c_str());
    } else if (!failure.empty()) {
        GXMessage::box(failure);
    } else if (dropped > 2) {
        GXMessage::box(kDroppedMessage);
    }
}

void MyFrame::togglePause() {
    // Outside a recording the button does nothing.
    if (!capturing || !audioStarted) return;
    if (pauseStart.load() == 0) {
        const uint32_t now = platform::millis();
        pauseStart = now != 0 ? now : 1;
        // The tick in flight ends before its sources go.
        while (inTick.load()) platform::sleepMs(1);
        stopSoundCapture();
        pauseButton->SetLabel("Resume");
    } else {
        // The sources run again before ticks may use them.
        if (!startSoundCapture()) {
            stopSoundCapture();
            GXMessage::box("The sound output could not be captured, so the recording stays paused");
            return;
        }
        // The new stream's sound is put in step again, so that a slow start
        // of the source does not hold the pictures back.
        soundSeen = false;
        soundFlowing = false;
        const uint32_t now = platform::millis();
        startTime = startTime.load() + (now - pauseStart.load());
        pauseStart = 0;
        pauseButton->SetLabel("Pause");
    }
}

void MyFrame::onTimer(wxTimerEvent&) {
    if (!keyPoller) keyPoller.reset(KeyPoller::open());
    if (!keyPoller) return;
    // The keys act only while a window of this program has the keyboard; a
    // key held across polls acts once.
    bool f5 = keyPoller->keys->isDown(platform::KeyState::kF5);
    bool f6 = keyPoller->keys->isDown(platform::KeyState::kF6);
    if ((f5 || f6) && !platform::ownProcessWindowActive(keyPoller->display.get())) f5 = f6 = false;
    f5 = keyPoller->f5.pressed(f5);
    f6 = keyPoller->f6.pressed(f6);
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
