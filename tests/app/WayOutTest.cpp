// End to end: the real program disturbed on its way out. The X server it
// runs on ends (as at a logout, before any signal), during a recording, in
// the first moments of a stop, during a slow save or the copy of a recording
// whose name was taken, or with a sound kept after a failed write; a signal
// comes while a slow save runs (a message box open or not). Nothing recorded
// may be lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
constexpr const char* kLost = "zorvik: the connection to the X display was lost";
// Said when the way out met a lost connection again (it made an X call).
constexpr const char* kLostAgain = "lost again";
// A save's sync of the sound's file takes this long (a slow disk).
constexpr int kSlowSyncMs = 6000;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// An X server of the test's own on a free display number, ended by end()
// (as a logout ends the session's server) or with the object.
class OwnXServer {
public:
    OwnXServer() {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = testproc::spawnTied({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                    "-noreset"},
                                   {testproc::kNull, out[1], testproc::kNull});
        ::close(out[1]);
        // It writes its display number once it takes connections.
        std::string number;
        pollfd p{out[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && ::poll(&p, 1, 20000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(out[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~OwnXServer() { end(); }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // Empty when it did not start.
    const std::string& name() const { return name_; }
    void end() {
        if (pid_ > 0) testproc::endProcess(pid_, SIGTERM, 5000);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The program, run in a home of its own.
class Program {
public:
    // Starts it with "-t target" on the display named; syncs of files whose
    // path holds slowName are slow; a stop opens stopHook as it begins to
    // wait for the capture thread.
    void launch(const std::string& display, const std::string& target, const std::string& slowName = "",
                const std::string& stopHook = "") {
        writeProfile(home.path(), {{"loc1", "100,100"},
                                   {"loc2", "300,300"},
                                   {"scale_to", "none"},
                                   {"frame_rate", "20"},
                                   {"show_cursor", "0"},
                                   {"w1", "0, 0"}});
        std::vector<std::string> env{"HOME=" + home.path(),
                                     std::string("LD_PRELOAD=") + ZORVIK_BOXLOG + " " + ZORVIK_SLOWSYNC,
                                     "ZORVIK_TEST_BOX_LOG=" + path("boxes.log")};
        env.push_back("DISPLAY=" + display);
        if (!slowName.empty()) {
            env.push_back("ZORVIK_TEST_SLOW_SYNC_NAME=" + slowName);
            env.push_back("ZORVIK_TEST_SLOW_SYNC_MS=" + std::to_string(kSlowSyncMs));
        }
        if (!stopHook.empty()) env.push_back("ZORVIK_TEST_STOP_HOOK=" + stopHook);
        app = std::make_unique<Process>(std::vector<std::string>{ZORVIK_EXE, "-t", target}, env, path("zorvik.log"));
    }

    std::string path(const std::string& name) const { return home.path() + "/" + name; }
    std::string log() const { return readFile(path("zorvik.log")); }

    // Whether the program saved its settings on its way out (the prepared
    // profile has no quality; the window's place is the one it was given).
    bool savedSettings() const {
        const std::string profile = readFile(profileFile(home.path()));
        return profile.find("<Property name=\"quality\">") != std::string::npos &&
               profile.find("<Property name=\"w1\">0, 0</Property>") != std::string::npos;
    }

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

// Whether an MP4 file ends with the index of its fragments, which only its
// close writes.
bool closedProperly(const std::string& file) {
    const std::string bytes = readFile(file);
    return bytes.size() > 16 && bytes.compare(bytes.size() - 12, 4, "mfro") == 0;
}

// The hidden stage files of a save (".NAME.zorvik-....part") in a folder.
std::vector<std::string> stages(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(".zorvik-") != std::string::npos) found.push_back(e.path().string());
    return found;
}

// What a way out on a lost display must have done, whatever it met: the
// program ended by itself (status 1) without an X call after the loss, no
// stage file left, no box shown, the settings saved.
void expectAWayOutWithoutDisplay(Program& run) {
    EXPECT_EQ(run.ended(), 1) << run.log();
    EXPECT_NE(run.log().find(kLost), std::string::npos) << run.log();
    EXPECT_EQ(run.log().find(kLostAgain), std::string::npos) << run.log();
    EXPECT_EQ(stages(run.home.path()), std::vector<std::string>{});
    EXPECT_EQ(run.boxTexts(), std::vector<std::string>{});
    EXPECT_TRUE(run.savedSettings()) << readFile(profileFile(run.home.path()));
}

// A recording of `recorded` seconds whole in file: all of its sound, and an
// MP4 closed with all of its pictures (20 fps).
void expectWhole(const std::string& file, double recorded, const Program& run) {
    EXPECT_GT(soundSeconds(file), recorded - 0.7) << run.log();
    if (file.find(".mp4") != std::string::npos) {
        EXPECT_TRUE(closedProperly(file)) << "the file was not closed";
        probe::Media m = probe::read(file, false);
        EXPECT_GT(double(m.pictures.size()), 20 * (recorded - 0.7));
    }
}

// A FIFO the program's stop hook opens: it holds a stop as it begins to
// wait for the capture thread, until release().
class StopHold {
public:
    explicit StopHold(const std::string& path) : path_(path) { made_ = ::mkfifo(path.c_str(), 0600) == 0; }
    const std::string& path() const { return path_; }
    bool made() const { return made_; }
    // Lets the stop go on; true once it has come to the hold within ms and
    // gone on (opened the FIFO and closed it again).
    bool release(int ms) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        // A hang-up only once a writer has come and gone.
        pollfd p{fd, POLLIN, 0};
        const bool wentOn = ::poll(&p, 1, ms) == 1 && (p.revents & POLLHUP);
        ::close(fd);
        return wentOn;
    }

private:
    std::string path_;
    bool made_ = false;
};

// Runs the cases at once, a tone playing, each on a thread and an X server
// of its own (the programs a case starts are tied to its thread).
void atOnceOnServersOfTheirOwn(const std::vector<std::function<void(OwnXServer&)>>& cases) {
    XInitThreads();  // the cases' connections are opened at once
    BackgroundTone tone(750);
    std::vector<std::thread> threads;
    for (const auto& c : cases)
        threads.emplace_back([&c] {
            OwnXServer x;
            if (x.name().empty()) {
                ADD_FAILURE() << "Xvfb did not start";
                return;
            }
            c(x);
        });
    for (std::thread& t : threads) t.join();
}

}  // namespace

// The X server ends during a recording: a ".wav" recording's sound is
// written to its target, an ".mp4" file is closed (its index at its end,
// every picture up to the end of the server), also when the server ends
// while a slow disk still takes the stop's save.
TEST(WayOut, TheEndOfTheDisplayKeepsTheRecording) {
    for (const std::string& why : {testsession::testDevicesMissing()})
        if (!why.empty()) GTEST_SKIP() << why;
    // Records until the server ends, or stops first (F6) and ends it while
    // the save is under way.
    const auto recordUntilTheEnd = [](OwnXServer& x, const std::string& name, bool stopFirst) {
        SCOPED_TRACE(name + (stopFirst ? ", the server ended during a slow save" : ""));
        Program run;
        const std::string target = run.path(name);
        run.launch(x.name(), target, stopFirst ? name : "");
        Clock::time_point began;
        {
            TestDisplay screen(x.name().c_str());
            ASSERT_TRUE(screen.dpy());
            began = run.startRecording(screen);
            sleepMs(3000);
            if (stopFirst) screen.press(XK_F6);
        }  // the test's own connection goes before the server
        const double recorded = since(began);
        if (stopFirst) {
            // Once the save has begun, a while into its slow sync.
            for (int i = 0; i < 100 && stages(run.home.path()).empty(); ++i) sleepMs(50);
            EXPECT_FALSE(stages(run.home.path()).empty()) << "no save under way";
            sleepMs(1500);
        }
        x.end();
        expectAWayOutWithoutDisplay(run);
        expectWhole(target, recorded, run);
    };
    atOnceOnServersOfTheirOwn({[&](OwnXServer& x) { recordUntilTheEnd(x, "talk.wav", false); },
                               [&](OwnXServer& x) { recordUntilTheEnd(x, "screen.mp4", false); },
                               [&](OwnXServer& x) { recordUntilTheEnd(x, "slow.wav", true); }});
}

// A ".wav" recording's sound kept after its write failed at the stop (a
// full disk) is written as on SIGTERM when the X server ends: to the target
// when it has room by then (the box answered), else into the data folder
// (the box still open); standard error says where.
TEST(WayOut, TheEndOfTheDisplayWritesAKeptSound) {
    for (const std::string& why : {testsession::testDevicesMissing()})
        if (!why.empty()) GTEST_SKIP() << why;
    {
        TempDir probeDir;
        SmallDisk disk(probeDir.path(), 1 << 20);
        if (!disk.isMounted()) GTEST_SKIP() << "no small file system can be made here: " << disk.why();
    }
    const auto keptThenTheEnd = [](OwnXServer& x, bool roomByThen) {
        SCOPED_TRACE(roomByThen ? "room by then, the box answered" : "the disk still full, the box open");
        Program run;
        const std::string small = run.path("small");
        fs::create_directories(small);
        SmallDisk disk(small, 1 << 20);
        ASSERT_TRUE(disk.isMounted()) << disk.why();
        ASSERT_TRUE(SmallDisk::fillUp(small + "/filler"));
        const std::string target = small + "/talk.wav";
        run.launch(x.name(), target);
        Clock::time_point began;
        double recorded = 0;
        {
            TestDisplay screen(x.name().c_str());
            ASSERT_TRUE(screen.dpy());
            began = run.startRecording(screen);
            sleepMs(2000);
            screen.press(XK_F6);
            recorded = since(began);
            const Window box = screen.waitForBox(5000);
            ASSERT_NE(box, 0u) << "no message box\n" << run.log();
            EXPECT_EQ(run.boxTexts(),
                      std::vector<std::string>{"The sound could not be written: can't write file " + target +
                                               ": No space left on device. It is kept: press \"Stop Capture (F6)\" "
                                               "to write it again, to the target shown then."});
            if (roomByThen) {
                fs::remove(small + "/filler");
                screen.focus(box);
                sleepMs(200);
                screen.press(XK_Return, 50);
                sleepMs(500);
            }
        }
        x.end();
        EXPECT_EQ(run.ended(), 1) << run.log();
        const std::string log = run.log();
        EXPECT_NE(log.find(kLost), std::string::npos) << log;
        EXPECT_EQ(log.find(kLostAgain), std::string::npos) << log;
        EXPECT_TRUE(run.savedSettings()) << readFile(profileFile(run.home.path()));
        const std::string written =
            roomByThen ? target : run.path(".local/share/Quendrix/Zorvik/talk.wav");
        EXPECT_NE(log.find(roomByThen ? "the sound of the last recording was written to " + target + "\n"
                                      : "; it was written to " + written + "\n"),
                  std::string::npos)
            << log;
        EXPECT_GT(soundSeconds(written), recorded - 0.7) << log;
        if (!roomByThen) {
            EXPECT_FALSE(fs::exists(target));
        }
    };
    atOnceOnServersOfTheirOwn(
        {[&](OwnXServer& x) { keptThenTheEnd(x, false); }, [&](OwnXServer& x) { keptThenTheEnd(x, true); }});
}

// A ".wav" recording stopped by F6, its save slow: SIGTERM during the save,
// and another one after it, end the program only once the sound is at its
// target, with the status of a signal's way out: also when F6 was pressed
// in a message box of the program (here the one "Position" brings during a
// recording), which is still open.
TEST(WayOut, ASignalDuringASlowSaveWaitsForTheSave) {
    for (const std::string& why : {testsession::testDevicesMissing()})
        if (!why.empty()) GTEST_SKIP() << why;
    const auto signalDuringTheSave = [](OwnXServer& x, bool boxOpen) {
        SCOPED_TRACE(boxOpen ? "a box open" : "no box");
        Program run;
        const std::string target = run.path("talk.wav");
        run.launch(x.name(), target, "talk.wav");
        TestDisplay screen(x.name().c_str());
        ASSERT_TRUE(screen.dpy());
        const Clock::time_point began = run.startRecording(screen);
        sleepMs(2000);
        if (boxOpen) {
            // "Position", the first button of the window at (0, 0): refused
            // during a recording, with a box.
            screen.moveMouse(30, 25);
            screen.button(1, true);
            screen.button(1, false);
            const Window box = screen.waitForBox(5000);
            ASSERT_NE(box, 0u) << "no message box\n" << run.log();
            EXPECT_EQ(run.boxTexts(), std::vector<std::string>{"The capture region cannot change during a recording"});
            screen.focus(box);
            sleepMs(100);
        }
        screen.press(XK_F6);
        const double recorded = since(began);
        for (int i = 0; i < 100 && stages(run.home.path()).empty(); ++i) sleepMs(50);
        const std::vector<std::string> saving = stages(run.home.path());
        ASSERT_EQ(saving.size(), 1u) << "no save under way\n" << run.log();
        struct stat underWay {};
        ASSERT_EQ(::stat(saving[0].c_str(), &underWay), 0);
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
        // The save under way is what took the name: the way out did not
        // write the sound again while that save still read it.
        struct stat saved {};
        EXPECT_EQ(::stat(target.c_str(), &saved), 0);
        EXPECT_EQ(saved.st_ino, underWay.st_ino) << "the sound was written again";
        EXPECT_TRUE(run.savedSettings()) << readFile(profileFile(run.home.path()));
    };
    atOnceOnServersOfTheirOwn(
        {[&](OwnXServer& x) { signalDuringTheSave(x, true); }, [&](OwnXServer& x) { signalDuringTheSave(x, false); }});
}

// The X server ends in the first moments of a stop, while it waits for the
// capture thread (held there by the stop hook until the loss is seen): the
// stop is finished from there, a ".wav" recording's sound written to its
// target and an ".mp4" file closed, once. And it ends while the stop copies
// a recording whose name another program took (its sync slow): the copy
// under way is the only one made, and standard error says where it is.
TEST(WayOut, TheEndOfTheDisplayDuringAStopFinishesIt) {
    for (const std::string& why : {testsession::testDevicesMissing()})
        if (!why.empty()) GTEST_SKIP() << why;
    const auto endAsTheStopBegins = [](OwnXServer& x, const std::string& name) {
        SCOPED_TRACE(name + ", the server ended as the stop began");
        Program run;
        const std::string target = run.path(name);
        StopHold hold(run.path("stop.hook"));
        ASSERT_TRUE(hold.made());
        run.launch(x.name(), target, "", hold.path());
        Clock::time_point began;
        {
            TestDisplay screen(x.name().c_str());
            ASSERT_TRUE(screen.dpy());
            began = run.startRecording(screen);
            sleepMs(3000);
            screen.press(XK_F6);
        }
        const double recorded = since(began);
        // The capture thread has written the last frames and ended; the
        // stop, held, has not taken it in yet.
        for (int i = 0; i < 400 && hasThread(run.app->pid(), "zorvik-capture"); ++i) sleepMs(25);
        EXPECT_FALSE(hasThread(run.app->pid(), "zorvik-capture")) << "the recording did not stop\n" << run.log();
        x.end();
        for (int i = 0; i < 400 && run.log().find(kLost) == std::string::npos; ++i) sleepMs(25);
        EXPECT_NE(run.log().find(kLost), std::string::npos) << "the loss was not seen during the stop";
        EXPECT_TRUE(hold.release(10000)) << "the stop did not come to its hook\n" << run.log();
        expectAWayOutWithoutDisplay(run);
        expectWhole(target, recorded, run);
        EXPECT_FALSE(fs::exists(run.path(".local/share/Quendrix/Zorvik")));
    };
    const auto endDuringTheCopy = [](OwnXServer& x) {
        SCOPED_TRACE("the server ended during the copy of a recording whose name was taken");
        Program run;
        const std::string target = run.path("out.mp4");
        const std::string copy = run.path("out-1.mp4");
        run.launch(x.name(), target, "out-1.mp4");
        Clock::time_point began;
        {
            TestDisplay screen(x.name().c_str());
            ASSERT_TRUE(screen.dpy());
            began = run.startRecording(screen);
            // Once the recording has the name, another program puts a file
            // of its own there.
            for (int i = 0; i < 400 && !fs::exists(target); ++i) sleepMs(25);
            ASSERT_TRUE(fs::exists(target)) << "the recording did not take its name\n" << run.log();
            sleepMs(1000);
            {
                std::ofstream other(run.path("other"));
                other << "not a recording";
            }
            ASSERT_EQ(::rename(run.path("other").c_str(), target.c_str()), 0);
            sleepMs(2000);
            screen.press(XK_F6);
        }
        const double recorded = since(began);
        // Once the copy has begun, a while into its slow sync.
        for (int i = 0; i < 200 && stages(run.home.path()).empty(); ++i) sleepMs(50);
        EXPECT_FALSE(stages(run.home.path()).empty()) << "no copy under way\n" << run.log();
        sleepMs(1500);
        x.end();
        expectAWayOutWithoutDisplay(run);
        EXPECT_TRUE(readFile(target) == "not a recording") << "the other program's file was touched";
        expectWhole(copy, recorded, run);
        EXPECT_FALSE(fs::exists(run.path("out-2.mp4"))) << "copied twice\n" << run.log();
        EXPECT_NE(run.log().find("zorvik: Another program replaced or removed " + target +
                                 " during the recording: the recording was kept as " + copy + "\n"),
                  std::string::npos)
            << run.log();
    };
    atOnceOnServersOfTheirOwn({[&](OwnXServer& x) { endAsTheStopBegins(x, "talk.wav"); },
                               [&](OwnXServer& x) { endAsTheStopBegins(x, "screen.mp4"); },
                               [&](OwnXServer& x) { endDuringTheCopy(x); }});
}
