#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "core/OMException.h"
#include "core/UniqueFd.h"
#include "media/SMediaWriter.h"
#include "tests/media/MediaReader.h"
#include "tests/tools/SmallDisk.h"
#include "tests/tools/SpecialFiles.h"
#ifdef ZORVIK_SYNC_LOG
#include "tests/tools/SyncLog.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/zorvik-media.XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<char> picture(int w, int h, unsigned char value) {
    return std::vector<char>(size_t(w) * h * 3, char(value));
}

// Feeds `pictures` black pictures with silence at 48 kHz stereo.
void writeSilence(SMediaWriter& w, int width, int height, int pictures, int samplesPerPicture) {
    std::vector<char> rgb = picture(width, height, 0);
    std::vector<char> pcm(size_t(samplesPerPicture) * 4, 0);
    for (int i = 0; i < pictures; ++i) w.writeFrame(rgb.data(), pcm.data(), samplesPerPicture);
}

// A short good recording: open, a few silent black pictures, close, read back.
void recordAndCheck(SMediaWriter& w, const std::string& target, int pictures) {
    ASSERT_TRUE(w.openVideoFile(target.c_str(), 160, 120, 25, 48000, 2, 2) && w.keep());
    EXPECT_FALSE(w.hasFailed());
    EXPECT_EQ(w.getFailure(), "");
    writeSilence(w, 160, 120, pictures, 1920);
    w.close();
    EXPECT_FALSE(w.hasFailed()) << w.getFailure();
    EXPECT_EQ(readMedia(target).pictureTimes.size(), size_t(pictures));
}

// The message of the OMException an open throws ("" when none is thrown).
std::string openFailure(SMediaWriter& w, const std::string& target, int width) {
    try {
        w.openVideoFile(target.c_str(), width, 120, 25, 48000, 2, 2);
    } catch (const OMException& e) {
        return e.message;
    }
    return "";
}

// Every fed sample decodes; the codecs may add up to one frame of padding
// and their own delay (2500 samples covers AAC, MP3 and Vorbis).
void expectAllSound(const DecodedMedia& m, double fedSeconds) {
    const double fed = fedSeconds * m.audioRate;
    const double got = double(m.audio.size());
    EXPECT_GE(got, fed - m.audioRate / 1000.0) << "decoded " << got << " samples of " << fed;
    EXPECT_LE(got, fed + 2500.0) << "decoded " << got << " samples of " << fed;
}

// Limits the size of the files the process writes until lifted (at the
// latest when it goes); a write past it fails instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    bool isSet() const { return set_; }
    void lift() {
        if (set_) setrlimit(RLIMIT_FSIZE, &old_);
        set_ = false;
    }

private:
    rlimit old_{};
    bool set_ = false;
};

std::vector<std::string> describe(const DecodedMedia& m) {
    std::vector<std::string> out;
    for (const auto& s : m.streams) out.push_back(s.type + ":" + s.codec);
    return out;
}

}  // namespace

// ---- settings the writer gives the encoders

TEST(MediaSettings, VideoBitRateFollowsWidthAndQuality) {
    struct Case { int width, quality; int64_t rate; };
    for (const Case& c : {Case{1280, 2, 1920000}, Case{2560, 3, 5120000}, Case{1280, 1, 1280000},
                          Case{640, 3, 1280000}, Case{1920, 2, 2880000}}) {
        EXPECT_EQ(SMediaWriter::videoBitRate(c.width, c.quality), c.rate) << c.width << " q" << c.quality;
    }
}

TEST(MediaSettings, AudioBitRateFollowsQuality) {
    EXPECT_EQ(SMediaWriter::audioBitRate(1), 64000);
    EXPECT_EQ(SMediaWriter::audioBitRate(2), 96000);
    EXPECT_EQ(SMediaWriter::audioBitRate(3), 128000);
}

TEST(MediaSettings, SampleRateChoice) {
    const int aac[] = {96000, 88200, 64000, 48000, 44100, 32000, 0};
    const int lame[] = {44100, 48000, 32000, 22050, 0};
    const int none[] = {0};
    struct Case { const int* list; int capture; int chosen; };
    for (const Case& c : {Case{aac, 48000, 48000}, Case{aac, 44100, 44100}, Case{aac, 22050, 96000},
                          Case{lame, 48000, 48000}, Case{lame, 16000, 44100}, Case{nullptr, 48000, 44100},
                          Case{none, 48000, 44100}}) {
        EXPECT_EQ(SMediaWriter::chooseSampleRate(c.list, c.capture), c.chosen) << c.capture;
    }
}

TEST(MediaSettings, AudioOnlyTargets) {
    struct Case { const char* name; bool audioOnly; };
    for (const Case& c : {Case{"a.mp3", true}, Case{"a.MP3", true}, Case{"a.Ogg", true}, Case{"a.wav", true},
                          Case{"a.mp4", false}, Case{"a.mkv", false}, Case{"mp3", false}, Case{"a.mp3.avi", false}}) {
        EXPECT_EQ(SMediaWriter::isAudioOnly(c.name), c.audioOnly) << c.name;
    }
}

// ---- streams and codecs by target name

