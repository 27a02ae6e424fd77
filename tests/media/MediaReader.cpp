/*
 * Decodes a media file with FFmpeg into a DecodedMedia summary for the tests. It records the type,
 * codec, rate, channels and size of every stream, and decodes every video stream and the first
 * audio stream. For each picture it keeps its time and the mean byte of its first plane, and it
 * keeps the last picture as RGB24. Audio is converted to packed floats and only the first channel
 * is appended. readMedia opens and probes the input, sets up a Decoder per stream index, feeds
 * each packet to its stream's decoder, then flushes every decoder.
 */
#include "tests/media/MediaReader.h"

#include <stdexcept>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/FFmpegPtr.h"

namespace {
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

double seconds(int64_t ts, AVRational tb) { return ts == AV_NOPTS_VALUE ? 0.0 : ts * av_q2d(tb); }

// ctx stays null for streams that are not decoded, and readMedia uses that to skip their packets.
struct Decoder {
    AVStream* stream = nullptr;
    ffmpeg::CodecContextPtr ctx;
    ffmpeg::SwrPtr toFloat;
};

void takeFrame(DecodedMedia& out, Decoder& d, AVFrame* f) {
    const int64_t ts = f->best_effort_timestamp;
    if (d.ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        double sum = 0;
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x) sum += f->data[0][y * f->linesize[0] + x];
        out.pictureTimes.push_back(seconds(ts, d.stream->time_base));
        out.pictureLuma.push_back(sum / (double(f->width) * f->height));
        out.lastWidth = f->width;
        out.lastHeight = f->height;
        out.lastRgb.assign(size_t(f->width) * f->height * 3, 0);
        // Source and target sizes are equal, so this only converts the pixel format. A row count
        // from sws_scale that differs from the height throws.
        SwsPtr toRgb(sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                            AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
        uint8_t* dst[1] = {out.lastRgb.data()};
        const int dstStride[1] = {f->width * 3};
        if (!toRgb || sws_scale(toRgb.get(), f->data, f->linesize, 0, f->height, dst, dstStride) != f->height)
            throw std::runtime_error("picture conversion failed");
        return;
    }
    // The resampler is built from the first audio frame, and audioRate and audioStart are taken
    // from that frame. The rate is the same on both sides, so only the sample format changes.
    if (!d.toFloat) {
        SwrContext* s = nullptr;
        // Packed floats; the first channel is kept.
        swr_alloc_set_opts2(&s, &f->ch_layout, AV_SAMPLE_FMT_FLT, f->sample_rate, &f->ch_layout,
                            AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        if (!s || swr_init(s) < 0) throw std::runtime_error("no resampler");
        d.toFloat.reset(s);
        out.audioRate = f->sample_rate;
        out.audioStart = seconds(ts, d.stream->time_base);
    }
    const int ch = f->ch_layout.nb_channels;
    // The buffer has 64 samples per channel beyond the input, matching the output capacity passed
    // to swr_convert, to leave room for samples the resampler held back.
    std::vector<float> buf(size_t(f->nb_samples) * ch + 64 * ch);
    uint8_t* o[1] = {reinterpret_cast<uint8_t*>(buf.data())};
    const int got = swr_convert(d.toFloat.get(), o, f->nb_samples + 64,
                                const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) throw std::runtime_error("audio conversion failed");
    // In packed layout, channel 0 of sample i is at index i*ch.
    for (int i = 0; i < got; ++i) out.audio.push_back(buf[size_t(i) * ch]);
}

// Pulls every frame the decoder has ready after a send. Each frame is unreferenced so the same
// AVFrame can be reused.
void drain(DecodedMedia& out, Decoder& d, AVFrame* f) {
    while (avcodec_receive_frame(d.ctx.get(), f) >= 0) {
        takeFrame(out, d, f);
        av_frame_unref(f);
    }
}
}  // namespace

DecodedMedia readMedia(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // The "file:" prefix makes FFmpeg read the path as a local file.
    if (avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("can't open " + path);
    std::unique_ptr<AVFormatContext, InputDeleter> in(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) throw std::runtime_error("no stream info");

    DecodedMedia out;
    std::vector<Decoder> decoders(raw->nb_streams);
    bool audioTaken = false;
    // Info is appended for every stream in index order, including the skipped ones, so out.streams
    // lines up with stream indexes.
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        AVStream* st = raw->streams[i];
        const AVCodecParameters* par = st->codecpar;
        MediaStreamInfo info;
        info.type = av_get_media_type_string(par->codec_type) ? av_get_media_type_string(par->codec_type) : "?";
        info.codec = avcodec_get_name(par->codec_id);
        info.sampleRate = par->sample_rate;
        info.channels = par->ch_layout.nb_channels;
        info.width = par->width;
        info.height = par->height;
        out.streams.push_back(info);
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (audioTaken) continue;
            audioTaken = true;
        } else if (par->codec_type != AVMEDIA_TYPE_VIDEO) {
            continue;
        }
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) throw std::runtime_error("no decoder for " + info.codec);
        Decoder& d = decoders[i];
        d.stream = st;
        d.ctx.reset(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(d.ctx.get(), par);
        // pkt_timebase lets the decoder report timestamps in the stream's time base, which
        // seconds() expects.
        d.ctx->pkt_timebase = st->time_base;
        if (avcodec_open2(d.ctx.get(), codec, nullptr) < 0) throw std::runtime_error("decoder won't open");
    }

    ffmpeg::PacketPtr pkt(av_packet_alloc());
    ffmpeg::FramePtr frame(av_frame_alloc());
    while (av_read_frame(raw, pkt.get()) >= 0) {
        Decoder& d = decoders[pkt->stream_index];
        // Packets for streams without a decoder are dropped, and so are packets the decoder
        // refuses.
        if (d.ctx && avcodec_send_packet(d.ctx.get(), pkt.get()) >= 0) drain(out, d, frame.get());
        av_packet_unref(pkt.get());
    }
    for (Decoder& d : decoders) {
        if (!d.ctx) continue;
        // A null packet puts the decoder into draining mode, so the frames it still holds come out
        // in the final drain.
        avcodec_send_packet(d.ctx.get(), nullptr);
        drain(out, d, frame.get());
    }
    return out;
}
