// Date texts, the date and folder pickers and the list control.
#include <gtest/gtest.h>
#include <wx/calctrl.h>
#include <wx/frame.h>

#include "gx/GXButton.h"
#include "gx/GXDatePicker.h"
#include "gx/GXDirPicker.h"
#include "gx/GXEdit.h"
#include "gx/GXListCtrl.h"
#include "PickerTestUtil.h"
#include "WxTestUtil.h"

// Exactly "%Y-%m-%d" and "%m/%d/%y" are read; every other text is refused
// by the text functions and by a picker, which keeps its date.
TEST(DateTextTest, FormsAndUnreadableTexts) {
    AssertCatcher asserts;
    const wxDateTime leap(29, wxDateTime::Feb, 2016);
    EXPECT_EQ(dateToText(leap), "2016-02-29");
    // An invalid date writes as the empty string, which is also what every refused text maps to
    // below.
    EXPECT_EQ(dateToText(wxInvalidDateTime), "");

    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "dates");
    int width = 0;
    // The constructor writes the picker's width through the last argument.
    auto* picker = new GXDatePicker(frame, 0, 0, &width);
    // This date is set before each case, so a refused text visibly leaves it in place.
    const std::string kept = "2001-05-06";

    struct Case {
        std::string text, iso, us;
    } cases[] = {
        {"2016-02-29", "2016-02-29", "02/29/16"},
        {"02/29/16", "2016-02-29", "02/29/16"},
        {"0016-02-29", "0016-02-29", "02/29/16"},  // four digits are the year as written
        {"01/01/69", "1969-01-01", "01/01/69"},    // 69-99: the 1900s
        {"12/31/99", "1999-12-31", "12/31/99"},
        {"01/01/00", "2000-01-01", "01/01/00"},    // 00-68: the 2000s
        {"12/31/68", "2068-12-31", "12/31/68"},
        {"2000-02-29", "2000-02-29", "02/29/00"},
        {"2016-13-01", "", ""},  // no month 13, and day and month are not swapped
        {"2016-00-10", "", ""},
        {"2016-01-00", "", ""},
        {"2016-02-30", "", ""},  // no such day
        {"2015-02-29", "", ""},
        {"1900-02-29", "", ""},
        {"02/30/16", "", ""},
        {"13/01/16", "", ""},
        {"0000-01-01", "", ""},
        {"2016-02-29xyz", "", ""},  // nothing may follow
        {"02/29/16 ", "", ""},
        {" 2016-02-29", "", ""},
        {"2016-2-9", "", ""},  // two digits for month and day
        {"2/9/16", "", ""},
        {"02/29/2016", "", ""},
        {"2016/02/29", "", ""},
        {"+016-02-29", "", ""},
        {"29 Feb 2016", "", ""},  // no other ways of writing a date
        {"Feb 29, 2016", "", ""},
        {"hello", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const wxDateTime d = textToDate(c.text);
        // A text is valid exactly when the case expects an ISO result.
        EXPECT_EQ(d.IsValid(), !c.iso.empty());
        EXPECT_EQ(dateToText(d), c.iso);
        // isoToUsDate reads either accepted form and writes month/day/two-digit year, or an empty
        // text when the input is unreadable. "0016-02-29" gives "02/29/16" because only the last
        // two year digits are written.
        EXPECT_EQ(isoToUsDate(c.text), c.us);
        if (d.IsValid()) {
            EXPECT_EQ(d.GetHour(), 0);
        }
        picker->setValue(kept);
        picker->setValue(c.text);
        const std::string now = c.iso.empty() ? kept : c.iso;
        EXPECT_EQ(picker->getValue(), now);
        // The picker's own text gives its date back where two digits hold the year.
        const int year = picker->GetValue().GetYear();
        if (year >= 1969 && year <= 2068) {
            picker->setValue(picker->getText());
            EXPECT_EQ(picker->getValue(), now);
        }
    }
    frame->Destroy();
    EXPECT_EQ(asserts.messages, std::vector<std::string>{});
}

class PickerTest : public ::testing::Test {
protected:
    // Each test gets a visible 500 by 300 frame and waits until it is on screen, so sizes and
    // events behave as on a shown window.
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "pickers", wxPoint(50, 50), wxSize(500, 300));
        frame->Show();
        pumpUntil([&] { return frame->IsShownOnScreen(); });
    }
    void TearDown() override {
        // Destroy defers deleting a top-level window, and pumping lets that happen before the next
        // test.
        frame->Destroy();
        pump(20);
    }
    wxFrame* frame = nullptr;
};

