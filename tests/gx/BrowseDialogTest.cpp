// The browse dialog over real folders, alone and opened by a folder picker.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/uiaction.h>

#include <filesystem>

#include "core/FileHelper.h"
#include "gx/GXButton.h"
#include "gx/GXDialogBrowseFiles.h"
#include "gx/GXDirPicker.h"
#include "gx/GXEdit.h"
#include "gx/GXListCtrl.h"
#include "gx/GXStatic.h"
#include "gx/GXText.h"
#include "PickerTestUtil.h"
#include "WxTestUtil.h"

namespace {

// Item texts in list order, for comparing whole listings.
std::vector<std::string> entries(GXListCtrl* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->GetItemCount(); ++i) out.push_back(fromWx(list->GetItemText(i)));
    return out;
}

// Searches from the first item for an exact text and gives -1 when absent.
long indexOf(GXListCtrl* list, const std::string& text) { return list->FindItem(-1, toWx(text)); }

void select(GXListCtrl* list, const std::string& text) {
    const long i = indexOf(list, text);
    // An ASSERT in a void helper ends only this helper; the failure is recorded and the calling
    // test goes on.
    ASSERT_GE(i, 0) << text;
    list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// Double click or Return on an entry.
void activate(GXListCtrl* list, long item) {
    // Sends the activation event straight to the list's handlers, so no mouse or focus is needed;
    // an index of -1 stands for "no entry".
    wxListEvent ev(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
    ev.SetEventObject(list);
    ev.m_itemIndex = item;
    list->ProcessWindowEvent(ev);
}

// ... on the selected entry.
void activate(GXListCtrl* list) { activate(list, list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)); }

// A key-down for Return delivered to the window's own handlers, as the enter handling of the edit
// fields needs.
void pressReturn(wxWindow* w) {
    wxKeyEvent ev(wxEVT_KEY_DOWN);
    ev.m_keyCode = WXK_RETURN;
    ev.SetEventObject(w);
    w->ProcessWindowEvent(ev);
}

// The left mouse button released over a button.
void releaseOver(wxWindow* button) {
    // A left-button release at the button's centre; the up button is driven this way.
    wxMouseEvent ev(wxEVT_LEFT_UP);
    ev.SetPosition(wxPoint(button->GetClientSize().x / 2, button->GetClientSize().y / 2));
    ev.SetEventObject(button);
    button->ProcessWindowEvent(ev);
}

// Gives null when no bottom button has that action; callers use the result directly.
GXButton* bottomButton(GXDialog* dlg, const std::string& action) {
    for (GXButton* b : dlg->bottomButtons)
        if (b->action == action) return b;
    return nullptr;
}

// Records what the toolkit logs while it lives.
class LogCatcher : public wxLog {
public:
    // Becomes the active log target and puts the previous one back when destroyed, so catchers
    // must end in reverse order.
    LogCatcher() { previous = wxLog::SetActiveTarget(this); }
    ~LogCatcher() override { wxLog::SetActiveTarget(previous); }
    std::vector<std::string> texts;

protected:
    // Records messages of every level.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { texts.push_back(fromWx(msg)); }

private:
    wxLog* previous = nullptr;
};

// Presses the picker's "..." button; steps run in turn inside the browse
// dialog's modal loop. A dialog still open 5 s after the last step is ended
// with -1 so that a failing test cannot hang.
void browseWith(GXDirPicker* picker, std::vector<std::function<void(GXDialogBrowseFiles*)>> steps) {
    // Steps live on the heap because the queued calls run inside the modal loop that clickButton
    // enters.
    auto remaining = std::make_shared<std::vector<std::function<void(GXDialogBrowseFiles*)>>>(std::move(steps));
    // The function captures its own shared pointer, a cycle broken by clearing it after the dialog
    // closes. A queued call that fires after that finds it empty and does nothing.
    auto next = std::make_shared<std::function<void()>>();
    *next = [remaining, next]() {
        GXDialogBrowseFiles* dlg = openBrowseDialog();
        // When no browse dialog is open the remaining steps are not run.
        if (remaining->empty() || !dlg) return;
        auto step = remaining->front();
        remaining->erase(remaining->begin());
        step(dlg);
        // The next step is queued rather than called, so the events of the current step are
        // handled first.
        if (!remaining->empty()) wxTheApp->CallAfter([next] {
            if (*next) (*next)();
        });
    };
    wxTimer guard;
    // Ends whatever browse dialog is still open with -1 when the timer fires.
    guard.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        if (GXDialogBrowseFiles* dlg = openBrowseDialog()) dlg->EndModal(-1);
    });
    // Armed once, before the button press, and stopped once clickButton returns, after the modal
    // loop has ended.
    guard.StartOnce(5000);
    wxTheApp->CallAfter([next] {
        if (*next) (*next)();
    });
    clickButton(picker->browseButton);
    guard.Stop();
    *next = nullptr;
}

}  // namespace

