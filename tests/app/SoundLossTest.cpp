// The sound server goes away in the middle of a recording: a private
// PulseAudio server (not the session's) feeds the window's loopback source
// and is killed 1.5 s into the recording.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/MyFrame.h"
#include "core/OMException.h"
#include "gx/GXStatic.h"
#include "platform/Clock.h"
#include "sound/VSound.h"
#include "sound/VistaCapture.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/E2ESupport.h"
#include "tests/app/MediaProbe.h"
#include "tests/app/RecorderTestSupport.h"
#include "tests/tools/PulseAudioServer.h"

namespace {

// The frame count the status line shows (-1: none): read on this thread,
// while the capture thread writes the frames.
int framesShown(MyFrame* frame) {
    const std::string status = frame->statusText->getValue();
    const std::string head = "Capturing frame: ";
    if (status.rfind(head, 0) != 0) return -1;
    return std::atoi(status.c_str() + head.size());
}

TEST(SoundLoss, RecordingGoesOnWithSilenceWhenTheSoundServerDies) {
    apptest::takeBoxes();
    testsound::PulseAudioServer pulse(
        "load-module module-null-sink sink_name=lost_out rate=48000 channels=2\nset-default-sink lost_out\n");
    ASSERT_TRUE(pulse.ready()) << pulse.log();

    MyFrame* frame = new MyFrame();
    g_frame = frame;
    frame->Show(true);
    apptest::pump(100);
    // The loopback source on the private server.
    auto* source = new VSound(std::make_unique<VistaCapture>(pulse.address()));
    ASSERT_TRUE(source->init());
    const std::string target = apptest::home() + "/lost.mp4";
    CSound* real = apptest::startWithSource(frame, source, target);
    ASSERT_TRUE(frame->isCapturing());
    EXPECT_TRUE(apptest::pumpUntil([&] { return frame->audioStarted.load(); }, 3000));
    apptest::pump(1500);
    pulse.kill();
    apptest::pump(500);
    const int framesAtLoss = framesShown(frame);
    EXPECT_GT(framesAtLoss, 0);
    apptest::pump(1500);
    const std::string status = frame->statusText->getValue();
    EXPECT_GT(framesShown(frame), framesAtLoss + 20) << "the pictures stopped";
    EXPECT_NE(status.find(", the sound stopped"), std::string::npos) << status;
    const uint32_t stoppedAt = platform::millis();
    frame->stopCapture();
    const double recorded = double(uint32_t(stoppedAt - frame->startTime.load())) / 1000.0;

    const std::vector<std::string> boxes = apptest::takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].find("The sound stopped during the recording"), 0u) << boxes[0];
    probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    EXPECT_NEAR(m.pictures.size() / 20.0, recorded, 0.3) << "the file is not as long as the recording";
    EXPECT_NEAR(double(m.sound.size() / 2) / m.audioRate, m.pictures.size() / 20.0, 0.2);

    frame->primarySource = real;
    delete source;
    delete frame;
    g_frame = nullptr;
}

// The loopback's stream is kept between recordings; a server that goes
// away meanwhile ends it, and the next start says there is no output
// (and a server that is there again later is recorded from).
TEST(SoundLoss, AKeptStreamOfAServerThatWentAwayIsLetGo) {
    auto pulse = std::make_unique<testsound::PulseAudioServer>(
        "load-module module-null-sink sink_name=lost_out rate=48000 channels=2\nset-default-sink lost_out\n");
    ASSERT_TRUE(pulse->ready()) << pulse->log();
    VSound source(std::make_unique<VistaCapture>(pulse->address()));
    ASSERT_TRUE(source.init());
    source.record("internal");
    source.stop();
    pulse->kill();
    e2e::sleepMs(300);
    EXPECT_THROW(source.record("internal"), OMException);
    source.stop();
}

}  // namespace
