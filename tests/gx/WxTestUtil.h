#pragma once
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gx/GXEventListener.h"
#include "platform/MessageHook.h"

// Runs pending events for a while (windows appear, focus moves, idle
// destruction happens).
inline void pump(int ms = 50) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (wxTheApp) {
            while (wxTheApp->Pending()) wxTheApp->Dispatch();
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessIdle();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
}

// Pumps until cond holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& cond, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump(5);
    }
    return true;
}

// Records "event|data" of every event.
struct EventLog : GXEventListener {
    std::vector<std::string> events;
    std::vector<void*> sources;
    bool handleGXEvent(void* source, const std::string& event, const std::string& data) override {
        events.push_back(event + "|" + data);
        sources.push_back(source);
        return true;
    }
};

// Takes the texts of the message boxes shown while it lives, answering each
// with 0.
struct CaughtBoxes {
    CaughtBoxes() {
        platform::setMessageHook([this](const std::string& text, const std::string&, long) {
            texts.push_back(text);
            return 0;
        });
    }
    ~CaughtBoxes() { platform::setMessageHook(nullptr); }
    CaughtBoxes(const CaughtBoxes&) = delete;
    CaughtBoxes& operator=(const CaughtBoxes&) = delete;
    std::vector<std::string> texts;
};

// Sends a toolkit button click as if the button had been pressed.
inline void clickButton(wxWindow* button) {
    wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
    ev.SetEventObject(button);
    button->ProcessWindowEvent(ev);
}

#include <wx/timer.h>

#include "gx/GXDialog.h"

// Runs the dialog modally; each step runs in turn from inside the modal loop
// (after the one before it). A dialog still open 5 s after the last step is
// ended with -1 so that a failing test cannot hang.
inline int runModal(GXDialog& dlg, std::vector<std::function<void()>> steps) {
    auto remaining = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
    auto next = std::make_shared<std::function<void()>>();
    *next = [remaining, next]() {
        if (remaining->empty()) return;
        auto step = remaining->front();
        remaining->erase(remaining->begin());
        step();
        if (!remaining->empty()) wxTheApp->CallAfter([next] {
        if (*next) (*next)();
    });
    };
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&dlg](wxTimerEvent&) {
        if (dlg.IsModal()) dlg.EndModal(-1);
    });
    guard.StartOnce(5000);
    wxTheApp->CallAfter([next] {
        if (*next) (*next)();
    });
    int rc = dlg.showModal();
    guard.Stop();
    *next = nullptr;  // breaks the self-reference
    return rc;
}
