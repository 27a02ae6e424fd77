// End to end: the real zorvik program records the test pattern and tones
// played into the sound server; F5 and F6 go through XTest; the files are
// read back with libavformat.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "sound/SoundRecorder.h"
#include "tests/app/E2ESupport.h"
#include "tests/app/MediaProbe.h"
#include "tests/sound/SoundTestUtil.h"
#include "tests/tools/PatternProcess.h"
#include "tests/tools/PipeWireStack.h"
#include "tests/tools/SessionNeeds.h"
#include "tests/tools/SmallDisk.h"
#include "tests/tools/SoundReference.h"
#include "tests/tools/TestPattern.h"
#include "tests/tools/ToneCheck.h"

using namespace e2e;

namespace {

constexpr const char* kTitle = "Quendrix Zorvik";
// The pattern window: 640 x 480 at (1000, 500), clear of the recorder's
// window, which stands at (0, 0).
constexpr int kPatX = 1000, kPatY = 500, kPatW = 640, kPatH = 480;
const char* const kPatGeometry = "640x480+1000+500";
const char* const kPatLoc1 = "1000,500";
const char* const kPatLoc2 = "1639,979";

class Recording : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.dpy()) << "no X display";
        ASSERT_FALSE(home.path().empty());
        for (const std::string& why : {testsession::windowManagerInTheWay(), testsession::testDevicesMissing()})
            if (!why.empty()) GTEST_SKIP() << why;
    }

    void startPattern(int fps = 30) {
        pattern = std::make_unique<testpattern::PatternProcess>(
            ZORVIK_TESTPATTERN, std::vector<std::string>{"--geometry", kPatGeometry, "--fps", std::to_string(fps)});
        ASSERT_NE(pattern->waitReady(), 0u) << "the test pattern did not start";
    }

    // Starts the recorder with these settings and "-t target".
    void launch(const std::vector<std::pair<std::string, std::string>>& settings, const std::string& target,
                const std::vector<std::string>& env = {}) {
        writeProfile(home.path(), settings);
        std::vector<std::string> all{"HOME=" + home.path(), std::string("LD_PRELOAD=") + ZORVIK_BOXLOG,
                                     "ZORVIK_TEST_BOX_LOG=" + path("boxes.log")};
        all.insert(all.end(), env.begin(), env.end());
        app = std::make_unique<Process>(std::vector<std::string>{ZORVIK_EXE, "-t", target}, all,
                                        home.path() + "/zorvik.log");
        ASSERT_GT(app->pid(), 0);
        window = screen.waitFor(kTitle, 20000);
        ASSERT_NE(window, 0u) << "the recorder's window did not appear\n" << readFile(home.path() + "/zorvik.log");
        screen.focus(window);
        sleepMs(400);
    }

    // F5, seconds of recording, F6; returns the wall time between the keys.
    // A recording that dropped frames fails the test; a loaded machine gets
    // one more try (F5 overwrites the file).
    double record(double seconds) {
        for (int attempt = 0;; ++attempt) {
            screen.focus(window);
            sleepMs(100);
            const auto t0 = std::chrono::steady_clock::now();
            started = t0;
            screen.press(XK_F5);
            sleepMs(int(seconds * 1000) - 300);
            screen.press(XK_F6);
            const auto t1 = std::chrono::steady_clock::now();
            sleepMs(300);
            if (!droppedFramesWarning(attempt == 0))
                return std::chrono::duration<double>(t1 - t0).count();
            if (attempt > 0) return 0;
            sleepMs(500);
        }
    }

    // Whether the recorder warned about dropped frames after the stop. The
    // box is answered so that the program can go on; unless this is a first
    // try that may be repeated, the warning fails the test.
    bool droppedFramesWarning(bool mayRetry) {
        Window box = screen.waitForBox(300);
        if (!box) return false;
        if (mayRetry)
            std::fprintf(stderr, "note: the recorder warned about dropped frames; trying once more\n");
        else
            ADD_FAILURE() << "the recorder warned about dropped frames";
        screen.focus(box);
        sleepMs(100);
        screen.press(XK_Return, 50);
        sleepMs(200);
        return true;
    }

    // Ends the program with SIGTERM; its exit status.
    int quit() { return app ? app->stop(SIGTERM, 20000) : -1; }

    // The texts of the message boxes the program has made so far (those of
    // the program that logs them to the file named).
    std::vector<std::string> boxTexts(const std::string& file = "boxes.log") {
        std::vector<std::string> texts;
        const std::string log = readFile(path(file));
        for (size_t at = 0, end; (end = log.find('\0', at)) != std::string::npos; at = end + 1)
            texts.push_back(log.substr(at, end - at));
        return texts;
    }

    // Answers the message box shown (when there is one).
    void answer(Window box) {
        if (!box) return;
        screen.focus(box);
        sleepMs(200);
        screen.press(XK_Return, 50);
        sleepMs(300);
    }

    // F5 brings this message instead of a recording; the box is answered.
    void expectStartRefused(const std::string& target, const std::string& message) {
        screen.press(XK_F5);
        Window box = screen.waitForBox(5000);
        EXPECT_NE(box, 0u) << "no message box";
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message});
        EXPECT_FALSE(std::filesystem::exists(target));
        if (box) {
            screen.focus(box);
            sleepMs(200);
            screen.press(XK_Return, 50);
            sleepMs(300);
        }
    }

    std::string path(const std::string& name) const { return home.path() + "/" + name; }

    // F5; half a second after the recording's file has come to target, what
    // another program does to it; F6 a second later. The seconds between
    // the keys (0 when the file never came).
    double recordAndDisturb(const std::string& target, const std::function<void()>& disturb) {
        screen.focus(window);
        sleepMs(100);
        const auto began = std::chrono::steady_clock::now();
        screen.press(XK_F5);
        for (int i = 0; i < 200 && !std::filesystem::exists(target); ++i) sleepMs(50);
        const bool came = std::filesystem::exists(target);
        if (came) {
            sleepMs(500);
            disturb();
            sleepMs(1000);
        }
        screen.focus(window);
        sleepMs(100);
        screen.press(XK_F6);
        const auto ended = std::chrono::steady_clock::now();
        return came ? std::chrono::duration<double>(ended - began).count() : 0;
    }

    // The texts of the boxes shown since the last call (the one the stop
    // shows is awaited and answered).
    std::vector<std::string> stopBoxes() {
        answer(screen.waitForBox(5000));
        std::vector<std::string> texts = boxTexts();
        std::filesystem::remove(path("boxes.log"));
        return texts;
    }

    std::vector<std::pair<std::string, std::string>> settings(const std::string& loc1, const std::string& loc2,
                                                             const std::string& scale = "none",
                                                             const std::string& rate = "30",
                                                             const std::string& cursor = "0") {
        return {{"loc1", loc1}, {"loc2", loc2}, {"scale_to", scale}, {"frame_rate", rate}, {"show_cursor", cursor},
                {"w1", "0, 0"}};
    }

    // The rest of the test (the program, its players and pactl) on a
    // private PipeWire stack with the test session's devices instead of the
    // session's PulseAudio.
    void onPipeWire() {
        pipewire = std::make_unique<testsound::PipeWireStack>(
            "load-module module-null-sink sink_name=zorvik_out rate=48000 channels=2 "
            "sink_properties=device.description=Test_Output\n"
            "load-module module-null-sink sink_name=zorvik_mic_in rate=48000 channels=2 "
            "sink_properties=device.description=Test_Microphone_Input\n"
            "load-module module-remap-source source_name=zorvik_mic master=zorvik_mic_in.monitor "
            "source_properties=device.description=Test_Microphone\n"
            "set-default-sink zorvik_out\n"
            "set-default-source zorvik_mic\n");
        ASSERT_TRUE(pipewire->ready()) << pipewire->log();
        serverEnv.emplace("PULSE_SERVER", pipewire->address());
    }

    void secondSourceMixedInWithoutGaps();

    // A recording of the pattern at 30 fps stopped (F6) and read back: how
    // long it ran since t0, its flashes and clicks, and what is wrong with it
    // as a whole (a message after the stop, pictures or sound not as long as
    // the recording).
    struct Stopped {
        double wall = 0;
        probe::Media m;
        std::vector<double> flashes, clicks;
        std::string fault;
    };
    Stopped stopAndRead(const std::string& target, std::chrono::steady_clock::time_point t0);

    // Whether a recording tried attempt + 1 times is done with: it has no
    // fault, or it had one the second time too (the test fails).
    static bool doneTrying(const std::string& fault, int attempt) {
        if (fault.empty()) return true;
        if (attempt > 0) {
            ADD_FAILURE() << fault;
            return true;
        }
        // The machine holds the test or the recorder up now and then; a fault
        // of the recorder shows twice.
        std::fprintf(stderr, "note: %s; trying once more\n", fault.c_str());
        sleepMs(500);
        return false;
    }

    TempDir home;
    TestDisplay screen;
    // When record() last pressed F5.
    std::chrono::steady_clock::time_point started;
    std::unique_ptr<testsound::PipeWireStack> pipewire;
    std::optional<soundtest::ScopedEnv> serverEnv;
    std::unique_ptr<testpattern::PatternProcess> pattern;
    std::unique_ptr<Process> app;
    Window window = 0;
};

