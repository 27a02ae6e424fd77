/*
 * The constructor asks for redirection of the root's children on its own display connection. Only
 * if that raises no X error does it start a thread that runs the event loop. Until the destructor
 * joins that thread, the client-to-frame map and the list of pending unmaps are used only by it.
 * The loop passes queued events to handle, which makes and maps frames, splits configure requests
 * between client and frame, and queues frame unmaps. It then carries out every unmap that is due,
 * flushes, and waits.
 */
#pragma once
// A small reparenting window manager for tests, on a thread and X
// connection of its own: every top-level window that is mapped gets a frame
// of a given colour around it, and the frame is taken off the screen a
// little after its window is (as a real window manager does, some
// milliseconds later). Ending it puts the windows back under the root.
#include <X11/Xlib.h>
#include <poll.h>

#include "platform/X11Display.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace e2e {

class FramingWindowManager {
public:
    // kBorder is the frame's width at the left, right and bottom; kTitle is the strip above the
    // client. A 400x300 window gets a 412x326 frame (400+2*6, 300+20+6).
    static constexpr int kBorder = 6, kTitle = 20;

    explicit FramingWindowManager(unsigned long frameColour, int unmapDelayMs = 50)
        : colour_(frameColour), delayMs_(unmapDelayMs) {
        own_ = platform::openDisplay();  // its errors are counted, never fatal
        dpy_ = own_.get();
        if (!dpy_) return;
        // Only one client may redirect the root's children: refused while
        // another window manager runs.
        const unsigned long errors = platform::x11ErrorCount(dpy_);
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(dpy_, False);
        // The error count is unchanged across the sync only when the redirect was granted;
        // otherwise no thread starts and running() reports false.
        running_ = platform::x11ErrorCount(dpy_) == errors;
        if (running_) thread_ = std::thread([this] { run(); });
    }
    ~FramingWindowManager() {
        // stop_ is set before the join, so the loop ends within one 5 ms wait; dpy_ is used here
        // only after the other thread has stopped.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (dpy_) {
            for (auto& [client, frame] : frames_) {
                XReparentWindow(dpy_, client, DefaultRootWindow(dpy_), 0, 0);
                XDestroyWindow(dpy_, frame);
            }
            XSync(dpy_, False);
        }
    }
    bool running() const { return running_; }

private:
    struct Pending {
        Window frame;
        std::chrono::steady_clock::time_point at;
    };

    void run() {
        std::vector<Pending> unmaps;
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        while (!stop_) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                handle(e, unmaps);
            }
            const auto now = std::chrono::steady_clock::now();
            for (auto it = unmaps.begin(); it != unmaps.end();) {
                // Each due unmap is carried out and erased; the rest stay for a later pass.
                if (it->at <= now) {
                    XUnmapWindow(dpy_, it->frame);
                    it = unmaps.erase(it);
                } else {
                    ++it;
                }
            }
            XFlush(dpy_);
            // The loop wakes on input or after 5 ms, which bounds how late a delayed unmap is
            // carried out.
            poll(&p, 1, 5);
        }
    }

    void handle(const XEvent& e, std::vector<Pending>& unmaps) {
        Window root = DefaultRootWindow(dpy_);
        switch (e.type) {
            case MapRequest: {
                const Window w = e.xmaprequest.window;
                auto it = frames_.find(w);
                if (it == frames_.end()) {
                    XWindowAttributes a;
                    // If the window is already gone, its attributes cannot be read, and it is
                    // neither framed nor mapped.
                    if (!XGetWindowAttributes(dpy_, w, &a)) break;
                    const Window frame = XCreateSimpleWindow(dpy_, root, a.x, a.y, unsigned(a.width + 2 * kBorder),
                                                             unsigned(a.height + kTitle + kBorder), 0, colour_, colour_);
                    XSelectInput(dpy_, frame, SubstructureNotifyMask);
                    XReparentWindow(dpy_, w, frame, kBorder, kTitle);
                    it = frames_.emplace(w, frame).first;
                }
                // A window mapped again reuses its frame; the frame is mapped before the client.
                XMapWindow(dpy_, it->second);
                XMapWindow(dpy_, w);
                break;
            }
            case ConfigureRequest: {
                const XConfigureRequestEvent& r = e.xconfigurerequest;
                XWindowChanges c{};
                c.x = r.x;
                c.y = r.y;
                c.width = r.width;
                c.height = r.height;
                auto it = frames_.find(r.window);
                if (it == frames_.end()) {
                    // An unframed window gets the requested position and size as asked; any
                    // stacking or border fields of the request are dropped.
                    XConfigureWindow(dpy_, r.window, unsigned(r.value_mask & (CWX | CWY | CWWidth | CWHeight)), &c);
                    break;
                }
                XWindowChanges inner{};
                inner.width = r.width;
                inner.height = r.height;
                // A framed client is only resized and keeps its place at kBorder,kTitle inside the
                // frame; the frame takes the position, and its size is grown by the borders.
                XConfigureWindow(dpy_, r.window, unsigned(r.value_mask & (CWWidth | CWHeight)), &inner);
                XWindowChanges outer{};
                outer.x = r.x;
                outer.y = r.y;
                outer.width = r.width + 2 * kBorder;
                outer.height = r.height + kTitle + kBorder;
                XConfigureWindow(dpy_, it->second, unsigned(r.value_mask & (CWX | CWY | CWWidth | CWHeight)), &outer);
                break;
            }
            case UnmapNotify: {
                auto it = frames_.find(e.xunmap.window);
                // Only a client's unmap reported through its own frame queues a delayed unmap of
                // that frame; the frame's own unmap names the frame, which is no key, and is
                // ignored.
                if (it != frames_.end() && e.xunmap.event == it->second)
                    unmaps.push_back({it->second, std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs_)});
                break;
            }
            case DestroyNotify: {
                auto it = frames_.find(e.xdestroywindow.window);
                if (it != frames_.end()) {
                    // A destroyed client's frame is destroyed and forgotten, so the destructor
                    // does not reparent it.
                    XDestroyWindow(dpy_, it->second);
                    frames_.erase(it);
                }
                break;
            }
            default:
                break;
        }
    }

    platform::DisplayPtr own_;
    // dpy_ borrows the connection owned by own_ and is null when the display could not be opened.
    Display* dpy_ = nullptr;
    unsigned long colour_;
    int delayMs_;
    bool running_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::map<Window, Window> frames_;
};

}  // namespace e2e
