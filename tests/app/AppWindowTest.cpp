// The main window in-process on the test display and sound server: layout,
// first-run defaults, settings round trips, effects board, sound sources,
// corner texts, the region overlay and the checks before a recording.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/sizer.h>

#include "app/MyApp.h"
#include "app/MyFrame.h"
#include "app/PosWindow.h"
#include "core/FileHelper.h"
#include "gx/GXAppState.h"
#include "gx/GXButton.h"
#include "gx/GXCheckBox.h"
#include "gx/GXCombo.h"
#include "gx/GXRowSource.h"
#include "gx/GXEdit.h"
#include "gx/GXFilePicker.h"
#include "gx/GXGlobals.h"
#include "gx/GXStatic.h"
#include "platform/Clock.h"
#include "sound/CSound.h"
#include "sound/SoundRecorder.h"
#include "sound/WaveFile.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/E2ESupport.h"
#include "tests/app/FrameSupport.h"
#include "tests/app/MediaProbe.h"
#include "tests/sound/SoundTestUtil.h"
#include "tests/tools/SoundReference.h"

namespace fs = std::filesystem;
using apptest::click;
using apptest::findButton;
using apptest::Frame;
using apptest::pump;
using apptest::resetState;

namespace {

// A short description of a control: [Button], Label:, <edit>, <combo> ...
std::string describe(wxWindow* w) {
    // The first matching control type decides the text, so a GXStatic label appears bare (as
    // "Frame Rate:" does in the layout test) while a plain wxStaticText is wrapped in quotes (as
    // 'Scale To:' is), and a check box shows in braces.
    if (auto* b = dynamic_cast<GXButton*>(w)) return "[" + std::string(b->GetLabel().utf8_string()) + "]";
    if (auto* c = dynamic_cast<GXCheckBox*>(w)) return "{" + std::string(c->GetLabel().utf8_string()) + "}";
    if (dynamic_cast<GXEdit*>(w)) return "<edit>";
    if (dynamic_cast<GXCombo*>(w)) return "<combo>";
    if (dynamic_cast<GXFilePicker*>(w)) return "<file>";
    if (auto* s = dynamic_cast<GXStatic*>(w)) return s->getValue();
    if (auto* t = dynamic_cast<wxStaticText*>(w)) return "'" + std::string(t->GetLabel().utf8_string()) + "'";
    // Any other control type reads as "?", so an unexpected control makes the row expectations
    // fail instead of vanishing from them.
    return "?";
}

// Gives one row per child of the main sizer; a child that is a window rather than a sizer yields
// an empty row, and spacers inside a row sizer are skipped because they have no window.
std::vector<std::vector<std::string>> rowsOf(MyFrame* f) {
    std::vector<std::vector<std::string>> rows;
    for (wxSizerItem* item : f->mainSizer->GetChildren()) {
        std::vector<std::string> row;
        if (wxSizer* s = item->GetSizer()) {
            for (wxSizerItem* c : s->GetChildren()) {
                if (c->GetWindow()) {
                    row.push_back(describe(c->GetWindow()));
                    // Every control in a row must carry a 10-pixel border on all four sides; a
                    // failure here is reported against the calling test.
                    EXPECT_EQ(c->GetBorder(), 10);
                    EXPECT_EQ(c->GetFlag() & wxALL, wxALL);
                }
            }
        }
        // Empty rows are kept so that row indices match the sizer positions the layout test names.
        rows.push_back(row);
    }
    return rows;
}

// Each entry is a raw row-source line, key and label separated by a tab, for example "1\tLow"; a
// combo without a row source gives an empty list.
std::vector<std::string> comboRows(GXCombo* c) {
    std::vector<std::string> out;
    if (c->rowSource)
        for (const std::string& line : c->rowSource->lines) out.push_back(line);
    return out;
}

// The (name, value) pairs of a written profile, in file order.
std::vector<std::pair<std::string, std::string>> profileEntries() {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string xml = e2e::readFile(apptest::profileFile());
    // The first alternative captures name and text of a property with a body (groups 1 and 2), the
    // second the name of a self-closing one (group 3). The text is taken as written, so XML
    // entities stay encoded.
    std::regex re("<Property name=\"([^\"]*)\">([^<]*)</Property>|<Property name=\"([^\"]*)\" */>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it) {
        if ((*it)[1].matched)
            out.emplace_back((*it)[1], (*it)[2]);
        else
            out.emplace_back((*it)[3], "");
    }
    return out;
}

// Returns the first entry with that key; "<absent>" lets a test tell a missing key apart from one
// written with an empty value.
std::string profileValue(const std::string& key) {
    for (auto& [k, v] : profileEntries())
        if (k == key) return v;
    return "<absent>";
}

// Energy of one frequency in 16-bit interleaved PCM (first channel).
double toneLevel(const std::vector<char>& pcm, int channels, int rate, double hz) {
    // Correlates the first channel with a cosine and a sine at hz, a single-bin Fourier sum, and
    // divides the magnitude by the frame count. A sine of amplitude A at exactly hz gives about
    // A/2: amplitude 0.5 of full scale reads about 0.25.
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    // n counts frames, not samples: 4800 bytes of stereo are 2400 samples and 1200 frames.
    const size_t n = pcm.size() / 2 / size_t(channels);
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = s[i * size_t(channels)] / 32768.0;
        re += x * std::cos(2 * M_PI * hz * double(i) / rate);
        im += x * std::sin(2 * M_PI * hz * double(i) / rate);
    }
    // No frames gives 0 instead of a division by zero.
    return n ? std::sqrt(re * re + im * im) / double(n) : 0.0;
}

// Takes what a source queued over ms milliseconds.
std::vector<char> collect(CSound* src, int ms) {
    std::vector<char> all;
    // millisSince works on unsigned 32-bit values, so the loop keeps running correctly even if the
    // millisecond counter wraps.
    const uint32_t start = platform::millis();
    while (platform::millisSince(start) < uint32_t(ms)) {
        // Events run between reads so the source's callbacks and the toolkit keep going while the
        // test waits.
        pump(20);
        // Only whole multiples of four bytes are taken, for example 4098 queued bytes give 4096,
        // so the collected data never ends in a partial frame.
        const int n = src->getZorvikBytes() / 4 * 4;
        if (n > 0) {
            std::vector<char> part(static_cast<size_t>(n));
            src->zorvikFromBeginning(part.data(), n);
            all.insert(all.end(), part.begin(), part.end());
        }
    }
    return all;
}

}  // namespace