bool near(const uint8_t* px, testpattern::Rgb c, int tol) {
    return std::abs(px[0] - c.r) <= tol && std::abs(px[1] - c.g) <= tol && std::abs(px[2] - c.b) <= tol;
}

}  // namespace

TEST_F(Recording, RecordsThePatternAndTheSound) {
    startPattern();
    const std::string target = path("pattern.mp4");
    launch(settings(kPatLoc1, kPatLoc2), target);
    double wall;
    {
        BackgroundTone tone(1000);
        sleepMs(300);
        wall = record(4.0);
    }
    ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));

    probe::Media m = probe::read(target);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.width, 640);
    EXPECT_EQ(m.height, 480);
    EXPECT_NEAR(m.fps, 30.0, 0.5);
    EXPECT_FALSE(m.audioCodec.empty());
    const double expected = wall * 30;
    EXPECT_GT(double(m.pictures.size()), expected * 0.85) << wall;
    EXPECT_LT(double(m.pictures.size()), expected * 1.05 + 3) << wall;
    EXPECT_NEAR(m.pictures.size() / 30.0, double(m.sound.size() / 2) / m.audioRate, 0.25);

    // The colour bars at known places of a picture in the middle.
    ASSERT_FALSE(m.pictures.empty());
    const probe::Picture& p = m.pictures[m.pictures.size() / 2];
    for (int i = 0; i < 8; ++i) {
        const int x = testpattern::barLeft(i, kPatW) + kPatW / 16;
        const int y = testpattern::barsBottom(kPatH) / 2;
        const uint8_t* px = &p.rgb[(size_t(y) * kPatW + x) * 3];
        EXPECT_TRUE(near(px, testpattern::kBars[i], 40))
            << "bar " << i << ": " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
    }

    // The tone, over the middle second of the sound.
    const size_t mid = m.sound.size() / 4;
    const double at1k = probe::toneLevel(m.sound, m.audioRate, 1000, mid, 48000);
    const double at1500 = probe::toneLevel(m.sound, m.audioRate, 1500, mid, 48000);
    EXPECT_GT(at1k, 0.05);
    EXPECT_GT(at1k, 20 * at1500);
}

namespace {

// Silence into the default output in 5 ms pieces written on time, so that
// little waits in the pipe, and a click in the next piece when asked; keeps
// when each click was written.
class ClickFeeder {
public:
    ClickFeeder() : player_("zorvik_out", 5) {
        thread_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
                std::vector<int16_t> piece(48 * 5 * 2, 0);
                if (clickNow_.exchange(false)) {
                    for (size_t i = 0; i < 48 * 3; ++i) piece[2 * i] = piece[2 * i + 1] = 30000;
                    std::lock_guard<std::mutex> g(lock_);
                    writtenAt_.push_back(nowUs());
                }
                player_.write(piece);
                next += std::chrono::milliseconds(5);
                // Held up for long (the output was suspended): on from now.
                if (std::chrono::steady_clock::now() - next > std::chrono::milliseconds(100))
                    next = std::chrono::steady_clock::now();
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~ClickFeeder() {
        stop_ = true;
        thread_.join();
        player_.close();
    }
    void click() { clickNow_ = true; }
    std::vector<int64_t> writtenAt() {
        std::lock_guard<std::mutex> g(lock_);
        return writtenAt_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        writtenAt_.clear();
    }
    static int64_t nowUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    Player player_;
    std::atomic<bool> stop_{false}, clickNow_{false};
    std::mutex lock_;
    std::vector<int64_t> writtenAt_;
    std::thread thread_;
};

// Listens to the output's monitor and notes when each click the feeder
// wrote was heard there: when it was really played.
class ClickListener {
public:
    explicit ClickListener(ClickFeeder& feeder) : feeder_(feeder) {
        if (monitor_.file()) thread_ = std::thread([this] { run(); });
    }
    ~ClickListener() {
        stop_ = true;
        // The monitor goes on delivering silence until it is ended.
        monitor_.end();
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return monitor_.file() != nullptr; }
    std::vector<int64_t> heardAt() {
        std::lock_guard<std::mutex> g(lock_);
        return heardAt_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        heardAt_.clear();
    }

private:
    void run() {
        std::vector<int16_t> piece(48 * 2 * 2);
        while (!stop_ && fread(piece.data(), 2, piece.size(), monitor_.file()) == piece.size()) {
            for (int16_t v : piece) {
                if (v <= 8000) continue;
                const size_t written = feeder_.writtenAt().size();
                std::lock_guard<std::mutex> g(lock_);
                if (heardAt_.size() < written) heardAt_.push_back(ClickFeeder::nowUs());
            }
        }
    }

