#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reads a media file back with libavformat/libavcodec for the writer's tests.
struct MediaStreamInfo {
    std::string type;   // "video" or "audio"
    std::string codec;  // decoder name, e.g. "h264"
    int sampleRate = 0;
    int channels = 0;
    int width = 0;
    int height = 0;
};

struct DecodedMedia {
    std::vector<MediaStreamInfo> streams;
    // One entry per decoded picture, in presentation order.
    std::vector<double> pictureTimes;  // seconds
    std::vector<double> pictureLuma;   // mean of the Y plane, 0..255
    // The last picture as packed RGB24 (lastWidth x lastHeight).
    std::vector<uint8_t> lastRgb;
    int lastWidth = 0;
    int lastHeight = 0;
    // The first audio stream's first channel, as floats in -1..1.
    std::vector<float> audio;
    int audioRate = 0;
    double audioStart = 0.0;  // seconds of the first decoded sample
    // Time in seconds of sample i of `audio`.
    double audioTime(size_t i) const { return audioStart + double(i) / audioRate; }
};

// Throws std::runtime_error when the file cannot be read.
DecodedMedia readMedia(const std::string& path);