TEST(MainWindow, FirstRunLayoutAndDefaults) {
    // resetState gives the window a fresh profile, so the first-run defaults apply.
    resetState();
    Frame f;
    EXPECT_EQ(f->GetTitle().utf8_string(), "Quendrix Zorvik");

    // Row checks rely on the exact order in which the frame adds its sizers and controls.
    auto rows = rowsOf(f.frame);
    ASSERT_GE(rows.size(), 7u);
    using R = std::vector<std::string>;
    EXPECT_EQ(rows[0], (R{"[Position]", "[Full Screen]", "<edit>", "<edit>", "'Scale To:'", "<combo>"}));
    EXPECT_EQ(rows[1], (R{"[Start Capture (F5)]", "[Stop Capture (F6)]", "{Show Cursor}", "Frame Rate:", "<edit>"}));
    EXPECT_EQ(rows[2], (R{"Target:", "<file>"}));
    EXPECT_EQ(rows[3], (R{"Status:", "", "[Pause]"}));  // the status line starts empty
    EXPECT_EQ(rows[4], (R{"[Play]", "[Open Folder]", "Sound Source2:", "<combo>"}));
    EXPECT_EQ(rows[5], (R{"Quality:", "<combo>", "Latency:", "<edit>", "[Help]", "<combo>"}));
    // The board: label, folder button and three effects, then the rest.
    EXPECT_EQ(rows[6], (R{"Sound Effects:", "[Effects Folder]", "[beep.wav]", "[chime.wav]", "[click.wav]"}));
    // Five effects fill the first board row's three places after the label and folder button; the
    // remaining two make row 7, and no further row exists.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[7], (R{"[low.wav]", "[sweep.wav]"}));

    // These controls have fixed sizes independent of the theme.
    EXPECT_EQ(f->loc1Edit->GetSize(), wxSize(75, 20));
    EXPECT_EQ(f->targetPicker->GetSize(), wxSize(450, 20));
    EXPECT_EQ(f->latencyEdit->GetSize(), wxSize(60, 20));
    // 100 x 20, or wider where the theme's font needs it to show the whole label.
    EXPECT_GE(f->showCursorBox->GetSize().x, 100);
    // The check box must not be narrower than its best size, so its label is never clipped.
    EXPECT_GE(f->showCursorBox->GetSize().x, f->showCursorBox->GetBestSize().x);
    EXPECT_EQ(f->targetPicker->wildcard,
              "MP4 files (*.mp4)|*.mp4|AVI File (*.avi)|*.avi|OGG File (*.ogg)|*.ogg|WAV File (*.wav)|*.wav");

    // Combo rows are compared with their keys and labels together.
    EXPECT_EQ(comboRows(f->scaleCombo), (R{"none\tNone", "fiftyP\t50%", "1280x720\t1280x720",
                                           "640x480\t640x480", "320x240\t320x240"}));
    EXPECT_EQ(comboRows(f->qualityCombo), (R{"1\tLow", "2\tMedium", "3\tHigh"}));
    EXPECT_EQ(comboRows(f->helpCombo), (R{"index\tIndex", "about\tAbout"}));
    auto sources = comboRows(f->sourceCombo);
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources[0], "none\tNone");

    // First-run defaults.
    EXPECT_EQ(f->qualityCombo->getKey(), "3");
    // Frame rate, scale, source and corners below are the values a window shows with no profile at
    // all.
    EXPECT_EQ(f->frameRateEdit->getValue(), "20");
    EXPECT_EQ(f->scaleCombo->getKey(), "none");
    EXPECT_EQ(f->sourceCombo->getKey(), "none");
    EXPECT_TRUE(f->showCursorBox->isChecked());
    // The default target lies in a folder under the temporary home, and that folder has already
    // been created by the time the window is open.
    EXPECT_EQ(f->targetPicker->getValue(), apptest::home() + "/Quendrix/Zorvik/zorvik1.mp4");
    EXPECT_TRUE(fs::is_directory(apptest::home() + "/Quendrix/Zorvik"));
    EXPECT_EQ(f->loc1Edit->getValue(), "100, 100");
    EXPECT_EQ(f->loc2Edit->getValue(), "300, 300");
    EXPECT_EQ(f->latencyEdit->getValue(), "0");
    EXPECT_EQ(f->pauseButton->GetLabel().utf8_string(), "Pause");

    // The sound output is there, so recording is possible.
    ASSERT_NE(f->primarySource, nullptr);
    // The primary source must exist, since without it no recording is possible; the window takes
    // its rate from the test sound output.
    EXPECT_EQ(f->sampleRate, 48000);

    // The samples were copied into the settings folder, one effect each.
    for (const char* name : {"beep.wav", "chime.wav", "click.wav", "low.wav", "sweep.wav"}) {
        // Each bundled sample must be both copied into the settings folder and loaded as exactly
        // one effect.
        EXPECT_TRUE(fs::exists(apptest::profileDir() + "/" + name)) << name;
        EXPECT_EQ(f->effects.count(name), 1u) << name;
    }
    EXPECT_EQ(f->effects.size(), 5u);
}

// The inner scope destroys the window, and its close is what writes the profile read below.
TEST(MainWindow, SettingsRoundTripThroughClose) {
    resetState();
    {
        Frame f;
        // Opening the window writes nothing; the file appears only at close.
        EXPECT_FALSE(fs::exists(apptest::profileFile()));
        f->scaleCombo->setKey("640x480");
        f->qualityCombo->setKey("1");
        f->frameRateEdit->setValue("25");
        f->showCursorBox->setBool(false);
        f->loc1Edit->setValue("10,20");
        f->loc2Edit->setValue("400, 300");
        f->targetPicker->setValue("/tmp/somewhere/a b.mp4");
        f->editorPath = "/opt/editor & co";
        // The window is moved so that w1 records a known position.
        f->Move(120, 80);
        // Pumping lets the move and the edits settle before the window closes.
        pump(100);
    }
    // Written at close, keys in byte order.
    auto entries = profileEntries();
    std::vector<std::string> keys;
    for (auto& e : entries) keys.push_back(e.first);
    // Keys come out sorted by byte value, so "w1" and "w2" follow the lower-case "vexlo_path" and
    // precede "zorvik_file".
    EXPECT_EQ(keys, (std::vector<std::string>{"frame_rate", "loc1", "loc2", "message_states", "quality", "scale_to",
                                              "show_cursor", "sound_source2", "vexlo_path", "w1", "w2",
                                              "zorvik_file"}));
    EXPECT_EQ(profileValue("frame_rate"), "25");
    EXPECT_EQ(profileValue("loc1"), "10,20");
    EXPECT_EQ(profileValue("loc2"), "400, 300");
    EXPECT_EQ(profileValue("quality"), "1");
    EXPECT_EQ(profileValue("scale_to"), "640x480");
    EXPECT_EQ(profileValue("show_cursor"), "0");
    EXPECT_EQ(profileValue("sound_source2"), "none");
    // The ampersand is stored escaped; profileEntries does not decode it.
    EXPECT_EQ(profileValue("vexlo_path"), "/opt/editor &amp; co");
    EXPECT_EQ(profileValue("w1"), "120, 80");
    EXPECT_EQ(profileValue("zorvik_file"), "/tmp/somewhere/a b.mp4");
    EXPECT_EQ(profileValue("message_states"), "1,");

    // And read back by the next window.
    resetState();
    Frame g;
    EXPECT_EQ(g->scaleCombo->getKey(), "640x480");
    EXPECT_EQ(g->qualityCombo->getKey(), "1");
    EXPECT_EQ(g->frameRateEdit->getValue(), "25");
    EXPECT_FALSE(g->showCursorBox->isChecked());
    // The stored "10,20" is shown as "10, 20" when read back, while "400, 300" is unchanged.
    EXPECT_EQ(g->loc1Edit->getValue(), "10, 20");
    EXPECT_EQ(g->loc2Edit->getValue(), "400, 300");
    EXPECT_EQ(g->targetPicker->getValue(), "/tmp/somewhere/a b.mp4");
    EXPECT_EQ(g->editorPath, "/opt/editor & co");
    // The saved w1 position is applied to the new window.
    EXPECT_EQ(g->GetScreenRect().GetPosition(), wxPoint(120, 80));
}

TEST(MainWindow, TargetOptionIsShownButNotStored) {
    resetState();
    e2e::writeProfile(apptest::home(), {{"zorvik_file", "/stored/a.mp4"}});
    // The target given in the global options overrides the stored one for display only.
    getGXGlobals()->setString("target", "/cli/b.mp4");
    {
        Frame f;
        EXPECT_EQ(f->targetPicker->getValue(), "/cli/b.mp4");
    }
    // The stored target survives the close unchanged, even though the window showed another one.
    EXPECT_EQ(profileValue("zorvik_file"), "/stored/a.mp4");
}