    ClickFeeder& feeder_;
    testproc::Pipe monitor_{{"parec", "--raw", "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=5",
                             "--device=zorvik_out.monitor"},
                            'r'};
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<int64_t> heardAt_;
    std::thread thread_;
};

// Asks the pattern for a flash; when it was on the screen (monotonic
// clock, microseconds), 0 when the pattern did not say.
int64_t flashShownUs(testpattern::PatternProcess& pattern) {
    std::istringstream line(pattern.flash());
    std::string word;
    int64_t frame = 0, shownUs = 0;
    line >> word >> frame >> shownUs;
    return word == "flash" ? shownUs : 0;
}

// Longer than a click written in 5 ms pieces takes to be heard on the
// output's monitor when nothing holds it up.
constexpr int64_t kHeardLateUs = 50000;

// The first picture of each flash, and the first loud sample of each click
// (clicks at least 0.3 s apart), as file times.
void flashesAndClicks(const probe::Media& m, std::vector<double>& flashes, std::vector<double>& clicks) {
    bool inFlash = false;
    for (const probe::Picture& p : m.pictures) {
        const bool lit = p.rgb.size() == size_t(kPatW) * kPatH * 3 && testpattern::isFlashOf(p.rgb.data(), kPatW, kPatH);
        if (lit && !inFlash) flashes.push_back(p.time);
        inFlash = lit;
    }
    for (size_t i = 0; i < m.sound.size() / 2; ++i)
        if (std::abs(int(m.sound[2 * i])) > 8000) {
            const double t = m.soundStart + double(i) / m.audioRate;
            if (clicks.empty() || t - clicks.back() > 0.3) clicks.push_back(t);
        }
}

// What is wrong with the two flash and click pairs of a recording at 30 fps
// (empty: nothing): the first flash must be in the first second and each
// click within a frame of where it was played, heardAfter[i] after its
// flash was on the screen.
std::string pairFault(const std::string& target, const std::string& grabTimes, const std::vector<double>& heardAfter) {
    if (heardAfter.size() != 2) return "the flashes were not shown or the clicks not heard on the output";
    probe::Media m = probe::read(target);
    if (!m.ok) return "the file could not be read";
    std::vector<double> flashes, clicks;
    flashesAndClicks(m, flashes, clicks);
    auto times = [](const std::vector<double>& v) {
        std::string t;
        for (double x : v) t += " " + std::to_string(x);
        return t;
    };
    if (flashes.size() != 2) return "flashes at" + times(flashes) + " s";
    if (clicks.size() != 2) return "clicks at" + times(clicks) + " s; flashes at" + times(flashes) + " s";
    if (flashes[0] >= 1.0) return "the first flash is not in the first second: at " + std::to_string(flashes[0]);
    const std::vector<GrabTime> grabs = readGrabTimes(grabTimes);
    if (grabs.empty()) return "the recorder noted no grabs";
    for (size_t i = 0; i < 2; ++i) {
        // A grab taken late (the machine held the recorder up) shows what
        // was on the screen then: the frames up to the flash's may show it
        // that much early.
        const int flashFrame = int(std::lround(flashes[i] * 30));
        double lateGrab = 0;
        for (const GrabTime& g : grabs)
            if (g.frame >= flashFrame - 2 && g.frame <= flashFrame) lateGrab = std::max(lateGrab, g.lateUs / 1e6);
        if (std::abs(clicks[i] - heardAfter[i] - flashes[i]) >= 1.0 / 30 + lateGrab)
            return "pair " + std::to_string(i) + ": flash " + std::to_string(flashes[i]) + " s, click " +
                   std::to_string(clicks[i]) + " s, played " + std::to_string(heardAfter[i]) +
                   " s after the flash; grabs there up to " + std::to_string(lateGrab) + " s late";
    }
    return "";
}

}  // namespace

Recording::Stopped Recording::stopAndRead(const std::string& target, std::chrono::steady_clock::time_point t0) {
    Stopped r;
    screen.press(XK_F6);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sleepMs(300);
    if (screen.waitForBox(300)) {
        r.fault = "a message after the stop: " + (boxTexts().empty() ? std::string("?") : boxTexts().back());
        droppedFramesWarning(true);
    }
    for (int i = 0; i < 50 && !probe::read(target, false).ok; ++i) sleepMs(100);
    r.m = probe::read(target);
    flashesAndClicks(r.m, r.flashes, r.clicks);
    const double pictureSecs = r.m.pictures.size() / 30.0;
    const double soundSecs = double(r.m.sound.size() / 2) / r.m.audioRate;
    std::ostringstream why;
    if (!r.fault.empty()) return r;
    if (!r.m.ok) {
        r.fault = "the file could not be read";
    } else if (pictureSecs < r.wall - 0.4 || pictureSecs > r.wall + 0.2) {
        why << pictureSecs << " s of pictures for " << r.wall << " s recorded";
        r.fault = why.str();
    } else if (std::fabs(soundSecs - pictureSecs) > 0.15) {
        why << soundSecs << " s of sound for " << pictureSecs << " s of pictures";
        r.fault = why.str();
    }
    return r;
}

TEST_F(Recording, FlashAndClickStayWithinAFrame) {
    // A flash and a click in the first second of the recording (where the
    // sound output hands over what it held while its stream started) and
    // another a second later.
    startPattern();
    const std::string target = path("sync.mp4");
    const std::string grabTimes = path("grabs.txt");
    launch(settings(kPatLoc1, kPatLoc2), target, {"ZORVIK_GRAB_TIMES=" + grabTimes});
    {
        // Silence keeps the output running; a click goes in right after its
        // flash has been shown. A listener on the output's monitor tells
        // when each click was really played.
        ClickFeeder feeder;
        ClickListener listener(feeder);
        ASSERT_TRUE(listener.ok());
        std::mutex lock;
        std::vector<int64_t> shownAt;  // each pair's flash on the screen
        auto flashAndClick = [&] {
            // The pattern tells when its flash was on the screen (monotonic
            // clock), so that a test thread held up before the click goes
            // out does not count as the recorder's.
            const int64_t shownUs = flashShownUs(*pattern);
            {
                std::lock_guard<std::mutex> g(lock);
                shownAt.push_back(shownUs);
            }
            feeder.click();
            pattern->flash();  // two pattern frames, so that a recorded frame holds one
        };
        // A new stream on the null output's monitor delivers only once the
        // output's current block has been played out (most of a second);
        // with the listener's stream running, the recorder's starts at once.
        sleepMs(1200);
        for (int attempt = 0;; ++attempt) {
            {
                std::lock_guard<std::mutex> g(lock);
                feeder.clear();
                listener.clear();
                shownAt.clear();
            }
            screen.focus(window);
            screen.press(XK_F5, 150);
            for (int i = 0; i < 500 && !hasThread(app->pid(), "zorvik-capture"); ++i) sleepMs(5);
            sleepMs(400);
            flashAndClick();
            sleepMs(1200);
            flashAndClick();
            sleepMs(800);
            screen.press(XK_F6);
            sleepMs(300);
            if (droppedFramesWarning(attempt == 0) && attempt == 0) continue;
            std::vector<double> heardAfter;  // per pair, from the flash on the screen to the click on the output
            bool heardLate = false;
            {
                const std::vector<int64_t> writtenAt = feeder.writtenAt();
                const std::vector<int64_t> heardAt = listener.heardAt();
                std::lock_guard<std::mutex> g(lock);
                for (size_t i = 0; i < std::min({heardAt.size(), writtenAt.size(), shownAt.size()}); ++i) {
                    if (shownAt[i] > 0) heardAfter.push_back(double(heardAt[i] - shownAt[i]) / 1e6);
                    heardLate = heardLate || heardAt[i] - writtenAt[i] > kHeardLateUs;
                }
            }
            // A click heard this late on the output was held up on its way
            // (the machine stalled the player or the listener), so what it
            // tells of when the click was played is wrong.
            // The file is finished once the stop has written it out.
            for (int i = 0; i < 50 && !probe::read(target, false).ok; ++i) sleepMs(100);
            const std::string fault =
                heardLate ? "a click took over " + std::to_string(kHeardLateUs / 1000) + " ms to be heard"
                          : pairFault(target, grabTimes, heardAfter);
            if (fault.empty()) break;
            if (attempt > 0) {
                ADD_FAILURE() << fault;
                break;
            }
            // Now and then the machine holds the recorder or the test up for
            // longer than a frame; a fault of the recorder shows twice.
            std::fprintf(stderr, "note: %s; trying once more\n", fault.c_str());
        }
    }
    ASSERT_EQ(quit(), 0);
}

TEST_F(Recording, FrameSizeFollowsRegionAndScale) {
    struct Case {
        std::string loc1, loc2, scale;
        int w, h;
    };
    const Case cases[] = {
        {"100,100", "300,300", "none", 200, 200},      // 201 x 201: the last column and row go
        {"100, 100", "300, 300", "fiftyP", 100, 100},  // the even half of the even size
        {"0,0", "639,479", "1280x720", 1280, 720},
        {"0,0", "1365,767", "640x480", 640, 480},
        {"10,10", "329,249", "320x240", 320, 240},
        {"1800,1000", "1999,1099", "none", 120, 80},   // partly outside the screen: clipped to it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loc1 + " " + c.loc2 + " " + c.scale);
        const std::string target = path("size.mp4");
        std::filesystem::remove(target);
        launch(settings(c.loc1, c.loc2, c.scale, "20"), target);
        record(1.2);
        ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));
        probe::Media m = probe::read(target, false);
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.width, c.w);
        EXPECT_EQ(m.height, c.h);
        EXPECT_NEAR(m.fps, 20.0, 0.5);
        EXPECT_GT(m.pictures.size(), 10u);
    }
}

TEST_F(Recording, UpperCaseWavTargetGetsSoundOnly) {
    const std::string target = path("sound.WAV");
    launch(settings("100,100", "300,300"), target);
    double wall;
    {
        BackgroundTone tone(750);
        sleepMs(300);
        wall = record(3.0);
    }
    ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));

    const std::string wav = readFile(target);
    ASSERT_GT(wav.size(), 44u);
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 | uint32_t(uint8_t(wav[at + 2])) << 16 |
               uint32_t(uint8_t(wav[at + 3])) << 24;
    };
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(wav[at]) | uint8_t(wav[at + 1]) << 8); };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(4), wav.size() - 8);
    EXPECT_EQ(u16(20), 1);
    EXPECT_EQ(u16(22), 2);
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u32(28), 48000u * 4);
    EXPECT_EQ(u16(32), 4);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), wav.size() - 44);
    const double seconds = double(u32(40)) / (48000.0 * 4);
    EXPECT_NEAR(seconds, wall - 0.2, 0.5);  // the keys are polled and the sound takes a moment to start

    probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    EXPECT_TRUE(m.videoCodec.empty());
    const double at750 = probe::toneLevel(m.sound, 48000, 750, m.sound.size() / 4, 48000);
    EXPECT_GT(at750, 0.05);
    EXPECT_GT(at750, 20 * probe::toneLevel(m.sound, 48000, 1100, m.sound.size() / 4, 48000));
}

