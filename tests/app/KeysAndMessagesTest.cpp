// The main window as the user meets it, in-process on the test display and
// sound server: F5/F6 taps, the region overlay and the keys, the status
// line, the capture streams opened at start-up and the messages that say
// what is wrong.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dcclient.h>

#include "app/AppInfo.h"
#include "app/MyFrame.h"
#include "app/PosWindow.h"
#include "gx/GXCombo.h"
#include "gx/GXEdit.h"
#include "gx/GXFilePicker.h"
#include "gx/GXStatic.h"
#include "sound/SoundRecorder.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/E2ESupport.h"
#include "tests/app/FrameSupport.h"
#include "tests/sound/SoundTestUtil.h"
#include "tests/tools/ChildProcess.h"

namespace fs = std::filesystem;
using apptest::click;
using apptest::findButton;
using apptest::Frame;
using apptest::pump;
using apptest::resetState;

namespace {

// The sound server's events as `pactl subscribe` prints them, one line
// each ("Event 'new' on source-output #12"), read on a thread of its own.
class ServerEvents {
public:
    ServerEvents() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = testproc::spawnTied({"pactl", "subscribe"}, {testproc::kInherit, fds[1], testproc::kNull});
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
    }
    ~ServerEvents() {
        testproc::endProcess(pid_);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }

    // Makes an event of its own (a sink loaded and unloaded) and waits until
    // it has been read: every event before it has been read too.
    bool sync() {
        const int before = count("'remove' on sink #");
        if (std::system("m=$(pactl load-module module-null-sink sink_name=zorvik_mark) && pactl unload-module $m") != 0)
            return false;
        return apptest::pumpUntil([&] { return count("'remove' on sink #") > before; }, 5000);
    }
    int count(const std::string& what) {
        std::lock_guard<std::mutex> g(lock_);
        int n = 0;
        for (const std::string& line : lines_) n += line.find(what) != std::string::npos;
        return n;
    }

private:
    void read() {
        std::string part;
        char buf[512];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            part.append(buf, size_t(n));
            for (size_t end; (end = part.find('\n')) != std::string::npos; part.erase(0, end + 1)) {
                std::lock_guard<std::mutex> g(lock_);
                lines_.push_back(part.substr(0, end));
            }
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

void holdKey(e2e::TestDisplay& x, KeySym key, bool down) {
    XTestFakeKeyEvent(x.dpy(), XKeysymToKeycode(x.dpy(), key), down ? True : False, 0);
    XSync(x.dpy(), False);
}

// A key tapped through XTest for 10 ms while the program does nothing.
void tap(e2e::TestDisplay& x, KeySym key) {
    holdKey(x, key, true);
    e2e::sleepMs(10);
    holdKey(x, key, false);
}

// The main window gets the keyboard; a recording it starts goes into target.
void focusMain(MyFrame* f, e2e::TestDisplay& x, const std::string& target) {
    f->targetPicker->setValue(apptest::home() + "/" + target);
    f->frameRateEdit->setValue("20");
    const Window w = x.waitFor("Quendrix Zorvik", 3000);
    ASSERT_NE(w, 0u);
    x.focus(w);
    pump(200);
}

// The main window with the keyboard, a tone playing.
class Keys : public testing::Test {
protected:
    void SetUp() override {
        resetState();
        frame = std::make_unique<Frame>();
        f = frame->frame;
        ASSERT_NO_FATAL_FAILURE(focusMain(f, x, "keys.mp4"));
    }
    void TearDown() override { apptest::takeBoxes(); }

    e2e::BackgroundTone tone{440};
    e2e::TestDisplay x;
    std::unique_ptr<Frame> frame;
    MyFrame* f = nullptr;
};

const std::string kSecondMissing =
    "The second sound source in the settings is not connected: \"None\" is chosen";

// The text of the status line, the lines it wraps into joined again.
std::string shownStatus(Frame& f) {
    std::string shown = f->statusText->GetLabel().utf8_string();
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    return shown;
}

// Message boxes shown within ms, once the first has come.
std::vector<std::string> boxesWithin(int ms) {
    std::vector<std::string> boxes;
    apptest::pumpUntil(
        [&] {
            for (std::string& b : apptest::takeBoxes()) boxes.push_back(b);
            return !boxes.empty();
        },
        ms);
    pump(100);
    for (std::string& b : apptest::takeBoxes()) boxes.push_back(b);
    return boxes;
}

// The key of the test session's microphone in the "Sound Source2:" list.
std::string testMicrophoneKey() {
    std::vector<std::string> devices = SoundRecorder::getSoundDevices();
    for (size_t i = 0; i + 1 < devices.size(); i += 2)
        if (devices[i + 1] == "Test_Microphone") return devices[i];
    return "";
}

}  // namespace

TEST(StartUp, OpensNoCaptureStreamBesideTheProbeOfTheOutput) {
    const std::string mic = testMicrophoneKey();
    ASSERT_FALSE(mic.empty()) << "no test microphone";
    // Whatever the settings hold, the window opens one stream at start-up:
    // the loopback's, started and stopped once and kept for the recordings.
    for (const std::string& saved : {std::string(), std::string("none"), mic}) {
        SCOPED_TRACE("sound_source2 " + saved);
        resetState();
        if (saved.empty())
            fs::remove(apptest::profileFile());
        else
            e2e::writeProfile(apptest::home(), {{"sound_source2", saved}});
        ServerEvents events;
        ASSERT_TRUE(events.sync());
        const int before = events.count("'new' on source-output");
        Frame f;
        pump(300);
        ASSERT_TRUE(events.sync());
        EXPECT_EQ(events.count("'new' on source-output") - before, 1);
        EXPECT_EQ(f->secondarySource, nullptr);
    }
}

TEST_F(Keys, TapsOfF5AndF6AreNeverMissed) {
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        tap(x, XK_F5);
        EXPECT_TRUE(apptest::pumpUntil([&] { return f->isCapturing(); }, 1000)) << "F5 missed";
        pump(300);
        tap(x, XK_F6);
        EXPECT_TRUE(apptest::pumpUntil([&] { return !f->isCapturing(); }, 3000)) << "F6 missed";
    }

