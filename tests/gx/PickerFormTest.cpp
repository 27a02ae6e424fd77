// Forms with date, selector and folder items.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "gx/GXButton.h"
#include "gx/GXCombo.h"
#include "gx/GXCustomForm.h"
#include "gx/GXDatePicker.h"
#include "gx/GXDirPicker.h"
#include "gx/GXEdit.h"
#include "gx/GXStatic.h"
#include "gx/MemoryRecordSource.h"
#include "PickerTestUtil.h"
#include "WxTestUtil.h"

namespace {

// Registers a data source for one test.
struct SourceScope {
    // Declared before the form, the source stays registered for the form's whole life. The
    // destructor resets it to nullptr, so no later test sees this test's source.
    explicit SourceScope(RecordSource* s) { setRecordSource(s); }
    ~SourceScope() { setRecordSource(nullptr); }
};

}  // namespace

// Types 1 and 6 yield a date picker and a folder picker, as the casts below check. Although x is
// given as 0, the label lands at x 10 and is 80 wide, and the control follows at 10 + 80 = 90,
// keeping the given y.
TEST(PickerFormTest, FixedLayoutMakesDateAndFolderPickers) {
    AssertCatcher asserts;
    GXCustomForm form(nullptr, "Pickers", "");
    form.addItem("when", "Date:", "2016-02-29", 1, 0, 40, 100, 24);
    form.addItem("where", "Folder:", "", 6, 0, 80, 300, 24);
    // The unreadable start value is refused, so this picker keeps its default of today without
    // raising a toolkit assertion.
    form.addItem("never", "Bad date:", "not a date", 1, 0, 120, 100, 24);
    int rc = runModal(form, {[&] {
        const GXFormField& date = form.items[0];
        auto* picker = dynamic_cast<GXDatePicker*>(date.control);
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->GetPosition(), wxPoint(90, 40));
        ASSERT_NE(date.label, nullptr);
        EXPECT_EQ(date.label->GetLabel(), "Date:");
        EXPECT_EQ(date.label->GetPosition(), wxPoint(10, 40));
        EXPECT_EQ(date.label->GetSize().x, 80);
        EXPECT_EQ(form.getValue("when"), "2016-02-29");
        // The same date reads back in ISO form through getValue and as month/day/two-digit year
        // through getText.
        EXPECT_EQ(picker->getText(), "02/29/16");
        EXPECT_EQ(form.getValue("never"), dateToText(wxDateTime::Today()));  // the bad key is refused

        const GXFormField& folder = form.items[1];
        auto* dir = dynamic_cast<GXDirPicker*>(folder.control);
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(dir->GetPosition(), wxPoint(90, 80));
        EXPECT_EQ(dir->GetSize(), wxSize(300, 24));
        EXPECT_EQ(folder.label->GetLabel(), "Folder:");
        // The form reads an item's key, and GXDirPicker::getKey answers "error" whatever the edit
        // holds, while the picker's own getValue returns the edit text.
        EXPECT_EQ(form.getValue("where"), "error");  // a folder picker has no key
        dir->edit->setValue("/tmp");
        EXPECT_EQ(dir->getValue(), "/tmp");

        // setValues hands tab-separated pieces to the items in order, so this single piece reaches
        // only the first item, the date.
        form.setValues("2020-03-15", 0);
        EXPECT_EQ(form.getValue("when"), "2020-03-15");
        form.Close();
    }});
    EXPECT_EQ(rc, 5101);
    EXPECT_EQ(asserts.messages, std::vector<std::string>{});
}

// With zero geometry each item is placed by its row. A date item with a query becomes a selector
// filled from that query, and a folder item gets no control.
TEST(PickerFormTest, RowLayoutDateAndSelectorItemsAreFilledSelectors) {
    MemoryRecordSource src;
    src.addTable("colours", {"id", "name"}, {{"1", "red"}, {"2", "blue"}});
    src.addTable("sizes", {"id", "name"}, {{"s", "small"}, {"l", "large"}});
    SourceScope scope(&src);
    GXCustomForm form(nullptr, "Rows", "");
    form.addRowBreak();
    form.addItem("when", "When:", "", 1, 0, 0, 0, 0);
    // The query is set after addItem and the selector still gets its rows, so the rows are read no
    // earlier than when the form runs.
    form.items.back().query = "colours";
    form.addItem("size", "Size:", "l", 2, 0, 0, 0, 0);
    form.items.back().query = "sizes";
    form.addRowBreak();
    form.addItem("where", "Folder:", "", 6, 0, 0, 0, 0);
    int rc = runModal(form, {[&] {
        for (size_t i : {1u, 2u}) {
            SCOPED_TRACE(i);
            const GXFormField& f = form.items[i];
            auto* sel = dynamic_cast<GXSelector*>(f.control);
            ASSERT_NE(sel, nullptr);
            ASSERT_NE(sel->rows(), nullptr);
            EXPECT_EQ(sel->rows()->size(), 2u);
            ASSERT_NE(f.label, nullptr);
            EXPECT_LT(f.label->GetPosition().x, sel->GetPosition().x);
            EXPECT_NE(f.label->GetPosition().y, 2000);  // placed by the row
        }
        EXPECT_EQ(form.items[1].label->GetLabel(), "When:");
        // Each row is the table's id and name joined by a tab.
        EXPECT_EQ(*dynamic_cast<GXSelector*>(form.items[1].control)->rows(),
                  (std::vector<std::string>{"1\tred", "2\tblue"}));
        EXPECT_EQ(form.getValue("size"), "l");  // the item's key
        form.setValues("-\t2\ts", 0);  // the row break takes the first piece
        // Piece "2" matches row "2\tblue": the form reports the key, and the control's own
        // getValue reports the name.
        EXPECT_EQ(form.getValue("when"), "2");
        EXPECT_EQ(form.items[1].control->getValue(), "blue");
        EXPECT_EQ(form.getValue("size"), "s");
        // A folder item in a row gets its label only.
        EXPECT_EQ(form.items[4].control, nullptr);
        EXPECT_EQ(form.items[4].label->GetLabel(), "Folder:");
        form.Close();
    }});
    EXPECT_EQ(rc, 5101);
    // Each of the two queried tables was opened once.
    EXPECT_EQ(src.openCount, 2);
}

