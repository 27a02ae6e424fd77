// The computer's output changes between and during recordings: its rate
// (a server at Debian's default settings switches an idle output to the
// rate of what plays next) and which output is the default. A private
// PulseAudio server feeds the window's loopback source.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/MyFrame.h"
#include "sound/VSound.h"
#include "sound/VistaCapture.h"
#include "sound/WaveFile.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/E2ESupport.h"
#include "tests/app/MediaProbe.h"
#include "tests/app/PrivateSoundServer.h"
#include "tests/app/RecorderTestSupport.h"

namespace {

constexpr double kToneHz = 1000;

// A WAV file of a stereo tone at the given rate.
std::string toneFile(const e2e::TempDir& dir, const std::string& name, int rate, double seconds) {
    const int frames = int(rate * seconds);
    std::vector<short> s(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        s[size_t(i) * 2] = s[size_t(i) * 2 + 1] = short(std::lround(12000 * std::sin(2 * M_PI * kToneHz * i / rate)));
    const std::string path = dir.path() + "/" + name;
    WaveFile::write(path, s.data(), frames, rate, 2);
    return path;
}

// Where the stretches of tone in one channel of the file's sound begin and
// end (samples at 48 kHz), by 10 ms windows.
std::vector<std::pair<size_t, size_t>> toneSpans(const std::vector<double>& x) {
    std::vector<std::pair<size_t, size_t>> spans;
    const size_t win = 480;
    bool in = false;
    for (size_t at = 0; at + win <= x.size(); at += win) {
        double sum = 0;
        for (size_t i = at; i < at + win; ++i) sum += x[i] * x[i];
        const bool loud = std::sqrt(sum / win) > 3000;
        if (loud && !in) spans.push_back({at, at + win});
        if (loud) spans.back().second = at + win;
        in = loud;
    }
    return spans;
}

// The tone's pitch over a stretch (from its zero crossings), and how many
// of its half periods are not as long as they should be (a cut, a hole).
struct Pitch {
    double hz = 0;
    int cuts = 0;
};
Pitch pitchOf(const std::vector<double>& x, size_t from, size_t to) {
    std::vector<size_t> crossings;
    for (size_t i = from + 1; i < to; ++i)
        if ((x[i - 1] < 0) != (x[i] < 0)) crossings.push_back(i);
    Pitch p;
    if (crossings.size() < 3) return p;
    p.hz = double(crossings.size() - 1) / 2 / (double(crossings.back() - crossings.front()) / 48000);
    const double half = 48000 / kToneHz / 2;
    for (size_t k = 1; k < crossings.size(); ++k)
        if (std::fabs(double(crossings[k] - crossings[k - 1]) - half) > 3) ++p.cuts;
    return p;
}

std::vector<double> leftChannel(const probe::Media& m) {
    std::vector<double> x(m.sound.size() / 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = m.sound[2 * i];
    return x;
}

// The main window with a loopback source on the private server, made while
// the server's default output is what it is then.
class OutputChanges : public testing::Test {
protected:
    void open(const std::string& outputs, int defaultRate, int alternateRate) {
        apptest::takeBoxes();
        pulse = std::make_unique<apptest::PrivateSoundServer>(outputs, defaultRate, alternateRate);
        ASSERT_TRUE(pulse->ready()) << pulse->log();
        frame = new MyFrame();
        g_frame = frame;
        frame->Show(true);
        apptest::pump(100);
        source = new VSound(std::make_unique<VistaCapture>(pulse->address));
        ASSERT_TRUE(source->init());
    }
    void TearDown() override {
        if (frame) {
            if (frame->isCapturing()) frame->stopCapture(false);
            frame->primarySource = real;
            delete frame;
            g_frame = nullptr;
        }
        delete source;
    }
    void start(const std::string& target) {
        real = apptest::startWithSource(frame, source, target);
        ASSERT_TRUE(frame->isCapturing());
        ASSERT_TRUE(apptest::pumpUntil([&] { return frame->audioStarted.load(); }, 3000));
    }
    // Plays a file into the server (to an output, or the default one) while
    // the window goes on.
    void play(const std::string& file, const std::string& output = "") {
        bool done = false;
        std::thread player([&] {
            pulse->run("paplay " + (output.empty() ? "" : "--device=" + output + " ") + file);
            done = true;
        });
        apptest::pumpUntil([&] { return done; }, 10000);
        player.join();
    }
    // Pauses, runs between (the window going on) and resumes.
    template <typename F>
    void pauseFor(F between) {
        frame->togglePause();
        ASSERT_NE(frame->pauseStart.load(), 0u) << "the pause did not begin";
        between();
        frame->togglePause();
        ASSERT_EQ(frame->pauseStart.load(), 0u) << "the recording did not resume";
    }

    e2e::TempDir dir;
    std::unique_ptr<apptest::PrivateSoundServer> pulse;
    MyFrame* frame = nullptr;
    VSound* source = nullptr;
    CSound* real = nullptr;
};

TEST_F(OutputChanges, TheSoundKeepsItsPitchWhateverRateTheOutputRuns) {
    // Debian's settings: an idle output runs at 44.1 kHz until something at
    // 48 kHz plays, and stays there until something at 44.1 kHz plays.
    ASSERT_NO_FATAL_FAILURE(
        open("load-module module-null-sink sink_name=deb_out channels=2\nset-default-sink deb_out\n", 44100, 48000));
    ASSERT_EQ(pulse->outputRate("deb_out"), 44100);
    const std::string blip48 = toneFile(dir, "blip48.wav", 48000, 0.2);
    const std::string blip44 = toneFile(dir, "blip44.wav", 44100, 0.2);
    play(blip48);
    ASSERT_EQ(pulse->outputRate("deb_out"), 48000) << "the output did not switch";

    const std::string target = dir.path() + "/rate.mp4";
    ASSERT_NO_FATAL_FAILURE(start(target));
    play(toneFile(dir, "tone48.wav", 48000, 1.5));
    apptest::pump(300);
    pauseFor([&] {
        play(blip44);
        ASSERT_EQ(pulse->outputRate("deb_out"), 44100) << "the output did not switch";
    });
    apptest::pump(300);
    play(toneFile(dir, "tone44.wav", 44100, 1.5));
    apptest::pump(300);
    frame->stopCapture();
    EXPECT_TRUE(apptest::takeBoxes().empty());

    const probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    const std::vector<double> x = leftChannel(m);
    const auto spans = toneSpans(x);
    ASSERT_EQ(spans.size(), 2u) << "a tone before and one after the resume";
    const char* when[] = {"from the start", "after the resume"};
    for (size_t k = 0; k < spans.size(); ++k) {
        SCOPED_TRACE(when[k]);
        const auto [from, to] = spans[k];
        EXPECT_NEAR(double(to - from) / 48000, 1.5, 0.1);
        const Pitch p = pitchOf(x, from + 2400, to - 2400);
        std::fprintf(stderr, "note: %s the tone measures %.1f Hz with %d cuts\n", when[k], p.hz, p.cuts);
        EXPECT_NEAR(p.hz, kToneHz, 2.0);
        EXPECT_EQ(p.cuts, 0);
    }
}

TEST_F(OutputChanges, EachStartAndResumeRecordsTheOutputThatIsTheDefaultThen) {
    ASSERT_NO_FATAL_FAILURE(open("load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
                                 "load-module module-null-sink sink_name=headphones rate=48000 channels=2\n"
                                 "set-default-sink speakers\n",
                                 48000, 48000));
    const std::string tone = toneFile(dir, "tone.wav", 48000, 1.0);
    // Each recording: the default output at its start, and after a resume
    // with the default switched while paused.
    struct Case {
        const char* atStart;
        const char* afterResume;
    } cases[] = {{"speakers", "headphones"}, {"headphones", "speakers"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("started on ") + c.atStart);
        ASSERT_TRUE(pulse->run(std::string("pactl set-default-sink ") + c.atStart));
        const std::string target = dir.path() + "/" + c.atStart + ".mp4";
        ASSERT_NO_FATAL_FAILURE(start(target));
        play(tone, c.atStart);
        apptest::pump(300);
        pauseFor([&] { ASSERT_TRUE(pulse->run(std::string("pactl set-default-sink ") + c.afterResume)); });
        apptest::pump(300);
        play(tone, c.afterResume);
        apptest::pump(300);
        frame->stopCapture();
        frame->primarySource = real;
        const probe::Media m = probe::read(target, false);
        ASSERT_TRUE(m.ok);
        const auto spans = toneSpans(leftChannel(m));
        ASSERT_EQ(spans.size(), 2u) << "the tone played before and after the resume";
        for (const auto& [from, to] : spans) EXPECT_NEAR(double(to - from) / 48000, 1.0, 0.1);
    }
}

}  // namespace