TEST(MainWindow, WindowPlacementIsClamped) {
    struct Case {
        std::string w1, w2;
        wxPoint pos;
    };
    // Expected placements: a negative coordinate, text that is not a number, and "600, 20" without
    // w2 all fall back to 100,100, while "50, 60" and "200, 150" are kept.
    const Case cases[] = {
        {"600, 20", "", {100, 100}},
        {"50, 60", "90, 400", {50, 60}},
        {"-1, 60", "200, 200", {100, 100}},
        {"200, 150", "", {200, 150}},
        {"abc", "", {100, 100}},
    };
    for (const Case& c : cases) {
        resetState();
        std::vector<std::pair<std::string, std::string>> values{{"w1", c.w1}};
        // w2 is written only when the case has one, so an absent key is tested and not an empty
        // value.
        if (!c.w2.empty()) values.emplace_back("w2", c.w2);
        e2e::writeProfile(apptest::home(), values);
        Frame f;
        EXPECT_EQ(f->GetScreenRect().GetPosition(), c.pos) << c.w1 << " / " << c.w2;
    }
}

TEST(MainWindow, ShortcutAndCommandLineTarget) {
    struct Case {
        std::vector<std::string> args;
        int argc;
        std::string target;
    };
    // "-t", "-T" and "-target" are all accepted; argc is cut to the option's position plus one, so
    // "a -t c:\x.mp4 b" leaves 3. A trailing option with no value leaves argc and the target
    // unchanged.
    const Case cases[] = {
        {{"zorvik"}, 1, ""},
        {{"zorvik", "a", "-t", "c:\\x.mp4", "b"}, 3, "c:\\x.mp4"},  // the count is cut after the option
        {{"zorvik", "-T", "/v/y.avi"}, 2, "/v/y.avi"},
        {{"zorvik", "-target", "/v/z.mp4"}, 2, "/v/z.mp4"},
        {{"zorvik", "x", "-t"}, 3, ""},  // nothing after "-t": ignored
        {{"zorvik", "x", "y"}, 3, ""},
    };
    for (const Case& c : cases) {
        int argc = int(c.args.size());
        // scanTarget takes argc by reference and shortens it.
        EXPECT_EQ(MyApp::scanTarget(argc, c.args), c.target);
        EXPECT_EQ(argc, c.argc) << c.args.size();
    }
}

TEST(MainWindow, CornerTexts) {
    struct Point {
        std::string text;
        int x, y;
    };
    // stoPoint gives -1 for a missing or non-numeric part, ignores surrounding spaces and empty
    // fields between commas: " 3 ,, 4 " becomes 3,4, and "a,5" becomes -1,5.
    for (const Point& p : std::vector<Point>{{"100,100", 100, 100}, {"100, 100", 100, 100}, {"7", 7, -1},
                                             {"", -1, -1}, {" 3 ,, 4 ", 3, 4}, {"a,5", -1, 5}}) {
        int x = 0, y = 0;
        MyFrame::stoPoint(p.text, x, y);
        EXPECT_EQ(x, p.x) << p.text;
        EXPECT_EQ(y, p.y) << p.text;
    }

    resetState();
    Frame f;
    struct Pos {
        std::string what, loc1, loc2;
    };
    for (const Pos& p : std::vector<Pos>{{"1,2,3", "1,2", "3,-1"}, {"100,100,500,400", "100,100", "500,400"}, {"", "-1,-1", "-1,-1"}}) {
        // A "pos" event with numbers fills the corners in order and writes them without spaces;
        // missing numbers show as -1, so "1,2,3" gives "1,2" and "3,-1", and "" gives -1 for all
        // four.
        f->handleGXEvent(nullptr, "pos", p.what);
        EXPECT_EQ(f->loc1Edit->getValue(), p.loc1) << p.what;
        EXPECT_EQ(f->loc2Edit->getValue(), p.loc2) << p.what;
    }

    f->loc1Edit->setValue("100,200");
    f->loc2Edit->setValue("");
    // An empty second corner becomes -1,-1 in the point fields.
    f->editToPoints();
    EXPECT_EQ((std::vector<int>{f->x1, f->y1, f->x2, f->y2}), (std::vector<int>{100, 200, -1, -1}));

    // Full Screen sets the corners to the whole test display.
    click(findButton(f.frame, "Full Screen"));
    EXPECT_EQ(f->loc1Edit->getValue(), "0,0");
    EXPECT_EQ(f->loc2Edit->getValue(), "1920,1080");
}

TEST(MainWindow, SoundPerFrameFollowsTheRateExactly) {
    resetState();
    Frame f;
    struct Case {
        int rate, fps;
    };
    for (Case c : {Case{44100, 24}, Case{48000, 30}, Case{44100, 7}, Case{48000, 120}}) {
        // The frame's rate and frame-rate fields are set directly, so frameBytesFor is tested
        // without starting a recording.
        f->sampleRate = c.rate;
        f->frameRate = c.fps;
        f->bytesPerSample = 4;
        int64_t total = 0;
        // One hour of frames is summed; any rounding error that accumulated per frame would show
        // up in the total.
        const int64_t frames = int64_t(c.fps) * 3600;
        int lo = 1 << 30, hi = 0;
        for (int64_t n = 0; n < frames; ++n) {
            const int b = f->frameBytesFor(n);
            total += b;
            lo = std::min(lo, b);
            hi = std::max(hi, b);
        }
        // At 44100 Hz and 24 fps a frame holds 1837.5 samples, so frames alternate 7348 and 7352
        // bytes (4 bytes per sample frame) and the hour still totals exactly 44100 × 3600 × 4
        // bytes.
        EXPECT_EQ(total, int64_t(c.rate) * 3600 * 4) << c.rate << "/" << c.fps;
        // Frames may differ by at most one sample frame of 4 bytes; rates that divide evenly, such
        // as 48000/120, give equal frames.
        EXPECT_LE(hi - lo, 4);
    }
}

TEST(MainWindow, StartIsRefusedWithAMessage) {
    resetState();
    Frame f;
    const std::string target = apptest::home() + "/kept.mp4";
    { std::ofstream(target) << "old"; }
    // An existing target lets each case prove that a refused start never touches the file.
    f->targetPicker->setValue(target);
    struct Case {
        std::string rate, loc1, loc2, message;
    };
    const std::string rateText = "The frame rate must be a whole number from 1 to 120";
    // The rate must be an integer from 1 to 120; with both corners too close, the width message
    // wins, so width is checked before height.
    const Case cases[] = {
        {"abc", "100,100", "300,300", rateText}, {"0", "100,100", "300,300", rateText},
        {"121", "100,100", "300,300", rateText}, {"2.5", "100,100", "300,300", rateText},
        {"", "100,100", "300,300", rateText},    {"-5", "100,100", "300,300", rateText},
        {"20", "100,100", "118,300", "Width is too small"},
        {"20", "100,100", "118,118", "Width is too small"},
        {"20", "100,100", "300,118", "Height is too small"},
    };
    for (const Case& c : cases) {
        f->frameRateEdit->setValue(c.rate);
        f->loc1Edit->setValue(c.loc1);
        f->loc2Edit->setValue(c.loc2);
        // false skips the overwrite question, as F5 does, so only the validation message can
        // appear.
        f->startCapture(false);
        EXPECT_FALSE(f->isCapturing());
        // Each refusal shows exactly one message box with the expected text.
        EXPECT_EQ(apptest::takeBoxes(), std::vector<std::string>{c.message}) << c.rate << " " << c.loc2;
        EXPECT_EQ(e2e::readFile(target), "old");
    }
}