TEST_F(PickerTest, DatePickerValues) {
    AssertCatcher asserts;
    // Starting at -1 lets the check below show that the constructor really wrote the width.
    int width = -1;
    auto* d = new GXDatePicker(frame, 20, 30, &width);
    EXPECT_EQ(d->GetPosition(), wxPoint(20, 30));
    EXPECT_GT(width, 0);
    EXPECT_EQ(width, d->GetSize().x);
    EXPECT_EQ(d->GetName(), "datectrl");
    EXPECT_TRUE(d->HasFlag(wxDP_DROPDOWN));
    EXPECT_EQ(d->getValue(), dateToText(wxDateTime::Today()));
    EXPECT_EQ(d->GetValue().GetHour(), 0);

    d->setValue("2016-02-29");
    EXPECT_EQ(d->getValue(), "2016-02-29");
    // For a date picker, key and value are the same ISO text.
    EXPECT_EQ(d->getKey(), "2016-02-29");
    EXPECT_EQ(d->getText(), "02/29/16");
    // Both setValue and setKey refuse each of these texts, including "13/13/13" with its month 13,
    // and the earlier date stays.
    for (const char* kept : {"", "hello", "2016-02-30", "13/13/13", "March 1, 2017"}) {
        SCOPED_TRACE(kept);
        d->setValue(kept);
        EXPECT_EQ(d->getValue(), "2016-02-29");
        d->setKey(kept);
        EXPECT_EQ(d->getValue(), "2016-02-29");
    }
    // setKey also reads the month/day/two-digit-year form.
    d->setKey("03/01/17");
    EXPECT_EQ(d->getValue(), "2017-03-01");
    d->setWindowName("when");
    EXPECT_EQ(d->GetName(), "when");
    EXPECT_EQ(asserts.messages, std::vector<std::string>{});
}

TEST_F(PickerTest, DatePickerReportsAChosenDate) {
    int width = 0;
    auto* d = new GXDatePicker(frame, 20, 30, &width);
    d->setValue("2016-02-29");
    EventLog log;
    // The user picks a day in the drop-down calendar.
    auto pick = [&](const wxDateTime& day) {
        wxCalendarCtrl* cal = d->GetCalendar();
        ASSERT_NE(cal, nullptr);
        cal->SetDate(day);
        wxCalendarEvent ev(cal, day, wxEVT_CALENDAR_SEL_CHANGED);
        cal->GetEventHandler()->ProcessEvent(ev);
        pump(20);
    };
    pick(wxDateTime(15, wxDateTime::Mar, 2020));  // no listener: nothing to report to
    // Without a listener, the chosen day is still taken as the value.
    EXPECT_EQ(d->getValue(), "2020-03-15");
    d->setListener(&log);
    pick(wxDateTime(1, wxDateTime::Apr, 2021));
    EXPECT_EQ(d->getValue(), "2021-04-01");
    // The listener hears exactly one report carrying the new ISO date, with the picker as its
    // source.
    EXPECT_EQ(log.events, std::vector<std::string>{"dateChange|2021-04-01"});
    EXPECT_EQ(log.sources, std::vector<void*>{d});
    log.events.clear();
    d->setValue("2016-02-29");  // set by the program: no report
    EXPECT_EQ(log.events, std::vector<std::string>{});
}