TEST(MediaWriter, StreamsAndCodecsFollowTheTargetName) {
    // frameLength: the encoder's frame size; PCM has none and gets 10000.
    struct Case { const char* ext; std::vector<std::string> streams; int audioRate; int frameLength; };
    const std::vector<Case> cases = {
        {".mp4", {"video:h264", "audio:aac"}, 48000, 1024},
        {".avi", {"video:mpeg4", "audio:mp3"}, 48000, 1152},
        {".mkv", {"video:h264", "audio:vorbis"}, 44100, 64},
        {".ogg", {"audio:vorbis"}, 44100, 64},
        {".mp3", {"audio:mp3"}, 48000, 1152},
        {".MP3", {"audio:mp3"}, 48000, 1152},
        {".wav", {"audio:pcm_s16le"}, 44100, 10000},
    };
    TempDir tmp;
    SMediaWriter w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string target = tmp.path(std::string("clip") + c.ext);
        ASSERT_TRUE(w.openVideoFile(target.c_str(), 160, 120, 25, 48000, 2, 2) && w.keep());
        EXPECT_EQ(w.getFrameLength(), c.frameLength);
        writeSilence(w, 160, 120, 10, 1920);
        w.close();
        EXPECT_EQ(w.getFrameLength(), 0);
        EXPECT_FALSE(w.hasFailed()) << w.getFailure();
        const DecodedMedia m = readMedia(target);
        EXPECT_EQ(describe(m), c.streams);
        EXPECT_EQ(m.audioRate, c.audioRate);
        const bool hasVideo = c.streams.front().rfind("video", 0) == 0;
        EXPECT_EQ(m.pictureTimes.size(), hasVideo ? 10u : 0u);
    }

    const std::string unknown = tmp.path("clip.zzq");
    EXPECT_EQ(openFailure(w, unknown, 160),
              "Can't allocate context for file " + unknown +
                  ": its extension names no known file type (.mp4, .avi and .mkv hold pictures and sound, .ogg, "
                  ".mp3 and .wav sound only)");
    EXPECT_FALSE(w.isOpen());
    EXPECT_FALSE(fs::exists(unknown));
}

// ---- synchronisation of picture and sound

// The sound given with each picture, or some pictures behind them (a
// recording whose sound comes late hands the pictures on first).
class MediaSync : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(MediaSync, FlashAndClickStayTogether) {
    constexpr int kFps = 25, kRate = 48000, kPerPicture = kRate / kFps, kPictures = 50, kFlash = 20;
    constexpr int kW = 160, kH = 120;
    const auto [ext, behind] = GetParam();
    TempDir tmp;
    const std::string target = tmp.path(std::string("sync") + ext);
    {
        SMediaWriter w;
        ASSERT_TRUE(w.openVideoFile(target.c_str(), kW, kH, kFps, kRate, 2, 3) && w.keep());
        const std::vector<char> black = picture(kW, kH, 0), white = picture(kW, kH, 255);
        // Picture i's sound: a click at the flash picture's first sample
        // (one 500 Hz square cycle), silence otherwise.
        auto sound = [&](int i) {
            std::vector<int16_t> pcm(size_t(kPerPicture) * 2, 0);
            if (i == kFlash)
                for (int s = 0; s < 96; ++s) pcm[size_t(s) * 2] = pcm[size_t(s) * 2 + 1] = s < 48 ? 28000 : -28000;
            return pcm;
        };
        for (int i = 0; i < kPictures + behind; ++i) {
            char* pic = const_cast<char*>(i == kFlash ? white.data() : black.data());
            if (behind == 0) {
                std::vector<int16_t> pcm = sound(i);
                w.writeFrame(pic, reinterpret_cast<char*>(pcm.data()), kPerPicture);
                continue;
            }
            if (i < kPictures) w.writeFrame(pic, nullptr, 0);
            if (i >= behind) {
                const std::vector<int16_t> pcm = sound(i - behind);
                w.writeSound(reinterpret_cast<const char*>(pcm.data()), kPerPicture);
            }
        }
        w.close();
        ASSERT_FALSE(w.hasFailed()) << w.getFailure();
    }
    const DecodedMedia m = readMedia(target);
    ASSERT_EQ(m.pictureTimes.size(), size_t(kPictures));
    size_t flash = 0;
    for (size_t i = 0; i < m.pictureLuma.size(); ++i)
        if (m.pictureLuma[i] > m.pictureLuma[flash]) flash = i;
    EXPECT_EQ(flash, size_t(kFlash));
    EXPECT_GT(m.pictureLuma[flash], 200.0);

    ASSERT_FALSE(m.audio.empty());
    size_t click = 0;
    for (size_t i = 0; i < m.audio.size(); ++i)
        if (std::fabs(m.audio[i]) > std::fabs(m.audio[click])) click = i;
    EXPECT_GT(std::fabs(m.audio[click]), 0.3f);
    const double flashTime = m.pictureTimes[flash], clickTime = m.audioTime(click);
    EXPECT_LT(std::fabs(flashTime - clickTime), 1.0 / kFps) << "flash " << flashTime << " click " << clickTime;

    expectAllSound(m, double(kPictures) * kPerPicture / kRate);
}

INSTANTIATE_TEST_SUITE_P(Targets, MediaSync,
                         ::testing::Combine(::testing::Values(".mp4", ".mkv", ".avi"), ::testing::Values(0, 13)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) + 1) +
                                    (std::get<1>(info.param) ? "SoundHalfASecondBehind" : "");
                         });

// ---- resampling into an encoder of another rate

class MediaResample : public ::testing::TestWithParam<const char*> {};

