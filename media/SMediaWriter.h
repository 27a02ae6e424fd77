#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/FFmpegPtr.h"
#include "media/OutputStream.h"
#include "media/PictureConverter.h"
#include "media/RecordingFile.h"

// Start-up call of the media writer, once per process. The FFmpeg libraries
// in use register their formats and codecs themselves.
void SM_Init();

// Writes one recording into one media file: packed RGB24 pictures and
// interleaved signed 16-bit PCM. The container follows from the file name and
// the encoders are the container's defaults; targets ending in ".mp3",
// ".wav" or ".ogg" get the sound stream only.
//
// Each picture handed to writeFrame is stamped with its index (1/fps) and the
// sound with its sample count, so a recording that feeds one frame's worth of
// sound per picture stays in sync.
//
// Threads: openVideoFile, keep and close never at the same time as each
// other (close may run on a worker that the opening thread waits for),
// writeFrame on another thread between them (never at the same time as open
// or close). hasFailed and getFailure may be called from any thread at any
// time. writeFrame converts the picture and returns; the encoders run on the
// writer's own thread, so a slow encoder call (x264 filling its pipeline
// takes 10-20 ms a picture at 1920x1080 for its first second) does not hold
// up the caller. At most kQueuedFrames frames wait for it; writeFrame then
// waits for room.
class SMediaWriter {
public:
    SMediaWriter();
    // Closes a file that is still open (trailer written).
    ~SMediaWriter();
    SMediaWriter(const SMediaWriter&) = delete;
    SMediaWriter& operator=(const SMediaWriter&) = delete;

    // Prepares the streams and encoders, then writes the file's header into
    // a new file beside the target, which replaces the target (keeping an
    // earlier file's mode and owner) only when keep is called; see
    // StagedFile for when the target is written directly instead.
    // Throws OMException with a message for the user when the target cannot
    // be written (a FIFO, device or socket is refused at once, never
    // opened; a symbolic link of another user is refused), no container
    // fits its name or an encoder cannot be set up. Returns false when the
    // file itself cannot be created or its header not written. An earlier
    // file is left untouched either way. After a throw or a false result
    // the writer is closed and the next open may be tried.
    // An open file is closed first. The failure state is cleared.
    //
    // MP4 (and MOV) files are written in fragments of one to two seconds,
    // each with its own index, and end with an index of the fragments: a
    // file cut short (a full disk, the program killed) plays up to its last
    // whole fragment, one stopped normally plays and seeks at once.
    bool openVideoFile(const char* file, int width, int height, int fps, int sampleRate,
                       int channels, int quality);

    // Says that the recording has really started: the open file is put in
    // the target's place, at once when its header is written, else with its
    // first bytes (an MP4 file's first fragment), so that a file nothing
    // could be written to never replaces the earlier one. Call it on
    // the thread that opens, also while frames are written. A writer closed
    // without it (or before anything was written) removes its file and
    // leaves the earlier one as it was. False when the file cannot be put in
    // place; close then removes it.
    bool keep();

    // Takes one picture (rgb24: height rows of width * 3 bytes, may be null
    // for none) and sampleFrames * channels 16-bit samples (pcm) for the
    // encoding thread; both buffers may be reused as soon as it returns. Does
    // nothing when no file is open or the writer has failed. A failure of
    // the encoders shows in hasFailed a few frames later, and at close.
    void writeFrame(char* rgb24, char* pcm, int sampleFrames);

    // The same with the picture as BGRX rows: height rows of width pixels of
    // blue, green, red and an ignored byte, stride (at least width * 4) bytes
    // apart, e.g. a screen grab's own image lent as it is. Converted straight
    // to the encoder's format; a recording may mix both calls.
    void writeFrameBgrx(const uint8_t* bgrx, size_t stride, char* pcm, int sampleFrames);

    // Takes sampleFrames * channels 16-bit samples alone: the sound goes
    // on from the sound given before, whatever pictures were given since
    // (each stream is stamped on its own count), so a frame's sound may come
    // later than its picture. Never waits for the encoders: it joins the
    // last frame waiting for them, if any.
    void writeSound(const char* pcm, int sampleFrames);

    // Whether writeFrame would take a frame now without waiting for the
    // encoders (also true once the writer has failed).
    bool hasRoom();

