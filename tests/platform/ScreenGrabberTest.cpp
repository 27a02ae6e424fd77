/*
 * Tests ScreenGrabber on a test display with known content: either the coordinate screen, where
 * coordColour gives each pixel's colour from its position, or a test pattern process with colour
 * bars and a frame counter. grab scales any source rectangle, on or off the screen, into an RGB24
 * picture with nearest-neighbour sampling and black where the source lies off the screen. grabBgrx
 * and grabBgrxInto lend BGRX rows and refuse areas they cannot serve; their rows are checked
 * against an RGB grab of the same area, which serves as the reference. The last tests cover X
 * error counting and the pattern's frame counter and flash.
 */
#include "tests/platform/ScreenSupport.h"

#include "platform/ScreenGrabber.h"
#include "platform/X11Display.h"
#include "tests/tools/PatternProcess.h"
#include "tests/tools/TestPattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using platform::ScreenGrabber;
using screentest::coordColour;
using screentest::pixelAt;
using screentest::Rgb;

namespace {

// Expected colour of any output pixel whose source lies off the screen.
constexpr Rgb kBlack{0, 0, 0};

Rgb barColour(int i) {
    auto c = testpattern::kBars[i];
    return {c.r, c.g, c.b};
}

TEST(ScreenGrabber, ReadsTheTestPatternBars) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    // The pattern window covers 640×480 at 100,50, the area grabbed below; a zero from waitReady
    // fails the test before any grab.
    testpattern::PatternProcess pattern(ZORVIK_TESTPATTERN,
                                        {"--geometry", "640x480+100+50", "--fps", "10"});
    ASSERT_NE(pattern.waitReady(), 0u);

    ScreenGrabber grabber(dpy.get());
    EXPECT_TRUE(grabber.usesSharedMemory());
    struct Case {
        int outW, outH;
    };
    // The same 640×480 area is grabbed at its own size, halved and doubled; each bar's centre is
    // found in pattern coordinates and scaled by outW / 640.
    for (Case c : {Case{640, 480}, Case{320, 240}, Case{1280, 960}}) {
        SCOPED_TRACE(std::to_string(c.outW) + "x" + std::to_string(c.outH));
        std::vector<uint8_t> out(size_t(c.outW) * size_t(c.outH) * 3);
        ASSERT_TRUE(grabber.grab(100, 50, 640, 480, out.data(), c.outW, c.outH));
        int y = c.outH / 4;
        for (int i = 0; i < 8; ++i) {
            int x = (testpattern::barLeft(i, 640) + testpattern::barLeft(i + 1, 640)) / 2 *
                    c.outW / 640;
            EXPECT_EQ(pixelAt(out.data(), c.outW, x, y), barColour(i)) << "bar " << i;
        }
    }

    std::vector<uint8_t> screen;
    int w = 0, h = 0;
    // grabScreen returns the whole screen at its own size; each bar is sampled 40 pixels in and
    // 100 rows below the pattern's top edge at 50.
    ASSERT_TRUE(grabber.grabScreen(screen, w, h));
    EXPECT_EQ(w, DisplayWidth(dpy.get(), 0));
    EXPECT_EQ(h, DisplayHeight(dpy.get(), 0));
    ASSERT_EQ(screen.size(), size_t(w) * size_t(h) * 3);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pixelAt(screen.data(), w, 100 + testpattern::barLeft(i, 640) + 40, 150),
                  barColour(i))
            << "bar " << i;
}

// Output pixel -> source pixel checks for one geometry; -1 means black.
struct Probe {
    // ox, oy name an output pixel and sx, sy the source pixel it must show; only sx < 0 is tested
    // for the black case.
    int ox, oy, sx, sy;
};
struct StretchCase {
    const char* name;
    int srcX, srcY, srcW, srcH, outW, outH;
    std::vector<Probe> probes;
};

// Nearest neighbour at the centre of each output pixel.
int sampled(int o, int start, int len, int outLen) {
    // Takes the source pixel under the centre of output pixel o as floor((2o + 1) × len / (2 ×
    // outLen)), in 64 bits so large sizes cannot overflow. In the half case o = 0 gives 200 / 200
    // = 1, so source 101; in the triple case o = 2 gives 500 / 600 = 0, so source 10, and o = 3
    // gives 700 / 600 = 1, so source 11.
    return start + int((int64_t(2 * o + 1) * len) / (2 * int64_t(outLen)));
}