    // While another program's window has the keyboard, a tap does nothing.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window other = XCreateWindow(x.dpy(), DefaultRootWindow(x.dpy()), 0, 0, 200, 200, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(x.dpy(), other);
    x.focus(other);
    pump(200);
    tap(x, XK_F5);
    pump(500);
    EXPECT_FALSE(f->isCapturing());
    XDestroyWindow(x.dpy(), other);
    XSync(x.dpy(), False);
}

TEST_F(Keys, AHeldF5CountsOnce) {
    holdKey(x, XK_F5, true);
    EXPECT_TRUE(apptest::pumpUntil([&] { return f->isCapturing(); }, 1000));
    pump(300);
    f->stopCapture();
    // Still held, past the keyboard's repeat delay: no second recording.
    pump(1500);
    EXPECT_FALSE(f->isCapturing());
    holdKey(x, XK_F5, false);
    pump(300);
    EXPECT_FALSE(f->isCapturing());
    f->stopCapture();
}

TEST_F(Keys, F5DoesNothingWhileThePositionOverlayIsOpen) {
    f->targetPicker->setValue(apptest::home() + "/behind.mp4");
    click(findButton(f, "Position"));
    PosWindow* pos = apptest::waitForOverlay(f, 3000);
    ASSERT_NE(pos, nullptr);
    const Window overlay = x.waitFor("test", 3000);
    ASSERT_NE(overlay, 0u);
    x.focus(overlay);
    x.moveMouse(600, 500);
    pump(300);
    tap(x, XK_F5);  // between polls
    pump(400);
    holdKey(x, XK_F5, true);  // across polls
    pump(400);
    holdKey(x, XK_F5, false);
    pump(200);
    EXPECT_FALSE(f->isCapturing());
    EXPECT_FALSE(fs::exists(apptest::home() + "/behind.mp4"));

    // Closed with a right click right after a press: the presses made while
    // it was open do not act afterwards; a new one does. (The overlay has
    // no control that takes the keyboard, so its key event is made here.)
    wxKeyEvent press(wxEVT_KEY_DOWN);
    press.m_keyCode = WXK_F5;
    press.SetEventObject(pos);
    pos->GetEventHandler()->ProcessEvent(press);
    x.button(3, true);
    x.button(3, false);
    ASSERT_TRUE(apptest::pumpUntil([&] { return f->IsShown(); }, 3000));
    pump(400);
    EXPECT_FALSE(f->isCapturing());
    ASSERT_NO_FATAL_FAILURE(focusMain(f, x, "after.mp4"));
    tap(x, XK_F5);
    EXPECT_TRUE(apptest::pumpUntil([&] { return f->isCapturing(); }, 1000));
    f->stopCapture();
}

