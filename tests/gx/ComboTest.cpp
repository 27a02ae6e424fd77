/*
 * Exercises GXCombo and GXSelector by sending synthetic key, focus and mouse events straight
 * through ProcessWindowEvent, so no real input device is involved. The fixture builds a frame
 * holding a three-row combo whose listener is an EventLog, then waits for the focus to settle
 * before any test starts. The tests cover key and value lookup, prefix filtering, the events each
 * key reports, reference counting of a shared row source, the show-all switch row, selector
 * filling and how rows are drawn. Each test reads the log after acting, so the fixture clears it
 * once setup is done.
 */
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include "core/OMException.h"
#include "gx/GXCombo.h"
#include "gx/GXOwnerPopup.h"
#include "gx/GXRowSource.h"
#include "gx/MemoryRecordSource.h"
#include "WxTestUtil.h"

namespace {

class ComboTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "combo", wxPoint(50, 50), wxSize(500, 400));
        combo = new GXCombo(frame, 10, 10, 200, 28);
        combo->addRow("1", "Low");
        combo->addRow("2", "Medium");
        combo->addRow("3", "High");
        combo->setListener(&log);
        frame->Show();
        // The shown frame gives its first field the focus when the X server
        // says so, which may come late on a busy machine: tests start after it.
        for (int i = 0; i < 100 && !hasFocus(); ++i) pump(10);
        // Drops the focus events produced during startup.
        pump(30);
        log.events.clear();
    }
    // Walks from the focused window up through its parents, so a focus held by a child of the
    // combo also counts.
    bool hasFocus() const {
        for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
            if (w == combo) return true;
        return false;
    }
    void TearDown() override {
        if (combo->IsPopupShown()) combo->HidePopup();
        frame->Destroy();
        pump(10);
    }

    // Sends only a key-down with no char event. What it types therefore depends on the combo's
    // key-down handling; WXK_NUMPAD7 yields "7".
    void key(int code, wxWindow* to = nullptr) {
        wxKeyEvent ev(wxEVT_KEY_DOWN);
        ev.m_keyCode = code;
        ev.SetEventObject(to ? to : combo);
        (to ? to : combo)->ProcessWindowEvent(ev);
    }
    // Follows the toolkit's order: a key-down with the upper-case code first, then, only if that
    // was not used up, a char event with the original case. For example, type('m') sends 'M' down
    // and then 'm' as a char.
    void type(wxChar c, wxWindow* to = nullptr) {
        wxKeyEvent down(wxEVT_KEY_DOWN);
        down.m_keyCode = wxToupper(c);
        down.m_uniChar = wxToupper(c);
        wxWindow* w = to ? to : combo;
        down.SetEventObject(w);
        if (w->ProcessWindowEvent(down)) return;  // used up
        wxKeyEvent ch(wxEVT_CHAR);
        ch.m_keyCode = c;
        ch.m_uniChar = c;
        ch.SetEventObject(w);
        w->ProcessWindowEvent(ch);
    }
    // Texts of the rows the combo currently lists after filtering, read through
    // GXRowSource::lineText.
    std::vector<std::string> shownTexts() {
        std::vector<std::string> out;
        for (const auto& l : *combo->rows()) out.push_back(GXRowSource::lineText(l));
        return out;
    }

    wxFrame* frame = nullptr;
    GXCombo* combo = nullptr;
    EventLog log;
};

}  // namespace

