/*
 * Tests GXFormField description parsing and the GXCustomForm built from such fields. The form
 * tests cover values, fixed and row layout, message forms from showMessage with a remembered
 * switch-off, and report fetching into a private file. Forms run modally, either through runModal
 * steps or through FormAnswer. FormAnswer is queued before a blocking call and finds the open
 * modal form from inside its event loop.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/dcclient.h>

#include <memory>

#include "core/OMException.h"
#include "gx/GXButton.h"
#include "gx/GXCheckBox.h"
#include "gx/GXCombo.h"
#include "gx/GXCustomForm.h"
#include "gx/GXEdit.h"
#include "gx/GXGlobals.h"
#include "gx/GXStatic.h"
#include "TempHome.h"
#include "tests/net/ScriptServer.h"
#include "WxTestUtil.h"

namespace {

// Returns the first top-level GXCustomForm that is currently modal, or null.
GXCustomForm* openForm() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* f = dynamic_cast<GXCustomForm*>(w); f && f->IsModal()) return f;
    return nullptr;
}

// Looks only at direct children; a null match accepts the first child of type T.
template <class T>
T* childOf(wxWindow* parent, const std::function<bool(T*)>& match = nullptr) {
    for (wxWindow* w : parent->GetChildren())
        if (auto* t = dynamic_cast<T*>(w); t && (!match || match(t))) return t;
    return nullptr;
}

GXButton* buttonOf(wxWindow* parent, const std::string& action) {
    // Finds a child button by its action string rather than its label.
    return childOf<GXButton>(parent, [&](GXButton* b) { return b->action == action; });
}

// Answers the next showMessage form from inside its modal loop, looking for
// it for up to 5 s. A form that cannot be answered as asked is cancelled, so
// that the test fails instead of waiting for ever.
struct FormAnswer : std::enable_shared_from_this<FormAnswer> {
    // Whether to tick the form's check box before answering.
    bool tick;
    // The action of the button to click, or "close" to use the close box.
    std::string how;
    std::string* seenText;
    // Retries at 20 ms each; 250 tries give the 5-second limit.
    int tries = 0;

    void attempt() {
        GXCustomForm* f = openForm();
        if (!f) {
            if (++tries >= 250) {
                ADD_FAILURE() << "no form to answer";
                return;
            }
            wxMilliSleep(20);
            // Rescheduling through CallAfter instead of sleeping in a loop lets the event loop
            // run, so the modal loop that showMessage starts can come up between tries.
            // shared_from_this keeps the object alive across the retries.
            wxTheApp->CallAfter([self = shared_from_this()] { self->attempt(); });
            return;
        }
        // Reads the form's "m" field, which the tests expect to hold the message text.
        if (seenText) *seenText = f->getValue("m");
        auto* box = childOf<GXCheckBox>(f);
        GXButton* button = how == "close" ? nullptr : buttonOf(f, how);
        if ((tick && !box) || (how != "close" && !button)) {
            ADD_FAILURE() << "the form has no " << (tick && !box ? "check box" : how + " button");
            // Ending the form here makes the test fail instead of waiting on a form nobody
            // answers.
            f->EndModal(5101);
            return;
        }
        if (tick) box->setBool(true);
        if (how == "close")
            f->Close();
        else
            clickButton(button);
    }
};

// Must be called before the blocking call it answers, because the queued attempt runs only once
// that call's modal loop processes events.
void answerForm(bool tick, const std::string& how, std::string* seenText = nullptr) {
    auto answer = std::make_shared<FormAnswer>();
    answer->tick = tick;
    answer->how = how;
    answer->seenText = seenText;
    wxTheApp->CallAfter([answer] { answer->attempt(); });
}

}  // namespace

// Words are key=value pairs, and quotes keep spaces inside a value. Names, values and caption
// prompts come out lower case, while a prompt given as prompt keeps its case. Type names are
// matched without regard to case, and an unknown type gives -1. Unset positions default to 100,
// 100, 100 x 20, and w and h work as width and height. A height that is not a number gives -1.
// parse always resets key to "".
TEST(GXFormFieldTest, ParseDescriptions) {
    struct Case {
        std::string text;
        std::string name, prompt, value;
        int type, x, y, w, h;
    } cases[] = {
        {"prompt=Name: name=cust type=TEXT x=10 y=40", "cust", "Name:", "", 0, 10, 40, 100, 20},
        {"caption=Name: name=Cust", "cust", "name:", "", 0, 100, 100, 100, 20},
        {"type=sort prompt=Order", "", "Order", "", 3, 100, 100, 100, 20},
        {"type=checkbox width=50 height=x value=Yes", "", "", "yes", 14, 100, 100, 50, -1},
        {"type=gauge w=7 h=8", "", "", "", -1, 100, 100, 7, 8},
        {"type=Button prompt=\"Go on\"", "", "Go on", "", 4, 100, 100, 100, 20},
        {"", "", "", "", 0, 100, 100, 100, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        GXFormField f;
        f.key = "old";
        f.parse(c.text);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.prompt, c.prompt);
        EXPECT_EQ(f.text, c.value);
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ((std::vector<int>{f.x, f.y, f.w, f.h}), (std::vector<int>{c.x, c.y, c.w, c.h}));
        EXPECT_EQ(f.key, "");
    }
    GXFormField list;
    // columns is read as field,title pairs: "odd" has no partner and is dropped, and titles are
    // lower-cased. Event values are lower-cased too.
    list.parse("type=listbox columns=id,Number,name,Name,odd onclick=Open");
    EXPECT_EQ(list.type, 5);
    EXPECT_EQ(list.fields, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(list.titles, (std::vector<std::string>{"number", "name"}));
    EXPECT_EQ(list.events.at("onclick"), "open");

    // Unlike parse, typeFromName matches exact lower-case names only, so "Text" and "" give -1.
    const std::pair<std::string, int> names[] = {
        {"text", 0}, {"edit", 0}, {"date", 1}, {"selector", 2}, {"sort", 3}, {"button", 4}, {"listbox", 5},
        {"dpicker", 6}, {"password", 7}, {"static", 9}, {"textbox", 10}, {"checkbox", 14}, {"Text", -1}, {"", -1},
    };
    for (const auto& [n, code] : names) EXPECT_EQ(GXFormField::typeFromName(n), code) << n;
}

// addButton stores its two arguments the other way round: name "OK", prompt "ok". getValue answers
// "error!" for any item that has no control yet.
TEST(GXCustomFormTest, ItemsAndValues) {
    GXCustomForm form(nullptr, "Form", "unused");
    EXPECT_EQ(form.GetSize(), wxSize(300, 400));
    EXPECT_EQ(form.reportPath, "/scripts/reports.php");
    form.addItem("a", "A:", "k1", 0, 50, 10, 120, 24);
    EXPECT_EQ(form.items[0].x, 10);
    form.addCheckBox("c", "Check", 10, 40, 100, 20);
    form.addItem("hidden", "", "", 15, 0, 0, 0, 0);
    form.items.back().text = "secret";
    form.addButton("ok", "OK");
    EXPECT_EQ(form.items.back().name, "OK");
    EXPECT_EQ(form.items.back().prompt, "ok");
    form.addRowBreak();
    EXPECT_EQ(form.getValue("a"), "error!");  // no controls before the showing

    int rc = runModal(form, {[&] {
        EXPECT_EQ(form.getValue("a"), "");  // the item's (empty) text follows its key
        EXPECT_EQ(form.getValue("c"), "false");
        EXPECT_FALSE(form.isTrue("c"));
        EXPECT_EQ(form.getValue("hidden"), "secret");
        EXPECT_EQ(form.getValue("nothing"), "error!");
        EXPECT_EQ(form.getValue(""), "error!");  // the row break has no control
        // Values are tab-separated in item order. The check box ignores its slot, extra values are
        // dropped, and an empty string changes nothing.
        form.setValues("x\t\ttrue", 0);
        EXPECT_EQ(form.getValue("a"), "x");
        EXPECT_FALSE(form.isTrue("c"));  // a check box takes no key
        dynamic_cast<GXCheckBox*>(form.items[1].control)->setBool(true);
        EXPECT_TRUE(form.isTrue("c"));
        form.setValues("y\tfalse\tz\tw\tv\tu\tt", 0);  // more values than items
        EXPECT_EQ(form.getValue("a"), "y");
        form.setValues("", 0);
        EXPECT_EQ(form.getValue("a"), "y");
        auto* ok = dynamic_cast<GXButton*>(form.items[3].control);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->GetLabel(), "OK");
        clickButton(ok);
    }});
    EXPECT_EQ(rc, 5100);
}

// Items before the first row break sit at their own coordinates. With x = 0 the label goes to (10,
// y) at 80 wide and the control to x = 90. With x = 10 the label is as wide as its text and the
// control follows 5 pixels after it. A static item (type 9) has only a label.
TEST(GXCustomFormTest, FixedLayoutBeforeTheFirstRowBreak) {
    GXCustomForm form(nullptr, "Form", "");
    form.addItem("t", "Name:", "", 0, 0, 40, 100, 20);
    GXFormField sort;
    sort.parse("type=sort prompt=Order x=10 y=80");
    form.items.push_back(sort);
    form.addItem("s", "A label", "", 9, 0, 120, 90, 20);
    int rc = runModal(form, {[&] {
        GXFormField& t = form.items[0];
        ASSERT_NE(t.label, nullptr);
        EXPECT_EQ(t.label->GetPosition(), wxPoint(10, 40));
        EXPECT_EQ(t.label->GetSize().x, 80);
        EXPECT_EQ(dynamic_cast<wxWindow*>(t.control)->GetPosition(), wxPoint(90, 40));
        EXPECT_EQ(t.window, dynamic_cast<wxWindow*>(t.control));

        GXFormField& s = form.items[1];
        wxClientDC dc(&form);
        dc.SetFont(s.label->GetFont());
        const int width = dc.GetTextExtent("Order").x;
        EXPECT_EQ(s.label->GetSize().x, width);
        EXPECT_EQ(dynamic_cast<wxWindow*>(s.control)->GetPosition(), wxPoint(10 + width + 5, 80));

        EXPECT_EQ(form.items[2].control, nullptr);
        EXPECT_EQ(form.items[2].label->GetPosition(), wxPoint(10, 120));
        form.Close();
    }});
    EXPECT_EQ(rc, 5101);
}

// A form with no bottom buttons and only a row break opens at 300 x 200.
TEST(GXCustomFormTest, NarrowFormOpensAt300By200) {
    GXCustomForm form(nullptr, "Form", "");
    form.removeBottomButton("ok");
    form.removeBottomButton("cancel");
    form.addRowBreak();
    wxSize size;
    runModal(form, {[&] {
        size = form.GetSize();
        form.Close();
    }});
    EXPECT_EQ(size, wxSize(300, 200));
}

// Each test starts with a single message and empty app state. TempHome gives the settings a
// private home.
class ShowMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        getGXGlobals()->messages = {GXMessElement("The file exists. Overwrite it?")};
        getGXAppState()->values.clear();
    }
    void TearDown() override { getGXGlobals()->messages.clear(); }
    TempHome home;  // the form stores its key in the settings
};

// OK returns true and Cancel or close return false. Only a ticked OK turns the message's show flag
// off, and no form stays open afterwards.
TEST_F(ShowMessageTest, Answers) {
    struct Case {
        bool tick;
        std::string how;
        bool result, stillShown;
    } cases[] = {
        {true, "ok", true, false}, {false, "ok", true, true}, {true, "cancel", false, true},
        {false, "cancel", false, true}, {true, "close", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how + (c.tick ? " ticked" : ""));
        getGXGlobals()->clearMessageShows();
        std::string seen;
        answerForm(c.tick, c.how, &seen);
        EXPECT_EQ(getGXGlobals()->showMessage(0), c.result);
        EXPECT_EQ(seen, "The file exists. Overwrite it?");
        EXPECT_EQ(getGXGlobals()->messages[0].show, c.stillShown);
        EXPECT_EQ(openForm(), nullptr);
    }
}

// A ticked OK switches the message off. It is saved as "0," under "messages", and after reloading
// its show flag is false. Then showMessage returns true at once, since no form is shown.
TEST_F(ShowMessageTest, SwitchedOffIsRememberedAndSkipsTheForm) {
    answerForm(true, "ok");
    ASSERT_TRUE(getGXGlobals()->showMessage(0));
    getGXAppState()->setMessageStates("messages");
    ASSERT_TRUE(getGXAppState()->write("Quendrix", "Zorvik"));

    getGXGlobals()->clearMessageShows();
    GXAppState fresh;
    fresh.read("Quendrix", "Zorvik");
    EXPECT_EQ(fresh.getString("messages", ""), "0,");
    getGXAppState()->values = fresh.values;
    getGXAppState()->getMessageStates("messages");
    EXPECT_FALSE(getGXGlobals()->messages[0].show);
    EXPECT_TRUE(getGXGlobals()->showMessage(0));  // no form: nothing would answer it
}

TEST_F(ShowMessageTest, OutsideTheTable) {
    // Any index outside the one-message table must throw OMException with this message.
    for (int n : {1, -1, 1000}) {
        try {
            getGXGlobals()->showMessage(n);
            ADD_FAILURE() << n;
        } catch (const OMException& e) {
            EXPECT_EQ(e.message, "Message doesn't exist");
        }
    }
}

// Two report items (type 16) share one request, because the script server answers only once. The
// body lands in a file readable only by its owner (0600), and the form deletes the file when it is
// destroyed at the end of the block.
TEST(GXCustomFormReportTest, FetchesOnceIntoAPrivateFileThatGoesWithTheForm) {
    const std::string body = "line 1\nline 2";
    ScriptServer server({sendBytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)});
    getGXGlobals()->reportServer = "http://127.0.0.1:" + std::to_string(server.port());
    std::string file;
    {
        GXCustomForm form(nullptr, "Report", "");
        form.addItem("r", "", "", 16, 0, 0, 0, 0);
        form.addItem("r2", "", "", 16, 0, 0, 0, 0);  // the server answers one request only
        EXPECT_NO_THROW(form.refreshReport());
        const std::string request = server.request();
        EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /scripts/reports.php?dw=glines&rid=21&params= HTTP/1.1");
        file = form.reportFile;
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(TempHome::read(file), body);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    getGXGlobals()->reportServer.clear();
    if (access(file.c_str(), F_OK) == 0) {
        ADD_FAILURE() << file << " outlived its form";
        unlink(file.c_str());
    }
}

// Each malformed server throws from refreshReport. The "refresh" event still returns true and
// shows exactly one box. With a closed port, setValues triggers a fetch whose failure is shown the
// same way, and reportFile stays empty.
TEST(GXCustomFormReportTest, BadServersAreRefusedAndShownInEventHandlers) {
    GXCustomForm form(nullptr, "Report", "");
    form.addItem("r", "", "", 16, 0, 0, 0, 0);
    CaughtBoxes boxes;
    for (const std::string bad : {"", "ftp://host", "127.0.0.1", "http:///x", "file:///etc", "http://h:99999", "http://a@b"}) {
        SCOPED_TRACE(bad);
        getGXGlobals()->reportServer = bad;
        EXPECT_THROW(form.refreshReport(), OMException);
        boxes.texts.clear();
        EXPECT_TRUE(form.handleGXEvent(nullptr, "refresh", ""));
        EXPECT_EQ(boxes.texts.size(), 1u);
    }
    // A server that is not there: the network failure is shown too.
    getGXGlobals()->reportServer = "http://127.0.0.1:" + std::to_string(closedPort());
    boxes.texts.clear();
    form.setValues("a", 0);
    EXPECT_EQ(boxes.texts.size(), 1u);
    getGXGlobals()->reportServer.clear();
    EXPECT_TRUE(form.reportFile.empty());

    GXCustomForm plain(nullptr, "No report", "");  // without report items nothing is fetched
    EXPECT_NO_THROW(plain.refreshReport());
}

// After a row break, items flow in rows. A password item (type 7) gets the default prompt
// "Password:" and wxTE_PASSWORD. The check box lands below the first row, and type 1 builds a
// GXSelector. The first text field takes the focus.
TEST(GXCustomFormTest, RowLayout) {
    GXCustomForm form(nullptr, "Rows", "");
    form.addRowBreak();
    form.addItem("name", "Name:", "", 0, 0, 0, 0, 0);
    form.addItem("pw", "", "", 7, 0, 0, 80, 24);
    form.addRowBreak();
    form.addCheckBox("c", "Remember", 0, 0, 0, 0);
    form.addItem("d", "When:", "", 1, 0, 0, 0, 0);  // a selector in a row
    bool checked = false;
    runModal(form, {[&] {
        GXFormField& name = form.items[1];
        auto* edit = dynamic_cast<wxWindow*>(name.control);
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(name.label, nullptr);
        EXPECT_EQ(name.label->GetLabel(), "Name:");
        EXPECT_LT(name.label->GetPosition().x, edit->GetPosition().x);
        EXPECT_NE(name.label->GetPosition().y, 2000);  // moved by the row
        EXPECT_EQ(form.items[2].label->GetLabel(), "Password:");
        EXPECT_TRUE(dynamic_cast<wxWindow*>(form.items[2].control)->HasFlag(wxTE_PASSWORD));
        auto* check = dynamic_cast<wxWindow*>(form.items[4].control);
        EXPECT_GT(check->GetPosition().y, edit->GetPosition().y);
        EXPECT_NE(dynamic_cast<GXSelector*>(form.items[5].control), nullptr);
        EXPECT_EQ(form.getValue("d"), "");
        EXPECT_EQ(wxWindow::FindFocus(), edit);  // the first text field has the focus
        checked = true;
        form.Close();
    }});
    // An ASSERT inside the step returns early from it, so this flag shows the step ran all the way
    // to the end.
    EXPECT_TRUE(checked) << "the layout was not checked to the end";
}
