/*
 * Tests the cursor overlay in two layers: first the pure helpers, where cursorOrigin places the
 * cursor's top-left corner in an output picture and blendCursor lays a premultiplied ARGB image
 * over RGB24 or BGRX pixels, clipped at every edge; then a live X display through the LiveCursor
 * fixture. The live tests move the pointer with XTest, read the cursor through CursorOverlay and
 * draw it over pictures taken by ScreenGrabber. They check the result pixel by pixel with
 * cursorOrigin, so the pure tables and the live checks rest on one placement rule.
 */
#include "tests/platform/ScreenSupport.h"

#include "platform/CursorOverlay.h"
#include "platform/ScreenGrabber.h"

#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>

#include <vector>

using platform::blendCursor;
using platform::CursorImage;
using platform::CursorOverlay;
using platform::cursorOrigin;
using screentest::coordColour;
using screentest::pixelAt;
using screentest::Rgb;

namespace {

// Every row fits (pointer − start − hot) × scale truncated toward zero, with the hotspot scaled
// along with the offset: the sixth row gives (300 − 100 − 10) × 100/201 = 94.5, so 94, and the
// last gives (100 − 100 − 5) × 2 = −10. Negative results are kept, because a cursor left of or
// above the region still shows its remaining part.
TEST(CursorOverlay, OriginTable) {
    struct Case {
        int pointer, start, hot;
        double scale;
        int want;
    } cases[] = {
        {150, 100, 0, 1.0, 50},
        {150, 100, 7, 1.0, 43},
        {95, 100, 0, 1.0, -5},     // left of the region: shows partly
        {95, 100, 0, 0.5, -2},     // -2.5 truncated toward zero
        {101, 100, 0, 0.5, 0},     // 0.5 truncated
        {300, 100, 10, 100.0 / 201.0, 94},
        {100, 100, 5, 2.0, -10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cursorOrigin(c.pointer, c.start, c.hot, c.scale), c.want)
            << c.pointer << " " << c.start << " " << c.hot << " " << c.scale;
}

// A 3x2 cursor: opaque red, half-transparent white, clear / opaque blue,
// clear, opaque green (premultiplied ARGB).
CursorImage smallCursor() {
    // Pixels are row-major, three per row, with alpha in the top byte; premultiplied colour bytes
    // are already scaled by alpha, which is why the half-transparent white carries 0x80 in every
    // channel.
    CursorImage c;
    c.width = 3;
    c.height = 2;
    c.argb = {0xffff0000, 0x80808080, 0x00000000, 0xff0000ff, 0x00000000, 0xff00ff00};
    return c;
}

TEST(CursorOverlay, BlendTable) {
    const CursorImage cursor = smallCursor();
    ASSERT_TRUE(cursor.visible());
    const Rgb grey{100, 100, 100};
    // What each cursor pixel turns grey into: 0x80 + 100 * 127 / 255.
    const Rgb half{uint8_t(128 + (100 * 127 + 127) / 255), uint8_t(128 + (100 * 127 + 127) / 255),
                   uint8_t(128 + (100 * 127 + 127) / 255)};
    // The expected colour under each cursor pixel, indexed [row][column]; clear pixels leave the
    // grey. The +127 in half rounds to nearest: 128 + (12700 + 127) / 255 = 128 + 50 = 178.
    const Rgb onCursor[2][3] = {{{255, 0, 0}, half, grey}, {{0, 0, 255}, grey, {0, 255, 0}}};
    // Offsets of the cursor's top-left corner in the 5×4 picture: (0,0) and (2,1) lie wholly
    // inside; (-1,-1), (-2,0), (3,2) and (4,3) cut the cursor on one or two sides; (-3,0) and
    // (0,-2) put it wholly outside, where nothing may change.
    struct Case {
        int left, top;
    } cases[] = {{0, 0}, {2, 1}, {-1, -1}, {-2, 0}, {3, 2}, {4, 3}, {-3, 0}, {0, -2}};
    const int W = 5, H = 4;
    for (Case c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
        // Every byte starts at 100, so any byte the blend writes outside the cursor shows up as a
        // mismatch.
        std::vector<uint8_t> pic(W * H * 3, 100);
        blendCursor(pic.data(), W, H, c.left, c.top, cursor);
        // The same into BGRX rows with room after each row: the pad bytes and
        // the row ends stay as they were.
        const size_t stride = W * 4 + 8;
        std::vector<uint8_t> bgrx(stride * H, 100);
        // Every fourth byte, padding included, is set to 7, so the checks can tell whether the
        // blend touched an X byte or a pad byte.
        for (size_t i = 3; i < bgrx.size(); i += 4) bgrx[i] = 7;
        blendCursor(platform::PixelRows{bgrx.data(), W, H, stride, platform::PixelLayout::kBgrx}, c.left,
                    c.top, cursor);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // Maps the picture pixel back into cursor coordinates; inside the 3×2 cursor the
                // colour comes from onCursor, elsewhere the grey must survive in both layouts.
                int cx = x - c.left, cy = y - c.top;
                Rgb want = (cx >= 0 && cx < 3 && cy >= 0 && cy < 2) ? onCursor[cy][cx] : grey;
                EXPECT_EQ(pixelAt(pic.data(), W, x, y), want) << x << "," << y;
                const uint8_t* p = &bgrx[size_t(y) * stride + size_t(x) * 4];
                EXPECT_EQ((Rgb{p[2], p[1], p[0]}), want) << "BGRX " << x << "," << y;
                EXPECT_EQ(p[3], 7) << "BGRX " << x << "," << y;
            }
            // The stride of 28 is a multiple of four, so the pad after each row keeps the same
            // 7-in-every-fourth-byte pattern as the pixels.
            for (size_t i = W * 4; i < stride; ++i) EXPECT_EQ(bgrx[size_t(y) * stride + i], i % 4 == 3 ? 7 : 100);
        }
    }
}

