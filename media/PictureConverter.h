#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Packed 8-bit RGB pictures to planar YUV 4:2:0: BT.601 limited range, the
// chroma sited on the even columns, between each pair of rows (what H.264
// and MPEG-4 decoders assume when a stream says nothing). Any size; an odd
// last column or row repeats its neighbour.
class PictureConverter {
public:
    enum class Layout {
        Rgb24,  // R, G, B
        Bgrx,   // B, G, R and an ignored byte
    };

    // width x height pixels of rows, stride bytes apart, into the planes
    // (Y full size, U and V half size rounded up) with their line sizes.
    void convert(const uint8_t* rows, size_t stride, Layout layout, int width, int height, uint8_t* const planes[3],
                 const int linesizes[3]);

private:
    std::vector<uint16_t> sums_;  // a row pair's column sums of R, G and B
};
