/*
 * Records pictures and sound into a media file with FFmpeg. openVideoFile checks the target, sets
 * up the output context, streams, encoders and resampler, creates the RecordingFile, writes the
 * header and starts an encoder thread. The write calls convert each picture to YUV on the caller's
 * thread into a pooled frame and queue it with its sound as a job. The thread takes jobs in order:
 * it resamples the sound into a FIFO that is cut into encoder-sized frames, then encodes and
 * interleaves the packets. keep puts the file in place. close drains and finishes a kept
 * recording, or discards an unkept one.
 */
#include "media/SMediaWriter.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "core/FileHelper.h"
#include "core/OMException.h"
#include "core/ParseHelper.h"

using ffmpeg::errorText;

namespace {
// SM_Init clears this flag; openVideoFile calls SM_Init while it is still set.
std::atomic<bool> registrationPending{true};

// Pictures per second above this are refused as nonsense.
constexpr int kMaxFps = 1000;
// An MP4 fragment lasts from this to twice this long.
constexpr int64_t kFragmentMicros = 1000000;
}  // namespace

void SM_Init() {
    // libavformat 59 registers its formats and codecs itself.
    registrationPending.store(false);
}

// av_log_set_level is process-wide, so constructing a writer silences FFmpeg's logging for all its
// users.
SMediaWriter::SMediaWriter() { av_log_set_level(AV_LOG_QUIET); }

SMediaWriter::~SMediaWriter() { close(); }

int64_t SMediaWriter::videoBitRate(int width, int quality) {
    // The int64_t start keeps the product from overflowing int. For example, width 640 at quality
    // 3 gives 500 * 640 * 4 = 1280000 bits per second.
    return int64_t{500} * width * (quality + 1);
}

// For example, quality 3 gives 128000 bits per second.
int64_t SMediaWriter::audioBitRate(int quality) { return int64_t{32000} * (quality + 1); }

int SMediaWriter::chooseSampleRate(const int* supported, int captureRate) {
    // supported is a zero-terminated list. For example, with {48000, 44100, 0} a capture rate of
    // 44100 is kept, and 22050 gets 48000.
    if (!supported || supported[0] == 0) return 44100;
    for (const int* r = supported; *r; ++r)
        if (*r == captureRate) return captureRate;
    return supported[0];
}

// Used in setUp so that these names never get a video stream, even when their format has a video
// codec.
bool SMediaWriter::isAudioOnly(const std::string& file) {
    for (const char* ext : {".mp3", ".wav", ".ogg"})
        if (ParseHelper::endsWith(file, ext, true)) return true;
    return false;
}

std::string SMediaWriter::getFailure() const {
    std::lock_guard<std::mutex> guard(failureLock_);
    return failure_;
}

// Only the first failure's text is kept, and it is read under the same lock by getFailure. failed_
// also makes the write calls, the job queue and the encoding loops stop.
void SMediaWriter::fail(const std::string& text) {
    std::lock_guard<std::mutex> guard(failureLock_);
    if (!failed_.load()) failure_ = text;
    failed_.store(true);
}