    // Encodes what is queued, drains the encoders, writes the trailer and
    // closes the file once its data and its name are on the disk (synced,
    // which may take long on a slow disk). A writer that failed while
    // writing still writes the trailer, so what was written stays playable.
    // Does nothing when closed. A file that was not kept is removed instead.
    void close();

    // Whether a file is open; asked on the thread that opens and closes.
    bool isOpen() const { return output_ != nullptr; }
    // A descriptor of its own to read the open file back, whatever becomes
    // of its name (invalid when no file is open).
    UniqueFd readBack() const { return file_.readBack(); }
    // Samples per channel in each audio frame of the open file: the audio
    // encoder's frame size, 10000 for an encoder without one; 0 when closed.
    int getFrameLength() const { return frameLength_; }

    // The failure query: true once conversion, encoding or writing failed
    // during the current (or last) recording; the writer then encodes nothing
    // more. getFailure gives the text to show ("" when none). Both stay set
    // after close and are cleared by the next openVideoFile.
    bool hasFailed() const { return failed_.load(); }
    // How far the recording got into the muxer, in seconds of the file;
    // what a file cut short holds ends up to a fragment or cluster earlier.
    double getWrittenSeconds() const { return double(writtenMillis_.load()) / 1000.0; }
    std::string getFailure() const;

    // The settings the writer gives the encoders.
    static int64_t videoBitRate(int width, int quality);
    static int64_t audioBitRate(int quality);
    // supported: the encoder's rates, 0-terminated, or null when it lists none.
    static int chooseSampleRate(const int* supported, int captureRate);
    static bool isAudioOnly(const std::string& file);

    // Called by openVideoFile once the target has been looked at and the
    // encoders set up, right before the file is made: a hook for tests.
    std::function<void()> beforeCreate;

    // The x264 preset of H.264 video: fast enough to keep up with 1920x1080
    // at 30 fps using about a fifth of each frame's time on this machine.
    static constexpr const char* kH264Preset = "veryfast";

    // Frames converted and waiting for the encoders, at most.
    static constexpr size_t kQueuedFrames = 8;


private:
    void setUp(const std::string& file, int width, int height, int fps, int channels, int quality);
    void addStream(OutputStream& os, AVCodecID id, int width, int height, int fps, int channels,
                   int quality);
    void openVideo(OutputStream& os);
    void openAudio(OutputStream& os, int channels);
    // One frame's work for the encoding thread.
    struct Job {
        ffmpeg::FramePtr picture;  // converted, or null for none
        std::vector<char> pcm;     // interleaved 16-bit samples, may be empty
    };
    void submit(const uint8_t* rows, size_t stride, PictureConverter::Layout layout, const char* pcm,
                int sampleFrames);
    ffmpeg::FramePtr takePicture();
    void encodeJobs();
    void stopEncoding();
    void writePicture(AVFrame* picture);
    void queueSound(const char* pcm, int sampleFrames);
    bool encodeQueuedSound(bool all);
    bool encode(OutputStream& os, AVFrame* frame, const char* encodeText, const char* writeText);
    void fail(const std::string& text);
    void release();

    RecordingFile file_;               // what output_ writes to; outlives it
    bool kept_ = false;                // file_ is in the target's place
    ffmpeg::FormatContextPtr output_;
    int captureRate_ = 0;
    int channels_ = 0;
    int frameLength_ = 0;              // samples per channel in each audio frame
    ffmpeg::AudioFifoPtr queue_;       // resampled sound waiting for a whole frame
    ffmpeg::SampleBuffer converted_;   // resampler output before it is queued
    ffmpeg::PacketPtr packet_;
    OutputStream video_;
    OutputStream audio_;
    PictureConverter converter_;      // the caller's pictures to the encoder's YUV 4:2:0

    // The encoding thread and what it is given; jobs_, spare_ and closing_
    // only under jobLock_.
    std::thread encoder_;
    std::mutex jobLock_;
    std::condition_variable jobAdded_, jobTaken_;
    std::deque<Job> jobs_;
    std::vector<ffmpeg::FramePtr> spare_;  // pictures the encoder is done with
    size_t pictures_ = 0;                  // pictures allocated for this recording
    bool closing_ = false;

    std::atomic<bool> failed_{false};
    std::atomic<int64_t> writtenMillis_{0};
    mutable std::mutex failureLock_;
    std::string failure_;
};
