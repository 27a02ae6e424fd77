#pragma once
// Reads a recorded file back with libavformat: its streams, every picture as
// packed RGB24 with its time, and the sound as 16-bit stereo at 48 kHz.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace probe {

struct Picture {
    double time = 0;  // seconds
    std::vector<uint8_t> rgb;
};

struct Media {
    bool ok = false;
    std::string videoCodec, audioCodec;
    int width = 0, height = 0;
    double fps = 0;
    double duration = 0;  // container duration, seconds
    std::vector<Picture> pictures;
    int audioRate = 48000;
    std::vector<int16_t> sound;  // stereo interleaved at audioRate
    double soundStart = 0;       // time of the first sample, seconds
};

// each, when given, sees every picture as it is decoded; the pictures kept
// then hold their times only, so that a long recording fits in memory.
inline Media read(const std::string& path, bool keepPictures = true,
                  const std::function<void(const Picture&)>& each = nullptr) {
    Media m;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return m;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return m;
    }
    m.duration = fmt->duration > 0 ? double(fmt->duration) / AV_TIME_BASE : 0;
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* vc = nullptr;
    AVCodecContext* ac = nullptr;
    auto openCodec = [&](int index) -> AVCodecContext* {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
        if (!codec) return nullptr;
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(c, fmt->streams[index]->codecpar);
        c->pkt_timebase = fmt->streams[index]->time_base;
        if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
        return c;
    };
    if (vi >= 0) {
        AVStream* s = fmt->streams[vi];
        m.videoCodec = avcodec_get_name(s->codecpar->codec_id);
        m.width = s->codecpar->width;
        m.height = s->codecpar->height;
        AVRational r = s->avg_frame_rate.num ? s->avg_frame_rate : s->r_frame_rate;
        m.fps = r.den ? av_q2d(r) : 0;
        vc = openCodec(vi);
    }
    if (ai >= 0) {
        m.audioCodec = avcodec_get_name(fmt->streams[ai]->codecpar->codec_id);
        ac = openCodec(ai);
    }
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();

    auto takeVideo = [&]() {
        while (avcodec_receive_frame(vc, fr) == 0) {
            Picture p;
            int64_t ts = fr->best_effort_timestamp;
            p.time = ts == AV_NOPTS_VALUE ? 0 : double(ts) * av_q2d(fmt->streams[vi]->time_base);
            if (keepPictures) {
                sws = sws_getCachedContext(sws, fr->width, fr->height, AVPixelFormat(fr->format), fr->width,
                                           fr->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
                p.rgb.resize(size_t(fr->width) * fr->height * 3);
                uint8_t* dst[1] = {p.rgb.data()};
                int stride[1] = {fr->width * 3};
                sws_scale(sws, fr->data, fr->linesize, 0, fr->height, dst, stride);
                if (each) {
                    each(p);
                    std::vector<uint8_t>().swap(p.rgb);  // the memory too, not just the size
                }
            }
            m.pictures.push_back(std::move(p));
        }
    };
    auto takeAudio = [&]() {
        while (avcodec_receive_frame(ac, fr) == 0) {
            if (!swr && fr->best_effort_timestamp != AV_NOPTS_VALUE)
                m.soundStart = double(fr->best_effort_timestamp) * av_q2d(fmt->streams[ai]->time_base);
            if (!swr) {
                AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
                swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, m.audioRate, &fr->ch_layout,
                                    AVSampleFormat(fr->format), fr->sample_rate, 0, nullptr);
                swr_init(swr);
            }
            const int maxOut = int(int64_t(fr->nb_samples) * m.audioRate / fr->sample_rate) + 64;
            std::vector<int16_t> buf(size_t(maxOut) * 2);
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(buf.data())};
            int n = swr_convert(swr, out, maxOut, const_cast<const uint8_t**>(fr->extended_data), fr->nb_samples);
            if (n > 0) m.sound.insert(m.sound.end(), buf.begin(), buf.begin() + n * 2);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (vc && pkt->stream_index == vi && avcodec_send_packet(vc, pkt) == 0) takeVideo();
        if (ac && pkt->stream_index == ai && avcodec_send_packet(ac, pkt) == 0) takeAudio();
        av_packet_unref(pkt);
    }
    if (vc) {
        avcodec_send_packet(vc, nullptr);
        takeVideo();
    }
    if (ac) {
        avcodec_send_packet(ac, nullptr);
        takeAudio();
    }
    m.ok = true;
    av_frame_free(&fr);
    av_packet_free(&pkt);
    sws_freeContext(sws);
    swr_free(&swr);
    avcodec_free_context(&vc);
    avcodec_free_context(&ac);
    avformat_close_input(&fmt);
    return m;
}

// Level of one frequency in the left channel of stereo 16-bit sound,
// from sample `from` for `count` samples (whole sound when count is 0).
inline double toneLevel(const std::vector<int16_t>& stereo, int rate, double hz, size_t from = 0, size_t count = 0) {
    const size_t frames = stereo.size() / 2;
    if (from >= frames) return 0;
    if (count == 0 || from + count > frames) count = frames - from;
    if (count == 0) return 0;
    // Measured over 50 ms blocks and averaged, so that a jump of the tone's
    // phase (a few ms of sound dropped to keep it in step with the pictures,
    // or a late piece of the player's) does not cancel it out.
    const size_t block = std::min(count, size_t(std::max(rate / 20, 1)));
    double sum = 0;
    size_t blocks = 0;
    for (size_t start = 0; start + block <= count; start += block, ++blocks) {
        double re = 0, im = 0;
        for (size_t i = 0; i < block; ++i) {
            const double x = stereo[2 * (from + start + i)] / 32768.0;
            const double a = 2 * M_PI * hz * double(i) / rate;
            re += x * std::cos(a);
            im += x * std::sin(a);
        }
        sum += std::sqrt(re * re + im * im) / double(block);
    }
    return sum / double(blocks);
}

}  // namespace probe