// Bad targets and settings throw. A failure to create the file or write the header returns false.
// Either way everything set up so far is released first, and an earlier file stays as it was.
bool SMediaWriter::openVideoFile(const char* file, int width, int height, int fps, int sampleRate,
                                 int channels, int quality) {
    // A writer still open is finished first: kept and written out, or discarded.
    close();
    {
        std::lock_guard<std::mutex> guard(failureLock_);
        failure_.clear();
        failed_.store(false);
    }
    writtenMillis_.store(0);
    const std::string name = file ? file : "";
    // Only probes: an existing file is neither emptied nor removed here.
    std::string unwritable = FileHelper::whyNotWritable(name);
    if (unwritable.empty()) unwritable = file_.inspect(name);
    if (!unwritable.empty()) throw OMException("Can't open file " + name + ": " + unwritable);
    if (width <= 0 || height <= 0 || fps <= 0 || fps > kMaxFps || sampleRate <= 0 || channels < 1 ||
        channels > AV_NUM_DATA_POINTERS)
        throw OMException("Invalid recording settings for file " + name);
    if (registrationPending.load()) SM_Init();

    // captureRate_ must be set before setUp, because addStream and openAudio read it.
    captureRate_ = sampleRate;
    channels_ = channels;
    try {
        setUp(name, width, height, fps, channels, quality);
    } catch (...) {
        release();
        throw;
    }

    // The file is made only now that everything else is ready, and written
    // through our own descriptor: "pipe:1" or "tcp://..." are names, not
    // protocols. An earlier file is replaced only by keep.
    AVFormatContext* oc = output_.get();
    // A format that opens no file of its own gets no RecordingFile. pb then stays null, and keep
    // succeeds without a commit.
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        if (beforeCreate) beforeCreate();
        if (!file_.create()) {
            release();
            return false;
        }
        oc->pb = file_.io();
        // With this flag, FormatContextDeleter leaves pb to the RecordingFile that owns it.
        oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // The flush pushes the header through writePacket, so a failed write shows in pb->error before
    // the open is reported good.
    if (avformat_write_header(oc, nullptr) < 0 || (oc->pb && (avio_flush(oc->pb), oc->pb->error < 0))) {
        release();
        return false;
    }
    closing_ = false;
    kept_ = false;
    // pictures_ counts every picture made, whether spare or in a job, and starts at 1 for the one
    // made by openVideo.
    if (video_.frame) {
        // The picture made at open is the first of the recording's pool.
        spare_.push_back(std::move(video_.frame));
        pictures_ = 1;
    }
    // The thread starts last; encodeJobs reads all the state set above.
    encoder_ = std::thread([this] { encodeJobs(); });
    return true;
}

bool SMediaWriter::keep() {
    if (!output_) return false;
    // Once kept_ is true, it stays true until release. Without pb there is nothing to put in
    // place. close discards a recording that keep never succeeded for.
    if (!kept_) kept_ = !output_->pb || file_.commit();
    return kept_;
}

void SMediaWriter::setUp(const std::string& file, int width, int height, int fps, int channels,
                         int quality) {
    AVFormatContext* oc = nullptr;
    // The output format is chosen from the file name alone.
    avformat_alloc_output_context2(&oc, nullptr, nullptr, file.c_str());
    if (!oc)
        throw OMException("Can't allocate context for file " + file +
                          ": its extension names no known file type (.mp4, .avi and .mkv hold pictures and sound, "
                          ".ogg, .mp3 and .wav sound only)");
    output_.reset(oc);
    // Whatever the muxer opens itself is a local file too.
    oc->protocol_whitelist = av_strdup("file");
    if (!oc->protocol_whitelist) throw OMException("Can't allocate context for file " + file);
    // MP4 and its kin keep their index at the end: written in fragments of
    // about a second each instead, a file cut short plays up to its last one.
    if (oc->priv_data && av_opt_find(oc->priv_data, "movflags", nullptr, 0, 0)) {
        if (av_opt_set(oc->priv_data, "movflags", "+frag_keyframe+empty_moov+delay_moov+default_base_moof", 0) < 0 ||
            av_opt_set_int(oc->priv_data, "min_frag_duration", kFragmentMicros, 0) < 0 ||
            av_opt_set_int(oc->priv_data, "frag_duration", 2 * kFragmentMicros, 0) < 0)
            throw OMException("Can't set up the fragments of file " + file);
    }

    const AVOutputFormat* fmt = oc->oformat;
    if (fmt->video_codec != AV_CODEC_ID_NONE && !isAudioOnly(file))
        addStream(video_, fmt->video_codec, width, height, fps, channels, quality);
    if (fmt->audio_codec != AV_CODEC_ID_NONE)
        addStream(audio_, fmt->audio_codec, width, height, fps, channels, quality);
    // Streams are opened only after both have been added to the context.
    if (video_.stream) openVideo(video_);
    if (audio_.stream) openAudio(audio_, channels);

    packet_.reset(av_packet_alloc());
    if (!packet_) throw OMException("Could not allocate packet");
}