TEST_F(Recording, F5OverwritesAnExistingTargetWithoutAsking) {
    const std::string target = path("again.mp4");
    { std::ofstream(target) << "an older recording"; }
    launch(settings("100,100", "300,300"), target);
    record(1.2);
    EXPECT_EQ(screen.findBox(), 0u);
    ASSERT_EQ(quit(), 0);
    probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.width, 200);
    EXPECT_GT(m.pictures.size(), 10u);
}

TEST_F(Recording, TooNarrowRegionIsRefused) {
    const std::string target = path("narrow.mp4");
    launch(settings("100,100", "110,300"), target);
    expectStartRefused(target, "Width is too small");
    EXPECT_EQ(quit(), 0);
}

TEST_F(Recording, WithoutASoundServerTheWindowOpensButDoesNotRecord) {
    const std::string target = path("nosound.mp4");
    launch(settings("100,100", "300,300"), target, {"PULSE_SERVER=unix:" + home.path() + "/no-such-server"});
    expectStartRefused(target,
                       "There is no sound output to capture (is the sound server running?), so a recording cannot "
                       "start");
    EXPECT_EQ(quit(), 0);
    EXPECT_NE(readFile(profileFile(home.path())).find("frame_rate"), std::string::npos);
}

TEST_F(Recording, SigtermDuringARecordingFinishesTheFileAndSavesSettings) {
    const std::string target = path("cut.mp4");
    launch(settings("100,100", "300,300", "none", "25"), target);
    screen.focus(window);
    screen.press(XK_F5);
    sleepMs(1500);
    ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));
    probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    EXPECT_GT(m.pictures.size(), 15u);
    const std::string profile = readFile(profileFile(home.path()));
    EXPECT_NE(profile.find("<Property name=\"frame_rate\">25</Property>"), std::string::npos) << profile;
    EXPECT_NE(profile.find("<Property name=\"loc1\">100, 100</Property>"), std::string::npos) << profile;
    // "-t" is not stored.
    EXPECT_EQ(profile.find("cut.mp4"), std::string::npos);
}

TEST_F(Recording, CursorIsDrawnOnlyWhenAsked) {
    startPattern();
    // The pointer over the red bar, 60 pixels into the pattern's bars.
    const int barX = testpattern::barLeft(5, kPatW) + 20;
    const int px = kPatX + barX, py = kPatY + 60;
    for (const char* cursor : {"1", "0"}) {
        SCOPED_TRACE(std::string("show_cursor ") + cursor);
        const std::string target = path(std::string("still") + cursor + ".mp4");
        launch(settings(kPatLoc1, kPatLoc2, "none", "20", cursor), target);
        screen.moveMouse(px, py);
        sleepMs(200);
        screen.press(XK_F5);
        sleepMs(1000);
        screen.press(XK_F6);
        sleepMs(300);
        ASSERT_EQ(quit(), 0);
        probe::Media m = probe::read(target);
        ASSERT_TRUE(m.ok);
        ASSERT_FALSE(m.pictures.empty());
        const probe::Picture& pic = m.pictures[m.pictures.size() / 2];
        int off = 0;
        for (int y = 60; y < 76; ++y)
            for (int x = barX; x < barX + 10; ++x)
                if (!near(&pic.rgb[(size_t(y) * kPatW + x) * 3], testpattern::kBars[5], 60)) ++off;
        if (std::string(cursor) == "1")
            EXPECT_GT(off, 10) << "no cursor drawn";
        else
            EXPECT_EQ(off, 0) << "a cursor was drawn";
    }
}


TEST_F(Recording, ASuspendedOutputHoldsNoPictureBackAndTheSoundComesBackInStep) {
    // The pattern at 60 fps: consecutive frames of a 30 fps recording show
    // numbers two apart, a repeated picture the same one.
    startPattern(60);
    const std::string target = path("suspended.mp4");
    launch(settings(kPatLoc1, kPatLoc2), target);
    ClickFeeder feeder;
    ClickListener listener(feeder);
    ASSERT_TRUE(listener.ok());
    std::vector<int64_t> shownAt;  // each pair's flash on the screen
    auto flashAndClick = [&] {
        shownAt.push_back(flashShownUs(*pattern));
        feeder.click();
        for (int i = 0; i < 3; ++i) pattern->flash();  // a recorded frame holds one
    };
    auto suspendOutput = [](bool on) {
        return std::system(on ? "pactl suspend-sink zorvik_out 1" : "pactl suspend-sink zorvik_out 0") == 0;
    };
    sleepMs(1200);  // the output's monitor starts delivering
    for (int attempt = 0;; ++attempt) {
        feeder.clear();
        listener.clear();
        shownAt.clear();
        screen.focus(window);
        screen.press(XK_F5, 150);
        for (int i = 0; i < 500 && !hasThread(app->pid(), "zorvik-capture"); ++i) sleepMs(5);
        const auto t0 = std::chrono::steady_clock::now();
        sleepMs(400);
        flashAndClick();
        sleepMs(900);
        flashAndClick();
        sleepMs(700);
        // Suspended for 2 s, 2.5 s into the recording.
        ASSERT_TRUE(suspendOutput(true));
        sleepMs(2000);
        ASSERT_TRUE(suspendOutput(false));
        sleepMs(1000);
        for (int i = 0; i < 3; ++i) {
            flashAndClick();
            sleepMs(900);
        }
        Stopped r = stopAndRead(target, t0);
        const probe::Media& m = r.m;
        const std::vector<double>& flashes = r.flashes;
        const std::vector<double>& clicks = r.clicks;
        std::string fault = r.fault;
        // Repeated pictures, away from the flashes.
        int repeats = 0, last = -1;
        for (const probe::Picture& p : m.pictures) {
            if (p.rgb.size() != size_t(kPatW) * kPatH * 3) continue;
            bool nearFlash = false;
            for (double f : flashes) nearFlash = nearFlash || (p.time >= f - 0.05 && p.time <= f + 0.2);
            const int n = testpattern::frameNumberOf(p.rgb.data(), kPatW, kPatH);
            if (!nearFlash && n == last) ++repeats;
            last = nearFlash ? -1 : n;
        }
        const double wall = r.wall;
        const double pictureSecs = m.pictures.size() / 30.0;
        const double soundSecs = double(m.sound.size() / 2) / m.audioRate;
        std::ostringstream why;
        if (fault.empty() && repeats > 15) {
            why << repeats << " repeated pictures";
            fault = why.str();
        }
        if (fault.empty() && (flashes.size() != 5 || clicks.size() != 5)) {
            why << flashes.size() << " flashes and " << clicks.size() << " clicks";
            fault = why.str();
        }
        // Each pair's click in the file after its flash, less how long after
        // the flash was on the screen the click was played.
        std::vector<double> offsets;
        const std::vector<int64_t> written = feeder.writtenAt(), heard = listener.heardAt();
        for (size_t i = 0; i < std::min({flashes.size(), clicks.size(), written.size(), heard.size(), shownAt.size()});
             ++i) {
            if (fault.empty() && heard[i] - written[i] > kHeardLateUs)
                fault = "a click took over " + std::to_string(kHeardLateUs / 1000) + " ms to be heard";
            offsets.push_back(clicks[i] - flashes[i] - double(heard[i] - shownAt[i]) / 1e6);
        }
        if (fault.empty() && offsets.size() != 5) {
            why << offsets.size() << " clicks heard and shown";
            fault = why.str();
        }
        if (fault.empty()) {
            // Each click after the gap stands where those before it stood
            // against their flashes, within a frame.
            const double before = (offsets[0] + offsets[1]) / 2;
            for (size_t i = 2; i < 5 && fault.empty(); ++i)
                if (std::fabs(offsets[i] - before) > 1.0 / 30) {
                    why << "pair " << i << ": " << offsets[i] << " s off its flash; before the gap " << before << " s";
                    fault = why.str();
                }
        }
        std::string pairs;
        for (double o : offsets) pairs += " " + std::to_string(int(std::lround(o * 1000)));
        std::fprintf(stderr,
                     "note: %.2f s recorded, %.2f s of pictures, %.2f s of sound, %d repeated pictures, pairs off "
                     "their flashes (ms):%s\n",
                     wall, pictureSecs, soundSecs, repeats, pairs.c_str());
        if (doneTrying(fault, attempt)) break;
    }
    suspendOutput(false);
    ASSERT_EQ(quit(), 0);
}