TEST(MainWindow, PauseOutsideARecordingDoesNothing) {
    resetState();
    Frame f;
    click(f->pauseButton);
    // Two clicks outside a recording leave the label and pauseStart untouched, so no pause state
    // builds up.
    click(f->pauseButton);
    EXPECT_EQ(f->pauseButton->GetLabel().utf8_string(), "Pause");
    EXPECT_EQ(f->pauseStart.load(), 0u);
    EXPECT_FALSE(f->isCapturing());
}

TEST(MainWindow, FailedFolderOpenIsShownAndTheWindowLives) {
    resetState();
    Frame f;
    // The folder opener cannot be started.
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    // With PATH pointing at a folder that does not exist, the folder-opening program cannot be
    // found.
    setenv("PATH", "/nonexistent-zorvik-path", 1);
    click(findButton(f.frame, "Open Folder"));
    click(findButton(f.frame, "Effects Folder"));
    // PATH is restored before any assertion, so a failing check cannot leave it broken for later
    // tests.
    setenv("PATH", path.c_str(), 1);
    auto boxes = apptest::takeBoxes();
    int shown = 0;
    // rfind with position 0 tests whether a box starts with the prefix; both folder buttons must
    // report their failure.
    for (auto& b : boxes) shown += b.rfind("Can't run command", 0) == 0;
    EXPECT_EQ(shown, 2) << boxes.size();
    EXPECT_TRUE(f->IsShown());

    // "About" is shown through the help button; it repeats the choice.
    f->helpCombo->setKey("about");
    click(findButton(f.frame, "Help"));
    // The help combo keeps its choice, so each click shows About again: two boxes.
    click(findButton(f.frame, "Help"));
    boxes = apptest::takeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The About text must begin with the program's name and version line.
    EXPECT_EQ(boxes[0].rfind("Quendrix Zorvik Version 0.92b - Build 1065\n", 0), 0u);
}

TEST(EffectsBoard, BadFilesAreSkippedAndRowsHoldFive) {
    resetState();
    // Bad files are placed in the settings folder before the window first copies its samples
    // there.
    fs::create_directories(apptest::profileDir());
    { std::ofstream(apptest::profileDir() + "/junk.wav") << "this is not a sound file at all, not even close"; }
    { std::ofstream(apptest::profileDir() + "/empty.wav"); }
    {
        // A header that claims far more than the file holds.
        std::string h = "RIFF\xff\xff\xff\x7fWAVEfmt ";
        // The length 24 is given explicitly so the embedded zero bytes stay in the string instead
        // of ending it.
        h += std::string("\x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\xff\xff\xff\x7f", 24);
        std::ofstream(apptest::profileDir() + "/liar.wav", std::ios::binary) << h;
    }
    {
        Frame f;
        for (const char* bad : {"junk.wav", "empty.wav", "liar.wav"}) {
            EXPECT_EQ(f->effects.count(bad), 0u) << bad;
            EXPECT_EQ(findButton(f.frame, bad), nullptr) << bad;
        }
        // The five bundled samples still load beside the rejected files.
        EXPECT_EQ(f->effects.size(), 5u);
    }
    // Seven effects: the first row holds three, the second four; eight fill it.
    fs::remove(apptest::profileDir() + "/junk.wav");
    fs::remove(apptest::profileDir() + "/empty.wav");
    fs::remove(apptest::profileDir() + "/liar.wav");
    // An upper-case .WAV extension is accepted too.
    fs::copy_file(apptest::profileDir() + "/beep.wav", apptest::profileDir() + "/more1.WAV");
    fs::copy_file(apptest::profileDir() + "/beep.wav", apptest::profileDir() + "/more2.wav");
    {
        resetState();
        Frame f;
        auto rows = rowsOf(f.frame);
        ASSERT_EQ(rows.size(), 8u);
        // With seven effects, row 6 holds label, folder button and three effects, and row 7 holds
        // the other four.
        EXPECT_EQ(rows[6].size(), 5u);
        EXPECT_EQ(rows[7].size(), 4u);
        EXPECT_NE(f->effects.count("more1.WAV"), 0u);
    }
    fs::copy_file(apptest::profileDir() + "/beep.wav", apptest::profileDir() + "/more3.wav");
    {
        resetState();
        Frame f;
        auto rows = rowsOf(f.frame);
        ASSERT_EQ(rows.size(), 8u);
        // An eighth effect fills row 7 to five, still without a ninth row.
        EXPECT_EQ(rows[7].size(), 5u);
    }
}

TEST(EffectsBoard, ExistingSampleIsNotTouched) {
    resetState();
    fs::create_directories(apptest::profileDir());
    const std::string mine = apptest::profileDir() + "/beep.wav";
    { std::ofstream(mine) << "my own content"; }
    Frame f;
    // A file already at a sample's name is left as it is, even when it is not a sound.
    EXPECT_EQ(e2e::readFile(mine), "my own content");
    EXPECT_EQ(f->effects.count("beep.wav"), 0u);  // and not playable
}

TEST(EffectsBoard, ClickingAnEffectPlaysItIntoTheLoopback) {
    resetState();
    Frame f;
    ASSERT_NE(f->primarySource, nullptr);
    GXButton* beep = findButton(f.frame, "beep.wav");
    ASSERT_NE(beep, nullptr);
    // A silent tone keeps the output stream running, so the loopback delivers data from the start.
    e2e::BackgroundTone silence(0);  // the output runs, as on a desktop
    // "internal" records what the computer plays, so the effect's sound comes back through this
    // source.
    f->primarySource->record("internal");
    apptest::pumpUntil([&] { return f->primarySource->getZorvikBytes() > 0; }, 3000);
    // Collecting for 200 ms and dropping the result discards whatever was queued before the click.
    collect(f->primarySource, 200);  // settle, drop what came before
    click(beep);
    std::vector<char> pcm = collect(f->primarySource, 700);
    f->primarySource->stop();
    const int ch = f->primarySource->getNumChannels();
    const int rate = f->primarySource->getSampleRate();
    // More than a quarter second is required: at 48000 Hz stereo that is 12000 frames × 2 bytes ×
    // 2 channels = 48000 bytes.
    ASSERT_GT(pcm.size(), size_t(rate / 4 * 2 * ch));
    const double at1k = toneLevel(pcm, ch, rate, 1000);
    const double at700 = toneLevel(pcm, ch, rate, 700);
    EXPECT_GT(at1k, 0.01);
    // 700 Hz serves as an off-frequency reference; the beep must stand out at 1 kHz by a factor of
    // ten.
    EXPECT_GT(at1k, 10 * at700);
}

TEST(SoundSources, TestMicrophoneAsSecondSource) {
    resetState();
    Frame f;
    // The device list is flat: each key is followed by its description, hence the step of two.
    std::vector<std::string> devices = SoundRecorder::getSoundDevices();
    std::string key;
    // The test microphone's own entry is chosen; entries whose description mentions Input or
    // Monitor are skipped, and the last match wins.
    for (size_t i = 0; i + 1 < devices.size(); i += 2)
        if (devices[i + 1].find("Test_Microphone") != std::string::npos && devices[i + 1].find("Input") == std::string::npos &&
            devices[i + 1].find("Monitor") == std::string::npos)
            key = devices[i];
    ASSERT_FALSE(key.empty()) << "no test microphone among " << devices.size() / 2 << " devices";
    f->sourceCombo->setKey(key);
    // Starting the sound capture must open the chosen second source.
    ASSERT_TRUE(f->startSoundCapture());
    ASSERT_NE(f->secondarySource, nullptr);

    // A 600 Hz tone into the microphone's input.
    std::vector<char> pcm;
    {
        // The tone plays into the microphone's input sink, which feeds the test microphone.
        e2e::BackgroundTone tone(600, "zorvik_mic_in");
        pump(300);
        // Give the microphone's stream time to start, then listen.
        apptest::pumpUntil([&] { return f->secondarySource->getZorvikBytes() > 0; }, 3000);
        // The first 300 ms after the stream starts are dropped before listening.
        collect(f->secondarySource, 300);
        pcm = collect(f->secondarySource, 800);
    }
    const int ch = f->secondarySource->getNumChannels();
    const int rate = f->secondarySource->getSampleRate();
    f->stopSoundCapture();
    // Stopping the sound capture releases the second source.
    EXPECT_EQ(f->secondarySource, nullptr);
    ASSERT_GT(pcm.size(), size_t(rate / 4 * 2 * ch));
    // The 600 Hz tone must exceed a 900 Hz reference by ten times.
    EXPECT_GT(toneLevel(pcm, ch, rate, 600), 10 * toneLevel(pcm, ch, rate, 900));
}

