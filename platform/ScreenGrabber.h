#pragma once
#include "platform/PixelRows.h"
#include "platform/X11Types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// Grabs rectangles of the X screen (the root window) into packed RGB24
// pictures: rows top first, red, green, blue, no row padding.
//
// Reads through a shared-memory image (MIT-SHM; segment mode 0600, removed
// as soon as the server has attached it) that is kept between grabs, or with
// XGetImage when shared memory is not available; direct grabs can also go
// into numbered buffers of their own. The connection is the
// caller's and is not owned; use one grabber per connection and thread.
// X errors are counted, never fatal (see X11Display.h).
class ScreenGrabber {
public:
    // useSharedMemory false reads with XGetImage only.
    explicit ScreenGrabber(Display* dpy, bool useSharedMemory = true);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // Screen size as of the last grab (or construction).
    int screenWidth() const;
    int screenHeight() const;
    // True while grabs go through shared memory.
    bool usesSharedMemory() const;

    // Grabs the source rectangle (srcX, srcY, srcW, srcH) and stretches it by
    // nearest neighbour into out, outW x outH pixels (outW * outH * 3 bytes).
    // Parts of the source outside the screen come out black. Returns false
    // (with out all black) when nothing could be read.
    bool grab(int srcX, int srcY, int srcW, int srcH, uint8_t* out, int outW, int outH);

    // The direct grab: reads the rectangle (x, y, w, h) at its own size into
    // the shared-memory image and lends its rows (BGRX, stride = the image's
    // bytes per line) through out; they stay valid, and may be written to,
    // until the next grab of any kind or the grabber's end. False (out left
    // alone) when the rectangle is not wholly on the screen, the screen's
    // pixels are not 32-bit blue, green, red, pad, shared memory is not in
    // use or the read failed: grab() then gives the picture.
    bool grabBgrx(int x, int y, int w, int h, PixelRows& out);

    // The direct grab into picture buffer number buffer (0, 1, ...): each is
    // a shared-memory segment of its own, the size of the rectangle, made at
    // its first use and kept, so that the server writes the picture where it
    // stays. Its rows lent through out stay valid, and may be written to,
    // until the next grab into the same buffer or the grabber's end; other
    // grabs leave them alone. False as grabBgrx, or when no segment could
    // be had.
    bool grabBgrxInto(int buffer, int x, int y, int w, int h, PixelRows& out);

    // The whole screen at its own size; out is resized to width * height * 3.
    bool grabScreen(std::vector<uint8_t>& out, int& width, int& height);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace platform
