// Real pointer and keyboard input through the X server (needs the display
// to itself).
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "gx/GXButton.h"
#include "gx/GXCheckBox.h"
#include "gx/GXDialog.h"
#include "gx/GXEdit.h"
#include "gx/GXStatic.h"
#include "WxTestUtil.h"

namespace {

// Records every GX event as "event|data" and returns true for each. Button presses are also
// collected in a separate list, so a test can check both channels.
class ClickDialog : public GXDialog {
public:
    ClickDialog() : GXDialog(nullptr, "clicks", wxPoint(100, 100), wxSize(400, 300)) {}
    bool handleGXEvent(void*, const std::string& event, const std::string& data) override {
        log.events.push_back(event + "|" + data);
        return true;
    }
    void onButton(wxCommandEvent& event) override {
        // An action is recorded only when gxButtonAction yields a non-null string. The base
        // handler still runs afterwards, so the dialog's own button handling is kept.
        if (const std::string* a = gxButtonAction(event.GetEventObject())) pressed.push_back(*a);
        GXDialog::onButton(event);
    }
    EventLog log;
    std::vector<std::string> pressed;
};

// wxUIActionSimulator moves the pointer in screen coordinates, so the client-area centre is
// converted to them. For example, a 100 by 30 client area gives the client point (50, 15) before
// conversion.
wxPoint centreOf(wxWindow* w) { return w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2)); }

class ClickTest : public ::testing::Test {
protected:
    // Only the button, check box and label get the dialog as their listener. The dialog is shown
    // and raised, and the fixture waits until it is on screen before real pointer input is sent to
    // it.
    void SetUp() override {
        dlg = new ClickDialog;
        button = new GXButton(dlg, "Go", "go", 20, 20, 100, 30);
        check = new GXCheckBox(dlg, "Tick", 20, 70, 150, 25);
        label = new GXStatic(dlg, "Click me", 20, 110, 120, 25);
        edit = new GXEdit(dlg, 20, 150, 200, 28);
        for (GXField* f : std::initializer_list<GXField*>{button, check, label}) f->setListener(dlg);
        dlg->Show();
        dlg->Raise();
        pumpUntil([&] { return dlg->IsShownOnScreen(); });
        pump(150);
    }
    void TearDown() override {
        // Destroy defers deletion of a top-level window to idle time, and the pump lets that
        // deletion run before the next test creates a dialog.
        dlg->Destroy();
        pump(20);
    }
    // Moves first and pumps before clicking, so the press lands where the pointer has already
    // arrived rather than at its old place.
    void clickAt(wxPoint p) {
        sim.MouseMove(p);
        pump(40);
        sim.MouseClick();
        pump(80);
    }

    wxUIActionSimulator sim;
    ClickDialog* dlg = nullptr;
    GXButton* button = nullptr;
    GXCheckBox* check = nullptr;
    GXStatic* label = nullptr;
    GXEdit* edit = nullptr;
};

}  // namespace

TEST_F(ClickTest, ButtonReportsOnlyWhenReleasedOverIt) {
    clickAt(centreOf(button));
    ASSERT_TRUE(pumpUntil([&] { return !dlg->pressed.empty(); }));
    EXPECT_EQ(dlg->log.events, std::vector<std::string>{"button|go"});
    EXPECT_EQ(dlg->pressed, std::vector<std::string>{"go"});

    dlg->log.events.clear();
    dlg->pressed.clear();
    sim.MouseMove(centreOf(button));
    pump(40);
    sim.MouseDown();
    pump(40);
    // The offset of (250, 120) takes the pointer well outside the 100 by 30 button before the
    // release, so no event and no action may follow.
    sim.MouseMove(centreOf(button) + wxPoint(250, 120));
    pump(40);
    sim.MouseUp();
    pump(150);
    EXPECT_TRUE(dlg->log.events.empty());
    EXPECT_TRUE(dlg->pressed.empty());
}

TEST_F(ClickTest, CheckBoxAndLabelClicks) {
    // Clicks 8 pixels in from the left edge at mid-height rather than at the centre. The test
    // waits for two events, because the click is followed by a lostFocus report.
    clickAt(check->ClientToScreen(wxPoint(8, check->GetClientSize().y / 2)));
    ASSERT_TRUE(pumpUntil([&] { return dlg->log.events.size() >= 2; }));
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(dlg->log.events, (std::vector<std::string>{"onClick|CheckBox", "lostFocus|check"}));

    dlg->log.events.clear();
    clickAt(label->ClientToScreen(wxPoint(5, 5)));
    ASSERT_TRUE(pumpUntil([&] { return !dlg->log.events.empty(); }));
    EXPECT_EQ(dlg->log.events, std::vector<std::string>{"leftUp|Static"});
}