// A capture device that hands over its sound in 50 ms pieces, as a plain
// source does: a PulseAudio pipe source fed a continuous tone in 50 ms
// pieces every 50.1 ms, so that half a minute meets every phase of the
// pieces against the program's own timing (as a device clock 100 ppm off
// does in about eight minutes). With a slow start, its clock is exact (a
// piece every 50 ms) and the first kSlowForMs of its stream (from when a
// recording begins to read it) come slowMs late; then what was held back
// comes at once, and the rest on time.
class PipeMicrophone {
public:
    static constexpr int kRate = 48000, kPiece = 2400;
    static constexpr double kHz = 437;  // no whole number of periods in a piece
    static constexpr int64_t kSlowForMs = 1500;

    explicit PipeMicrophone(const std::string& fifo, int slowMs = 0) : fifo_(fifo), slowMs_(slowMs) {
        const std::string cmd = "pactl load-module module-pipe-source source_name=zorvik_pipe file=" + fifo +
                                " format=s16le rate=48000 channels=2 "
                                "source_properties=device.description=Test_Pipe_Microphone";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char line[64] = {};
            if (fgets(line, sizeof line, p)) module_ = std::atoi(line);
            pclose(p);
        }
        if (module_ < 0) return;
        fd_ = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ >= 0) thread_ = std::thread([this] {
            // A device's clock is not held up by a loaded machine: the feeder
            // runs with real-time priority where it can be had.
            const sched_param rt{10};
            if (const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt))
                std::fprintf(stderr, "note: the microphone's feeder runs without real-time priority: %s\n",
                             std::strerror(error));
            slowMs_ > 0 ? feedSlowly() : feed();
        });
    }
    ~PipeMicrophone() {
        stop_ = true;
        // An idle source stops reading: what the writer still has is read here.
        const int drain = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buf[4096];
        while (thread_.joinable() && !done_ && drain >= 0) {
            if (read(drain, buf, sizeof buf) <= 0) sleepMs(1);
        }
        if (drain >= 0) close(drain);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        if (module_ >= 0) std::system(("pactl unload-module " + std::to_string(module_)).c_str());
    }
    bool ok() const { return fd_ >= 0; }
    // The tone's step from one sample to the next.
    static double step() { return 2 * M_PI * kHz / kRate; }

private:
    void feed() {
        std::vector<int16_t> piece(size_t(kPiece) * 2);
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        for (int64_t n = 0; !stop_;) {
            for (int i = 0; i < kPiece; ++i, ++n)
                piece[size_t(2 * i)] = piece[size_t(2 * i + 1)] = int16_t(13000 * std::sin(step() * double(n)));
            if (write(fd_, piece.data(), piece.size() * 2) < 0) break;
            due.tv_nsec += 50100000;
            if (due.tv_nsec >= 1000000000) {
                due.tv_nsec -= 1000000000;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        }
        done_ = true;
    }
    // The slow start: one sample frame waits in the pipe until a recording
    // reads it, then the pieces follow from that moment on.
    void feedSlowly() {
        std::vector<int16_t> piece(size_t(kPiece) * 2);
        int64_t n = 0;
        auto next = [&n](int16_t* out, int count) {
            for (int i = 0; i < count; ++i, ++n) out[2 * i] = out[2 * i + 1] = int16_t(13000 * std::sin(step() * double(n)));
        };
        fcntl(fd_, F_SETPIPE_SZ, 4096);
        next(piece.data(), 1);
        if (write(fd_, piece.data(), 4) < 0) return;
        for (int unread = 4; !stop_ && unread > 0;) {
            sleepMs(1);
            if (ioctl(fd_, FIONREAD, &unread) < 0) return;
        }
        const int64_t startNs = nowNs();
        for (int64_t k = 0; !stop_; ++k) {
            const int64_t capturedNs = startNs + (k + 1) * 50000000;
            const int64_t slowUntilNs = startNs + kSlowForMs * 1000000;
            const int64_t dueNs = std::min(capturedNs + slowMs_ * 1000000, std::max(capturedNs, slowUntilNs));
            const timespec due{time_t(dueNs / 1000000000), long(dueNs % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            next(piece.data(), kPiece);
            if (write(fd_, piece.data(), piece.size() * 2) < 0) break;
        }
        done_ = true;
    }
    static int64_t nowNs() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    std::string fifo_;
    int slowMs_ = 0;
    int module_ = -1;
    int fd_ = -1;
    std::atomic<bool> stop_{false}, done_{false};
    std::thread thread_;
};

void Recording::secondSourceMixedInWithoutGaps() {
    // The tone from the piece-wise microphone, silence on the output, at
    // 60 fps (a frame's share is shorter than a piece).
    PipeMicrophone mic(path("mic.fifo"));
    ASSERT_TRUE(mic.ok()) << "no pipe source";
    const std::string target = path("mic.wav");
    auto s = settings("100,100", "300,300", "none", "60");
    s.emplace_back("sound_source2", SoundRecorder::deviceKey("zorvik_pipe"));
    launch(s, target);
    sleepMs(300);
    for (int attempt = 0;; ++attempt) {
        // What the server delivered of it, beside the recording; started
        // with each try, so that the source stands idle until then with its
        // pipe filling, as it did before the recordings of earlier tries.
        testsound::ReferenceCapture reference("zorvik_pipe");
        ASSERT_TRUE(reference.ok());
        const double wall = record(30.0);
        const size_t from = reference.frameAt(started), to = reference.mark();
        probe::Media m = probe::read(target, false);
        ASSERT_TRUE(m.ok);
        std::vector<double> x(m.sound.size() / 2);
        for (size_t i = 0; i < x.size(); ++i) x[i] = m.sound[2 * i];
        ASSERT_GT(double(x.size()) / 48000, wall - 0.6);
        // From the microphone's first sound to the end, sample by sample: the
        // tone (mixed at half its level) goes on without a zero run and
        // without a step. Its pitch over each quarter second is measured
        // only: how far off the tone's the worst is, and how many are more
        // than 0.3 % off.
        size_t first = 0;
        while (first < x.size() && std::fabs(x[first]) < 2000) ++first;
        ASSERT_LT(first, x.size() / 2) << "the microphone was not heard";
        const tonecheck::Report r =
            tonecheck::check(x, 48000, PipeMicrophone::kHz, first + 4800, x.size() - 4800, 150);
        const long offPitch = std::count_if(r.quarterHz.begin(), r.quarterHz.end(), [](double hz) {
            return std::fabs(hz / PipeMicrophone::kHz - 1) > 0.003;
        });
        std::fprintf(stderr,
                     "note: %.1f s of the microphone: %d breaks, %d runs of zeros; pitch per quarter second: worst "
                     "%.2f %% off, %ld of %zu more than 0.3 %% off\n",
                     double(x.size() - first) / 48000, r.breaks, r.holes, r.worstOff * 100, offPitch,
                     r.quarterHz.size());
        // A feeder or server held up by the machine leaves a gap in what the
        // server delivers: the recording is judged where the server's own
        // sound was whole.
        const testsound::Faults fault = testsound::toneFaults(r, PipeMicrophone::kHz, 0, double(first + 4800) / 48000);
        if (testsound::doneTrying(attempt, fault, reference.tone(from, to, PipeMicrophone::kHz, 300, 0, 2000))) break;
    }
    ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));
}

TEST_F(Recording, TheSecondSourceIsMixedInWithoutGaps) { secondSourceMixedInWithoutGaps(); }

TEST_F(Recording, TheSecondSourceIsMixedInWithoutGapsOnPipeWire) {
    ASSERT_NO_FATAL_FAILURE(onPipeWire());
    secondSourceMixedInWithoutGaps();
}

