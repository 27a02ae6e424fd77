// The capture thread's ticks driven by hand: a clock the test sets and a
// sound source the test fills, on the real main window (WAV-only, so that
// the frames' sound lands in memory). Then a recording whose tick throws.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/MyFrame.h"
#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "platform/Clock.h"
#include "gx/GXButton.h"
#include "gx/GXFilePicker.h"
#include "gx/GXStatic.h"
#include "sound/CSound.h"
#include "sound/DsSound.h"
#include "sound/PacketSource.h"
#include "sound/StreamClock.h"
#include "sound/VSound.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/MediaProbe.h"
#include "tests/app/RecorderTestSupport.h"
#include "tests/tools/ToneCheck.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFps = 20;
constexpr int kFrameBytes = kRate / kFps * 4;  // 9,600

uint64_t g_nowUs = 0;
uint64_t fakeClock() { return g_nowUs; }

// Stereo 16-bit sound whose left samples count up from 1, so that what a
// frame got can be told apart from silence and located. It tells when its
// oldest queued byte was played when the test gives it that time.
class FakeSource : public CSound {
public:
    bool init() override { return true; }
    void stop() override {
        if (inTake) stoppedInTake = true;
    }
    void record(const std::string&) override {}
    int getSampleRate() override { return kRate; }
    int getBytesPerSample() override { return 4; }
    void resetZorviker() override { queue.clear(); }
    void zorvikCaptureData() override {}
    bool isStarted() override { return true; }
    int getNumChannels() override { return 2; }
    void setNumChannels(int) override {}
    void setSampleRate(int) override {}
    int getZorvikBytes() override { return endless ? 1 << 20 : int(queue.size()); }
    void zorvikFromBeginning(char* data, int count) override {
        std::memset(data, 0, size_t(count));
        if (endless) {
            // Sound without end, until the source breaks.
            inTake = true;
            if (--takesLeft < 0) {
                held = hold;
                while (hold && !release) platform::sleepMs(1);
                inTake = false;
                throw OMException("the source broke");
            }
            inTake = false;
            return;
        }
        const int n = std::min(count, int(queue.size()));
        for (int i = 0; i < n; ++i) {
            data[i] = queue.front();
            queue.pop_front();
        }
        if (timed) frontUs += uint64_t(n / 4) * 1000000u / kRate;
    }
    int getDevicePeriod() override { return 100000; }
    bool isDone() override { return false; }
    bool hasFailed() override { return failed; }
    Timing frontPlayedAt(uint64_t& us) override {
        if (endless) {
            us = platform::micros();
            return Timing::kKnown;
        }
        if (!timed || queue.empty()) return Timing::kUnknown;
        us = frontUs;
        return Timing::kKnown;
    }

    // Queues sample frames of counting sound; the first was played at
    // playedUs (when given).
    void add(int sampleFrames, uint64_t playedUs = 0) {
        if (playedUs) {
            timed = true;
            frontUs = playedUs - uint64_t(queue.size() / 4) * 1000000u / kRate;
        }
        for (int i = 0; i < sampleFrames; ++i) {
            const int16_t v = int16_t(next++ % 30000 + 1);
            const char* b = reinterpret_cast<const char*>(&v);
            for (char c : {b[0], b[1], b[0], b[1]}) queue.push_back(c);
        }
    }

    std::deque<char> queue;
    int next = 0;
    bool timed = false;
    uint64_t frontUs = 0;
    bool failed = false;
    // Used by the capture thread: no queue, a count of takes; with hold, the
    // take that breaks waits for release first.
    bool endless = false;
    std::atomic<int> takesLeft{0};
    bool hold = false;
    std::atomic<bool> held{false}, release{false};
    std::atomic<bool> inTake{false}, stoppedInTake{false};  // stop() came during a take
};

// The window, with the fake source as its loopback source and the tick
// state of a 20 fps recording at 48 kHz that started at clock time 10 s.
class Ticks : public testing::Test {
protected:
    void SetUp() override {
        frame = makeFrame();
        g_frame = frame;
        real = frame->primarySource;
        frame->primarySource = &source;
        frame->clockMicros = fakeClock;
        frame->frameRate = kFps;
        frame->sampleRate = kRate;
        frame->bytesPerSample = 4;
        frame->bytesPerFrame = kFrameBytes;
        frame->wavOnly = true;
        frame->outputWidth = frame->outputHeight = 20;
        frame->currentFrame = new MFrame(20, 20, kFrameBytes);
        frame->secondaryBuffer = new char[kFrameBytes];
        frame->wavData.clear();
        frame->resetTicks();
        frame->grabTimesFile = "kept";  // the grab lateness is kept in memory
        frame->tickCount = 0;
        g_nowUs = 10000000;
        frame->startTime = uint32_t(g_nowUs / 1000);
        frame->capturing = true;  // for the status line
    }
    void TearDown() override {
        frame->capturing = false;
        frame->primarySource = real;
        delete frame;
        g_frame = nullptr;
        apptest::takeBoxes();
    }

    // At ms after the start: the grab thread takes the pictures due, then
    // the capture thread ticks.
    void tickAt(double ms) {
        g_nowUs = 10000000 + uint64_t(ms * 1000);
        while (frame->grabDue()) {
        }
        frame->zorvikData(false);
    }
    // The sound of frame i as written.
    std::vector<int16_t> frameSound(int i) {
        std::vector<int16_t> out(kFrameBytes / 2);
        frame->wavData.peek(reinterpret_cast<char*>(out.data()), i * kFrameBytes, kFrameBytes);
        return out;
    }
    uint64_t atMs(double ms) const { return 10000000 + uint64_t(ms * 1000); }
    virtual MyFrame* makeFrame() { return new MyFrame(); }

    MyFrame* frame = nullptr;
    CSound* real = nullptr;
    FakeSource source;
};

TEST_F(Ticks, SilenceUntilTheFirstSoundThenExactlyAFramesWorthEach) {
    tickAt(15);  // frame 0 is due (0.3 > 0); no sound yet: silence
    ASSERT_EQ(frame->framesWritten, 1);
    ASSERT_EQ(frame->soundFramesWritten, 1);
    EXPECT_EQ(frame->wavData.getCount(), kFrameBytes);
    for (int16_t v : frameSound(0)) ASSERT_EQ(v, 0);
    EXPECT_FALSE(frame->audioStarted.load());

    // Sound played from frame 1's time on: exactly one frame's worth is not
    // enough (more than that must be queued), one sample more is. The
    // frame's picture does not wait for it.
    source.add(kFrameBytes / 4, atMs(50));
    tickAt(60);
    EXPECT_EQ(frame->framesWritten, 2);
    EXPECT_EQ(frame->soundFramesWritten, 1) << "sound taken with exactly a frame's worth queued";
    source.add(1);
    tickAt(75);
    ASSERT_EQ(frame->soundFramesWritten, 2);
    EXPECT_TRUE(frame->audioStarted.load());
    const std::vector<int16_t> s1 = frameSound(1);
    EXPECT_EQ(s1.front(), 1);  // from the first sample on: nothing dropped
    EXPECT_EQ(s1[s1.size() - 2], kFrameBytes / 4);
    EXPECT_EQ(source.getZorvikBytes(), 4);

    // Once sound has come, a frame waits for its share: no silence.
    tickAt(110);
    EXPECT_EQ(frame->framesWritten, 3);
    EXPECT_EQ(frame->soundFramesWritten, 2);
    source.add(kFrameBytes / 4);
    tickAt(125);
    EXPECT_EQ(frame->soundFramesWritten, 3);
    EXPECT_EQ(frameSound(2).front(), kFrameBytes / 4 + 1);
}

// Frame 1 stands at 50 ms. Sound played 30 ms before that is dropped;
// sound played 10 ms after it comes after 10 ms of silence.
struct FirstSoundCase {
    double playedMs;  // when the first queued sound was played
    int firstSample;  // the sample frame 1 starts with, after
    int silent;       // this many sample frames of silence
};

void PrintTo(const FirstSoundCase& c, std::ostream* os) { *os << "played at " << c.playedMs << " ms"; }

class FirstSound : public Ticks, public testing::WithParamInterface<FirstSoundCase> {};

TEST_P(FirstSound, IsPlacedByWhenItWasPlayed) {
    const FirstSoundCase c = GetParam();
    tickAt(15);
    source.add(kRate / 5, atMs(c.playedMs));  // 200 ms of sound
    tickAt(60);
    ASSERT_EQ(frame->framesWritten, 2);
    const std::vector<int16_t> s = frameSound(1);
    for (int i = 0; i < c.silent; ++i) ASSERT_EQ(s[2 * i], 0) << i;
    EXPECT_EQ(s[2 * c.silent], c.firstSample);
}

INSTANTIATE_TEST_SUITE_P(Ticks, FirstSound,
                         testing::Values(FirstSoundCase{50, 1, 0}, FirstSoundCase{20, 30 * 48 + 1, 0},
                                         FirstSoundCase{60, 1, 10 * 48}),
                         [](const testing::TestParamInfo<FirstSoundCase>& info) {
                             return "PlayedAt" + std::to_string(int(info.param.playedMs)) + "ms";
                         });

TEST_F(Ticks, SoundFoundOlderLaterIsSqueezedInOverTimeToKeepInStep) {
    tickAt(15);
    source.add(kRate * 30, atMs(50));
    tickAt(60);
    ASSERT_EQ(frame->framesWritten, 2);
    int front = frameSound(1).front();
    int squeezed = 0;
    // Frames up to frame last, each taking its share and at most more
    // (nothing skipped at their edges).
    auto framesTo = [&](int last, int more) {
        for (int k = frame->framesWritten; k <= last; ++k) {
            tickAt(10 + 50.0 * k);
            ASSERT_EQ(frame->framesWritten, k + 1);
            const int next = frameSound(k).front();
            const int took = (next - front + 30000) % 30000;  // by frame k - 1 (the counter turns at 30000)
            ASSERT_GE(took, kFrameBytes / 4) << k;
            ASSERT_LE(took, kFrameBytes / 4 + more) << k;
            squeezed += took - kFrameBytes / 4;
            front = next;
        }
    };
    const double within = (SoundTrack::kDeadBandMs + 0.5) * 48;
    const int gently = int(kFrameBytes / 4 * SoundTrack::kGentleRate) + 1;
    // While the stream is young, what is out of step is closed no faster
    // than a pitch no one hears change (its estimate may wander).
    source.frontUs -= 20000;
    framesTo(40, gently);
    EXPECT_GT(squeezed, 0);
    // Then the source learns that its sound was played 80 ms earlier than
    // it thought (its delivery was slow): the next frames squeeze it in, at
    // most 5 % each, and the last kPatientMs at a pitch no one hears
    // change: back in step within the timing's dead band after 20 s.
    source.frontUs -= 80000;
    framesTo(441, kFrameBytes / 4 / 20 + 1);
    EXPECT_NEAR(squeezed, 100 * 48, within) << "samples squeezed in";
    // A few ms more are the timing's own noise: taken up gently too.
    source.frontUs -= 2000;
    framesTo(541, gently);
    EXPECT_NEAR(squeezed, 102 * 48, within) << "samples squeezed in";
}

TEST_F(Ticks, AShareAFewSamplesShortAtItsWaitIsStretchedOverTheFrame) {
    source.add(kFrameBytes / 4 + 1, atMs(0));
    tickAt(15);
    ASSERT_EQ(frame->soundFramesWritten, 1);
    // Frame 1's share but 10 samples has come when its wait ends (half a
    // second past the end of its share): what has come fills the frame.
    source.add(kFrameBytes / 4 - 11);
    for (double ms = 30; ms <= 595; ms += 15) tickAt(ms);
    EXPECT_EQ(frame->soundFramesWritten, 1);
    tickAt(605);
    ASSERT_EQ(frame->soundFramesWritten, 2);
    const std::vector<int16_t> s = frameSound(1);
    for (size_t i = 0; i < s.size(); i += 2) ASSERT_NE(s[i], 0) << "silence at sample " << i / 2;
    EXPECT_EQ(s.front(), kFrameBytes / 4 + 1);
    EXPECT_EQ(s[s.size() - 2], 2 * kFrameBytes / 4 - 10);
}

TEST_F(Ticks, AtMostThreeFramesATickAndOneGrab) {
    source.add(kRate * 2, atMs(0));  // two seconds of sound, from the start
    tickAt(15);
    ASSERT_EQ(frame->framesWritten, 1);
    // 10 frames due at once: one picture for all of them, 3 written now, the
    // rest later.
    tickAt(500);
    EXPECT_EQ(frame->framesWritten, 4);
    EXPECT_EQ(frame->grabLateness.size(), 2u);
    tickAt(515);
    EXPECT_EQ(frame->framesWritten, 7);
    tickAt(530);
    tickAt(545);
    EXPECT_EQ(frame->framesWritten, 11);  // 10.9 due: all caught up
    tickAt(560);
    EXPECT_EQ(frame->framesWritten, 12);
}

