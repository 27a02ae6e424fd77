// Loopback capture through the private PulseAudio server of scripts/test.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/OMException.h"
#include "sound/PulseConnection.h"
#include "sound/VSound.h"
#include "sound/VistaCapture.h"
#include "sound/WaveFile.h"
#include "tests/sound/SoundTestUtil.h"

using namespace soundtest;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int countLines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

int threadCount() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

std::vector<char> takeAll(VSound& s) {
    std::vector<char> pcm(size_t(s.getZorvikBytes()));
    s.zorvikFromBeginning(pcm.data(), int(pcm.size()));
    return pcm;
}

// A null output renders up to two seconds ahead while nothing listens to
// its monitor, so a new monitor stream can wait that long for its first
// bytes. Waits for them, then empties the queue.
bool waitForSound(VSound& s) {
    for (int i = 0; i < 1000 && s.getZorvikBytes() == 0; ++i) sleepMs(5);
    const bool flowing = s.getZorvikBytes() > 0;
    s.resetZorviker();
    return flowing;
}

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/test.sh";
        ASSERT_TRUE(pulse.ok()) << "no sound server";
    }
    // A null output at the given rate, made the default.
    void addOutput(const std::string& name, int rate) {
        pulse.addOutput(name, rate);
        pulse.setDefaultOutput(name);
    }

    PulseSetup pulse;
};

}  // namespace

// Each record captures the output that is the default then, at its rate
// then, though the source was made while another one was.
TEST_F(LoopbackTest, EachRecordTakesTheDefaultOutputAndItsRateThen) {
    auto capture = std::make_unique<VistaCapture>();
    VistaCapture* vc = capture.get();
    VSound s(std::move(capture));
    ASSERT_TRUE(s.init());
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::string sink = "zorvik_rate_" + std::to_string(rate);
        addOutput(sink, rate);
        s.record("internal");
        EXPECT_EQ(vc->getSinkName(), sink);
        EXPECT_EQ(vc->getMonitorName(), sink + ".monitor");
        EXPECT_EQ(s.getSampleRate(), rate);
        EXPECT_EQ(s.getNumChannels(), 2);
        EXPECT_EQ(s.getBytesPerSample(), 4);
        // About 10 ms per fragment, in 100-ns units.
        EXPECT_GT(s.getDevicePeriod(), 20000);
        EXPECT_LT(s.getDevicePeriod(), 400000);
        s.stop();
        // The rate stays known after stop.
        EXPECT_EQ(s.getSampleRate(), rate);
    }
}

// A rate asked for is delivered whatever the output runs at: a tone keeps
// its pitch.
TEST_F(LoopbackTest, ARateAskedForIsDeliveredAtItsPitch) {
    addOutput("zorvik_rate_ask", 44100);
    TempDir dir;
    const std::vector<short> t = tone(44100, 2, 1000, 16000, 0.5);
    WaveFile::write(dir.file("tone.wav"), t.data(), int(t.size() / 2), 44100, 2);
    VSound s;
    ASSERT_TRUE(s.init());
    s.setSampleRate(48000);
    s.record("internal");
    EXPECT_EQ(s.getSampleRate(), 48000);
    ASSERT_TRUE(waitForSound(s));
    int rc = 0;
    run("paplay " + dir.file("tone.wav"), &rc);
    ASSERT_EQ(rc, 0);
    sleepMs(200);
    s.stop();
    const std::vector<double> x = channel(takeAll(s), 2, 0);
    const auto [from, to] = loudSpan(x, 48000, 3000);
    ASSERT_GE(from, 0) << "no tone captured";
    EXPECT_NEAR(double(to - from) / 48000, 0.5, 0.05);
    const size_t mid = size_t(from + 4800);
    EXPECT_NEAR(amplitudeAt(x, mid, 9600, 1000, 48000), 16000, 800);
    EXPECT_LT(amplitudeAt(x, mid, 9600, 1000 * 48000.0 / 44100, 48000), 800);
}