// The parameter says whether the grabber uses shared memory.
class StretchTable : public ::testing::TestWithParam<bool> {};

TEST_P(StretchTable, SamplesAndClipsToTheScreen) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    Visual* v = DefaultVisual(dpy.get(), 0);
    // Expected colours are compared byte for byte, so the test needs a default visual with red in
    // the top byte.
    ASSERT_EQ(v->red_mask, 0xff0000ul);
    screentest::showCoordinateScreen(dpy.get());
    const int W = DisplayWidth(dpy.get(), 0), H = DisplayHeight(dpy.get(), 0);

    // In "off left and top", outputs up to 49,29 map to negative sources and must be black, and
    // output 50,30 shows source 0,0; in "off right and bottom", column 99 and row 49 are the last
    // ones on screen.
    const std::vector<StretchCase> cases = {
        {"same size", 100, 100, 200, 200, 200, 200, {{0, 0, 100, 100}, {199, 199, 299, 299}}},
        {"half", 100, 100, 200, 200, 100, 100, {{0, 0, 101, 101}, {99, 99, 299, 299}}},
        {"odd source into half", 100, 100, 201, 201, 100, 100, {{0, 0, 101, 101}}},
        {"triple", 10, 20, 100, 50, 300, 150,
         {{0, 0, 10, 20}, {2, 2, 10, 20}, {3, 3, 11, 21}, {299, 149, 109, 69}}},
        {"off left and top", -50, -30, 200, 200, 200, 200,
         {{0, 0, -1, -1}, {49, 29, -1, -1}, {50, 30, 0, 0}, {199, 199, 149, 169}}},
        {"off right and bottom", W - 100, H - 50, 200, 200, 200, 200,
         {{99, 49, W - 1, H - 1}, {100, 49, -1, -1}, {99, 50, -1, -1}}},
        {"off screen entirely", -500, -500, 100, 100, 50, 50, {{0, 0, -1, -1}, {49, 49, -1, -1}}},
        {"whole screen to 720p", 0, 0, W, H, 1280, 720, {{0, 0, 0, 0}}},
        {"larger than the screen", -10, -10, W + 20, H + 20, (W + 20) / 2, (H + 20) / 2,
         {{0, 0, -1, -1}, {5, 5, 1, 1}}},
    };
    ScreenGrabber grabber(dpy.get(), GetParam());
    EXPECT_EQ(grabber.usesSharedMemory(), GetParam());
    for (const StretchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Prefilled with 0x55, so any pixel the grab fails to write, the black ones off screen
        // included, is caught.
        std::vector<uint8_t> out(size_t(c.outW) * size_t(c.outH) * 3, 0x55);
        ASSERT_TRUE(grabber.grab(c.srcX, c.srcY, c.srcW, c.srcH, out.data(), c.outW, c.outH));
        for (const Probe& p : c.probes) {
            Rgb want = p.sx < 0 ? kBlack : coordColour(p.sx, p.sy);
            EXPECT_EQ(pixelAt(out.data(), c.outW, p.ox, p.oy), want)
                << "output " << p.ox << "," << p.oy;
        }
        // Sweeps every output pixel with sampled; all mismatches are counted, but only the first
        // three are reported.
        int wrong = 0;
        for (int oy = 0; oy < c.outH; ++oy) {
            int sy = sampled(oy, c.srcY, c.srcH, c.outH);
            for (int ox = 0; ox < c.outW; ++ox) {
                int sx = sampled(ox, c.srcX, c.srcW, c.outW);
                bool on = sx >= 0 && sx < W && sy >= 0 && sy < H;
                Rgb want = on ? coordColour(sx, sy) : kBlack;
                if (pixelAt(out.data(), c.outW, ox, oy) != want && ++wrong <= 3)
                    ADD_FAILURE() << "output " << ox << "," << oy << " is "
                                  << pixelAt(out.data(), c.outW, ox, oy) << ", want " << want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Runs the table with and without shared memory, naming the instances Shm and GetImage.
INSTANTIATE_TEST_SUITE_P(SharedMemoryOrNot, StretchTable, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shm" : "GetImage"; });

// The colour at (x, y) of BGRX rows.
Rgb bgrxAt(const platform::PixelRows& rows, int x, int y) {
    // Bytes run blue, green, red, and the fourth byte is ignored.
    const uint8_t* p = rows.data + size_t(y) * rows.stride + size_t(x) * 4;
    return {p[2], p[1], p[0]};
}

// Pixels where the direct rows differ from an RGB24 grab of the same area.
int directMismatches(ScreenGrabber& grabber, int x, int y, int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    EXPECT_TRUE(grabber.grab(x, y, w, h, rgb.data(), w, h));
    platform::PixelRows rows;
    EXPECT_TRUE(grabber.grabBgrx(x, y, w, h, rows));
    // Returns -1 when no rows were lent, so a caller expecting 0 fails; rows are addressed through
    // stride, which may exceed four bytes per pixel.
    if (!rows.data) return -1;
    EXPECT_EQ(rows.layout, platform::PixelLayout::kBgrx);
    EXPECT_EQ(rows.width, w);
    EXPECT_EQ(rows.height, h);
    EXPECT_GE(rows.stride, size_t(w) * 4);
    int wrong = 0;
    for (int oy = 0; oy < h; ++oy)
        for (int ox = 0; ox < w; ++ox)
            if (bgrxAt(rows, ox, oy) != pixelAt(rgb.data(), w, ox, oy) && ++wrong <= 3)
                ADD_FAILURE() << ox << "," << oy << " is " << bgrxAt(rows, ox, oy) << ", want "
                              << pixelAt(rgb.data(), w, ox, oy);
    return wrong;
}

TEST(ScreenGrabber, DirectRowsMatchTheRgbGrabOfThePattern) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    testpattern::PatternProcess pattern(ZORVIK_TESTPATTERN,
                                        {"--geometry", "640x480+100+50", "--fps", "1"});
    ASSERT_NE(pattern.waitReady(), 0u);
    ScreenGrabber grabber(dpy.get());
    // Bars only: the pattern's frame counter may tick between the two grabs.
    const int barsH = testpattern::barsBottom(480);
    EXPECT_EQ(directMismatches(grabber, 100, 50, 640, barsH), 0);
    platform::PixelRows rows;
    ASSERT_TRUE(grabber.grabBgrx(100, 50, 640, 480, rows));
    // The full-height rows' bars are then checked 40 pixels into each bar, half way down the bars.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bgrxAt(rows, testpattern::barLeft(i, 640) + 40, barsH / 2), barColour(i)) << "bar " << i;
}

TEST(ScreenGrabber, DirectRowsMatchTheRgbGrabEverywhereOnTheScreen) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    screentest::showCoordinateScreen(dpy.get());
    const int W = DisplayWidth(dpy.get(), 0), H = DisplayHeight(dpy.get(), 0);
    ScreenGrabber grabber(dpy.get());
    // Cases are the whole screen, an odd offset, an area flush with the bottom-right corner, and a
    // small area.
    struct Case {
        int x, y, w, h;
    } cases[] = {{0, 0, W, H}, {301, 7, 200, 100}, {W - 64, H - 48, 64, 48}, {5, 5, 20, 20}};
    for (Case c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        EXPECT_EQ(directMismatches(grabber, c.x, c.y, c.w, c.h), 0);
    }
}

TEST(ScreenGrabber, DirectGrabRefusesWhatItCannotLend) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    const int W = DisplayWidth(dpy.get(), 0), H = DisplayHeight(dpy.get(), 0);
    ScreenGrabber grabber(dpy.get());
    // Each case reaches one pixel or more past the screen or is empty; the 100×100 area flush with
    // the bottom-right corner then shows that the edge itself is allowed.
    struct Case {
        const char* name;
        int x, y, w, h;
    } cases[] = {{"off left", -1, 0, 100, 100},       {"off top", 0, -1, 100, 100},
                 {"off right", W - 99, 0, 100, 100},  {"off bottom", 0, H - 99, 100, 100},
                 {"larger than the screen", 0, 0, W + 2, H}, {"empty", 10, 10, 0, 10}};
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        platform::PixelRows rows;
        EXPECT_FALSE(grabber.grabBgrx(c.x, c.y, c.w, c.h, rows));
        // A refused grab leaves rows without data.
        EXPECT_EQ(rows.data, nullptr);
    }
    platform::PixelRows rows;
    EXPECT_TRUE(grabber.grabBgrx(W - 100, H - 100, 100, 100, rows));

    ScreenGrabber plain(dpy.get(), false);
    // A grabber without shared memory lends no rows at all; rows = {} clears the earlier result
    // first, so the null check reflects this call alone.
    EXPECT_FALSE(plain.grabBgrx(0, 0, 100, 100, rows = {}));
    EXPECT_EQ(rows.data, nullptr);
}