namespace {

// A microphone of the test's own in the session's sound server, plugged in
// and out by loading and unloading its modules.
class Microphone {
public:
    // The name serves as the source name and, with "_in", as the sink under it.
    static constexpr const char* kName = "zorvik_unpluggable";
    Microphone() { plug(); }
    ~Microphone() { unplug(); }
    void plug() {
        // Plugging twice loads nothing more, so plug after plug is harmless.
        if (!modules_.empty()) return;
        // A null sink gives the microphone something to hear; the remap source below turns its
        // monitor into a device with its own description.
        load("module-null-sink sink_name=" + std::string(kName) + "_in rate=48000 channels=2");
        load("module-remap-source source_name=" + std::string(kName) + " master=" + kName +
             "_in.monitor source_properties=device.description=Unpluggable_Microphone");
    }
    void unplug() {
        // Modules are unloaded newest first, so the remapped source goes before the sink it reads
        // from; pactl's output is discarded.
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
            std::system(("pactl unload-module " + *it + " >/dev/null 2>&1").c_str());
        modules_.clear();
    }
    // The combo key is derived from the source name the same way the program derives it.
    static std::string key() { return SoundRecorder::deviceKey(kName); }

private:
    void load(const std::string& args) {
        std::string id;
        // pactl prints the new module's index on its first line; that index is what unplug needs.
        if (FILE* p = popen(("pactl load-module " + args).c_str(), "r")) {
            char buf[64] = {};
            if (fgets(buf, sizeof buf, p)) id = buf;
            pclose(p);
        }
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        if (!id.empty()) modules_.push_back(id);
    }
    std::vector<std::string> modules_;
};

// The status line as it reads, the lines it wraps into joined again.
std::string statusLine(MyFrame* f) {
    // A long status wraps into lines; the line breaks are turned back into spaces so the suffix
    // checks compare one line.
    std::string s = f->statusText->getValue();
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

}  // namespace

// A chosen second source that is not there is never replaced by another
// device: the recording goes on with the computer's sound, and the status
// line and the stop's message say how it went.
TEST(SoundSources, ASecondSourceThatIsGoneIsSaidAndNotReplaced) {
    // Three moments of loss: the microphone gone before the start, gone during the recording, or
    // gone and back while paused.
    enum When { kBeforeTheStart, kDuring, kDuringAndBackAtTheResume };
    struct Case {
        const char* name;
        When when;
        const char* status;   // ends the status line after the resume
        const char* message;  // the stop's
    } cases[] = {
        {"unplugged before the start", kBeforeTheStart, ", the second sound source is not connected",
         "The second sound source is not connected: the recording has the computer's sound only."},
        {"unplugged during the recording", kDuring, ", the second sound source stopped",
         "The second sound source stopped during the recording: the rest of the recording has the computer's "
         "sound only."},
        {"unplugged and plugged in again while paused", kDuringAndBackAtTheResume, " fps",
         "The second sound source was missing for a part of the recording: that part has the computer's sound "
         "only."},
    };
    // A tone on the output gives the recording sound of its own, so it runs even without the
    // microphone.
    e2e::BackgroundTone tone(440);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetState();
        Microphone mic;
        Frame f;
        f->sourceCombo->setKey(Microphone::key());
        ASSERT_EQ(f->sourceCombo->getText(), "Unpluggable_Microphone");
        // Unplugging before the start leaves the combo choosing a device that is not there.
        if (c.when == kBeforeTheStart) mic.unplug();
        f->targetPicker->setValue(apptest::home() + "/gone.mp4");
        f->frameRateEdit->setValue("20");
        f->startCapture(false);
        ASSERT_TRUE(f->isCapturing());
        // Waits until the recording's sound flows before judging the second source.
        ASSERT_TRUE(apptest::pumpUntil([&] { return f->audioStarted.load(); }, 3000));
        // The second source is open only when the microphone was present at the start.
        EXPECT_EQ(f->secondarySource != nullptr, c.when != kBeforeTheStart);
        if (c.when != kBeforeTheStart) {
            pump(300);
            mic.unplug();
            // Losing the microphone during the recording must show in the status line within three
            // seconds.
            EXPECT_TRUE(apptest::pumpUntil(
                [&] { return statusLine(f.frame).find(", the second sound source stopped") != std::string::npos; },
                3000))
                << statusLine(f.frame);
        }
        // Pause, and in the third case plug the microphone back in before resuming.
        f->togglePause();
        if (c.when == kDuringAndBackAtTheResume) mic.plug();
        pump(200);
        // On resume only the chosen device is reopened, if it is there.
        f->togglePause();
        // Only the chosen device, or none: never the default one instead.
        if (c.when == kDuringAndBackAtTheResume)
            EXPECT_NE(f->secondarySource, nullptr);
        else
            EXPECT_EQ(f->secondarySource, nullptr);
        // Waiting for the status to start with "Capturing frame: " again gives the running status
        // line after the resume.
        pump(300);
        apptest::pumpUntil([&] { return f->statusText->getValue().find("Capturing frame: ") == 0; }, 2000);
        const std::string status = statusLine(f.frame);
        // Only the line's ending is compared; min keeps substr valid when the line is shorter than
        // the expected ending.
        EXPECT_EQ(status.substr(status.size() - std::min(status.size(), std::strlen(c.status))), c.status) << status;
        f->stopCapture();
        // The stop shows exactly one message, the one for that case.
        EXPECT_EQ(apptest::takeBoxes(), std::vector<std::string>{c.message});
    }
}

// A second source picked while paused in a recording that mixes none is
// left closed (nothing waits for its sound) until the next recording, and
// the status line says so.
TEST(SoundSources, ASecondSourcePickedWhilePausedIsRecordedFromTheNextRecording) {
    e2e::BackgroundTone tone(440);
    resetState();
    Microphone mic;
    Frame f;
    // The recording starts mixing no second source.
    f->sourceCombo->setKey("none");
    f->targetPicker->setValue(apptest::home() + "/picked.mp4");
    f->frameRateEdit->setValue("20");
    f->startCapture(false);
    ASSERT_TRUE(f->isCapturing());
    ASSERT_TRUE(apptest::pumpUntil([&] { return f->audioStarted.load(); }, 3000));
    f->togglePause();
    // The microphone is picked only while paused.
    f->sourceCombo->setKey(Microphone::key());
    ASSERT_EQ(f->sourceCombo->getText(), "Unpluggable_Microphone");
    pump(100);
    f->togglePause();
    // After resuming, the new pick is still not opened.
    EXPECT_EQ(f->secondarySource, nullptr);
    pump(300);
    apptest::pumpUntil([&] { return f->statusText->getValue().find("Capturing frame: ") == 0; }, 2000);
    const std::string status = statusLine(f.frame);
    const std::string said = ", the second sound source is recorded from the next recording";
    // The status line must end with the notice about the next recording.
    EXPECT_EQ(status.substr(status.size() - std::min(status.size(), said.size())), said) << status;
    f->stopCapture();
    apptest::takeBoxes();
    f->startCapture(false);
    ASSERT_TRUE(f->isCapturing());
    // The next start opens the source picked earlier.
    EXPECT_NE(f->secondarySource, nullptr);
    f->stopCapture();
    apptest::takeBoxes();
}

