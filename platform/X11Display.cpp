#include "platform/X11Display.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct ErrorCount {
    Display* dpy;
    unsigned long count;
    bool own;
};

std::mutex g_lock;
std::vector<ErrorCount> g_counts;
XErrorHandler g_previous = nullptr;

ErrorCount* findLocked(Display* dpy) {
    auto it = std::find_if(g_counts.begin(), g_counts.end(),
                           [dpy](const ErrorCount& c) { return c.dpy == dpy; });
    return it == g_counts.end() ? nullptr : &*it;
}

int onXError(Display* dpy, XErrorEvent* ev) {
    XErrorHandler chain = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        ErrorCount* c = findLocked(dpy);
        if (!c) {
            g_counts.push_back({dpy, 0, false});
            c = &g_counts.back();
        }
        ++c->count;
        if (!c->own) chain = g_previous;
    }
    if (chain) chain(dpy, ev);
    return 0;
}

}  // namespace

void installX11ErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Resetting first hands back Xlib's default, so a previous handler
        // that is the default (which exits) is never chained to.
        XErrorHandler previous = XSetErrorHandler(nullptr);
        XErrorHandler xlibDefault = XSetErrorHandler(onXError);
        std::lock_guard<std::mutex> guard(g_lock);
        g_previous = previous == xlibDefault ? nullptr : previous;
    });
}

unsigned long x11ErrorCount(Display* dpy) {
    std::lock_guard<std::mutex> guard(g_lock);
    ErrorCount* c = findLocked(dpy);
    return c ? c->count : 0;
}

void initX11Threads() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

void DisplayCloser::operator()(Display* dpy) const {
    if (!dpy) return;
    XCloseDisplay(dpy);
    std::lock_guard<std::mutex> guard(g_lock);
    g_counts.erase(std::remove_if(g_counts.begin(), g_counts.end(),
                                  [dpy](const ErrorCount& c) { return c.dpy == dpy; }),
                   g_counts.end());
}

void syncDisplay(Display* dpy) {
    if (dpy) XSync(dpy, False);
}

DisplayPtr openDisplay(const char* name) {
    installX11ErrorHandler();
    Display* dpy = XOpenDisplay(name);
    if (!dpy) return {};
    std::lock_guard<std::mutex> guard(g_lock);
    if (ErrorCount* c = findLocked(dpy)) {
        *c = {dpy, 0, true};
    } else {
        g_counts.push_back({dpy, 0, true});
    }
    return DisplayPtr(dpy);
}

}  // namespace platform
