// List items of forms.
#include "core/OMException.h"
#include "gx/GXButton.h"
#include "gx/GXCustomForm.h"
#include "gx/GXGlobals.h"
#include "gx/GXOwnerView.h"
#include "gx/ZZOwnerList.h"
#include "GridFixture.h"
#include "TempHome.h"
#include "tests/net/ScriptServer.h"

// Checks that a list item with fields and titles becomes a GXOwnerView whose rows come from brace
// notation, and that an item with only titles gives an empty list.
TEST(GridFormTest, FixedLayoutListWithRowsFromBraceNotation) {
    // Records assertion texts for the whole test: the constructor clears texts left from earlier
    // tests, and the destructor puts the previous handler back.
    CaughtAsserts asserts;
    GXCustomForm form(nullptr, "List", "");
    form.addItem("colours", "", "", GXFT_LISTBOX, 0, 20, 180, 110);
    form.items.back().fields = {"name", "id"};
    form.items.back().titles = {"Name", "Id"};
    // Cells follow the order of fields, not of the text, so {id:7,name:red} becomes the row
    // {"red", "7"}; the id values are expected as the row keys.
    form.items.back().text = "[{id:7,name:red},{id:9,name:blue}]";
    // No fields and no text: the list gets its one column from titles alone, and no rows.
    form.addItem("empty", "", "", GXFT_LISTBOX, 0, 140, 150, 40);
    form.items.back().titles = {"Only"};
    runModal(form, {[&] {
        auto* view = dynamic_cast<GXOwnerView*>(form.items[0].control);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetRect(), wxRect(90, 20, 180, 110));
        EXPECT_EQ(view->columnNames, (std::vector<std::string>{"Name", "Id"}));
        EXPECT_EQ(view->header->getColumn(1).width, 100);
        EXPECT_EQ(view->header->getColumn(1).alignment, 0);
        EXPECT_EQ(view->list->rows,
                  (std::vector<std::vector<std::string>>{{"red", "7"}, {"blue", "9"}}));
        EXPECT_EQ(view->rowKeys, (std::vector<std::string>{"7", "9"}));
        // With no row selected the value is empty; selecting row 1 makes it that row's key, "9".
        EXPECT_EQ(form.getValue("colours"), "");
        view->list->selectRow(1);
        EXPECT_EQ(form.getValue("colours"), "9");

        auto* empty = dynamic_cast<GXOwnerView*>(form.items[1].control);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->list->rowCount(), 0);
        EXPECT_EQ(empty->columnNames, std::vector<std::string>{"Only"});
        form.Close();
    }});
    EXPECT_TRUE(CaughtAsserts::all().empty());
}

// A text that ends early gives the rows that were complete, and no row of
// what was cut off.
TEST(GridFormTest, CutOffBraceNotationGivesTheCompleteRows) {
    CaughtAsserts asserts;
    using Rows = std::vector<std::vector<std::string>>;
    // Each case pairs a text with the rows and keys it should give.
    const struct {
        std::string text;
        Rows rows;
        std::vector<std::string> keys;
    } cases[] = {
        {"[{id:7,name:red},{id:9,name:blue}]", {{"red", "7"}, {"blue", "9"}}, {"7", "9"}},
        {"[{id:7,name:red},{id:9,name:bl", {{"red", "7"}}, {"7"}},
        {"[{id:7,name:red},{id:9,name:blue}", {{"red", "7"}, {"blue", "9"}}, {"7", "9"}},
        {"[{id:7,name:red", {}, {}},
        {"[{id:7,", {}, {}},
    };
    GXCustomForm form(nullptr, "Lists", "");
    // Each list is 80 high and starts 85 below the previous one, so no two lists overlap.
    int y = 0;
    for (const auto& c : cases) {
        form.addItem("list", "", "", GXFT_LISTBOX, 0, y, 180, 80);
        form.items.back().fields = {"name", "id"};
        form.items.back().titles = {"Name", "Id"};
        form.items.back().text = c.text;
        y += 85;
    }
    runModal(form, {[&] {
        // Case i is items[i], because each case added exactly one item in order.
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].text);
            auto* view = dynamic_cast<GXOwnerView*>(form.items[i].control);
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->list->rows, cases[i].rows);
            EXPECT_EQ(view->rowKeys, cases[i].keys);
        }
        form.Close();
    }});
    EXPECT_TRUE(CaughtAsserts::all().empty());
}