TEST_F(Ticks, PicturesGoAtTheirDueTimesWhileTheFramesSoundIsWaitedFor) {
    // The sound lags (it comes some tens of ms after it was played): the
    // frames' sound waits, but each picture is taken when its frame is due
    // and goes to the writer at once.
    tickAt(15);
    source.add(kRate / 10, atMs(50));
    for (int k = 1; k < 6; ++k) {
        const uint64_t wake = frame->nextPictureDue();
        ASSERT_EQ(wake, atMs(k * 50) + 1) << k;  // the first moment frame k is due
        g_nowUs = wake;
        EXPECT_TRUE(frame->grabDue()) << k;
        EXPECT_FALSE(frame->grabDue()) << k;  // one picture a frame
        frame->zorvikData(false);
    }
    // 100 ms of sound: frame 1 gets its share; frame 2 waits for one more
    // byte until half a second past the end of its share (650 ms), then
    // takes what has come; the sound of frames 3 to 5 waits behind it, not
    // their pictures.
    EXPECT_EQ(frame->framesWritten, 6);
    EXPECT_EQ(frame->pendingCount, 0);
    EXPECT_EQ(frame->soundFramesWritten, 2);
    ASSERT_EQ(frame->grabLateness.size(), 6u);
    for (size_t i = 1; i < 6; ++i) EXPECT_LE(frame->grabLateness[i].lateUs, 1u) << i;
    // A tick when nothing new is due takes no picture and sets no wake-up
    // before the next frame's time.
    tickAt(260);
    EXPECT_EQ(frame->grabLateness.size(), 6u);
    EXPECT_EQ(frame->nextPictureDue(), atMs(300) + 1);
    for (double ms = 275; ms <= 645; ms += 15) tickAt(ms);
    EXPECT_EQ(frame->soundFramesWritten, 2);
    tickAt(655);
    EXPECT_GE(frame->soundFramesWritten, 3);
    EXPECT_EQ(frameSound(2)[kFrameBytes / 2 - 2], 2 * kFrameBytes / 4);
}

TEST_F(Ticks, TheLastTickWorksAsOfTheStop) {
    source.add(kRate * 2, atMs(0));
    tickAt(15);
    tickAt(60);
    ASSERT_EQ(frame->framesWritten, 2);
    // Stopped at 237 ms, when frames 0 to 4 were due; the last tick comes
    // 600 ms later (the stop waited for something).
    frame->capturing = false;
    frame->stopAtUs = atMs(237);
    g_nowUs = atMs(837);
    frame->zorvikData(true);
    EXPECT_EQ(frame->framesWritten, 5);
    EXPECT_EQ(frame->wavData.getCount(), 5 * kFrameBytes);
    // Each with its own share of the sound, in order.
    EXPECT_EQ(frameSound(4).front(), 4 * kFrameBytes / 4 + 1);
    EXPECT_EQ(source.getZorvikBytes(), 2 * kRate * 4 - 5 * kFrameBytes);
}

TEST_F(Ticks, PicturesWaitAQuarterSecondAtAnyRateAndAFreedEntryWakesTheGrabs) {
    source.add(kRate * 2, atMs(0));
    int wakes = 0;
    frame->wakeGrabs = [&wakes] { ++wakes; };
    for (int fps : {20, 30, 120}) {
        SCOPED_TRACE(fps);
        frame->frameRate = fps;
        frame->resetTicks();
        frame->grabTimesFile = "kept";
        g_nowUs = atMs(0);
        frame->startTime = uint32_t(g_nowUs / 1000);
        wakes = 0;
        // The capture thread is held up (a slow step): no tick takes the
        // pictures, and the grab thread takes one at each frame's due time
        // until every entry of the ring waits.
        int taken = 0;
        while (const uint64_t wake = frame->nextPictureDue()) {
            ASSERT_GT(wake, g_nowUs);
            g_nowUs = wake;
            ASSERT_TRUE(frame->grabDue());
            ASSERT_LT(++taken, 1000);
        }
        EXPECT_GE(taken, 8);
        EXPECT_GE(taken * 1000, fps * 250) << "less than a quarter second of pictures can wait";
        for (const MyFrame::GrabTime& g : frame->grabLateness) ASSERT_LE(g.lateUs, 1u) << g.frame;
        // The next frame comes due: it waits for a free entry.
        g_nowUs = atMs(0) + uint64_t(taken) * 1000000u / uint64_t(fps) + 1;
        EXPECT_FALSE(frame->grabDue());
        EXPECT_EQ(frame->nextPictureDue(), 0u);
        EXPECT_EQ(wakes, 0);
        // A tick writes frames and frees entries: the grab thread is woken,
        // and finds the picture due now.
        frame->zorvikData(false);
        ASSERT_GT(frame->framesWritten, 0);
        EXPECT_EQ(wakes, 1);
        EXPECT_EQ(frame->nextPictureDue(), g_nowUs);
        EXPECT_TRUE(frame->grabDue());
        EXPECT_EQ(frame->grabLateness.back().frame, taken);
        source.resetZorviker();
        source.add(kRate * 2, atMs(0));
    }
}

TEST_F(Ticks, FramesWaitForTheGrabThreadButTheLastTickTakesItsOwn) {
    source.add(kRate, atMs(0));
    g_nowUs = atMs(15);
    frame->zorvikData(false);  // frame 0 is due, its picture not taken yet
    EXPECT_EQ(frame->framesWritten, 0);
    EXPECT_TRUE(frame->grabLateness.empty());
    frame->zorvikData(true);  // the grab thread has ended
    EXPECT_EQ(frame->framesWritten, 1);
    EXPECT_EQ(frame->grabLateness.size(), 1u);
}

TEST_F(Ticks, TheLastTickWritesEveryFrameDue) {
    // The capture thread was held up for three seconds before the stop.
    source.add(kRate * 4, atMs(0));
    tickAt(15);
    g_nowUs = atMs(3010);
    while (frame->grabDue()) {
    }
    frame->stopAtUs = g_nowUs;
    frame->zorvikData(true);
    EXPECT_EQ(frame->framesWritten, 61);
    EXPECT_EQ(frameSound(60).front(), 60 * kFrameBytes / 4 % 30000 + 1);  // the counting wraps
}

TEST_F(Ticks, TheFramesLeftAtTheStopGetAPictureTakenThen) {
    source.add(kRate * 4, atMs(0));
    // The capture thread is held up (the writer is behind): the grab thread
    // takes a picture at each frame's due time until every entry of the
    // ring waits.
    size_t taken = 0;
    while (const uint64_t wake = frame->nextPictureDue()) {
        g_nowUs = wake;
        ASSERT_TRUE(frame->grabDue());
        ASSERT_LT(++taken, 100u);
    }
    // The stop comes at 1.21 s: the ring's frames are written with their
    // pictures, the rest with one taken at the stop.
    g_nowUs = frame->stopAtUs = atMs(1210);
    frame->zorvikData(true);
    EXPECT_EQ(frame->framesWritten, 25);
    ASSERT_EQ(frame->grabLateness.size(), taken + 1) << "no picture taken at the stop";
    EXPECT_EQ(frame->grabLateness.back().frame, int(taken));
    EXPECT_EQ(frame->grabLateness.back().lateUs, 1210000u - taken * 50000u);
}

TEST_F(Ticks, ASourceThatStopsIsWaitedForAMomentOnly) {
    source.add(kFrameBytes / 4 + 1, atMs(0));
    tickAt(15);
    ASSERT_EQ(frame->soundFramesWritten, 1);
    tickAt(100);  // frames 1 and 2 due, no sound: they wait
    EXPECT_EQ(frame->soundFramesWritten, 1);
    source.failed = true;
    // Then 100 ms past the end of each frame's share (a device that takes
    // its place would be placed from its first sound), with silence.
    tickAt(195);
    EXPECT_EQ(frame->soundFramesWritten, 1);
    tickAt(205);
    EXPECT_EQ(frame->soundFramesWritten, 2);
    tickAt(250);
    EXPECT_EQ(frame->soundFramesWritten, 3);
    for (int16_t v : frameSound(2)) ASSERT_EQ(v, 0);
    for (double ms = 130; ms < 300; ms += 15) tickAt(ms);
    apptest::pump(50);
    EXPECT_NE(frame->statusText->getValue().find(", the sound stopped"), std::string::npos)
        << frame->statusText->getValue();
}

TEST_F(Ticks, TheComputersSoundKeepsOneLevelWhileTheSecondSourceComesAndGoes) {
    // A second source chosen at the start: silent until 250 ms, then sound
    // for 250 ms, then lost.
    FakeSource mic;
    frame->secondarySource = &mic;
    frame->secondWanted = true;
    frame->resetTicks();
    source.add(kRate * 2, atMs(0));
    for (double ms = 15; ms <= 1000; ms += 15) {
        if (ms >= 250 && mic.next == 0) mic.add(kRate / 4, atMs(250));
        if (ms >= 520) mic.failed = true;
        tickAt(ms);
    }
    frame->secondarySource = nullptr;
    ASSERT_GE(frame->soundFramesWritten, 16);
    // Every frame holds half the computer's sound, with half the second
    // source's where it has some.
    for (int k = 0; k < frame->soundFramesWritten; ++k) {
        const std::vector<int16_t> s = frameSound(k);
        for (int i = 0; i < kFrameBytes / 4; ++i) {
            const int computer = (k * kFrameBytes / 4 + i) % 30000 + 1;
            const int second = k >= 5 && k < 10 ? ((k - 5) * kFrameBytes / 4 + i) % 30000 + 1 : 0;
            ASSERT_EQ(s[2 * i], computer / 2 + second / 2) << "frame " << k << ", sample " << i;
        }
    }
}

// What the frames of a recording should hold of a stream whose sample s has
// the value s % 30000 + base: when each sample was played.
struct Heard {
    int base = 1;
    int heardAs = 1;  // what the recording divides it by (2 when mixed)
    virtual ~Heard() = default;
    // When stream sample s was played (ms after clock time 10 s).
    virtual double playedMs(int64_t s) const = 0;
};

// A device's stream as the system clock sees it: the device plays (or
// captures) at `speed` times its nominal rate, its sound arrives `latencyMs`
// after it was played, in chunks every `chunkMs`, and nothing is played
// during [gapFromMs, gapToMs) (a suspended output). Sample s counts up from
// 1 (or is silent), and the source tells exactly when its front was played
// (and so its drift).
class ClockedSource : public CSound, public Heard {
public:
    double speed = 1.0;
    double latencyMs = 20, chunkMs = 10;
    double gapFromMs = -1, gapToMs = -1;
    bool silent = false;
    bool failed = false;  // it stopped delivering by itself
    int64_t taken = 0;    // stream samples taken so far

    double playedMs(int64_t s) const override {
        const double ms = double(s) * 1000.0 / (kRate * speed);
        return gapFromMs >= 0 && ms >= gapFromMs ? ms + (gapToMs - gapFromMs) : ms;
    }
    // Stream samples delivered by now.
    int64_t delivered() const {
        const double nowMs = double(g_nowUs - 10000000) / 1000.0;
        double upTo = std::floor((nowMs - latencyMs) / chunkMs) * chunkMs;  // played by the last chunk
        if (upTo < 0) return 0;
        if (gapFromMs >= 0 && upTo >= gapFromMs) upTo = upTo < gapToMs ? gapFromMs : upTo - (gapToMs - gapFromMs);
        return int64_t(std::ceil(upTo * kRate * speed / 1000.0));
    }
    int16_t value(int64_t s) const { return int16_t(s % 30000 + base); }

    bool init() override { return true; }
    void stop() override {}
    void record(const std::string&) override {}
    int getSampleRate() override { return kRate; }
    int getBytesPerSample() override { return 4; }
    void resetZorviker() override { taken = delivered(); }
    void zorvikCaptureData() override {}
    bool isStarted() override { return true; }
    int getNumChannels() override { return 2; }
    void setNumChannels(int) override {}
    void setSampleRate(int) override {}
    int getZorvikBytes() override { return int(std::max<int64_t>(0, delivered() - taken) * 4); }
    void zorvikFromBeginning(char* data, int count) override {
        const int64_t n = std::min<int64_t>(count / 4, delivered() - taken);
        auto* out = reinterpret_cast<int16_t*>(data);
        std::memset(data, 0, size_t(count));
        for (int64_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = silent ? 0 : value(taken + i);
        taken += std::max<int64_t>(n, 0);
    }
    int getDevicePeriod() override { return 100000; }
    bool isDone() override { return false; }
    bool hasFailed() override { return failed; }
    Timing frontPlayedAt(uint64_t& us) override {
        if (delivered() <= taken) return Timing::kUnknown;
        us = 10000000 + uint64_t(playedMs(taken) * 1000);
        return Timing::kKnown;
    }
    // Its sound spans 1 / speed times the time its rate says.
    double drift() override { return 1 - speed; }
};

// Frames read back as they are written: for each, when its first sample of
// sound was played against the frame's own time, and how many of its
// samples are silent.
class TrackedTicks : public Ticks {
protected:
    struct Written {
        int frame;
        int silent;       // silent sample frames
        double offsetMs;  // first sound sample's time minus the frame's (NaN: all silent)
        int firstSound;   // index of the first sample with sound
        int64_t skipped;  // stream samples between the frame before's sound and this one's
    };