TEST_F(PickerTest, DirPickerLayout) {
    // A 450-wide picker gives the edit 450 - 30 = 420 and puts the 20-wide button at 450 - 25 =
    // 425, leaving 5 pixels on the right.
    auto* p = new GXDirPicker(frame, 10, 20, 450, 20);
    EXPECT_EQ(p->GetPosition(), wxPoint(10, 20));
    EXPECT_EQ(p->GetSize(), wxSize(450, 20));
    EXPECT_EQ(p->GetName(), "panel");
    EXPECT_EQ(p->edit->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(p->edit->GetSize(), wxSize(420, 20));
    EXPECT_EQ(p->edit->GetName(), "text");
    EXPECT_EQ(p->edit->listener, nullptr);
    EXPECT_EQ(p->browseButton->GetPosition(), wxPoint(425, 0));
    EXPECT_EQ(p->browseButton->GetSize(), wxSize(20, 20));
    EXPECT_EQ(p->browseButton->GetLabel(), "...");
    EXPECT_EQ(p->browseButton->action, "button");

    p->edit->setValue("/tmp/x");
    EXPECT_EQ(p->getValue(), "/tmp/x");
    // A folder picker has no key or display text: both answer "error", while getValue returns the
    // edit's text.
    EXPECT_EQ(p->getKey(), "error");
    EXPECT_EQ(p->getText(), "error");
    p->setValue("/elsewhere");
    p->setKey("/elsewhere");
    // setValue and setKey leave the edit untouched; only the edit itself changes the value.
    EXPECT_EQ(p->getValue(), "/tmp/x");
    p->setWindowName("folder");
    EXPECT_EQ(p->GetName(), "folder");
    // Renaming touches only the outer panel, not the inner edit.
    EXPECT_EQ(p->edit->GetName(), "text");
}

TEST_F(PickerTest, NarrowDirPickers) {
    AssertCatcher asserts;
    struct Case {
        int width, editWidth;
    } cases[] = {{450, 420}, {31, 1}, {30, 0}, {29, 0}, {10, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        auto* p = new GXDirPicker(frame, 10, 20, c.width, 20);
        EXPECT_EQ(p->edit->GetSize(), wxSize(c.editWidth, 20));
        EXPECT_EQ(p->browseButton->GetRect(), wxRect(c.width - 25, 0, 20, 20));
        p->Destroy();
    }
    // Even a zero-width edit raises no toolkit assertion.
    EXPECT_EQ(asserts.messages, std::vector<std::string>{});
}

TEST_F(PickerTest, ListControlEvents) {
    auto* list = new GXListCtrl(frame, wxLC_SMALL_ICON);
    EXPECT_EQ(list->GetName(), "listCtrl");
    EXPECT_EQ(list->listener, nullptr);
    int seenByParent = 0;
    // List events travel up to parents unless handled, so these counters show whether the control
    // lets them through.
    frame->Bind(wxEVT_LIST_ITEM_ACTIVATED, [&](wxListEvent&) { ++seenByParent; });
    frame->Bind(wxEVT_LIST_ITEM_SELECTED, [&](wxListEvent&) { ++seenByParent; });
    list->InsertItem(0, "a", 0);
    list->InsertItem(1, "b", 0);
    EXPECT_EQ(list->getSelectedText(), "");

    // The activation event is built by hand with the item index and sent through the list's own
    // window event processing.
    auto activate = [&](long item) {
        wxListEvent ev(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
        ev.SetEventObject(list);
        ev.m_itemIndex = item;
        list->ProcessWindowEvent(ev);
    };
    // Selecting and activating with no listener must not fail, and the selection still reads back.
    list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // no listener yet
    activate(1);
    EXPECT_EQ(list->getSelectedText(), "b");

    EventLog log;
    list->listener = &log;
    list->SetItemState(1, 0, wxLIST_STATE_SELECTED);
    EXPECT_EQ(list->getSelectedText(), "");
    list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    activate(0);
    pump(20);
    // The selection is reported before the activation.
    EXPECT_EQ(log.events, (std::vector<std::string>{"GXListCtrl|onSelectItem", "GXListCtrl|onActivated"}));
    EXPECT_EQ(log.sources[0], list);
    EXPECT_EQ(list->getSelectedText(), "a");
    EXPECT_EQ(seenByParent, 0);  // neither event goes on

    // The listener learns which entry was activated.
    long heard = -2;
    struct Activated : GXEventListener {
        GXListCtrl* list;
        long* heard;
        bool handleGXEvent(void*, const std::string&, const std::string& data) override {
            // activatedItem is read inside the callback, so the control must set it before
            // notifying.
            if (data == "onActivated") *heard = list->activatedItem;
            return true;
        }
    } activated;
    activated.list = list;
    activated.heard = &heard;
    list->listener = &activated;
    activate(1);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(list->itemText(1), "b");
    // Indexes outside the two entries, -1 and 2, give an empty text.
    for (long none : {-1L, 2L}) EXPECT_EQ(list->itemText(none), "") << none;
}
