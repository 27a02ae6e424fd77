#pragma once
#include <cstdint>

#include "media/FFmpegPtr.h"

// The state of one output stream of a recording; cleared at every open.
struct OutputStream {
    AVStream* stream = nullptr;        // the stream it feeds, owned by the output context
    ffmpeg::CodecContextPtr encoder;   // the stream's encoder
    // Video: pictures written so far (the next picture's time stamp in 1/fps).
    // Audio: samples per channel handed to the encoder so far (time base 1/rate).
    int64_t nextPts = 0;
    ffmpeg::FramePtr frame;            // audio: the encoder's input frame; video: a picture made at open
    ffmpeg::SwrPtr resampler;          // audio: S16 interleaved at the capture rate to the encoder's format and rate

    void clear() { *this = OutputStream(); }
};