TEST_F(ComboTest, KeysKnownUnknownAndEmpty) {
    GXCombo* fresh = new GXCombo(frame, false);
    EXPECT_EQ(fresh->getKey(), "");
    EXPECT_EQ(fresh->GetName(), "comboBox");

    combo->setKey("2");
    EXPECT_EQ(combo->getValue(), "Medium");
    EXPECT_EQ(combo->getKey(), "2");
    EXPECT_EQ(combo->getText(), "Medium");
    // An unknown key becomes the shown value itself, and the key is kept.
    combo->setKey("9");
    EXPECT_EQ(combo->getValue(), "9");
    EXPECT_EQ(combo->getKey(), "9");
    combo->setKey(" 3\t");  // keys are trimmed
    EXPECT_EQ(combo->getValue(), "High");
    EXPECT_EQ(combo->getKey(), "3");
    combo->setKey("");
    EXPECT_EQ(combo->getValue(), "");
    EXPECT_EQ(combo->getKey(), "");
    EXPECT_EQ(combo->popup->GetSelection(), wxNOT_FOUND);

    // Two rows now share key "2", and setKey shows the one added later.
    combo->addRow("2", "Middle");
    EXPECT_EQ(combo->rows()->size(), 4u);
    combo->setKey("2");
    EXPECT_EQ(combo->getValue(), "Middle");

    // A row with an empty key keeps it.
    combo->addRow("", "None");
    combo->addRow(" 7 ", "Seven");
    combo->setKey("7");
    EXPECT_EQ(combo->getValue(), "Seven");
    // Row 4 is "None", the row with the empty key. With the stored key cleared, rowText(-1) reads
    // the selected row's text.
    combo->popup->SetSelection(4);
    combo->key.clear();
    EXPECT_EQ(combo->getKey(), "");
    EXPECT_EQ(combo->popup->rowText(-1), "None");
    EXPECT_EQ(combo->getKey(), "");
    EXPECT_EQ(combo->getValue(), "None");
    // The key " 7 " was stored trimmed.
    EXPECT_EQ(GXRowSource::lineKey(combo->rows()->at(5)), "7");
    EXPECT_TRUE(log.events.empty());
}

TEST_F(ComboTest, FilterByPrefix) {
    // Matching ignores case, so "HI" matches "High". filter returns false when no row matches, and
    // on a combo without rows, whose rows() stays null.
    EXPECT_TRUE(combo->filter("m"));
    EXPECT_EQ(shownTexts(), std::vector<std::string>{"Medium"});
    EXPECT_TRUE(combo->filter("HI"));
    EXPECT_EQ(shownTexts(), std::vector<std::string>{"High"});
    EXPECT_TRUE(combo->filter(""));
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"Low", "Medium", "High"}));
    EXPECT_FALSE(combo->filter("x"));
    EXPECT_TRUE(shownTexts().empty());
    GXCombo* empty = new GXCombo(frame, 10, 60, 100, 28);
    EXPECT_FALSE(empty->filter("a"));
    EXPECT_EQ(empty->rows(), nullptr);
}

TEST_F(ComboTest, TypingNarrowsAndKeepsCase) {
    // The first typed letter opens the list and selects its first remaining row.
    type('m');
    EXPECT_TRUE(combo->IsPopupShown());
    EXPECT_EQ(combo->getValue(), "m");
    EXPECT_EQ(shownTexts(), std::vector<std::string>{"Medium"});
    EXPECT_EQ(combo->popup->GetSelection(), 0);
    type('e');
    EXPECT_EQ(combo->getValue(), "me");
    key(WXK_BACK);
    key(WXK_BACK);
    EXPECT_EQ(combo->getValue(), "");
    EXPECT_EQ(shownTexts().size(), 3u);
    key(WXK_LEFT);  // navigation types nothing
    key(WXK_F5);
    key(WXK_SHIFT);
    EXPECT_EQ(combo->getValue(), "");
    key(WXK_NUMPAD7);  // the keypad types its digits
    EXPECT_EQ(combo->getValue(), "7");
    key(WXK_ESCAPE);
    EXPECT_FALSE(combo->IsPopupShown());
    EXPECT_EQ(combo->getValue(), "");  // back to the last value set

    // "MediumM" matches no row; Escape still restores the value set before typing.
    combo->setValue("Medium");
    type('M');
    EXPECT_EQ(combo->getValue(), "MediumM");
    EXPECT_TRUE(shownTexts().empty());
    key(WXK_ESCAPE);
    EXPECT_EQ(combo->getValue(), "Medium");
    EXPECT_TRUE(log.events.empty());

    key(WXK_DOWN);  // opens with every row
    EXPECT_TRUE(combo->IsPopupShown());
    EXPECT_EQ(shownTexts().size(), 3u);
    key(WXK_ESCAPE);
}