// Pixels of BGRX rows that do not show the coordinate screen's area at (x, y).
int coordMismatches(const platform::PixelRows& rows, int x, int y) {
    // Compares each pixel with coordColour at its screen position, the area's origin plus the
    // pixel's offset.
    int wrong = 0;
    for (int oy = 0; oy < rows.height; ++oy)
        for (int ox = 0; ox < rows.width; ++ox)
            if (bgrxAt(rows, ox, oy) != coordColour(x + ox, y + oy) && ++wrong <= 3)
                ADD_FAILURE() << ox << "," << oy << " is " << bgrxAt(rows, ox, oy) << ", want "
                              << coordColour(x + ox, y + oy);
    return wrong;
}

TEST(ScreenGrabber, EachBufferKeepsItsPictureWhileOthersAreGrabbed) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    screentest::showCoordinateScreen(dpy.get());
    const int W = DisplayWidth(dpy.get(), 0), H = DisplayHeight(dpy.get(), 0);
    ScreenGrabber grabber(dpy.get());
    platform::PixelRows a, b, c, other;
    // The first argument picks a buffer. Each buffer must keep its picture while grabs into other
    // buffers, grabBgrx and grab run in between, and grabBgrx must use memory of its own.
    ASSERT_TRUE(grabber.grabBgrxInto(0, 0, 0, 320, 200, a));
    ASSERT_TRUE(grabber.grabBgrxInto(3, 400, 300, 320, 200, b));  // numbers need not be in order
    EXPECT_EQ(a.layout, platform::PixelLayout::kBgrx);
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 200);
    EXPECT_GE(a.stride, size_t(320) * 4);
    EXPECT_NE(a.data, b.data);
    // Grabs of every other kind, and into another buffer, in between.
    ASSERT_TRUE(grabber.grabBgrx(W - 320, H - 200, 320, 200, other));
    ASSERT_TRUE(grabber.grabBgrxInto(1, W - 320, 0, 320, 200, c));
    std::vector<uint8_t> rgb(size_t(W) * size_t(H) * 3);
    ASSERT_TRUE(grabber.grab(0, 0, W, H, rgb.data(), W, H));
    EXPECT_NE(other.data, a.data);
    EXPECT_NE(other.data, b.data);
    EXPECT_EQ(coordMismatches(a, 0, 0), 0);
    EXPECT_EQ(coordMismatches(b, 400, 300), 0);
    EXPECT_EQ(coordMismatches(c, W - 320, 0), 0);
    // The rows may be written to (the cursor): the next grab into the same
    // buffer reads the screen again, where the picture stays.
    std::memset(a.data, 0, a.stride * size_t(a.height));
    platform::PixelRows again;
    ASSERT_TRUE(grabber.grabBgrxInto(0, 0, 0, 320, 200, again));
    // Grabbing into buffer 0 again reuses the same memory and refreshes it from the screen.
    EXPECT_EQ(again.data, a.data);
    EXPECT_EQ(coordMismatches(again, 0, 0), 0);
}

