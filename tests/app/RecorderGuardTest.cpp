// The recorder's guards, in-process: a start that fails halfway, WAV
// targets that cannot be written, the region during a recording, settings
// out of range, stops and settings writes that must not open a box.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filedlg.h>

#include "app/MyFrame.h"
#include "app/PosWindow.h"
#include "core/OMException.h"
#include "core/TargetLock.h"
#include "core/UniqueFd.h"
#include "gx/GXButton.h"
#include "gx/GXCombo.h"
#include "gx/GXEdit.h"
#include "gx/GXFilePicker.h"
#include "platform/Clock.h"
#include "platform/MessageHook.h"
#include "sound/CSound.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/E2ESupport.h"
#include "tests/app/FramingWindowManager.h"
#include "tests/app/FrameSupport.h"
#include "tests/app/MediaProbe.h"
#include "tests/app/RecorderTestSupport.h"
#include "tests/tools/SmallDisk.h"
#include "tests/tools/SyncLog.h"

namespace fs = std::filesystem;
using apptest::click;
using apptest::findButton;
using apptest::Frame;
using apptest::pump;
using apptest::resetState;
using apptest::takeBoxes;
using Boxes = std::vector<std::string>;

namespace {

// A window whose capture thread cannot be started, as when the system has
// no threads left.
struct ThreadlessFrame : MyFrame {
    bool fail = true;
    void startCaptureThread() override {
        if (fail) throw std::system_error(EAGAIN, std::generic_category(), "can't start the capture thread");
        MyFrame::startCaptureThread();
    }
};

// A window whose capture thread starts with no file descriptor left, as in a
// process that has used them all: its timers cannot be set up.
struct DescriptorlessFrame : MyFrame {
    bool starve = true;
    bool starved = false;  // the limit was set, and lifted again
    void startCaptureThread() override {
        rlimit old{};
        if (!starve || getrlimit(RLIMIT_NOFILE, &old) != 0) return MyFrame::startCaptureThread();
        // The lowest free descriptor is the first the thread would get.
        const int lowest = dup(0);
        if (lowest < 0) return MyFrame::startCaptureThread();
        close(lowest);
        rlimit none = old;
        none.rlim_cur = rlim_t(lowest);
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) return MyFrame::startCaptureThread();
        // Set here, the flag goes false only once the thread has ended.
        g_threadOpen = true;
        MyFrame::startCaptureThread();
        for (int i = 0; i < 5000 && g_threadOpen; ++i) platform::sleepMs(1);
        starved = setrlimit(RLIMIT_NOFILE, &old) == 0;
    }
};

// Nothing of a recording is left running.
template <typename F>
void expectIdle(F& f) {
    EXPECT_FALSE(f->isCapturing());
    EXPECT_FALSE(g_Capturing.load());
    EXPECT_TRUE(f->primarySource->isDone());  // stopped
    EXPECT_EQ(f->secondarySource, nullptr);
    EXPECT_EQ(f->grab, nullptr);  // the grab surface, with the wake lock
    EXPECT_FALSE(f->mediaWriter.isOpen());
    EXPECT_FALSE(f->captureThread.joinable());
}

// Holds F5 down while the window polls the keys.
void pressF5(const std::string& title) {
    e2e::TestDisplay x;
    ASSERT_TRUE(x.dpy());
    Window w = x.waitFor(title, 3000);
    ASSERT_NE(w, 0u);
    x.focus(w);
    pump(200);
    const KeyCode code = XKeysymToKeycode(x.dpy(), XK_F5);
    XTestFakeKeyEvent(x.dpy(), code, True, 0);
    XSync(x.dpy(), False);
    pump(400);
    XTestFakeKeyEvent(x.dpy(), code, False, 0);
    XSync(x.dpy(), False);
    pump(200);
}

