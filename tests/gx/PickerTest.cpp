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

TEST(DateTextTest, FormsAndUnreadableTexts) {
    AssertCatcher asserts;
    const wxDateTime leap(29, wxDateTime::Feb, 2016);
    EXPECT_EQ(dateToText(leap), "2016-02-29");
    EXPECT_EQ(dateToText(wxInvalidDateTime), "");

    struct Case {
        std::string text, iso, us;
    } cases[] = {
        {"2016-02-29", "2016-02-29", "02/29/16"},
        {"29 Feb 2016", "2016-02-29", "02/29/16"},
        {"Feb 29, 2016", "2016-02-29", "02/29/16"},
        {"1/2/2016", "2016-01-02", "01/02/16"},
        {"2016-02-30", "", ""},  // no such day
        {"hello", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const wxDateTime d = textToDate(c.text);
        EXPECT_EQ(d.IsValid(), !c.iso.empty());
        EXPECT_EQ(dateToText(d), c.iso);
        EXPECT_EQ(isoToUsDate(c.text), c.us);
        if (d.IsValid()) {
            EXPECT_EQ(d.GetHour(), 0);
        }
    }
    EXPECT_EQ(asserts.messages, std::vector<std::string>{});
}

class PickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "pickers", wxPoint(50, 50), wxSize(500, 300));
        frame->Show();
        pumpUntil([&] { return frame->IsShownOnScreen(); });
    }
    void TearDown() override {
        frame->Destroy();
        pump(20);
    }
    wxFrame* frame = nullptr;
};

TEST_F(PickerTest, DatePickerValues) {
    AssertCatcher asserts;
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
    EXPECT_EQ(d->getKey(), "2016-02-29");
    EXPECT_EQ(d->getText(), "02/29/16");
    for (const char* kept : {"", "hello", "2016-02-30", "13/13/13"}) {
        SCOPED_TRACE(kept);
        d->setValue(kept);
        EXPECT_EQ(d->getValue(), "2016-02-29");
        d->setKey(kept);
        EXPECT_EQ(d->getValue(), "2016-02-29");
    }
    d->setKey("March 1, 2017");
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
    EXPECT_EQ(d->getValue(), "2020-03-15");
    d->setListener(&log);
    pick(wxDateTime(1, wxDateTime::Apr, 2021));
    EXPECT_EQ(d->getValue(), "2021-04-01");
    EXPECT_EQ(log.events, std::vector<std::string>{"dateChange|2021-04-01"});
    EXPECT_EQ(log.sources, std::vector<void*>{d});
    log.events.clear();
    d->setValue("2016-02-29");  // set by the program: no report
    EXPECT_EQ(log.events, std::vector<std::string>{});
}

TEST_F(PickerTest, DirPickerLayout) {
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
    EXPECT_EQ(p->getKey(), "error");
    EXPECT_EQ(p->getText(), "error");
    p->setValue("/elsewhere");
    p->setKey("/elsewhere");
    EXPECT_EQ(p->getValue(), "/tmp/x");
    p->setWindowName("folder");
    EXPECT_EQ(p->GetName(), "folder");
    EXPECT_EQ(p->edit->GetName(), "text");
}

TEST_F(PickerTest, ListControlEvents) {
    auto* list = new GXListCtrl(frame, wxLC_SMALL_ICON);
    EXPECT_EQ(list->GetName(), "listCtrl");
    EXPECT_EQ(list->listener, nullptr);
    int seenByParent = 0;
    frame->Bind(wxEVT_LIST_ITEM_ACTIVATED, [&](wxListEvent&) { ++seenByParent; });
    frame->Bind(wxEVT_LIST_ITEM_SELECTED, [&](wxListEvent&) { ++seenByParent; });
    list->InsertItem(0, "a", 0);
    list->InsertItem(1, "b", 0);
    EXPECT_EQ(list->getSelectedText(), "");

    auto activate = [&](long item) {
        wxListEvent ev(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
        ev.SetEventObject(list);
        ev.m_itemIndex = item;
        list->ProcessWindowEvent(ev);
    };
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
    EXPECT_EQ(log.events, (std::vector<std::string>{"GXListCtrl|onSelectItem", "GXListCtrl|onActivated"}));
    EXPECT_EQ(log.sources[0], list);
    EXPECT_EQ(list->getSelectedText(), "a");
    EXPECT_EQ(seenByParent, 0);  // neither event goes on
}
