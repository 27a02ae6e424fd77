#pragma once
#include "platform/X11Types.h"

#include <memory>
#include <string>

namespace platform {

// Keeps the display and the system awake while it lives (a recording).
//
// - The X screen saver and display power saving are suspended for the given
//   connection (XScreenSaverSuspend); the suspension also ends when that
//   connection closes.
// - Where a D-Bus session bus is found, the desktop's idle inhibitor
//   (org.freedesktop.ScreenSaver Inhibit) is asked; where the system bus has
//   logind, a "sleep:idle" block inhibitor is taken. Neither is required:
//   without them only the X part applies. No bus is ever started.
// Construction blocks for at most about a second when a bus does not answer.
class WakeLock {
public:
    explicit WakeLock(Display* dpy, const std::string& reason = "Recording the screen");
    ~WakeLock();
    WakeLock(const WakeLock&) = delete;
    WakeLock& operator=(const WakeLock&) = delete;

    bool screenSaverSuspended() const;
    bool idleInhibited() const;   // the session's screen-saver service agreed
    bool sleepInhibited() const;  // logind holds our inhibitor

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace platform