TEST(StatusLine, EveryTextIsReadableInFull) {
    resetState();
    Frame f;
    const std::string texts[] = {
        "No sound output to capture: recording is not possible",
        "Capturing frame: 120 6.02 seconds 19.93 fps",
        "Capturing frame: 123456 6172.80 seconds 20.00 fps, the sound stopped",
        "Capturing frame: 123456 6172.80 seconds 20.00 fps, the second sound source stopped",
        "Capturing frame: 123456 6172.80 seconds 20.00 fps, the second sound source is not connected",
        kSecondMissing,
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        f->setStatus(text);
        pump(50);
        GXStatic* label = f->statusText;
        // All of it is there, lines broken at blanks at most.
        EXPECT_EQ(shownStatus(f), text);
        // Drawn within the label, the label within the window and clear of
        // every other control.
        wxClientDC dc(label);
        dc.SetFont(label->GetFont());
        const wxSize extent = dc.GetMultiLineTextExtent(label->GetLabel());
        const wxRect area = label->GetRect();
        EXPECT_LE(extent.x, area.width);
        EXPECT_LE(extent.y, area.height);
        EXPECT_TRUE(wxRect(f->GetClientSize()).Contains(area)) << area.x << "+" << area.width;
        for (wxWindow* w : f->GetChildren()) {
            if (w != label && w->IsShown() && !dynamic_cast<wxTopLevelWindow*>(w)) {
                EXPECT_FALSE(w->GetRect().Intersects(area)) << w->GetLabel().utf8_string();
            }
        }
    }
}

TEST(Messages, AStartThatCannotBeginSaysWhy) {
    resetState();
    Frame f;
    const std::string h = apptest::home();
    fs::create_directories(h + "/afolder.mp4");
    { std::ofstream(h + "/plain") << "x"; }
    f->frameRateEdit->setValue("20");
    e2e::BackgroundTone tone(440);
    const std::string noType =
        ": its extension names no known file type (.mp4, .avi and .mkv hold pictures and sound, .ogg, .mp3 and .wav "
        "sound only)";
    struct Case {
        std::string target, loc1, loc2, message;
    } cases[] = {
        {h + "/none/a.mp4", "100,100", "300,300", "Can't open file " + h + "/none/a.mp4: the folder " + h + "/none does not exist"},
        {h + "/none/a.wav", "100,100", "300,300", "Can't open file " + h + "/none/a.wav: the folder " + h + "/none does not exist"},
        {h + "/afolder.mp4", "100,100", "300,300", "Can't open file " + h + "/afolder.mp4: it is a folder"},
        {"", "100,100", "300,300", "Can't open file : the name is empty"},
        {h + "/plain/a.mp4", "100,100", "300,300", "Can't open file " + h + "/plain/a.mp4: a part of the path is not a folder"},
        {h + "/clip.zzq", "100,100", "300,300", "Can't allocate context for file " + h + "/clip.zzq" + noType},
        {h + "/clip", "100,100", "300,300", "Can't allocate context for file " + h + "/clip" + noType},
        {h + "/r.mp4", "2000,100", "2300,300", "Width is too small: the region lies wholly off the screen"},
        {h + "/r.mp4", "-500,-500", "-100,-100", "Width is too small: the region lies wholly off the screen"},
        {h + "/r.mp4", "100,1200", "300,1400", "Height is too small: the region lies wholly off the screen"},
        {h + "/r.mp4", "300,100", "100,300", "Width is too small: the second corner is left of the first"},
        {h + "/r.mp4", "100,300", "300,100", "Height is too small: the second corner is above the first"},
        {h + "/r.mp4", "100,100", "110,300", "Width is too small"},
        {h + "/r.mp4", "1910,100", "2300,300", "Width is too small"},  // on the screen in part: its size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + c.loc1 + " " + c.loc2);
        f->targetPicker->setValue(c.target);
        f->loc1Edit->setValue(c.loc1);
        f->loc2Edit->setValue(c.loc2);
        f->startCapture(false);
        EXPECT_FALSE(f->isCapturing());
        EXPECT_EQ(apptest::takeBoxes(), std::vector<std::string>{c.message});
    }
}