void SMediaWriter::addStream(OutputStream& os, AVCodecID id, int width, int height, int fps,
                             int channels, int quality) {
    AVFormatContext* oc = output_.get();
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec)
        throw OMException(std::string("Could not find encoder for '") + avcodec_get_name(id) + "'");
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (!st) throw OMException("Could not allocate stream");
    st->id = static_cast<int>(oc->nb_streams) - 1;
    ffmpeg::CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) throw OMException("Could not allocate an encoding context");

    if (codec->type == AVMEDIA_TYPE_VIDEO) {
        c->codec_id = id;
        c->bit_rate = videoBitRate(width, quality);
        c->width = width;
        c->height = height;
        // A time base of 1/fps makes each video pts count pictures.
        st->time_base = AVRational{1, fps};
        c->time_base = st->time_base;
        c->framerate = AVRational{fps, 1};
        c->gop_size = 12;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->thread_count = 0;  // as many threads as the encoder finds useful
        if (id == AV_CODEC_ID_MPEG2VIDEO) c->max_b_frames = 2;
        if (id == AV_CODEC_ID_MPEG1VIDEO) c->mb_decision = 2;
    } else {
        // The encoder's first listed sample format is used, else FLTP.
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        c->bit_rate = audioBitRate(quality);
        c->sample_rate = chooseSampleRate(codec->supported_samplerates, captureRate_);
        // Stereo for two channels, otherwise mono.
        av_channel_layout_uninit(&c->ch_layout);
        // Any other channel count is mixed down to mono by the resampler.
        av_channel_layout_default(&c->ch_layout, channels == 2 ? 2 : 1);
        st->time_base = AVRational{25, c->sample_rate};
        c->time_base = AVRational{1, c->sample_rate};
    }
    // Formats that keep codec headers in the container need the encoder to leave them out of the
    // stream.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    os.stream = st;
    os.encoder = std::move(c);
}

void SMediaWriter::openVideo(OutputStream& os) {
    AVCodecContext* c = os.encoder.get();
    ffmpeg::Dictionary options;
    // The preset option is passed only to libx264.
    if (std::strcmp(c->codec->name, "libx264") == 0) options.set("preset", kH264Preset);
    int ret = avcodec_open2(c, nullptr, options.get());
    if (ret < 0) throw OMException("Could not open video codec: " + errorText(ret));

    os.frame.reset(av_frame_alloc());
    if (!os.frame) throw OMException("Could not allocate video frame");
    os.frame->format = c->pix_fmt;
    os.frame->width = c->width;
    os.frame->height = c->height;
    if (av_frame_get_buffer(os.frame.get(), 32) < 0) throw OMException("Could not allocate frame data.");
    if (avcodec_parameters_from_context(os.stream->codecpar, c) < 0)
        throw OMException("Could not copy the stream parameters");

}

void SMediaWriter::openAudio(OutputStream& os, int channels) {
    AVCodecContext* c = os.encoder.get();
    // This lets encoders marked experimental open.
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    ffmpeg::Dictionary options;
    int ret = avcodec_open2(c, nullptr, options.get());
    if (ret < 0) throw OMException("Could not open audio codec: " + errorText(ret));
    // An encoder without a fixed frame size is fed frames of up to 10000 samples.
    frameLength_ = c->frame_size > 0 ? c->frame_size : 10000;

    os.frame.reset(av_frame_alloc());
    if (!os.frame) throw OMException("Error allocating an audio frame");
    os.frame->format = c->sample_fmt;
    if (av_channel_layout_copy(&os.frame->ch_layout, &c->ch_layout) < 0)
        throw OMException("Error allocating an audio frame");
    os.frame->sample_rate = c->sample_rate;
    os.frame->nb_samples = frameLength_;
    if (av_frame_get_buffer(os.frame.get(), 0) < 0) throw OMException("Error allocating an audio buffer");
    if (avcodec_parameters_from_context(os.stream->codecpar, c) < 0)
        throw OMException("Could not copy the stream parameters");

    // The resampler takes interleaved S16 at the capture rate in the caller's channel count. It
    // gives the encoder's layout, sample format and rate.
    AVChannelLayout in;
    av_channel_layout_default(&in, channels);
    SwrContext* swr = nullptr;
    ret = swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &in,
                              AV_SAMPLE_FMT_S16, captureRate_, 0, nullptr);
    av_channel_layout_uninit(&in);
    os.resampler.reset(swr);
    if (ret < 0 || !swr) throw OMException("Could not allocate resampler context");
    if (swr_init(swr) < 0) throw OMException("Failed to initialize the resampling context");

    // frameLength_ is only the FIFO's starting size; writes grow it.
    queue_.reset(av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, frameLength_));
    if (!queue_) throw OMException("Error allocating an audio buffer");
}