TEST_P(MediaResample, SineAt48kHasNoGapsAt44k) {
    constexpr int kRate = 48000, kFps = 30, kPerPicture = kRate / kFps, kPictures = 60;
    constexpr double kFreq = 441.0, kAmp = 0.5;
    TempDir tmp;
    const std::string target = tmp.path(std::string("sine") + GetParam());
    SMediaWriter w;
    ASSERT_TRUE(w.openVideoFile(target.c_str(), 160, 120, kFps, kRate, 2, 3) && w.keep());
    const std::vector<char> rgb = picture(160, 120, 40);
    int64_t n = 0;
    for (int i = 0; i < kPictures; ++i) {
        std::vector<int16_t> pcm(size_t(kPerPicture) * 2);
        for (int s = 0; s < kPerPicture; ++s, ++n)
            pcm[size_t(s) * 2] = pcm[size_t(s) * 2 + 1] =
                int16_t(std::lround(32767 * kAmp * std::sin(2 * kPi * kFreq * double(n) / kRate)));
        w.writeFrame(const_cast<char*>(rgb.data()), reinterpret_cast<char*>(pcm.data()), kPerPicture);
    }
    w.close();
    ASSERT_FALSE(w.hasFailed()) << w.getFailure();

    const DecodedMedia m = readMedia(target);
    ASSERT_EQ(m.audioRate, 44100);
    expectAllSound(m, double(kPictures) * kPerPicture / kRate);

    // A pure tone obeys x[n] = 2cos(w)x[n-1] - x[n-2]; a gap or a click breaks it.
    const double c = 2 * std::cos(2 * kPi * kFreq / m.audioRate);
    const size_t edge = 4096;
    ASSERT_GT(m.audio.size(), 2 * edge);
    double worst = 0, peak = 0;
    size_t at = 0;
    for (size_t i = edge; i + edge < m.audio.size(); ++i) {
        const double r = std::fabs(m.audio[i] - c * m.audio[i - 1] + m.audio[i - 2]);
        if (r > worst) { worst = r; at = i; }
        peak = std::max(peak, double(std::fabs(m.audio[i])));
    }
    EXPECT_NEAR(peak, kAmp, 0.05);
    EXPECT_LT(worst, 0.02) << "at sample " << at;
}

INSTANTIATE_TEST_SUITE_P(Targets, MediaResample, ::testing::Values(".wav", ".mkv"),
                         [](const auto& info) { return std::string(info.param + 1); });

// ---- failures and the writer's life cycle

TEST(MediaWriter, FailedOpenInUnwritableFolderThenGoodOpen) {
    TempDir tmp;
    SMediaWriter w;
    const std::string bad = tmp.path("missing/clip.mp4");
    EXPECT_EQ(openFailure(w, bad, 160),
              "Can't open file " + bad + ": the folder " + tmp.path("missing") + " does not exist");
    EXPECT_FALSE(w.isOpen());
    recordAndCheck(w, tmp.path("clip.mp4"), 5);
}

TEST(MediaWriter, EncoderThatWontOpenLeavesTheFileAloneThenGoodOpen) {
    TempDir tmp;
    const std::string target = tmp.path("keep.mp4");
    std::ofstream(target, std::ios::binary) << "the user's own bytes";
    SMediaWriter w;
    const std::string message = openFailure(w, target, 161);  // x264 refuses odd widths
    const std::string prefix = "Could not open video codec: ";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size());
    EXPECT_FALSE(w.isOpen());
    EXPECT_EQ(readFile(target), "the user's own bytes");
    recordAndCheck(w, target, 3);
}

TEST(MediaWriter, CloseTwiceAndWritingWhileClosedDoNothing) {
    TempDir tmp;
    const std::string target = tmp.path("twice.mkv");
    SMediaWriter w;
    w.close();
    writeSilence(w, 160, 120, 2, 1920);
    ASSERT_TRUE(w.openVideoFile(target.c_str(), 160, 120, 25, 48000, 2, 1) && w.keep());
    writeSilence(w, 160, 120, 4, 1920);
    w.close();
    const std::string bytes = readFile(target);
    w.close();
    writeSilence(w, 160, 120, 2, 1920);
    EXPECT_FALSE(w.isOpen());
    EXPECT_FALSE(w.hasFailed());
    EXPECT_EQ(readFile(target), bytes);
    EXPECT_EQ(readMedia(target).pictureTimes.size(), 4u);
}

TEST(MediaWriter, DestroyingAnOpenWriterFinishesTheFile) {
    TempDir tmp;
    const std::string target = tmp.path("dropped.mp4");
    {
        SMediaWriter w;
        ASSERT_TRUE(w.openVideoFile(target.c_str(), 160, 120, 25, 48000, 2, 2) && w.keep());
        writeSilence(w, 160, 120, 7, 1920);
    }
    const DecodedMedia m = readMedia(target);
    EXPECT_EQ(m.pictureTimes.size(), 7u);
    expectAllSound(m, 7 * 1920 / 48000.0);
}

TEST(MediaWriter, ProtocolLookingNamesAreLocalFiles) {
    TempDir tmp;
    const fs::path before = fs::current_path();
    fs::current_path(tmp.dir());
    SMediaWriter w;
    bool opened = w.openVideoFile("pipe:1.mp4", 160, 120, 25, 48000, 2, 2) && w.keep();
    if (opened) {
        writeSilence(w, 160, 120, 2, 1920);
        w.close();
    }
    fs::current_path(before);
    ASSERT_TRUE(opened);
    EXPECT_EQ(readMedia(tmp.path("pipe:1.mp4")).pictureTimes.size(), 2u);
}

