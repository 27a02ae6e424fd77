#pragma once
// The main window in tests: made and destroyed as the program does it,
// its buttons found and clicked, the shared state reset between tests.
#include <string>

#include <gtest/gtest.h>
#include <wx/event.h>

#include "app/MyFrame.h"
#include "app/PosWindow.h"
#include "gx/GXAppState.h"
#include "gx/GXButton.h"
#include "gx/GXFilePicker.h"
#include "gx/GXGlobals.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/MediaProbe.h"

namespace apptest {

// A window of the program, made and destroyed the way the program does it.
template <typename W = MyFrame>
struct FrameOf {
    FrameOf() {
        frame = new W();
        g_frame = frame;
        frame->Show(true);
        pump(100);
    }
    ~FrameOf() { close(); }
    void close() {
        if (frame) {
            delete frame;
            frame = nullptr;
            g_frame = nullptr;
        }
    }
    W* operator->() { return frame; }
    W* frame = nullptr;
};

using Frame = FrameOf<>;

inline GXButton* findButton(wxWindow* parent, const std::string& label) {
    for (wxWindow* w : parent->GetChildren()) {
        if (auto* b = dynamic_cast<GXButton*>(w); b && b->GetLabel().utf8_string() == label) return b;
    }
    return nullptr;
}

inline void click(GXButton* b) {
    wxCommandEvent ev(wxEVT_BUTTON, b->GetId());
    ev.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(ev);
}

// A short recording into target starts, stops and leaves a file with
// pictures in it.
inline void expectRecords(MyFrame* f, const std::string& target) {
    f->targetPicker->setValue(target);
    f->startCapture(false);
    EXPECT_TRUE(f->isCapturing());
    pump(600);
    f->stopCapture();
    probe::Media m = probe::read(target, false);
    EXPECT_TRUE(m.ok);
    EXPECT_GT(m.pictures.size(), 3u);
}

// The region overlay once it shows, or null after ms.
inline PosWindow* waitForOverlay(MyFrame* f, int ms) {
    PosWindow* pos = nullptr;
    pumpUntil(
        [&] {
            for (wxWindow* w : f->GetChildren())
                if (auto* p = dynamic_cast<PosWindow*>(w); p && p->IsShown()) pos = p;
            return pos != nullptr;
        },
        ms);
    return pos;
}

inline void resetState() {
    getGXAppState()->values.clear();
    getGXGlobals()->messages.clear();
    getGXGlobals()->strings.clear();
    apptest::takeBoxes();
}

}  // namespace apptest
