#pragma once
// Owning handles for the FFmpeg objects the media writer uses.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

namespace ffmpeg {

struct FormatContextDeleter {
    // Closes the file the context opened itself (when it has one), then the
    // context; an I/O context of the caller's own stays the caller's.
    void operator()(AVFormatContext* c) const {
        if (c->pb && c->oformat && !(c->oformat->flags & AVFMT_NOFILE) && !(c->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct AudioFifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

// An option set handed to an FFmpeg call, freed with the object.
class Dictionary {
public:
    Dictionary() = default;
    ~Dictionary() { av_dict_free(&d_); }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    void set(const char* key, const char* value) { av_dict_set(&d_, key, value, 0); }
    AVDictionary** get() { return &d_; }

private:
    AVDictionary* d_ = nullptr;
};

// Sample buffers of av_samples_alloc (one block behind the plane pointers).
class SampleBuffer {
public:
    SampleBuffer() = default;
    ~SampleBuffer() { release(); }
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    // Room for at least `samples` samples per channel; false when out of memory.
    bool reserve(int samples, int channels, AVSampleFormat fmt) {
        if (samples <= capacity_ && channels == channels_ && fmt == fmt_) return true;
        release();
        if (av_samples_alloc(planes_, nullptr, channels, samples, fmt, 0) < 0) return false;
        capacity_ = samples;
        channels_ = channels;
        fmt_ = fmt;
        return true;
    }
    uint8_t** planes() { return planes_; }
    void release() {
        av_freep(&planes_[0]);
        for (auto& p : planes_) p = nullptr;
        capacity_ = 0;
    }

private:
    uint8_t* planes_[AV_NUM_DATA_POINTERS] = {};
    int capacity_ = 0;
    int channels_ = 0;
    AVSampleFormat fmt_ = AV_SAMPLE_FMT_NONE;
};

// FFmpeg's text for an error code.
inline std::string errorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

}  // namespace ffmpeg