TEST(MediaWriter, TargetThatIsNoPlainFileIsRefusedAtOnce) {
    TempDir tmp;
    ASSERT_EQ(mkfifo(tmp.path("fifo.mp4").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(tmp.path("read-fifo.mp4").c_str(), 0600), 0);
    UniqueFd reader(::open(tmp.path("read-fifo.mp4").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    fs::create_symlink(tmp.path("fifo.mp4"), tmp.path("to-fifo.mp4"));
    fs::create_symlink("/dev/full", tmp.path("full.mp4"));
    const UniqueFd sock = bindUnixSocket(tmp.path("sock.mp4"));
    ASSERT_TRUE(sock);

    SMediaWriter w;
    for (const char* name : {"fifo.mp4", "read-fifo.mp4", "to-fifo.mp4", "full.mp4", "sock.mp4"}) {
        const std::string target = tmp.path(name);
        std::string message;
        EXPECT_TRUE(endsWithin([&] { message = openFailure(w, target, 160); }, 1000, target))
            << name << " blocked the open";
        EXPECT_EQ(message, "Can't open file " + target + ": not a regular file");
        EXPECT_FALSE(w.isOpen()) << name;
    }
    recordAndCheck(w, tmp.path("good.mp4"), 3);
}

// Each test runs in a process of its own, so the file-size limit stays here.
TEST(MediaWriter, WriteFailureIsReportedAndTheNextRecordingWorks) {
    TempDir tmp;
    SMediaWriter w;
    const std::string big = tmp.path("big.mp4");
    ASSERT_TRUE(w.openVideoFile(big.c_str(), 320, 240, 25, 48000, 2, 3) && w.keep());
    FileSizeLimit limit(100000);
    ASSERT_TRUE(limit.isSet());
    // Noise, so the encoders have plenty to write.
    std::vector<char> rgb(320 * 240 * 3);
    std::vector<char> pcm(1920 * 4);
    uint32_t seed = 1;
    int calls = 0;
    for (; calls < 300 && !w.hasFailed(); ++calls) {
        for (char& b : rgb) b = char((seed = seed * 1664525u + 1013904223u) >> 24);
        for (char& b : pcm) b = char((seed = seed * 1664525u + 1013904223u) >> 24);
        w.writeFrame(rgb.data(), pcm.data(), 1920);
    }
    EXPECT_TRUE(w.hasFailed());
    EXPECT_EQ(w.getFailure().rfind("Error while writing", 0), 0u) << w.getFailure();
    w.writeFrame(rgb.data(), pcm.data(), 1920);  // ignored
    w.close();
    limit.lift();
    EXPECT_TRUE(w.hasFailed());
    EXPECT_FALSE(w.isOpen());

    recordAndCheck(w, tmp.path("good.mp4"), 3);
}

// The names in a folder.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MediaWriter, HeaderThatFailsLeavesTheEarlierFile) {
    // Also for a name so long that the new file beside it could not have
    // the whole name in its own.
    for (const std::string& name : {std::string("keep.mkv"), std::string(236, 'k') + ".mkv"}) {
        SCOPED_TRACE(name.size());
        TempDir tmp;
        const std::string target = tmp.path(name);
        std::ofstream(target, std::ios::binary) << "the user's own bytes, more than a header's first few";
        SMediaWriter w;
        FileSizeLimit limit(16);
        ASSERT_TRUE(limit.isSet());
        const bool opened = w.openVideoFile(target.c_str(), 160, 120, 25, 48000, 2, 2);
        limit.lift();
        EXPECT_FALSE(opened);
        EXPECT_FALSE(w.isOpen());
        EXPECT_EQ(readFile(target), "the user's own bytes, more than a header's first few");
        EXPECT_EQ(listing(tmp.dir()), std::vector<std::string>{name});
        recordAndCheck(w, target, 3);
        EXPECT_EQ(listing(tmp.dir()), std::vector<std::string>{name});
    }
}

// A file opened but not kept (the recording did not start after all) is
// removed at the close: an earlier file stays byte for byte, also one with
// a second name, and a new target is not made.
TEST(MediaWriter, AFileNotKeptLeavesTheEarlierOne) {
    const std::string earlier = "the user's own bytes, more than a header's first few";
    struct Case { const char* what; bool existing, hardLinked, destroy; };
    for (const Case& c : {Case{"earlier file", true, false, false}, Case{"new target", false, false, false},
                          Case{"file with a second name", true, true, false},
                          Case{"writer destroyed", true, false, true}}) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string target = tmp.path("precious.mp4");
        if (c.existing) std::ofstream(target, std::ios::binary) << earlier;
        if (c.hardLinked) fs::create_hard_link(target, tmp.path("second"));
        const std::vector<std::string> before = listing(tmp.dir());
        {
            SMediaWriter w;
            ASSERT_TRUE(w.openVideoFile(target.c_str(), 160, 120, 25, 48000, 2, 2));
            if (!c.destroy) {
                w.close();
                EXPECT_FALSE(w.hasFailed()) << w.getFailure();
            }
        }
        EXPECT_EQ(listing(tmp.dir()), before);
        if (c.existing) {
            EXPECT_EQ(readFile(target), earlier);
        }
        if (c.hardLinked) {
            // Kept, it replaces that name only: the other keeps the earlier file.
            SMediaWriter w;
            recordAndCheck(w, target, 2);
            EXPECT_EQ(readFile(tmp.path("second")), earlier);
            EXPECT_EQ(listing(tmp.dir()), before);
        }
    }
}

// A target with a second hard link is replaced like any other: the other
// name keeps the earlier recording whatever happens, also when the disk is
// full from the start (nothing of the new one fits).
TEST(MediaWriter, AHardLinkedTargetKeepsTheEarlierFileUnderItsOtherName) {
    const std::string earlier(300000, 'e');
    for (const char* ext : {".mp4", ".mkv"}) {
        for (const bool full : {false, true}) {
            SCOPED_TRACE(std::string(ext) + (full ? ", disk full" : ""));
            TempDir tmp;
            SmallDisk disk(tmp.dir(), 2 << 20);
            if (!disk.isMounted()) GTEST_SKIP() << "no small file system can be made here: " << disk.why();
            const std::string target = tmp.path(std::string("talk") + ext);
            const std::string other = tmp.path("other-name");
            std::ofstream(target, std::ios::binary) << earlier;
            fs::create_hard_link(target, other);
            if (full) {
                std::ofstream fill(tmp.path("filler"), std::ios::binary);
                const std::string block(4096, 'x');
                for (int i = 0; i < 1024 && fill; ++i) fill << block;
            }
            const std::vector<std::string> before = listing(tmp.dir());
            SMediaWriter w;
            const bool started = w.openVideoFile(target.c_str(), 160, 120, 25, 48000, 2, 2) && w.keep();
            if (started) writeSilence(w, 160, 120, 50, 1920);
            w.close();
            // Full, the header or the first fragment does not fit.
            EXPECT_EQ(started && !w.hasFailed(), !full) << w.getFailure();
            EXPECT_TRUE(readFile(other) == earlier) << "the other name lost the earlier recording";
            if (full) {
                EXPECT_TRUE(readFile(target) == earlier) << "the target lost the earlier recording";
            } else {
                EXPECT_EQ(readMedia(target).pictureTimes.size(), 50u);
            }
            EXPECT_EQ(listing(tmp.dir()), before);
        }
    }
}

#ifdef ZORVIK_SYNC_LOG
// A closed recording is on the disk with its name: synced after its last
// write, and its folder synced after the rename that put it in place, so
// that the power lost right after the close loses none of it.
TEST(MediaWriter, AClosedRecordingIsOnTheDisk) {
    for (const std::string name : {"new.mp4", "earlier.mp4", "new.mkv"}) {
        SCOPED_TRACE(name);
        TempDir tmp;
        const std::string target = tmp.path(name);
        if (name.rfind("earlier", 0) == 0) std::ofstream(target, std::ios::binary) << "the earlier recording";
        synclog::start();
        SMediaWriter w;
        recordAndCheck(w, target, 30);
        EXPECT_EQ(synclog::whyNotOnDisk(synclog::stop(), target), "");
    }
}
#endif

// A symbolic link at the target is followed only when it belongs to the
// user or to the owner of its folder, as the kernel's link protection
// would; here in a folder anyone may write that has no sticky bit, which
// that protection never covers.
TEST(MediaWriter, ALinkOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a link that belongs to another user";
    TempDir tmp;
    const uid_t other = 65534;
    const std::string secret = tmp.path("secret");
    std::ofstream(secret, std::ios::binary) << "secret";
    fs::permissions(secret, fs::perms(0600));
    fs::create_directory(tmp.path("shared"));
    fs::permissions(tmp.path("shared"), fs::perms(0777));
    const std::string planted = tmp.path("shared/rec.mp4");
    fs::create_symlink(secret, planted);
    ASSERT_EQ(lchown(planted.c_str(), other, other), 0);
    SMediaWriter w;
    EXPECT_EQ(openFailure(w, planted, 160),
              "Can't open file " + planted + ": it is a symbolic link that belongs to another user");
    EXPECT_FALSE(w.isOpen());
    EXPECT_EQ(readFile(secret), "secret");
    EXPECT_TRUE(fs::is_symlink(planted));

    // The same link in a folder of that user's own is theirs to make.
    fs::create_directory(tmp.path("theirs"));
    ASSERT_EQ(chown(tmp.path("theirs").c_str(), other, other), 0);
    const std::string target = tmp.path("recording.mkv");
    const std::string theirs = tmp.path("theirs/rec.mkv");
    fs::create_symlink(target, theirs);
    ASSERT_EQ(lchown(theirs.c_str(), other, other), 0);
    recordAndCheck(w, theirs, 2);
    EXPECT_TRUE(fs::is_symlink(theirs));
    EXPECT_EQ(readMedia(target).pictureTimes.size(), 2u);
}

// A link to a file that does not exist yet makes that file; a link into a
// folder that does not exist says so.
TEST(MediaWriter, ALinkToAFileNotYetMadeIsWrittenThrough) {
    TempDir tmp;
    fs::create_directory(tmp.path("real"));
    const std::string link = tmp.path("link.mkv");
    fs::create_symlink("real/new.mkv", link);
    SMediaWriter w;
    recordAndCheck(w, link, 2);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readMedia(tmp.path("real/new.mkv")).pictureTimes.size(), 2u);
    EXPECT_EQ(listing(tmp.path("real")), std::vector<std::string>{"new.mkv"});

    const std::string nowhere = tmp.path("nowhere.mkv");
    fs::create_symlink(tmp.path("gone/new.mkv"), nowhere);
    EXPECT_EQ(openFailure(w, nowhere, 160),
              "Can't open file " + nowhere + ": the folder " + tmp.path("gone") + " does not exist");
}