void SMediaWriter::writeFrame(char* rgb24, char* pcm, int sampleFrames) {
    if (!output_ || failed_.load()) return;
    // RGB24 rows are taken as tightly packed: width * 3 bytes apart. With no video encoder the
    // stride is 0, and submit ignores the rows because there is no video stream.
    const size_t stride = video_.encoder ? size_t(video_.encoder->width) * 3 : 0;
    submit(reinterpret_cast<const uint8_t*>(rgb24), stride, PictureConverter::Layout::Rgb24, pcm, sampleFrames);
}

void SMediaWriter::writeFrameBgrx(const uint8_t* bgrx, size_t stride, char* pcm, int sampleFrames) {
    if (!output_ || failed_.load()) return;
    submit(bgrx, stride, PictureConverter::Layout::Bgrx, pcm, sampleFrames);
}

void SMediaWriter::writeSound(const char* pcm, int sampleFrames) {
    if (!output_ || failed_.load() || !audio_.stream || !pcm || sampleFrames <= 0) return;
    const size_t bytes = size_t(sampleFrames) * size_t(channels_) * 2;
    std::lock_guard<std::mutex> lock(jobLock_);
    if (failed_.load()) return;
    // The sound is appended to the last queued job, so it stays in order with the pictures given
    // before it. This call never waits for room in the queue.
    if (!jobs_.empty()) {
        // Sound goes in the order given: after the last job's.
        jobs_.back().pcm.insert(jobs_.back().pcm.end(), pcm, pcm + bytes);
        return;
    }
    Job job;
    job.pcm.assign(pcm, pcm + bytes);
    jobs_.push_back(std::move(job));
    jobAdded_.notify_one();
}

void SMediaWriter::submit(const uint8_t* rows, size_t stride, PictureConverter::Layout layout, const char* pcm,
                          int sampleFrames) {
    Job job;
    if (audio_.stream && pcm && sampleFrames > 0)
        job.pcm.assign(pcm, pcm + size_t(sampleFrames) * size_t(channels_) * 2);
    if (video_.stream && rows) {
        const AVCodecContext* c = video_.encoder.get();
        const size_t pixelBytes = layout == PictureConverter::Layout::Bgrx ? 4 : 3;
        // A row shorter than the picture's width fails the recording instead of being converted.
        if (stride < size_t(c->width) * pixelBytes || stride > size_t(INT_MAX)) {
            fail("Error while converting the picture: bad row length");
            return;
        }
        // takePicture may wait for a free picture. It returns null only after it has called fail.
        job.picture = takePicture();
        if (!job.picture) return;
        AVFrame* f = job.picture.get();
        converter_.convert(rows, stride, layout, c->width, c->height, f->data, f->linesize);
    }
    // A call with neither a usable picture nor sound queues nothing.
    if (!job.picture && job.pcm.empty()) return;
    std::unique_lock<std::mutex> lock(jobLock_);
    // The caller waits while kQueuedFrames jobs are queued. encodeJobs wakes it after each job.
    jobTaken_.wait(lock, [this] { return jobs_.size() < kQueuedFrames || failed_.load(); });
    if (failed_.load()) return;
    jobs_.push_back(std::move(job));
    jobAdded_.notify_one();
}

bool SMediaWriter::hasRoom() {
    std::lock_guard<std::mutex> lock(jobLock_);
    // true after a failure, so the caller does not wait; the write calls then return at once.
    if (failed_.load()) return true;
    return jobs_.size() < kQueuedFrames && (!spare_.empty() || pictures_ < kQueuedFrames + 1);
}