// Each case resets the key, clears the log, acts, and then checks the events, key, text and open
// state. Any list left open is closed so the next case starts closed.
TEST_F(ComboTest, EventTable) {
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> events;
        std::string key, text;
        bool open;
    } cases[] = {
        {"return closed", [&] { key(WXK_RETURN); }, {"kb|return"}, "", "", false},
        {"return open",
         [&] {
             type('h');
             key(WXK_RETURN);
         },
         {"kb|return"}, "3", "h", true},  // the key of the list's current row
        {"keypad enter",
         [&] {
             type('h');
             key(WXK_NUMPAD_ENTER);
         },
         {"nav|return", "|select"}, "3", "High", false},
        {"tab",
         [&] {
             type('l');
             key(WXK_TAB);
         },
         {"nav|return", "|select"}, "1", "Low", false},
        {"click",
         [&] {
             // Opens the list and selects row 1 ("Medium"), then releases the mouse inside the
             // popup to pick it.
             combo->OnButtonClick();
             pump(30);
             combo->popup->SetSelection(1);
             wxMouseEvent move(wxEVT_MOTION);  // the toolkit wants the pointer inside first
             move.SetPosition(wxPoint(5, 5));
             move.SetEventObject(combo->popup);
             combo->popup->ProcessWindowEvent(move);
             wxMouseEvent up(wxEVT_LEFT_UP);
             up.SetPosition(wxPoint(5, 5));
             up.SetEventObject(combo->popup);
             combo->popup->ProcessWindowEvent(up);
         },
         {"|select"}, "2", "Medium", false},
        {"escape",
         [&] {
             combo->setValue("before");
             type('m');
             key(WXK_ESCAPE);
         },
         {}, "", "before", false},
        {"keys from the list window",
         [&] {
             type('m');
             type('e', combo->popup);
             key(WXK_NUMPAD_ENTER, combo->popup);
         },
         {"nav|return", "|select"}, "2", "Medium", false},
        {"return from the list window", [&] {
             type('m');
             key(WXK_RETURN, combo->popup);
         },
         {"kb|return"}, "2", "m", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        combo->setKey("");
        log.events.clear();
        c.act();
        std::erase(log.events, "setFocus|");  // the window may get its first focus meanwhile
        EXPECT_EQ(log.events, c.events);
        EXPECT_EQ(combo->getKey(), c.key);
        EXPECT_EQ(combo->getValue(), c.text);
        EXPECT_EQ(combo->IsPopupShown(), c.open);
        if (combo->IsPopupShown()) combo->HidePopup();
    }
    // Every reported event names the combo as its source.
    for (void* s : log.sources) EXPECT_EQ(s, combo);
}

// With no listener, Return picks the highlighted row and closes the list instead of reporting
// "kb".
TEST_F(ComboTest, ReturnWithoutListenerPicksTheRow) {
    combo->setListener(nullptr);
    type('h');
    key(WXK_RETURN);
    EXPECT_FALSE(combo->IsPopupShown());
    EXPECT_EQ(combo->getKey(), "3");
    EXPECT_EQ(combo->getValue(), "High");
}