// A recording replaces an earlier file as that file: same mode, a symbolic
// link to it stays a link, and nothing is left beside it.
TEST(MediaWriter, ReplacedFileKeepsItsModeAndLinks) {
    TempDir tmp;
    SMediaWriter w;
    const std::string plain = tmp.path("plain.mkv");
    std::ofstream(plain, std::ios::binary) << "old";
    fs::permissions(plain, fs::perms(0640));
    recordAndCheck(w, plain, 2);
    EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all, fs::perms(0640));

    fs::create_directory(tmp.path("real"));
    const std::string real = tmp.path("real/clip.mkv");
    std::ofstream(real, std::ios::binary) << "old";
    const std::string link = tmp.path("link.mkv");
    fs::create_symlink(real, link);
    recordAndCheck(w, link, 2);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readMedia(real).pictureTimes.size(), 2u);
    EXPECT_EQ(listing(tmp.dir()), (std::vector<std::string>{"link.mkv", "plain.mkv", "real"}));
    EXPECT_EQ(listing(tmp.path("real")), std::vector<std::string>{"clip.mkv"});

    // A new file gets the mode the process gives new files.
    const mode_t mask = umask(022);
    umask(mask);
    const std::string fresh = tmp.path("fresh.mkv");
    recordAndCheck(w, fresh, 1);
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms(0666 & ~mask));
}

