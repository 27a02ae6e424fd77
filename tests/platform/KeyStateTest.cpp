/*
 * Tests key handling in two parts. KeyEdge turns key polls, with or without press and release
 * events, into exactly one action per physical press. KeyState and the window-activity functions
 * are then checked on a live X display, where XTest fakes keys and pointer moves and Xlib sets
 * focus and window properties. The Keyboard fixture creates unmanaged windows, tags them with a
 * process id, and releases keys and focus after each test, so later tests start from a neutral
 * state.
 */
#include "tests/platform/ScreenSupport.h"

#include "platform/KeyState.h"

#include <string>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

using platform::KeyEdge;
using platform::KeyState;

namespace {

// pressed returns true only on an up-to-down change between consecutive polls: polls 1 and 5
// follow an up poll and act, while the held polls 2 and 3 and every up poll do not.
TEST(KeyEdge, ActsOncePerPress) {
    const bool polls[] = {false, true, true, true, false, true, false, false};
    const bool acts[] = {false, true, false, false, false, true, false, false};
    KeyEdge edge;
    for (size_t i = 0; i < std::size(polls); ++i) EXPECT_EQ(edge.pressed(polls[i]), acts[i]) << i;
}

TEST(KeyEdge, EventsBesideThePollCountEachPressOnce) {
    // P/R a key-press/release event, F forget, d/u a poll that sees the key
    // down/up; acts: what each poll returns, in order.
    struct Case {
        const char* name;
        const char* steps;
        const char* acts;
    } cases[] = {
        {"a tap between polls", "PRuu", "10"},
        {"two taps between polls", "PRPRu", "1"},
        {"a tap before each poll", "PRuPRu", "11"},
        {"the poll sees it before its event", "dPdRu", "100"},
        {"held and repeating", "PdPPdPRu", "100"},
        {"held without events", "ddduu", "10000"},
        {"a press forgotten", "PFdRu", "00"},
        {"released unseen, pressed again", "Pdudd", "1010"},
    };
    // A press event counts even when no poll sees the key down ("PRuu" acts once), several taps
    // between polls count once, and a poll that already acted does not act again for the event
    // that follows ("dPdRu"). forget drops both the pending press and the current hold, so "PFdRu"
    // never acts; a poll seeing the key up lets the next down act again ("Pdudd").
    for (const Case& c : cases) {
        KeyEdge edge;
        std::string acts;
        for (const char* s = c.steps; *s; ++s) {
            switch (*s) {
                case 'P': edge.pressEvent(); break;
                case 'R': edge.releaseEvent(); break;
                case 'F': edge.forget(); break;
                // Any other letter is a poll, 'd' seeing the key down and 'u' up, and its result
                // is appended as '1' or '0'.
                default: acts += edge.pressed(*s == 'd') ? '1' : '0';
            }
        }
        EXPECT_EQ(acts, c.acts) << c.name;
    }
}

class Keyboard : public screentest::XTestDisplayTest {
protected:
    // Releases F5 and F6 and hands focus back to the pointer, so a test that fails midway leaves
    // no key held and no window focused for the tests after it.
    void TearDown() override {
        // Without a display there is nothing to undo.
        if (!dpy) return;
        for (unsigned long sym : {KeyState::kF5, KeyState::kF6})
            XTestFakeKeyEvent(dpy.get(), XKeysymToKeycode(dpy.get(), sym), False, 0);
        XSetInputFocus(dpy.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(dpy.get(), False);
    }
    void key(unsigned long sym, bool down) {
        XTestFakeKeyEvent(dpy.get(), XKeysymToKeycode(dpy.get(), sym), down ? True : False, 0);
        XSync(dpy.get(), False);
    }
    Window window(int x, int y, int w, int h, Window parent = 0) {
        XSetWindowAttributes a{};
        // override_redirect keeps a window manager from moving or reparenting the windows, so
        // their positions match the pointer coordinates the cases use.
        a.override_redirect = True;
        a.event_mask = StructureNotifyMask;
        Window p = parent ? parent : DefaultRootWindow(dpy.get());
        Window win = XCreateWindow(dpy.get(), p, x, y, unsigned(w), unsigned(h), 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(dpy.get(), win);
        // Waits for this window's own MapNotify, which StructureNotifyMask delivers, because X
        // refuses input focus on a window that is not yet viewable.
        for (XEvent ev;;) {
            XNextEvent(dpy.get(), &ev);
            if (ev.type == MapNotify && ev.xmap.window == win) break;
        }
        return win;
    }
    void setPid(Window w, long pid) {
        // Xlib takes format-32 property data as an array of long, so the pid goes through an
        // unsigned long whatever its width.
        unsigned long v = (unsigned long)pid;
        XChangeProperty(dpy.get(), w, XInternAtom(dpy.get(), "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
    }
    void focus(Window w) {
        XSetInputFocus(dpy.get(), w, RevertToPointerRoot, CurrentTime);
        XSync(dpy.get(), False);
    }
};

TEST_F(Keyboard, SeesF5AndF6HeldAndReleased) {
    KeyState keys(dpy.get());
    struct Step {
        unsigned long sym;
        bool down, f5, f6;
    } steps[] = {{KeyState::kF5, true, true, false},
                 {KeyState::kF6, true, true, true},
                 {KeyState::kF5, false, false, true},
                 {KeyState::kF6, false, false, false}};
    // Each step presses or releases one key, and both keys are checked after it, showing that F5
    // and F6 are tracked separately.
    EXPECT_FALSE(keys.isDown(KeyState::kF5));
    for (const Step& s : steps) {
        key(s.sym, s.down);
        EXPECT_EQ(keys.isDown(KeyState::kF5), s.f5);
        EXPECT_EQ(keys.isDown(KeyState::kF6), s.f6);
    }
}

TEST_F(Keyboard, KnowsWhetherOurWindowIsActive) {
    Window ours = window(0, 0, 300, 300);
    Window inner = window(10, 10, 50, 50, ours);
    Window other = window(400, 0, 300, 300);
    setPid(ours, long(getpid()));
    // The other window gets a pid 100000 above ours, so ownProcessWindowActive must treat it as
    // another process's window, while ownWindowActive is given only ours in its list.
    setPid(other, long(getpid()) + 100000);
    const std::vector<platform::XWindowId> mine{ours};

    struct Case {
        const char* name;
        Window focusTo;  // PointerRoot: the pointer decides
        int px, py;
        bool active;
    } cases[] = {{"focus on ours", ours, 900, 900, true},
                 {"focus inside ours", inner, 900, 900, true},
                 {"focus on another", other, 100, 100, false},
                 {"pointer over ours", PointerRoot, 20, 20, true},
                 {"pointer over another", PointerRoot, 500, 100, false},
                 {"pointer over the root", PointerRoot, 900, 900, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer is moved before focus is set. With a real focus window the pointer must not
        // matter (900,900 lies over the root); with PointerRoot the window under the pointer
        // decides. inner shows that a child of ours counts as ours.
        XTestFakeMotionEvent(dpy.get(), 0, c.px, c.py, 0);
        focus(c.focusTo);
        EXPECT_EQ(platform::ownWindowActive(dpy.get(), mine), c.active);
        EXPECT_EQ(platform::ownProcessWindowActive(dpy.get()), c.active);
    }
    // With focus None, neither a focus window nor the pointer makes ours active.
    focus(None);
    EXPECT_FALSE(platform::ownWindowActive(dpy.get(), mine));

    // Without any focus the window manager's active window decides.
    const Atom active = XInternAtom(dpy.get(), "_NET_ACTIVE_WINDOW", False);
    const Window root = DefaultRootWindow(dpy.get());
    // Each pass sets the root's _NET_ACTIVE_WINDOW to one window and expects ours to be active
    // only when that window is ours.
    for (Window w : {ours, other}) {
        unsigned long v = w;
        XChangeProperty(dpy.get(), root, active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&v), 1);
        XSync(dpy.get(), False);
        EXPECT_EQ(platform::ownWindowActive(dpy.get(), mine), w == ours);
        EXPECT_EQ(platform::ownProcessWindowActive(dpy.get()), w == ours);
    }
    // Deleting the property keeps it from deciding activity in later tests on the same display.
    XDeleteProperty(dpy.get(), root, active);
    XSync(dpy.get(), False);
}

}  // namespace