namespace {

// A recording's sound (the left channel of a file recorded for wall
// seconds), and where its first and last sound above level stand (the
// stop leaves out what was still on its way).
struct Heard {
    std::vector<double> x;
    size_t first = 0, last = 0;
};

Heard heardIn(const std::string& target, double wall, double level) {
    Heard h;
    const probe::Media m = probe::read(target, false);
    EXPECT_TRUE(m.ok);
    h.x.resize(m.sound.size() / 2);
    for (size_t i = 0; i < h.x.size(); ++i) h.x[i] = m.sound[2 * i];
    EXPECT_GT(double(h.x.size()) / 48000, wall - 0.6);
    h.last = h.x.size();
    while (h.first < h.x.size() && std::fabs(h.x[h.first]) < level) ++h.first;
    while (h.last > h.first && std::fabs(h.x[h.last - 1]) < level) --h.last;
    return h;
}

}  // namespace

TEST_F(Recording, AMicrophoneWhoseFirstDeliveryIsSlowHasNoHoleNorSkip) {
    // The piece-wise microphone, its clock exact, whose first 1.5 s come
    // 100 ms late and then on time: from its first sound to the end, the tone
    // goes on without a hole or a skip (no false drift taken from the slow
    // start).
    PipeMicrophone mic(path("slow.fifo"), 100);
    ASSERT_TRUE(mic.ok()) << "no pipe source";
    const std::string target = path("slow.wav");
    auto s = settings("100,100", "300,300", "none", "60");
    s.emplace_back("sound_source2", SoundRecorder::deviceKey("zorvik_pipe"));
    launch(s, target);
    sleepMs(300);
    const double wall = record(30.0);
    Heard h;
    ASSERT_NO_FATAL_FAILURE(h = heardIn(target, wall, 2000));
    ASSERT_LT(h.first, h.x.size() / 2) << "the microphone was not heard";
    const tonecheck::Report r = tonecheck::check(h.x, 48000, PipeMicrophone::kHz, h.first + 480, h.last - 480, 150);
    std::fprintf(stderr, "note: %.1f s of the microphone: %d holes, %d skips or cuts%s; %.2f %% off its pitch at worst\n",
                 double(h.last - h.first) / 48000, r.holes, r.breaks, r.where.c_str(), r.worstOff * 100);
    EXPECT_EQ(r.holes, 0) << r.where;
    EXPECT_EQ(r.breaks, 0) << r.where;
    ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));
}

namespace {

// The sound servers a recording's pitch is checked on: the session's
// PulseAudio, and a private PipeWire stack with the same devices.
enum class Server { kPulseAudio, kPipeWire };

std::string serverName(const testing::TestParamInfo<Server>& i) {
    return i.param == Server::kPipeWire ? "PipeWire" : "PulseAudio";
}

// Recordings on the session's PulseAudio and on a private PipeWire stack.
class OnServer : public Recording, public testing::WithParamInterface<Server> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Recording::SetUp());
        if (IsSkipped()) return;
        if (GetParam() == Server::kPipeWire) {
            ASSERT_NO_FATAL_FAILURE(onPipeWire());
        }
    }
};

// A tone played for the whole recording, on the computer's output or into
// the microphone, recorded 8 s: every quarter second has the tone's own
// pitch within 0.3 %, and there is no hole in it.
class Pitch : public OnServer {
protected:
    void recordTone(bool microphone, double hz) {
        const std::string target = path(microphone ? "mic.wav" : "out.wav");
        auto s = settings("100,100", "300,300", "none", "30");
        if (microphone) s.emplace_back("sound_source2", SoundRecorder::deviceKey("zorvik_mic"));
        // The player buffers a quarter second, so that a loaded machine
        // leaves no gap in what it plays.
        BackgroundTone tone(hz, microphone ? "zorvik_mic_in" : "zorvik_out", 250);
        // What the server delivered of it, beside the recording.
        testsound::ReferenceCapture reference(microphone ? "zorvik_mic" : "zorvik_out.monitor");
        ASSERT_TRUE(reference.ok());
        launch(s, target);
        sleepMs(500);
        for (int attempt = 0;; ++attempt) {
            const double wall = record(8.0);
            const size_t from = reference.frameAt(started), to = reference.mark();
            Heard h;
            ASSERT_NO_FATAL_FAILURE(h = heardIn(target, wall, 1000));
            ASSERT_LT(h.first, size_t(48000)) << "no tone in the first second";
            ASSERT_GT(h.last, h.x.size() - 48000) << "no tone in the last second";
            // At the level it is mixed at.
            const double level = microphone ? 6500 : 13000;
            const tonecheck::Report r = tonecheck::check(h.x, 48000, hz, h.first + 48, h.last - 48, level / 50);
            std::string quarters;
            for (double q : r.quarterHz) quarters += " " + std::to_string(int(std::lround(q * 10)) / 10.0).substr(0, 6);
            std::fprintf(stderr, "note: %s at %g Hz: %.3f %% off at worst (the quarter second at %.2f s), %d holes, "
                         "%d cuts%s; quarters:%s\n", microphone ? "microphone" : "computer's sound", hz,
                         r.worstOff * 100, r.worstAtS, r.holes, r.breaks, r.where.c_str(), quarters.c_str());
            // A machine that holds the player up leaves a gap in what the
            // server plays: the recording is judged where the server's own
            // sound was whole.
            const testsound::Faults fault = testsound::toneFaults(r, hz, 0.003, double(h.first + 48) / 48000);
            if (testsound::doneTrying(attempt, fault, reference.tone(from, to, hz, 13000.0 / 50, 0.003, 1000))) break;
        }
        ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));
    }
};

}  // namespace

TEST_P(Pitch, TheComputersSoundKeepsItsPitch) { recordTone(false, 1000); }

TEST_P(Pitch, TheMicrophoneKeepsItsPitch) { recordTone(true, 440); }

INSTANTIATE_TEST_SUITE_P(Servers, Pitch, testing::Values(Server::kPulseAudio, Server::kPipeWire), serverName);

namespace {

// How a recording's sound ends: the quiet samples that end it, and each
// tone's level in its last 50 ms and in 50 ms pieces of its middle (the
// median), up to sample frame `end` of the left channel.
struct SoundEnd {
    size_t quiet = 0;
    double computerLast = 0, computerMiddle = 0, microphoneLast = 0, microphoneMiddle = 0;
};

SoundEnd soundEnd(const probe::Media& m, size_t end, double computerHz, double microphoneHz) {
    SoundEnd e;
    const size_t piece = size_t(m.audioRate) / 20;
    end = std::min(end, m.sound.size() / 2);
    if (end < 2 * size_t(m.audioRate)) return e;
    while (e.quiet < end && std::abs(m.sound[2 * (end - 1 - e.quiet)]) <= 16 &&
           std::abs(m.sound[2 * (end - 1 - e.quiet) + 1]) <= 16)
        ++e.quiet;
    auto levels = [&](double hz, double& last, double& middle) {
        last = probe::toneLevel(m.sound, m.audioRate, hz, end - piece, piece);
        std::vector<double> pieces;
        for (size_t at = size_t(m.audioRate) / 2; at + piece <= end - size_t(m.audioRate) / 2; at += piece)
            pieces.push_back(probe::toneLevel(m.sound, m.audioRate, hz, at, piece));
        std::nth_element(pieces.begin(), pieces.begin() + long(pieces.size() / 2), pieces.end());
        middle = pieces[pieces.size() / 2];
    };
    levels(computerHz, e.computerLast, e.computerMiddle);
    levels(microphoneHz, e.microphoneLast, e.microphoneMiddle);
    return e;
}

class LastMoment : public OnServer {};

}  // namespace

