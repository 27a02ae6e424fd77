#pragma once
// Layout of the zorvik-testpattern window, shared by the tool and the tests
// that check grabbed pictures of it.
//
// Top three quarters: eight vertical colour bars of equal width.
// Next eighth: the frame number as 16 blocks, most significant bit first,
// white for 1 and black for 0. Last eighth: grey, with a white square that
// moves 8 pixels a frame and the frame number as text.
// A flash paints the whole window white for one frame.
#include <cstddef>
#include <cstdint>

namespace testpattern {

struct Rgb {
    uint8_t r, g, b;
};

inline constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
inline constexpr Rgb kGrey = {64, 64, 64};
inline constexpr int kCodeBits = 16;

inline int barLeft(int i, int width) { return i * width / 8; }
inline int barsBottom(int height) { return height * 3 / 4; }
inline int codeTop(int height) { return barsBottom(height); }
inline int codeBottom(int height) { return barsBottom(height) + height / 8; }
inline int blockLeft(int i, int width) { return i * width / kCodeBits; }

// The frame number a picture of the window (RGB24 rows, width x height)
// shows.
inline int frameNumberOf(const uint8_t* rgb, int width, int height) {
    const int y = (codeTop(height) + codeBottom(height)) / 2;
    int v = 0;
    for (int i = 0; i < kCodeBits; ++i) {
        const int x = (blockLeft(i, width) + blockLeft(i + 1, width)) / 2;
        const uint8_t* px = rgb + (size_t(y) * size_t(width) + size_t(x)) * 3;
        v = v * 2 + ((px[0] + px[1] + px[2]) / 3 > 128 ? 1 : 0);
    }
    return v;
}

// Whether the picture shows a flash: every bar white, the darkest (the
// last) the test.
inline bool isFlashOf(const uint8_t* rgb, int width, int height) {
    const int y = barsBottom(height) / 2;
    const int x = barLeft(7, width) + width / 16;
    const uint8_t* px = rgb + (size_t(y) * size_t(width) + size_t(x)) * 3;
    return px[0] > 200 && px[1] > 200 && px[2] > 200;
}

}  // namespace testpattern