ffmpeg::FramePtr SMediaWriter::takePicture() {
    ffmpeg::FramePtr f;
    {
        std::unique_lock<std::mutex> lock(jobLock_);
        // Room for one more picture: a spare one, or fewer than the limit made.
        jobTaken_.wait(lock, [this] { return !spare_.empty() || pictures_ < kQueuedFrames + 1 || failed_.load(); });
        if (failed_.load()) return nullptr;
        if (!spare_.empty()) {
            f = std::move(spare_.back());
            spare_.pop_back();
        } else {
            // The count is raised under the lock, before the frame is allocated outside it, so no
            // other caller can pass the limit meanwhile.
            ++pictures_;
        }
    }
    if (!f) {
        const AVCodecContext* c = video_.encoder.get();
        f.reset(av_frame_alloc());
        if (f) {
            f->format = c->pix_fmt;
            f->width = c->width;
            f->height = c->height;
        }
        if (!f || av_frame_get_buffer(f.get(), 32) < 0) {
            fail("Could not allocate frame data.");
            return nullptr;
        }
    } else if (av_frame_make_writable(f.get()) < 0) {
        fail("Could not allocate frame data.");
        return nullptr;
    }
    return f;
}

void SMediaWriter::encodeJobs() {
    pthread_setname_np(pthread_self(), "zorvik-encode");
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(jobLock_);
            // The loop ends only when closing_ is set and the queue is empty. So every job queued
            // before close is encoded before the encoders are drained.
            jobAdded_.wait(lock, [this] { return !jobs_.empty() || closing_; });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            // The frame's sound first, then its picture, as they were given.
            if (!failed_.load() && !job.pcm.empty())
                queueSound(job.pcm.data(), int(job.pcm.size() / (size_t(channels_) * 2)));
            if (!failed_.load() && job.picture) writePicture(job.picture.get());
        } catch (...) {
            fail("Error while encoding");
        }
        std::lock_guard<std::mutex> guard(jobLock_);
        // The picture goes back to the pool even after a failure. notify_all wakes both the
        // callers waiting for queue room and those waiting for a picture.
        if (job.picture) spare_.push_back(std::move(job.picture));
        jobTaken_.notify_all();
    }
}

void SMediaWriter::stopEncoding() {
    if (!encoder_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(jobLock_);
        closing_ = true;
        jobAdded_.notify_one();
    }
    encoder_.join();
    std::lock_guard<std::mutex> guard(jobLock_);
    // After the join the queue is already empty. Clearing the spares frees the pool, and pictures_
    // restarts for the next open.
    jobs_.clear();
    spare_.clear();
    pictures_ = 0;
}

void SMediaWriter::queueSound(const char* pcm, int sampleFrames) {
    AVCodecContext* c = audio_.encoder.get();
    SwrContext* swr = audio_.resampler.get();
    // This is an upper bound on the output, including samples the resampler still holds;
    // converted_ is reused across calls.
    const int room = swr_get_out_samples(swr, sampleFrames);
    if (room < 0 || !converted_.reserve(room, c->ch_layout.nb_channels, c->sample_fmt)) {
        fail("Error while converting");
        return;
    }
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(pcm)};
    const int got = swr_convert(swr, converted_.planes(), room, in, sampleFrames);
    if (got < 0 ||
        av_audio_fifo_write(queue_.get(), reinterpret_cast<void**>(converted_.planes()), got) < got) {
        fail("Error while converting");
        return;
    }
    // Only whole frames are encoded here; a remainder waits in the FIFO for more sound or for
    // close.
    encodeQueuedSound(false);
}

bool SMediaWriter::encodeQueuedSound(bool all) {
    AVFrame* f = audio_.frame.get();
    while (!failed_.load()) {
        const int held = av_audio_fifo_size(queue_.get());
        // For example, with frameLength_ 1024 and 2500 samples held: without all, two frames are
        // encoded and 452 samples stay. With all, a third frame of 452 follows. The result is true
        // when the FIFO is drained this far, and false on failure.
        if (held == 0 || (!all && held < frameLength_)) return true;
        const int n = std::min(held, frameLength_);
        // The full length is restored before make_writable, so any new buffer has room for a whole
        // frame after a short one.
        f->nb_samples = frameLength_;
        if (av_frame_make_writable(f) < 0 ||
            av_audio_fifo_read(queue_.get(), reinterpret_cast<void**>(f->data), n) < n) {
            fail("Error while converting");
            return false;
        }
        f->nb_samples = n;
        // The audio pts counts samples per channel in 1/rate.
        f->pts = audio_.nextPts;
        audio_.nextPts += n;
        if (!encode(audio_, f, "Error encoding audio frame: ", "Error while writing audio frame: "))
            return false;
    }
    return false;
}