// grabBgrxInto refuses a partly off-screen area, an empty one, a negative buffer number, and any
// grabber without shared memory, leaving rows.data null.
TEST(ScreenGrabber, BufferGrabRefusesWhatItCannotLend) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    const int W = DisplayWidth(dpy.get(), 0);
    ScreenGrabber grabber(dpy.get());
    platform::PixelRows rows;
    EXPECT_FALSE(grabber.grabBgrxInto(0, W - 99, 0, 100, 100, rows));  // partly off the screen
    EXPECT_FALSE(grabber.grabBgrxInto(0, 10, 10, 0, 10, rows));        // empty
    EXPECT_FALSE(grabber.grabBgrxInto(-2, 0, 0, 100, 100, rows));      // no such buffer
    EXPECT_EQ(rows.data, nullptr);
    ScreenGrabber plain(dpy.get(), false);
    EXPECT_FALSE(plain.grabBgrxInto(0, 0, 0, 100, 100, rows));
    EXPECT_EQ(rows.data, nullptr);
}

TEST(ScreenGrabber, RejectsEmptySizesWithBlack) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    ScreenGrabber grabber(dpy.get());
    std::vector<uint8_t> out(10 * 10 * 3, 0x55);
    // A zero source width returns false yet blackens the whole output, replacing the 0x55 fill; a
    // zero output size or a null output only returns false.
    EXPECT_FALSE(grabber.grab(0, 0, 0, 10, out.data(), 10, 10));
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
    EXPECT_FALSE(grabber.grab(0, 0, 10, 10, out.data(), 0, 10));
    EXPECT_FALSE(grabber.grab(0, 0, 10, 10, nullptr, 10, 10));
}