TEST(Messages, OpenersThatFailSaySo) {
    resetState();
    Frame f;
    const std::string h = apptest::home();
    const std::string target = h + "/played.mp4";
    { std::ofstream(target) << "x"; }
    f->targetPicker->setValue(target);
    // The desktop's opener finds no program for anything.
    fs::create_directories(h + "/bin");
    {
        std::ofstream(h + "/bin/xdg-open") << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    }
    fs::permissions(h + "/bin/xdg-open", fs::perms::owner_all);
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (h + "/bin:" + path).c_str(), 1);
    struct Case {
        std::string button, opened;
    } cases[] = {
        {"Play", target},
        {"Open Folder", h},
        {"Effects Folder", apptest::profileDir()},
        {"Help", appinfo::kWebPage},
    };
    f->helpCombo->setKey("index");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        click(findButton(f.frame, c.button));
        EXPECT_EQ(boxesWithin(3000), std::vector<std::string>{"Can't open " + c.opened + ": no program to open it was found"});
    }
    setenv("PATH", path.c_str(), 1);

    // The system's opener, for a file that is not there.
    f->targetPicker->setValue(h + "/never.mp4");
    click(findButton(f.frame, "Play"));
    EXPECT_EQ(boxesWithin(5000), std::vector<std::string>{"Can't open " + h + "/never.mp4: it does not exist"});
    // Refused before any opener starts.
    f->targetPicker->setValue("");
    click(findButton(f.frame, "Play"));
    EXPECT_EQ(apptest::takeBoxes(), std::vector<std::string>{"Can't open : the name is empty"});
}

// What the settings file holds for a name (empty: nothing).
std::string savedValue(const std::string& name) {
    const std::string xml = e2e::readFile(apptest::profileFile());
    const std::string head = "<Property name=\"" + name + "\">";
    const size_t at = xml.find(head);
    if (at == std::string::npos) return "";
    const size_t from = at + head.size();
    return xml.substr(from, xml.find('<', from) - from);
}

// A saved second source that is not there shows as "None" and says so, and
// is saved again as it was until the user picks another.
TEST(Messages, ASavedSecondSourceThatIsGoneShowsNoneAndIsKept) {
    const std::string mic = testMicrophoneKey();
    ASSERT_FALSE(mic.empty()) << "no test microphone";
    const std::string gone = "0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        const char* name;
        std::string saved, key, shown, status;
        std::string picked;  // what the user picks in the list (empty: nothing)
        std::string savedAfter;
        bool noServer = false;
    } cases[] = {
        {"unplugged", gone, "none", "None", kSecondMissing, "", gone},
        {"connected", mic, mic, "Test_Microphone", "", "", mic},
        {"none", "none", "none", "None", "", "", "none"},
        {"unplugged, then None picked", gone, "none", "None", kSecondMissing, "none", "none"},
        {"unplugged, then the test microphone picked", gone, "none", "None", kSecondMissing, mic, mic},
        {"no sound server at start-up", mic, "none", "None", "", "", mic, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetState();
        e2e::writeProfile(apptest::home(), {{"sound_source2", c.saved}});
        {
            std::unique_ptr<soundtest::ScopedEnv> noServer;
            if (c.noServer) noServer = std::make_unique<soundtest::ScopedEnv>("PULSE_SERVER", "unix:/nonexistent/native");
            Frame f;
            EXPECT_EQ(f->sourceCombo->getKey(), c.key);
            EXPECT_EQ(f->sourceCombo->getText(), c.shown);
            if (!c.noServer) {
                EXPECT_EQ(shownStatus(f), c.status);
            }
            if (!c.picked.empty()) {
                f->sourceCombo->setKey(c.picked);
                f->handleGXEvent(static_cast<GXCombo*>(f->sourceCombo), "", "select");
            }
        }
        EXPECT_EQ(savedValue("sound_source2"), c.savedAfter);
    }
}
