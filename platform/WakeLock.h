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
// The buses are asked on a thread of the lock's own, so neither construction
// nor destruction waits for them; a bus that does not answer is given up
// when the lock goes.
class WakeLock {
public:
    explicit WakeLock(Display* dpy, const std::string& reason = "Recording the screen");
    ~WakeLock();
    WakeLock(const WakeLock&) = delete;
    WakeLock& operator=(const WakeLock&) = delete;

    bool screenSaverSuspended() const;
    bool idleInhibited() const;   // the session's screen-saver service agreed
    bool sleepInhibited() const;  // logind holds our inhibitor
    // Waits at most ms for the buses' answers; false when they are still
    // pending.
    bool waitForBuses(int ms) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace platform