TEST(GridFormTest, RowLayoutGivesTheListARowOfItsOwn) {
    CaughtAsserts asserts;
    GXCustomForm form(nullptr, "Rows", "");
    // Items of size 0 are placed by the form's row layout, and the row breaks take item slots too:
    // the text is items[1], the list items[2], the button items[3] and the check box items[5].
    form.addRowBreak();
    form.addItem("name", "Name:", "", GXFT_TEXT, 0, 0, 0, 0);
    // The empty piece between the two tabs gives no column, so the titles are File, Size, Kind.
    form.addItem("File\tSize\t\tKind", "", "", GXFT_LISTBOX, 0, 0, 0, 0);
    form.addButton("go", "Go");
    form.addRowBreak();
    form.addCheckBox("c", "Again", 0, 0, 0, 0);
    runModal(form, {[&] {
        auto* view = dynamic_cast<GXOwnerView*>(form.items[2].control);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->columnNames, (std::vector<std::string>{"File", "Size", "Kind"}));
        auto* edit = dynamic_cast<wxWindow*>(form.items[1].control);
        auto* button = dynamic_cast<wxWindow*>(form.items[3].control);
        auto* check = dynamic_cast<wxWindow*>(form.items[5].control);
        const wxRect list = view->GetRect();
        EXPECT_GE(list.y, edit->GetRect().GetBottom() + 5);     // below the text row
        EXPECT_GE(button->GetPosition().y, list.GetBottom() + 5);  // the button on the next row
        EXPECT_GT(check->GetPosition().y, button->GetPosition().y);
        EXPECT_EQ(list.x, 5);
        EXPECT_EQ(list.width, form.GetClientSize().x - 10);  // stretched across
        EXPECT_GT(list.height, 20 + 2 * view->list->rowHeight);
        // Inside the view the rows sit under a header 20 pixels high, and the header spans the
        // view's client width.
        EXPECT_EQ(view->list->GetPosition(), wxPoint(0, 20));
        EXPECT_EQ(view->header->GetSize(), wxSize(view->GetClientSize().x, 20));

        // The list takes the room the form gets.
        const int before = list.height;
        // The form grows by 40 by 60, and the list is expected to take all 60 pixels of the new
        // height.
        form.SetSize(form.GetSize() + wxSize(40, 60));
        pump(50);
        EXPECT_EQ(view->GetRect().height, before + 60);
        form.Close();
    }});
    EXPECT_TRUE(CaughtAsserts::all().empty());
}

// A shown form makes no list window for a report item: the showing fetches
// the report into the form's file, and the body reaches no list.
TEST(GridFormTest, ShownReportItemFetchesAtShowingAndFillsNoList) {
    CaughtAsserts asserts;
    const std::string body = "[{id:1,name:fetched}]";
    // One canned reply whose Content-Length matches the body exactly, so the whole body is read as
    // the report.
    ScriptServer server(
        {sendBytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)});
    getGXGlobals()->reportServer = "http://127.0.0.1:" + std::to_string(server.port());
    GXCustomForm form(nullptr, "Report", "");
    form.addItem("r", "", "", GXFT_REPORT, 0, 0, 0, 0);
    form.addItem("colours", "", "", GXFT_LISTBOX, 0, 20, 180, 110);
    form.items.back().fields = {"name"};
    form.items.back().titles = {"Name"};
    form.items.back().text = "[{id:7,name:red}]";
    const int rc = runModal(form, {[&] {
        const GXFormField& report = form.items[0];
        // A report item is expected to make no control, window or label.
        EXPECT_EQ(report.control, nullptr);
        EXPECT_EQ(report.window, nullptr);
        EXPECT_EQ(report.label, nullptr);
        const std::string request = server.request();
        // Only the request line is compared; the headers after the first CRLF are cut off.
        EXPECT_EQ(request.substr(0, request.find("\r\n")),
                  "GET /scripts/reports.php?dw=glines&rid=21&params= HTTP/1.1");
        ASSERT_FALSE(form.reportFile.empty());
        // The fetched body lands unchanged in the form's report file, while the list keeps the
        // rows of its own text.
        EXPECT_EQ(TempHome::read(form.reportFile), body);
        auto* view = dynamic_cast<GXOwnerView*>(form.items[1].control);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->list->rows, std::vector<std::vector<std::string>>{{"red"}});

        // A refresh from the shown form with no server there: the failure is
        // shown and the list keeps its rows.
        getGXGlobals()->reportServer = "http://127.0.0.1:" + std::to_string(closedPort());
        // Catches the message boxes shown while it lives, so the failure can be counted instead of
        // blocking the test.
        CaughtBoxes boxes;
        EXPECT_TRUE(form.handleGXEvent(nullptr, "refresh", ""));
        EXPECT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(view->list->rows, std::vector<std::vector<std::string>>{{"red"}});
        form.Close();
    }});
    // Ending the form through Close gives kCancel as the result of the showing.
    EXPECT_EQ(rc, GXDialog::kCancel);

    // A report that cannot be fetched reaches the caller of the showing; the
    // form is not shown.
    getGXGlobals()->reportServer.clear();
    GXCustomForm failing(nullptr, "Report", "");
    failing.addItem("r", "", "", GXFT_REPORT, 0, 0, 0, 0);
    // If the form is shown anyway, the timer ends its modal loop after 3 seconds with -1, so the
    // test cannot hang.
    wxTimer guard;  // a form shown after all is ended, not left open
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (failing.IsModal()) failing.EndModal(-1);
    });
    guard.StartOnce(3000);
    // The fetch error is expected to reach the caller of showModal as an OMException, before the
    // form appears.
    EXPECT_THROW(failing.showModal(), OMException);
    guard.Stop();
    EXPECT_FALSE(failing.IsShown());
    EXPECT_TRUE(CaughtAsserts::all().empty());
}
