/*
 * Tests GXDialog: the forced resize border, the row of bottom buttons and its layout, the modal
 * result codes, canFinish vetoing OK and the close box, modeless dialogs destroying themselves,
 * and the clearing of child listeners on destruction. ProbeDialog records button actions through
 * onButton and GX events through handleGXEvent. runModal and clickButton from the test utilities
 * drive the modal loop with scripted steps.
 */
#include <gtest/gtest.h>
#include <wx/bitmap.h>

#include "gx/GXButton.h"
#include "gx/GXDialog.h"
#include "gx/GXEdit.h"
#include "gx/GXField.h"
#include "gx/GXStatic.h"
#include "WxTestUtil.h"

namespace {

// Finds a bottom button by its action, or returns nullptr when none has it.
GXButton* bottom(GXDialog& d, const std::string& action) {
    for (GXButton* b : d.bottomButtons)
        if (b->action == action) return b;
    return nullptr;
}

// A dialog whose OK can be refused and whose life is observable.
class ProbeDialog : public GXDialog {
public:
    // The optional flag is set by the destructor so a test can watch a modeless dialog go away.
    explicit ProbeDialog(bool* destroyed = nullptr)
        : GXDialog(nullptr, "Probe", wxDefaultPosition, wxSize(300, 200), 0), destroyed(destroyed) {}
    ~ProbeDialog() override {
        if (destroyed) *destroyed = true;
    }
    // The dialog asks this before finishing; the tests switch it off to hold the dialog open.
    bool canFinish() override { return allowFinish; }
    bool handleGXEvent(void*, const std::string& event, const std::string& data) override {
        events.push_back(event + "|" + data);
        return true;
    }
    void onButton(wxCommandEvent& event) override {
        // gxButtonAction yields null for sources that are not GX buttons, so only GX button
        // actions are recorded before the base handler runs.
        if (const std::string* a = gxButtonAction(event.GetEventObject())) pressed.push_back(*a);
        GXDialog::onButton(event);
    }
    bool allowFinish = true;
    bool* destroyed;
    std::vector<std::string> events;
    std::vector<std::string> pressed;
};

}  // namespace