TEST_F(ClickTest, TypingAndReturnInAnEdit) {
    clickAt(centreOf(edit));
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == edit; }));
    dlg->log.events.clear();
    sim.Text("clip");
    pump(100);
    // Return in the edit reports a single "kb|return" and leaves the typed text in place. Clicking
    // the button afterwards moves the focus away, so the edit's lostFocus comes first.
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(pumpUntil([&] { return !dlg->log.events.empty(); }));
    EXPECT_EQ(edit->getValue(), "clip");
    EXPECT_EQ(dlg->log.events, std::vector<std::string>{"kb|return"});
    dlg->log.events.clear();
    clickAt(centreOf(button));
    ASSERT_TRUE(pumpUntil([&] { return !dlg->log.events.empty(); }));
    EXPECT_EQ(dlg->log.events.front(), "lostFocus|text");
}

#include "gx/GXCombo.h"
#include "gx/GXOwnerPopup.h"

namespace {

// Adds a three-row combo under the other fields and clicks 20 pixels inside its left edge to give
// it the focus. The log is then cleared so each test sees only its own events.
class ComboKeysTest : public ClickTest {
protected:
    void SetUp() override {
        ClickTest::SetUp();
        combo = new GXCombo(dlg, 20, 200, 200, 30);
        combo->addRow("1", "Low");
        combo->addRow("2", "Medium");
        combo->addRow("3", "High");
        combo->setListener(dlg);
        pump(100);
        clickAt(combo->ClientToScreen(wxPoint(20, combo->GetClientSize().y / 2)));
        pump(150);
        dlg->log.events.clear();
    }
    void TearDown() override {
        if (combo->IsPopupShown()) combo->HidePopup();
        ClickTest::TearDown();
    }
    // Removes focus noise from a copy of the log: exact "setFocus|" entries and every entry with
    // the "lostFocus|" prefix, which rfind at position 0 tests for.
    std::vector<std::string> events() {
        auto e = dlg->log.events;
        std::erase(e, "setFocus|");
        std::erase_if(e, [](const std::string& s) { return s.rfind("lostFocus|", 0) == 0; });
        return e;
    }
    GXCombo* combo = nullptr;
};

}  // namespace

// Typing "m" opens the list. The following "e" narrows it to the one row "Medium", which keypad
// Enter then picks.
TEST_F(ComboKeysTest, TypingNarrowsThenKeypadEnterPicks) {
    sim.Char('m');
    ASSERT_TRUE(pumpUntil([&] { return combo->IsPopupShown(); }));
    pump(100);
    sim.Char('e');
    ASSERT_TRUE(pumpUntil([&] { return combo->getValue() == "me"; })) << combo->getValue();
    EXPECT_EQ(combo->rows()->size(), 1u);
    sim.Char(WXK_NUMPAD_ENTER);
    ASSERT_TRUE(pumpUntil([&] { return !combo->IsPopupShown(); }));
    pump(50);
    EXPECT_EQ(combo->getKey(), "2");
    EXPECT_EQ(combo->getValue(), "Medium");
    EXPECT_EQ(events(), (std::vector<std::string>{"nav|return", "|select"}));
}

TEST_F(ComboKeysTest, EscapeRestoresAndReturnReportsKb) {
    combo->setValue("Low");
    // Shift+h appends "H" to "Low". Escape later closes the list and restores "Low" without
    // reporting an event of its own.
    sim.Char('h', wxMOD_SHIFT);
    ASSERT_TRUE(pumpUntil([&] { return combo->IsPopupShown(); }));
    pump(100);
    EXPECT_EQ(combo->getValue(), "LowH");  // the letter keeps its case
    sim.Char(WXK_RETURN);
    pump(150);
    EXPECT_TRUE(combo->IsPopupShown());  // Return with a listener leaves the list open
    EXPECT_EQ(events(), std::vector<std::string>{"kb|return"});
    sim.Char(WXK_ESCAPE);
    ASSERT_TRUE(pumpUntil([&] { return !combo->IsPopupShown(); }));
    pump(50);
    EXPECT_EQ(combo->getValue(), "Low");
    EXPECT_EQ(events(), std::vector<std::string>{"kb|return"});
}

TEST_F(ComboKeysTest, DownOpensAndAClickPicks) {
    sim.Char(WXK_DOWN);
    ASSERT_TRUE(pumpUntil([&] { return combo->IsPopupShown(); }));
    pump(150);
    EXPECT_EQ(combo->rows()->size(), 3u);
    wxWindow* list = combo->popup;
    // The third row's middle is 2 * rowHeight + rowHeight / 2 down the popup; a rowHeight of 20
    // gives 50. The pointer first moves 3 pixels above that point and then onto it, so the popup
    // sees motion inside before the click.
    const wxPoint row3 = list->ClientToScreen(wxPoint(20, combo->popup->rowHeight * 2 + combo->popup->rowHeight / 2));
    sim.MouseMove(row3 - wxPoint(0, 3));
    pump(50);
    sim.MouseMove(row3);
    pump(50);
    sim.MouseClick();
    ASSERT_TRUE(pumpUntil([&] { return !combo->IsPopupShown(); }));
    pump(50);
    EXPECT_EQ(combo->getKey(), "3");
    EXPECT_EQ(combo->getValue(), "High");
    EXPECT_EQ(events(), std::vector<std::string>{"|select"});
}