// What the screen shows in r (24-bit display), as read back from the server.
wxImage screenImage(const wxRect& r) {
    e2e::TestDisplay x;
    if (!x.dpy()) return wxImage();
    XImage* image = XGetImage(x.dpy(), DefaultRootWindow(x.dpy()), r.x, r.y, unsigned(r.width), unsigned(r.height),
                              AllPlanes, ZPixmap);
    if (!image) return wxImage();
    wxImage out(r.width, r.height);
    for (int yy = 0; yy < r.height; ++yy)
        for (int xx = 0; xx < r.width; ++xx) {
            const unsigned long p = XGetPixel(image, xx, yy);
            out.SetRGB(xx, yy, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
        }
    XDestroyImage(image);
    return out;
}

// A loopback source whose sound server has gone: it cannot start.
class GoneSource : public CSound {
public:
    bool init() override { return true; }
    void stop() override {}
    void record(const std::string&) override { throw OMException("Connection refused"); }
    int getSampleRate() override { return 48000; }
    int getBytesPerSample() override { return 4; }
    void resetZorviker() override {}
    void zorvikCaptureData() override {}
    bool isStarted() override { return false; }
    int getNumChannels() override { return 2; }
    void setNumChannels(int) override {}
    void setSampleRate(int) override {}
    int getZorvikBytes() override { return 0; }
    void zorvikFromBeginning(char*, int) override {}
    int getDevicePeriod() override { return 10; }
    bool isDone() override { return true; }
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A start refused once the file was opened (here the sound output is gone)
// leaves an earlier file byte for byte, and nothing beside it.
TEST(RecorderGuards, AStartRefusedAfterTheFileWasOpenedLeavesTheEarlierFile) {
    resetState();
    Frame f;
    const std::string dir = apptest::home() + "/refused";
    const std::string earlier(433330, 'p');
    for (const char* name : {"precious.mp4", "precious.mkv"}) {
        SCOPED_TRACE(name);
        fs::create_directories(dir);
        const std::string target = dir + "/" + name;
        std::ofstream(target, std::ios::binary) << earlier;
        GoneSource gone;
        CSound* real = apptest::startWithSource(f.frame, &gone, target);
        f->primarySource = real;
        EXPECT_EQ(takeBoxes(), Boxes{"The sound output could not be captured, so the recording did not start"});
        EXPECT_FALSE(f->isCapturing());
        EXPECT_FALSE(f->mediaWriter.isOpen());
        EXPECT_TRUE(readAll(target) == earlier) << "the earlier file changed";
        EXPECT_EQ(listing(dir), std::vector<std::string>{name});
        fs::remove_all(dir);
    }
}

TEST(RecorderGuards, AStartThatFailsHalfwayUndoesItselfByButtonAndKey) {
    resetState();
    apptest::FrameOf<ThreadlessFrame> f;
    ASSERT_NE(f->primarySource, nullptr);
    const std::string target = apptest::home() + "/halfway.mp4";
    f->targetPicker->setValue(target);
    f->frameRateEdit->setValue("20");
    const Boxes failed{"can't start the capture thread: Resource temporarily unavailable"};

    // By F5: shown like a button's failure, and the program goes on.
    ASSERT_NO_FATAL_FAILURE(pressF5("Quendrix Zorvik"));
    EXPECT_EQ(takeBoxes(), failed);
    expectIdle(f);
    EXPECT_FALSE(fs::exists(target));  // the file it had made is gone

    // An earlier file stays as it was, and nothing is left beside it.
    std::ofstream(target, std::ios::binary) << "the earlier recording";
    const std::vector<std::string> before = listing(apptest::home());
    EXPECT_THROW(f->startCapture(false), std::system_error);
    expectIdle(f);
    EXPECT_EQ(readAll(target), "the earlier recording");
    EXPECT_EQ(listing(apptest::home()), before);
    fs::remove(target);

    click(findButton(f.frame, "Start Capture (F5)"));
    EXPECT_EQ(takeBoxes(), failed);
    expectIdle(f);
    EXPECT_FALSE(fs::exists(target));  // the file it had made is gone

    // The next start begins afresh.
    f->fail = false;
    e2e::BackgroundTone tone(440);
    apptest::expectRecords(f.frame, target);
    expectIdle(f);
    for (const std::string& box : takeBoxes()) ADD_FAILURE() << box;
}

TEST(RecorderGuards, ACaptureTimerThatCannotBeSetUpSaysSo) {
    resetState();
    apptest::FrameOf<DescriptorlessFrame> f;
    const std::string target = apptest::home() + "/untimed.mp4";
    f->targetPicker->setValue(target);
    f->frameRateEdit->setValue("20");
    e2e::BackgroundTone tone(440);
    f->startCapture(false);
    ASSERT_TRUE(f->starved);
    EXPECT_TRUE(apptest::pumpUntil([&] { return !f->isCapturing(); }, 5000))
        << "the recording went on without its capture thread";
    if (f->isCapturing()) f->stopCapture();
    EXPECT_EQ(takeBoxes(), Boxes{"The recording ended early: the capture timer could not be set up"});
    expectIdle(f);

    // The next start begins afresh.
    f->starve = false;
    apptest::expectRecords(f.frame, target);
    expectIdle(f);
    for (const std::string& box : takeBoxes()) ADD_FAILURE() << box;
}

TEST(RecorderGuards, WavTargetIsCheckedAtTheStartAndAFailedWriteIsReported) {
    resetState();
    Frame f;
    const std::string bad = apptest::home() + "/no-such-folder/sound.wav";
    const std::string good = apptest::home() + "/sound.wav";
    f->frameRateEdit->setValue("20");
    e2e::BackgroundTone tone(440);

    // Found before anything starts, as for a video target.
    f->targetPicker->setValue(bad);
    f->startCapture(false);
    EXPECT_EQ(takeBoxes(), Boxes{"Can't open file " + bad + ": the folder " + apptest::home() +
                                 "/no-such-folder does not exist"});
    expectIdle(f);
    // A FIFO (here one with a reader, which opens without blocking) is no file to write.
    const std::string fifo = apptest::home() + "/sound-fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    f->targetPicker->setValue(fifo);
    f->startCapture(false);
    EXPECT_EQ(takeBoxes(), Boxes{"Can't open file " + fifo + ": not a regular file"});
    expectIdle(f);
    ::unlink(fifo.c_str());

    // The name is read again at the stop: it has become one that cannot be
    // written. The sound is kept, and a later stop writes it to the target
    // shown then.
    const std::string missing = "can't create file " + bad + ": the folder " + apptest::home() +
                                "/no-such-folder does not exist";
    const Boxes unwritten{"The sound could not be written: " + missing +
                          ". It is kept: press \"Stop Capture (F6)\" to write it again, to the target shown then."};
    f->targetPicker->setValue(good);
    f->startCapture(false);
    ASSERT_TRUE(f->isCapturing());
    pump(500);
    f->targetPicker->setValue(bad);
    f->stopCapture();
    EXPECT_EQ(takeBoxes(), unwritten);
    expectIdle(f);
    EXPECT_FALSE(fs::exists(good));
    f->targetPicker->setValue(good);
    f->stopCapture();
    EXPECT_EQ(takeBoxes(), Boxes{"The sound was written to " + good});
    probe::Media kept = probe::read(good, false);
    ASSERT_TRUE(kept.ok);
    EXPECT_GT(kept.sound.size(), 48000u / 4);
    fs::remove(good);

    // On the way out (closing, a signal) it goes to standard error instead.
    f->targetPicker->setValue(good);
    f->startCapture(false);
    ASSERT_TRUE(f->isCapturing());
    pump(500);
    f->targetPicker->setValue(bad);
    testing::internal::CaptureStderr();
    f->stopCapture(false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(takeBoxes(), Boxes{});
    EXPECT_NE(err.find(unwritten[0]), std::string::npos) << err;
    expectIdle(f);

    // A new recording asks before it drops the sound not written.
    f->targetPicker->setValue(good);
    f->startCapture(false);
    EXPECT_EQ(takeBoxes(),
              Boxes{"The sound of the last recording has not been written. Drop it and start a new recording?"});
    ASSERT_TRUE(f->isCapturing());
    pump(800);
    f->stopCapture();
    for (const std::string& box : takeBoxes()) ADD_FAILURE() << box;
    probe::Media m = probe::read(good, false);
    ASSERT_TRUE(m.ok);
    EXPECT_GT(m.sound.size(), 48000u / 4);
}

// A stop that says nothing went wrong has put the recording on the disk
// with its name (synced after its last write, its folder after the rename
// into the name), and not on the window's thread: a slow disk does not
// freeze the window, which is drawn meanwhile.
TEST(RecorderGuards, AStoppedRecordingIsOnTheDiskWhenTheStopEnds) {
    resetState();
    Frame f;
    f->frameRateEdit->setValue("20");
    e2e::BackgroundTone tone(440);
    auto paints = std::make_shared<std::atomic<int>>(0);
    f.frame->Bind(wxEVT_PAINT, [paints](wxPaintEvent& e) {
        ++*paints;
        e.Skip();
    });
    for (const std::string name : {"saved.wav", "saved.mp4"}) {
        SCOPED_TRACE(name);
        const std::string target = apptest::home() + "/" + name;
        std::ofstream(target, std::ios::binary) << "the earlier recording";
        f->targetPicker->setValue(target);
        synclog::start();
        f->startCapture(false);
        ASSERT_TRUE(f->isCapturing());
        pump(600);
        // Each sync takes half a second; the window is uncovered again and
        // again meanwhile.
        std::atomic<bool> stopped{false};
        std::thread uncover([&] {
            e2e::TestDisplay x;
            const Window w = x.waitFor("Quendrix Zorvik", 2000);
            while (w && !stopped) {
                XClearArea(x.dpy(), w, 0, 0, 0, 0, True);
                XFlush(x.dpy());
                platform::sleepMs(50);
            }
        });
        pump(200);
        synclog::slowSyncs(500);
        const int paintsBefore = paints->load();
        f->stopCapture();
        synclog::slowSyncs(0);
        stopped = true;
        uncover.join();
        const std::vector<synclog::Event> log = synclog::stop();
        for (const std::string& box : takeBoxes()) ADD_FAILURE() << box;
        expectIdle(f);
        std::vector<synclog::Event> syncs;
        EXPECT_EQ(synclog::whyNotOnDisk(log, target, &syncs), "");
        for (const synclog::Event& e : syncs) EXPECT_NE(e.thread, getpid()) << "synced on the window's thread";
        EXPECT_GT(paints->load(), paintsBefore) << "the window was not drawn while the file was saved";
        fs::remove(target);
    }
}

// Things put at a ".wav" target's name while the sound is recorded (it is
// written at the stop) are left as they are: the sound goes to a free name
// beside it, and the stop says so. A FIFO is never opened, and no link put
// there is followed, not even one of the folder's owner (as when root
// records into a user's sticky folder, whose owner links the name to a
// file of root's elsewhere). What the name led to at the start is written.
TEST(RecorderGuards, WhatIsPutAtAWavTargetDuringTheRecordingIsNotWrittenThrough) {
    resetState();
    Frame f;
    f->frameRateEdit->setValue("20");
    e2e::BackgroundTone tone(440);
    const std::string dir = apptest::home() + "/put";
    fs::create_directories(dir);
    const auto record = [&](const std::string& target, const std::function<void()>& meanwhile) {
        f->targetPicker->setValue(target);
        f->startCapture(false);
        ASSERT_TRUE(f->isCapturing());
        pump(400);
        meanwhile();
        f->stopCapture();
    };
    const auto expectSound = [](const std::string& path) {
        probe::Media m = probe::read(path, false);
        EXPECT_TRUE(m.ok) << path;
        EXPECT_GT(m.sound.size(), 48000u / 4) << path;
    };
    // The sound went beside the name, which kept what was put there.
    const auto expectBeside = [&](const std::string& target) {
        const std::string beside = target.substr(0, target.size() - 4) + "-1.wav";
        EXPECT_EQ(takeBoxes(), Boxes{"Something else was put at " + target +
                                     " during the recording (a link or another file); it was left as it is, and the "
                                     "sound was written to " + beside});
        expectSound(beside);
        fs::remove(beside);
    };
    const std::string target = dir + "/put.wav";
    const std::string elsewhere = apptest::home() + "/elsewhere.wav";

    // A FIFO: the stop does not hang in it, and the FIFO stays.
    ASSERT_NO_FATAL_FAILURE(record(target, [&] { ASSERT_EQ(mkfifo(target.c_str(), 0600), 0); }));
    expectBeside(target);
    struct stat st {};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    fs::remove(target);

    // Another file made at the name.
    ASSERT_NO_FATAL_FAILURE(record(target, [&] { std::ofstream(target) << "notes"; }));
    expectBeside(target);
    EXPECT_EQ(readAll(target), "notes");
    fs::remove(target);

    // A link of the user's own to a file elsewhere: neither is touched.
    ASSERT_NO_FATAL_FAILURE(record(target, [&] { fs::create_symlink(elsewhere, target); }));
    expectBeside(target);
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_FALSE(fs::exists(elsewhere));
    fs::remove(target);

    // What the name led to at the start gets the sound: the link of the
    // user's own there then is followed and stays; a file there then is
    // replaced.
    fs::create_symlink(elsewhere, target);
    ASSERT_NO_FATAL_FAILURE(record(target, [] {}));
    for (const std::string& box : takeBoxes()) ADD_FAILURE() << box;
    EXPECT_TRUE(fs::is_symlink(target));
    expectSound(elsewhere);
    fs::remove(target);
    fs::remove(elsewhere);
    std::ofstream(target) << "the earlier recording";
    ASSERT_NO_FATAL_FAILURE(record(target, [] {}));
    for (const std::string& box : takeBoxes()) ADD_FAILURE() << box;
    expectSound(target);
    fs::remove(target);

    if (geteuid() != 0) {
        std::printf("links of another user are tried as root only\n");
        return;
    }
    // A file of root's, elsewhere, that only root may write.
    const std::string precious = apptest::home() + "/precious";
    const std::string bytes(2000, 'r');
    std::ofstream(precious, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(precious.c_str(), 0600), 0);
    // Linked at the name by the owner of the sticky folder it is in (a link
    // the kernel's own rule follows), and by another user in a folder of
    // root's.
    const std::string shared = apptest::home() + "/shared";
    fs::create_directories(shared);
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    for (const std::string& name : {shared + "/talk.wav", target}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(record(name, [&] {
            fs::create_symlink(precious, name);
            ASSERT_EQ(lchown(name.c_str(), 65534, 65534), 0);
        }));
        expectBeside(name);
        EXPECT_TRUE(readAll(precious) == bytes) << "the file the link leads to was written";
        EXPECT_EQ(fs::read_symlink(name), precious);
        fs::remove(name);
    }
}

namespace {

// Answers the three-way questions (write again / discard / stay) as told;
// every box is still recorded as the tests' own hook does it.
class ChoiceAnswers {
public:
    ChoiceAnswers() : saved_(platform::messageHook()) {
        platform::setMessageHook([this](const std::string& text, const std::string& caption, long style) {
            const int answer = saved_(text, caption, style);
            return (style & wxCANCEL) && (style & wxYES_NO) ? next.load() : answer;
        });
    }
    ~ChoiceAnswers() { platform::setMessageHook(saved_); }
    std::atomic<int> next{wxCANCEL};

private:
    platform::MessageHook saved_;
};

}  // namespace

// A sound that "is kept" after its write failed at the stop (a full disk)
// is kept: a start refused after "Drop it?" keeps it, the file picker asks
// before an existing file is chosen for it, and closing the window asks
// whether to write it again, discard it or stay open.
TEST(RecorderGuards, ASoundThatIsKeptOutlivesARefusedStartAndTheCloseQuestion) {
    resetState();
    const std::string small = apptest::home() + "/small";
    fs::create_directories(small);
    SmallDisk disk(small, 2 << 20);
    if (!disk.isMounted()) GTEST_SKIP() << "no small file system can be made here: " << disk.why();
    const std::string filler = small + "/filler";
    const std::string target = small + "/talk.wav";
    const std::string full = "can't write file " + target + ": No space left on device";
    const std::string kept =
        "The sound could not be written: " + full +
        ". It is kept: press \"Stop Capture (F6)\" to write it again, to the target shown then.";
    const std::string question = "The sound of the last recording has not been written (" + full +
                                 "). Write it again to " + target + ", or discard it?";
    ChoiceAnswers answers;
    e2e::BackgroundTone tone(440);
    // A recording whose sound does not fit at the stop.
    const auto recordUnwritten = [&](Frame& f) {
        ASSERT_TRUE(SmallDisk::fillUp(filler));
        f->frameRateEdit->setValue("20");
        f->targetPicker->setValue(target);
        f->startCapture(false);
        ASSERT_TRUE(f->isCapturing());
        pump(600);
        f->stopCapture();
        EXPECT_EQ(takeBoxes(), Boxes{kept});
        EXPECT_FALSE(fs::exists(target));
    };
    const auto closed = [](Frame& f, bool yes) {
        if (!yes) return false;
        f.frame = nullptr;  // destroyed by the toolkit
        g_frame = nullptr;
        pump(200);
        return true;
    };

    {
        Frame f;
        ASSERT_NO_FATAL_FAILURE(recordUnwritten(f));
        EXPECT_TRUE(f->targetPicker->dialogStyle() & wxFD_OVERWRITE_PROMPT);

        // A new start that is refused after all (here the region) keeps it.
        f->loc2Edit->setValue("110,300");
        f->startCapture(false);
        EXPECT_EQ(takeBoxes(), (Boxes{"The sound of the last recording has not been written. Drop it and start a new "
                                      "recording?",
                                      "Width is too small"}));
        f->loc2Edit->setValue("300,300");
        // Still there to be written again (the disk is still full).
        f->stopCapture();
        EXPECT_EQ(takeBoxes(), Boxes{kept});

        // The close asks: staying keeps the window and the sound.
        answers.next = wxCANCEL;
        ASSERT_FALSE(closed(f, f->Close(false)));
        EXPECT_EQ(takeBoxes(), Boxes{question});
        // Written again while the disk is still full: said, and the window stays.
        answers.next = wxYES;
        ASSERT_FALSE(closed(f, f->Close(false)));
        EXPECT_EQ(takeBoxes(), (Boxes{question, kept}));
        // With room, written again, and the window closes.
        fs::remove(filler);
        EXPECT_TRUE(closed(f, f->Close(false)));
        EXPECT_EQ(takeBoxes(), Boxes{question});
    }
    probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    EXPECT_GT(m.sound.size(), 48000u / 2);  // a quarter of a second and more, in stereo
    fs::remove(target);

    {
        // Discarded: the window closes and nothing is written anywhere.
        Frame f;
        ASSERT_NO_FATAL_FAILURE(recordUnwritten(f));
        fs::remove(filler);
        answers.next = wxNO;
        EXPECT_TRUE(closed(f, f->Close(false)));
        EXPECT_EQ(takeBoxes(), Boxes{question});
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(apptest::home() + "/.local/share/Quendrix/Zorvik"));
}

// A second recorder never takes a recording's file: a start to a target
// that another recording of the program writes (here a lock taken as
// another process would, through another spelling of the name) is refused
// with the reason; a recording whose name another program takes meanwhile
// is kept at a free name beside it, and the stop says where.
TEST(RecorderGuards, ASecondRecorderNeverTakesARecordingsFile) {
    resetState();
    Frame f;
    f->frameRateEdit->setValue("20");
    e2e::BackgroundTone tone(440);
    const std::string dir = apptest::home() + "/two";
    fs::create_directories(dir);
    for (const char* ext : {".mp4", ".wav"}) {
        const std::string target = dir + "/take" + ext;
        SCOPED_TRACE(target);
        std::ofstream(target) << "the other recording";
        TargetLock other;
        ASSERT_EQ(other.lock(dir + "/../two/./take" + ext), TargetLock::Result::kHeld);
        f->targetPicker->setValue(target);
        f->startCapture(false);
        EXPECT_EQ(takeBoxes(),
                  Boxes{"Can't open file " + target + ": another recording of this program is being written to it"});
        expectIdle(f);
        EXPECT_EQ(readAll(target), "the other recording");
        EXPECT_EQ(listing(dir), std::vector<std::string>{std::string("take") + ext});
        fs::remove(target);
    }

    // Another program puts its own file at the name during the recording.
    const std::string target = dir + "/take.mp4";
    f->targetPicker->setValue(target);
    const auto began = std::chrono::steady_clock::now();
    f->startCapture(false);
    ASSERT_TRUE(f->isCapturing());
    // Once the recording has its name (an MP4 file with its first fragment).
    ASSERT_TRUE(apptest::pumpUntil([&] { return fs::exists(target); }, 5000));
    pump(500);
    std::ofstream(dir + "/theirs") << "their file";
    ASSERT_EQ(::rename((dir + "/theirs").c_str(), target.c_str()), 0);
    pump(1000);
    f->stopCapture();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::string beside = dir + "/take-1.mp4";
    EXPECT_EQ(takeBoxes(), Boxes{"Another program replaced or removed " + target +
                                 " during the recording: the recording was kept as " + beside});
    EXPECT_EQ(readAll(target), "their file");
    probe::Media m = probe::read(beside, false);
    ASSERT_TRUE(m.ok);
    EXPECT_GT(double(m.pictures.size()), 20 * (seconds - 0.5));  // all of it
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"take-1.mp4", "take.mp4"}));
}