// A symbolic link put in the target's place after the checks (the open can
// take tens of milliseconds) is replaced itself; the file it leads to, here
// one only its owner can reach, is never written.
TEST(MediaWriter, LinkSwappedInAfterTheChecksIsReplacedNotFollowed) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing target" : "new target");
        TempDir tmp;
        fs::create_directory(tmp.path("private"));
        fs::permissions(tmp.path("private"), fs::perms(0700));
        const std::string secret = tmp.path("private/secret");
        std::ofstream(secret, std::ios::binary) << "secret";
        fs::permissions(secret, fs::perms(0600));
        const std::string target = tmp.path("clip.mkv");
        if (existing) std::ofstream(target, std::ios::binary) << "old";

        SMediaWriter w;
        w.beforeCreate = [&] {
            fs::remove(target);
            fs::create_symlink(secret, target);
        };
        ASSERT_TRUE(w.openVideoFile(target.c_str(), 160, 120, 25, 48000, 2, 2) && w.keep());
        writeSilence(w, 160, 120, 2, 1920);
        w.close();
        EXPECT_FALSE(w.hasFailed()) << w.getFailure();
        EXPECT_TRUE(readFile(secret) == "secret") << "the linked file was written";
        EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms(0600));
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(readMedia(target).pictureTimes.size(), 2u);
        EXPECT_EQ(listing(tmp.dir()), (std::vector<std::string>{"clip.mkv", "private"}));
    }
}

// What a recording that ended before its file was put in place left beside
// the target is removed by the next recording of that target: only empty
// files of that form that the user owns, that no recording still writes
// and that are more than seconds old (another recording may not have locked
// its new file yet). One that holds anything may hold the recording (the
// power lost before its name reached the disk): it is kept.
TEST(MediaWriter, StaleStagedFilesOfTheTargetAreRemoved) {
    TempDir tmp;
    const std::string target = tmp.path("clip.mkv");
    const std::string stale = ".clip.mkv.zorvik-0123456789abcdef.part";
    const std::string live = ".clip.mkv.zorvik-fedcba9876543210.part";
    const std::string fresh = ".clip.mkv.zorvik-00000000000000aa.part";
    const std::string kept[] = {
        live,
        ".clip.mkv.zorvik-0123456789abcde.part",   // one digit short
        ".clip.mkv.zorvik-0123456789ABCDEF.part",  // not the form made
        ".other.mkv.zorvik-0123456789abcdef.part", // another target's
        fresh,                                     // made just now, not locked yet
        ".clip.mkv.0123456789abcdef.part",         // an earlier form, maybe not ours
        ".clip.mkv.zorvik-00000000000000ff.part",  // a folder
        ".clip.mkv.zorvik-11111111111111ff.part",  // a symbolic link
        ".clip.mkv.zorvik-0000000000000abc.part",  // holds something
        "private",
    };
    for (const std::string& name : {stale, kept[0], kept[1], kept[2], kept[3], kept[4], kept[5], kept[8]}) {
        std::ofstream(tmp.path(name), std::ios::binary) << (name == kept[8] ? "a recording" : "");
        if (name != fresh)
            fs::last_write_time(tmp.path(name), fs::file_time_type::clock::now() - std::chrono::minutes(2));
    }
    fs::create_directory(tmp.path(kept[6]));
    fs::create_directory(tmp.path("private"));
    std::ofstream(tmp.path("private/x"), std::ios::binary) << "theirs";
    fs::create_symlink(tmp.path("private/x"), tmp.path(kept[7]));
    // A recording still writing holds its file locked.
    UniqueFd liveFd(::open(tmp.path(live).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(liveFd.get(), LOCK_EX), 0);

    SMediaWriter w;
    recordAndCheck(w, target, 2);
    std::vector<std::string> want(std::begin(kept), std::end(kept));
    want.push_back("clip.mkv");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listing(tmp.dir()), want);
    EXPECT_EQ(readFile(tmp.path("private/x")), "theirs");
    EXPECT_EQ(readFile(tmp.path(kept[8])), "a recording");
}

// Written as root, a file another user owns stays theirs, with its mode;
// so does a stale staged file of theirs.
TEST(MediaWriter, AnotherUsersFileKeepsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    TempDir tmp;
    const uid_t other = 65534;
    const std::string target = tmp.path("theirs.mkv");
    const std::string theirStage = ".theirs.mkv.zorvik-0123456789abcdef.part";
    for (const std::string& name : {std::string("theirs.mkv"), theirStage}) {
        std::ofstream(tmp.path(name), std::ios::binary) << (name == theirStage ? "" : "old");
        ASSERT_EQ(chown(tmp.path(name).c_str(), other, other), 0);
    }
    fs::last_write_time(tmp.path(theirStage), fs::file_time_type::clock::now() - std::chrono::minutes(2));
    fs::permissions(target, fs::perms(0604));
    SMediaWriter w;
    recordAndCheck(w, target, 2);
    struct stat st {};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other);
    EXPECT_EQ(st.st_gid, other);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(listing(tmp.dir()), (std::vector<std::string>{theirStage, "theirs.mkv"}));
}

TEST(MediaWriter, MonoSoundAndShortCallsKeepEverySample) {
    // 44.1 kHz mono in calls of uneven length into AAC at 44.1 kHz stereo.
    TempDir tmp;
    const std::string target = tmp.path("mono.mp4");
    SMediaWriter w;
    ASSERT_TRUE(w.openVideoFile(target.c_str(), 160, 120, 20, 44100, 1, 1) && w.keep());
    const std::vector<char> rgb = picture(160, 120, 90);
    int64_t fed = 0;
    for (int i = 0; i < 40; ++i) {
        const int n = 2205 + (i % 3 - 1) * 700;
        std::vector<int16_t> pcm(size_t(n), 1000);
        w.writeFrame(const_cast<char*>(rgb.data()), reinterpret_cast<char*>(pcm.data()), n);
        fed += n;
    }
    w.close();
    ASSERT_FALSE(w.hasFailed()) << w.getFailure();
    const DecodedMedia m = readMedia(target);
    ASSERT_EQ(m.streams.size(), 2u);
    EXPECT_EQ(m.streams[1].channels, 1);
    EXPECT_EQ(m.audioRate, 44100);
    expectAllSound(m, double(fed) / 44100);
    EXPECT_EQ(m.pictureTimes.size(), 40u);
}

