#include "media/PictureConverter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Layout = PictureConverter::Layout;

struct Rgb {
    int r, g, b;
};

// A picture in both layouts; BGRX rows padded and with noise in the X byte
// and the padding, which the converter must ignore.
struct Source {
    int w, h;
    std::vector<uint8_t> rgb, bgrx;
    size_t bgrxStride;

    template <class F>
    Source(int w_, int h_, F colour) : w(w_), h(h_), bgrxStride(size_t(w_) * 4 + 12) {
        rgb.resize(size_t(w) * h * 3);
        bgrx.assign(bgrxStride * h, 0);
        unsigned noise = 7;
        for (uint8_t& b : bgrx) b = uint8_t((noise = noise * 1103515245 + 12345) >> 16);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb c = colour(x, y);
                uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
                p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
                uint8_t* q = &bgrx[size_t(y) * bgrxStride + size_t(x) * 4];
                q[0] = uint8_t(c.b), q[1] = uint8_t(c.g), q[2] = uint8_t(c.r);
            }
    }
};

// Planes with guard bytes after every row, to catch writes past a row.
struct Planes {
    static constexpr int kGuard = 16;
    static constexpr uint8_t kMark = 0xA5;
    int w, h, cw, ch;
    std::vector<uint8_t> y, u, v;
    int linesizes[3];

    Planes(int w_, int h_) : w(w_), h(h_), cw((w_ + 1) / 2), ch((h_ + 1) / 2) {
        linesizes[0] = w + kGuard;
        linesizes[1] = linesizes[2] = cw + kGuard;
        y.assign(size_t(linesizes[0]) * h, kMark);
        u.assign(size_t(linesizes[1]) * ch, kMark);
        v.assign(size_t(linesizes[2]) * ch, kMark);
    }
    uint8_t* const* data() {
        ptrs[0] = y.data(), ptrs[1] = u.data(), ptrs[2] = v.data();
        return ptrs;
    }
    int Y(int x, int r) const { return y[size_t(r) * linesizes[0] + x]; }
    int U(int x, int r) const { return u[size_t(r) * linesizes[1] + x]; }
    int V(int x, int r) const { return v[size_t(r) * linesizes[2] + x]; }
    bool guardsIntact() const {
        auto intact = [](const std::vector<uint8_t>& p, int line, int width, int rows) {
            for (int r = 0; r < rows; ++r)
                for (int x = width; x < line; ++x)
                    if (p[size_t(r) * line + x] != kMark) return false;
            return true;
        };
        return intact(y, linesizes[0], w, h) && intact(u, linesizes[1], cw, ch) && intact(v, linesizes[2], cw, ch);
    }
    uint8_t* ptrs[3];
};

Planes convert(const Source& s, Layout layout) {
    Planes out(s.w, s.h);
    PictureConverter c;
    if (layout == Layout::Rgb24)
        c.convert(s.rgb.data(), size_t(s.w) * 3, layout, s.w, s.h, out.data(), out.linesizes);
    else
        c.convert(s.bgrx.data(), s.bgrxStride, layout, s.w, s.h, out.data(), out.linesizes);
    return out;
}

// BT.601 limited range from the exact definition.
void reference(Rgb c, int& y, int& u, int& v) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double ey = 0.299 * r + 0.587 * g + 0.114 * b;
    y = int(std::lround(16 + 219 * ey));
    u = int(std::lround(128 + 224 * (b - ey) / 1.772));
    v = int(std::lround(128 + 224 * (r - ey) / 1.402));
}

