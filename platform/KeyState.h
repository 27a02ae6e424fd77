#pragma once
#include "platform/X11Types.h"

#include <vector>

namespace platform {

// Keys as the X keyboard state shows them, for polling from a timer.
//
// KeyState::isDown reads the whole keyboard (XQueryKeymap, one round trip)
// and tells whether a key of the given keysym (X11/keysymdef.h, e.g. kF5) is
// held. It sees the keyboard whatever window has the focus: ask
// ownWindowActive/ownProcessWindowActive before acting on a key. KeyEdge turns
// the polled state into one action per press.
class KeyState {
public:
    static constexpr unsigned long kF5 = 0xffc2;  // XK_F5
    static constexpr unsigned long kF6 = 0xffc3;  // XK_F6

    explicit KeyState(Display* dpy);  // the caller's connection, not owned

    // True while a key that produces keysym is held.
    bool isDown(unsigned long keysym) const;

private:
    Display* dpy_;
};

// True when the keyboard focus is in one of the given windows or a window
// inside one of them. When the focus follows the pointer (PointerRoot), the
// window under the pointer counts. Without any focus, the window manager's
// _NET_ACTIVE_WINDOW is used.
bool ownWindowActive(Display* dpy, const std::vector<XWindowId>& ours);

// As ownWindowActive, "ours" being any window whose _NET_WM_PID is this
// process (toolkits set it on their top-level windows).
bool ownProcessWindowActive(Display* dpy);

// True while a window of this process is on the screen: a viewable
// top-level window whose _NET_WM_PID is this process, or a window manager's
// frame that holds one.
bool ownProcessWindowShown(Display* dpy);

// A key held over several polls acts once: pressed() is true only on the
// poll that first sees it down.
class KeyEdge {
public:
    bool pressed(bool down) {
        bool edge = down && !down_;
        down_ = down;
        return edge;
    }

private:
    bool down_ = false;
};

}  // namespace platform