// ---- BGRX pictures, as a screen grab lends them

namespace {

struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kBarColours[] = {{255, 0, 0},   {0, 255, 0},    {0, 0, 255},     {255, 255, 255},
                                  {0, 0, 0},     {255, 255, 0},  {0, 255, 255},   {128, 64, 32}};
constexpr int kBarW = 20, kBarsW = 8 * kBarW, kBarsH = 120;

// Eight upright bars of kBarColours, as RGB24 or as BGRX rows of `stride`
// bytes whose unused bytes and row ends hold junk.
std::vector<uint8_t> bars(bool bgrx, size_t stride) {
    std::vector<uint8_t> pic(stride * kBarsH, 0xab);
    for (int y = 0; y < kBarsH; ++y)
        for (int x = 0; x < kBarsW; ++x) {
            const Colour c = kBarColours[x / kBarW];
            uint8_t* p = &pic[size_t(y) * stride + size_t(x) * (bgrx ? 4 : 3)];
            if (bgrx) {
                p[0] = c.b, p[1] = c.g, p[2] = c.r;
            } else {
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            }
        }
    return pic;
}

DecodedMedia recordBars(const std::string& target, bool bgrx) {
    SMediaWriter w;
    EXPECT_TRUE(w.openVideoFile(target.c_str(), kBarsW, kBarsH, 25, 48000, 2, 9) && w.keep());
    const size_t stride = bgrx ? kBarsW * 4 + 32 : kBarsW * 3;
    std::vector<uint8_t> pic = bars(bgrx, stride);
    std::vector<char> pcm(1920 * 4, 0);
    for (int i = 0; i < 10; ++i) {
        if (bgrx)
            w.writeFrameBgrx(pic.data(), stride, pcm.data(), 1920);
        else
            w.writeFrame(reinterpret_cast<char*>(pic.data()), pcm.data(), 1920);
    }
    w.close();
    EXPECT_FALSE(w.hasFailed()) << w.getFailure();
    return readMedia(target);
}

}  // namespace

TEST(MediaWriter, BgrxPicturesReadBackAsTheirColoursLikeRgb24) {
    TempDir tmp;
    const DecodedMedia viaRgb = recordBars(tmp.path("rgb.mp4"), false);
    const DecodedMedia viaBgrx = recordBars(tmp.path("bgrx.mp4"), true);
    ASSERT_EQ(viaBgrx.pictureTimes.size(), 10u);
    ASSERT_EQ(viaBgrx.lastWidth, kBarsW);
    ASSERT_EQ(viaRgb.lastRgb.size(), viaBgrx.lastRgb.size());
    for (int i = 0; i < 8; ++i) {
        const size_t at = (size_t(kBarsH / 2) * kBarsW + size_t(i * kBarW + kBarW / 2)) * 3;
        const Colour want = kBarColours[i];
        const uint8_t wantBytes[3] = {want.r, want.g, want.b};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(viaBgrx.lastRgb[at + k], wantBytes[k], 12) << "bar " << i << " channel " << k;
            EXPECT_NEAR(viaBgrx.lastRgb[at + k], viaRgb.lastRgb[at + k], 3) << "bar " << i << " channel " << k;
        }
    }
}

TEST(MediaWriter, BgrxRowsShorterThanThePictureFailTheRecording) {
    TempDir tmp;
    const std::string target = tmp.path("short.mp4");
    SMediaWriter w;
    ASSERT_TRUE(w.openVideoFile(target.c_str(), kBarsW, kBarsH, 25, 48000, 2, 2) && w.keep());
    std::vector<uint8_t> pic = bars(true, kBarsW * 4);
    w.writeFrameBgrx(pic.data(), kBarsW * 4 - 4, nullptr, 0);
    EXPECT_TRUE(w.hasFailed());
    w.close();
}

TEST(MediaWriter, EachPictureIsTheOneGivenEvenWhenItsBufferIsReusedAtOnce) {
    // The caller's rows are lent for the call only: more pictures than the
    // writer queues, each from one buffer spoilt right after the call, and
    // both picture layouts mixed, must read back in order as given.
    TempDir tmp;
    const std::string target = tmp.path("reuse.mp4");
    constexpr int kW = 160, kH = 120, kPictures = 3 * int(SMediaWriter::kQueuedFrames) + 5;
    SMediaWriter w;
    ASSERT_TRUE(w.openVideoFile(target.c_str(), kW, kH, 25, 48000, 2, 9) && w.keep());
    std::vector<uint8_t> rows(size_t(kW) * kH * 4);
    std::vector<char> pcm(1920 * 4, 0);
    auto grey = [](int i) { return uint8_t(30 + (i * 67) % 190); };
    for (int i = 0; i < kPictures; ++i) {
        std::fill(rows.begin(), rows.end(), grey(i));
        if (i % 2)
            w.writeFrameBgrx(rows.data(), size_t(kW) * 4, pcm.data(), 1920);
        else
            w.writeFrame(reinterpret_cast<char*>(rows.data()), pcm.data(), 1920);
        std::fill(rows.begin(), rows.end(), uint8_t(255 - grey(i)));
    }
    w.close();
    ASSERT_FALSE(w.hasFailed()) << w.getFailure();
    const DecodedMedia m = readMedia(target);
    ASSERT_EQ(m.pictureLuma.size(), size_t(kPictures));
    for (int i = 0; i < kPictures; ++i)
        EXPECT_NEAR(m.pictureLuma[size_t(i)], 16 + 219 * grey(i) / 255.0, 3) << "picture " << i;
}