// A ".wav" recording's folder renamed during the recording: its sound,
// written at the stop, cannot go where the name led, and the stop says why;
// it is kept, and written again to the target shown then.
TEST(RecorderGuards, AWavRecordingWhoseFolderWasMovedKeepsItsSound) {
    resetState();
    Frame f;
    f->frameRateEdit->setValue("20");
    e2e::BackgroundTone tone(440);
    const std::string dir = apptest::home() + "/talks";
    const std::string moved = apptest::home() + "/talks-moved";
    fs::create_directories(dir);
    const std::string target = dir + "/talk.wav";
    f->targetPicker->setValue(target);
    f->startCapture(false);
    ASSERT_TRUE(f->isCapturing());
    pump(500);
    ASSERT_EQ(::rename(dir.c_str(), moved.c_str()), 0);
    pump(300);
    f->stopCapture();
    EXPECT_EQ(takeBoxes(), Boxes{"The sound could not be written: can't create file " + target + ": the folder " + dir +
                                 " is not there any more (moved or removed since the recording started). It is kept: "
                                 "press \"Stop Capture (F6)\" to write it again, to the target shown then."});
    EXPECT_EQ(listing(moved), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir));
    const std::string chosen = moved + "/talk.wav";
    f->targetPicker->setValue(chosen);
    f->stopCapture();
    EXPECT_EQ(takeBoxes(), Boxes{"The sound was written to " + chosen});
    probe::Media m = probe::read(chosen, false);
    ASSERT_TRUE(m.ok);
    EXPECT_GT(m.sound.size(), 48000u / 2);  // a quarter of a second and more, in stereo
    fs::remove_all(moved);
}