void SMediaWriter::writePicture(AVFrame* picture) {
    // The video pts counts pictures in 1/fps.
    picture->pts = video_.nextPts++;
    encode(video_, picture, "Error encoding video frame: ", "Error while writing video frame: ");
}

bool SMediaWriter::encode(OutputStream& os, AVFrame* frame, const char* encodeText,
                          const char* writeText) {
    AVCodecContext* c = os.encoder.get();
    AVPacket* pkt = packet_.get();
    // A null frame puts the encoder into draining. EAGAIN or EOF then means every packet has been
    // taken.
    int ret = avcodec_send_frame(c, frame);
    if (ret < 0) {
        fail(encodeText + errorText(ret));
        return false;
    }
    for (;;) {
        ret = avcodec_receive_packet(c, pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) {
            fail(encodeText + errorText(ret));
            return false;
        }
        // A picture lasts one frame; containers need it for the last one.
        if (c->codec_type == AVMEDIA_TYPE_VIDEO && pkt->duration <= 0) pkt->duration = 1;
        av_packet_rescale_ts(pkt, c->time_base, os.stream->time_base);
        pkt->stream_index = os.stream->index;
        // The end time is in milliseconds. For example, pts 90 with duration 1 in 1/30 gives 91 *
        // 1000 / 30 = 3033.
        const int64_t end = pkt->pts == AV_NOPTS_VALUE ? -1
                            : av_rescale_q(pkt->pts + std::max<int64_t>(pkt->duration, 0), os.stream->time_base,
                                           AVRational{1, 1000});
        ret = av_interleaved_write_frame(output_.get(), pkt);
        av_packet_unref(pkt);
        // writtenMillis_ only grows, so a packet interleaved out of order never lowers it.
        if (ret >= 0 && end > writtenMillis_.load()) writtenMillis_.store(end);
        if (ret < 0) {
            fail(writeText + errorText(ret));
            return false;
        }
    }
}

void SMediaWriter::close() {
    // What was given is encoded before the encoders are drained.
    stopEncoding();
    if (!output_) return;
    // release closes the RecordingFile, which removes a file never put in place.
    if (!kept_) {
        // A start that did not go through: the earlier file stays.
        release();
        return;
    }
    // An open writer has written its header: a failed open released it.
    AVFormatContext* oc = output_.get();
    if (!failed_.load() && audio_.stream) {
        // The resampler's tail, the queued sound, then the encoder's tail.
        AVCodecContext* c = audio_.encoder.get();
        SwrContext* swr = audio_.resampler.get();
        // With no input, the resampler hands over the samples it still holds.
        const int room = swr_get_out_samples(swr, 0);
        if (room > 0 && converted_.reserve(room, c->ch_layout.nb_channels, c->sample_fmt)) {
            const int got = swr_convert(swr, converted_.planes(), room, nullptr, 0);
            if (got > 0)
                av_audio_fifo_write(queue_.get(), reinterpret_cast<void**>(converted_.planes()), got);
        }
        // The encoder is drained only after the FIFO has been encoded in full, the short last
        // frame included.
        if (encodeQueuedSound(true))
            encode(audio_, nullptr, "Error encoding audio frame: ", "Error while writing audio frame: ");
    }
    if (!failed_.load() && video_.stream)
        encode(video_, nullptr, "Error encoding video frame: ", "Error while writing video frame: ");
    const int ret = av_write_trailer(oc);
    if (ret < 0) fail("Error while writing the trailer: " + errorText(ret));
    if (oc->pb) {
        avio_flush(oc->pb);
        if (oc->pb->error < 0) fail("Error while writing the file: " + errorText(oc->pb->error));
        // pb belongs to file_, which closes below, so the context stops pointing at it.
        oc->pb = nullptr;
    }
    // Saved means on the disk, also what a recording cut short kept.
    if (!file_.sync()) fail(std::string("Error while saving the file: ") + std::strerror(errno));
    if (!file_.close()) fail("Error while closing the file");
    release();
}

// The output context is freed before file_.close frees the I/O context it may still point to.
// Because the file flag is custom I/O, the context's deleter leaves pb alone.
void SMediaWriter::release() {
    kept_ = false;
    video_.clear();
    audio_.clear();
    queue_.reset();
    converted_.release();
    packet_.reset();
    output_.reset();
    file_.close();
    frameLength_ = 0;
}