// visible() is false for an image with no pixels and for one whose every alpha is zero; one pixel
// with alpha 1 and no colour is enough to make it true.
TEST(CursorOverlay, ClearOrEmptyCursorIsHidden) {
    CursorImage c;
    EXPECT_FALSE(c.visible());
    c.width = c.height = 2;
    c.argb.assign(4, 0);
    EXPECT_FALSE(c.visible());
    c.argb[3] = 0x01000000;
    EXPECT_TRUE(c.visible());
}

// Fixture for tests on a live display: the base supplies dpy, and a coordinate screen window is
// shown so grabs have known content and a window to give a cursor to.
class LiveCursor : public screentest::XTestDisplayTest {
protected:
    void SetUp() override {
        XTestDisplayTest::SetUp();
        // After a fatal failure in the base SetUp there is no usable display, so no window is
        // created, and gtest skips the test body.
        if (HasFatalFailure()) return;
        win = screentest::showCoordinateScreen(dpy.get());
    }
    void movePointer(int x, int y) {
        // Absolute motion on screen 0; XSync waits until the server has handled it, so the overlay
        // reads the new position.
        XTestFakeMotionEvent(dpy.get(), 0, x, y, 0);
        XSync(dpy.get(), False);
    }
    Window win = 0;
};

TEST_F(LiveCursor, DrawnAtThePointerLessTheHotspotScaled) {
    // A known arrow cursor from the cursor font is defined on the window under the pointer, so the
    // image read back is the one the window shows.
    XDefineCursor(dpy.get(), win, XCreateFontCursor(dpy.get(), XC_left_ptr));
    movePointer(400, 300);
    CursorOverlay overlay(dpy.get());
    ASSERT_TRUE(overlay.available());
    CursorImage cur;
    ASSERT_TRUE(overlay.read(cur));
    EXPECT_EQ(cur.pointerX, 400);
    EXPECT_EQ(cur.pointerY, 300);
    ASSERT_TRUE(cur.visible());

    platform::ScreenGrabber grabber(dpy.get());
    struct Case {
        int x, y, w, h, outW, outH;
    } cases[] = {{300, 200, 400, 300, 400, 300},   // same size
                 {300, 200, 400, 300, 200, 150},   // half: the cursor keeps its size
                 {405, 295, 100, 100, 100, 100}};  // pointer 5 left of the region
    for (Case c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " to " +
                     std::to_string(c.outW));
        // The same output-to-source ratios are given to draw and to cursorOrigin. The half case
        // shrinks the picture while the cursor keeps its own size, so only its origin scales. The
        // third case puts the region's left edge 5 pixels right of the pointer, so the cursor's
        // first hotX + 5 columns fall outside.
        double sx = double(c.outW) / c.w, sy = double(c.outH) / c.h;
        std::vector<uint8_t> plain(size_t(c.outW) * c.outH * 3), withCursor(plain.size());
        ASSERT_TRUE(grabber.grab(c.x, c.y, c.w, c.h, plain.data(), c.outW, c.outH));
        withCursor = plain;
        // withCursor starts as a copy of the plain grab, so every pixel draw changes can be
        // compared with the screen as captured.
        ASSERT_TRUE(overlay.draw(withCursor.data(), c.outW, c.outH, c.x, c.y, sx, sy));

        int left = cursorOrigin(400, c.x, cur.hotX, sx);
        int top = cursorOrigin(300, c.y, cur.hotY, sy);
        int opaqueSeen = 0;
        for (int y = 0; y < c.outH; ++y)
            for (int x = 0; x < c.outW; ++x) {
                int cx = x - left, cy = y - top;
                Rgb got = pixelAt(withCursor.data(), c.outW, x, y);
                // Outside the cursor rectangle nothing may change; opaque cursor pixels must
                // replace the picture exactly and clear ones must leave it, while partly
                // transparent ones are not compared.
                if (cx < 0 || cy < 0 || cx >= cur.width || cy >= cur.height) {
                    ASSERT_EQ(got, pixelAt(plain.data(), c.outW, x, y)) << x << "," << y;
                    continue;
                }
                uint32_t p = cur.argb[size_t(cy) * cur.width + cx];
                if ((p >> 24) == 0xff) {
                    ++opaqueSeen;
                    ASSERT_EQ(got, (Rgb{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)}))
                        << x << "," << y;
                } else if ((p >> 24) == 0) {
                    ASSERT_EQ(got, pixelAt(plain.data(), c.outW, x, y)) << x << "," << y;
                }
            }
        // At least one compared opaque pixel shows the cursor landed inside the picture, not that
        // every check simply fell outside it.
        EXPECT_GT(opaqueSeen, 0);
    }
}