TEST_F(ComboTest, FocusReportsOnce) {
    auto* other = new wxButton(frame, wxID_ANY, "x", wxPoint(10, 200));
    // The focus is moved away first, so the combo's SetFocus is a real change and must report
    // once.
    other->SetFocus();
    pump(30);
    log.events.clear();
    combo->SetFocus();
    pump(50);
    EXPECT_EQ(log.events, std::vector<std::string>{"setFocus|"});
    // A read-only combo keeps the focus itself and reports it too.
    auto* ro = new GXCombo(frame, true);
    EventLog roLog;
    ro->setListener(&roLog);
    // A synthetic focus event with the button as the previous window stands in for the read-only
    // combo getting the focus.
    wxFocusEvent got(wxEVT_SET_FOCUS, ro->GetId());
    got.SetEventObject(ro);
    got.SetWindow(other);
    ro->ProcessWindowEvent(got);
    EXPECT_EQ(roLog.events, std::vector<std::string>{"setFocus|"});
}

TEST_F(ComboTest, SharedRowSourceDestroyedInTurn) {
    auto* a = new GXCombo(frame, 10, 60, 100, 28);
    a->addRow("x", "Ex");
    GXRowSource* shared = a->rowSource;
    auto* b = new GXCombo(frame, 10, 100, 100, 28);
    b->setRowSource(shared);
    // Setting the same source twice adds no reference, and passing null leaves b's source in
    // place, as the later reads through b show.
    b->setRowSource(shared);  // again: still held
    b->setRowSource(nullptr);
    EXPECT_EQ(shared->refCount, 2);
    // Destroying a releases its reference; b still reads the rows.
    a->Destroy();
    EXPECT_EQ(shared->refCount, 1);
    b->setKey("x");
    EXPECT_EQ(b->getValue(), "Ex");
    EXPECT_EQ(b->rows()->size(), 1u);
    b->Destroy();
}

TEST_F(ComboTest, ShowAllRowSwitchesQueries) {
    MemoryRecordSource src;
    src.addTable("active", {"id", "name"}, {{"1", "Ann"}});
    src.addTable("all", {"id", "name"}, {{"1", "Ann"}, {" 2 ", "Bob"}});
    auto* rs = new GXRowSource;
    rs->activeQuery = "active";
    rs->allQuery = "all";
    rs->toggleRow = true;
    // Lines are "key\ttext". Reloading without a record source keeps them as they are.
    rs->lines = {"5\tkept"};
    rs->reload();  // no data source: rows stay
    EXPECT_EQ(rs->lines, std::vector<std::string>{"5\tkept"});
    setRecordSource(&src);
    rs->reload();
    // With a source, the active query's rows follow a switch row keyed -100.
    EXPECT_EQ(rs->lines, (std::vector<std::string>{"-100\t<Show All>", "1\tAnn"}));
    combo->setRowSource(rs);
    combo->OnButtonClick();
    combo->popup->SetSelection(0);
    // Picking the switch row loads the all query, with " 2 " stored trimmed, and relabels the row.
    // The key stays empty.
    key(WXK_NUMPAD_ENTER);
    EXPECT_EQ(log.events, std::vector<std::string>{"nav|return"});  // no "select" for the switch row
    EXPECT_TRUE(rs->showAll);
    EXPECT_EQ(rs->lines, (std::vector<std::string>{"-100\t<Show Active>", "1\tAnn", "2\tBob"}));
    EXPECT_EQ(combo->getKey(), "");
    // A failing query keeps the rows and "show all" with them, and tells the user.
    CaughtBoxes boxes;
    rs->activeQuery = "missing";
    combo->OnButtonClick();
    combo->popup->SetSelection(0);
    key(WXK_NUMPAD_ENTER);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Unknown query: missing"});
    EXPECT_EQ(rs->lines.size(), 3u);
    EXPECT_TRUE(rs->showAll);
    EXPECT_THROW(rs->toggle(), OMException);
    EXPECT_TRUE(rs->showAll);
    // Without a data source nothing is reloaded, so nothing switches.
    setRecordSource(nullptr);
    rs->toggle();
    EXPECT_TRUE(rs->showAll);
    EXPECT_EQ(rs->lines.front(), "-100\t<Show Active>");
}