TEST_F(LoopbackTest, PlayedToneIsCaptured) {
    const int rate = 48000;
    addOutput("zorvik_tone_out", rate);
    TempDir dir;
    const std::vector<short> t = tone(rate, 2, 1000, 16000, 0.5);
    WaveFile::write(dir.file("tone.wav"), t.data(), int(t.size() / 2), rate, 2);

    VSound s;
    ASSERT_TRUE(s.init());
    s.record("internal");
    ASSERT_TRUE(waitForSound(s));
    const auto start = std::chrono::steady_clock::now();
    sleepMs(300);
    int rc = 0;
    run("paplay " + dir.file("tone.wav"), &rc);
    ASSERT_EQ(rc, 0);
    sleepMs(300);
    s.stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::vector<char> pcm = takeAll(s);

    // Bytes arrive at the stream's rate.
    const double byteRate = double(pcm.size()) / seconds;
    EXPECT_NEAR(byteRate, rate * 4, rate * 4 * 0.15);

    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        const std::vector<double> x = channel(pcm, 2, ch);
        ASSERT_GT(x.size(), size_t(rate));
        // Silence before the tone.
        EXPECT_LT(peakAbs(x, 0, rate / 10), 50);
        const auto [from, to] = loudSpan(x, rate, 3000);
        ASSERT_GE(from, 0) << "no tone captured";
        EXPECT_GT(from, rate / 10);
        EXPECT_NEAR(double(to - from) / rate, 0.5, 0.05);
        // The tone's frequency and level, measured in its middle.
        const size_t mid = size_t(from + rate / 10);
        const size_t n = size_t(rate / 5);
        EXPECT_NEAR(amplitudeAt(x, mid, n, 1000, rate), 16000, 800);
        EXPECT_LT(amplitudeAt(x, mid, n, 1500, rate), 200);
        EXPECT_NEAR(rms(x, mid, n), 16000 / std::sqrt(2.0), 800);
    }
}

// Whatever the output's channels, the source delivers stereo and hears a
// tone played there on both channels.
TEST_F(LoopbackTest, MonoAndSixChannelOutputsGiveStereo) {
    const int rate = 48000;
    TempDir dir;
    const std::vector<short> t = tone(rate, 2, 1000, 16000, 0.5);
    WaveFile::write(dir.file("tone.wav"), t.data(), int(t.size() / 2), rate, 2);
    for (int channels : {1, 6}) {
        SCOPED_TRACE(channels);
        const std::string sink = "zorvik_ch" + std::to_string(channels);
        pulse.load("module-null-sink sink_name=" + sink + " rate=48000 channels=" + std::to_string(channels));
        pulse.setDefaultOutput(sink);
        VSound s;
        ASSERT_TRUE(s.init());
        s.record("internal");
        EXPECT_EQ(s.getNumChannels(), 2);
        EXPECT_EQ(s.getBytesPerSample(), 4);
        EXPECT_EQ(s.getSampleRate(), rate);
        ASSERT_TRUE(waitForSound(s));
        int rc = 0;
        run("paplay --device=" + sink + " " + dir.file("tone.wav"), &rc);
        ASSERT_EQ(rc, 0);
        sleepMs(200);
        s.stop();
        const std::vector<char> pcm = takeAll(s);
        ASSERT_EQ(pcm.size() % 4, 0u);
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            const std::vector<double> x = channel(pcm, 2, ch);
            const auto [from, to] = loudSpan(x, rate, 2000);
            ASSERT_GE(from, 0) << "no tone captured";
            EXPECT_NEAR(double(to - from) / rate, 0.5, 0.05);
            EXPECT_GT(amplitudeAt(x, size_t(from + rate / 10), size_t(rate / 5), 1000, rate), 4000);
        }
    }
}