TEST(RegionOverlay, DragAndRightClickSetTheCorners) {
    resetState();
    Frame f;
    f->loc1Edit->setValue("10,10");
    f->loc2Edit->setValue("50,50");
    // The overlay is built by hand, so the synthetic mouse events below reach it without a real
    // pointer.
    auto* pos = new PosWindow();
    pos->listener = f.frame;
    pos->setPoints(10, 10, 50, 50);
    pos->Create(f.frame, wxID_ANY, "test");
    // The main window is hidden as the position button would hide it, so showing it again can be
    // checked.
    f->Hide();
    pos->state = 1;
    auto mouse = [&](wxEventType type, int x, int y, bool down) {
        wxMouseEvent ev(type);
        ev.SetPosition(wxPoint(x, y));
        ev.m_leftDown = down;
        ev.SetEventObject(pos);
        // Events are processed synchronously by the overlay's own handler.
        pos->GetEventHandler()->ProcessEvent(ev);
    };
    // Dragging from 500,400 to 100,100 releases the button with the second corner above and left
    // of the first; the right-click then reports the region.
    mouse(wxEVT_LEFT_DOWN, 500, 400, true);
    mouse(wxEVT_MOTION, 300, 200, true);
    mouse(wxEVT_MOTION, 100, 100, true);
    mouse(wxEVT_LEFT_UP, 100, 100, false);
    mouse(wxEVT_RIGHT_UP, 100, 100, false);
    pump(50);
    // Corners are reported in order, top-left first, whichever way the drag went.
    EXPECT_EQ(f->loc1Edit->getValue(), "100,100");
    EXPECT_EQ(f->loc2Edit->getValue(), "500,400");
    EXPECT_TRUE(f->IsShown());
}

TEST(RegionOverlay, ClosingItAnotherWayShowsTheWindowAgain) {
    resetState();
    Frame f;
    auto* pos = new PosWindow();
    pos->listener = f.frame;
    pos->Create(f.frame, wxID_ANY, "test");
    pos->Show();
    f->Hide();
    pump(50);
    // Closing the overlay by other means still shows the main window again.
    pos->Close(true);
    pump(50);
    EXPECT_TRUE(f->IsShown());
    // Nothing is reported, so the first corner keeps its first-run text with a space.
    EXPECT_EQ(f->loc1Edit->getValue(), "100, 100");  // nothing reported
}

TEST(RegionOverlay, RealMouseDragSetsTheCornersThatAreSaved) {
    resetState();
    {
        Frame f;
        click(findButton(f.frame, "Position"));
        // The overlay appears asynchronously after the click; waitForOverlay gives up after 3 s.
        PosWindow* pos = apptest::waitForOverlay(f.frame, 3000);
        ASSERT_NE(pos, nullptr);
        EXPECT_FALSE(f->IsShown());
        pump(300);
        // The whole screen, even without a window manager.
        EXPECT_TRUE(pos->GetScreenRect().Contains(wxRect(0, 0, 1920, 1080))) << pos->GetScreenRect().width;
        // The overlay covers at least the whole 1920 × 1080 test display.
        e2e::TestDisplay x;
        // The pointer is moved away and back, so a motion event at 500,400 reaches the overlay
        // before the press even if the pointer was already there.
        x.moveMouse(500, 400);
        pump(100);
        x.moveMouse(501, 400);
        pump(100);
        x.moveMouse(500, 400);
        pump(100);
        // Button 1 drags the region; button 3, pressed and released, reports it.
        x.button(1, true);
        pump(50);
        x.moveMouse(300, 250);
        pump(50);
        x.moveMouse(100, 100);
        pump(50);
        x.button(1, false);
        pump(50);
        x.button(3, true);
        x.button(3, false);
        ASSERT_TRUE(apptest::pumpUntil([&] { return f->IsShown(); }, 3000));
        EXPECT_EQ(f->loc1Edit->getValue(), "100,100");
        EXPECT_EQ(f->loc2Edit->getValue(), "500,400");
    }
    // The corners set by the drag are written to the profile when the window closes.
    EXPECT_EQ(profileValue("loc1"), "100,100");
    EXPECT_EQ(profileValue("loc2"), "500,400");
}

// Starts recording target at fps (a tone should be playing) and waits until
// the recording's sound flows.
void startWithSound(Frame& f, const std::string& target, const std::string& fps) {
    f->targetPicker->setValue(target);
    f->frameRateEdit->setValue(fps);
    // Pumping lets the new target and rate take effect before the start.
    pump(300);
    f->startCapture(false);
    // The wait grows at low rates: 6000 ms at 1 fps, 3150 ms at 20 fps.
    ASSERT_TRUE(f->isCapturing());
    // At a low rate the first frame with sound ends a few frame times in.
    ASSERT_TRUE(apptest::pumpUntil([&] { return f->audioStarted.load(); }, 3000 + 3000 / std::stoi(fps)));
}

// Milliseconds of the left channel, from sample `from` for `count`, whose
// level (RMS) is below `level`.
int quietMs(const std::vector<int16_t>& stereo, int rate, size_t from, size_t count, double level) {
    // ms is the number of samples in one millisecond, for example 48 at 48000 Hz; a 4800-sample
    // stretch is 100 windows.
    const size_t ms = size_t(rate / 1000);
    int quiet = 0;
    // The loop stops at the end of the stretch or of the data, whichever comes first; a final
    // partial millisecond is not counted.
    for (size_t start = from; start + ms <= from + count && 2 * (start + ms) <= stereo.size(); start += ms) {
        double sum = 0;
        // stereo[2 * i] is the left sample of frame i.
        for (size_t i = start; i < start + ms; ++i) sum += double(stereo[2 * i]) * stereo[2 * i];
        quiet += std::sqrt(sum / double(ms)) < level;
    }
    return quiet;
}

// Samples of the left channel, from sample `from` for `count`, in runs of
// four or more below `level` in size: holes in a tone, which passes zero
// within two samples.
int holeSamples(const std::vector<int16_t>& stereo, size_t from, size_t count, int level) {
    int holes = 0, run = 0;
    for (size_t i = from; i < from + count && 2 * i < stereo.size(); ++i) {
        run = std::abs(stereo[2 * i]) < level ? run + 1 : 0;
        // A run adds four samples when it reaches four and one more for each further sample, so a
        // six-sample run counts 6 and a three-sample run counts nothing.
        holes += run == 4 ? 4 : run > 4;
    }
    return holes;
}

