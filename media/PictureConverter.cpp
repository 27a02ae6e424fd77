/*
 * Converts packed RGB or BGRX rows into planar YUV 4:2:0, two source rows at a time. Both rows get
 * their luma directly. Their R, G and B values are summed per column into the converter's reused
 * buffer, then filtered 1, 2, 1 across to give one U and one V sample per even column. The layout
 * only chooses the template's byte offsets, so both layouts run the same loop.
 */
#include "media/PictureConverter.h"

#include <algorithm>

namespace {

// BT.601 limited range in 8 fractional bits.
constexpr int kYR = 66, kYG = 129, kYB = 25;
// The three U weights sum to 0, and so do the three V weights, so any gray pixel gets U = V = 128.
constexpr int kUR = -38, kUG = -74, kUB = 112;
constexpr int kVR = 112, kVG = -94, kVB = -18;

// R, G and B are byte offsets within a pixel. For example, white (255, 255, 255) gives (220 * 255
// + 128) >> 8 = 219, plus 16 = 235; black gives 16.
template <int Bpp, int R, int G, int B>
inline uint8_t luma(const uint8_t* p) {
    return uint8_t(((kYR * p[R] + kYG * p[G] + kYB * p[B] + 128) >> 8) + 16);
}

// r, g, b: sums of eight weighted samples.
inline void chroma(int r, int g, int b, uint8_t& u, uint8_t& v) {
    // The shift by 11 is the weights' 8 fractional bits plus a division by 8, the total weight of
    // the 1, 2, 1 filter over two rows. The + 1024 rounds to nearest.
    u = uint8_t(((kUR * r + kUG * g + kUB * b + 1024) >> 11) + 128);
    v = uint8_t(((kVR * r + kVG * g + kVB * b + 1024) >> 11) + 128);
}

template <int Bpp, int R, int G, int B>
void lumaRow(const uint8_t* __restrict row, int w, uint8_t* __restrict out) {
    for (int x = 0; x < w; ++x) out[x] = luma<Bpp, R, G, B>(row + Bpp * x);
}

// Each column's R, G and B summed over two rows.
template <int Bpp, int R, int G, int B>
void sumRows(const uint8_t* __restrict a, const uint8_t* __restrict b, int w, uint16_t* __restrict rs,
             uint16_t* __restrict gs, uint16_t* __restrict bs) {
    // Each sum is at most 510, so it fits in 16 bits.
    for (int x = 0; x < w; ++x) {
        rs[x] = uint16_t(a[Bpp * x + R] + b[Bpp * x + R]);
        gs[x] = uint16_t(a[Bpp * x + G] + b[Bpp * x + G]);
        bs[x] = uint16_t(a[Bpp * x + B] + b[Bpp * x + B]);
    }
}

template <int Bpp, int R, int G, int B>
void convertRows(const uint8_t* rows, size_t stride, int w, int h, uint8_t* const planes[3], const int linesizes[3],
                 std::vector<uint16_t>& sums) {
    // One buffer holds the three sum rows back to back: R at 0, G at w, B at 2w.
    sums.resize(size_t(w) * 3);
    uint16_t* rs = sums.data();
    uint16_t* gs = rs + w;
    uint16_t* bs = gs + w;
    // For example, w = 5 gives cw = 3 and inner = 1. Column 0 and column 2 go through edge, and
    // column 1 goes through the unclamped loop. For w = 1 or 2, inner is 0 and only edge(0) runs.
    const int cw = (w + 1) / 2;
    // The last chroma column whose right neighbour exists.
    const int inner = (w - 2) / 2;
    for (int y = 0; y < h; y += 2) {
        const uint8_t* top = rows + size_t(y) * stride;
        // On an odd last row the bottom row is the top row again. Its sums are then twice the top
        // row's, so the weights still total 8.
        const uint8_t* bottom = y + 1 < h ? top + stride : top;
        uint8_t* y0 = planes[0] + size_t(y) * size_t(linesizes[0]);
        uint8_t* u = planes[1] + size_t(y / 2) * size_t(linesizes[1]);
        uint8_t* v = planes[2] + size_t(y / 2) * size_t(linesizes[2]);
        lumaRow<Bpp, R, G, B>(top, w, y0);
        if (y + 1 < h) lumaRow<Bpp, R, G, B>(bottom, w, y0 + linesizes[0]);
        sumRows<Bpp, R, G, B>(top, bottom, w, rs, gs, bs);
        // Across: 1, 2, 1 around each even column.
        auto at = [w](const uint16_t* s, int x) { return int(s[std::clamp(x, 0, w - 1)]); };
        // edge clamps the neighbours to the picture. At x = 0 the left neighbour repeats column 0;
        // past the right end, the last column repeats.
        auto edge = [&](int x) {
            const int a = 2 * x - 1, b = 2 * x, c = 2 * x + 1;
            chroma(at(rs, a) + 2 * at(rs, b) + at(rs, c), at(gs, a) + 2 * at(gs, b) + at(gs, c),
                   at(bs, a) + 2 * at(bs, b) + at(bs, c), u[x], v[x]);
        };
        edge(0);
        for (int x = 1; x <= inner; ++x) {
            const int r = rs[2 * x - 1] + 2 * rs[2 * x] + rs[2 * x + 1];
            const int g = gs[2 * x - 1] + 2 * gs[2 * x] + gs[2 * x + 1];
            const int b = bs[2 * x - 1] + 2 * bs[2 * x] + bs[2 * x + 1];
            chroma(r, g, b, u[x], v[x]);
        }
        // Starting at 1 keeps column 0 from being written twice when inner is 0.
        for (int x = std::max(1, inner + 1); x < cw; ++x) edge(x);
    }
}

}  // namespace

void PictureConverter::convert(const uint8_t* rows, size_t stride, Layout layout, int width, int height,
                               uint8_t* const planes[3], const int linesizes[3]) {
    // An empty picture writes nothing to the planes.
    if (width <= 0 || height <= 0) return;
    if (layout == Layout::Bgrx)
        convertRows<4, 2, 1, 0>(rows, stride, width, height, planes, linesizes, sums_);
    else
        convertRows<3, 0, 1, 2>(rows, stride, width, height, planes, linesizes, sums_);
}
