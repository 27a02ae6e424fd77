#pragma once
// The X parts of the recorder. The grab surface of one recording: the capture thread's own X connection
// with the screen grabber and the cursor reader on it. Include after the
// toolkit's headers: X11's macros clash with their names.
#include <memory>

#include "platform/CursorOverlay.h"
#include "platform/KeyState.h"
#include "platform/ScreenGrabber.h"
#include "platform/WakeLock.h"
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

    // Destroyed in reverse order: the users of the connection before it.
    platform::DisplayPtr display;
    std::unique_ptr<platform::ScreenGrabber> grabber;
    std::unique_ptr<platform::CursorOverlay> cursor;
    std::unique_ptr<platform::WakeLock> awake;  // display and system stay awake
};

// The F5/F6 poll of the user-interface thread, on its own X connection.
struct KeyPoller {
    static KeyPoller* open() {
        platform::DisplayPtr dpy = platform::openDisplay();
        if (!dpy) return nullptr;
        auto* k = new KeyPoller;
        k->keys = std::make_unique<platform::KeyState>(dpy.get());
        k->display = std::move(dpy);
        return k;
    }

    platform::DisplayPtr display;
    std::unique_ptr<platform::KeyState> keys;
    platform::KeyEdge f5, f6;
};
