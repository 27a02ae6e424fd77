#pragma once
// Screens with known content for the platform tests.
// gtest goes before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>

#include "platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <cstdlib>

namespace screentest {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// The colour that encodes a screen position: never black.
inline Rgb coordColour(int x, int y) {
    return {uint8_t(x & 0xff), uint8_t(y & 0xff),
            uint8_t(0x80 | ((x >> 8) & 0x7) | (((y >> 8) & 0x7) << 4))};
}

inline Rgb pixelAt(const uint8_t* rgb, int width, int x, int y) {
    const uint8_t* p = rgb + (size_t(y) * size_t(width) + size_t(x)) * 3;
    return {p[0], p[1], p[2]};
}

inline platform::DisplayPtr openTestDisplay() {
    const char* name = std::getenv("DISPLAY");
    EXPECT_TRUE(name && *name) << "these tests need an X display (scripts/test.sh gives one)";
    auto dpy = platform::openDisplay();
    EXPECT_TRUE(dpy) << "cannot open display " << (name ? name : "(none)");
    return dpy;
}

// A display with the XTest extension, for tests that move the pointer or
// press keys; fails the test without it.
class XTestDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        dpy = openTestDisplay();
        ASSERT_TRUE(dpy);
        int ev, err, major, minor;
        ASSERT_TRUE(XTestQueryExtension(dpy.get(), &ev, &err, &major, &minor));
    }
    platform::DisplayPtr dpy;
};

// A borderless window over the whole screen whose every pixel encodes its
// position (coordColour). It goes with its connection.
inline Window showCoordinateScreen(Display* dpy) {
    int screen = DefaultScreen(dpy);
    int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    Window root = RootWindow(dpy, screen);
    Visual* visual = DefaultVisual(dpy, screen);
    int depth = DefaultDepth(dpy, screen);
    Pixmap pm = XCreatePixmap(dpy, root, unsigned(w), unsigned(h), unsigned(depth));
    XImage* img = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(w),
                               unsigned(h), 32, 0);
    img->data = static_cast<char*>(std::malloc(size_t(img->bytes_per_line) * size_t(h)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb c = coordColour(x, y);
            XPutPixel(img, x, y,
                      (unsigned long)(c.r) << 16 | (unsigned long)(c.g) << 8 | c.b);
        }
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(dpy, gc);
    XDestroyImage(img);

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixmap = pm;
    attrs.event_mask = StructureNotifyMask;
    Window win = XCreateWindow(dpy, root, 0, 0, unsigned(w), unsigned(h), 0, depth, InputOutput,
                               visual, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attrs);
    XFreePixmap(dpy, pm);
    XMapRaised(dpy, win);
    for (XEvent ev;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify && ev.xmap.window == win) break;
    }
    XSync(dpy, False);
    return win;
}

}  // namespace screentest