// A player at the server's default buffering has the output render up to
// two seconds ahead; the first recording after the window opened has the
// computer's sound from its first sample all the same, whether the player
// started before the window or after.
TEST(Recording, TheFirstRecordingHasTheSoundFromItsFirstFrame) {
    e2e::TempDir dir;
    for (bool playerFirst : {true, false}) {
        SCOPED_TRACE(playerFirst ? "the player started before the window" : "the window opened first");
        resetState();
        // A tone a little longer than it is needed.
        const int rate = 48000;
        // The tone outlasts the recording: with the player first, 1 + 2.5 + 2 s elapse before the
        // stop (6.5 s of tone); with the window first, 1 + 2 s after the player starts (4 s of
        // tone).
        const int frames = int(rate * (playerFirst ? 6.5 : 4.0));
        std::vector<short> t(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i) t[size_t(i) * 2] = t[size_t(i) * 2 + 1] = short(12000 * std::sin(2 * M_PI * 1000.0 * i / rate));
        const std::string tone = dir.path() + "/tone.wav";
        // Tone amplitude 12000, the same on both channels.
        WaveFile::write(tone, t.data(), frames, rate, 2);
        // Waited for however the case ends.
        std::unique_ptr<soundtest::Player> player;
        // The player lives outside the window's scope, so it plays until the end of the case.
        auto play = [&] { player = std::make_unique<soundtest::Player>(tone); };
        if (playerFirst) {
            play();
            pump(1000);
        }
        {
            Frame f;
            // The window is left open for 2.5 s before the recording, so the output is already
            // running ahead.
            pump(2500);
            if (!playerFirst) {
                play();
                pump(1000);
            }
            // A sound-only target starts at once: the first frame is due
            // before the first sound has come.
            const std::string target = dir.path() + "/first.wav";
            f->targetPicker->setValue(target);
            f->frameRateEdit->setValue("20");
            f->startCapture(false);
            ASSERT_TRUE(f->isCapturing());
            pump(2000);
            f->stopCapture();
            // false is passed for the probe, which also returns the sound as interleaved
            // left/right samples.
            const probe::Media m = probe::read(target, false);
            ASSERT_TRUE(m.ok);
            size_t first = 0;
            while (2 * first < m.sound.size() && std::abs(m.sound[2 * first]) < 1000) ++first;
            // first is the first left sample whose level reaches 1000; at 48000 Hz the 10 ms limit
            // is 480 samples.
            const double leadMs = double(first) * 1000 / m.audioRate;
            std::fprintf(stderr, "note: the sound begins %.0f ms into the recording\n", leadMs);
            EXPECT_LT(leadMs, 10) << "the recording begins with silence";
        }
    }
}

class PausedRecording : public testing::TestWithParam<int> {};

TEST_P(PausedRecording, ThePausedStretchIsLeftOutAndTheSoundJoinsWithoutSilence) {
    const int fps = GetParam();
    resetState();
    Frame f;
    const std::string target = apptest::home() + "/paused.mp4";
    // The player buffers a quarter second, so that a loaded machine leaves
    // no gap in what it plays.
    e2e::BackgroundTone tone(500, "zorvik_out", 250);
    // What the server delivered of the tone, beside the recording.
    testsound::ReferenceCapture reference("zorvik_out.monitor");
    // Without the monitor capture the server-side comparison is impossible, so the test stops.
    ASSERT_TRUE(reference.ok());
    // Each attempt records again; doneTrying decides, from the file's faults and the server's,
    // whether to stop.
    for (int attempt = 0;; ++attempt) {
        // t0 includes the 300 ms startWithSound pumps before the start.
        const uint32_t t0 = platform::millis() + 300;
        ASSERT_NO_FATAL_FAILURE(startWithSound(f, target, std::to_string(fps)));
        // At 20 fps the pause comes 965 ms in, at 1 fps 300 ms in.
        pump(1000 - 700 / fps);
        const uint32_t pressed = platform::millis();
        const auto pausedWall = std::chrono::steady_clock::now();
        click(f->pauseButton);
        const uint32_t answered = platform::millisSince(pressed);
        EXPECT_EQ(f->pauseButton->GetLabel().utf8_string(), "Resume");
        // It waits for the sound on its way, not longer than a frame would.
        EXPECT_LE(answered, 300u) << "ms until Pause answered";
        // The unsigned 32-bit difference stays correct across a wrap of the millisecond counter.
        const double pausedAt = double(uint32_t(f->pauseStart.load() - f->startTime.load())) / 1000.0;
        const int before = f->framesWritten;
        pump(1500);
        // No frames are written while paused.
        EXPECT_EQ(f->framesWritten, before);
        const auto resumedWall = std::chrono::steady_clock::now();
        click(f->pauseButton);
        EXPECT_EQ(f->pauseButton->GetLabel().utf8_string(), "Pause");
        pump(1000);
        EXPECT_NE(f->statusText->getValue().find("Capturing frame: "), std::string::npos) << f->statusText->getValue();
        const double stoppedAt = double(uint32_t(platform::millis() - f->startTime.load())) / 1000.0;
        f->stopCapture();
        const double wall = platform::millisSince(t0) / 1000.0;
        EXPECT_FALSE(f->isCapturing());
        // Every frame up to the stop is in the file: no warning about dropped ones.
        for (const std::string& box : apptest::takeBoxes()) ADD_FAILURE() << box;

        probe::Media m = probe::read(target, false);
        ASSERT_TRUE(m.ok);
        const double seconds = double(m.pictures.size()) / fps;
        // The file's length is the wall time less the 1.5 s pause; at 1 fps one frame is a whole
        // second, hence the wider margin.
        EXPECT_NEAR(seconds, wall - 1.5, fps == 1 ? 1.2 : 0.35) << wall;  // the 1.5 s paused are not in the file
        // Sound and pictures last the same within 0.3 s.
        EXPECT_NEAR(double(m.sound.size() / 2) / m.audioRate, seconds, 0.3);
        EXPECT_GT(probe::toneLevel(m.sound, m.audioRate, 500, m.sound.size() / 4, 24000), 0.05);
        // The tone goes on through the pause: no millisecond about it is quiet.
        const double toneRms = 0.4 * 32767 / std::sqrt(2.0);
        // toneRms is the RMS of a sine at 0.4 of full scale, about 9268; the window spans 0.3 s
        // before the pause to 0.5 s after it, ending before the stop.
        const double from = pausedAt - 0.3, to = std::min(pausedAt + 0.5, stoppedAt - 0.05);
        const size_t first = size_t(from * m.audioRate), count = size_t((to - from) * m.audioRate);
        // Quiet is any millisecond below 0.3 of the tone's level, about 2780; holes are runs below
        // 0.05 of it, about 463.
        const int quiet = quietMs(m.sound, m.audioRate, first, count, 0.3 * toneRms);
        const int holes = holeSamples(m.sound, first, count, int(0.05 * toneRms));
        std::printf("paused at %.3f s of a recording at %d fps (answered in %u ms): %d ms quiet about the pause, %d "
                    "samples in holes\n",
                    pausedAt, fps, answered, quiet, holes);
        // The same check on what the server delivered before the pause and
        // after the resume, the stretches the file joins there.
        int serverQuiet = 0, serverHoles = 0;
        using std::chrono::milliseconds;
        // The server windows are 400 ms before the pause to 100 ms after it, and 100 ms before the
        // resume to 600 ms after it.
        for (const auto& [a, b] : {std::pair(pausedWall - milliseconds(400), pausedWall + milliseconds(100)),
                                   std::pair(resumedWall - milliseconds(100), resumedWall + milliseconds(600))}) {
            std::vector<int16_t> heard;
            // Each reference value is pushed twice to form stereo pairs, so quietMs and
            // holeSamples read it as the left channel.
            for (double v : reference.left(reference.frameAt(a), reference.frameAt(b)))
                heard.insert(heard.end(), {int16_t(v), int16_t(v)});
            serverQuiet += quietMs(heard, 48000, 0, heard.size() / 2, 0.3 * toneRms);
            serverHoles += holeSamples(heard, 0, heard.size() / 2, int(0.05 * toneRms));
        }
        // A machine that holds the player up leaves a gap in what the server
        // plays: the recording is judged where the server's own sound was whole.
        testsound::Faults fault, server;
        // Only non-empty descriptions count as faults; the server's own gap lets doneTrying judge
        // the file fairly.
        if (quiet > 0 || holes > 0)
            fault.what = std::to_string(quiet) + " ms of silence and " + std::to_string(holes) +
                         " samples in holes about the pause at " + std::to_string(pausedAt) + " s";
        if (serverQuiet > 0 || serverHoles > 0)
            server.what = "zorvik_out.monitor: " + std::to_string(serverQuiet) + " ms of silence and " +
                          std::to_string(serverHoles) + " samples in holes about the pause";
        if (testsound::doneTrying(attempt, fault, server)) break;
    }
}

