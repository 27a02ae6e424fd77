/*
 * Tests the GX control wrappers (edit, check box, file picker, static label, button) and the text
 * painter against real wx windows. Each ControlsTest gets a new shown frame that is also an
 * EventLog, so anything a control reports to it lands in the frame's events and sources vectors.
 * The static helpers build key, focus, check-box and mouse-up events and deliver them through
 * ProcessWindowEvent, so no real input device is needed. The painter tests check the computed line
 * placement directly. They also draw into memory bitmaps and judge the result by counting dark
 * pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include "gx/GXButton.h"
#include "gx/GXCheckBox.h"
#include "gx/GXDialog.h"
#include "gx/GXEdit.h"
#include "gx/GXFilePicker.h"
#include "gx/GXGlobals.h"
#include "gx/GXStatic.h"
#include "gx/GXTextPainter.h"
#include "WxTestUtil.h"

namespace {

// A frame that listens to its controls, recreated for every test.
class ControlsTest : public ::testing::Test {
protected:
    // Being both a wxFrame and an EventLog lets one object be the parent of the controls and the
    // listener they report to.
    struct ListeningFrame : wxFrame, EventLog {
        ListeningFrame() : wxFrame(nullptr, wxID_ANY, "controls", wxDefaultPosition, wxSize(600, 400)) {}
    };
    // A new frame per test keeps each test's child controls and event log apart from the others.
    void SetUp() override {
        frame = new ListeningFrame;
        frame->Show();
    }
    // wx defers the destruction of a top-level window, so events are pumped to let it finish
    // before the next test's frame appears.
    void TearDown() override { frame->Destroy(); pump(10); }

    // Only the key code is set. The event goes synchronously through the window's own handler
    // chain, so the result is visible as soon as the call returns.
    static void sendKey(wxWindow* w, int code) {
        wxKeyEvent ev(wxEVT_KEY_DOWN);
        ev.m_keyCode = code;
        ev.SetEventObject(w);
        w->ProcessWindowEvent(ev);
    }
    // The event carries the window's id, like one the toolkit would send when the control loses
    // focus.
    static void sendKillFocus(wxWindow* w) {
        wxFocusEvent ev(wxEVT_KILL_FOCUS, w->GetId());
        ev.SetEventObject(w);
        w->ProcessWindowEvent(ev);
    }
    // The value is flipped first so that a handler reading the box sees the new state, and SetInt
    // carries that same state.
    static void sendCheck(wxCheckBox* c) {
        c->SetValue(!c->GetValue());  // the box changes before the toolkit reports it
        wxCommandEvent ev(wxEVT_CHECKBOX, c->GetId());
        ev.SetEventObject(c);
        ev.SetInt(c->GetValue());
        c->ProcessWindowEvent(ev);
    }
    // The position is in the window's own coordinates, which lets button tests release inside or
    // outside its rectangle.
    static void sendLeftUp(wxWindow* w, wxPoint at) {
        wxMouseEvent ev(wxEVT_LEFT_UP);
        ev.SetPosition(at);
        ev.SetEventObject(w);
        w->ProcessWindowEvent(ev);
    }

    ListeningFrame* frame = nullptr;
};

// Only the pure setWindowName is overridden, so every other accessor is GXField's own default.
struct BareField : GXField {
    void setWindowName(const std::string&) override {}
};

}  // namespace

// The base keeps a name that is set, but its key, value and text answer "error" even after setKey
// and setValue.
TEST_F(ControlsTest, BareFieldAnswersError) {
    BareField f;
    f.setKey("k");
    f.setValue("v");
    EXPECT_EQ(f.getKey(), "error");
    EXPECT_EQ(f.getValue(), "error");
    EXPECT_EQ(f.getText(), "error");
    f.setName("n");
    EXPECT_EQ(f.getName(), "n");
}

// Each row calls setValue and then reads the three accessors, and "error" marks an accessor that
// control does not support. For example, a check box given "true" reads key "true" and value
// "TRUE" but has no text. A button ignores setValue and keeps its "Go" label.
TEST_F(ControlsTest, TextAccessTable) {
    auto* edit = new GXEdit(frame, 0, 0, 100, 20);
    auto* check = new GXCheckBox(frame, "Show Cursor", 0, 30, 150, 20);
    auto* picker = new GXFilePicker(frame, 0, 60, 450, 20);
    auto* label = new GXStatic(frame, "Label", 0, 90);
    auto* button = new GXButton(frame, "Go", "go");
    struct Row {
        GXField* f;
        std::string set, key, value, text;
    } rows[] = {
        {edit, "clip ü.mp4", "clip ü.mp4", "clip ü.mp4", "clip ü.mp4"},
        {check, "true", "true", "TRUE", "error"},
        {picker, "/tmp/a b.mp4", "error", "/tmp/a b.mp4", "error"},
        {label, "Longer label", "error", "Longer label", "error"},
        {button, "ignored", "error", "error", "error"},
    };
    for (auto& r : rows) {
        // Failures are labelled with the row's input string.
        SCOPED_TRACE(r.set);
        r.f->setValue(r.set);
        EXPECT_EQ(r.f->getKey(), r.key);
        EXPECT_EQ(r.f->getValue(), r.value);
        EXPECT_EQ(r.f->getText(), r.text);
    }
    EXPECT_EQ(button->GetLabel(), "Go");
    edit->setKey("by key");
    EXPECT_EQ(edit->getValue(), "by key");
    check->setKey("false");  // no effect
    EXPECT_TRUE(check->isChecked());
    // The edit was built with the frame as its listener, so an empty log shows that setting values
    // from code reports nothing.
    EXPECT_TRUE(frame->events.empty());
}

// The name passed to a constructor is ignored, and each class uses its own fixed wx name. Only the
// GXEdit constructor that takes integer coordinates makes its parent the listener. The picker's
// inner edit gets no listener, and renaming the picker panel leaves the edit's name alone.
TEST_F(ControlsTest, WindowNames) {
    auto* named = new GXEdit(frame, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "ignored");
    EXPECT_EQ(named->GetName(), "text");
    EXPECT_EQ(named->listener, nullptr);  // the position form takes no listener
    auto* edit = new GXEdit(frame, 0, 0, 100, 20, 0, wxDefaultValidator, "ignored");
    EXPECT_EQ(edit->GetName(), "text");
    EXPECT_EQ(edit->listener, static_cast<GXEventListener*>(frame));
    auto* picker = new GXFilePicker(frame, 0, 60, 450, 20);
    EXPECT_EQ(picker->GetName(), "panel");
    picker->setWindowName("targetPicker");
    EXPECT_EQ(picker->GetName(), "targetPicker");
    EXPECT_EQ(picker->edit->GetName(), "text");
    EXPECT_EQ(picker->edit->listener, nullptr);
    EXPECT_EQ((new GXCheckBox(frame, "c"))->GetName(), "check");
    EXPECT_EQ((new GXButton(frame, "b", "b"))->GetName(), "button");
    EXPECT_EQ((new GXStatic(frame, "s", 0, 0))->GetName(), "staticText");
}

TEST_F(ControlsTest, CheckBoxSizeNeverCutsItsLabel) {
    // Sizes meant for narrower fonts: the label must still show whole.
    auto* check = new GXCheckBox(frame, "Show Cursor", 0, 0, 40, 20);
    // A width of 40 is too small for "Show Cursor", so the box grows to at least its best width. A
    // width of 300 is big enough and is kept exactly, as the next lines check.
    EXPECT_GE(check->GetSize().x, check->GetBestSize().x);
    auto* roomy = new GXCheckBox(frame, "c", 0, 30, 300, 20);
    EXPECT_EQ(roomy->GetSize(), wxSize(300, 20));
}

// Each case is (state before, string, state after). An empty string keeps the current state. "1"
// and any case-insensitive prefix of "true" ("tr", "T", "TrUe") tick the box. Anything else,
// including "TRUEx" and "yes", clears it.
TEST_F(ControlsTest, CheckBoxValueTable) {
    auto* check = new GXCheckBox(frame, "c", 0, 0, 100, 20);
    const std::tuple<bool, std::string, bool> cases[] = {
        {false, "", false}, {true, "", true},     {false, "true", true}, {false, "tr", true},
        {false, "T", true}, {true, "TRUEx", false}, {false, "1", true},  {true, "0", false},
        {true, "false", false}, {true, "yes", false}, {false, "TrUe", true},
    };
    for (const auto& [before, value, after] : cases) {
        check->setBool(before);
        check->setValue(value);
        EXPECT_EQ(check->isChecked(), after) << "'" << value << "' from " << before;
    }
    // The key reads in lower case and the value in upper case.
    check->setBool(true);
    EXPECT_EQ(check->getKey(), "true");
    EXPECT_EQ(check->getValue(), "TRUE");
    check->setBool(false);
    EXPECT_EQ(check->getKey(), "false");
    EXPECT_EQ(check->getValue(), "FALSE");
    EXPECT_TRUE(frame->events.empty());  // neither setter reports
}

// Each case clears the log, makes one synthetic input and compares the "event|data" strings
// received. The edit reports Return but not other keys or keypad Enter. Losing focus reports the
// current window name, so a rename shows up. A check toggle reports a click and then lostFocus.
// The label reports leftUp. The button reports its action only when the release lands inside its
// 80 x 25 rectangle, so (300,5) and (-3,5) report nothing.
TEST_F(ControlsTest, EventTable) {
    auto* edit = new GXEdit(frame, 0, 0, 100, 20);
    auto* check = new GXCheckBox(frame, "c", 0, 30, 100, 20);
    auto* label = new GXStatic(frame, "Label", 0, 90);
    auto* button = new GXButton(frame, "Go", "startCapture", 0, 120, 80, 25);
    // The edit already reports to the frame through its constructor; the other three need the
    // listener set by hand.
    for (GXField* f : std::initializer_list<GXField*>{check, label, button}) f->setListener(frame);
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> expected;
    } cases[] = {
        {"return", [&] { sendKey(edit, WXK_RETURN); }, {"kb|return"}},
        {"other key", [&] { sendKey(edit, 'a'); }, {}},
        {"keypad enter", [&] { sendKey(edit, WXK_NUMPAD_ENTER); }, {}},
        {"focus lost", [&] { sendKillFocus(edit); }, {"lostFocus|text"}},
        {"renamed focus lost",
         [&] {
             edit->setWindowName("x1");
             sendKillFocus(edit);
         },
         {"lostFocus|x1"}},
        {"check click", [&] { sendCheck(check); }, {"onClick|CheckBox", "lostFocus|check"}},
        {"label click", [&] { sendLeftUp(label, wxPoint(2, 2)); }, {"leftUp|Static"}},
        {"button release over", [&] { sendLeftUp(button, wxPoint(5, 5)); }, {"button|startCapture"}},
        {"button release outside", [&] { sendLeftUp(button, wxPoint(300, 5)); }, {}},
        {"button release left of it", [&] { sendLeftUp(button, wxPoint(-3, 5)); }, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame->events.clear();
        frame->sources.clear();
        c.act();
        EXPECT_EQ(frame->events, c.expected);
        // Every report must carry a source pointer that is not null.
        for (void* s : frame->sources) EXPECT_NE(s, nullptr);
    }
    // Without listeners nothing is reported.
    for (GXField* f : std::initializer_list<GXField*>{edit, check, label, button}) f->setListener(nullptr);
    // The calls below repeat one input of each reporting kind from the table.
    frame->events.clear();
    sendKey(edit, WXK_RETURN);
    sendKillFocus(edit);
    sendCheck(check);
    sendLeftUp(label, wxPoint(2, 2));
    sendLeftUp(button, wxPoint(5, 5));
    EXPECT_TRUE(frame->events.empty());
}

// setValue resizes the label to the new text's extent in its own font and keeps its position.
TEST_F(ControlsTest, StaticSizes) {
    auto* label = new GXStatic(frame, "ab", 10, 10);
    wxClientDC dc(label);
    dc.SetFont(label->GetFont());
    label->setValue("a much longer label text");
    EXPECT_EQ(label->GetSize().x, dc.GetTextExtent("a much longer label text").x);
    EXPECT_EQ(label->GetPosition(), wxPoint(10, 10));

    int width = 500;
    // The pointer form overwrites the 500 with the measured width of "Order" and uses that width
    // together with the given height of 20.
    auto* measured = new GXStatic(frame, "Order", 20, 40, &width, 20, 0, "staticText");
    wxClientDC pdc(frame);
    pdc.SetFont(measured->GetFont());
    EXPECT_EQ(width, pdc.GetTextExtent("Order").x);
    EXPECT_EQ(measured->GetSize(), wxSize(width, 20));
    EXPECT_EQ(measured->GetPosition(), wxPoint(20, 40));

    auto* wrapped = new GXStatic(frame, "one two three four five six seven eight", 0, 100, 60, 80);
    // A long text in a fixed 60 x 80 box is wrapped by inserting line breaks into the label.
    EXPECT_NE(wrapped->GetLabel().Find('\n'), wxNOT_FOUND);
}

namespace {
// Stands in for the real file dialog. It counts calls, and only when answer is 5100 does it write
// chosen into the path; the default 5101 leaves the path alone.
class ScriptedPicker : public GXFilePicker {
public:
    using GXFilePicker::GXFilePicker;
    int answer = 5101;
    std::string chosen;
    int shown = 0;

protected:
    int runFileDialog(std::string& path) override {
        ++shown;
        if (answer == 5100) path = chosen;
        return answer;
    }
};

// Counts onButton calls, so the test can show that the picker's own button never reaches the
// dialog.
class PickerDialog : public GXDialog {
public:
    PickerDialog() : GXDialog(nullptr, "d", wxDefaultPosition, wxSize(500, 200)) {}
    void onButton(wxCommandEvent& event) override {
        ++buttons;
        GXDialog::onButton(event);
    }
    int buttons = 0;
};
}  // namespace

// The picker is 450 wide. Its edit takes 450 - 30 = 420, and the 20-wide "..." button sits at x =
// 425, leaving a 5-pixel gap.
TEST_F(ControlsTest, FilePicker) {
    PickerDialog dlg;
    auto* picker = new ScriptedPicker(&dlg, 10, 10, 450, 20);
    EXPECT_EQ(picker->edit->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(picker->edit->GetSize(), wxSize(420, 20));
    EXPECT_EQ(picker->browseButton->GetPosition(), wxPoint(425, 0));
    EXPECT_EQ(picker->browseButton->GetSize(), wxSize(20, 20));
    EXPECT_EQ(picker->browseButton->GetLabel(), "...");
    EXPECT_EQ(picker->browseButton->action, "button");

    // own is the picker's listener and global is a global listener. Only a successful pick reaches
    // them: own hears "filePicked|FilePicker" with the picker as source, and global hears
    // "|fieldChange" with a null source.
    EventLog own, global;
    picker->setListener(&own);
    EXPECT_EQ(picker->edit->listener, nullptr);
    // The global listener list is shared state, so it is emptied again before the test ends.
    getGXGlobals()->listeners = {&global};
    picker->setValue("typed by hand");

    clickButton(picker->browseButton);  // cancelled
    EXPECT_EQ(picker->shown, 1);
    EXPECT_EQ(picker->getValue(), "typed by hand");
    EXPECT_TRUE(own.events.empty());
    EXPECT_TRUE(global.events.empty());

    picker->answer = 5100;
    picker->chosen = "/home/u/clip one.mp4";
    clickButton(picker->browseButton);
    EXPECT_EQ(picker->getValue(), "/home/u/clip one.mp4");
    EXPECT_EQ(own.events, std::vector<std::string>{"filePicked|FilePicker"});
    EXPECT_EQ(own.sources, std::vector<void*>{picker});
    EXPECT_EQ(global.events, std::vector<std::string>{"|fieldChange"});
    EXPECT_EQ(global.sources, std::vector<void*>{nullptr});

    // With no listener of its own the picker still notifies the global listeners.
    picker->setListener(nullptr);
    global.events.clear();
    clickButton(picker->browseButton);
    EXPECT_EQ(global.events, std::vector<std::string>{"|fieldChange"});
    getGXGlobals()->listeners.clear();
    EXPECT_EQ(dlg.buttons, 0);  // the "..." button stays inside the picker
}

// Alignment 0 is left. Alignment 1 is right: 10 + 100 - 40 = 70. Alignment 2 centres: 10 + (100 -
// 40) / 2 = 40, and also 10 + (101 - 41) / 2 = 40. An unknown value such as 7 falls back to left.
// The offsets are added: 10 + 3, 20 + 4. Empty lines take no height, an empty text gives no lines,
// and text too wide for right alignment starts left of the rectangle: 0 + 10 - 40 = -30.
TEST(GXTextPainterTest, Placement) {
    struct Case {
        const char* text;
        wxRect rect;
        int width, height, alignment, ox, oy;
        std::vector<std::pair<std::string, wxPoint>> lines;
    } cases[] = {
        {"abc", {10, 20, 100, 18}, 40, 15, 0, 0, 0, {{"abc", {10, 20}}}},
        {"abc", {10, 20, 100, 18}, 40, 15, 1, 0, 0, {{"abc", {70, 20}}}},
        {"abc", {10, 20, 100, 18}, 40, 15, 2, 0, 0, {{"abc", {40, 20}}}},
        {"abc", {10, 20, 101, 18}, 41, 15, 2, 0, 0, {{"abc", {40, 20}}}},
        {"abc", {10, 20, 100, 18}, 40, 15, 7, 0, 0, {{"abc", {10, 20}}}},
        {"abc", {10, 20, 100, 18}, 40, 15, 0, 3, 4, {{"abc", {13, 24}}}},
        {"a\r\n\r\nb", {0, 0, 50, 50}, 20, 12, 0, 0, 0, {{"a", {0, 0}}, {"b", {0, 12}}}},
        {"\nx\n", {0, 5, 50, 50}, 20, 12, 0, 0, 0, {{"x", {0, 5}}}},
        {"", {0, 0, 50, 50}, 0, 12, 0, 0, 0, {}},
        {"wide", {0, 0, 10, 10}, 40, 12, 1, 0, 0, {{"wide", {-30, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto lines = GXTextPainter::placeLines(c.text, c.rect, c.width, c.height, c.alignment, c.ox, c.oy);
        // ASSERT stops the case before the loop can index past either vector.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i].first);
            EXPECT_EQ(lines[i].at, c.lines[i].second);
        }
    }
}

// Checks the style defaults, and checks that bold and underlined drawing and drawCellText each
// leave the DC's font as it was.
TEST(GXTextPainterTest, StyleDefaultsAndFontIsRestored) {
    GXStyleRecord s;
    EXPECT_EQ(s.name, "default");
    EXPECT_EQ(s.bold, 0);
    EXPECT_EQ(s.alignment, 0);
    EXPECT_EQ(s.underline, 0);
    EXPECT_EQ(s.colour, wxColour(255, 255, 255, 255));

    wxBitmap bmp(200, 100);
    wxMemoryDC dc(bmp);
    dc.SetFont(*wxNORMAL_FONT);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetTextForeground(*wxBLACK);
    const wxFont before = dc.GetFont();
    s.bold = 1;
    s.underline = 2;
    GXTextPainter painter(&dc);
    painter.drawText("Ab\nCd", wxRect(0, 0, 200, 100), s);
    EXPECT_TRUE(dc.GetFont() == before);
    EXPECT_FALSE(dc.GetFont().GetUnderlined());
    painter.drawCellText("x", wxRect(0, 0, 50, 20), 1);
    EXPECT_TRUE(dc.GetFont() == before);
    // The bitmap is deselected before conversion so that the image reflects what the DC drew.
    dc.SelectObject(wxNullBitmap);
    // Something was drawn in black on the left half.
    wxImage img = bmp.ConvertToImage();
    bool dark = false;
    for (int y = 0; y < 40 && !dark; ++y)
        for (int x = 0; x < 40 && !dark; ++x) dark = img.GetRed(x, y) < 128;
    EXPECT_TRUE(dark);
}

namespace {

// Draws text with a style into a white 300 x 120 picture, black on white.
wxImage paint(const std::string& text, const GXStyleRecord& style, int* lineHeight = nullptr) {
    // A fixed 14-point font makes line heights and ink counts comparable between calls.
    wxBitmap bmp(300, 120);
    wxMemoryDC dc(bmp);
    dc.SetFont(wxFont(wxFontInfo(14).Family(wxFONTFAMILY_SWISS)));
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetTextForeground(*wxBLACK);
    // The line height is measured in the same font the painter will draw with.
    if (lineHeight) dc.GetTextExtent("Ab", nullptr, lineHeight);
    GXTextPainter(&dc).drawText(text, wxRect(10, 10, 280, 100), style);
    dc.SelectObject(wxNullBitmap);
    return bmp.ConvertToImage();
}

// The text is black on white, so a low red value marks ink.
bool inked(const wxImage& img, int x, int y) { return img.GetRed(x, y) < 128; }

// Rows holding any ink, top to bottom.
std::vector<int> inkedRows(const wxImage& img) {
    // Each row is recorded once, at its first inked pixel.
    std::vector<int> rows;
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x)
            if (inked(img, x, y)) {
                rows.push_back(y);
                break;
            }
    return rows;
}

int inkCount(const wxImage& img) {
    int n = 0;
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x) n += inked(img, x, y);
    return n;
}

// The longest run of ink in one row.
int longestRun(const wxImage& img) {
    // The run count restarts at 0 on every white pixel and at the start of every row.
    int best = 0;
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0, run = 0; x < img.GetWidth(); ++x) {
            run = inked(img, x, y) ? run + 1 : 0;
            best = std::max(best, run);
        }
    return best;
}

}  // namespace

// The second line's top lies one line below the first line's top.
TEST(GXTextPainterTest, SecondLineOneLineDown) {
    // h is the height of "Ab" in the drawing font. The second line must start exactly h pixels
    // below the first line's top.
    int h = 0;
    const wxImage one = paint("HH", GXStyleRecord(), &h);
    const wxImage two = paint("HH\r\nHH", GXStyleRecord());
    ASSERT_GT(h, 0);
    const std::vector<int> first = inkedRows(one), both = inkedRows(two);
    ASSERT_FALSE(first.empty());
    // The second line's ink starts after the first line's last inked row.
    int secondTop = -1;
    // Skips the rows of the first line, which are the same in both pictures, to find where the
    // second line's ink starts.
    for (int y : both)
        if (y > first.back()) {
            secondTop = y;
            break;
        }
    ASSERT_GE(secondTop, 0) << "no second line drawn";
    EXPECT_EQ(secondTop - first.front(), h);
}

TEST(GXTextPainterTest, BoldAndUnderlineAreApplied) {
    GXStyleRecord plain, bold, underlined, other;
    bold.bold = 1;
    underlined.underline = 2;
    other.bold = 2;  // only 1 means bold
    const wxImage p = paint("Hamburg", plain);
    // Bold must add more than 20% ink, while a bold value of 2 must draw exactly as plain. An
    // underline's longest run must exceed three times the longest plain run, which no single glyph
    // stroke reaches.
    EXPECT_GT(inkCount(paint("Hamburg", bold)), inkCount(p) * 6 / 5);
    EXPECT_EQ(inkCount(paint("Hamburg", other)), inkCount(p));
    // An underline is one unbroken stroke under the whole word.
    const int width = longestRun(p);
    EXPECT_GT(longestRun(paint("Hamburg", underlined)), width * 3);
}
