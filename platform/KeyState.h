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
// the polled state and the key events into one action per press.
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

// Presses of one key, from the polled state and from the key events of the
// program's own windows, so that a tap between two polls is not lost: each
// press counts once however many report it, and a key held over several
// polls (or repeating) is one press. pressed() is true on the poll that
// first sees a press, polled or reported by an event since the last poll.
class KeyEdge {
public:
    bool pressed(bool down) {
        bool edge = pending_ || (down && !down_);
        pending_ = false;
        down_ = down;
        return edge;
    }
    // A key-press event (also one a held key repeats).
    void pressEvent() {
        if (!down_) pending_ = true;
        down_ = true;
    }
    void releaseEvent() { down_ = false; }
    // Presses seen so far do not act (the key stays down as it is).
    void forget() { pending_ = false; }

private:
    bool down_ = false;
    bool pending_ = false;
};

}  // namespace platform