TEST_P(LastMoment, TheLastFiftyMillisecondsHoldBothSourcesAtTheirLevel) {
    // The computer plays one tone and the microphone hears another, both
    // on for the whole recording and after it: the sound of the last frame
    // is still on its way at the stop.
    constexpr double kComputerHz = 1000, kMicrophoneHz = 440;
    BackgroundTone computer(kComputerHz, "zorvik_out", 250), microphone(kMicrophoneHz, "zorvik_mic_in", 250);
    // What the server delivered of each, beside the recordings.
    testsound::ReferenceCapture computerHeard("zorvik_out.monitor"), microphoneHeard("zorvik_mic");
    ASSERT_TRUE(computerHeard.ok() && microphoneHeard.ok());
    auto s = settings("100,100", "300,300", "none", "30");
    s.emplace_back("sound_source2", SoundRecorder::deviceKey("zorvik_mic"));
    for (const char* name : {"end.wav", "end.mp4"}) {
        SCOPED_TRACE(name);
        const std::string target = path(name);
        for (int attempt = 0;; ++attempt) {
            launch(s, target);
            record(2.5);
            const size_t computerFrom = computerHeard.frameAt(started), computerTo = computerHeard.mark();
            const size_t microphoneFrom = microphoneHeard.frameAt(started), microphoneTo = microphoneHeard.mark();
            ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));
            const probe::Media m = probe::read(target, false);
            ASSERT_TRUE(m.ok);
            // A video's sound is taken up to the end of its last picture.
            size_t end = m.sound.size() / 2;
            if (!m.pictures.empty())
                end = size_t(std::llround((m.pictures.back().time + 1.0 / 30 - m.soundStart) * m.audioRate));
            const SoundEnd e = soundEnd(m, end, kComputerHz, kMicrophoneHz);
            std::fprintf(stderr,
                         "note: %s, %s: %zu quiet samples at the end; in the last 50 ms the computer's tone at "
                         "%.0f %% of its level, the microphone's at %.0f %%\n",
                         GetParam() == Server::kPipeWire ? "PipeWire" : "PulseAudio", name, e.quiet,
                         e.computerMiddle > 0 ? 100 * e.computerLast / e.computerMiddle : 0,
                         e.microphoneMiddle > 0 ? 100 * e.microphoneLast / e.microphoneMiddle : 0);
            // The faults at the end stand there, a tone missing anywhere.
            testsound::Faults fault{"", {double(end) / m.audioRate}};
            if (e.computerMiddle < 0.05 || e.microphoneMiddle < 0.05)
                fault = {"a tone is missing from the middle of the recording", {}};
            else if (e.quiet > 2)
                fault.what = std::to_string(e.quiet) + " quiet samples end the recording";
            else if (e.computerLast < 0.8 * e.computerMiddle || e.microphoneLast < 0.8 * e.microphoneMiddle)
                fault.what = "a tone is short of its level in the last 50 ms";
            // A machine that holds a player up leaves a gap in what the
            // server plays: the recording is judged where the server's own
            // sound was whole.
            const testsound::Faults server = testsound::joined(
                {computerHeard.tone(computerFrom, computerTo, kComputerHz, 13000.0 / 50, 0.003, 1000),
                 microphoneHeard.tone(microphoneFrom, microphoneTo, kMicrophoneHz, 13000.0 / 50, 0.003, 1000)});
            if (testsound::doneTrying(attempt, fault, server)) break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, LastMoment, testing::Values(Server::kPulseAudio, Server::kPipeWire), serverName);

namespace {

// The whole program held up (SIGSTOP, then SIGCONT: a suspended job, a
// machine that swaps) while it records, for half a second and later for two
// seconds; the sound server keeps its sound meanwhile. A flash and a click
// come twice before the holds and twice from a second after each, and a
// click alone during each hold.
class HeldUp : public OnServer {};

}  // namespace

TEST_P(HeldUp, TheSoundAfterAHoldStaysInStepAndNoneIsLost) {
    startPattern();
    const std::string target = path("held.mp4");
    launch(settings(kPatLoc1, kPatLoc2), target);
    ClickFeeder feeder;
    ClickListener listener(feeder);
    ASSERT_TRUE(listener.ok());
    // What happens when (ms after the capture thread started): a flash and
    // its click, a click alone, a hold of so many ms.
    enum Kind { kPair, kClick, kHold };
    struct Step {
        int atMs;
        Kind kind;
        int holdMs = 0;
    };
    const Step steps[] = {{400, kPair},  {1300, kPair}, {1800, kHold, 500},  {2050, kClick}, {3300, kPair},
                          {4200, kPair}, {4700, kHold, 2000}, {5700, kClick}, {7700, kPair}, {8600, kPair}};
    constexpr int kEndMs = 9100;
    constexpr double kMostOffMs = 45;
    for (int attempt = 0;; ++attempt) {
        feeder.clear();
        listener.clear();
        std::vector<int64_t> shownAt;  // each pair's flash on the screen
        std::vector<bool> paired;      // each click: with a flash
        screen.focus(window);
        screen.press(XK_F5, 150);
        for (int i = 0; i < 500 && !hasThread(app->pid(), "zorvik-capture"); ++i) sleepMs(5);
        const auto t0 = std::chrono::steady_clock::now();
        for (const Step& step : steps) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(step.atMs));
            if (step.kind == kHold) {
                ASSERT_EQ(kill(app->pid(), SIGSTOP), 0);
                // The click alone comes during the hold.
                const Step& alone = (&step)[1];
                std::this_thread::sleep_until(t0 + std::chrono::milliseconds(alone.atMs));
                paired.push_back(false);
                feeder.click();
                std::this_thread::sleep_until(t0 + std::chrono::milliseconds(step.atMs + step.holdMs));
                ASSERT_EQ(kill(app->pid(), SIGCONT), 0);
            } else if (step.kind == kPair) {
                shownAt.push_back(flashShownUs(*pattern));
                paired.push_back(true);
                feeder.click();
                for (int i = 0; i < 2; ++i) pattern->flash();  // a recorded frame holds one
            }
        }
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(kEndMs));
        const Stopped r = stopAndRead(target, t0);
        const std::vector<double>& flashes = r.flashes;
        const std::vector<double>& clicks = r.clicks;
        const std::vector<int64_t> written = feeder.writtenAt(), heard = listener.heardAt();
        std::string fault = r.fault;
        std::ostringstream why;
        if (fault.empty() && (flashes.size() != shownAt.size() || clicks.size() != paired.size() ||
                              heard.size() != paired.size())) {
            why << flashes.size() << " flashes and " << clicks.size() << " clicks in the file, " << heard.size()
                << " clicks heard";
            fault = why.str();
        }
        for (size_t i = 0; fault.empty() && i < heard.size(); ++i)
            if (heard[i] - written[i] > kHeardLateUs)
                fault = "a click took over " + std::to_string(kHeardLateUs / 1000) + " ms to be heard";
        // Each pair's click in the file after its flash, less how long after
        // the flash was on the screen it was played; a click alone, where it
        // stands in the file against the first click, less when it was
        // played after it.
        std::vector<double> offMs;
        std::string figures;
        for (size_t i = 0, f = 0; fault.empty() && i < clicks.size(); ++i) {
            const double off = paired[i] ? clicks[i] - flashes[f] - double(heard[i] - shownAt[f]) / 1e6
                                         : clicks[i] - clicks[0] - double(heard[i] - heard[0]) / 1e6;
            f += paired[i];
            offMs.push_back(off * 1000);
            figures += std::string(paired[i] ? " " : " alone ") + std::to_string(int(std::lround(off * 1000)));
        }
        if (fault.empty()) {
            // The pairs after the holds, and the clicks during them, stand
            // where the pairs before them stood.
            const double before = (offMs[0] + offMs[1]) / 2;
            for (size_t i = 2; i < offMs.size() && fault.empty(); ++i) {
                const double off = paired[i] ? offMs[i] - before : offMs[i] - (offMs[0] - before);
                if (std::fabs(off) > kMostOffMs) {
                    why << (paired[i] ? "pair" : "click alone") << " " << i << ": " << off
                        << " ms from where the pairs before the holds stood (" << figures << " ms)";
                    fault = why.str();
                }
            }
        }
        std::fprintf(stderr, "note: %s: %.2f s recorded, %zu pictures, %.2f s of sound; clicks off their flashes "
                     "(ms):%s\n", GetParam() == Server::kPipeWire ? "PipeWire" : "PulseAudio", r.wall,
                     r.m.pictures.size(), double(r.m.sound.size() / 2) / r.m.audioRate, figures.c_str());
        if (doneTrying(fault, attempt)) break;
    }
    ASSERT_EQ(quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, HeldUp, testing::Values(Server::kPulseAudio, Server::kPipeWire), serverName);

