#pragma once
#include "platform/X11Types.h"

#include <atomic>
#include <memory>
#include <thread>

namespace platform {

// X connections for the layer's users, with an error handler that never ends
// the process.
//
// installX11ErrorHandler() replaces Xlib's default handler (which prints and
// exits) by one that counts errors per connection. An error on a connection
// that openDisplay() did not open is also passed to a handler installed
// earlier by someone else (a toolkit), if any. Safe to call many times and
// from any thread; openDisplay() calls it.
void installX11ErrorHandler();

// X errors reported so far on dpy (any thread may ask).
unsigned long x11ErrorCount(Display* dpy);

// Enables Xlib's own locking; call once at program start before any other
// Xlib call when several threads use Xlib.
void initX11Threads();

struct DisplayCloser {
    void operator()(Display* dpy) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Sends what the connection holds and waits until the server has done it.
void syncDisplay(Display* dpy);

// Opens a connection (name null: $DISPLAY). Empty when no server answers.
DisplayPtr openDisplay(const char* name = nullptr);

// A connection that breaks (the X server has ended, as at a logout). Xlib
// then calls its I/O error handler and ends the process when it returns;
// nothing may be asked of Xlib afterwards.
//
// handleDisplayLoss(onLost) replaces that handler (call it on the thread
// that runs the toolkit, once the toolkit has set up its own). From then on,
// when a connection breaks on the calling thread, onLost runs there, inside
// the handler: it must make no X call and must end the process. Any other
// thread whose connection breaks stops for good inside the handler; the
// calling thread's next X call, or its next checkDisplayLoss(), runs onLost.
void handleDisplayLoss(void (*onLost)());

// A connection of the process has broken (any thread may ask). Connections
// are then never closed (DisplayCloser leaves them), and the objects on
// them are to be left as they are.
bool displayLost();

// On the thread that called handleDisplayLoss: runs onLost now when a
// connection has broken on another thread.
void checkDisplayLoss();

// Joins t once ended is set (as t's last step). A thread that stopped for
// good on a broken connection is given up instead (detached): false then.
bool joinUnlessStranded(std::thread& t, const std::atomic<bool>& ended);

}  // namespace platform
