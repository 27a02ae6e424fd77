/*
 * Reads the X server's cursor through XFixes and draws it into a captured picture. read copies the
 * pointer position, hotspot and pixels into a CursorImage; draw reads into the reused cursor_,
 * skips a fully transparent cursor, places it with cursorOrigin and blends it with blendCursor.
 * The overloads taking a bare RGB pointer wrap it as a packed three-byte PixelRows and pass it on.
 */
#include "platform/CursorOverlay.h"

#include "platform/X11Display.h"

#include <X11/Xlib.h>

#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cmath>

namespace platform {

bool CursorImage::visible() const {
    // A pixel buffer shorter than width times height counts as hidden, which also keeps
    // blendCursor from reading past it.
    if (width <= 0 || height <= 0 || argb.size() < size_t(width) * size_t(height)) return false;
    return std::any_of(argb.begin(), argb.end(), [](uint32_t p) { return (p >> 24) != 0; });
}

int cursorOrigin(int pointer, int regionStart, int hot, double scale) {
    // The subtraction is done in 64 bits so it cannot overflow int. Example: pointer 500, region
    // start 100, hotspot 4 and scale 0.5 give 198; pointer 100, start 100, hotspot 5 and scale 0.5
    // give -2.5, which truncates to -2, not -3.
    double v = double(int64_t(pointer) - regionStart - hot) * scale;
    return int(std::trunc(v));
}

void blendCursor(uint8_t* rgb, int width, int height, int left, int top,
                 const CursorImage& cursor) {
    blendCursor(PixelRows{rgb, width, height, size_t(width) * 3, PixelLayout::kRgb24}, left, top,
                cursor);
}

void blendCursor(const PixelRows& pic, int left, int top, const CursorImage& cursor) {
    // An empty picture, an empty cursor or a short pixel buffer draws nothing.
    if (!pic.data || cursor.width <= 0 || cursor.height <= 0 ||
        cursor.argb.size() < size_t(cursor.width) * size_t(cursor.height))
        return;
    const int bpp = bytesPerPixel(pic.layout);
    // Byte of red, green and blue inside a pixel.
    const bool bgrx = pic.layout == PixelLayout::kBgrx;
    // Index k (0 red, 1 green, 2 blue) maps to a byte inside the pixel: red is byte 2 in BGRX,
    // byte 0 in RGB24.
    const int at[3] = {bgrx ? 2 : 0, 1, bgrx ? 0 : 2};
    // Clipping, with 64-bit bounds so large offsets cannot overflow. For a 16-wide cursor in a
    // 100-wide picture, left -3 gives columns 3 to 15, and left 95 gives columns 0 to 4. A left of
    // 100 or more gives x1 at or below 0, so nothing is drawn.
    int x0 = std::max(0, -left), y0 = std::max(0, -top);
    int x1 = int(std::min<int64_t>(cursor.width, int64_t(pic.width) - left));
    int y1 = int(std::min<int64_t>(cursor.height, int64_t(pic.height) - top));
    for (int y = y0; y < y1; ++y) {
        const uint32_t* src = cursor.argb.data() + size_t(y) * size_t(cursor.width);
        uint8_t* row = pic.data + size_t(top + y) * pic.stride;
        for (int x = x0; x < x1; ++x) {
            uint32_t p = src[x];
            uint32_t a = p >> 24;
            if (a == 0) continue;
            uint8_t* d = row + size_t(left + x) * size_t(bpp);
            uint32_t inv = 255 - a;
            // Premultiplied: out = src + dst * (1 - alpha).
            uint32_t c[3] = {(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff};
            for (int k = 0; k < 3; ++k) {
                uint8_t& v = d[at[k]];
                // (v*inv+127)/255 rounds to nearest. Example: alpha 128 and colour 128 over 200
                // gives inv 127, 25527/255 = 100, so 228. The min caps the sum at 255 when a
                // colour channel exceeds its alpha.
                v = uint8_t(std::min<uint32_t>(c[k] + (v * inv + 127) / 255, 255));
            }
        }
    }
}

CursorOverlay::CursorOverlay(Display* dpy) : dpy_(dpy) {
    installX11ErrorHandler();
    int event = 0, error = 0;
    // The cursor is read only when the extension exists and its major version is at least 1;
    // otherwise read always returns false.
    available_ = XFixesQueryExtension(dpy_, &event, &error) == True;
    if (available_) {
        int major = 0, minor = 0;
        XFixesQueryVersion(dpy_, &major, &minor);
        available_ = major >= 1;
    }
}

bool CursorOverlay::read(CursorImage& out) {
    if (!available_) return false;
    XFixesCursorImage* img = XFixesGetCursorImage(dpy_);
    if (!img) return false;
    out.pointerX = img->x;
    out.pointerY = img->y;
    out.hotX = img->xhot;
    out.hotY = img->yhot;
    out.width = img->width;
    out.height = img->height;
    size_t n = size_t(img->width) * size_t(img->height);
    out.argb.resize(n);
    // Xlib hands the 32-bit pixels in longs.
    for (size_t i = 0; i < n; ++i) out.argb[i] = uint32_t(img->pixels[i]);
    // The image from XFixesGetCursorImage is owned by the caller and freed here once copied.
    XFree(img);
    return true;
}

bool CursorOverlay::draw(uint8_t* rgb, int width, int height, int regionX, int regionY,
                         double scaleX, double scaleY) {
    return draw(PixelRows{rgb, width, height, size_t(width) * 3, PixelLayout::kRgb24}, regionX,
                regionY, scaleX, scaleY);
}

bool CursorOverlay::draw(const PixelRows& pic, int regionX, int regionY, double scaleX,
                         double scaleY) {
    // cursor_ is reused on each call, so its pixel buffer keeps its capacity from frame to frame.
    if (!read(cursor_) || !cursor_.visible()) return false;
    int left = cursorOrigin(cursor_.pointerX, regionX, cursor_.hotX, scaleX);
    int top = cursorOrigin(cursor_.pointerY, regionY, cursor_.hotY, scaleY);
    blendCursor(pic, left, top, cursor_);
    return true;
}

}  // namespace platform