TEST(RecorderGuards, TheRegionCannotChangeDuringARecording) {
    resetState();
    Frame f;
    f->targetPicker->setValue(apptest::home() + "/locked.mp4");
    f->frameRateEdit->setValue("20");
    e2e::BackgroundTone tone(440);
    f->startCapture(false);
    ASSERT_TRUE(f->isCapturing());
    const Boxes refused{"The capture region cannot change during a recording"};

    click(findButton(f.frame, "Position"));
    EXPECT_EQ(takeBoxes(), refused);
    pump(100);
    EXPECT_TRUE(f->IsShown());
    for (wxWindow* w : f->GetChildren()) EXPECT_EQ(dynamic_cast<PosWindow*>(w), nullptr);

    click(findButton(f.frame, "Full Screen"));
    EXPECT_EQ(takeBoxes(), refused);
    EXPECT_EQ(f->loc1Edit->getValue(), "100, 100");
    EXPECT_EQ(f->loc2Edit->getValue(), "300, 300");
    EXPECT_EQ((std::vector<int>{f->x1, f->y1, f->x2, f->y2}), (std::vector<int>{100, 100, 300, 300}));

    f->stopCapture();
    takeBoxes();
    // Afterwards they work again.
    click(findButton(f.frame, "Full Screen"));
    EXPECT_EQ(f->loc2Edit->getValue(), "1920,1080");
}

