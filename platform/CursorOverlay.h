#pragma once
#include "platform/PixelRows.h"
#include "platform/X11Types.h"

#include <cstdint>
#include <vector>

namespace platform {

// The mouse cursor as the X server shows it (XFixes), drawn into packed RGB24
// or BGRX pictures at its own size, alpha-blended.
//
// Placement matches a region grab that was stretched by (scaleX, scaleY):
// left = (pointerX - regionX - hotX) * scaleX, top likewise, truncated toward
// zero; the cursor image itself is not scaled and is clipped to the picture.
// A cursor that is hidden (no image, or every pixel fully transparent) is not
// drawn.

struct CursorImage {
    int pointerX = 0, pointerY = 0;  // pointer position on the screen
    int hotX = 0, hotY = 0;          // hotspot inside the image
    int width = 0, height = 0;
    std::vector<uint32_t> argb;      // premultiplied alpha, rows top first

    bool visible() const;
};

// Where a cursor edge lands in the output: (pointer - regionStart - hot) * scale,
// truncated toward zero.
int cursorOrigin(int pointer, int regionStart, int hot, double scale);

// Blends the cursor image with its top-left at (left, top) into rgb
// (width x height, packed RGB24); parts outside the picture are skipped.
void blendCursor(uint8_t* rgb, int width, int height, int left, int top,
                 const CursorImage& cursor);
// The same into a picture of either layout.
void blendCursor(const PixelRows& pic, int left, int top, const CursorImage& cursor);

// Reads the cursor on the caller's connection (not owned); one per thread.
class CursorOverlay {
public:
    explicit CursorOverlay(Display* dpy);

    // False when the server has no XFixes.
    bool available() const { return available_; }

    // Reads pointer position and cursor image; false when none can be read.
    bool read(CursorImage& out);

    // Reads the cursor and draws it into the picture of a grab of the region
    // starting at (regionX, regionY) scaled by (scaleX, scaleY). Returns true
    // when a visible cursor was drawn (even if wholly outside the picture).
    bool draw(uint8_t* rgb, int width, int height, int regionX, int regionY, double scaleX,
              double scaleY);
    bool draw(const PixelRows& pic, int regionX, int regionY, double scaleX, double scaleY);

private:
    Display* dpy_;
    bool available_ = false;
    CursorImage cursor_;
};

}  // namespace platform