// The test names become "20fps" and "1fps".
INSTANTIATE_TEST_SUITE_P(Recording, PausedRecording, testing::Values(20, 1),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "fps"; });

TEST(Recording, EveryFrameDueAtTheStopIsWritten) {
    // At 120 fps the frames still waiting for their sound when the stop
    // comes (the sound arrives some milliseconds after it is played) are
    // several; they are written with the sound there is.
    resetState();
    Frame f;
    const std::string target = apptest::home() + "/tail.mp4";
    f->loc1Edit->setValue("0,0");
    // A small region keeps 120 fps recording fast.
    f->loc2Edit->setValue("199,199");
    e2e::BackgroundTone tone(500);
    ASSERT_NO_FATAL_FAILURE(startWithSound(f, target, "120"));
    pump(1000);
    const uint32_t stoppedAt = platform::millis();
    f->stopCapture();
    // The frames due at the stop: for example 1350 ms after the start at 120 fps gives 162.
    const int due = int(uint32_t(stoppedAt - f->startTime.load()) * 120 / 1000);
    for (const std::string& box : apptest::takeBoxes()) ADD_FAILURE() << box;
    probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    EXPECT_GE(int(m.pictures.size()), due);
    // Up to six extra frames are allowed, since the last tick arrives after the stop.
    EXPECT_LE(int(m.pictures.size()), due + 6);  // the last tick comes a little after the stop
    // The sound ends with the pictures. (An MP4 file's sound starts with the
    // encoder's priming, stamped before time 0.)
    EXPECT_NEAR(m.soundStart + double(m.sound.size() / 2) / m.audioRate, m.pictures.size() / 120.0, 0.03)
        << "the sound starts at " << m.soundStart << " s";
}

TEST(Recording, StoppingWhilePausedEndsTheFileWhereThePauseBegan) {
    resetState();
    Frame f;
    const std::string target = apptest::home() + "/stopped-paused.mp4";
    e2e::BackgroundTone tone(500);
    ASSERT_NO_FATAL_FAILURE(startWithSound(f, target, "25"));
    pump(800);
    click(f->pauseButton);
    // The recorded time ends where the pause began, which is where the file must end.
    const double recorded = double(uint32_t(f->pauseStart.load() - f->startTime.load())) / 1000.0;
    pump(1500);
    f->stopCapture();
    // The pause is not counted as frames dropped.
    for (const std::string& box : apptest::takeBoxes()) ADD_FAILURE() << box;
    probe::Media m = probe::read(target, false);
    ASSERT_TRUE(m.ok);
    // At 25 fps the file's frames must match that time within 0.1 s.
    EXPECT_NEAR(m.pictures.size() / 25.0, recorded, 0.1);
}

// The message says up to where the file keeps the recording, and the file
// plays that far (an MP4 file too: it is written in fragments).
TEST(Recording, WriterFailureEndsTheRecordingWithAMessage) {
    resetState();
    Frame f;
    for (const char* name : {"full.mp4", "full.avi"}) {
        SCOPED_TRACE(name);
        const std::string target = apptest::home() + "/" + name;
        f->targetPicker->setValue(target);
        f->frameRateEdit->setValue("30");
        f->loc1Edit->setValue("0,0");
        // Full HD at 30 fps makes the file reach the size limit quickly.
        f->loc2Edit->setValue("1919,1079");
        // The file-size limit applies while this object lives; with SIGXFSZ ignored in main,
        // writes past it fail instead of ending the process.
        apptest::FileSizeLimit limit(600 * 1024);  // a disk that fills up
        f->startCapture(false);
        ASSERT_TRUE(f->isCapturing());
        // The failure must end the recording within 15 s.
        EXPECT_TRUE(apptest::pumpUntil([&] { return !f->isCapturing(); }, 15000)) << "the recording did not end";
        // The limit is lifted before the file is read and before the next recording.
        limit.lift();
        auto boxes = apptest::takeBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind("The recording ended early: ", 0), 0u) << boxes[0];
        const std::string kept = ". The file keeps the recording up to about ";
        const size_t at = boxes[0].find(kept);
        ASSERT_NE(at, std::string::npos) << boxes[0];
        // atof reads the seconds that follow the phrase.
        const double seconds = std::atof(boxes[0].c_str() + at + kept.size());
        EXPECT_NE(boxes[0].find(" s, less at most its last few seconds."), std::string::npos) << boxes[0];
        probe::Media m = probe::read(target, false);
        ASSERT_TRUE(m.ok) << "the file cut short does not play";
        EXPECT_GT(m.pictures.size(), 0u);
        // The file may fall up to 3.5 s short of the stated time, or exceed it by 0.6 s.
        EXPECT_LE(m.pictures.size() / 30.0, seconds + 0.6) << boxes[0];
        EXPECT_GE(m.pictures.size() / 30.0, seconds - 3.5) << boxes[0];
    }
    // A new recording starts afresh.
    f->loc2Edit->setValue("300,300");
    // A new recording after the failures must work normally.
    apptest::expectRecords(f.frame, apptest::home() + "/after.mp4");
}

TEST(Recording, OverwriteQuestionComesThroughTheButtonOnly) {
    resetState();
    Frame f;
    const std::string target = apptest::home() + "/exists.mp4";
    { std::ofstream(target) << "old"; }
    f->targetPicker->setValue(target);
    // Answers the modal question instead of the user.
    struct Answer : wxModalDialogHook {
        // The hook answers each modal dialog instead of showing it, counting the questions and
        // recording the title.
        int answer = GXDialog::kCancel;
        int asked = 0;
        std::string title;
        int Enter(wxDialog* d) override {
            ++asked;
            title = d->GetTitle().utf8_string();
            return answer;
        }
        void Exit(wxDialog*) override {}
    } hook;
    // Registration makes the hook see dialogs; it is unregistered before it leaves scope.
    hook.Register();
    e2e::BackgroundTone tone(440);
    GXButton* start = findButton(f.frame, "Start Capture (F5)");

    // The Start button asks first; a Cancel leaves the existing file as it was.
    click(start);  // declined
    EXPECT_EQ(hook.asked, 1);
    EXPECT_EQ(hook.title, "Warning");
    EXPECT_FALSE(f->isCapturing());
    EXPECT_EQ(e2e::readFile(target), "old");

    hook.answer = GXDialog::kOk;
    // OK starts the recording, which replaces the file with a readable one.
    click(start);  // confirmed
    EXPECT_EQ(hook.asked, 2);
    EXPECT_TRUE(f->isCapturing());
    pump(700);
    click(findButton(f.frame, "Stop Capture (F6)"));
    EXPECT_FALSE(f->isCapturing());
    EXPECT_TRUE(probe::read(target, false).ok);

    // startCapture(false) starts without asking, so the question count stays at 2.
    f->startCapture(false);  // as F5 does: no question
    EXPECT_EQ(hook.asked, 2);
    EXPECT_TRUE(f->isCapturing());
    pump(500);
    f->stopCapture();
    hook.Unregister();
    // Message boxes from this test are discarded so none carry over.
    apptest::takeBoxes();
}