// The dialog's own OK and Cancel stand inside the fitted form, below its
// controls, placed as the dialog base places them, also after a resize; a
// real click on OK confirms the form.
TEST(PickerFormTest, BottomButtonsStayInsideTheForm) {
    AssertCatcher asserts;
    // The three layouts are fixed positions, row-placed items, and a fixed item followed by rows;
    // each case fills a fresh form.
    const struct {
        const char* layout;
        std::function<void(GXCustomForm&)> fill;
    } cases[] = {
        {"fixed",
         [](GXCustomForm& f) {
             f.addItem("when", "Date:", "2016-02-29", GXFT_DATE, 0, 40, 100, 24);
             f.addItem("where", "Folder:", "", GXFT_DIRPICKER, 0, 80, 300, 24);
             f.addItem("colours", "", "", GXFT_LISTBOX, 0, 120, 180, 110);
             f.items.back().titles = {"Name"};
         }},
        {"rows",
         [](GXCustomForm& f) {
             f.addRowBreak();
             f.addItem("name", "Name:", "", GXFT_TEXT, 0, 0, 0, 0);
             f.addItem("when", "Date:", "", GXFT_DATE, 0, 0, 0, 0);
             f.addRowBreak();
             f.addItem("where", "Folder:", "", GXFT_DIRPICKER, 0, 0, 0, 0);
             f.addItem("File\tSize", "", "", GXFT_LISTBOX, 0, 0, 0, 0);
             f.addCheckBox("c", "Again", 0, 0, 0, 0);
         }},
        {"mixed",
         [](GXCustomForm& f) {
             f.addItem("where", "Folder:", "", GXFT_DIRPICKER, 0, 150, 200, 24);
             f.addRowBreak();
             f.addItem("name", "Name:", "", GXFT_TEXT, 0, 0, 0, 0);
         }},
    };
    wxUIActionSimulator sim;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        GXCustomForm form(nullptr, "Buttons", "");
        c.fill(form);
        // at throws if the form has fewer than two bottom buttons, so a missing button fails the
        // case instead of reading past the vector.
        GXButton* ok = form.bottomButtons.at(0);
        GXButton* cancel = form.bottomButtons.at(1);
        // Where the base puts the buttons, and that nothing else reaches them.
        auto check = [&](const std::string& when) {
            SCOPED_TRACE(when);
            const wxSize client = form.GetClientSize();
            // For a 400 by 300 client area, OK sits at (265, 270) and Cancel at (330, 270). Both
            // are 60 by 20, 5 apart, with Cancel ending 10 from the right edge.
            EXPECT_EQ(ok->GetRect(), wxRect(client.x - 135, client.y - 30, 60, 20));
            EXPECT_EQ(cancel->GetRect(), wxRect(client.x - 70, client.y - 30, 60, 20));
            EXPECT_GE(ok->GetPosition().x, 10);
            for (wxWindow* w : form.GetChildren()) {
                if (w == ok || w == cancel) continue;
                // Every other child must end at least 10 pixels above the buttons and stay inside
                // the client width, in every layout.
                EXPECT_LE(w->GetRect().GetBottom(), ok->GetPosition().y - 10) << w->GetName() << " " << w->GetLabel();
                EXPECT_LE(w->GetRect().GetRight(), client.x) << w->GetName();
            }
        };
        const int rc = runModal(form, {[&] {
                                           // Raising the window and waiting until it is shown make
                                           // the client size and child rectangles final before
                                           // they are checked.
                                           form.Raise();
                                           pumpUntil([&] { return form.IsShownOnScreen(); });
                                           check("shown");
                                           // Growing the window by 40 by 60 forces the buttons to
                                           // follow the new bottom-right corner of the client
                                           // area.
                                           form.SetSize(form.GetSize() + wxSize(40, 60));
                                       },
                                       [&] {
                                           // The resize may take effect later, so this step first
                                           // waits until OK has moved to its new row.
                                           pumpUntil([&] { return ok->GetPosition().y == form.GetClientSize().y - 30; });
                                           check("larger");
                                           pump(100);
                                           // (30, 10) is the centre of the 60 by 20 OK button. The
                                           // pauses let the pointer move register before the
                                           // click.
                                           sim.MouseMove(ok->GetScreenRect().GetPosition() + wxPoint(30, 10));
                                           pump(60);
                                           sim.MouseClick();
                                       }});
        EXPECT_EQ(rc, GXDialog::kOk);
    }
    EXPECT_EQ(asserts.messages, std::vector<std::string>{});
}