TEST(PictureConverter, PlainColoursGiveTheirStandardValuesInEverySample) {
    const Rgb colours[] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},  {0, 0, 255},
                           {255, 255, 0}, {0, 255, 255},   {255, 0, 255}, {128, 128, 128}, {200, 30, 90}};
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {6, 4}, {7, 5}, {33, 3}};
    for (const Rgb c : colours)
        for (auto [w, h] : sizes)
            for (Layout layout : {Layout::Rgb24, Layout::Bgrx}) {
                SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + " " +
                             std::to_string(w) + "x" + std::to_string(h) +
                             (layout == Layout::Bgrx ? " bgrx" : " rgb24"));
                Source s(w, h, [c](int, int) { return c; });
                Planes p = convert(s, layout);
                int ey, eu, ev;
                reference(c, ey, eu, ev);
                for (int r = 0; r < h; ++r)
                    for (int x = 0; x < w; ++x) ASSERT_NEAR(p.Y(x, r), ey, 1) << x << "," << r;
                for (int r = 0; r < p.ch; ++r)
                    for (int x = 0; x < p.cw; ++x) {
                        ASSERT_NEAR(p.U(x, r), eu, 1) << x << "," << r;
                        ASSERT_NEAR(p.V(x, r), ev, 1) << x << "," << r;
                    }
                EXPECT_TRUE(p.guardsIntact());
            }
}

// libswscale's conversion of the same picture, as the reference for
// pictures with detail.
Planes swscaleOf(const Source& s) {
    Planes out(s.w, s.h);
    SwsContext* sws = sws_getContext(s.w, s.h, AV_PIX_FMT_RGB24, s.w, s.h, AV_PIX_FMT_YUV420P, 0, nullptr, nullptr,
                                     nullptr);
    const uint8_t* src[4] = {s.rgb.data()};
    const int stride[4] = {s.w * 3};
    sws_scale(sws, src, stride, 0, s.h, out.data(), out.linesizes);
    sws_freeContext(sws);
    return out;
}

TEST(PictureConverter, GradientsMatchLibswscale) {
    // Smooth pictures, where chroma filters of any shape agree; odd sizes
    // included.
    const std::pair<int, int> sizes[] = {{320, 240}, {161, 91}, {1920, 1080}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Source s(w, h, [w = w, h = h](int x, int y) {
            return Rgb{x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 255 / (w + h - 2)};
        });
        const Planes ref = swscaleOf(s);
        for (Layout layout : {Layout::Rgb24, Layout::Bgrx}) {
            const Planes p = convert(s, layout);
            int worstY = 0, worstC = 0;
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x) worstY = std::max(worstY, std::abs(p.Y(x, r) - ref.Y(x, r)));
            // libswscale mixes something from past the row into the chroma of
            // an odd last column (or row); the plain colours test covers those.
            for (int r = 0; r < h / 2; ++r)
                for (int x = 0; x < w / 2; ++x)
                    worstC = std::max({worstC, std::abs(p.U(x, r) - ref.U(x, r)), std::abs(p.V(x, r) - ref.V(x, r))});
            EXPECT_LE(worstY, 1);
            EXPECT_LE(worstC, 2);
            EXPECT_TRUE(p.guardsIntact());
        }
    }
}

TEST(PictureConverter, BothLayoutsGiveTheSamePlanes) {
    // Detailed content: both layouts must agree sample for sample, whatever
    // the X byte and the padding hold.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{65, 47}}) {
        Source s(w, h, [](int x, int y) { return Rgb{(x * 37 + y * 11) & 255, (x * x + y) & 255, (y * 53) & 255}; });
        const Planes a = convert(s, Layout::Rgb24), b = convert(s, Layout::Bgrx);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.u, b.u);
        EXPECT_EQ(a.v, b.v);
    }
}

TEST(PictureConverter, ChromaFollowsItsOwnColumnsAndRowPair) {
    // A single red 2x2 block on black: only the chroma samples whose
    // filter reaches it change, so a shifted or mirrored filter shows.
    const int w = 16, h = 8;
    Source s(w, h, [](int x, int y) { return (x == 6 || x == 7) && (y == 2 || y == 3) ? Rgb{255, 0, 0} : Rgb{0, 0, 0}; });
    const Planes p = convert(s, Layout::Rgb24);
    for (int r = 0; r < p.ch; ++r)
        for (int x = 0; x < p.cw; ++x) {
            // Column 3 holds columns 5..7 (weights 1, 2, 1), column 4 holds 7..9.
            const bool touched = r == 1 && (x == 3 || x == 4);
            EXPECT_EQ(p.V(x, r) != 128, touched) << x << "," << r;
        }
    EXPECT_GT(p.V(3, 1), p.V(4, 1));  // three quarters of red against one quarter
}

}  // namespace