TEST(X11Errors, BadRequestDoesNotEndTheProcess) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    // The count is compared with its value before, so errors from earlier tests on the connection
    // do not matter.
    unsigned long before = platform::x11ErrorCount(dpy.get());
    // No such drawable: the server answers BadDrawable/BadWindow.
    XImage* img = XGetImage(dpy.get(), 0x3ffffff, 0, 0, 4, 4, AllPlanes, ZPixmap);
    EXPECT_EQ(img, nullptr);
    XMapWindow(dpy.get(), 0x3ffffff);
    // Both requests fail; XSync waits until the server has answered them, so both errors are
    // counted before the check.
    XSync(dpy.get(), False);
    EXPECT_EQ(platform::x11ErrorCount(dpy.get()), before + 2);

    // The connection stays usable.
    ScreenGrabber grabber(dpy.get());
    std::vector<uint8_t> out(16 * 16 * 3);
    EXPECT_TRUE(grabber.grab(0, 0, 16, 16, out.data(), 16, 16));
}

TEST(X11Errors, NoServerGivesNoDisplay) {
    // A display number with no server behind it yields no display rather than ending the process.
    EXPECT_FALSE(platform::openDisplay(":65000"));
}

}  // namespace

namespace {

// Frame number shown in the code row of a pattern grabbed at its own size.
int shownFrame(const std::vector<uint8_t>& pic, int w, int h) {
    // Reads the code row at its vertical middle, sampling each of kCodeBits blocks at its centre
    // as one bit, most significant first, 1 when red exceeds 128; block positions come from w and
    // h, so the picture must be the pattern at its own size.
    int y = (testpattern::codeTop(h) + testpattern::codeBottom(h)) / 2, n = 0;
    for (int i = 0; i < testpattern::kCodeBits; ++i) {
        int x = (testpattern::blockLeft(i, w) + testpattern::blockLeft(i + 1, w)) / 2;
        n = n * 2 + (pixelAt(pic.data(), w, x, y).r > 128 ? 1 : 0);
    }
    return n;
}

TEST(TestPattern, CountsFramesAndFlashesOnRequest) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    testpattern::PatternProcess pattern(ZORVIK_TESTPATTERN,
                                        {"--geometry", "320x240+0+0", "--fps", "4"});
    ASSERT_NE(pattern.waitReady(), 0u);
    ScreenGrabber grabber(dpy.get());
    std::vector<uint8_t> pic(320 * 240 * 3);
    ASSERT_TRUE(grabber.grab(0, 0, 320, 240, pic.data(), 320, 240));
    int first = shownFrame(pic, 320, 240);
    EXPECT_EQ(pixelAt(pic.data(), 320, 20, 20), barColour(0));

    // flash returns the pattern's reply line, which must start with "flash " followed by the frame
    // number, a monotonic time and a real time, parsed below.
    std::string line = pattern.flash();
    ASSERT_EQ(line.rfind("flash ", 0), 0u) << line;
    // The flash frame stays a quarter of a second.
    ASSERT_TRUE(grabber.grab(0, 0, 320, 240, pic.data(), 320, 240));
    for (auto [x, y] : {std::pair{20, 20}, {300, 100}, {160, 230}})
        EXPECT_EQ(pixelAt(pic.data(), 320, x, y), (Rgb{255, 255, 255})) << x << "," << y;
    long long frame = 0, mono = 0, real = 0;
    // The flash frame must come after the first frame seen; mono is compared with CLOCK_MONOTONIC
    // in microseconds and must fall within the last second.
    ASSERT_EQ(std::sscanf(line.c_str(), "flash %lld %lld %lld", &frame, &mono, &real), 3);
    EXPECT_GT(frame, first);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long nowUs = now.tv_sec * 1000000LL + now.tv_nsec / 1000;
    EXPECT_LE(mono, nowUs);
    EXPECT_GT(mono, nowUs - 1000000);

    // 600 ms outlasts the quarter-second flash, so the bars are back and the counter has moved
    // past the flash frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(grabber.grab(0, 0, 320, 240, pic.data(), 320, 240));
    EXPECT_EQ(pixelAt(pic.data(), 320, 20, 20), barColour(0));
    EXPECT_GT(shownFrame(pic, 320, 240), frame);
}

}  // namespace
