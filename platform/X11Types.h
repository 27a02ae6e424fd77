#pragma once
// Xlib's connection and window types without Xlib's macros (None, Bool,
// Status...), so that layer headers mix with any toolkit or test header.
struct _XDisplay;
typedef struct _XDisplay Display;

namespace platform {
using XWindowId = unsigned long;  // Xlib's Window
}  // namespace platform