class BrowseTest : public ::testing::Test {
protected:
    FolderTree tree;
    // A folder name given as escaped bytes; the tests expect it back byte for byte in the listing,
    // in getPath and on disk.
    const std::string gruesse = "Gr\xC3\xBC\xC3\x9F" "e";
};

// The list is made only when the dialog is shown, so its checks run in runModal's first step.
TEST_F(BrowseTest, LayoutAndFirstListing) {
    GXDialogBrowseFiles dlg(nullptr, "Browse");
    EXPECT_EQ(dlg.GetSize(), wxSize(435, 230));
    EXPECT_EQ(dlg.GetName(), "dialog");
    EXPECT_EQ(dlg.GetTitle(), "Browse");
    EXPECT_TRUE(dlg.HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(dlg.GetMinClientSize(), wxSize(420, 200));
    EXPECT_EQ(dlg.list, nullptr);  // made when shown
    std::string chosen;
    int rc = runModal(dlg, {[&] {
                                ASSERT_NE(dlg.list, nullptr);
                                const wxSize c = dlg.GetClientSize();
                                EXPECT_EQ(dlg.list->GetPosition(), wxPoint(10, 40));
                                // The list takes the client size minus 20 wide and 100 high: at
                                // 600 by 300 it becomes 580 by 200.
                                EXPECT_EQ(dlg.list->GetSize(), wxSize(c.x - 20, c.y - 100));
                                EXPECT_TRUE(dlg.list->HasFlag(wxLC_SMALL_ICON));
                                EXPECT_TRUE(dlg.list->HasFlag(wxLC_EDIT_LABELS));
                                EXPECT_TRUE(dlg.list->HasFlag(wxLC_SINGLE_SEL));
                                EXPECT_EQ(dlg.list->listener, &dlg);
                                EXPECT_EQ(dlg.lookInLabel->GetLabel(), "Look in:");
                                EXPECT_EQ(dlg.lookInLabel->GetPosition(), wxPoint(10, 10));
                                EXPECT_EQ(dlg.pathEdit->GetPosition(), wxPoint(50, 10));
                                EXPECT_EQ(dlg.pathEdit->listener, nullptr);
                                EXPECT_EQ(dlg.upButton->GetPosition(), wxPoint(280, 10));
                                EXPECT_EQ(dlg.upButton->GetSize(), wxSize(20, 20));
                                EXPECT_EQ(dlg.upButton->action, "upFolder");
                                EXPECT_EQ(dlg.nameLabel->GetLabel(), "Object Name:");
                                EXPECT_EQ(dlg.nameLabel->GetPosition(), wxPoint(10, c.y - 30));
                                EXPECT_EQ(dlg.nameEdit->GetPosition(), wxPoint(80, c.y - 30));
                                EXPECT_TRUE(dlg.nameEdit->HasFlag(wxTE_PROCESS_ENTER));
                                // The bottom row sits 30 above the client bottom. At 600 by 300
                                // the row is at y 270, and cancel at x 530 is the width minus 70.
                                EXPECT_EQ(bottomButton(&dlg, "ok")->GetPosition(), wxPoint(c.x - 135, c.y - 30));
                                // The root's folders, without dot-folders.
                                EXPECT_EQ(dlg.currentFolder, "");
                                for (const char* known : {"tmp", "usr", "etc"})
                                    EXPECT_NE(indexOf(dlg.list, known), -1) << known;
                                for (const std::string& e : entries(dlg.list)) {
                                    EXPECT_NE(e[0], '.') << e;
                                    EXPECT_TRUE(std::filesystem::is_directory("/" + e)) << e;
                                }
                                EXPECT_EQ(dlg.getPath(), "");  // nothing selected yet
                                select(dlg.list, "tmp");
                                chosen = dlg.getPath();
                            },
                            [&] {
                                // A larger dialog lays its parts out again.
                                dlg.SetClientSize(600, 300);
                                EXPECT_TRUE(pumpUntil([&] { return dlg.list->GetSize() == wxSize(580, 200); }));
                                EXPECT_EQ(dlg.nameLabel->GetPosition(), wxPoint(10, 270));
                                EXPECT_EQ(dlg.nameEdit->GetPosition(), wxPoint(80, 270));
                                EXPECT_EQ(bottomButton(&dlg, "cancel")->GetPosition(), wxPoint(530, 270));
                                clickButton(bottomButton(&dlg, "ok"));
                            }});
    EXPECT_EQ(rc, 5100);
    EXPECT_EQ(chosen, "/tmp");
    EXPECT_EQ(dlg.getPath(), "/tmp");
}

TEST_F(BrowseTest, OkWithoutSelectionGivesTheCurrentFolder) {
    GXDialogBrowseFiles dlg(nullptr, "Browse");
    int rc = runModal(dlg, {[&] { clickButton(bottomButton(&dlg, "ok")); }});
    // At the root with nothing selected, getPath gives the root's empty path.
    EXPECT_EQ(rc, 5100);
    EXPECT_EQ(dlg.getPath(), "");
}

TEST_F(BrowseTest, WalksAFolderTree) {
    GXDialogBrowseFiles dlg(nullptr, "Browse");
    const std::vector<std::string> top = {gruesse, "alpha", "beta"};  // no dot-folder, no plain file
    int rc = runModal(dlg, {[&] {
                                dlg.pathEdit->setValue("/nowhere");
                                pressReturn(dlg.pathEdit);  // nobody listens to the path field
                                EXPECT_EQ(dlg.currentFolder, "");
                                // A folder typed into the name field and confirmed with Return is
                                // entered.
                                dlg.nameEdit->setValue(tree.dir);
                                pressReturn(dlg.nameEdit);
                                EXPECT_EQ(dlg.currentFolder, tree.dir);
                                EXPECT_EQ(entries(dlg.list), top);
                                EXPECT_EQ(dlg.pathEdit->getValue(), "/nowhere");  // not filled
                            },
                            [&] {
                                // Selecting alone does not navigate, but getPath then joins the
                                // current folder and the selected entry.
                                select(dlg.list, "beta");  // selecting changes nothing
                                pump(20);
                                EXPECT_EQ(dlg.currentFolder, tree.dir);
                                EXPECT_EQ(entries(dlg.list), top);
                                EXPECT_EQ(dlg.getPath(), tree.dir + "/beta");
                                // Inside beta nothing is selected, so getPath is the folder
                                // itself.
                                activate(dlg.list);
                                EXPECT_EQ(dlg.currentFolder, tree.dir + "/beta");
                                EXPECT_EQ(entries(dlg.list), std::vector<std::string>{"inner"});
                                EXPECT_EQ(dlg.getPath(), tree.dir + "/beta");
                            },
                            [&] {
                                // Releasing the mouse over the up button moves to the parent
                                // folder.
                                releaseOver(dlg.upButton);
                                EXPECT_EQ(dlg.currentFolder, tree.dir);
                                EXPECT_EQ(entries(dlg.list), top);
                                select(dlg.list, gruesse);
                                clickButton(bottomButton(&dlg, "ok"));
                            }});
    EXPECT_EQ(rc, 5100);
    EXPECT_EQ(dlg.getPath(), tree.dir + "/" + gruesse);
    EXPECT_TRUE(FileHelper::fileExists(dlg.getPath()));
}

TEST_F(BrowseTest, RootAndEntryJoinWithOneSlash) {
    GXDialogBrowseFiles dlg(nullptr, "Browse");
    const std::vector<std::string> top = {gruesse, "alpha", "beta"};
    int rc = runModal(dlg, {[&] {
        const std::vector<std::string> root = entries(dlg.list);
        // A trailing slash lists the same folder, and joining still uses one slash.
        dlg.showFolder(tree.dir + "/");
        EXPECT_EQ(entries(dlg.list), top);
        select(dlg.list, "alpha");
        EXPECT_EQ(dlg.getPath(), tree.dir + "/alpha");
        activate(dlg.list);
        EXPECT_EQ(dlg.currentFolder, tree.dir + "/alpha");

        dlg.showFolder("/");
        EXPECT_EQ(entries(dlg.list), root);
        select(dlg.list, "tmp");
        EXPECT_EQ(dlg.getPath(), "/tmp");
        activate(dlg.list);
        EXPECT_EQ(dlg.currentFolder, "/tmp");
        // Removing the first five characters, "/tmp/", leaves the tree's own folder name, which
        // must be listed in /tmp.
        EXPECT_NE(indexOf(dlg.list, tree.dir.substr(5)), -1);
        // The parent of "/tmp" is the root, held as the empty path.
        releaseOver(dlg.upButton);  // up from /tmp is the root again
        EXPECT_EQ(dlg.currentFolder, "");
        EXPECT_EQ(entries(dlg.list), root);
        clickButton(bottomButton(&dlg, "cancel"));
    }});
    EXPECT_EQ(rc, 5101);
}

// An activation enters the entry it is for; with nothing selected it goes
// nowhere.
TEST_F(BrowseTest, ActivationEntersTheActivatedEntry) {
    GXDialogBrowseFiles dlg(nullptr, "Browse");
    // The activated entry wins over the selection; activation with no entry (-1) stays put
    // whatever is selected.
    const struct {
        const char* selected;  // null: none
        const char* activated;  // null: no entry
        std::string folder;
    } cases[] = {
        {"beta", "beta", "/beta"},
        {"alpha", "beta", "/beta"},
        {nullptr, "beta", ""},
        {"alpha", nullptr, ""},
        {nullptr, nullptr, ""},
    };
    int rc = runModal(dlg, {[&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.selected ? c.selected : "-") + " " + (c.activated ? c.activated : "-"));
            // Each case starts again from the tree's folder.
            dlg.showFolder(tree.dir);
            if (c.selected) select(dlg.list, c.selected);
            activate(dlg.list, c.activated ? indexOf(dlg.list, c.activated) : -1);
            EXPECT_EQ(dlg.currentFolder, tree.dir + c.folder);
        }
        clickButton(bottomButton(&dlg, "cancel"));
    }});
    EXPECT_EQ(rc, 5101);
}

