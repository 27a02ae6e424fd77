// A window with known content for recorder tests and benchmarks.
//
//   zorvik-testpattern [--geometry WxH+X+Y] [--fps N] [--cursor none|arrow]
//
// Shows colour bars, a frame counter and a moving square (see TestPattern.h)
// in a borderless window placed exactly at the geometry. A white flash of one
// frame is asked for by SIGUSR1 or a line "flash" on standard input; "quit"
// or SIGTERM ends it. Prints on standard output:
//   ready <window id>                          once the first frame is shown
//   flash <frame> <monotonic us> <realtime us> when a flash frame is shown
#include "tests/tools/TestPattern.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using testpattern::Rgb;

// Reads the given clock and returns whole microseconds, dropping sub-microsecond nanoseconds; for
// example, 2 s plus 1500999 ns gives 2001500.
int64_t nowUs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Builds a pixel value by scaling each 8-bit channel to the width of its visual mask and shifting
// it into place, with rounding to nearest; for example, a 5-bit red mask 0xF800 gives shift 11 and
// max 31, so 128 becomes (3968+127)/255 = 16, placed at 16<<11.
unsigned long pixelOf(Visual* v, Rgb c) {
    auto place = [](unsigned long mask, uint8_t value) -> unsigned long {
        // An empty mask contributes nothing, and this also keeps the shift search below from
        // looping forever.
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        unsigned long max = mask >> shift;
        return ((value * max + 127) / 255) << shift;
    };
    return place(v->red_mask, c.r) | place(v->green_mask, c.g) | place(v->blue_mask, c.b);
}

// Goes straight to the descriptor with one write, bypassing stdio buffering, so a reader of the
// pipe sees each report as soon as it is made.
void say(const std::string& line) {
    std::string s = line + "\n";
    ssize_t ignored = write(STDOUT_FILENO, s.data(), s.size());
    (void)ignored;
}

