// The computer's devices change between and during recordings: the
// output's rate (a server at Debian's default settings switches an idle
// output to the rate of what plays next), which output is the default, and
// which input is (a microphone plugged in or out), on a private PulseAudio
// server and on a private PipeWire stack.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/MyFrame.h"
#include "gx/GXCombo.h"
#include "gx/GXStatic.h"
#include "platform/Clock.h"
#include "sound/SoundRecorder.h"
#include "sound/VSound.h"
#include "sound/VistaCapture.h"
#include "sound/WaveFile.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/E2ESupport.h"
#include "tests/app/FrameSupport.h"
#include "tests/app/MediaProbe.h"
#include "tests/app/RecorderTestSupport.h"
#include "tests/sound/SoundTestUtil.h"
#include "tests/tools/SoundReference.h"
#include "tests/tools/SoundServers.h"
#include "tests/tools/ToneCheck.h"

namespace {

constexpr double kToneHz = 1000;
// The computer's tone is played at 0.4 of full scale (a level of 0.2), and
// recorded at half beside a chosen second source; heard at all, it is well
// above this (a loaded machine may cost it a moment or two).
constexpr double kHeard = 0.03;
// No tone at all: below -60 dB.
constexpr double kNone = 0.001;
// The stop's message when the sound was missing for a while.
constexpr const char* kPartSilent =
    "The sound stopped for a part of the recording (the sound server went away?): that part is silent.";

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
    std::vector<size_t> cutsAt;  // where they are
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
        if (std::fabs(double(crossings[k] - crossings[k - 1]) - half) > 3) {
            ++p.cuts;
            p.cutsAt.push_back(crossings[k]);
        }
    return p;
}

// Joins the spans less than gap samples apart; how many gaps it joined.
int joinShortGaps(std::vector<std::pair<size_t, size_t>>& spans, size_t gap) {
    int joined = 0;
    for (size_t k = 1; k < spans.size();) {
        if (spans[k].first - spans[k - 1].second < gap) {
            spans[k - 1].second = spans[k].second;
            spans.erase(spans.begin() + long(k));
            ++joined;
        } else {
            ++k;
        }
    }
    return joined;
}

// A player routed to the default output, which moves with it (as a
// desktop's players do), playing a file on a thread of its own; it is
// waited for at the end. It buffers as a desktop's players do (a fifth of a
// second): PulseAudio renders a player that comes to an output that far
// ahead at once, before a stream can be opened on the output's monitor, and
// that stretch never reaches it.
class DefaultPlayer {
public:
    DefaultPlayer(const testsound::SoundServer& server, const std::string& file)
        : thread_([&server, file] { server.run("paplay --latency-msec=200 " + file); }) {}
    ~DefaultPlayer() { thread_.join(); }
    DefaultPlayer(const DefaultPlayer&) = delete;
    DefaultPlayer& operator=(const DefaultPlayer&) = delete;

private:
    std::thread thread_;
};