TEST(RecorderGuards, SettingsOutOfRangeFallBackAndTheRegionIsClipped) {
    struct Case {
        std::string key, stored, shown;
    };
    const Case cases[] = {
        {"quality", "2147483647", "3"}, {"quality", "-5", "3"},      {"quality", "1", "1"},
        {"frame_rate", "100000", "20"}, {"frame_rate", "0", "20"},   {"frame_rate", "120", "120"},
        {"scale_to", "huge", "none"},   {"scale_to", "fiftyP", "fiftyP"},
        {"loc1", "2147483647,5", "100, 100"}, {"loc1", "5,-40000", "100, 100"}, {"loc1", "-32767,32767", "-32767, 32767"},
        {"loc2", "300,99999", "300, 300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.stored);
        resetState();
        e2e::writeProfile(apptest::home(), {{c.key, c.stored}});
        Frame f;
        std::string shown;
        if (c.key == "quality") shown = f->qualityCombo->getKey();
        if (c.key == "frame_rate") shown = f->frameRateEdit->getValue();
        if (c.key == "scale_to") shown = f->scaleCombo->getKey();
        if (c.key == "loc1") shown = f->loc1Edit->getValue();
        if (c.key == "loc2") shown = f->loc2Edit->getValue();
        EXPECT_EQ(shown, c.shown);
    }

    // Corners typed at the integer limits: the whole screen.
    resetState();
    Frame f;
    f->targetPicker->setValue(apptest::home() + "/limits.mp4");
    f->frameRateEdit->setValue("5");
    f->scaleCombo->setKey("320x240");
    f->loc1Edit->setValue("-2147483648,-2147483648");
    f->loc2Edit->setValue("2147483647,2147483647");
    e2e::BackgroundTone tone(440);
    f->startCapture(false);
    ASSERT_TRUE(f->isCapturing()) << (takeBoxes().empty() ? "" : "refused");
    EXPECT_EQ((std::vector<int>{f->x1, f->y1, f->x2, f->y2, f->sourceWidth, f->sourceHeight}),
              (std::vector<int>{0, 0, 1919, 1079, 1920, 1080}));
    pump(300);
    f->stopCapture();
    takeBoxes();
}

TEST(RecorderGuards, AFailedSettingsWriteIsShownOnCloseButNotOnASignal) {
    resetState();
    fs::remove_all(apptest::profileFile());
    {
        Frame f;
        // Nothing can be written where the file goes.
        fs::create_directories(apptest::profileFile() + "/in-the-way");
        f.close();
    }
    Boxes boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("The settings could not be saved: ", 0), 0u) << boxes[0];

    fs::remove_all(apptest::profileFile());
    {
        Frame f;
        fs::create_directories(apptest::profileFile() + "/in-the-way");
        f->quietExit = true;  // as on SIGTERM
        testing::internal::CaptureStderr();
        f.close();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Settings not saved"), std::string::npos) << err;
    }
    EXPECT_EQ(takeBoxes(), Boxes{});
    fs::remove_all(apptest::profileFile());
}