    // Ticks every 15 ms up to ms, checking after each that no frame is held
    // longer than its share plus the wait; returns the frames written.
    // feed(ms), when given, delivers the sources' sound up to each tick.
    std::vector<Written> runTo(double ms, const Heard& heard, const std::function<void(double)>& feed = {}) {
        std::vector<Written> out;
        for (; clockMs + 15 <= ms;) {
            // The whole program held up: no tick until the hold ends.
            if (clockMs + 15 >= holdFromMs && clockMs + 15 < holdToMs) {
                clockMs = holdToMs - 15;
                continue;
            }
            if (feed) feed(clockMs + 15);
            tickAt(clockMs += 15);
            const double due = clockMs / 1000.0 * frame->frameRate;
            // A frame is written at the latest on the first tick 100 ms past
            // the end of its share (but while the frames due over a hold
            // are caught up).
            const double held = due - frame->framesWritten;
            if (clockMs >= holdToMs + 1000 || clockMs < holdFromMs) maxHeld = std::max(maxHeld, held);
            read(out, heard);
        }
        return out;
    }
    void read(std::vector<Written>& out, const Heard& heard) {
        const int fb = kRate / frame->frameRate * 4;
        const int frames = frame->wavData.getCount() / fb;
        std::vector<int16_t> pcm(size_t(frames) * fb / 2);
        frame->wavData.zorvikFromBeginning(reinterpret_cast<char*>(pcm.data()), frames * fb);
        for (int f = 0; f < frames; ++f) {
            const int16_t* s = pcm.data() + size_t(f) * fb / 2;
            Written w{readFrames++, 0, std::nan(""), -1, 0};
            for (int i = 0; i < fb / 4; ++i) {
                if (s[2 * i] == 0) {
                    ++w.silent;
                } else if (w.firstSound < 0) {
                    w.firstSound = i;
                    // The stream sample with this value nearest to where the
                    // stream stands.
                    int64_t sample = nextSample - (nextSample % 30000) + (s[2 * i] * heard.heardAs - heard.base);
                    if (sample < nextSample - 15000) sample += 30000;
                    if (sample > nextSample + 15000) sample -= 30000;
                    w.skipped = sample - nextSample;
                    nextSample = sample;
                    w.offsetMs = heard.playedMs(sample) - (w.frame * 1000.0 / frame->frameRate + i * 1000.0 / kRate);
                }
                if (s[2 * i] != 0) ++nextSample;
            }
            out.push_back(w);
        }
    }