TEST_F(ComboTest, SelectorFills) {
    MemoryRecordSource src;
    src.addTable("people", {"id", "name"}, {{"", "(none)"}, {" ", "blank"}, {"7", "Ann"}, {"8", "Bob"}});
    auto* sel = new GXSelector(frame, 10, 60, 150, 28, 0, 0);
    // With no data source or an empty query name, no rows are loaded.
    sel->fill("people");  // no data source yet
    EXPECT_EQ(sel->rows(), nullptr);
    setRecordSource(&src);
    sel->fill("");
    EXPECT_EQ(sel->rows(), nullptr);
    sel->fill("people");
    EXPECT_EQ(sel->rows()->size(), 4u);
    // The initial pick is "7"/"Ann", passing over the rows keyed "" and " ".
    EXPECT_EQ(sel->getKey(), "7");
    EXPECT_EQ(sel->getValue(), "Ann");
    {
        CaughtBoxes boxes;
        sel->fill("nope");
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"Unknown query: nope"});
    }
    // Removing the record source keeps the loaded rows.
    setRecordSource(nullptr);
    EXPECT_EQ(sel->rows()->size(), 4u);
    auto* ro = new GXSelector(frame);
    EXPECT_TRUE(ro->readOnly);
}

TEST_F(ComboTest, RowsAreDrawnWithTheCurrentRowHighlighted) {
    // Row height is the character height plus 3.
    EXPECT_EQ(combo->popup->rowHeight, combo->GetCharHeight() + 3);
    combo->OnButtonClick();
    pump(30);
    combo->popup->SetSelection(0);
    const int h = combo->popup->rowHeight;
    wxBitmap bmp(200, 2 * h);
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    combo->popup->drawRow(dc, wxRect(0, 0, 200, h), 0);
    combo->popup->drawRow(dc, wxRect(0, h, 200, h), 1);
    // Index 7 is past the three rows, so the unselected row's background at x = 150 stays white.
    combo->popup->drawRow(dc, wxRect(0, h, 200, h), 7);  // past the rows: nothing
    dc.SelectObject(wxNullBitmap);
    const wxImage img = bmp.ConvertToImage();
    // The selected row is filled with (0, 50, 200), and its text is light, while the other row's
    // text is dark.
    EXPECT_EQ(wxColour(img.GetRed(150, 1), img.GetGreen(150, 1), img.GetBlue(150, 1)), wxColour(0, 50, 200));
    bool white = false, black = false;
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < h; ++y) {
            white |= img.GetRed(x, y) > 200 && img.GetBlue(x, y) > 200;
            black |= img.GetRed(x, y + h) < 60 && img.GetBlue(x, y + h) < 60;
        }
    EXPECT_TRUE(white);  // the text of the current row
    EXPECT_TRUE(black);  // the text of another row
    EXPECT_EQ(wxColour(img.GetRed(150, h + 1), img.GetGreen(150, h + 1), img.GetBlue(150, h + 1)), *wxWHITE);
    combo->HidePopup();
}

TEST_F(ComboTest, TextFollowsTheOpenList) {
    combo->setValue("Low");
    EXPECT_EQ(combo->getText(), "Low");
    combo->setValue("");
    // Typing opens the list over "High". Reading the text then applies the current row, which sets
    // the key to "3" and clears listOpened.
    type('h');  // the list is open over "High"
    EXPECT_TRUE(combo->listOpened);
    EXPECT_EQ(combo->getText(), "High");  // reading the text applies the current row
    EXPECT_EQ(combo->key, "3");
    EXPECT_FALSE(combo->listOpened);
    combo->HidePopup();
    combo->setValue("some text");
    // focusText selects the whole text, from 0 to 9 for "some text".
    combo->focusText();
    pump(30);
    long from = -1, to = -1;
    combo->GetSelection(&from, &to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, long(std::string("some text").size()));
}