std::string num(int64_t v) {
    // 24 bytes holds any int64_t in decimal, whose longest form is 20 characters with the sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Holds the X handles for one window; each frame is drawn into the back pixmap first and then
// copied to the window in a single request, so partial drawing never reaches the screen.
struct Pattern {
    Display* dpy;
    Window win;
    Pixmap back;
    GC gc;
    Visual* visual;
    int w, h;

    void fill(Rgb c, int x, int y, int fw, int fh) {
        XSetForeground(dpy, gc, pixelOf(visual, c));
        XFillRectangle(dpy, back, gc, x, y, unsigned(fw), unsigned(fh));
    }

    void draw(uint64_t frame, bool flash) {
        using namespace testpattern;
        if (flash) {
            fill({255, 255, 255}, 0, 0, w, h);
        } else {
            for (int i = 0; i < 8; ++i)
                fill(kBars[i], barLeft(i, w), 0, barLeft(i + 1, w) - barLeft(i, w),
                     barsBottom(h));
            int top = codeTop(h), bottom = codeBottom(h);
            for (int i = 0; i < kCodeBits; ++i) {
                // Bits are laid out most significant first, so block 0 carries bit kCodeBits-1;
                // only the low kCodeBits bits of the counter are shown.
                bool bit = (frame >> (kCodeBits - 1 - i)) & 1;
                Rgb c = bit ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
                fill(c, blockLeft(i, w), top, blockLeft(i + 1, w) - blockLeft(i, w),
                     bottom - top);
            }
            fill(kGrey, 0, bottom, w, h - bottom);
            // The square's side equals the height of the strip below the code, and it moves 8
            // pixels per frame, wrapping over span; for example, w 640 and size 80 give span 560,
            // so frame 100 sits at x 800%560 = 240.
            int size = h - bottom;
            // Falls back to 1 when the square is at least as wide as the window, which keeps the
            // modulo from dividing by zero.
            int span = w > size ? w - size : 1;
            fill({255, 255, 255}, int((frame * 8) % uint64_t(span)), bottom, size, size);
            std::string text = "frame " + num(int64_t(frame));
            XSetForeground(dpy, gc, pixelOf(visual, {255, 255, 0}));
            XDrawString(dpy, back, gc, 4, h - 4, text.c_str(), int(text.size()));
        }
        XCopyArea(dpy, back, win, gc, 0, 0, unsigned(w), unsigned(h), 0, 0);
        // Waits until the server has processed the copy, so the flash timestamps printed by the
        // caller come after the frame was sent.
        XSync(dpy, False);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string geometry = "640x480+0+0", cursorKind;
    int fps = 30;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the following argument only when the name matches and a value follows; a flag
        // given last without a value falls through to the usage message.
        auto value = [&](const char* name) -> const char* {
            if (a == name && i + 1 < argc) return argv[++i];
            return nullptr;
        };
        if (const char* v = value("--geometry")) {
            geometry = v;
        } else if (const char* v = value("--fps")) {
            // from_chars leaves fps unchanged if the text is not a number, and the range check
            // below then catches out-of-range values.
            std::from_chars(v, v + std::strlen(v), fps);
        } else if (const char* v = value("--cursor")) {
            cursorKind = v;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--geometry WxH+X+Y] [--fps N] [--cursor none|arrow]\n",
                         argv[0]);
            return 2;
        }
    }
    if (fps < 1 || fps > 1000) fps = 30;

    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "zorvik-testpattern: no X display\n");
        return 1;
    }
    int screen = DefaultScreen(dpy);
    int x = 0, y = 0;
    unsigned int w = 640, h = 480;
    // XParseGeometry writes only the fields present in the string, so any part left out keeps the
    // 640x480+0+0 defaults.
    XParseGeometry(geometry.c_str(), &x, &y, &w, &h);

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;  // no decoration, exactly where asked
    attrs.background_pixel = BlackPixel(dpy, screen);
    attrs.event_mask = ExposureMask | StructureNotifyMask;
    Window root = RootWindow(dpy, screen);
    Window win = XCreateWindow(dpy, root, x, y, w, h, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                               &attrs);
    XStoreName(dpy, win, "zorvik-testpattern");
    if (cursorKind == "none") {
        Pixmap empty = XCreatePixmap(dpy, win, 1, 1, 1);
        XColor black{};
        Cursor blank = XCreatePixmapCursor(dpy, empty, empty, &black, &black, 0, 0);
        XDefineCursor(dpy, win, blank);
        // The pixmap can be freed once the cursor exists, because the cursor keeps its own copy.
        XFreePixmap(dpy, empty);
    } else if (cursorKind == "arrow") {
        XDefineCursor(dpy, win, XCreateFontCursor(dpy, XC_left_ptr));
    }

    Pattern p{dpy, win, XCreatePixmap(dpy, win, w, h, unsigned(DefaultDepth(dpy, screen))),
              XCreateGC(dpy, win, 0, nullptr), DefaultVisual(dpy, screen), int(w), int(h)};
    XMapRaised(dpy, win);
    // StructureNotifyMask makes MapNotify arrive; waiting for it ensures the first frame and the
    // "ready" line follow the actual mapping.
    for (XEvent ev;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) break;
    }

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR1);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // The signals must be blocked before signalfd so they queue for the descriptor instead of
    // taking their default action, such as terminating the process.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
    int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    // Integer division truncates; for example, 30 fps gives 33333333 ns, so 30 frames take
    // slightly under one second.
    long periodNs = 1000000000L / fps;
    itimerspec its{{periodNs / 1000000000L, periodNs % 1000000000L},
                   {periodNs / 1000000000L, periodNs % 1000000000L}};
    timerfd_settime(tfd, 0, &its, nullptr);

    uint64_t frame = 0;
    p.draw(frame, false);
    say("ready " + num(int64_t(win)));

    bool flashWanted = false, running = true, stdinOpen = true;
    std::string input;
    while (running) {
        pollfd fds[4] = {{tfd, POLLIN, 0},
                         {sfd, POLLIN, 0},
                         {ConnectionNumber(dpy), POLLIN, 0},
                         {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 4, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo si{};
            if (read(sfd, &si, sizeof si) == sizeof si) {
                if (si.ssi_signo == SIGUSR1)
                    flashWanted = true;
                else
                    running = false;
            }
        }
        // POLLHUP is included so EOF is read as n <= 0 and stdin is dropped instead of being
        // reported endlessly.
        if (fds[3].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                stdinOpen = false;
            } else {
                // Text is kept across reads until a newline completes a command; a final command
                // without a newline is never run.
                input.append(buf, size_t(n));
                for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
                    std::string cmd = input.substr(0, nl);
                    input.erase(0, nl + 1);
                    if (cmd == "flash") flashWanted = true;
                    if (cmd == "quit") running = false;
                }
            }
        }
        // Events are drained and discarded so the connection stops polling as readable; exposures
        // are not handled directly, because the next tick repaints everything.
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
        }
        if (fds[0].revents & POLLIN) {
            uint64_t expirations = 0;
            if (read(tfd, &expirations, sizeof expirations) != sizeof expirations) continue;
            // A late loop can see several expirations, so the counter tracks elapsed periods
            // rather than frames drawn; for example, 3 expirations at frame 10 give frame 13.
            frame += expirations;
            // The request is cleared here, so several requests between two ticks produce a single
            // flash frame.
            bool flash = flashWanted;
            flashWanted = false;
            p.draw(frame, flash);
            if (flash)
                say("flash " + num(int64_t(frame)) + " " + num(nowUs(CLOCK_MONOTONIC)) + " " +
                    num(nowUs(CLOCK_REALTIME)));
        }
    }
    // Cleanup is reached only after running turns false, through quit, SIGTERM or SIGINT.
    XFreeGC(dpy, p.gc);
    XFreePixmap(dpy, p.back);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return 0;
}
