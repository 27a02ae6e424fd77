#pragma once
// Layout of the zorvik-testpattern window, shared by the tool and the tests
// that check grabbed pictures of it.
//
// Top three quarters: eight vertical colour bars of equal width.
// Next eighth: the frame number as 16 blocks, most significant bit first,
// white for 1 and black for 0. Last eighth: grey, with a white square that
// moves 8 pixels a frame and the frame number as text.
// A flash paints the whole window white for one frame.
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

}  // namespace testpattern