// Two windows of the program (two processes) recording to one file: the
// second one's start is refused with the reason, also when it names the
// file another way, and the first one's recording stays whole at the name.
TEST_F(Recording, ASecondWindowCannotTakeTheFirstOnesFile) {
    const std::string target = path("two.mp4");
    std::filesystem::create_directory_symlink(home.path(), path("alias"));
    launch(settings("100,100", "300,300", "none", "20"), target);
    BackgroundTone tone(700);
    screen.focus(window);
    sleepMs(100);
    const auto began = std::chrono::steady_clock::now();
    screen.press(XK_F5);
    for (int i = 0; i < 60 && !hasThread(app->pid(), "zorvik-capture"); ++i) sleepMs(50);
    ASSERT_TRUE(hasThread(app->pid(), "zorvik-capture")) << "the first window does not record";

    const std::string alias = path("alias/two.mp4");
    Process second({ZORVIK_EXE, "-t", alias},
                   {"HOME=" + home.path(), std::string("LD_PRELOAD=") + ZORVIK_BOXLOG,
                    "ZORVIK_TEST_BOX_LOG=" + path("second-boxes.log")},
                   path("second.log"));
    const Window other = screen.waitFor(kTitle, 20000, window);
    ASSERT_NE(other, 0u) << readFile(path("second.log"));
    screen.focus(other);
    sleepMs(400);
    screen.press(XK_F5);
    const Window box = screen.waitForBox(5000);
    EXPECT_NE(box, 0u) << "no message box";
    EXPECT_EQ(boxTexts("second-boxes.log"),
              std::vector<std::string>{"Can't open file " + alias +
                                       ": another recording of this program is being written to it"});
    answer(box);
    // Had it started, its stop would now put its file at the name.
    screen.focus(other);
    sleepMs(1000);
    screen.press(XK_F6);
    sleepMs(500);
    EXPECT_EQ(second.stop(SIGTERM, 20000), 0) << readFile(path("second.log"));

    // The first one records on well beyond that.
    sleepMs(3000);
    screen.focus(window);
    sleepMs(200);
    screen.press(XK_F6);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    sleepMs(500);
    ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));
    probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    EXPECT_GT(double(m.pictures.size()), 20 * (wall - 1.0)) << wall << " s recorded";
}

namespace {

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A recording's file moved during the recording (its folder renamed, the
// file renamed in its folder, or linked to another name and the first one
// removed) still holds all of the recording: the stop says so, and where it
// is when the name it has now can be found; no copy is made at the old name.
TEST_F(Recording, AFileMovedDuringARecordingIsNotCopiedAndTheStopSaysWhereItIs) {
    namespace fs = std::filesystem;
    const std::string target = path("videos/rec.mp4");
    const auto move = [](const std::string& from, const std::string& to) {
        return [from, to] { ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0); };
    };
    struct Case {
        const char* what;
        std::function<void()> disturb;
        std::string now;    // where the recording is then
        bool nameKnown;     // whether the stop can say so
    };
    const Case cases[] = {
        {"the folder renamed", move(path("videos"), path("films")), path("films/rec.mp4"), true},
        {"the file renamed", move(target, path("videos/kept.mp4")), path("videos/kept.mp4"), true},
        {"linked to another name, the first one removed",
         [&] {
             ASSERT_EQ(::link(target.c_str(), path("videos/linked.mp4").c_str()), 0);
             ASSERT_EQ(::unlink(target.c_str()), 0);
         },
         path("videos/linked.mp4"), false},
    };
    fs::create_directories(path("videos"));
    launch(settings("100,100", "300,300", "none", "20"), target);
    BackgroundTone tone(700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("videos"));
        fs::create_directories(path("videos"));
        const double wall = recordAndDisturb(target, c.disturb);
        ASSERT_GT(wall, 0) << "the recording's file never came\n" << readFile(path("zorvik.log"));
        const std::string said =
            c.nameKnown ? " was moved to " + c.now + " during the recording;"
                        : " was moved during the recording (its new name could not be found);";
        EXPECT_EQ(stopBoxes(), std::vector<std::string>{"The file " + target + said + " it holds the whole recording."});
        EXPECT_FALSE(fs::exists(target)) << "a copy was made at the old name";
        EXPECT_EQ(listing(fs::path(c.now).parent_path()), std::vector<std::string>{fs::path(c.now).filename()});
        probe::Media m = probe::read(c.now, false);
        ASSERT_TRUE(m.ok);
        EXPECT_GT(double(m.pictures.size()), 20 * (wall - 1.0)) << wall << " s recorded";
    }
    ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));
}

// A recording whose name another program takes, with "rec-1.mp4" to
// "rec-99.mp4" beside it, is kept at the next free name, and the stop says
// where; none of the others' files is touched.
TEST_F(Recording, ARecordingWhoseNameWasTakenIsKeptBesideNinetyNineNumberedNames) {
    namespace fs = std::filesystem;
    const std::string folder = path("numbered");
    const std::string target = folder + "/rec.mp4";
    fs::create_directories(folder);
    for (int n = 1; n <= 99; ++n) std::ofstream(folder + "/rec-" + std::to_string(n) + ".mp4") << "theirs " << n;
    launch(settings("100,100", "300,300", "none", "20"), target);
    BackgroundTone tone(700);
    const double wall = recordAndDisturb(target, [&] {
        std::ofstream(folder + "/theirs") << "their file";
        ASSERT_EQ(::rename((folder + "/theirs").c_str(), target.c_str()), 0);
    });
    ASSERT_GT(wall, 0) << "the recording's file never came\n" << readFile(path("zorvik.log"));
    const std::string kept = folder + "/rec-100.mp4";
    EXPECT_EQ(stopBoxes(), std::vector<std::string>{"Another program replaced or removed " + target +
                                                    " during the recording: the recording was kept as " + kept});
    ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));
    EXPECT_EQ(readFile(target), "their file");
    for (int n = 1; n <= 99; ++n)
        EXPECT_EQ(readFile(folder + "/rec-" + std::to_string(n) + ".mp4"), "theirs " + std::to_string(n));
    EXPECT_EQ(listing(folder).size(), 101u);
    probe::Media m = probe::read(kept, false);
    ASSERT_TRUE(m.ok);
    EXPECT_GT(double(m.pictures.size()), 20 * (wall - 1.0)) << wall << " s recorded";
}

// The sound of a ".wav" recording that does not fit on the disk at the stop
// is kept; a SIGTERM then writes it again, and, the disk still full, into a
// new file of the user's data folder, and says where on standard error:
// with the message box answered and with it still open.
TEST_F(Recording, ASoundThatIsKeptIsWrittenToTheDataFolderOnSigterm) {
    const std::string small = path("small");
    std::filesystem::create_directories(small);
    SmallDisk disk(small, 1 << 20);
    if (!disk.isMounted()) GTEST_SKIP() << "no small file system can be made here: " << disk.why();
    ASSERT_TRUE(SmallDisk::fillUp(small + "/filler"));
    const std::string target = small + "/talk.wav";
    const std::string kept = "The sound could not be written: can't write file " + target +
                             ": No space left on device. It is kept: press \"Stop Capture (F6)\" to write it again, "
                             "to the target shown then.";
    const std::string folder = path(".local/share/Quendrix/Zorvik");
    BackgroundTone tone(750);
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the box answered" : "the box still open");
        std::filesystem::remove(path("boxes.log"));
        launch(settings("100,100", "300,300", "none", "20"), target);
        screen.focus(window);
        sleepMs(100);
        screen.press(XK_F5);
        sleepMs(1500);
        screen.press(XK_F6);
        const Window box = screen.waitForBox(5000);
        ASSERT_NE(box, 0u) << "no message box";
        EXPECT_EQ(boxTexts(), std::vector<std::string>{kept});
        if (answered) answer(box);
        ASSERT_EQ(quit(), 0) << readFile(path("zorvik.log"));
        const std::string written = folder + (answered ? "/talk.wav" : "/talk-1.wav");
        const std::string log = readFile(path("zorvik.log"));
        EXPECT_NE(log.find("; it was written to " + written + "\n"), std::string::npos) << log;
        probe::Media m = probe::read(written, false);
        ASSERT_TRUE(m.ok);
        EXPECT_GT(m.sound.size(), 48000u * 2);  // a second of stereo sound and more
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}
