/*
 * Wraps Xlib's two error handlers. onXError counts protocol errors per connection in g_counts
 * under g_lock, adds an entry for a connection it has not seen, and forwards to an earlier handler
 * only for connections that openDisplay did not open. onIOError marks the loss and runs the
 * registered callback on the thread that called handleDisplayLoss. Any other thread is parked for
 * good and recorded, so joinUnlessStranded can detach it instead of blocking on it.
 */
#include "platform/X11Display.h"

#include <X11/Xlib.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// own: the connection came from openDisplay, so its errors are not chained to the previous
// handler.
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

// Returns 0 so that Xlib carries on. The chained handler is called only after g_lock is released,
// so it may call x11ErrorCount without deadlocking.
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

// A broken connection.
std::atomic<bool> g_lost{false};
std::atomic<void (*)()> g_onLost{nullptr};
pthread_t g_lossThread{};
std::atomic<bool> g_lossHandled{false};
// The threads that stopped for good on a broken connection.
std::mutex g_strandLock;
std::condition_variable g_strandedMore;
std::vector<pthread_t> g_stranded;

[[noreturn]] void strandThisThread() {
    {
        std::lock_guard<std::mutex> guard(g_strandLock);
        g_stranded.push_back(pthread_self());
    }
    g_strandedMore.notify_all();
    // pause() returns after any handled signal, so the loop keeps the thread parked; returning
    // from the I/O handler would let Xlib end the process.
    for (;;) ::pause();
}

[[noreturn]] void runOnLost() {
    // exchange makes onLost run at most once. A second entry, or an onLost that returns, falls
    // through to the message and _exit.
    if (!g_lossHandled.exchange(true)) g_onLost.load()();
    // onLost returned, or it met a broken connection again.
    static const char kAgain[] = "X connection lost again while its loss was handled\n";
    [[maybe_unused]] const ssize_t n = ::write(2, kAgain, sizeof kAgain - 1);
    ::_exit(1);
}

[[noreturn]] int onIOError(Display*) {
    g_lost = true;
    if (g_onLost.load() && pthread_equal(pthread_self(), g_lossThread)) runOnLost();
    strandThisThread();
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
    // After a loss nothing may be asked of Xlib, so both the connection and its error entry are
    // left as they are.
    if (!dpy || displayLost()) return;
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
    // A stale entry for the same pointer value is reset to zero and marked own.
    if (ErrorCount* c = findLocked(dpy)) {
        *c = {dpy, 0, true};
    } else {
        g_counts.push_back({dpy, 0, true});
    }
    return DisplayPtr(dpy);
}

void handleDisplayLoss(void (*onLost)()) {
    g_lossThread = pthread_self();
    g_onLost = onLost;
    XSetIOErrorHandler(onIOError);
}

bool displayLost() { return g_lost.load(); }

void checkDisplayLoss() {
    if (g_lost.load() && g_onLost.load() && pthread_equal(pthread_self(), g_lossThread)) runOnLost();
}

bool joinUnlessStranded(std::thread& t, const std::atomic<bool>& ended) {
    if (!t.joinable()) return true;
    // Without the handler no thread is ever stranded.
    if (!g_onLost.load()) {
        t.join();
        return true;
    }
    const pthread_t id = t.native_handle();
    std::unique_lock<std::mutex> guard(g_strandLock);
    // Polls every 2 ms as well as waking on notify, because ended is set without g_strandLock and
    // its change sends no notification.
    while (!ended.load()) {
        if (std::any_of(g_stranded.begin(), g_stranded.end(), [id](pthread_t s) { return pthread_equal(s, id); })) {
            guard.unlock();
            t.detach();
            return false;
        }
        g_strandedMore.wait_for(guard, std::chrono::milliseconds(2));
    }
    guard.unlock();
    t.join();
    return true;
}

}  // namespace platform
