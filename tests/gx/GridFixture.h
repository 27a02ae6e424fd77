#pragma once
// A shown frame with a three-column grid, a listener, real input through the
// X server, pixels read back from the screen and toolkit assertions caught as
// failures.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "gx/GXCE.h"
#include "gx/GXEdit.h"
#include "gx/GXOwnerView.h"
#include "gx/ZZListHeader.h"
#include "gx/ZZOwnerList.h"
#include "platform/ScreenGrabber.h"
#include "platform/X11Display.h"
#include "WxTestUtil.h"

// Toolkit assertions recorded instead of shown, while it lives.
struct CaughtAsserts {
    CaughtAsserts() {
        all().clear();
        previous = wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& cond,
                                         const wxString& msg) {
            all().push_back(file.ToStdString() + ":" + std::to_string(line) + " " + cond.ToStdString() + " " +
                            msg.ToStdString());
        });
    }
    ~CaughtAsserts() { wxSetAssertHandler(previous); }
    CaughtAsserts(const CaughtAsserts&) = delete;
    CaughtAsserts& operator=(const CaughtAsserts&) = delete;
    static std::vector<std::string>& all() {
        static std::vector<std::string> texts;
        return texts;
    }
    wxAssertHandler_t previous;
};

// Screen pixels, read back from the X server.
struct Screen {
    Screen() : dpy(platform::openDisplay()), grabber(dpy.get(), false) {}
    // The colour of a point of w's client area.
    wxColour at(wxWindow* w, wxPoint p) {
        const wxPoint s = w->ClientToScreen(p);
        uint8_t rgb[3] = {};
        grabber.grab(s.x, s.y, 1, 1, rgb, 1, 1);
        return wxColour(rgb[0], rgb[1], rgb[2]);
    }
    platform::DisplayPtr dpy;
    platform::ScreenGrabber grabber;
};

inline std::string rgb(const wxColour& c) {
    return std::to_string(c.Red()) + "," + std::to_string(c.Green()) + "," + std::to_string(c.Blue());
}

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "grid", wxPoint(60, 60), wxSize(520, 360));
        view = makeView();
        view->SetSize(10, 10, 420, 260);
        view->addColumn("Name", "", 120, 0);
        view->addColumn("Size", "", 80, 1);
        view->addColumn("Kind", "", 100, 2);
        const char* names[] = {"alpha", "beta", "gamma", "delta"};
        for (int i = 0; i < 4; ++i)
            view->addRow({names[i], std::to_string((i + 1) * 11), "k" + std::to_string(i)}, "key" + std::to_string(i));
        view->setListener(&log);
        list = view->list;
        header = view->header;
        frame->Show();
        frame->Raise();
        pumpUntil([&] { return frame->IsShownOnScreen(); });
        pump(150);
    }
    void TearDown() override {
        if (frame) frame->Destroy();
        pump(20);
        EXPECT_TRUE(CaughtAsserts::all().empty()) << CaughtAsserts::all().front();
    }
    virtual GXOwnerView* makeView() { return new GXOwnerView(frame, false); }

    // Screen point of a cell (its middle) and of a header point.
    wxPoint cellPoint(int row, int column) {
        return list->ClientToScreen(
            wxPoint(view->columnX(column) + 10, row * list->rowHeight + list->rowHeight / 2));
    }
    wxPoint headerPoint(int x, int y = 10) { return header->ClientToScreen(wxPoint(x, y)); }
    void moveTo(wxPoint p) {
        sim.MouseMove(p);
        pump(40);
    }
    void clickAt(wxPoint p) {
        moveTo(p);
        sim.MouseClick();
        pump(80);
    }
    // A key pressed in w, as the toolkit would deliver it (down, then char
    // when the down was passed on). True when the down was used up.
    bool press(wxWindow* w, int code, bool shift = false) {
        wxKeyEvent down(wxEVT_KEY_DOWN);
        down.m_keyCode = code;
        down.m_uniChar = code < WXK_START ? code : WXK_NONE;
        down.m_shiftDown = shift;
        down.SetEventObject(w);
        if (w->GetEventHandler()->ProcessEvent(down)) return true;
        wxKeyEvent ch(down);
        ch.SetEventType(wxEVT_CHAR);
        ch.Skip(false);
        w->GetEventHandler()->ProcessEvent(ch);
        return false;
    }
    GXCE* editor() { return list->defaultEditor; }
    GXEdit* editorEdit() { return list->defaultEditor->edit(); }
    void clearLog() {
        log.events.clear();
        log.sources.clear();
    }

    CaughtAsserts asserts;
    wxUIActionSimulator sim;
    wxFrame* frame = nullptr;
    GXOwnerView* view = nullptr;
    ZZOwnerList* list = nullptr;
    ZZListHeader* header = nullptr;
    EventLog log;
};