// A missing folder and a plain file are still taken as the current folder and shown as empty
// lists. getPath gives them back, and no message box or log line is produced.
TEST_F(BrowseTest, UnreadableFoldersListNothingAndReportNothing) {
    GXDialogBrowseFiles dlg(nullptr, "Browse");
    CaughtBoxes boxes;
    LogCatcher logs;
    int rc = runModal(dlg, {[&] {
        for (const std::string& bad : {tree.dir + "/missing", tree.dir + "/plain.txt"}) {
            SCOPED_TRACE(bad);
            dlg.showFolder(tree.dir);
            ASSERT_GT(dlg.list->GetItemCount(), 0);
            dlg.showFolder(bad);
            EXPECT_EQ(dlg.currentFolder, bad);
            EXPECT_EQ(dlg.list->GetItemCount(), 0);
            EXPECT_EQ(dlg.getPath(), bad);
        }
        // Lets queued events run, so that any deferred message would be caught before the checks.
        pump(50);
        clickButton(bottomButton(&dlg, "cancel"));
    }});
    EXPECT_EQ(rc, 5101);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{});
    EXPECT_EQ(logs.texts, std::vector<std::string>{});
}

class DirPickerBrowseTest : public BrowseTest {
protected:
    void SetUp() override {
        // The picker lives in a real shown frame. Its field is preset so a cancelled browse can be
        // checked to leave it unchanged, and its events go to the log.
        frame = new wxFrame(nullptr, wxID_ANY, "picker", wxPoint(50, 50), wxSize(500, 200));
        picker = new GXDirPicker(frame, 10, 10, 400, 24);
        picker->edit->setValue("/keep/me");
        picker->setListener(&log);
        frame->Show();
        pumpUntil([&] { return frame->IsShownOnScreen(); });
    }
    void TearDown() override {
        // Destroy is deferred, so events are pumped to let it take place.
        frame->Destroy();
        pump(20);
    }
    // Enters the tree's folder by its name field.
    void enterTree(GXDialogBrowseFiles* dlg) {
        dlg->nameEdit->setValue(tree.dir);
        pressReturn(dlg->nameEdit);
    }
    wxFrame* frame = nullptr;
    GXDirPicker* picker = nullptr;
    EventLog log;
};