    double clockMs = 0;
    double maxHeld = 0;
    // The program (its ticks and the sources' polls) held up meanwhile.
    double holdFromMs = -1, holdToMs = -1;
    int readFrames = 0;
    int64_t nextSample = 0;  // about where the stream stands
};

TEST_F(TrackedTicks, AGapInTheSoundHoldsNoFrameBackAndTheSoundAfterItIsInStep) {
    // The output is suspended from 3 s to 5 s into the recording.
    ClockedSource src;
    src.gapFromMs = 3000;
    src.gapToMs = 5000;
    frame->primarySource = &src;
    frame->resetTicks();
    const std::vector<Written> w = runTo(10000, src);
    EXPECT_LT(maxHeld, 4.5) << "frames held back by the gap";
    ASSERT_GE(w.size(), 196u);
    for (const Written& f : w) {
        if (!std::isnan(f.offsetMs)) {
            EXPECT_LT(std::fabs(f.offsetMs), 1.0) << f.frame;
        }
        // Sound before and after the gap, silence in it.
        const double ms = f.frame * 50.0;
        if ((ms > 100 && ms < 2950) || ms >= 5000) {
            EXPECT_EQ(f.silent, 0) << f.frame;
        } else if (ms >= 3000 && ms < 4950) {
            EXPECT_EQ(f.silent, kFrameBytes / 4) << f.frame;
        }
    }
    frame->primarySource = &source;
}

class DriftingTicks : public TrackedTicks, public testing::WithParamInterface<double> {};

TEST_P(DriftingTicks, ASoundDeviceThatRunsSlowOrFastStaysInStepForAnHour) {
    ClockedSource src;
    src.speed = GetParam();
    frame->primarySource = &src;
    frame->resetTicks();
    const std::vector<Written> w = runTo(3600 * 1000.0, src);
    EXPECT_LT(maxHeld, 4.5);
    ASSERT_GE(w.size(), size_t(3600 * kFps - 4));
    double worst = 0;
    int gaps = 0;
    int64_t jump = 0;
    for (const Written& f : w) {
        if (f.frame < 2) continue;  // the first sound comes
        gaps += f.silent > 0;
        ASSERT_FALSE(std::isnan(f.offsetMs)) << f.frame;
        worst = std::max(worst, std::fabs(f.offsetMs));
        jump = std::max(jump, std::abs(f.skipped));
    }
    EXPECT_EQ(gaps, 0) << "frames with silence in them";
    EXPECT_LT(worst, 50.0) << "ms out of step";
    // Kept in step by small steps: no frame skips or repeats more of the
    // stream than a stretch of 5 % of its share.
    EXPECT_LE(jump, kFrameBytes / 4 / 20 + 1) << "stream samples skipped or repeated at once";
    frame->primarySource = &source;
}

INSTANTIATE_TEST_SUITE_P(SlowAndFast, DriftingTicks, testing::Values(0.98, 1.02));

class MixedInStep : public TrackedTicks, public testing::WithParamInterface<double> {};

TEST_P(MixedInStep, TheSecondSourceIsMixedInStepWithoutDropOuts) {
    // The computer plays silence; the microphone comes in 50 ms pieces 60 ms
    // after it was captured, and its clock runs 1 % fast or slow.
    ClockedSource out, mic;
    out.silent = true;
    mic.latencyMs = 60;
    mic.chunkMs = 50;
    mic.speed = GetParam();
    mic.base = 1000;
    mic.heardAs = 2;
    frame->primarySource = &out;
    frame->secondarySource = &mic;
    frame->secondWanted = true;
    frame->resetTicks();
    const std::vector<Written> w = runTo(60000, mic);
    frame->secondarySource = nullptr;
    frame->primarySource = &source;
    EXPECT_LT(maxHeld, 4.5);
    ASSERT_GE(w.size(), 1196u);
    for (const Written& f : w) {
        if (f.frame < 3) continue;  // the first sound comes
        EXPECT_EQ(f.silent, 0) << f.frame;
        EXPECT_LT(std::fabs(f.offsetMs), 50.0) << f.frame;
    }
}

INSTANTIATE_TEST_SUITE_P(FastAndSlow, MixedInStep, testing::Values(1.01, 0.99));

// The stop comes while the sound of the last frames is still on its way.
struct StopCase {
    const char* name;
    bool microphone;  // the source is the second one (the computer's silent)
    double latencyMs, chunkMs;
    bool suspended;  // nothing is played from the stop on
    bool lost;       // the source stops delivering at the stop
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTicks : public TrackedTicks, public testing::WithParamInterface<StopCase> {};

TEST_P(StopTicks, TheLastFramesWaitForTheirSoundForABoundedWhile) {
    const StopCase& c = GetParam();
    ClockedSource out, mic;
    ClockedSource& src = c.microphone ? mic : out;
    src.latencyMs = c.latencyMs;
    src.chunkMs = c.chunkMs;
    out.silent = c.microphone;
    mic.base = 1000;
    mic.heardAs = 2;
    frame->primarySource = &out;
    if (c.microphone) {
        frame->secondarySource = &mic;
        frame->secondWanted = true;
    }
    frame->resetTicks();
    const Heard& heard = src;
    std::vector<Written> w = runTo(2010, heard);
    // Stopped 2,012 ms in: frames 0 to 40 are due, the last one's share
    // ends at 2,050 ms. The capture thread ticks on every 5 ms until they
    // are written.
    constexpr double kStopMs = 2012;
    if (c.suspended) {
        src.gapFromMs = kStopMs;
        src.gapToMs = 1e9;
    }
    src.failed = c.lost;
    frame->capturing = false;
    frame->stopAtUs = atMs(kStopMs);
    double doneMs = kStopMs;
    for (bool done = false; !done && doneMs < kStopMs + 1000; doneMs += 5) {
        g_nowUs = atMs(doneMs);
        done = frame->zorvikData(true);
    }
    read(w, heard);
    frame->secondarySource = nullptr;
    frame->primarySource = &source;
    ASSERT_EQ(frame->framesWritten, 41);
    ASSERT_EQ(frame->soundFramesWritten, 41);
    const double waitedMs = doneMs - 5 - kStopMs;
    std::fprintf(stderr, "note: %s: the last tick came %.0f ms after the stop; the last frame has %d silent samples\n",
                 c.name, waitedMs, w.back().silent);
    // Never longer than a quarter of a second.
    EXPECT_LE(waitedMs, 250 + 5);
    if (c.lost) {
        EXPECT_EQ(waitedMs, 0) << "a source that is gone was waited for";
        return;
    }
    for (const Written& f : w) {
        if (f.frame < 3) continue;  // the first sound comes
        ASSERT_FALSE(std::isnan(f.offsetMs)) << f.frame;
        EXPECT_LT(std::fabs(f.offsetMs), 1.0) << f.frame;
        // The sound played up to the stop is all there; after it, what was
        // played.
        const int played = c.suspended ? int(std::lround(std::clamp((kStopMs - f.frame * 50.0) * kRate / 1000.0, 0.0,
                                                                    double(kFrameBytes / 4))))
                                       : kFrameBytes / 4;
        EXPECT_NEAR(kFrameBytes / 4 - f.silent, played, 2) << "frame " << f.frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StopTicks,
    testing::Values(StopCase{"output20msLateIn10msPieces", false, 20, 10, false, false},
                    StopCase{"microphone60msLateIn50msPieces", true, 60, 50, false, false},
                    StopCase{"outputSuspendedAtTheStop", false, 20, 10, true, false},
                    StopCase{"outputLostAtTheStop", false, 20, 10, false, true}),
    [](const testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

// A capture device, or an output's monitor, as the system clock sees it: it
// runs at `speed` times its nominal rate from clock time 10 s + startMs on,
// nothing is played during [gapFromMs, gapToMs) (a suspended output), and it
// hands its sound over in pieces of `piece` sample frames, each `latencyMs`
// after the piece's last sample was played.
struct SimDevice : Heard {
    double speed = 1.0;
    int piece = 2400;
    double latencyMs = 2;
    double startMs = -20;  // it starts just before the recording
    double gapFromMs = -1, gapToMs = -1;
    int64_t handed = 0;  // sample frames handed over so far

    double playedMs(int64_t s) const override {
        const double ms = startMs + double(s) * 1000.0 / (kRate * speed);
        return gapFromMs >= 0 && ms >= gapFromMs ? ms + (gapToMs - gapFromMs) : ms;
    }
    // Sample frames it has handed over or can hand over at clock time nowUs.
    int64_t ready(uint64_t nowUs) const {
        double ms = double(nowUs) / 1000.0 - 10000.0 - latencyMs;
        if (gapFromMs >= 0 && ms >= gapFromMs) ms = ms < gapToMs ? gapFromMs : ms - (gapToMs - gapFromMs);
        if (ms <= startMs) return 0;
        return int64_t(std::floor((ms - startMs) * kRate * speed / 1000.0 / piece)) * piece;
    }
    // The next n sample frames, stereo.
    void hand(std::vector<char>& out, int64_t n) {
        out.resize(size_t(n) * 4);
        auto* o = reinterpret_cast<int16_t*>(out.data());
        for (int64_t i = 0; i < n; ++i) o[2 * i] = o[2 * i + 1] = int16_t((handed + i) % 30000 + base);
        handed += n;
    }
};

// The loopback capture's packets from a simulated device.
class SimPackets : public PacketSource {
public:
    explicit SimPackets(SimDevice& d) : dev(d) {}
    bool findDevice() override { return true; }
    int record() override { return 100000; }
    int getCaptureData(std::vector<char>& packet) override {
        if (dev.ready(g_nowUs) - dev.handed < dev.piece) return 0;
        dev.hand(packet, dev.piece);
        return int(packet.size());
    }
    void release() override {}
    int getSampleRate() const override { return kRate; }
    int getChannels() const override { return 2; }
    int getBlockAlign() const override { return 4; }

private:
    SimDevice& dev;
};

// Frames of recordings whose sources are simulated devices, timed by the
// sources' own estimate as the real ones time them: the microphone's
// pieces moved into its queue by its poll, the output's packets by the
// loopback pump, each at its cadence (a little late each time).
class SimulatedDevices : public TrackedTicks {
protected:
    // Puts the device behind the real second source (the computer plays
    // silence) or the real loopback source.
    void useMicrophone(SimDevice& dev) {
        dev.base = 1000;
        dev.heardAs = 2;
        silence.silent = true;
        mic.setNumChannels(2);
        mic.setSampleRate(kRate);
        frame->primarySource = &silence;
        frame->secondarySource = &mic;
        frame->secondWanted = true;
        frame->resetTicks();
        nextSample = int64_t(-dev.startMs * kRate * dev.speed / 1000);
        feeding = [this, &dev](double ms) {
            std::vector<char> buf;
            for (; nextPollMs <= ms; nextPollMs += Sound::kTickMs) {
                if (nextPollMs >= holdFromMs && nextPollMs <= holdToMs) nextPollMs = holdToMs + 1;  // after the first tick
                // A tick of the poll: everything the device has handed over.
                const uint64_t at = atMs(nextPollMs + late());
                const int64_t n = dev.ready(at) - dev.handed;
                if (n <= 0) continue;
                dev.hand(buf, n);
                mic.getSound().captured(buf.data(), int(buf.size()), at);
            }
        };
    }
    void useLoopback(SimDevice& dev) {
        auto packets = std::make_unique<SimPackets>(dev);
        loopback = std::make_unique<VSound>(std::move(packets));
        loopback->setClock(fakeClock);
        frame->primarySource = loopback.get();
        frame->resetTicks();
        nextSample = int64_t(-dev.startMs * kRate * dev.speed / 1000);
        feeding = [this](double ms) {
            while (nextPollMs <= ms) {
                if (nextPollMs >= holdFromMs && nextPollMs <= holdToMs) nextPollMs = holdToMs + 1;  // after the first tick
                g_nowUs = atMs(nextPollMs);
                loopback->zorvikCaptureData();
                nextPollMs += VSound::kPumpSleepMs + late();
            }
        };
    }
    void TearDown() override {
        frame->secondarySource = nullptr;
        frame->primarySource = &source;
        TrackedTicks::TearDown();
    }
    // How late a poll or pump pass comes: up to a millisecond.
    double late() {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24);
    }

    // What a recording of an hour (or less) shows.
    struct Figures {
        int holes = 0;         // frames with silence in them, after the first sound
        int64_t silent = 0;    // their silent sample frames
        int64_t jump = 0;      // most stream samples skipped or repeated by a frame
        int skips = 0;         // frames that skipped or repeated more than a stretch
        double worstMs = 0;    // the sound farthest out of step
        int frames = 0;
    };
    Figures run(double ms, const Heard& heard, double fromMs = 300) {
        Figures f;
        const int share = kRate / frame->frameRate;
        for (const Written& w : runTo(ms, heard, feeding)) {
            if (w.frame * 1000.0 / frame->frameRate < fromMs) continue;  // the first sound comes
            ++f.frames;
            if (w.silent > 0) {
                ++f.holes;
                f.silent += w.silent;
            }
            if (std::isnan(w.offsetMs)) continue;
            f.worstMs = std::max(f.worstMs, std::fabs(w.offsetMs));
            f.jump = std::max(f.jump, std::abs(w.skipped));
            f.skips += std::abs(w.skipped) > share / 20 + 1;
        }
        return f;
    }

    ClockedSource silence;
    DsSound mic;
    std::unique_ptr<VSound> loopback;
    std::function<void(double)> feeding;
    double nextPollMs = 0.37;
    uint32_t seed = 12345;
};

struct DeviceCase {
    std::string name;
    bool microphone;
    double speed;
    int piece;  // sample frames the device hands over at once
    int fps;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DevicesForAnHour : public SimulatedDevices, public testing::WithParamInterface<DeviceCase> {};

TEST_P(DevicesForAnHour, NoHoleNoSkipAndInStepWithinAFrame) {
    const DeviceCase c = GetParam();
    frame->frameRate = c.fps;
    SimDevice dev;
    dev.speed = c.speed;
    dev.piece = c.piece;
    if (c.microphone)
        useMicrophone(dev);
    else
        useLoopback(dev);
    const Figures f = run(3600 * 1000.0, dev);
    std::fprintf(stderr, "note: %s: %d frames with holes (%lld silent samples), %d skips (most %lld samples), "
                 "%.2f ms out of step at worst, %.2f frames held\n", c.name.c_str(), f.holes, (long long)f.silent,
                 f.skips, (long long)f.jump, f.worstMs, maxHeld);
    ASSERT_GE(f.frames, 3600 * c.fps - 60);
    EXPECT_LE(maxHeld, 1.5 + 0.116 * c.fps) << "a frame waited past its share and the wait";
    EXPECT_EQ(f.holes, 0) << "frames with silence in them";
    EXPECT_EQ(f.skips, 0) << "frames that skip or repeat more of the stream than a stretch";
    // Within a frame of the pictures, and within 12 ms at any rate: what a
    // device was out of step before its drift was measured is closed at a
    // pitch no one hears change. A clock 4 % off or more has little stretch
    // left (none at 5 %): what it was out of step by then stays longer, or
    // for good (up to 25 ms, less than anyone sees of lips and sound).
    const double most = std::fabs(c.speed - 1) >= 0.04 ? 25.0 : 12.0;
    EXPECT_LT(f.worstMs, std::max(c.microphone ? 1000.0 / c.fps : 0.0, most)) << "ms out of step";
}

// A microphone that hands over 50 ms pieces, its clock 100 ppm or 2 % off,
// at every frame rate; pieces of other sizes up to 50 ms; an output's
// monitor in 10 ms packets, its clock up to 5 % off.
std::vector<DeviceCase> deviceCases() {
    std::vector<DeviceCase> cases;
    auto add = [&](bool mic, double speed, int piece, int fps) {
        const double ppm = (speed - 1) * 1e6;
        const std::string off = std::fabs(ppm) < 1000 ? std::to_string(int(std::lround(std::fabs(ppm)))) + "ppm"
                                                       : std::to_string(int(std::lround(std::fabs(ppm) / 1e4))) + "percent";
        cases.push_back({std::string(mic ? "mic" : "loopback") + std::to_string(piece) + "Samples" +
                             (ppm < 0 ? "Slow" : "Fast") + off + "At" + std::to_string(fps) + "fps",
                         mic, speed, piece, fps});
    };
    for (double speed : {1.0001, 0.9999, 1.02, 0.98})
        for (int fps : {20, 30, 60, 120}) add(true, speed, 2400, fps);
    add(true, 1.02, 1, 60);
    add(true, 0.98, 331, 120);
    add(true, 0.9999, 1000, 30);
    add(true, 1.0001, 1777, 20);
    add(true, 0.98, 2399, 60);
    for (double speed : {0.97, 0.96, 0.95, 1.05}) add(false, speed, 480, speed < 0.955 ? 120 : 30);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Devices, DevicesForAnHour, testing::ValuesIn(deviceCases()),
                         [](const testing::TestParamInfo<DeviceCase>& i) { return i.param.name; });

// A stretch in which nothing comes: the device stops, as a suspended
// output does, and goes on where it was (silence in its place); or the whole
// program is held up (SIGSTOP, a machine that swaps) while the sound server
// keeps every sample (nothing lost, the sound after it where it stood).
struct GapCase {
    const char* name;
    bool microphone;
    int piece;
    double gapMs;  // from 3 s into the recording on
    bool held = false;  // the program held up, not the device
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class Gaps : public SimulatedDevices, public testing::WithParamInterface<GapCase> {};

TEST_P(Gaps, TheFirstSoundAfterAGapIsKeptInItsPlace) {
    const GapCase c = GetParam();
    SimDevice dev;
    dev.piece = c.piece;
    dev.startMs = -50;  // a piece ends where the gap begins
    (c.held ? holdFromMs : dev.gapFromMs) = 3000;
    (c.held ? holdToMs : dev.gapToMs) = 3000 + c.gapMs;
    if (c.microphone)
        useMicrophone(dev);
    else
        useLoopback(dev);
    const std::vector<Written> w = runTo(3000 + c.gapMs + 3000, dev, feeding);
    EXPECT_LT(maxHeld, 4.5) << "frames held back by the gap";
    ASSERT_GE(w.size(), size_t((c.gapMs + 5800) / 50));
    int holes = 0;
    double worst = 0;
    int64_t jump = 0;
    for (const Written& f : w) {
        // Sound before and after the gap, silence in it (the sound comes a
        // few milliseconds late, as it was delivered); no silence at all
        // around a hold.
        const double ms = f.frame * 50.0;
        if (ms < 300) continue;
        holes += f.silent > 0;
        if (c.held || ms < 3000 - 50 || ms >= 3000 + c.gapMs + 50) {
            EXPECT_EQ(f.silent, 0) << f.frame;
        } else if (ms >= 3000 + 50 && ms < 3000 + c.gapMs - 50) {
            EXPECT_EQ(f.silent, kFrameBytes / 4) << f.frame;
        }
        if (std::isnan(f.offsetMs)) continue;
        worst = std::max(worst, std::fabs(f.offsetMs));
        jump = std::max(jump, std::abs(f.skipped));
        // In step within the delivery's few milliseconds; the stream's first
        // sample after the gap is the one after the last before it.
        EXPECT_LT(std::fabs(f.offsetMs), 8.0) << f.frame;
        EXPECT_LE(std::abs(f.skipped), kFrameBytes / 4 / 20 + 1) << f.frame;
    }
    std::printf("%s: %d frames with silence, at most %lld samples skipped or repeated, %.1f ms out of step at "
                "worst\n", c.name, holes, (long long)jump, worst);
}

INSTANTIATE_TEST_SUITE_P(Devices, Gaps,
                         testing::Values(GapCase{"loopback2s", false, 480, 2000},
                                         GapCase{"loopback300ms", false, 480, 300},
                                         GapCase{"loopback120ms", false, 480, 120},
                                         GapCase{"mic50msPieces300ms", true, 2400, 300},
                                         GapCase{"loopbackProgramHeldHalfSecond", false, 480, 500, true},
                                         GapCase{"loopbackProgramHeldTwoSeconds", false, 480, 2000, true}),
                         [](const testing::TestParamInfo<GapCase>& i) { return std::string(i.param.name); });

class PausedStop : public Ticks, public testing::WithParamInterface<double> {};

TEST_P(PausedStop, StoppingWhilePausedKeepsTheLastFramesSound) {
    source.add(kRate, atMs(0));
    for (double ms = 15; ms < 500; ms += 15) tickAt(ms);
    ASSERT_EQ(frame->framesWritten, 10);
    // Frame 10 is due and pictured when the pause begins; the stop comes
    // after the pause's length.
    g_nowUs = atMs(505);
    while (frame->grabDue()) {
    }
    frame->pauseStart = uint32_t(g_nowUs / 1000);
    g_nowUs += uint64_t(GetParam() * 1e6);
    frame->stopAtUs = g_nowUs;
    frame->zorvikData(true);
    ASSERT_EQ(frame->framesWritten, 11);
    EXPECT_EQ(frameSound(10).front(), 10 * kFrameBytes / 4 + 1);
    EXPECT_EQ(frameSound(10)[kFrameBytes / 2 - 2], 11 * kFrameBytes / 4);
}

// A pause of 1.5 s, and one of 3.2 hours.
INSTANTIATE_TEST_SUITE_P(Pauses, PausedStop, testing::Values(1.5, 3.2 * 3600));

// A device that plays the world's sound and captures it while it runs:
// world sample i is played i / (48,000 * speed) s after clock time 10 s
// (speed: the device's clock against the system's) and reads
// (i % modulus + 1) * heardAs (the recording halves a mixed source), so
// that where a sample of the recording came from is known, or with toneHz
// a tone. Its sound comes in pieces of pieceMs (of its own clock),
// latencyMs and up to jitterMs more after the piece was played (every
// tenth piece soonest; with soonestEvery 0, at random), and sawMs more that
// falls to none over each sawPeriodMs (pieces a little long, then one
// late), or in equal steps over each sawPieces pieces, and is timed by the
// real stream clock as the sources feed it. The delivery of its stream number
// stepStream (0: the first) steps stepAtMs after that stream started: its
// sound comes stepByMs later from then on (or, when stepByMs is negative,
// that much later until then, and all that was held back comes at once).
// Stopped, it delivers nothing more (what was played and not delivered is
// lost); started, it delivers what is played from then on.
class WorldSource : public CSound {
public:
    double latencyMs = 20, pieceMs = 10, jitterMs = 5;
    int soonestEvery = 10;
    double sawMs = 0, sawPeriodMs = 2000;
    int sawPieces = 0;
    double speed = 1.0;
    int heardAs = 1;
    bool silent = false;
    double toneHz = 0;
    int stepStream = -1;
    double stepAtMs = 0, stepByMs = 0;
    // Every lateEvery-th piece comes with the next one (0: none).
    int lateEvery = 0;
    // From changeAtMs on (clock time), the device runs at speedAfter.
    double changeAtMs = -1, speedAfter = 1.0;
    // Its delivery stalls from stallAtMs (clock time) for stallMs: what
    // would have come meanwhile comes at the end, all at once, or (catchUp
    // above 1) that many times as fast as it was played until caught up.
    double stallAtMs = -1, stallMs = 0, catchUp = 0;
    int modulus() const { return 30000 / heardAs; }
    // The device's own time (ms) at clock time ms, and back.
    double deviceMs(double ms) const {
        return changeAtMs < 0 || ms < changeAtMs ? ms * speed : changeAtMs * speed + (ms - changeAtMs) * speedAfter;
    }
    double clockMs(double device) const {
        return changeAtMs < 0 || device < changeAtMs * speed ? device / speed
                                                             : changeAtMs + (device - changeAtMs * speed) / speedAfter;
    }
    const StreamClock& streamClock() const { return clock; }

    bool init() override { return true; }
    void stop() override {
        advance();
        stopped = true;
    }
    void record(const std::string&) override {
        stopped = false;
        first = taken = delivered = sampleAt(nowMs());
        piece = int64_t(std::floor(deviceMs(nowMs()) / pieceMs));
        startMs = lastArrivalMs = nowMs();
        ++streams;
        clock.reset(kRate * 4);
    }
    int getSampleRate() override { return kRate; }
    int getBytesPerSample() override { return 4; }
    void resetZorviker() override {
        advance();
        taken = delivered;
    }
    void zorvikCaptureData() override {}
    bool isStarted() override { return true; }
    int getNumChannels() override { return 2; }
    void setNumChannels(int) override {}
    void setSampleRate(int) override {}
    int getZorvikBytes() override {
        advance();
        return int((delivered - taken) * 4);
    }
    void zorvikFromBeginning(char* data, int count) override {
        advance();
        const int64_t n = std::clamp<int64_t>(delivered - taken, 0, count / 4);
        auto* out = reinterpret_cast<int16_t*>(data);
        std::memset(data, 0, size_t(count));
        for (int64_t i = 0; i < n && !silent; ++i) {
            out[2 * i] = value(taken + i);
            out[2 * i + 1] = quarter(taken + i);
        }
        taken += n;
    }
    int getDevicePeriod() override { return 100000; }
    bool isDone() override { return false; }
    Timing frontPlayedAt(uint64_t& us) override {
        advance();
        return clock.playedAt((taken - first) * 4, us);
    }
    double drift() override { return clock.drift(); }
    bool driftMeasured() override { return clock.driftMeasured(); }
    int settledBytes() override {
        advance();
        const int64_t front = (taken - first) * 4;
        return int(std::clamp<int64_t>(clock.settledUpTo() - front, 0, (delivered - taken) * 4));
    }

    int16_t value(int64_t i) const {
        if (toneHz > 0) return int16_t(std::lround(12000 * std::sin(2 * M_PI * toneHz * double(i) / kRate)));
        return int16_t((i % modulus() + 1) * heardAs);
    }
    // The right channel: the quarter turns of the left one's counter, so
    // that a jump of more than half a turn is told too (the tone in both).
    int16_t quarter(int64_t i) const {
        if (toneHz > 0) return value(i);
        return int16_t(((i / (modulus() / 4)) % modulus() + 1) * heardAs);
    }

private:
    static double nowMs() { return double(g_nowUs - 10000000) / 1000.0; }
    // Bits of n well stirred (no run of pieces comes steadily sooner).
    static uint64_t mix(uint64_t n) {
        n = (n ^ (n >> 30)) * 0xbf58476d1ce4e5b9u;
        n = (n ^ (n >> 27)) * 0x94d049bb133111ebu;
        return n ^ (n >> 31);
    }
    int64_t sampleAt(double ms) const { return int64_t(std::ceil(deviceMs(ms) * kRate / 1000.0 - 1e-9)); }
    // When piece n (played until (n + 1) * pieceMs of the device's clock)
    // arrives.
    double arrivalMs(int64_t n) const {
        double at = ownArrivalMs(n);
        if (lateEvery > 0 && n % lateEvery == lateEvery - 1) at = std::max(at, ownArrivalMs(n + 1));
        if (stallMs > 0 && at >= stallAtMs) {
            if (catchUp > 1) at = std::max(at, stallAtMs + stallMs + (at - stallAtMs) / catchUp);
            else if (at < stallAtMs + stallMs) at = stallAtMs + stallMs;
        }
        return at;
    }
    double ownArrivalMs(int64_t n) const {
        const double playedMs = clockMs(double(n + 1) * pieceMs);
        double at = playedMs + latencyMs;
        if (sawMs > 0 && sawPieces > 1) at += sawMs * double(sawPieces - 1 - n % sawPieces) / (sawPieces - 1);
        else if (sawMs > 0) at += sawMs * (1 - std::fmod(playedMs, sawPeriodMs) / sawPeriodMs);
        if (streams - 1 == stepStream) {
            const double stepMs = startMs + stepAtMs;
            at = at - std::min(stepByMs, 0.0) < stepMs ? at - std::min(stepByMs, 0.0)
                                                       : std::max(stepMs, at + std::max(stepByMs, 0.0));
        }
        if (soonestEvery == 0) return at + jitterMs * double(mix(uint64_t(n)) % 1000u) / 1000.0;
        const uint64_t h = n % soonestEvery == 0 ? 0 : uint64_t(n) * 2654435761u % 1000u;
        return at + jitterMs * double(h) / 1000.0;
    }
    void advance() {
        while (!stopped && arrivalMs(piece) <= nowMs()) {
            lastArrivalMs = std::max(lastArrivalMs, arrivalMs(piece));
            delivered = int64_t(std::ceil(double(piece + 1) * pieceMs * kRate / 1000.0 - 1e-9));
            clock.arrived((delivered - first) * 4, 10000000 + uint64_t(std::llround(lastArrivalMs * 1000)));
            ++piece;
        }
    }
    int64_t first = 0, taken = 0, delivered = 0;
    int64_t piece = 0;  // the next piece to arrive
    int streams = 0;    // streams started so far
    double startMs = 0, lastArrivalMs = 0;
    bool stopped = true;
    StreamClock clock;
};

// The recording of a world source, sample by sample: which world sample
// each is, read as the one before it continued, or jumped by one of the
// pauses (their lengths in ms), or by whole turns of the counter where the
// right channel's quarter turns tell so. A stretched sample between the
// counter's wrap reads as a step that the sample after it does not go on
// from: it is passed by.
struct Walk {
    int64_t silent = 0;          // silent samples after the first sound
    std::vector<int64_t> holes;  // where each run of them begins
    int64_t missed = 0;          // world samples left out from mark on, beyond the paused stretches (steps within 20 ms)
    int64_t repeated = 0;
    int64_t skipped = 0;  // world samples of the pauses passed
    int joins = 0;
    int64_t worstJoin = 0;        // the most left out or repeated at a join
    std::vector<int64_t> breaks;  // where the sound jumps (not at a join)
    int64_t worstBreak = 0;       // world samples, at the most
    double offsetAtMs = NAN;      // the sound's time less the recording's, at sample mark (ms)
    double offsetEndMs = NAN;     // and at the end
    // Its highest and lowest from sample mark on (each millisecond).
    double earliestMs = -1e9, latestMs = 1e9;
    // The most it is off lateMs from sample mark on, beyond what the first
    // sound after a start or a resume may be (see WorldWalk::allow).
    double settledMs = -1e9;
};

// Walks a recording of heard as it is written, in pieces. lateMs: about
// how late the first sound is (the counter tells the world's samples apart
// over its turn only).
class WorldWalk {
public:
    WorldWalk(const WorldSource& heard, const std::vector<int>& pauseMs, int64_t mark = -1, double lateMs = 0)
        : heard_(heard), pauseMs_(pauseMs), mark_(mark), lateMs_(lateMs), m_(heard.modulus()) {}

    // The first sound after a start or a resume may be up to firstMs off
    // lateMs, closed at the track's gentle pace; a join may leave out or
    // repeat up to joinMs (not a break).
    void allow(double firstMs, double joinMs) {
        firstMs_ = firstMs;
        joinSamples_ = std::llround(joinMs * kRate / 1000);
    }

    // The next stereo samples of the recording.
    void add(const int16_t* stereo, size_t samples) {
        for (size_t i = 0; i < samples; ++i) {
            if (have_) step(held_, heldQuarter_, stereo[2 * i], stereo[2 * i + 1]);
            held_ = stereo[2 * i];
            heldQuarter_ = stereo[2 * i + 1];
            have_ = true;
        }
    }
    const Walk& finish() {
        if (have_) step(held_, heldQuarter_, 0, 0);
        have_ = false;
        if (last_ >= 0) w_.offsetEndMs = offsetMs(last_, lastAt_);
        return w_;
    }

private:
    // How far the quarter turns of world sample x stand from quarters.
    int64_t quartersOff(int64_t x, int quarters) const {
        const int64_t q = m_ / 4;
        const int64_t d = (((x / q) % m_ + 1 - quarters) % m_ + m_) % m_;
        return d > m_ / 2 ? d - m_ : d;
    }
    int64_t nearest(int64_t near, int v) const {
        int64_t x = near - (((near % m_) + m_) % m_) + (v - 1);
        if (x < near - m_ / 2) x += m_;
        if (x > near + m_ / 2) x -= m_;
        return x;
    }
    // The sound's time less the recording's, at world sample world heard as
    // sample j.
    double offsetMs(int64_t world, int64_t j) const {
        const double pausedSamples = double(w_.skipped) / heard_.speed;
        return heard_.clockMs(double(world) * 1000.0 / kRate) - (pausedSamples + double(j)) / (kRate / 1000.0);
    }
    // Sample j_ is v (quarter turns r), the one after it next (nextR; 0 at
    // the end).
    void step(int v, int r, int next, int nextR) {
        const int64_t j = j_++;
        if (v == 0) {
            if (last_ >= 0 && quiet_ == 0) w_.holes.push_back(j);
            quiet_ += last_ >= 0;
            w_.silent += last_ >= 0;
            return;
        }
        if (last_ < 0) {
            last_ = nearest(j - std::llround(lateMs_ * kRate / 1000), v);
            // The quarter turns tell which turn it is.
            for (int64_t k = -8; r > 0 && k <= 8; ++k) {
                const int64_t x = last_ + k * m_;
                if (x < 0 || std::abs(quartersOff(x, r)) > 1) continue;
                last_ = x;
                break;
            }
            lastAt_ = j;
            return;
        }
        // Continued (after silence, from where it stopped), or jumped by one
        // of the pauses (skip): the nearer, and it has to be within 20 ms.
        const int64_t on = last_ + (j - lastAt_) - quiet_;
        quiet_ = 0;
        int64_t world = 0, stepBy = 0, skip = 0;
        // Plainly continued: no pause jumps nearer.
        const size_t options = nearest(on, v) == on ? 0 : pauseMs_.size();
        for (size_t k = 0; k <= options; ++k) {
            const int64_t by = k == 0 ? 0 : std::llround(pauseMs_[k - 1] * kRate * heard_.speed / 1000.0);
            const int64_t x = nearest(on + by, v);
            if (k > 0 && std::abs(x - on - by) >= std::abs(stepBy)) continue;
            world = x;
            stepBy = x - on - by;
            skip = by;
        }
        if (skip > 0 || std::abs(stepBy) > 2) {
            if (next != 0 && std::abs(nearest(world + 1, next) - world - 1) > 2) return;
        }
        // A jump by whole turns of the counter: the quarter turns tell (the
        // next sample's too, so that one stretched across a jump does not).
        if (r > 0 && world >= 0 && std::abs(quartersOff(world, r)) >= 2) {
            for (int64_t k = -8; k <= 8; ++k) {
                const int64_t x = world + k * m_;
                if (x < 0 || std::abs(quartersOff(x, r)) > 1 || (nextR > 0 && std::abs(quartersOff(x + 1, nextR)) > 1))
                    continue;
                world = x;
                // At a join, the pause it passed was that much longer.
                (skip > 0 ? skip : stepBy) += k * m_;
                break;
            }
        }
        const bool near = std::abs(stepBy) <= std::max<int64_t>(kRate / 50, skip > 0 ? joinSamples_ : 0);
        if (skip > 0) {
            w_.skipped += skip;
            startedAt_ = j;
            ++w_.joins;
            w_.worstJoin = std::max(w_.worstJoin, std::abs(stepBy));
        }
        if ((skip == 0 && std::abs(stepBy) > 2) || !near) {
            w_.breaks.push_back(j);
            w_.worstBreak = std::max(w_.worstBreak, std::abs(stepBy));
        }
        if (near && j >= mark_) (stepBy > 0 ? w_.missed : w_.repeated) += std::abs(stepBy);
        if (j == mark_) w_.offsetAtMs = offsetMs(world, j);
        if (mark_ >= 0 && j >= mark_ && j % 48 == 0) {
            const double off = offsetMs(world, j);
            const double sinceMs = double(j - startedAt_) / (kRate / 1000.0);
            const double allowed = std::max(0.0, firstMs_ - SoundTrack::kGentleRate * sinceMs);
            w_.settledMs = std::max(w_.settledMs, std::fabs(off + lateMs_) - allowed);
            w_.earliestMs = std::max(w_.earliestMs, off);
            w_.latestMs = std::min(w_.latestMs, off);
        }
        last_ = world;
        lastAt_ = j;
    }

    const WorldSource& heard_;
    std::vector<int> pauseMs_;
    int64_t mark_;
    double lateMs_;
    int64_t m_;
    Walk w_;
    int64_t j_ = 0;
    int held_ = 0, heldQuarter_ = 0;
    bool have_ = false;
    int64_t last_ = -1, lastAt_ = 0;  // the world sample heard last, and where
    int64_t quiet_ = 0;               // silent samples since
    double firstMs_ = 0;
    int64_t joinSamples_ = 0;
    int64_t startedAt_ = 0;  // the sample of the last start or join
};

Walk walkWorld(const std::vector<int16_t>& pcm, const WorldSource& heard, const std::vector<int>& pauseMs,
               int64_t mark = -1, double lateMs = 0) {
    WorldWalk walk(heard, pauseMs, mark, lateMs);
    walk.add(pcm.data(), pcm.size() / 2);
    return walk.finish();
}

// The clock of a pause: each reading moves it on by a millisecond, as a
// pause that waits for the sound in flight sees time pass.
bool g_clockSteps = false;
uint64_t steppingClock() {
    const uint64_t now = g_nowUs;
    if (g_clockSteps) g_nowUs += 1000;
    return now;
}

// The window whose recordings start and stop the test's sources: the
// computer's sound and a microphone.
class SourcesFrame : public MyFrame {
public:
    CSound* loopback = nullptr;
    CSound* mic = nullptr;
    bool micChosen = false;  // chosen though mic is null (not connected)
    bool startSoundCapture(int) override {
        primarySource = loopback;
        loopback->record("");
        secondWanted = micChosen || mic;
        secondarySource = mic;
        if (mic) mic->record("mic");
        if (mic) secondOpened = true;
        else if (micChosen) secondLostSeen = true;
        return true;
    }
    void stopSoundCapture() override {
        if (primarySource) primarySource->stop();
        if (secondarySource) secondarySource->stop();
        secondarySource = nullptr;
    }
};

struct PauseCase {
    int fps;
    bool mic;  // the sound heard is the microphone's (the computer's is silent)
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.fps << " fps" << (c.mic ? ", microphone" : ""); }

// Ticks of a window that starts and stops the test's sources.
class SourceTicks : public Ticks {
protected:
    MyFrame* makeFrame() override {
        own = new SourcesFrame();
        own->loopback = &source;
        return own;
    }
    void TearDown() override {
        frame->secondarySource = nullptr;
        g_clockSteps = false;
        Ticks::TearDown();
    }
    // A recording at fps of the computer's sound and, when given, a
    // microphone (the computer's then silent), started now (0 ms).
    void startWorld(WorldSource& computer, WorldSource* mic, int fps) {
        if (mic) {
            mic->heardAs = 2;
            computer.silent = true;
        }
        own->loopback = &computer;
        own->mic = mic;
        frame->clockMicros = steppingClock;
        frame->frameRate = fps;
        const int share = kRate / fps;
        frame->bytesPerFrame = share * 4;
        delete frame->currentFrame;
        frame->currentFrame = new MFrame(20, 20, share * 4);
        delete[] frame->secondaryBuffer;
        frame->secondaryBuffer = new char[size_t(share) * 4];
        g_nowUs = atMs(0);
        frame->startSoundCapture();
        frame->resetTicks();
        frame->grabTimesFile = "kept";
    }
    // Pauses at ms of the recording's time, for length ms (pausedMs: how
    // long it has been paused before), ticking on meanwhile.
    void pauseAt(double ms, int length, int pausedMs) {
        g_nowUs = atMs(ms + pausedMs);
        g_clockSteps = true;
        frame->togglePause();
        g_clockSteps = false;
        ASSERT_EQ(frame->pauseButton->GetLabel().utf8_string(), "Resume");
        ASSERT_EQ(frame->pauseStart.load(), uint32_t(atMs(ms + pausedMs) / 1000));
        const int before = frame->framesWritten;
        for (uint64_t wall = g_nowUs + 15000; wall < atMs(ms + pausedMs + length); wall += 15000) {
            g_nowUs = wall;
            while (frame->grabDue()) {
            }
            frame->zorvikData(false);
        }
        EXPECT_EQ(frame->framesWritten, before) << "frames written during the pause";
        ASSERT_LE(g_nowUs, atMs(ms + pausedMs + length));
        g_nowUs = atMs(ms + pausedMs + length);
        frame->togglePause();
        ASSERT_EQ(frame->pauseButton->GetLabel().utf8_string(), "Pause");
    }
    // The sound written so far.
    std::vector<int16_t> written() {
        const int samples = frame->wavData.getCount() / 4;
        std::vector<int16_t> pcm(size_t(samples) * 2);
        frame->wavData.peek(reinterpret_cast<char*>(pcm.data()), 0, samples * 4);
        return pcm;
    }

    SourcesFrame* own = nullptr;
};

TEST_F(SourceTicks, PauseWorksBeforeTheComputersSoundHasCome) {
    // The output is slow to start: no sound for the first frames.
    frame->clockMicros = steppingClock;
    tickAt(15);
    tickAt(60);
    ASSERT_EQ(frame->framesWritten, 2);
    ASSERT_FALSE(frame->audioStarted.load());
    g_nowUs = atMs(120);
    g_clockSteps = true;
    frame->togglePause();
    g_clockSteps = false;
    EXPECT_EQ(frame->pauseButton->GetLabel().utf8_string(), "Resume");
    for (double ms = 400; ms < 2120; ms += 15) tickAt(ms);
    EXPECT_EQ(frame->framesWritten, 2) << "frames written during the pause";
    g_nowUs = atMs(2120);
    frame->togglePause();
    EXPECT_EQ(frame->pauseButton->GetLabel().utf8_string(), "Pause");
    // The recording goes on from 120 ms: its sound comes now.
    source.add(kRate, atMs(2100));
    tickAt(2135);
    tickAt(2150);
    tickAt(2165);
    EXPECT_EQ(frame->framesWritten, 4);
    EXPECT_TRUE(frame->audioStarted.load());
}

TEST_F(SourceTicks, ASecondSourceMissingAtTheStartIsMixedInOnceItIsBackAtAResume) {
    // Chosen but not connected at the start: the computer's sound is at half
    // from the first frame on, and the second source, plugged in while
    // paused, is mixed in after the resume.
    own->micChosen = true;
    frame->clockMicros = steppingClock;
    g_nowUs = atMs(0);
    frame->startSoundCapture();
    frame->resetTicks();
    source.add(kRate, atMs(0));
    for (double ms = 15; ms <= 300; ms += 15) tickAt(ms);
    const int before = frame->framesWritten;
    ASSERT_GE(before, 4);
    for (int k = 0; k < before; ++k) {
        const std::vector<int16_t> s = frameSound(k);
        for (int i = 0; i < kFrameBytes / 4; ++i)
            ASSERT_EQ(s[2 * i], ((k * kFrameBytes / 4 + i) % 30000 + 1) / 2) << "frame " << k << ", sample " << i;
    }
    g_nowUs = atMs(300);
    g_clockSteps = true;
    frame->togglePause();
    g_clockSteps = false;
    source.resetZorviker();  // a new stream at the resume
    FakeSource mic;
    own->mic = &mic;
    g_nowUs = atMs(1300);
    frame->togglePause();
    ASSERT_EQ(frame->secondarySource, &mic);
    source.add(kRate / 2, atMs(1300));
    mic.add(kRate / 2, atMs(1300));
    for (double ms = 1315; ms <= 1800; ms += 15) tickAt(ms);
    ASSERT_GE(frame->framesWritten, before + 8);
    EXPECT_LE(mic.getZorvikBytes(), (kRate / 2 - 8 * kFrameBytes / 4) * 4)
        << "the second source's sound does not go into the frames";
}

// What the stop says of a source that stopped delivering and was there
// again (or not) at a resume, stopped as it runs or while paused after it.
TEST_F(SourceTicks, TheStopSaysWhatBecameOfASourceThatStoppedAndCameBack) {
    enum Which { kComputer, kSecond, kSecondMissingAtTheStart };
    struct Case {
        const char* name;
        Which which;
        bool back;        // delivering again after the resume
        bool stopPaused;  // stopped while paused again later
        const char* message;
    } cases[] = {
        {"computer's sound back, stopped", kComputer, true, false,
         "The sound stopped for a part of the recording (the sound server went away?): that part is silent."},
        {"computer's sound back, stopped while paused", kComputer, true, true,
         "The sound stopped for a part of the recording (the sound server went away?): that part is silent."},
        {"computer's sound not back, stopped while paused", kComputer, false, true,
         "The sound stopped during the recording (the sound server went away?): the rest of the recording is "
         "silent."},
        {"second source back, stopped", kSecond, true, false,
         "The second sound source was missing for a part of the recording: that part has the computer's sound "
         "only."},
        {"second source back, stopped while paused", kSecond, true, true,
         "The second sound source was missing for a part of the recording: that part has the computer's sound "
         "only."},
        {"second source not back, stopped while paused", kSecond, false, true,
         "The second sound source stopped during the recording: the rest of the recording has the computer's "
         "sound only."},
        {"second source missing at the start, there at the resume, stopped while paused", kSecondMissingAtTheStart,
         true, true,
         "The second sound source was missing for a part of the recording: that part has the computer's sound "
         "only."},
    };
    frame->clockMicros = steppingClock;
    frame->targetPicker->setValue(apptest::home() + "/came-back.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource computer, mic;
        own->loopback = &computer;
        own->mic = c.which == kSecond ? &mic : nullptr;
        own->micChosen = c.which != kComputer;
        FakeSource& failing = c.which == kComputer ? computer : mic;
        const uint64_t start = g_nowUs;
        auto at = [&](double ms) { return start + uint64_t(ms * 1000); };
        auto tickTo = [&](double from, double to) {
            for (double ms = from; ms <= to; ms += 15) {
                g_nowUs = at(ms);
                while (frame->grabDue()) {
                }
                frame->zorvikData(false);
            }
        };
        auto pauseAt = [&](double ms) {
            g_nowUs = at(ms);
            g_clockSteps = true;
            frame->togglePause();
            g_clockSteps = false;
        };
        frame->capturing = false;
        frame->startSoundCapture();
        frame->resetTicks();
        frame->startTime = uint32_t(start / 1000);
        frame->capturing = true;
        computer.add(kRate * 10, start);
        mic.add(kRate * 10, start);
        tickTo(15, 300);
        failing.failed = true;
        tickTo(315, 500);
        pauseAt(500);
        // While paused: the source is there again, or still gone.
        failing.failed = !c.back;
        if (c.which == kSecondMissingAtTheStart) own->mic = &mic;
        g_nowUs = at(1500);
        frame->togglePause();
        computer.queue.clear();
        computer.add(kRate * 5, at(1500));
        mic.queue.clear();
        mic.add(kRate * 5, at(1500));
        tickTo(1515, 1800);
        if (c.stopPaused) pauseAt(1800);
        g_nowUs = at(2500);
        frame->stopCapture();
        EXPECT_FALSE(frame->isCapturing());
        EXPECT_EQ(apptest::takeBoxes(), std::vector<std::string>{c.message});
        g_nowUs = at(3000);
    }
}

// A recording paused and resumed five times.
class PausedTicks : public SourceTicks, public testing::WithParamInterface<PauseCase> {};

TEST_P(PausedTicks, TheSoundBeforeAndAfterThePauseJoinsWithNothingAddedOrLost) {
    const PauseCase c = GetParam();
    const int fps = c.fps;
    WorldSource computer, mic;
    if (c.mic) {
        // The microphone's sound comes in 50 ms pieces, 60 to 80 ms after
        // they were captured; the computer plays silence.
        mic.latencyMs = 60;
        mic.pieceMs = 50;
        mic.jitterMs = 20;
    }
    const WorldSource& heard = c.mic ? mic : computer;
    startWorld(computer, c.mic ? &mic : nullptr, fps);

    // Five pauses at different points of a frame and of the sources'
    // pieces, of different lengths: when each begins in the recording's
    // time, and how long it lasts (ms). Each length stands at least 60 ms
    // from a whole turn of the counters and from the others' (modulo a
    // turn), so that which pause a join passed is plain.
    const int frameMs = 1000 / fps;
    const double phases[] = {0.3, 0.05, 0.55, 0.97, 0.71};
    const int lengths[] = {1500, 745, 1935, 500, 4000};
    std::vector<std::pair<int, int>> pauses;
    for (int i = 0; i < 5; ++i)
        pauses.emplace_back((2 + 3 * i) * 1000 * (fps == 1 ? 2 : 1) + int(std::lround(phases[i] * frameMs)),
                            lengths[i]);
    double maxHeld = 0;
    int paused = 0;  // ms paused so far
    double ms = 15;  // the recording's time of the next tick
    auto runTo = [&](double endMs) {
        for (; ms <= endMs; ms += 15) {
            tickAt(ms + paused);
            maxHeld = std::max(maxHeld, ms / 1000.0 * fps - frame->framesWritten);
        }
    };
    for (const auto& [at, length] : pauses) {
        runTo(at);
        ASSERT_NO_FATAL_FAILURE(pauseAt(at, length, paused));
        paused += length;
    }
    runTo(pauses.back().first + 20000);
    EXPECT_LT(maxHeld, 2 + 0.13 * fps) << "a frame was held back longer than its share and the wait";

    // The recording, sample by sample.
    const std::vector<int16_t> pcm = written();
    std::vector<int> pauseMs;
    for (const auto& p : pauses) pauseMs.push_back(p.second);
    const Walk w = walkWorld(pcm, heard, pauseMs, std::llround(pauses[0].first * kRate / 1000.0) - 1);
    const int64_t silent = w.silent, missed = w.missed, repeated = w.repeated, worstJoin = w.worstJoin;
    const double offsetBefore = w.offsetAtMs, offsetAfter = w.offsetEndMs;
    EXPECT_EQ(w.joins, 5);
    const double perMs = kRate / 1000.0;
    std::printf("5 pauses at %d fps%s: %.1f ms of silence; %.1f ms left out and %.1f ms repeated from the first pause on, at most "
                "%.1f ms at a join; the sound %.1f ms late before them, %.1f ms after\n",
                fps, c.mic ? " (microphone)" : "", silent / perMs, double(missed) / perMs, double(repeated) / perMs,
                double(worstJoin) / perMs, -offsetBefore, -offsetAfter);
    EXPECT_EQ(silent, 0) << "ms of silence: " << silent / perMs;
    // A resumed stream's first sound is told later than it was played by
    // up to its pieces' jitter: that much of it may go in at a join, and is
    // then taken up by squeezing; nothing is left out or added in all.
    EXPECT_LE(double(worstJoin) / perMs, heard.jitterMs + 1) << "ms left out or repeated at a join";
    // Steps inside the timing's dead band are left alone, so the sound may
    // stand anywhere in it before the pauses and after them (half a ms more
    // for how the pieces' jitter lets the stream's estimate settle): from
    // the first pause on, nothing is left out or added in all (before it,
    // the new stream's first estimate settles).
    const double within = 2 * SoundTrack::kDeadBandMs + 0.5;
    EXPECT_NEAR(double(missed - repeated) / perMs, 0, within) << "ms of sound left out beyond the pauses";
    EXPECT_NEAR(offsetAfter, offsetBefore, within) << "the sound after the pauses is out of step with the sound before";

    // The status line counts the recorded time, without the pauses.
    apptest::pump(50);
    const std::string status = frame->statusText->getValue();
    int shownFrames = 0;
    double shownSeconds = 0, shownFps = 0;
    ASSERT_EQ(std::sscanf(status.c_str(), "Capturing frame: %d %lf seconds %lf fps", &shownFrames, &shownSeconds,
                          &shownFps),
              3)
        << status;
    const double recorded = (ms - 15) / 1000.0;
    EXPECT_LE(shownSeconds, recorded) << status;
    EXPECT_GT(shownSeconds, recorded - 0.16) << status;
    EXPECT_NEAR(shownFps, fps, fps * 0.15 + 0.5) << status;
    EXPECT_NEAR(shownFrames, shownSeconds * fps, 0.13 * fps + 2) << status;
}

INSTANTIATE_TEST_SUITE_P(Pauses, PausedTicks,
                         testing::Values(PauseCase{20, false}, PauseCase{1, false}, PauseCase{20, true},
                                         PauseCase{1, true}),
                         [](const testing::TestParamInfo<PauseCase>& info) {
                             return std::to_string(info.param.fps) + "fps" + (info.param.mic ? "Microphone" : "");
                         });

// How a device hands its sound over: in pieces of pieceMs, latencyMs and
// up to jitterMs (at random) after the piece was played, and sawMs more
// that falls to none over each 2 s (or in equal steps over each sawPieces
// pieces).
struct Delivery {
    double pieceMs, latencyMs, jitterMs, sawMs;
    int lateEvery = 0;  // every lateEvery-th piece comes with the next one
    int sawPieces = 0;
};
// A plain PulseAudio source (the microphone): 50 ms pieces a little long,
// and every 2 s one 4 ms late; its monitor of an output in 10 ms packets;
// PipeWire in quanta of 1024 samples.
constexpr Delivery kPulseMic{50, 60, 1, 4}, kPulseOutput{10, 20, 2, 0}, kPipeWire{1024 * 1000.0 / kRate, 30, 10, 0};
// PipeWire handing over pieces of 2048 samples 40 to 45 ms apart, every
// eighth with the next one (every seventh arrival some 85 ms after the one
// before).
constexpr Delivery kPipeWirePieces{2048 * 1000.0 / kRate, 20, 2.5, 0, 8};
// The same pattern read as a cycle of lateness: pieces of 2229 samples, 10
// to 15 ms after they were played and 38.56 ms more that falls to none in
// equal steps over seven pieces (six 40 to 45 ms apart, then one some 85 ms
// after). The cycle is longer than a block of the drift's fit.
constexpr Delivery kPipeWireCycle{2229 * 1000.0 / kRate, 10, 5, 38.56, 0, 7};

// The deliveries the long runs are made under, each a microphone's or the
// loopback's.
struct NamedDelivery {
    const char* name;
    bool mic;
    Delivery delivery;
};
constexpr NamedDelivery kLongRunDeliveries[] = {{"pipewireMic", true, kPipeWirePieces},
                                                {"pipewireCycleMic", true, kPipeWireCycle},
                                                {"pulseMic", true, kPulseMic},
                                                {"pulseOutput", false, kPulseOutput}};

void deliver(WorldSource& w, const Delivery& d) {
    w.pieceMs = d.pieceMs;
    w.latencyMs = d.latencyMs;
    w.jitterMs = d.jitterMs;
    w.sawMs = d.sawMs;
    w.lateEvery = d.lateEvery;
    w.sawPieces = d.sawPieces;
    w.soonestEvery = 0;
}

// A recording of a device whose delivery's latency steps once: at the
// start of the recording, mid-stream, or after a resume (the stream started
// then), up or down.
struct StepCase {
    const char* name;
    bool mic;
    double speed;    // the device's clock
    int stream;      // the stream whose delivery steps: 0 the first, 1 the one after a pause
    double atMs;     // after that stream started
    double byMs;     // later by that from then on (negative: sooner)
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class LatencySteps : public SourceTicks, public testing::WithParamInterface<StepCase> {};

TEST_P(LatencySteps, LeaveNoFalseDriftNoHoleAndNoSkip) {
    const StepCase c = GetParam();
    constexpr int kFps = 30;
    constexpr double kPauseAtMs = 4000, kEndMs = 40000;
    constexpr int kPauseMs = 1500;
    WorldSource computer, mic;
    WorldSource& heard = c.mic ? mic : computer;
    deliver(heard, c.mic ? kPulseMic : kPulseOutput);
    heard.speed = c.speed;
    heard.stepStream = c.stream;
    heard.stepAtMs = c.atMs;
    heard.stepByMs = c.byMs;
    startWorld(computer, c.mic ? &mic : nullptr, kFps);
    // The step in the recording's time, and from when the device's drift
    // is to be known again within 0.05 %.
    const double stepMs = (c.stream == 1 ? kPauseAtMs : 0) + c.atMs;
    const double settledMs = stepMs + 6000;
    double maxHeld = 0, worstDrift = 0;
    int paused = 0;
    for (double ms = 15; ms <= kEndMs; ms += 15) {
        if (c.stream == 1 && paused == 0 && ms > kPauseAtMs) {
            ASSERT_NO_FATAL_FAILURE(pauseAt(kPauseAtMs, kPauseMs, 0));
            paused = kPauseMs;
        }
        tickAt(ms + paused);
        maxHeld = std::max(maxHeld, ms / 1000.0 * kFps - frame->framesWritten);
        if (ms >= settledMs)
            worstDrift = std::max(worstDrift, std::fabs(heard.streamClock().drift() - (1 - c.speed)));
    }
    const std::vector<int16_t> pcm = written();
    const Walk w = walkWorld(pcm, heard, c.stream == 1 ? std::vector<int>{kPauseMs} : std::vector<int>{}, -1,
                             heard.latencyMs + (c.stream == 0 ? std::max(-c.byMs, 0.0) : 0));
    const double perMs = kRate / 1000.0;
    // In step at the end: as late as the device's delivery is then (the
    // arrivals tell no more).
    const double lateMs = heard.latencyMs + std::max(c.byMs, 0.0);
    auto at = [perMs](const std::vector<int64_t>& v) {
        std::string where;
        for (size_t i = 0; i < v.size() && i < 5; ++i) where += " " + std::to_string(int(double(v[i]) / perMs));
        return where;
    };
    std::printf("%s: %.1f ms of silence in %zu holes (at%s ms), %zu skips (at%s ms, at most %.1f ms), drift %.3f %% "
                "off at worst from 6 s after the step, the sound %.1f ms late at the end\n",
                c.name, double(w.silent) / perMs, w.holes.size(), at(w.holes).c_str(), w.breaks.size(),
                at(w.breaks).c_str(), double(w.worstBreak) / perMs, worstDrift * 100, -w.offsetEndMs);
    EXPECT_LT(maxHeld, 2 + 0.13 * kFps) << "a frame was held back longer than its share and the wait";
    EXPECT_LE(worstDrift, 0.0005) << "the device's drift, from 6 s after the step on";
    // Sound that comes later from some moment on reads as a gap in the
    // stream: silence of the step where it is. A resumed stream that comes
    // late at first reads as one that started late: silence after the
    // sound kept at the pause, and what of it overlaps that sound goes in
    // once more (as late as its first arrivals told, which its pieces' own
    // lateness may add to). Nothing else, and nothing afterwards.
    double fromMs = 0, toMs = -1, mostMs = 0;
    if (c.byMs > 0) {
        // At once for a step that reads as a skip, within the estimate's
        // window of a second for a smaller one.
        fromMs = stepMs - heard.pieceMs;
        toMs = stepMs + c.byMs + 100 + (c.byMs < StreamClock::kSkipUs / 1000 ? StreamClock::kWindowUs / 1000 : 0);
        mostMs = c.byMs + heard.pieceMs + heard.jitterMs;
    } else if (c.stream == 1) {
        fromMs = kPauseAtMs + SoundTrack::kPauseCutMs - 10;
        toMs = fromMs + -c.byMs + 100;
        mostMs = -c.byMs + heard.jitterMs + heard.sawMs;
    }
    auto outside = [&](const std::vector<int64_t>& v) {
        std::vector<int64_t> out;
        for (int64_t at : v)
            if (double(at) / perMs < fromMs || double(at) / perMs > toMs) out.push_back(at);
        return out;
    };
    EXPECT_TRUE(outside(w.holes).empty()) << "holes at" << at(outside(w.holes)) << " ms";
    EXPECT_TRUE(outside(w.breaks).empty()) << "the sound skips at" << at(outside(w.breaks)) << " ms";
    EXPECT_LE(w.holes.size(), 1u);
    EXPECT_LE(double(w.silent) / perMs, mostMs) << "ms of silence";
    EXPECT_LE(double(w.worstBreak) / perMs, c.byMs > 0 ? 0 : mostMs) << "ms skipped or repeated at once";
    // The counter tells where the sound stands within its turn only.
    const double turnMs = heard.modulus() / perMs;
    const double off = std::remainder(-w.offsetEndMs - lateMs, turnMs);
    EXPECT_LT(std::fabs(off), 3) << "ms late at the end: " << -w.offsetEndMs << " (modulo " << turnMs << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LatencySteps,
    testing::Values(StepCase{"micSlowFirstSecondAndHalf", true, 1.0, 0, 1500, -100},
                    StepCase{"micSlowFirstHalfSecond300ms", true, 1.0, 0, 500, -300},
                    StepCase{"micSlowFirstSecond40msFast2percent", true, 1.02, 0, 1000, -40},
                    StepCase{"micSoonerMidStream300msSlow2percent", true, 0.98, 0, 10000, -300},
                    StepCase{"micLaterMidStream40ms", true, 1.0, 0, 10000, 40},
                    StepCase{"micLaterMidStream300msFast100ppm", true, 1.0001, 0, 10000, 300},
                    StepCase{"micSlowAfterResume", true, 1.0, 1, 1500, -100},
                    StepCase{"micSlowAfterResume300msSlow2percent", true, 0.98, 1, 500, -300},
                    StepCase{"outputSlowFirstSecond60ms", false, 1.0, 0, 1000, -60},
                    StepCase{"outputSlowFirstTwoSeconds200msSlow5percent", false, 0.95, 0, 2000, -200},
                    StepCase{"outputSoonerMidStream100msFast2percent", false, 1.02, 0, 12000, -100},
                    StepCase{"outputLaterMidStream100ms", false, 1.0, 0, 12000, 100},
                    StepCase{"outputSlowAfterResume", false, 1.0, 1, 1000, -100},
                    StepCase{"outputLaterAfterResume40msSlow100ppm", false, 0.9999, 1, 3000, 40}),
    [](const testing::TestParamInfo<StepCase>& i) { return std::string(i.param.name); });

// A tone from a device whose clock is exact, however its sound is handed
// over: every quarter second of the recording has the tone's own pitch.
struct PitchCase {
    const char* name;
    bool mic;
    Delivery delivery;
    int fps;
};

void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class EvenPitch : public SourceTicks, public testing::WithParamInterface<PitchCase> {};

TEST_P(EvenPitch, EachQuarterSecondKeepsTheTonesPitch) {
    const PitchCase c = GetParam();
    WorldSource computer, mic;
    WorldSource& heard = c.mic ? mic : computer;
    deliver(heard, c.delivery);
    heard.toneHz = c.mic ? 440 : 1000;
    startWorld(computer, c.mic ? &mic : nullptr, c.fps);
    for (double ms = 15; ms <= 20000; ms += 15) tickAt(ms);
    const std::vector<int16_t> pcm = written();
    std::vector<double> x(pcm.size() / 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = pcm[2 * i];
    size_t first = 0;
    while (first < x.size() && x[first] == 0) ++first;
    ASSERT_LT(first, size_t(kRate / 2)) << "no sound in the first half second";
    // From its first sound on, at the level it is mixed at.
    const double level = c.mic ? 6000 : 12000;
    const tonecheck::Report r = tonecheck::check(x, kRate, heard.toneHz, first, x.size(), level / 100);
    std::printf("%s: %.3f %% off at worst (quarter second at %.2f s), %d holes, %d breaks%s\n", c.name,
                r.worstOff * 100, r.worstAtS, r.holes, r.breaks, r.where.c_str());
    EXPECT_LE(r.worstOff, 0.003) << "a quarter second off its pitch, at " << r.worstAtS << " s";
    EXPECT_EQ(r.holes, 0) << r.where;
    EXPECT_EQ(r.breaks, 0) << r.where;
}

INSTANTIATE_TEST_SUITE_P(Deliveries, EvenPitch,
                         testing::Values(PitchCase{"pulseMicrophoneAt30fps", true, kPulseMic, 30},
                                         PitchCase{"pulseMicrophoneAt60fps", true, kPulseMic, 60},
                                         PitchCase{"pulseOutputAt30fps", false, kPulseOutput, 30},
                                         PitchCase{"pipewireMicrophoneAt30fps", true, kPipeWire, 30},
                                         PitchCase{"pipewireOutputAt60fps", false, kPipeWire, 60}),
                         [](const testing::TestParamInfo<PitchCase>& i) { return std::string(i.param.name); });

// Devices whose clocks run off the system's, as each delivery hands their
// sound over: a microphone a little slow, a device 2 % fast paused every
// ten minutes for three hours, a device whose clock changes mid-stream (as
// PipeWire's does when it takes another driver). Followed without a hole,
// a skip at a join or a break, and within 13 ms of its place.
struct DriftCase {
    std::string name;
    bool mic;
    Delivery delivery;
    double speed;
    double endMs;
    double changeAtMs = -1, speedAfter = 1;  // the clock changes then
    double pauseEveryMs = 0;                 // 5 s pauses this often
};

void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

class DriftingDevices : public SourceTicks, public testing::WithParamInterface<DriftCase> {};

TEST_P(DriftingDevices, NoHoleNoSkipAtAJoinAndInStep) {
    const DriftCase c = GetParam();
    constexpr int kFps = 30;
    constexpr int kPauseMs = 5000;
    WorldSource computer, mic;
    WorldSource& heard = c.mic ? mic : computer;
    deliver(heard, c.delivery);
    heard.speed = c.speed;
    heard.changeAtMs = c.changeAtMs;
    heard.speedAfter = c.speedAfter;
    startWorld(computer, c.mic ? &mic : nullptr, kFps);
    const int pauses = c.pauseEveryMs > 0 ? int(c.endMs / c.pauseEveryMs - 0.5) : 0;
    // In step from the first second on. A resumed stream's first sound is
    // told later than it was played by up to its pieces' lateness beyond
    // the least: that much of it may go in at a join. When that lateness
    // follows a cycle of pieces, so is any stream's first sound (it comes
    // before the cycle's least late piece): it is that much later than its
    // place at first, and brought in step at the gentle pace.
    const double lateness = heard.jitterMs + heard.sawMs;
    WorldWalk walk(heard, std::vector<int>(size_t(pauses), kPauseMs), kRate, heard.latencyMs);
    walk.allow(heard.sawPieces > 0 ? lateness : 0, lateness + 1);
    std::vector<int16_t> pcm;
    auto read = [&] {
        const int samples = frame->wavData.getCount() / 4;
        pcm.resize(size_t(samples) * 2);
        frame->wavData.zorvikFromBeginning(reinterpret_cast<char*>(pcm.data()), samples * 4);
        walk.add(pcm.data(), size_t(samples));
    };
    double maxHeld = 0;
    int paused = 0;
    for (double ms = 15; ms <= c.endMs; ms += 15) {
        if (paused < pauses * kPauseMs && ms > c.pauseEveryMs * (paused / kPauseMs + 1)) {
            ASSERT_NO_FATAL_FAILURE(pauseAt(c.pauseEveryMs * (paused / kPauseMs + 1), kPauseMs, paused));
            paused += kPauseMs;
        }
        tickAt(ms + paused);
        maxHeld = std::max(maxHeld, ms / 1000.0 * kFps - frame->framesWritten);
        if (frame->wavData.getCount() >= kRate * 4 * 10) read();
    }
    read();
    const Walk w = walk.finish();
    const double perMs = kRate / 1000.0;
    // How far from its place: as late as the device's delivery is (the
    // arrivals tell no more).
    const double worst = std::max(std::fabs(w.earliestMs + heard.latencyMs), std::fabs(w.latestMs + heard.latencyMs));
    std::printf("%s: %.1f ms of silence in %zu holes (the first at %.1f s), %zu breaks, %d joins (%.1f ms skipped or "
                "repeated at worst), %.1f ms out of step at worst (%.1f ms beyond a first sound's lateness)\n",
                c.name.c_str(), double(w.silent) / perMs, w.holes.size(),
                w.holes.empty() ? 0.0 : double(w.holes[0]) / kRate, w.breaks.size(), w.joins,
                double(w.worstJoin) / perMs, worst, w.settledMs);
    EXPECT_LT(maxHeld, 2 + 0.13 * kFps) << "a frame was held back longer than its share and the wait";
    EXPECT_EQ(w.joins, pauses);
    EXPECT_EQ(w.silent, 0) << "ms of silence: " << double(w.silent) / perMs;
    EXPECT_TRUE(w.breaks.empty()) << "the sound skips " << w.breaks.size() << " times, the first at "
                                   << double(w.breaks[0]) / kRate << " s";
    EXPECT_LE(double(w.worstJoin) / perMs, lateness + 1) << "ms left out or repeated at a join";
    // A clock that changes is off the measured drift until the change
    // shows (about a second): a few ms more.
    EXPECT_LE(w.settledMs, c.changeAtMs < 0 ? 13.0 : 16.0) << "ms out of step, " << worst << " with a first sound's";
}

std::vector<DriftCase> driftCases() {
    std::vector<DriftCase> cases;
    for (const auto& d : kLongRunDeliveries) {
        const std::string n = d.name;
        cases.push_back({n + "HalfPercentSlow", d.mic, d.delivery, 0.995, 60000});
        cases.push_back({n + "TwoPercentFastPausedEveryTenMinutesForThreeHours", d.mic, d.delivery, 1.02,
                         3 * 3600 * 1000.0, -1, 1, 600 * 1000.0});
        cases.push_back({n + "ClockOnePercentSlowerAfterHalfAMinute", d.mic, d.delivery, 1.0, 150000, 30000, 0.99});
        cases.push_back({n + "TwoPercentSlowPausedEveryHalfMinuteForFiveMinutes", d.mic, d.delivery, 0.98, 300000, -1, 1,
                         30000});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Deliveries, DriftingDevices, testing::ValuesIn(driftCases()),
                         [](const testing::TestParamInfo<DriftCase>& i) { return i.param.name; });

// A device whose delivery stalls mid-recording and then hands over all it
// held, at once or at twice the pace it was played (PipeWire regrouping its
// graph, a USB device that hiccups, a server catching up cycle by cycle),
// the loopback's and a microphone's as each server delivers them: a stall
// of up to 300 ms costs nothing (the frames' sound waits for it), a longer
// one only what came too late; the sound after it is in its place and at
// its pitch. Also in the first second, while the device's drift is not
// measured yet.
struct StallCase {
    std::string name;
    bool mic;
    Delivery delivery;
    double atMs;     // the stall's start, in the recording's time
    double stallMs;  // how long it lasts
    double catchUp = 0;  // then how much faster than played the held sound comes (0: at once)
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class Stalls : public SourceTicks, public testing::WithParamInterface<StallCase> {
protected:
    // A recording of the device (a counter, or a tone) to a second after
    // the stall's end, then three more seconds; its sound.
    std::vector<int16_t> record(const StallCase& c, WorldSource& computer, WorldSource& mic) {
        WorldSource& heard = c.mic ? mic : computer;
        deliver(heard, c.delivery);
        heard.stallAtMs = c.atMs;
        heard.stallMs = c.stallMs;
        heard.catchUp = c.catchUp;
        frame->wavData.clear();
        startWorld(computer, c.mic ? &mic : nullptr, kFps);
        for (double ms = 15; ms <= endMs(c); ms += 15) {
            tickAt(ms);
            maxHeld = std::max(maxHeld, ms / 1000.0 * kFps - frame->framesWritten);
        }
        return written();
    }
    static double endMs(const StallCase& c) {
        return c.atMs + c.stallMs * (c.catchUp > 1 ? c.catchUp / (c.catchUp - 1) : 1) + 4000;
    }
    static constexpr int kFps = 30;
    double maxHeld = 0;
};

TEST_P(Stalls, SoundThatComesLateButWholeKeepsItsPlaceAndPitch) {
    const StallCase c = GetParam();
    const bool whole = c.stallMs <= 300;
    const double perMs = kRate / 1000.0;
    // The counter: holes, skips, and how far out of step from a second
    // after the stall.
    WorldSource computer, mic;
    const WorldSource& heard = c.mic ? mic : computer;
    std::vector<int16_t> pcm = record(c, computer, mic);
    const Walk w = walkWorld(pcm, heard, {}, std::llround((c.atMs + c.stallMs + 1000) * perMs), heard.latencyMs);
    const double worst = std::max(std::fabs(w.earliestMs + heard.latencyMs), std::fabs(w.latestMs + heard.latencyMs));
    // The same with a tone: its pitch in each quarter second.
    WorldSource toneComputer, toneMic;
    (c.mic ? toneMic : toneComputer).toneHz = c.mic ? 440 : 1000;
    pcm = record(c, toneComputer, toneMic);
    std::vector<double> x(pcm.size() / 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = pcm[2 * i];
    size_t first = 0;
    while (first < x.size() && x[first] == 0) ++first;
    ASSERT_LT(first, size_t(kRate)) << "no sound in the first second";
    const tonecheck::Report r =
        tonecheck::check(x, kRate, c.mic ? 440 : 1000, first, x.size(), (c.mic ? 6000 : 12000) / 100.0);
    // The pitch of each quarter second that has the tone throughout (not
    // one with a part of what is missing after a long stall).
    double worstOff = 0, worstAtS = 0;
    for (size_t k = 0; k < r.quarterHz.size(); ++k) {
        const size_t from = first + k * kRate / 4;
        bool hole = false;
        for (size_t i = from + 1; i < from + kRate / 4 && i < x.size() && !hole; ++i) hole = x[i] == 0 && x[i - 1] == 0;
        const double off = std::fabs(r.quarterHz[k] / (c.mic ? 440 : 1000) - 1);
        if (!hole && off > worstOff) {
            worstOff = off;
            worstAtS = double(first) / kRate + double(k) / 4;
        }
    }
    std::printf("%s: %.1f ms of silence in %zu holes, %zu skips (at most %.1f ms), %.1f ms out of step at worst from a "
                "second after; the tone %.3f %% off at worst (quarter second at %.2f s), %d holes, %d breaks%s\n",
                c.name.c_str(), double(w.silent) / perMs, w.holes.size(), w.breaks.size(),
                double(w.worstBreak) / perMs, worst, worstOff * 100, worstAtS, r.holes, r.breaks, r.where.c_str());
    EXPECT_LT(maxHeld, 2 + 0.13 * kFps) << "a picture was held back by the stall";
    if (whole) {
        EXPECT_EQ(w.silent, 0) << "ms of silence: " << double(w.silent) / perMs;
        EXPECT_TRUE(w.breaks.empty()) << "the sound skips " << w.breaks.size() << " times";
        EXPECT_EQ(r.holes, 0) << r.where;
        EXPECT_EQ(r.breaks, 0) << r.where;
    } else {
        // What came too late is missing, in one place; nothing else.
        EXPECT_LE(w.holes.size(), 1u);
        EXPECT_LE(w.breaks.size(), 1u);
        EXPECT_LT(double(w.silent) / perMs, c.stallMs) << "ms of silence";
        EXPECT_LE(r.holes, 1) << r.where;
    }
    EXPECT_LE(worstOff, 0.003) << "a quarter second off its pitch, at " << worstAtS << " s";
    EXPECT_LE(worst, 12.0) << "ms out of step from a second after the stall";
}

std::vector<StallCase> stallCases() {
    std::vector<StallCase> cases;
    for (const auto& d : kLongRunDeliveries) {
        const std::string name = d.mic ? d.name : "loopback";
        for (double ms : {150.0, 300.0, 1000.0})
            cases.push_back({name + "Stalls" + std::to_string(int(ms)) + "ms", d.mic, d.delivery, 5000, ms});
        cases.push_back({name + "Stalls300msInTheFirstSecond", d.mic, d.delivery, 600, 300});
        cases.push_back({name + "Stalls300msAndCatchesUpAtTwiceThePace", d.mic, d.delivery, 5000, 300, 2.0});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Deliveries, Stalls, testing::ValuesIn(stallCases()),
                         [](const testing::TestParamInfo<StallCase>& i) { return i.param.name; });

// A tick that throws ends the recording: the file is finished and the
// reason shown. Pause pressed while that tick runs waits for it to end
// before the sources go, and then goes on (the tick ended by throwing).
TEST(TickFailure, ATickThatThrowsEndsTheRecordingWithAMessage) {
    apptest::takeBoxes();
    MyFrame* frame = new MyFrame();
    g_frame = frame;
    frame->Show(true);
    apptest::pump(100);
    FakeSource source;
    source.endless = true;
    source.takesLeft = 1 << 30;
    source.hold = true;
    const std::string target = apptest::home() + "/thrown.mp4";
    CSound* real = apptest::startWithSource(frame, &source, target);
    ASSERT_TRUE(frame->isCapturing());
    // Once frames have their sound (Pause works then), the next take breaks.
    ASSERT_TRUE(apptest::pumpUntil([&] { return frame->audioStarted.load(); }, 10000));
    apptest::pump(200);
    source.takesLeft = 0;
    ASSERT_TRUE(apptest::pumpUntil([&] { return source.held.load(); }, 10000)) << "no tick took the breaking take";

    // The tick is held inside the source; it throws 200 ms after Pause.
    std::atomic<bool> paused{false}, rescued{false};
    std::thread releaser([&] {
        platform::sleepMs(200);
        source.release = true;
        // Pause must not wait for a tick that has ended by throwing: after
        // 10 s the test lets it go on, and fails.
        for (int i = 0; i < 1000 && !paused; ++i) platform::sleepMs(10);
        if (!paused) {
            rescued = true;
            frame->inTick = false;
        }
    });
    const uint32_t pressed = platform::millis();
    frame->togglePause();
    const uint32_t waited = platform::millisSince(pressed);
    paused = true;
    releaser.join();
    EXPECT_FALSE(rescued) << "Pause still waited for the tick after it threw";
    EXPECT_FALSE(source.stoppedInTake.load()) << "Pause stopped the source while a tick used it";
    EXPECT_GE(waited, 150u) << "Pause did not wait for the tick in flight";
    EXPECT_EQ(frame->inTick.load(), false);
    EXPECT_EQ(frame->pauseButton->GetLabel().utf8_string(), "Resume");

    EXPECT_TRUE(apptest::pumpUntil([&] { return !frame->isCapturing(); }, 10000)) << "the recording went on";
    if (frame->isCapturing()) frame->stopCapture();
    EXPECT_EQ(apptest::takeBoxes(), std::vector<std::string>{"The recording ended early: the source broke"});
    EXPECT_EQ(frame->pauseButton->GetLabel().utf8_string(), "Pause");
    EXPECT_TRUE(probe::read(target, false).ok);
    frame->primarySource = real;
    delete frame;
    g_frame = nullptr;
}

}  // namespace
