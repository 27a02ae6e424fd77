#pragma once
#include "platform/X11Types.h"

#include <memory>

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

}  // namespace platform