// ---- MP4 files cut short

// An MP4 recording whose program is killed part way plays up to its last
// second or two (fragments written as it goes); one stopped normally gives
// its length at once and seeks.
TEST(MediaWriter, AKilledMp4RecordingPlaysUpToItsLastSeconds) {
    TempDir tmp;
    const std::string target = tmp.path("killed.mp4");
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        execl(MEDIA_RECORD_CHILD, MEDIA_RECORD_CHILD, target.c_str(), "150", "75", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char buf[64];
    for (ssize_t n; said.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, size_t(n));
    close(out[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(said, "ready 225\n");
    ASSERT_TRUE(WIFSIGNALED(status));

    const DecodedMedia m = readMedia(target);
    // 225 pictures (9 s) were given: at most the last few seconds (the
    // fragment being written, the encoder's own delay) are missing.
    EXPECT_GE(m.pictureTimes.size(), 225u - 3 * 25) << "of 225 pictures";
    EXPECT_LE(m.pictureTimes.size(), 225u);
    EXPECT_GE(double(m.audio.size()) / m.audioRate, 6.0);
    EXPECT_EQ(listing(tmp.dir()), std::vector<std::string>{"killed.mp4"});
}

TEST(MediaWriter, AStoppedMp4RecordingKnowsItsLengthAndSeeks) {
    TempDir tmp;
    const std::string target = tmp.path("whole.mp4");
    SMediaWriter w;
    ASSERT_TRUE(w.openVideoFile(target.c_str(), 160, 120, 25, 48000, 2, 2) && w.keep());
    // 12 s: several fragments.
    std::vector<char> pcm(1920 * 4, 0);
    for (int i = 0; i < 300; ++i) {
        const std::vector<char> rgb = picture(160, 120, (unsigned char)(i % 250));
        w.writeFrame(const_cast<char*>(rgb.data()), pcm.data(), 1920);
    }
    w.close();
    ASSERT_FALSE(w.hasFailed()) << w.getFailure();

    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, target.c_str(), nullptr, nullptr), 0);
    const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> in(&raw, avformat_close_input);
    ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
    EXPECT_NEAR(double(raw->duration) / AV_TIME_BASE, 12.0, 0.1);
    // A seek to 9 s lands on a picture within the last second before it.
    ASSERT_GE(av_seek_frame(raw, -1, 9 * int64_t(AV_TIME_BASE), AVSEEK_FLAG_BACKWARD), 0);
    AVPacket* pkt = av_packet_alloc();
    int video = -1;
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = int(i);
    double at = -1;
    while (av_read_frame(raw, pkt) >= 0) {
        const bool mine = pkt->stream_index == video;
        if (mine) at = double(pkt->pts) * av_q2d(raw->streams[video]->time_base);
        av_packet_unref(pkt);
        if (mine) break;
    }
    av_packet_free(&pkt);
    EXPECT_GE(at, 8.0);
    EXPECT_LE(at, 9.0);
    EXPECT_EQ(readMedia(target).pictureTimes.size(), 300u);
}

// A recording that fills the disk keeps what came before in a file that
// plays, and says where it stopped; a full disk at the start leaves the
// earlier file as it was.
TEST(MediaWriter, AnMp4RecordingThatFillsTheDiskPlaysUpToWhereItStopped) {
    TempDir tmp;
    SmallDisk disk(tmp.dir(), 1 << 20);
    if (!disk.isMounted()) GTEST_SKIP() << "no small file system can be made here: " << disk.why();
    const std::string target = tmp.path("full.mp4");
    SMediaWriter w;
    ASSERT_TRUE(w.openVideoFile(target.c_str(), 320, 240, 25, 48000, 2, 3) && w.keep());
    std::vector<char> rgb(320 * 240 * 3), pcm(1920 * 4);
    uint32_t seed = 3;
    int given = 0;
    for (; given < 3000 && !w.hasFailed(); ++given) {
        for (char& b : rgb) b = char((seed = seed * 1664525u + 1013904223u) >> 24);
        for (char& b : pcm) b = char((seed = seed * 1664525u + 1013904223u) >> 27);
        w.writeFrame(rgb.data(), pcm.data(), 1920);
    }
    w.close();
    ASSERT_TRUE(w.hasFailed()) << "1 MiB took " << given << " pictures";
    EXPECT_NE(w.getFailure().find("No space left on device"), std::string::npos) << w.getFailure();
    const double written = w.getWrittenSeconds();
    EXPECT_GT(written, 2.0);
    const DecodedMedia m = readMedia(target);
    EXPECT_GE(double(m.pictureTimes.size()) / 25, written - 3.0) << "written " << written << " s";
    EXPECT_LE(double(m.pictureTimes.size()) / 25, written + 0.1);

    // The disk still full, the next recording cannot start, and the last
    // one stays whole.
    const std::string before = readFile(target);
    const std::string filler = tmp.path("filler");
    {
        std::ofstream fill(filler, std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1024 && fill; ++i) fill << block;
    }
    const bool opened = w.openVideoFile(target.c_str(), 320, 240, 25, 48000, 2, 3);
    if (opened) {
        w.keep();
        w.close();
    }
    EXPECT_EQ(readFile(target), before);
    EXPECT_EQ(listing(tmp.dir()), (std::vector<std::string>{"filler", "full.mp4"}));
}
