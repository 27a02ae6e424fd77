#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Byte layouts of the 8-bit pictures the grab, the cursor and the writer share.
enum class PixelLayout {
    kRgb24,  // red, green, blue
    kBgrx,   // blue, green, red, one unused byte (a 32-bit X image, LSB first)
};

inline constexpr int bytesPerPixel(PixelLayout layout) { return layout == PixelLayout::kBgrx ? 4 : 3; }

// A picture lent by its owner: height rows, top first, stride bytes apart.
struct PixelRows {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
    PixelLayout layout = PixelLayout::kRgb24;
};

}  // namespace platform