TEST_F(LiveCursor, DirectRowsGetTheCursorWhereTheRgbGrabDoes) {
    XDefineCursor(dpy.get(), win, XCreateFontCursor(dpy.get(), XC_left_ptr));
    movePointer(400, 300);
    CursorOverlay overlay(dpy.get());
    platform::ScreenGrabber grabber(dpy.get());
    // Whole, and with the pointer 5 left of the region (the cursor shows in part).
    struct Case {
        int x, y, w, h;
    } cases[] = {{300, 200, 400, 300}, {405, 295, 100, 100}};
    for (Case c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        std::vector<uint8_t> rgb(size_t(c.w) * c.h * 3);
        ASSERT_TRUE(grabber.grab(c.x, c.y, c.w, c.h, rgb.data(), c.w, c.h));
        const std::vector<uint8_t> plain = rgb;
        // The RGB grab with the cursor drawn is the reference; the BGRX rows get the cursor
        // through the PixelRows overload, and every pixel of the two must agree.
        ASSERT_TRUE(overlay.draw(rgb.data(), c.w, c.h, c.x, c.y, 1.0, 1.0));
        platform::PixelRows rows;
        ASSERT_TRUE(grabber.grabBgrx(c.x, c.y, c.w, c.h, rows));
        ASSERT_TRUE(overlay.draw(rows, c.x, c.y, 1.0, 1.0));
        int changed = 0, wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* p = rows.data + size_t(y) * rows.stride + size_t(x) * 4;
                const Rgb got{p[2], p[1], p[0]};
                // changed counts pixels the cursor altered in the RGB picture, so the test fails
                // if no draw happened; only the first three mismatches are reported, but all are
                // counted.
                if (pixelAt(rgb.data(), c.w, x, y) != pixelAt(plain.data(), c.w, x, y)) ++changed;
                if (got != pixelAt(rgb.data(), c.w, x, y) && ++wrong <= 3)
                    ADD_FAILURE() << x << "," << y << " is " << got << ", want " << pixelAt(rgb.data(), c.w, x, y);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(changed, 10) << "no cursor drawn";
    }
}

TEST_F(LiveCursor, BlankCursorIsNotDrawn) {
    // A 1×1 one-bit pixmap serves as both source and mask of a new cursor, and draw is expected to
    // treat it as blank: it returns false and leaves the grab untouched.
    Pixmap empty = XCreatePixmap(dpy.get(), win, 1, 1, 1);
    XColor black{};
    Cursor blank = XCreatePixmapCursor(dpy.get(), empty, empty, &black, &black, 0, 0);
    XDefineCursor(dpy.get(), win, blank);
    movePointer(500, 500);
    CursorOverlay overlay(dpy.get());
    std::vector<uint8_t> pic(200 * 200 * 3);
    platform::ScreenGrabber grabber(dpy.get());
    ASSERT_TRUE(grabber.grab(400, 400, 200, 200, pic.data(), 200, 200));
    auto before = pic;
    EXPECT_FALSE(overlay.draw(pic.data(), 200, 200, 400, 400, 1.0, 1.0));
    EXPECT_EQ(pic, before);
}

TEST_F(LiveCursor, ServerDefaultCursorIsReported) {
    // Our window sets no cursor, so the server's root cursor shows.
    movePointer(960, 540);
    CursorOverlay overlay(dpy.get());
    CursorImage cur;
    ASSERT_TRUE(overlay.read(cur));
    EXPECT_EQ(cur.pointerX, 960);
    EXPECT_EQ(cur.pointerY, 540);
    EXPECT_TRUE(cur.visible());
    EXPECT_GT(cur.width, 0);
    // The hotspot may lie on the image's right edge but not beyond it.
    EXPECT_LE(cur.hotX, cur.width);
}

}  // namespace
