/*
 * Asks the X server about the keyboard and focus: whether a key is held, whether the focused or
 * active window belongs to the given windows or to this process, and whether this process has a
 * viewable top-level window. The focus checks walk from the focus window up to the root, or down
 * under the pointer when focus follows it, and fall back to the root's _NET_ACTIVE_WINDOW when
 * that gives nothing. A window counts as the process's own when its _NET_WM_PID equals getpid().
 */
#include "platform/KeyState.h"

#include "platform/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace platform {

KeyState::KeyState(Display* dpy) : dpy_(dpy) {
    installX11ErrorHandler();
}

bool KeyState::isDown(unsigned long keysym) const {
    KeyCode code = XKeysymToKeycode(dpy_, KeySym(keysym));
    // Keycode 0 means no key on this keyboard produces the keysym.
    if (code == 0) return false;
    char keys[32] = {};
    XQueryKeymap(dpy_, keys);
    // The keymap is a 256-bit set with bit code%8 of byte code/8; keycode 38, for example, is bit
    // 6 of byte 4.
    return (keys[code / 8] >> (code % 8)) & 1;
}

namespace {

// The focus window and its ancestors, innermost first; empty without focus.
std::vector<Window> focusChain(Display* dpy) {
    std::vector<Window> chain;
    Window root = DefaultRootWindow(dpy);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    // With PointerRoot, focus follows the pointer.
    if (focus == PointerRoot) {
        // Focus follows the pointer: the deepest window under it.
        Window w = root;
        // Each step asks for the child under the pointer and puts it in front, so the chain stays
        // innermost first. It stops at a window with no child below the pointer, or after 64
        // levels.
        for (int depth = 0; depth < 64; ++depth) {
            Window rootRet, child = None;
            int rx, ry, wx, wy;
            unsigned int mask;
            if (!XQueryPointer(dpy, w, &rootRet, &child, &rx, &ry, &wx, &wy, &mask) ||
                child == None)
                break;
            chain.insert(chain.begin(), child);
            w = child;
        }
        return chain;
    }
    // No focus (None) or focus on the root gives an empty chain. The walk up stops at the root,
    // and 64 entries bound it.
    for (Window w = focus; w != None && w != root && chain.size() < 64;) {
        chain.push_back(w);
        Window rootRet, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &rootRet, &parent, &children, &n)) break;
        // XQueryTree allocates the child list even though only the parent is used.
        if (children) XFree(children);
        w = parent;
    }
    return chain;
}

// The one 32-bit value of property name on w, or -1 when there is none.
long cardinalProperty(Display* dpy, Window w, const char* name, Atom type) {
    // With only_if_exists, an atom that was never interned returns None, and no window can hold
    // that property.
    Atom prop = XInternAtom(dpy, name, True);
    if (prop == None) return -1;
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long value = -1;
    // One 32-bit item of the given type is asked for. With format 32, Xlib returns the items as an
    // array of unsigned long.
    if (XGetWindowProperty(dpy, w, prop, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count == 1)
        value = long(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return value;
}

bool activeMatches(Display* dpy, const std::function<bool(Window)>& ours) {
    std::vector<Window> chain = focusChain(dpy);
    // An empty chain means no usable focus window, so the window manager's active window is used
    // instead.
    if (chain.empty()) {
        const long active =
            cardinalProperty(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        // Above 0 excludes both None (0) and a missing property (-1).
        if (active > 0) chain.push_back(Window(active));
    }
    return std::any_of(chain.begin(), chain.end(), ours);
}

}  // namespace

bool ownWindowActive(Display* dpy, const std::vector<XWindowId>& ours) {
    return activeMatches(dpy, [&](Window w) {
        return std::find(ours.begin(), ours.end(), XWindowId(w)) != ours.end();
    });
}

bool ownProcessWindowActive(Display* dpy) {
    const long self = long(getpid());
    return activeMatches(dpy, [&](Window w) {
        return cardinalProperty(dpy, w, "_NET_WM_PID", XA_CARDINAL) == self;
    });
}

bool ownProcessWindowShown(Display* dpy) {
    const long self = long(getpid());
    // The top-level windows, and inside each the client windows a window
    // manager's frame may hold (two levels down at most).
    std::function<bool(Window, int)> ours = [&](Window w, int depth) {
        // Depth 0 is a top-level window, depth 1 a child such as a frame, depth 2 the client
        // inside it, where the search stops.
        if (cardinalProperty(dpy, w, "_NET_WM_PID", XA_CARDINAL) == self) return true;
        if (depth == 2) return false;
        Window rootRet, parent, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &rootRet, &parent, &children, &n)) return false;
        bool found = false;
        for (unsigned int i = 0; i < n && !found; ++i) found = ours(children[i], depth + 1);
        if (children) XFree(children);
        return found;
    };
    Window rootRet, parent, *tops = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &rootRet, &parent, &tops, &n)) return false;
    bool shown = false;
    for (unsigned int i = 0; i < n && !shown; ++i) {
        XWindowAttributes a;
        // Only viewable top-levels are searched; unmapped ones, and those whose attributes cannot
        // be read, are skipped.
        if (XGetWindowAttributes(dpy, tops[i], &a) && a.map_state == IsViewable) shown = ours(tops[i], 0);
    }
    if (tops) XFree(tops);
    return shown;
}

}  // namespace platform