TEST_F(DirPickerBrowseTest, CancelLeavesTheFieldAndSendsNothing) {
    bool opened = false;
    browseWith(picker, {[&](GXDialogBrowseFiles* dlg) {
        opened = true;
        EXPECT_EQ(dlg->GetTitle(), "Browse");
        // The dialog is parented to the picker and starts at the root, not at the field's path.
        EXPECT_EQ(dlg->GetParent(), picker);
        EXPECT_EQ(dlg->currentFolder, "");  // not the path in the field
        enterTree(dlg);
        select(dlg->list, "alpha");
        clickButton(bottomButton(dlg, "cancel"));
    }});
    EXPECT_TRUE(opened);
    // No browse dialog may be left open once the button press returns.
    EXPECT_EQ(openBrowseDialog(), nullptr);
    EXPECT_EQ(picker->getValue(), "/keep/me");
    EXPECT_EQ(log.events, std::vector<std::string>{});
}

TEST_F(DirPickerBrowseTest, OkWritesThePathAndReportsAChange) {
    browseWith(picker, {[&](GXDialogBrowseFiles* dlg) {
        enterTree(dlg);
        select(dlg->list, "alpha");
        clickButton(bottomButton(dlg, "ok"));
    }});
    EXPECT_EQ(picker->getValue(), tree.dir + "/alpha");
    // An ok writes the joined path and sends one change event with the picker as source.
    EXPECT_EQ(log.events, std::vector<std::string>{"|changed"});
    EXPECT_EQ(log.sources, std::vector<void*>{picker});

    log.events.clear();
    browseWith(picker, {[&](GXDialogBrowseFiles* dlg) {
        enterTree(dlg);
        select(dlg->list, "beta");
        activate(dlg->list);  // into beta; nothing selected there
        clickButton(bottomButton(dlg, "ok"));
    }});
    EXPECT_EQ(picker->getValue(), tree.dir + "/beta");
    EXPECT_EQ(log.events, std::vector<std::string>{"|changed"});

    // With no listener no event is recorded: the log holds only the one event from the previous
    // browse.
    picker->setListener(nullptr);
    browseWith(picker, {[&](GXDialogBrowseFiles* dlg) {
        enterTree(dlg);
        select(dlg->list, gruesse);
        clickButton(bottomButton(dlg, "ok"));
    }});
    EXPECT_EQ(picker->getValue(), tree.dir + "/" + gruesse);
    EXPECT_EQ(log.events.size(), 1u);
}

