#pragma once
// The grab surface of one recording: the capture thread's own X connection
// with the screen grabber and the cursor reader on it. Include after the
// toolkit's headers: X11's macros clash with their names.
#include <memory>

#include "platform/CursorOverlay.h"
#include "platform/ScreenGrabber.h"
#include "platform/X11Display.h"

struct ScreenGrab {
    // Null when no X server answers.
    static ScreenGrab* open() {
        platform::DisplayPtr dpy = platform::openDisplay();
        if (!dpy) return nullptr;
        auto* g = new ScreenGrab;
        g->grabber = std::make_unique<platform::ScreenGrabber>(dpy.get());
        g->cursor = std::make_unique<platform::CursorOverlay>(dpy.get());
        g->display = std::move(dpy);
        return g;
    }
    ~ScreenGrab() {
        cursor.reset();
        grabber.reset();
        display.reset();
    }

    platform::DisplayPtr display;
    std::unique_ptr<platform::ScreenGrabber> grabber;
    std::unique_ptr<platform::CursorOverlay> cursor;
};