std::vector<double> leftChannel(const probe::Media& m) {
    std::vector<double> x(m.sound.size() / 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = m.sound[2 * i];
    return x;
}

// The main window on a sound server of the test's own: every client of
// this process (the window's sources, the device list) and the players it
// starts are pointed at that server while the test runs. The window's own
// loopback source probes the server as it opens and stands by; a test may
// give the recording a loopback source of its own instead.
class OutputChanges : public testing::Test {
protected:
    void open(std::unique_ptr<testsound::SoundServer> s) {
        ASSERT_NO_FATAL_FAILURE(useServer(std::move(s)));
        ASSERT_NO_FATAL_FAILURE(openWindow());
    }
    void useServer(std::unique_ptr<testsound::SoundServer> s) {
        apptest::resetState();
        server = std::move(s);
        ASSERT_TRUE(server->ready()) << server->name() << " did not start\n" << server->log();
        serverEnv.emplace("PULSE_SERVER", server->address());
    }
    void openWindow() {
        frame = new MyFrame();
        g_frame = frame;
        frame->Show(true);
        apptest::pump(100);
        ASSERT_NE(frame->primarySource, nullptr) << "the window found no output on " << server->name();
    }
    void useOwnSource() {
        source = new VSound(std::make_unique<VistaCapture>(server->address()));
        ASSERT_TRUE(source->init());
    }
    void TearDown() override { close(); }
    // Closes the window and ends the server.
    void close() {
        if (frame) {
            if (frame->isCapturing()) frame->stopCapture(false);
            if (real) frame->primarySource = real;
            delete frame;
            frame = nullptr;
            g_frame = nullptr;
        }
        delete source;
        source = nullptr;
        real = nullptr;
        serverEnv.reset();
        server.reset();
        inputModules.clear();
    }
    void start(const std::string& target) {
        CSound* old = apptest::startWithSource(frame, source ? source : frame->primarySource, target);
        if (source) real = old;
        ASSERT_TRUE(frame->isCapturing());
        ASSERT_TRUE(apptest::pumpUntil([&] { return frame->audioStarted.load(); }, 3000));
    }
    void stop() {
        frame->stopCapture();
        if (real) frame->primarySource = real;
        real = nullptr;
    }
    // Plays a file into the server (to an output, or the default one) while
    // the window goes on.
    void play(const std::string& file, const std::string& output = "") {
        std::atomic<bool> done{false};
        std::thread player([&] {
            server->run("paplay " + (output.empty() ? "" : "--device=" + output + " ") + file);
            done = true;
        });
        apptest::pumpUntil([&] { return done.load(); }, 10000);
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
    std::unique_ptr<testsound::SoundServer> server;
    std::optional<soundtest::ScopedEnv> serverEnv;
    MyFrame* frame = nullptr;
    VSound* source = nullptr;
    CSound* real = nullptr;
    // The modules of the inputs plugged in.
    std::vector<int> inputModules;
};

TEST_F(OutputChanges, TheSoundKeepsItsPitchWhateverRateTheOutputRuns) {
    // Debian's settings: an idle output runs at 44.1 kHz until something at
    // 48 kHz plays, and stays there until something at 44.1 kHz plays.
    ASSERT_NO_FATAL_FAILURE(open(std::make_unique<testsound::PulseAudioServer>(
        "load-module module-null-sink sink_name=deb_out channels=2\nset-default-sink deb_out\n", 44100, 48000)));
    ASSERT_NO_FATAL_FAILURE(useOwnSource());
    ASSERT_EQ(server->outputRate("deb_out"), 44100);
    const std::string blip48 = toneFile(dir, "blip48.wav", 48000, 0.2);
    const std::string blip44 = toneFile(dir, "blip44.wav", 44100, 0.2);
    play(blip48);
    ASSERT_EQ(server->outputRate("deb_out"), 48000) << "the output did not switch";

    const std::string target = dir.path() + "/rate.mp4";
    ASSERT_NO_FATAL_FAILURE(start(target));
    play(toneFile(dir, "tone48.wav", 48000, 1.5));
    apptest::pump(300);
    pauseFor([&] {
        play(blip44);
        ASSERT_EQ(server->outputRate("deb_out"), 44100) << "the output did not switch";
    });
    apptest::pump(300);
    play(toneFile(dir, "tone44.wav", 44100, 1.5));
    apptest::pump(300);
    stop();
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

// The same checks on PulseAudio and on PipeWire (pipewire-pulse with
// wireplumber, as Debian's desktop runs it).
class DeviceChanges : public OutputChanges, public testing::WithParamInterface<testsound::ServerKind> {
protected:
    void openWith(const std::string& setup) {
        ASSERT_NO_FATAL_FAILURE(open(testsound::startServer(GetParam(), setup)));
    }
    void useServerWith(const std::string& setup) {
        ASSERT_NO_FATAL_FAILURE(useServer(testsound::startServer(GetParam(), setup)));
    }
    // Plugs in an input that hears what is played into name + "_in" (a
    // null output's monitor behind a remap source, as a USB microphone
    // appears) and makes it the default input, as a desktop does when one
    // is plugged in.
    void plugInput(const std::string& name, const std::string& description, bool makeDefault = true) {
        inputModules.push_back(server->loadModule("module-null-sink sink_name=" + name + "_in rate=48000 channels=2"));
        inputModules.push_back(server->loadModule("module-remap-source source_name=" + name + " master=" + name +
                                                  "_in.monitor source_properties=device.description=" + description));
        ASSERT_GE(std::min(inputModules.end()[-1], inputModules.end()[-2]), 0) << "no " << name;
        if (makeDefault) {
            ASSERT_TRUE(server->setDefault("source", name)) << server->getDefault("source");
        }
    }
    void unplugInputs() {
        for (auto it = inputModules.rbegin(); it != inputModules.rend(); ++it)
            server->run("pactl unload-module " + std::to_string(*it));
        inputModules.clear();
    }
    // The computer's tone and the intruder's in the file's sound over its
    // last `seconds` (less its last 0.1 s); both are printed as amplitudes.
    struct Levels {
        double computer = 0, intruder = 0;
    };
    Levels levelsAtTheEnd(const std::string& target, double intruderHz, double seconds, const char* what) {
        const probe::Media m = probe::read(target, false);
        EXPECT_TRUE(m.ok);
        const size_t frames = m.sound.size() / 2, last = size_t(seconds * m.audioRate), tail = m.audioRate / 10;
        EXPECT_GT(frames, last + tail) << "the recording is too short";
        if (!m.ok || frames <= last + tail) return {};
        const size_t from = frames - last - tail;
        Levels l{probe::toneLevel(m.sound, m.audioRate, kToneHz, from, last),
                 probe::toneLevel(m.sound, m.audioRate, intruderHz, from, last)};
        // A sine of amplitude a reads a / 2 as a level of full scale.
        std::fprintf(stderr, "note: %s, %s: the computer's %.0f Hz at amplitude %.0f, the %s's %.0f Hz at %.0f\n",
                     server->name(), what, kToneHz, l.computer * 65536, what, intruderHz, l.intruder * 65536);
        return l;
    }
    // The computer plays its tone into the output (the intruder's is played
    // by the test where it belongs).
    void expectTheComputersSoundOnly(const Levels& l) {
        EXPECT_GT(l.computer, kHeard) << "the computer's sound is missing";
        EXPECT_LT(l.intruder, l.computer / 20) << "another device's sound was recorded";
    }

    // Holes in a tone: none on PulseAudio. On PipeWire the stream's timing
    // leaves one now and then still: they are measured there, not held
    // against what these tests check.
    void expectNoHoles(int holes) {
        if (holes > 0) std::fprintf(stderr, "note: %s: %d holes in the tone\n", server->name(), holes);
        if (GetParam() == testsound::ServerKind::PulseAudio) {
            EXPECT_EQ(holes, 0) << "holes in the tone";
        }
    }

};

INSTANTIATE_TEST_SUITE_P(On, DeviceChanges,
                         testing::Values(testsound::ServerKind::PulseAudio, testsound::ServerKind::PipeWire),
                         [](const testing::TestParamInfo<testsound::ServerKind>& info) {
                             return std::string(testsound::nameOf(info.param));
                         });


TEST_P(DeviceChanges, EachStartAndResumeRecordsTheOutputThatIsTheDefaultThen) {
    ASSERT_NO_FATAL_FAILURE(openWith("load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
                                     "load-module module-null-sink sink_name=headphones rate=48000 channels=2\n"
                                     "set-default-sink speakers\n"));
    const std::string tone = toneFile(dir, "tone.wav", 48000, 1.0);
    // Each recording: the default output at its start, and after a resume
    // with the default switched while paused.
    struct Case {
        const char* atStart;
        const char* afterResume;
    } cases[] = {{"speakers", "headphones"}, {"headphones", "speakers"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("started on ") + c.atStart);
        ASSERT_TRUE(server->setDefault("sink", c.atStart));
        const std::string target = dir.path() + "/" + c.atStart + ".mp4";
        ASSERT_NO_FATAL_FAILURE(start(target));
        play(tone, c.atStart);
        apptest::pump(300);
        // Each client of a PipeWire server learns of the new default on its
        // own, a moment after the one that asks: the user resumes later.
        pauseFor([&] {
            ASSERT_TRUE(server->setDefault("sink", c.afterResume));
            apptest::pump(200);
        });
        apptest::pump(300);
        play(tone, c.afterResume);
        apptest::pump(300);
        stop();
        const probe::Media m = probe::read(target, false);
        ASSERT_TRUE(m.ok);
        auto spans = toneSpans(leftChannel(m));
        expectNoHoles(joinShortGaps(spans, 4800));
        ASSERT_EQ(spans.size(), 2u) << "the tone played before and after the resume";
        for (const auto& [from, to] : spans) EXPECT_NEAR(double(to - from) / 48000, 1.0, 0.1);
    }
}

// What is wrong with one channel of sound that holds a tone of `seconds`
// (moments in s from its start): holes (where holesCount), more or less
// than one stretch of tone, another length, its pitch off, a quarter second
// more than 0.3 % off its pitch, a cut; the figures are printed as who's.
testsound::Faults faultsOfTone(const std::vector<double>& x, double seconds, bool holesCount, const std::string& who) {
    testsound::Faults f;
    auto fault = [&](const std::string& what, std::vector<double> at) {
        f.what += (f.what.empty() ? "" : "; ") + what;
        f.atS.insert(f.atS.end(), at.begin(), at.end());
        if (at.empty()) f.atS.push_back(std::nan(""));
    };
    auto spans = toneSpans(x);
    std::vector<double> gapsAt;
    for (size_t k = 1; k < spans.size(); ++k)
        if (spans[k].first - spans[k - 1].second < 4800) gapsAt.push_back(double(spans[k - 1].second) / 48000);
    const int holes = joinShortGaps(spans, 4800);
    if (holes > 0) {
        std::fprintf(stderr, "note: %s: %d holes in the tone\n", who.c_str(), holes);
        if (holesCount) fault(std::to_string(holes) + " holes in the tone", gapsAt);
    }
    if (spans.size() != 1) {
        fault(std::to_string(spans.size()) + " stretches of tone", {});
        return f;
    }
    const auto [from, to] = spans[0];
    if (std::fabs(double(to - from) / 48000 - seconds) > 0.1)
        fault("the tone lasts " + std::to_string(double(to - from) / 48000) + " s", {});
    const Pitch whole = pitchOf(x, from + 2400, to - 2400);
    // Each quarter second's pitch, off the tone's by how much: none by more
    // than 0.3 %.
    std::string quarters;
    double worst = 0;
    std::vector<double> offAt;
    for (size_t at = from + 2400; at + 12000 <= to - 2400; at += 12000) {
        const double off = std::fabs(pitchOf(x, at, at + 12000).hz / kToneHz - 1) * 100;
        worst = std::max(worst, off);
        if (off > 0.3) offAt.push_back(double(at + 6000) / 48000);
        char text[16];
        std::snprintf(text, sizeof text, " %.2f", off);
        quarters += text;
    }
    std::fprintf(stderr, "note: %s: the tone measures %.2f Hz with %d cuts; each quarter second %% off:%s\n",
                 who.c_str(), whole.hz, whole.cuts, quarters.c_str());
    if (std::fabs(whole.hz - kToneHz) > 2.0) fault("the tone measures " + std::to_string(whole.hz) + " Hz", {});
    if (worst > 0.3) fault("a quarter second " + std::to_string(worst) + " % off its pitch", offAt);
    if (whole.cuts > 0) {
        std::vector<double> cutsAt;
        for (size_t at : whole.cutsAt) cutsAt.push_back(double(at) / 48000);
        fault(std::to_string(whole.cuts) + " cuts", cutsAt);
    }
    return f;
}

TEST_P(DeviceChanges, TheComputersSoundComesWithoutAGapAtItsPitch) {
    ASSERT_NO_FATAL_FAILURE(openWith("load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
                                     "set-default-sink speakers\n"));
    // What the server delivered of it, beside the recording.
    testsound::ReferenceCapture reference("speakers.monitor");
    ASSERT_TRUE(reference.ok());
    apptest::pump(300);
    const std::string tone = toneFile(dir, "tone.wav", 48000, 4.0);
    for (int attempt = 0;; ++attempt) {
        const std::string target = dir.path() + "/pitch.mp4";
        const size_t from = reference.mark();
        ASSERT_NO_FATAL_FAILURE(start(target));
        play(tone);
        apptest::pump(300);
        stop();
        const size_t to = reference.mark();
        const probe::Media m = probe::read(target, false);
        ASSERT_TRUE(m.ok);
        // A machine that holds the player up leaves a gap in what the server
        // plays: the recording is judged where the server's own sound was
        // whole.
        const bool holesCount = GetParam() == testsound::ServerKind::PulseAudio;
        const testsound::Faults fault = faultsOfTone(leftChannel(m), 4.0, holesCount, server->name());
        // ... and where its delivery came later and stayed so (the sound
        // stands for a later time from then on).
        testsound::Faults delivered = testsound::joined(
            {faultsOfTone(reference.left(from, to), 4.0, true, "the server's own sound"), reference.steps(from, to)});
        if (!delivered.what.empty()) delivered.what = "speakers.monitor: " + delivered.what;
        if (testsound::doneTrying(attempt, fault, delivered)) break;
    }
}

TEST_P(DeviceChanges, ADefaultOutputSwitchedDuringARecordingIsFollowed) {
    ASSERT_NO_FATAL_FAILURE(openWith("load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
                                     "load-module module-null-sink sink_name=headphones rate=48000 channels=2\n"
                                     "load-module module-null-sink sink_name=hdmi rate=48000 channels=2\n"
                                     "set-default-sink speakers\n"));
    // A player routed to the default output, and one on an output that is
    // never the default.
    constexpr double kSeconds = 6.0;
    const DefaultPlayer player(*server, toneFile(dir, "long.wav", 48000, kSeconds + 1.0));
    e2e::BackgroundTone hdmi(550, "hdmi");
    apptest::pump(300);
    const std::string target = dir.path() + "/switched.mp4";
    ASSERT_NO_FATAL_FAILURE(start(target));
    // The recording's time now, in seconds.
    auto now = [&] { return double(uint32_t(platform::micros() / 1000 - frame->startTime.load())) / 1000; };
    // Switched early in a second, to the headphones and back: the seconds
    // they happen in (from when the switch is asked for until a moment after
    // the server tells it is done) are left out of the checks.
    struct Switch {
        double at;
        const char* to;
    } switches[] = {{1.2, "headphones"}, {4.2, "speakers"}};
    std::vector<int> switchedIn;
    for (const Switch& s : switches) {
        apptest::pumpUntil([&] { return now() >= s.at; }, 10000);
        const int from = int(now());
        EXPECT_TRUE(server->setDefault("sink", s.to));
        for (int k = from; k <= int(now() + 0.5); ++k) switchedIn.push_back(k);
    }
    apptest::pumpUntil([&] { return now() >= kSeconds; }, 10000);
    stop();
    EXPECT_TRUE(apptest::takeBoxes().empty());
    const probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    // Each whole second after the first switch but those the switches
    // happen in has the tone that follows the default; none has the other
    // output's.
    std::string levels;
    for (int k = 0; k + 1 <= int(m.sound.size() / 2 / m.audioRate); ++k) {
        const size_t from = size_t(k) * m.audioRate;
        const double followed = probe::toneLevel(m.sound, m.audioRate, kToneHz, from, m.audioRate);
        const double other = probe::toneLevel(m.sound, m.audioRate, 550, from, m.audioRate);
        char text[48];
        std::snprintf(text, sizeof text, " %.0f/%.0f", followed * 65536, other * 65536);
        levels += text;
        EXPECT_LT(other, std::max(followed / 20, kNone)) << "another output's sound was recorded in second " << k;
        if (k < switchedIn.front() || std::find(switchedIn.begin(), switchedIn.end(), k) != switchedIn.end()) continue;
        EXPECT_GT(followed, kHeard) << "the default output's sound is missing in second " << k;
    }
    std::fprintf(stderr, "note: %s: the %.0f Hz that follows the default / the other output's 550 Hz, amplitude each second:%s\n",
                 server->name(), kToneHz, levels.c_str());
    // The gaps in the tone once it has begun (at the switches), measured.
    const auto spans = toneSpans(leftChannel(m));
    std::string gaps;
    for (size_t k = 1; k < spans.size(); ++k) {
        char text[48];
        std::snprintf(text, sizeof text, " %.0f ms at %.2f s", double(spans[k].first - spans[k - 1].second) / 48,
                      double(spans[k - 1].second) / 48000);
        gaps += text;
    }
    std::fprintf(stderr, "note: %s: gaps in the tone:%s\n", server->name(), gaps.empty() ? " none" : gaps.c_str());
}

TEST_P(DeviceChanges, AnInputMadeTheDefaultIsNotRecordedInstead) {
    struct Case {
        const char* what;
        const char* name;
        const char* description;
        double hz;
        bool duringTheRecording;
    } cases[] = {
        {"headset", "headset", "USB_Headset", 440, false},  // plugged in while the window is open
        {"webcam", "webcam", "Webcam", 660, true},          // plugged in during a recording
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No microphone when the window opens: the default input is the
        // output's own monitor, where the loopback stands by.
        ASSERT_NO_FATAL_FAILURE(openWith("load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
                                         "set-default-sink speakers\n"));
        e2e::BackgroundTone computer(kToneHz, "speakers");
        std::optional<e2e::BackgroundTone> input;
        auto plug = [&] {
            ASSERT_NO_FATAL_FAILURE(plugInput(c.name, c.description));
            input.emplace(c.hz, std::string(c.name) + "_in");
        };
        if (!c.duringTheRecording) {
            ASSERT_NO_FATAL_FAILURE(plug());
        }
        apptest::pump(300);
        const std::string target = dir.path() + "/" + c.name + ".mp4";
        ASSERT_NO_FATAL_FAILURE(start(target));
        if (c.duringTheRecording) {
            apptest::pump(1000);
            ASSERT_NO_FATAL_FAILURE(plug());
        }
        apptest::pump(1500);
        stop();
        EXPECT_TRUE(apptest::takeBoxes().empty());
        expectTheComputersSoundOnly(levelsAtTheEnd(target, c.hz, 1.0, c.what));
        input.reset();
        close();
    }
}

TEST_P(DeviceChanges, TheSavedMicrophoneUnpluggedAndAnotherOutputsMonitorTheDefaultInput) {
    // The microphone, the default input, is there when the window opens.
    ASSERT_NO_FATAL_FAILURE(useServerWith("load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
                                          "load-module module-null-sink sink_name=hdmi rate=48000 channels=2\n"
                                          "set-default-sink speakers\n"));
    ASSERT_NO_FATAL_FAILURE(plugInput("mic", "Saved_Microphone"));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    frame->sourceCombo->setKey(SoundRecorder::deviceKey("mic"));
    ASSERT_EQ(frame->sourceCombo->getText(), "Saved_Microphone");
    unplugInputs();
    ASSERT_TRUE(server->setDefault("source", "hdmi.monitor"));
    e2e::BackgroundTone computer(kToneHz, "speakers"), hdmi(550, "hdmi");
    apptest::pump(300);
    const std::string target = dir.path() + "/hdmi.mp4";
    ASSERT_NO_FATAL_FAILURE(start(target));
    apptest::pump(1500);
    stop();
    EXPECT_EQ(apptest::takeBoxes(),
              std::vector<std::string>{
                  "The second sound source is not connected: the recording has the computer's sound only."});
    expectTheComputersSoundOnly(levelsAtTheEnd(target, 550, 1.0, "HDMI output"));
}

TEST_P(DeviceChanges, AnOutputUnpluggedDuringARecordingIsFollowedOrSaid) {
    struct Case {
        const char* what;
        bool anotherLeft;  // another output becomes the default
    } cases[] = {{"another output left", true}, {"the last output unplugged", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(
            useServerWith(c.anotherLeft ? "load-module module-null-sink sink_name=hdmi rate=48000 channels=2\n" : ""));
        const int speakers = server->loadModule("module-null-sink sink_name=speakers rate=48000 channels=2");
        ASSERT_GE(speakers, 0);
        ASSERT_TRUE(server->setDefault("sink", "speakers"));
        ASSERT_NO_FATAL_FAILURE(openWindow());
        // A player routed to the default output: it moves to the output
        // left, or ends with the last one. The output left plays a tone of
        // its own too. The player ends before its server (its thread uses
        // the server).
        std::optional<DefaultPlayer> player(std::in_place, *server, toneFile(dir, "tone.wav", 48000, 4.5));
        std::optional<e2e::BackgroundTone> hdmi;
        if (c.anotherLeft) hdmi.emplace(550, "hdmi");
        apptest::pump(300);
        const std::string target = dir.path() + "/unplugged.mp4";
        ASSERT_NO_FATAL_FAILURE(start(target));
        apptest::pump(1000);
        ASSERT_TRUE(server->run("pactl unload-module " + std::to_string(speakers)));
        auto stopped = [&] { return frame->statusText->getValue().find(", the sound stopped") != std::string::npos; };
        // How long the server took to make the output left the default (its
        // session manager on a busy machine may take longer than the
        // program waits before it says the sound stopped).
        bool slowServer = false;
        if (c.anotherLeft) {
            const auto unplugged = std::chrono::steady_clock::now();
            const bool moved = apptest::pumpUntil([&] { return server->getDefault("sink") == "hdmi"; }, 10000);
            const double tookMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - unplugged).count();
            ASSERT_TRUE(moved) << "the server made no other output the default";
            slowServer = tookMs > VistaCapture::kLostWaitMs / 2;
            std::fprintf(stderr, "note: %s made the output left the default after %.0f ms\n", server->name(), tookMs);
        }
        if (!slowServer) {
            EXPECT_EQ(apptest::pumpUntil(stopped, c.anotherLeft ? 1500 : 3000), !c.anotherLeft)
                << frame->statusText->getValue();
        }
        apptest::pump(slowServer ? 2000 : 1000);
        stop();
        const std::vector<std::string> boxes = apptest::takeBoxes();
        const Levels l = levelsAtTheEnd(target, 550, 0.7, "HDMI output");
        if (slowServer) {
            // Followed once it came: the sound missing meanwhile is said.
            EXPECT_TRUE(boxes.empty() || boxes == std::vector<std::string>{kPartSilent}) << testing::PrintToString(boxes);
            EXPECT_GT(l.computer, kHeard) << "the player's sound is missing";
            EXPECT_GT(l.intruder, kHeard) << "the sound of the output left is missing";
        } else if (c.anotherLeft) {
            EXPECT_TRUE(boxes.empty()) << testing::PrintToString(boxes);
            EXPECT_GT(l.computer, kHeard) << "the player's sound is missing";
            EXPECT_GT(l.intruder, kHeard) << "the sound of the output left is missing";
        } else {
            EXPECT_TRUE(boxes.size() == 1 && boxes[0].find("The sound stopped during the recording") == 0)
                << testing::PrintToString(boxes);
            EXPECT_LT(l.computer, kNone) << "sound after the last output went";
        }
        hdmi.reset();
        player.reset();
        close();
    }
}

TEST_P(DeviceChanges, AMicrophoneKeepsItsPitchWhileTheDefaultOutputIsSwitched) {
    // A microphone mixed in plays a tone while another output (idle) is made
    // the default: PipeWire regroups its graph, and the microphone's
    // delivery may stall meanwhile (the more so on a busy machine). Three
    // runs, each judged against what the server delivered of the
    // microphone meanwhile.
    constexpr double kMicHz = 440;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        for (int attempt = 0;; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(
                useServerWith("load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
                              "load-module module-null-sink sink_name=headphones rate=48000 channels=2\n"
                              "set-default-sink speakers\n"));
            ASSERT_NO_FATAL_FAILURE(plugInput("mic", "Test_Microphone", false));
            ASSERT_NO_FATAL_FAILURE(openWindow());
            frame->sourceCombo->setKey(SoundRecorder::deviceKey("mic"));
            std::optional<e2e::BackgroundTone> tone(std::in_place, kMicHz, "mic_in", 250);
            std::optional<testsound::ReferenceCapture> reference(std::in_place, "mic");
            ASSERT_TRUE(reference->ok());
            apptest::pump(500);
            const std::string target = dir.path() + "/mic.wav";
            const size_t from = reference->mark();
            ASSERT_NO_FATAL_FAILURE(start(target));
            auto now = [&] { return double(uint32_t(platform::micros() / 1000 - frame->startTime.load())) / 1000; };
            apptest::pumpUntil([&] { return now() >= 3.0; }, 10000);
            EXPECT_TRUE(server->setDefault("sink", "headphones"));
            apptest::pumpUntil([&] { return now() >= 6.0; }, 10000);
            stop();
            const size_t to = reference->mark();
            EXPECT_TRUE(apptest::takeBoxes().empty());
            const probe::Media m = probe::read(target, false);
            ASSERT_TRUE(m.ok);
            const std::vector<double> x = leftChannel(m);
            size_t first = 0, last = x.size();
            while (first < last && std::fabs(x[first]) < 1000) ++first;
            while (last > first && std::fabs(x[last - 1]) < 1000) --last;
            ASSERT_LT(first, size_t(2 * 48000)) << "no tone in the first two seconds";
            // From its first sound on, at the level it is mixed at.
            const tonecheck::Report r = tonecheck::check(x, 48000, kMicHz, first + 48, last - 48, 6500.0 / 50);
            std::fprintf(stderr, "note: %s: the microphone %.3f %% off at worst (the quarter second at %.2f s), "
                         "%d holes, %d cuts%s\n", server->name(), r.worstOff * 100, r.worstAtS, r.holes, r.breaks,
                         r.where.c_str());
            const testsound::Faults fault = testsound::toneFaults(r, kMicHz, 0.003, double(first + 48) / 48000);
            const testsound::Faults delivered = reference->tone(from, to, kMicHz, 13000.0 / 50, 0.003, 1000);
            tone.reset();
            reference.reset();
            close();
            if (testsound::doneTrying(attempt, fault, delivered)) break;
        }
    }
}

TEST_P(DeviceChanges, AnOutputThatComesBackAfterAWhileIsFollowed) {
    // The only output is unplugged during a recording; a second and a half
    // later another one comes (a dock, a headset), is made the default and
    // plays.
    ASSERT_NO_FATAL_FAILURE(useServerWith(""));
    const int speakers = server->loadModule("module-null-sink sink_name=speakers rate=48000 channels=2");
    ASSERT_GE(speakers, 0);
    ASSERT_TRUE(server->setDefault("sink", "speakers"));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    std::optional<e2e::BackgroundTone> before(std::in_place, kToneHz, "speakers");
    apptest::pump(300);
    const std::string target = dir.path() + "/back.mp4";
    ASSERT_NO_FATAL_FAILURE(start(target));
    // The recording's time now, in seconds.
    auto now = [&] { return double(uint32_t(platform::micros() / 1000 - frame->startTime.load())) / 1000; };
    auto status = [&] { return frame->statusText->getValue(); };
    auto stopped = [&] { return status().find(", the sound stopped") != std::string::npos; };
    apptest::pumpUntil([&] { return now() >= 1.0; }, 10000);
    before.reset();
    ASSERT_TRUE(server->run("pactl unload-module " + std::to_string(speakers)));
    EXPECT_TRUE(apptest::pumpUntil(stopped, 3000)) << "the status line while no output is there: " << status();
    apptest::pump(1500);
    // The new output comes, and plays.
    ASSERT_GE(server->loadModule("module-null-sink sink_name=dock rate=48000 channels=2"), 0);
    ASSERT_TRUE(server->setDefault("sink", "dock"));
    const double cameAt = now();
    // When the server first delivers the new output's sound to a plain
    // client (a new output may render its first moments in one block).
    testsound::ReferenceCapture heard("dock.monitor");
    ASSERT_TRUE(heard.ok());
    e2e::BackgroundTone dock(kToneHz, "dock");
    EXPECT_TRUE(apptest::pumpUntil([&] { return !stopped(); }, 3000))
        << "the status line once an output is back: " << status();
    apptest::pumpUntil([&] { return now() >= cameAt + 4.0; }, 10000);
    // When its first loud sample came, in the recording's time.
    const std::vector<double> got = heard.left(0);
    size_t loud = 0;
    while (loud < got.size() && std::fabs(got[loud]) < 3000) ++loud;
    const double deliveredAt = loud < got.size()
                                   ? now() - std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                                           heard.arrivedAt(loud))
                                                 .count()
                                   : 1e9;
    stop();
    const std::vector<std::string> boxes = apptest::takeBoxes();
    EXPECT_EQ(boxes, std::vector<std::string>{kPartSilent});
    const probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    // The new output's sound in every second from the second after it
    // came.
    std::string levels;
    const int seconds = int(m.sound.size() / 2 / m.audioRate);
    for (int k = 0; k < seconds; ++k) {
        const double level = probe::toneLevel(m.sound, m.audioRate, kToneHz, size_t(k) * m.audioRate, m.audioRate);
        char text[24];
        std::snprintf(text, sizeof text, " %.0f", level * 65536);
        levels += text;
        if (k >= int(std::max(cameAt, deliveredAt)) + 1) {
            EXPECT_GT(level, kHeard) << "the new output's sound is missing in second " << k;
        }
    }
    std::fprintf(stderr,
                 "note: %s: the output came back at %.2f s, its sound reached a plain client at %.2f s; the %.0f Hz "
                 "tone's amplitude each second:%s\n",
                 server->name(), cameAt, deliveredAt, kToneHz, levels.c_str());
    EXPECT_LT(deliveredAt, cameAt + 3) << "the server did not deliver the new output's sound";
    EXPECT_GE(seconds, int(std::max(cameAt, deliveredAt)) + 2) << "the recording is too short";
}

}  // namespace
