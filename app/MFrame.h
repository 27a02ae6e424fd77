#pragma once
#include <cstddef>
#include <memory>

// The buffers of one recorded frame: packed RGB24 rows, top row first, and
// the interleaved 16-bit PCM that goes with it.
class MFrame {
public:
    MFrame(int width, int height, int audioBytes)
        : pixels(new char[size_t(width) * size_t(height) * 3]()),
          audio(new char[size_t(audioBytes > 0 ? audioBytes : 1)]()),
          pixelBytes(size_t(width) * size_t(height) * 3),
          audioBytes(audioBytes) {}

    std::unique_ptr<char[]> pixels;
    std::unique_ptr<char[]> audio;
    size_t pixelBytes;
    int audioBytes;
};