// A stop keeps the stream, silent, for the next record; the source's end
// frees it.
TEST_F(LoopbackTest, StopThenRecordTwiceLeavesOneStreamAndOnePump) {
    const std::string outputs = "pactl list short source-outputs";
    const int before = countLines(run(outputs));
    {
        VSound s;
        ASSERT_TRUE(s.init());
        const int threads = threadCount();
        s.record("internal");
        s.stop();
        s.record("internal");
        s.record("internal");
        EXPECT_EQ(countLines(run(outputs)), before + 1);
        EXPECT_EQ(threadCount(), threads + 1);
        EXPECT_TRUE(waitForSound(s));
        s.stop();
        EXPECT_EQ(threadCount(), threads);
        EXPECT_EQ(countLines(run(outputs)), before + 1);
    }
    EXPECT_EQ(countLines(run(outputs)), before);
}

// With a player at the server's default buffering an output renders up to
// two seconds ahead, and what it rendered before a monitor stream came is
// never delivered to it. A source started and stopped once (as the window
// does when it opens) keeps its stream, and with it the output's latency
// low: after that the sound played after each record comes at once,
// whether the player started before the source was made or after.
TEST_F(LoopbackTest, TheSoundAfterARecordComesAtOnceWhateverThePlayersBuffering) {
    addOutput("zorvik_buffered", 48000);
    TempDir dir;
    // Each tone lasts a little longer than the three records.
    for (bool playerFirst : {true, false}) {
        SCOPED_TRACE(playerFirst ? "the player started first" : "the source was made first");
        const std::vector<short> t = tone(48000, 2, 1000, 16000, playerFirst ? 7.5 : 4.0);
        WaveFile::write(dir.file("tone.wav"), t.data(), int(t.size() / 2), 48000, 2);
        std::unique_ptr<Player> player;
        if (playerFirst) player = std::make_unique<Player>(dir.file("tone.wav"));
        sleepMs(1000);
        VSound s;
        ASSERT_TRUE(s.init());
        s.record("internal");
        s.stop();
        // What the output rendered ahead before is played out.
        sleepMs(2500);
        if (!playerFirst) player = std::make_unique<Player>(dir.file("tone.wav"));
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            sleepMs(1000);
            const auto start = std::chrono::steady_clock::now();
            s.record("internal");
            while (s.getZorvikBytes() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
                sleepMs(2);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "note: the first sound came %.0f ms after the record\n", ms);
            EXPECT_LT(ms, 100);
            sleepMs(100);
            const std::vector<double> x = channel(takeAll(s), 2, 0);
            EXPECT_GT(peakAbs(x, 0, 480), 8000) << "not the tone from the first sample";
            s.stop();
        }
    }
}

// A connection made anew answers and tells the server's changes as the
// first one did; made anew without a server, it is down and answers
// nothing (the sound stays missing).
TEST_F(LoopbackTest, AConnectionMadeAnewAnswersAndTellsChanges) {
    PulseConnection c;
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.renew());
    const unsigned before = c.serverChanges();
    addOutput("renewed", 48000);
    for (int i = 0; i < 400 && c.serverChanges() == before; ++i) sleepMs(5);
    EXPECT_GT(c.serverChanges(), before) << "no change told over the new connection";
    PulseConnection::SinkInfo info;
    std::string named;
    ASSERT_TRUE(c.defaultSink(info, "", &named));
    EXPECT_EQ(named, "renewed");
    EXPECT_EQ(info.monitor, "renewed.monitor");

    TempDir dir;
    ScopedEnv noServer("PULSE_SERVER", "unix:" + dir.file("none"));
    EXPECT_FALSE(c.renew());
    EXPECT_FALSE(c.defaultSink(info, "", &named));
    EXPECT_TRUE(named.empty());
}

// Without a server there is no loopback; the program goes on.
TEST(LoopbackNoServer, InitIsFalse) {
    TempDir dir;
    ScopedEnv noServer("PULSE_SERVER", "unix:" + dir.file("none"));
    VSound s;
    EXPECT_FALSE(s.init());
    EXPECT_THROW(s.record("internal"), OMException);
    EXPECT_EQ(s.getZorvikBytes(), 0);
    s.stop();
}