// Real pointer input: a double click enters a folder, a click on the
// up-folder picture goes back.
TEST_F(BrowseTest, MouseWalksTheTree) {
    GXDialogBrowseFiles dlg(nullptr, "Browse");
    wxUIActionSimulator sim;
    // Simulated input needs the dialog on screen; the pauses let it be raised and drawn.
    int rc = runModal(dlg, {[&] {
        dlg.Raise();
        dlg.showFolder(tree.dir);
        pumpUntil([&] { return dlg.IsShownOnScreen(); });
        pump(150);
        wxRect r;
        // The item rectangle is in list client coordinates, so it is turned into screen
        // coordinates before the move.
        ASSERT_TRUE(dlg.list->GetItemRect(indexOf(dlg.list, "beta"), r));
        sim.MouseMove(dlg.list->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
        pump(60);
        sim.MouseDblClick();
        EXPECT_TRUE(pumpUntil([&] { return dlg.currentFolder == tree.dir + "/beta"; }));
        EXPECT_EQ(entries(dlg.list), std::vector<std::string>{"inner"});
        wxWindow* up = dlg.upButton;
        sim.MouseMove(up->ClientToScreen(wxPoint(up->GetClientSize().x / 2, up->GetClientSize().y / 2)));
        pump(60);
        sim.MouseClick();
        EXPECT_TRUE(pumpUntil([&] { return dlg.currentFolder == tree.dir; }));
        clickButton(bottomButton(&dlg, "ok"));
    }});
    EXPECT_EQ(rc, 5100);
    EXPECT_EQ(dlg.getPath(), tree.dir);
}

// Real keys and clicks: one entry is selected at a time, and Return enters
// the selected one.
TEST_F(BrowseTest, KeysAndClicksKeepOneSelection) {
    GXDialogBrowseFiles dlg(nullptr, "Browse");
    wxUIActionSimulator sim;
    auto clickEntry = [&](const std::string& text, int modifiers) {
        wxRect r;
        ASSERT_TRUE(dlg.list->GetItemRect(indexOf(dlg.list, text), r)) << text;
        sim.MouseMove(dlg.list->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
        pump(60);
        if (modifiers) sim.KeyDown(WXK_CONTROL, modifiers);
        sim.MouseClick();
        if (modifiers) sim.KeyUp(WXK_CONTROL, modifiers);
        pump(300);  // the next press is no double click
    };
    int rc = runModal(dlg, {[&] {
        dlg.Raise();
        dlg.showFolder(tree.dir);
        pumpUntil([&] { return dlg.IsShownOnScreen(); });
        pump(150);
        clickEntry("alpha", 0);
        // A Control-click on beta after alpha still leaves one selection, as the list is
        // single-select.
        clickEntry("beta", wxMOD_CONTROL);
        EXPECT_EQ(dlg.list->GetSelectedItemCount(), 1);
        EXPECT_EQ(dlg.list->getSelectedText(), "beta");
        // Return enters the selected entry, as activation does.
        sim.Char(WXK_RETURN);
        EXPECT_TRUE(pumpUntil([&] { return dlg.currentFolder == tree.dir + "/beta"; })) << dlg.currentFolder;
        EXPECT_EQ(entries(dlg.list), std::vector<std::string>{"inner"});
        clickButton(bottomButton(&dlg, "cancel"));
    }});
    EXPECT_EQ(rc, 5101);
}