TEST(RecorderGuards, TheBrowseButtonShowsItsDots) {
    resetState();
    Frame f;
    f->Raise();
    pump(300);
    GXButton* browse = f->targetPicker->browseButton;
    EXPECT_EQ(browse->GetSize(), wxSize(20, 20));
    EXPECT_EQ(browse->GetLabel().utf8_string(), "...");
    // What the screen shows of it: a row of dark dots on the light face.
    const wxRect r = browse->GetScreenRect();
    const wxImage shown = screenImage(r);
    ASSERT_TRUE(shown.IsOk());
    int dark = 0;
    for (int yy = 4; yy < r.height - 4; ++yy)
        for (int xx = 4; xx < r.width - 4; ++xx)
            if (shown.GetRed(xx, yy) + shown.GetGreen(xx, yy) + shown.GetBlue(xx, yy) < 3 * 100) ++dark;
    EXPECT_GE(dark, 6) << "no dots on the button";
}

TEST(RecorderGuards, ThePositionSnapshotDoesNotShowTheWindow) {
    resetState();
    // Its frame, magenta, leaves the screen a little after the window.
    e2e::FramingWindowManager wm(0xff00ff);
    ASSERT_TRUE(wm.running()) << "another window manager runs on the test display";
    Frame f;
    f->Move(300, 200);
    f->Raise();
    pump(300);
    // The window as the screen shows it.
    const wxRect r = f->GetScreenRect();
    const wxImage shown = screenImage(r);
    ASSERT_TRUE(shown.IsOk());

    click(findButton(f.frame, "Position"));
    PosWindow* pos = apptest::waitForOverlay(f.frame, 5000);
    ASSERT_NE(pos, nullptr);
    const wxImage snap = pos->snapshot.ConvertToImage();
    ASSERT_TRUE(snap.IsOk());
    int same = 0;
    for (int yy = 0; yy < r.height; ++yy)
        for (int xx = 0; xx < r.width; ++xx)
            same += snap.GetRed(r.x + xx, r.y + yy) == shown.GetRed(xx, yy) &&
                    snap.GetGreen(r.x + xx, r.y + yy) == shown.GetGreen(xx, yy) &&
                    snap.GetBlue(r.x + xx, r.y + yy) == shown.GetBlue(xx, yy);
    EXPECT_LT(same, r.width * r.height / 4) << "the snapshot shows the window";
    int frame = 0;
    wxRect outer = r;
    outer.Inflate(e2e::FramingWindowManager::kTitle);
    outer.Intersect(wxRect(0, 0, snap.GetWidth(), snap.GetHeight()));
    for (int yy = outer.y; yy < outer.GetBottom(); ++yy)
        for (int xx = outer.x; xx < outer.GetRight(); ++xx)
            frame += snap.GetRed(xx, yy) == 255 && snap.GetGreen(xx, yy) == 0 && snap.GetBlue(xx, yy) == 255;
    EXPECT_EQ(frame, 0) << "the snapshot shows the window's frame";
    pos->Close(true);
    EXPECT_TRUE(apptest::pumpUntil([&] { return f->IsShown(); }, 3000));
}
