// End to end: the real program disturbed on its way out. A signal comes
// while a slow save runs behind a message box. Nothing recorded may be lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/E2ESupport.h"
#include "tests/app/MediaProbe.h"
#include "tests/tools/SessionNeeds.h"
#include "tests/tools/SmallDisk.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "Quendrix Zorvik";
// A save's sync of the sound's file takes this long (a slow disk).
constexpr int kSlowSyncMs = 6000;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The program, run in a home of its own.
class Program {
public:
    // Starts it with "-t target" on the display named (empty: the
    // session's); syncs of files whose path holds slowName are slow.
    void launch(const std::string& display, const std::string& target, const std::string& slowName = "") {
        writeProfile(home.path(), {{"loc1", "100,100"},
                                   {"loc2", "300,300"},
                                   {"scale_to", "none"},
                                   {"frame_rate", "20"},
                                   {"show_cursor", "0"},
                                   {"w1", "0, 0"}});
        std::vector<std::string> env{"HOME=" + home.path(),
                                     std::string("LD_PRELOAD=") + ZORVIK_BOXLOG + " " + ZORVIK_SLOWSYNC,
                                     "ZORVIK_TEST_BOX_LOG=" + path("boxes.log")};
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        if (!slowName.empty()) {
            env.push_back("ZORVIK_TEST_SLOW_SYNC_NAME=" + slowName);
            env.push_back("ZORVIK_TEST_SLOW_SYNC_MS=" + std::to_string(kSlowSyncMs));
        }
        app = std::make_unique<Process>(std::vector<std::string>{ZORVIK_EXE, "-t", target}, env, path("zorvik.log"));
    }

    std::string path(const std::string& name) const { return home.path() + "/" + name; }
    std::string log() const { return readFile(path("zorvik.log")); }

    // The texts of the message boxes shown so far.
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        const std::string all = readFile(path("boxes.log"));
        for (size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos; at = end + 1)
            texts.push_back(all.substr(at, end - at));
        return texts;
    }

    // F5 in the window, on screen; the time the recording was seen to run.
    Clock::time_point startRecording(TestDisplay& screen) {
        const Window w = screen.waitFor(kTitle, 20000);
        EXPECT_NE(w, 0u) << "the window did not appear\n" << log();
        screen.focus(w);
        sleepMs(400);
        screen.press(XK_F5);
        for (int i = 0; i < 100 && !hasThread(app->pid(), "zorvik-capture"); ++i) sleepMs(50);
        EXPECT_TRUE(hasThread(app->pid(), "zorvik-capture")) << "no recording\n" << log();
        return Clock::now();
    }

    // Waits until the program has ended by itself; its exit status (-1: it
    // still runs 40 s on).
    int ended() { return app->stop(0, 40000); }

    TempDir home;
    std::unique_ptr<Process> app;
};

// Seconds of 48 kHz stereo sound in a file read back (0: unreadable).
double soundSeconds(const std::string& file) {
    probe::Media m = probe::read(file, false);
    return m.ok ? double(m.sound.size()) / (2 * 48000) : 0;
}

// The hidden stage files of a save (".NAME.zorvik-....part") in a folder.
std::vector<std::string> stages(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(".zorvik-") != std::string::npos) found.push_back(e.path().string());
    return found;
}

}  // namespace

// A ".wav" recording stopped by F6 in a message box of the program (here
// the one "Position" brings during a recording), its save slow: SIGTERM
// during the save, and another one after it, end the program only once the
// sound is at its target, with the status of a signal's way out.
TEST(WayOut, ASignalDuringASlowSaveBehindABoxWaitsForTheSave) {
    for (const std::string& why : {testsession::windowManagerInTheWay(), testsession::testDevicesMissing()})
        if (!why.empty()) GTEST_SKIP() << why;
    BackgroundTone tone(750);
    Program run;
    const std::string target = run.path("talk.wav");
    run.launch("", target, "talk.wav");
    TestDisplay screen;
    ASSERT_TRUE(screen.dpy());
    const Clock::time_point began = run.startRecording(screen);
    sleepMs(2000);
    // "Position", the first button of the window at (0, 0): refused during a
    // recording, with a box.
    screen.moveMouse(30, 25);
    screen.button(1, true);
    screen.button(1, false);
    const Window box = screen.waitForBox(5000);
    ASSERT_NE(box, 0u) << "no message box\n" << run.log();
    EXPECT_EQ(run.boxTexts(), std::vector<std::string>{"The capture region cannot change during a recording"});
    screen.focus(box);
    sleepMs(100);
    screen.press(XK_F6);
    const double recorded = since(began);
    for (int i = 0; i < 100 && stages(run.home.path()).empty(); ++i) sleepMs(50);
    ASSERT_FALSE(stages(run.home.path()).empty()) << "no save under way\n" << run.log();
    sleepMs(1500);
    const Clock::time_point signalled = Clock::now();
    kill(run.app->pid(), SIGTERM);
    sleepMs(1000);
    kill(run.app->pid(), SIGTERM);
    EXPECT_EQ(run.ended(), 0) << run.log();
    // Not before the slow sync has ended.
    EXPECT_GT(since(signalled), (kSlowSyncMs - 1500 - 500) / 1000.0);
    EXPECT_GT(soundSeconds(target), recorded - 0.7) << run.log();
    EXPECT_EQ(stages(run.home.path()), std::vector<std::string>{});
    EXPECT_NE(readFile(profileFile(run.home.path())).find("<Property name=\"frame_rate\">20</Property>"),
              std::string::npos);
}