// Even with style 0 the dialog has a resize border. Both default buttons share id 150, and adding
// a button whose action already exists does nothing.
TEST(GXDialogTest, StyleAlwaysGetsResizeBorder) {
    GXDialog d(nullptr, "T", wxDefaultPosition, wxSize(300, 200), 0);
    EXPECT_TRUE(d.HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(d.GetTitle(), "T");
    ASSERT_EQ(d.bottomButtons.size(), 2u);
    EXPECT_EQ(d.bottomButtons[0]->GetLabel(), "OK");
    EXPECT_EQ(d.bottomButtons[1]->GetLabel(), "Cancel");
    EXPECT_EQ(d.bottomButtons[0]->GetId(), 150);
    EXPECT_EQ(d.bottomButtons[1]->GetId(), 150);
    d.addBottomButton("Again", "ok");  // an action only once
    EXPECT_EQ(d.bottomButtons.size(), 2u);
}

// Buttons are 60 x 20, and their tops are 30 above the client bottom. The last button sits 70 from
// the right edge and each earlier one 65 further left. A new button joins at the right end and
// pushes the others left.
TEST(GXDialogTest, BottomButtonPositions) {
    GXDialog d(nullptr, "T", wxDefaultPosition, wxSize(300, 200), 0);
    d.layout();
    const wxSize c = d.GetClientSize();
    EXPECT_EQ(bottom(d, "ok")->GetPosition(), wxPoint(c.x - 135, c.y - 30));
    EXPECT_EQ(bottom(d, "cancel")->GetPosition(), wxPoint(c.x - 70, c.y - 30));
    EXPECT_EQ(bottom(d, "ok")->GetSize(), wxSize(60, 20));

    d.addBottomButton("Help", "help");
    d.layout();
    EXPECT_EQ(bottom(d, "help")->GetPosition(), wxPoint(c.x - 70, c.y - 30));
    EXPECT_EQ(bottom(d, "cancel")->GetPosition(), wxPoint(c.x - 135, c.y - 30));
    EXPECT_EQ(bottom(d, "ok")->GetPosition(), wxPoint(c.x - 200, c.y - 30));

    d.removeBottomButton("help");
    d.removeBottomButton("nothing");
    d.removeBottomButton("ok");
    ASSERT_EQ(d.bottomButtons.size(), 1u);
    // Removing a button, or naming an action that does not exist, moves nothing until layout runs
    // again.
    EXPECT_EQ(bottom(d, "cancel")->GetPosition(), wxPoint(c.x - 135, c.y - 30));  // until the next layout
    d.layout();
    EXPECT_EQ(bottom(d, "cancel")->GetPosition(), wxPoint(c.x - 70, c.y - 30));
}

// OK ends with 5100, while Cancel and the close box end with 5101. Cancel still ends the dialog
// when canFinish refuses. d.modal stays set after the loop returns.
TEST(GXDialogTest, ShowModalResults) {
    struct Case {
        const char* what;
        bool allowFinish;
        std::function<void(ProbeDialog&)> act;
        int expected;
    } cases[] = {
        {"ok", true, [](ProbeDialog& d) { clickButton(bottom(d, "ok")); }, 5100},
        {"cancel", true, [](ProbeDialog& d) { clickButton(bottom(d, "cancel")); }, 5101},
        {"close box", true, [](ProbeDialog& d) { d.Close(); }, 5101},
        {"cancel refused finish", false, [](ProbeDialog& d) { clickButton(bottom(d, "cancel")); }, 5101},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeDialog d;
        d.allowFinish = c.allowFinish;
        EXPECT_EQ(runModal(d, {[&] { c.act(d); }}), c.expected);
        EXPECT_TRUE(d.modal);
    }
}

// A refused OK and a close box both leave the dialog modal. The third step then allows finishing,
// and OK ends it with 5100. pressed shows "ok" twice because closing is not a button.
TEST(GXDialogTest, CanFinishHoldsTheDialogOpen) {
    ProbeDialog d;
    d.allowFinish = false;
    bool stillOpen = false;
    int rc = runModal(d, {
                             [&] { clickButton(bottom(d, "ok")); },
                             [&] { d.Close(); },
                             [&] {
                                 stillOpen = d.IsModal();
                                 d.allowFinish = true;
                                 clickButton(bottom(d, "ok"));
                             },
                         });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(rc, 5100);
    EXPECT_EQ(d.pressed, (std::vector<std::string>{"ok", "ok"}));
}

// A plain wxButton with wxID_OK and a GX button with another action both leave the dialog open. A
// GXBitmapButton whose action is "ok" ends it, so the action decides the result, not the id.
TEST(GXDialogTest, OnlyGXButtonsCount) {
    ProbeDialog d;
    auto* plainOk = new wxButton(&d, wxID_OK, "plain");
    auto* other = new GXButton(&d, "Other", "other");
    wxBitmap bmp(16, 16);
    auto* picture = new GXBitmapButton(&d, "ok", bmp, 0, 0, 24, 24);
    bool openAfterOthers = false;
    int rc = runModal(d, {
                             [&] { clickButton(plainOk); },
                             [&] { clickButton(other); },
                             [&] {
                                 openAfterOthers = d.IsModal();
                                 clickButton(picture);
                             },
                         });
    EXPECT_TRUE(openAfterOthers);
    EXPECT_EQ(rc, 5100);
    EXPECT_EQ(d.pressed, (std::vector<std::string>{"other", "ok"}));
}

// OK, Cancel and the close box each make a shown modeless dialog delete itself. When canFinish
// refuses, OK and close are ignored and only Cancel destroys it.
TEST(GXDialogTest, ModelessDialogDestroysItself) {
    const std::function<void(ProbeDialog*)> acts[] = {
        [](ProbeDialog* d) { clickButton(bottom(*d, "ok")); },
        [](ProbeDialog* d) { clickButton(bottom(*d, "cancel")); },
        [](ProbeDialog* d) { d->Close(); },
    };
    for (size_t i = 0; i < std::size(acts); ++i) {
        SCOPED_TRACE(i);
        bool destroyed = false;
        auto* d = new ProbeDialog(&destroyed);
        d->Show();
        pump(20);
        acts[i](d);
        EXPECT_TRUE(pumpUntil([&] { return destroyed; }));
    }
    // Refused: stays until Cancel.
    bool destroyed = false;
    auto* d = new ProbeDialog(&destroyed);
    d->allowFinish = false;
    d->Show();
    clickButton(bottom(*d, "ok"));
    d->Close();
    pump(30);
    EXPECT_FALSE(destroyed);
    clickButton(bottom(*d, "cancel"));
    EXPECT_TRUE(pumpUntil([&] { return destroyed; }));
}

namespace {
// A field that notes when its listener goes away.
struct WatchedField : wxWindow, GXField {
    // Sets the listener field directly, so the constructor writes no log entry.
    WatchedField(wxWindow* parent, GXEventListener* l, std::vector<std::string>* log)
        : wxWindow(parent, wxID_ANY), log(log) {
        listener = l;
    }
    // The entry records whether a listener was still set when the window was destroyed.
    ~WatchedField() override { log->push_back(listener ? "destroyed with listener" : "destroyed cleared"); }
    void setListener(GXEventListener* l) override {
        log->push_back(l ? "set" : "cleared");
        GXField::setListener(l);
    }
    void setWindowName(const std::string&) override {}
    std::vector<std::string>* log;
};
}  // namespace

// The log must show the listener cleared through setListener before the child is destroyed.
// Clearing listeners first keeps focus changes during teardown from reaching a half-destroyed
// dialog.
TEST(GXDialogTest, ListenersAreClearedBeforeChildrenGo) {
    std::vector<std::string> log;
    auto* d = new ProbeDialog;
    new WatchedField(d, d, &log);
    auto* edit = new GXEdit(d, 10, 10, 100, 20);
    EXPECT_EQ(edit->listener, d);
    d->Show();
    edit->SetFocus();
    pump(30);
    delete d;  // a focus change while the children go must not reach the dialog
    EXPECT_EQ(log, (std::vector<std::string>{"cleared", "destroyed cleared"}));
}

// A GX button with no listener still reaches the dialog's onButton, but handleGXEvent receives
// nothing.
TEST(GXDialogTest, ButtonWithoutListenerStillReachesOnButton) {
    ProbeDialog d;
    auto* b = new GXButton(&d, "Go", "go", 5, 5, 60, 20);
    EXPECT_EQ(b->listener, nullptr);
    clickButton(b);
    EXPECT_EQ(d.pressed, std::vector<std::string>{"go"});
    EXPECT_TRUE(d.events.empty());
}

// An EventLog answers empty strings for every query it does not override.
TEST(GXEventListenerTest, DefaultsAreEmpty) {
    EventLog l;
    EXPECT_EQ(l.getName(), "");
    EXPECT_EQ(l.getKey(), "");
    EXPECT_EQ(l.getValue("x"), "");
    EXPECT_EQ(l.getTitle(), "");
}
