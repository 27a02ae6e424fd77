/*
 * Tests WaveFile end to end: writing a file with the 44-byte header and reading it back, failed
 * and interrupted writes, reading WAV files built byte by byte with chunks in several orders,
 * format variants and damage, resampling between rates and channel counts, and mixing sample
 * buffers. The helpers at the top build RIFF files from little-endian fields, so a case can move
 * or corrupt a single field. The fixture's readBytes writes those bytes into a per-test temporary
 * folder and reads them into a fresh WaveFile. Table-driven tests use SCOPED_TRACE so a failure
 * names its case. The root-only part is skipped when the test is not run as root, and the rest of
 * that test skips when no small file system can be mounted.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/OMException.h"
#include "core/StagedFile.h"
#include "sound/WaveFile.h"
#include "tests/sound/SoundTestUtil.h"
#include "tests/tools/SmallDisk.h"
#include "tests/tools/SpecialFiles.h"

using soundtest::TempDir;

namespace {

// Writes the low 16 bits least significant byte first, as RIFF fields are stored; higher bits are
// dropped.
std::string le16(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// The size field counts only the body. An odd body gets one zero pad byte so the next chunk starts
// on an even offset, and readers must skip that byte.
std::string chunk(const std::string& id, const std::string& body) {
    std::string c = id + le32(uint32_t(body.size())) + body;
    if (body.size() & 1) c += '\0';
    return c;
}
std::string fmtBody(int tag, int ch, int rate, int bits, std::string extra = "") {
    // Byte rate and block align are derived, so a case only picks tag, channels, rate and bits.
    // For example, 2 channels of 16 bits at 8000 Hz give 32000 and 4. Integer division makes 2
    // channels of 24 bits give a block align of 6.
    return le16(tag) + le16(ch) + le32(rate) + le32(rate * ch * bits / 8) + le16(ch * bits / 8) +
           le16(bits) + extra;
}
// The RIFF size covers the "WAVE" tag plus every chunk, but not the 8-byte RIFF header itself.
std::string riff(const std::string& chunks) { return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }
std::string bytesOf(const std::vector<short>& s) {
    // Copies the samples in host byte order, which matches the file only on little-endian
    // machines.
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}
std::vector<short> samplesOf(const WaveFile& w) {
    // getSize is in bytes, so half as many shorts. The copy is guarded because an empty WaveFile's
    // data pointer is null.
    std::vector<short> s(static_cast<size_t>(w.getSize() / 2));
    if (w.getSize()) std::memcpy(s.data(), w.getData(), s.size() * 2);
    return s;
}
std::vector<short> ramp(int n, int start = 0) {
    std::vector<short> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[size_t(i)] = short(start + i);
    return s;
}
// Extensible format chunk body (40 bytes) with the given sub-format code.
std::string extensible(int ch, int rate, int bits, uint32_t subFormat) {
    // Fixed last 12 bytes of the 16-byte sub-format GUID; the sub-format code fills its first
    // four.
    const std::string guidTail("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);
    // Tag 0xFFFE with 22 extra bytes after the 18-byte base (cbSize, then valid bits, a 32-bit
    // field of 3, and the GUID) gives the 40-byte body.
    return fmtBody(0xFFFE, ch, rate, bits, le16(22) + le16(bits) + le32(3) + le32(subFormat) + guidTail);
}

// Exits 0 when write reports a failure once the file may not grow past 50 bytes.
[[noreturn]] void writeUnderSizeLimit(const std::string& path) {
    // With SIGXFSZ ignored, writing past the limit makes the write call fail with an error instead
    // of killing the process, so WaveFile can report it.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = 50;
    setrlimit(RLIMIT_FSIZE, &lim);
    std::vector<short> many(1000);
    try {
        // 500 stereo 16-bit frames are 2000 bytes of data, far beyond the 50-byte limit, so the
        // write must fail part-way.
        WaveFile::write(path, many.data(), 500, 8000, 2);
    } catch (const OMException&) {
        _exit(0);
    }
    _exit(1);
}

class WaveFileTest : public ::testing::Test {
protected:
    // Each call overwrites the same in.wav. Exceptions from readData pass to the caller, which is
    // how the failing cases are checked.
    WaveFile readBytes(const std::string& bytes) {
        const std::string p = dir.file("in.wav");
        soundtest::writeFile(p, bytes);
        WaveFile w;
        w.readData(p);
        return w;
    }
    TempDir dir;
};

}  // namespace

// The defaults describe 16-bit mono at 44100 Hz: block align 2 and byte rate 44100 × 2 = 88200,
// even though the format code is 0 while no data is loaded.
TEST_F(WaveFileTest, NewObjectHasTheDefaultFormat) {
    WaveFile w;
    EXPECT_EQ(w.getData(), nullptr);
    EXPECT_EQ(w.getSize(), 0);
    EXPECT_EQ(w.getFormat(), 0);
    EXPECT_EQ(w.getSampleRate(), 44100);
    EXPECT_EQ(w.getBlockAlign(), 2);
    EXPECT_EQ(w.getByteRate(), 88200);
    EXPECT_EQ(w.getChannels(), 1);
}

TEST_F(WaveFileTest, WriteProducesTheCanonicalHeaderAndReadsBack) {
    const std::vector<short> s = ramp(2000, -1000);
    const std::string p = dir.file("out.wav");
    WaveFile::write(p, s.data(), 1000, 44100, 2);
    const std::string bytes = soundtest::readFile(p);
    // 1000 stereo frames of 2-byte samples are 4000 data bytes plus the 44-byte header. The RIFF
    // size is 4044 − 8 = 4036, and the byte rate is 44100 × 4 = 176400.
    ASSERT_EQ(bytes.size(), 4044u);
    const std::string expected = "RIFF" + le32(4036) + "WAVEfmt " + le32(16) + le16(1) + le16(2) +
                                 le32(44100) + le32(176400) + le16(4) + le16(16) + "data" + le32(4000);
    EXPECT_EQ(bytes.substr(0, 44), expected);
    EXPECT_EQ(bytes.substr(44), bytesOf(s));

    WaveFile w;
    w.readData(p);
    EXPECT_EQ(w.getSize(), 4000);
    EXPECT_EQ(w.getFormat(), WaveFile::kStereo16);
    EXPECT_EQ(w.getBlockAlign(), 4);
    EXPECT_EQ(w.getSampleRate(), 44100);
    EXPECT_EQ(w.getByteRate(), 176400);
    EXPECT_EQ(w.getChannels(), 2);
    EXPECT_EQ(samplesOf(w), s);
}

TEST_F(WaveFileTest, WriteReportsFailures) {
    const std::vector<short> s = ramp(8);
    // The folder does not exist.
    EXPECT_THROW(WaveFile::write(dir.file("no/such/dir.wav"), s.data(), 4, 8000, 2), OMException);
    // A write that fails part-way (a file size limit stands in for a full disk).
    const std::string limited = dir.file("limited.wav");
    // EXPECT_EXIT runs the function in a child process, so the file size limit and the ignored
    // signal never reach the rest of the test run.
    EXPECT_EXIT(writeUnderSizeLimit(limited), ::testing::ExitedWithCode(0), "");
    // Sizes beyond the format's 32-bit fields are refused before anything is touched.
    EXPECT_THROW(WaveFile::write(dir.file("big.wav"), s.data(), INT_MAX, 8000, 2), OMException);
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.wav")));
    EXPECT_THROW(WaveFile::write(dir.file("neg.wav"), s.data(), -1, 8000, 2), OMException);
    EXPECT_THROW(WaveFile::write(dir.file("zero.wav"), s.data(), 4, 8000, 0), OMException);
    // No frames is a valid, empty file.
    WaveFile::write(dir.file("empty.wav"), nullptr, 0, 8000, 1);
    EXPECT_EQ(soundtest::readFile(dir.file("empty.wav")).size(), 44u);
}

// Written like a recording: a full disk, a FIFO or a link of another user
// at the name leave what was there as it was, and nothing beside it; a link
// of the user's own is written through.
TEST_F(WaveFileTest, AFailedWriteLeavesTheEarlierFileWhole) {
    namespace fs = std::filesystem;
    // Every write in this test is 100000 stereo frames, so each written file is 400000 + 44 =
    // 400044 bytes.
    const std::vector<short> s = ramp(200000);  // 400,000 bytes
    const std::string earlier(300000, 'e');
    const auto names = [](const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Returns an empty string when the write succeeds, so an expected success compares equal to
    // "".
    const auto failure = [&](const std::string& path) {
        try {
            WaveFile::write(path, s.data(), 100000, 48000, 2);
        } catch (const OMException& e) {
            return e.message;
        }
        return std::string();
    };

    const std::string fifo = dir.file("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string message;
    // The helper bounds the write to a time limit, because opening a FIFO for writing with no
    // reader would otherwise block.
    EXPECT_TRUE(endsWithin([&] { message = failure(fifo); }, 1000, fifo)) << "the write hung in the FIFO";
    EXPECT_EQ(message, "can't create file " + fifo + ": not a regular file");

    const std::string elsewhere = dir.file("elsewhere.wav"), mine = dir.file("mine.wav");
    // The link is relative, so it resolves inside the test folder; it belongs to the running user,
    // so the write goes through it to elsewhere.wav.
    fs::create_symlink("elsewhere.wav", mine);
    EXPECT_EQ(failure(mine), "");
    EXPECT_TRUE(fs::is_symlink(mine));
    EXPECT_EQ(fs::file_size(elsewhere), 400044u);
    // Only the three names remain, so the write through the link left no staged file beside the
    // target.
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"elsewhere.wav", "fifo.wav", "mine.wav"}));

    // Changing a link's owner to another user id takes root, so this part runs only then.
    if (geteuid() == 0) {
        const std::string planted = dir.file("planted.wav");
        soundtest::writeFile(dir.file("secret"), "secret");
        fs::create_symlink(dir.file("secret"), planted);
        ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);
        EXPECT_EQ(failure(planted), "can't create file " + planted + ": it is a symbolic link that belongs to another user");
        EXPECT_TRUE(soundtest::readFile(dir.file("secret")) == "secret") << "the linked file was written";
    }

    // A disk of 512 KiB holding a 300,000-byte file has no room for a second.
    const std::string small = dir.file("small");
    fs::create_directory(small);
    // The new file needs 400044 bytes while the 300000-byte earlier file is still there. Together
    // they exceed 512 KiB, so writing a staged copy beside the target runs out of space.
    SmallDisk disk(small, 512 * 1024);
    if (!disk.isMounted()) GTEST_SKIP() << "no small file system can be made here: " << disk.why();
    const std::string full = small + "/full.wav";
    soundtest::writeFile(full, earlier);
    // The message ends with the system's error text for the failed write.
    EXPECT_EQ(failure(full), "can't write file " + full + ": No space left on device");
    EXPECT_TRUE(soundtest::readFile(full) == earlier) << "the earlier file changed";
    // The failed attempt leaves no partial staged file behind.
    EXPECT_EQ(names(small), std::vector<std::string>{"full.wav"});
    // With room again, the same sound is written.
    fs::remove(full);
    // After removing the earlier file there is room for the 400044 bytes.
    EXPECT_EQ(failure(full), "");
    WaveFile back;
    back.readData(full);
    EXPECT_EQ(back.getSize(), 400000);
}

// A file of the program's own left beside the target by a write cut short
// (the power lost right after it, before the rename reached the disk) may
// hold the whole recording: the next write of that target keeps it. One
// that holds nothing is removed.
TEST_F(WaveFileTest, AStagedFileLeftWithSoundIsKept) {
    namespace fs = std::filesystem;
    const std::string target = dir.file("talk.wav");
    const std::vector<short> s = ramp(2000);
    WaveFile::write(target, s.data(), 1000, 48000, 2);
    const std::string whole = soundtest::readFile(target);
    const std::string left = dir.file(StagedFile::stageName("talk.wav"));
    const std::string empty = dir.file(StagedFile::stageName("talk.wav"));
    fs::rename(target, left);
    soundtest::writeFile(empty, "");
    soundtest::writeFile(target, "the earlier recording");
    // Both files are backdated two minutes so they look like leftovers of an earlier write rather
    // than fresh files.
    for (const std::string& p : {left, empty})
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));

    WaveFile::write(target, s.data(), 500, 48000, 2);
    EXPECT_TRUE(fs::exists(left)) << "the left recording was removed";
    EXPECT_TRUE(soundtest::readFile(left) == whole) << "the left recording changed";
    EXPECT_FALSE(fs::exists(empty));
    // The new target holds 500 stereo frames: 2000 data bytes plus the 44-byte header.
    EXPECT_EQ(fs::file_size(target), 2044u);
}

TEST_F(WaveFileTest, MissingFileThrowsWithItsPath) {
    WaveFile w;
    const std::string p = dir.file("missing.wav");
    try {
        w.readData(p);
        FAIL() << "no exception";
    } catch (const OMException& e) {
        EXPECT_EQ(e.message, "can't open file" + p);
    }
    EXPECT_EQ(w.getSize(), 0);
}

TEST_F(WaveFileTest, ListChunksAroundTheDataAreSkipped) {
    const std::vector<short> s = ramp(64);
    // INFO holds two subchunks with even lengths, so the LIST body needs no padding.
    const std::string info = "INFO" + chunk("INAM", "abcdef") + chunk("IART", "ghijklmn");
    const std::string fmt = chunk("fmt ", fmtBody(1, 2, 22050, 16));
    const std::string data = chunk("data", bytesOf(s));
    // The layouts put the LIST chunk between the format and the data, after the data and before
    // the format. The last adds an unknown chunk of odd length whose pad byte must be skipped to
    // find the data.
    for (const std::string& layout :
         {riff(fmt + chunk("LIST", info) + data), riff(fmt + data + chunk("LIST", info)),
          riff(chunk("LIST", info) + fmt + data), riff(fmt + chunk("odd ", "xyz") + data)}) {
        WaveFile w = readBytes(layout);
        EXPECT_EQ(samplesOf(w), s);
        EXPECT_EQ(w.getSampleRate(), 22050);
        EXPECT_EQ(w.getChannels(), 2);
    }
}

TEST_F(WaveFileTest, EightBitSoundIsWidened) {
    // 8-bit samples are unsigned around 128 and are widened as (b − 128) × 256: 0x00 gives −32768,
    // 0x80 gives 0, 0xff gives 32512 and 0x40 gives −16384.
    const std::string data("\x00\x80\xff\x40", 4);
    WaveFile w = readBytes(riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("data", data)));
    EXPECT_EQ(w.getFormat(), WaveFile::kMono16);
    EXPECT_EQ(w.getBlockAlign(), 2);
    // The stored format becomes 16-bit, so the byte rate doubles to 8000 × 2 = 16000.
    EXPECT_EQ(w.getByteRate(), 16000);
    EXPECT_EQ(samplesOf(w), (std::vector<short>{-32768, 0, 32512, -16384}));

    WaveFile st = readBytes(riff(chunk("fmt ", fmtBody(1, 2, 8000, 8)) + chunk("data", data)));
    EXPECT_EQ(st.getFormat(), WaveFile::kStereo16);
    EXPECT_EQ(st.getBlockAlign(), 4);
    // The same 4 bytes read as stereo are 2 frames, which widen to 2 × 2 × 2 = 8 bytes.
    EXPECT_EQ(st.getSize(), 8);
}

TEST_F(WaveFileTest, MultiChannelFileKeepsWholeFrames) {
    const std::vector<short> s = ramp(6 * 10);
    WaveFile w = readBytes(riff(chunk("fmt ", fmtBody(1, 6, 48000, 16)) + chunk("data", bytesOf(s))));
    // The format code is kStereo16 only for exactly 2 channels; 6 channels still report kMono16,
    // with block align 6 × 2 = 12.
    EXPECT_EQ(w.getFormat(), WaveFile::kMono16);
    EXPECT_EQ(w.getChannels(), 6);
    EXPECT_EQ(w.getBlockAlign(), 12);
    EXPECT_EQ(samplesOf(w), s);
}

TEST_F(WaveFileTest, FormatChunkVariants) {
    const std::vector<short> s = ramp(20);
    struct Case {
        const char* name;
        std::string fmt;
        bool reads;
    };
    const Case cases[] = {
        {"18-byte chunk", fmtBody(1, 2, 8000, 16, le16(0)), true},
        {"40-byte extensible PCM", extensible(2, 8000, 16, 1), true},
        {"extensible float", extensible(2, 8000, 32, 3), false},
        {"float tag", fmtBody(3, 2, 8000, 32), false},
        {"24-bit", fmtBody(1, 2, 8000, 24), false},
        {"no channels", fmtBody(1, 0, 8000, 16), false},
        {"rate 0", fmtBody(1, 2, 0, 16), false},
        {"14-byte chunk", fmtBody(1, 2, 8000, 16).substr(0, 14), false},
        {"extensible cut to 18 bytes", extensible(2, 8000, 16, 1).substr(0, 18), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = riff(chunk("fmt ", c.fmt) + chunk("data", bytesOf(s)));
        if (c.reads) {
            WaveFile w = readBytes(bytes);
            EXPECT_EQ(samplesOf(w), s);
            EXPECT_EQ(w.getChannels(), 2);
        } else {
            EXPECT_THROW(readBytes(bytes), OMException);
        }
    }
}

// Damaged files either fail with OMException or read whole frames that lie
// inside the file; the sanitizer build checks that nothing reads or writes
// out of bounds on the way.
TEST_F(WaveFileTest, MalformedFiles) {
    const std::vector<short> s = ramp(100);
    const std::string fmt = chunk("fmt ", fmtBody(1, 2, 8000, 16));
    const std::string good = riff(fmt + chunk("data", bytesOf(s)));
    auto withU32 = [](std::string b, size_t at, uint32_t v) { return b.replace(at, 4, le32(v)); };
    // The offset of the data chunk's length field: the 12-byte RIFF header, the 24-byte format
    // chunk, then the 4-byte "data" id, which gives 40.
    const size_t dataLenAt = 12 + fmt.size() + 4;
    struct Case {
        const char* name;
        std::string bytes;
        // 0 means the read succeeds but keeps no sound, unlike −1.
        int size;  // -1: must throw
    };
    const Case cases[] = {
        {"empty file", "", -1},
        {"only RIFF", "RIFF", -1},
        {"not RIFF", "RIFX" + good.substr(4), -1},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12), -1},
        {"RIFF size 0", withU32(good, 4, 0), 0},
        {"RIFF size huge", withU32(good, 4, 0xFFFFFFF0u), 200},
        {"RIFF size under 36", withU32(good, 4, 10), 200},
        {"truncated in the data", good.substr(0, good.size() - 7), 192},
        {"truncated in the data header", good.substr(0, 12 + fmt.size() + 6), -1},
        {"truncated in the format", good.substr(0, 20), -1},
        {"data length huge", withU32(good, dataLenAt, 0xFFFFFFFFu), 200},
        {"data length negative", withU32(good, dataLenAt, 0x80000000u), 200},
        {"data length odd", withU32(good, dataLenAt, 7), 4},
        {"format length huge", withU32(good, 16, 0xFFFFFFFEu), -1},
        {"no data chunk", riff(fmt), -1},
        {"no format chunk", riff(chunk("data", bytesOf(s))), -1},
        {"data before format", riff(chunk("data", bytesOf(s)) + fmt), 200},
        {"list length past the end", riff(fmt + "LIST" + le32(0x7FFFFFFF) + "INFO"), -1},
        {"list entry lengths past the end",
         riff(fmt + chunk("LIST", "INFO" + std::string("INAM") + le32(1000) + "ab") + chunk("data", bytesOf(s))),
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.size < 0) {
            EXPECT_THROW(readBytes(c.bytes), OMException);
            continue;
        }
        WaveFile w = readBytes(c.bytes);
        EXPECT_EQ(w.getSize(), c.size);
        // The compare is skipped for empty results because their data pointer may be null.
        if (c.size > 0) {
            EXPECT_EQ(w.getSize() % w.getBlockAlign(), 0);
            EXPECT_EQ(std::memcmp(w.getData(), s.data(), size_t(c.size)), 0);
        }
    }
}

TEST_F(WaveFileTest, FailedReadLeavesNoData) {
    WaveFile w = readBytes(riff(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + chunk("data", bytesOf(ramp(10)))));
    ASSERT_EQ(w.getSize(), 20);
    soundtest::writeFile(dir.file("bad.wav"), "RIFF junk");
    // A failed read must also drop the 20 bytes loaded before, not keep the old sound.
    EXPECT_THROW(w.readData(dir.file("bad.wav")), OMException);
    EXPECT_EQ(w.getSize(), 0);
    EXPECT_EQ(w.getData(), nullptr);
}

TEST(WaveFileResample, RateAndChannelTable) {
    struct Case {
        const char* name;
        int fromRate, fromCh;
        std::vector<short> in;
        int toRate, toCh;
        std::vector<short> out;
    };
    const Case cases[] = {
        {"halve the rate keeps every other frame", 44100, 1, {0, 1, 2, 3, 4, 5}, 22050, 1, {0, 2, 4}},
        {"double the rate repeats each frame", 22050, 1, {7, 8, 9}, 44100, 1, {7, 7, 8, 8, 9, 9}},
        {"stereo to mono keeps the left", 8000, 2, {1, -1, 2, -2}, 8000, 1, {1, 2}},
        {"mono to stereo duplicates", 8000, 1, {5, 6}, 8000, 2, {5, 5, 6, 6}},
        {"stereo rate change moves whole frames", 16000, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 8000, 2, {1, 2, 5, 6}},
        {"six channels to stereo keeps the front pair", 8000, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         8000, 2, {1, 2, 7, 8}},
        {"stereo to six channels repeats the pair", 8000, 2, {1, 2}, 8000, 6, {1, 2, 1, 2, 1, 2}},
        {"six channels resampled", 16000, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 8000, 6,
         {1, 2, 3, 4, 5, 6}},
        {"one frame to a much lower rate leaves nothing", 48000, 1, {3}, 8000, 1, {}},
        {"same format is unchanged", 8000, 2, {1, 2, 3, 4}, 8000, 2, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaveFile w;
        // setSamples takes a frame count, so the sample count is divided by the channels.
        w.setSamples(c.in.data(), int(c.in.size()) / c.fromCh, c.fromRate, c.fromCh);
        w.resample(c.toRate, c.toCh, false);
        EXPECT_EQ(samplesOf(w), c.out);
        EXPECT_EQ(w.getSampleRate(), c.toRate);
        EXPECT_EQ(w.getChannels(), c.toCh);
        EXPECT_EQ(w.getBlockAlign(), 2 * c.toCh);
        EXPECT_EQ(w.getByteRate(), 2 * c.toCh * c.toRate);
        EXPECT_EQ(w.getFormat(), c.toCh == 2 ? WaveFile::kStereo16 : WaveFile::kMono16);
    }
}

TEST(WaveFileResample, ThousandFrames) {
    const std::vector<short> s = ramp(1000);
    WaveFile w;
    w.setSamples(s.data(), 1000, 44100, 1);
    w.resample(22050, 1, false);
    const std::vector<short> half = samplesOf(w);
    ASSERT_EQ(half.size(), 500u);
    // Halving keeps frames 0, 2, 4 and so on, so frame i holds the value 2i.
    for (size_t i = 0; i < half.size(); ++i) ASSERT_EQ(half[i], short(2 * i));
    w.resample(44100, 1, false);
    const std::vector<short> back = samplesOf(w);
    ASSERT_EQ(back.size(), 1000u);
    // Doubling then repeats each kept frame, so frame i holds 2 × (i / 2): for example, frames 4
    // and 5 both hold 4.
    for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], short(2 * (i / 2)));
}

TEST(WaveFileResample, EmptyDataIsLeftAlone) {
    WaveFile w;
    // With no data, resample changes neither rate nor channels, but zero arguments are still
    // refused.
    w.resample(8000, 2, false);
    EXPECT_EQ(w.getSampleRate(), 44100);
    EXPECT_EQ(w.getChannels(), 1);
    EXPECT_THROW(w.resample(0, 2, false), OMException);
    EXPECT_THROW(w.resample(8000, 0, false), OMException);
}

TEST(WaveFileMerge, SixteenBitTable) {
    struct Case {
        short dst, src;
        int divisor;
        short out;
    };
    const Case cases[] = {
        {30001, 30001, 2, 30000}, {-3, -3, 2, -2},       {32767, 32767, 2, 32766},
        {-32768, -32768, 2, -32768}, {30000, 30000, 1, 32767}, {-30000, -30000, 1, -32768},
        {100, -50, 1, 50},         {5, 5, 0, 10},           {1000, 2000, 3, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dst) + " + " + std::to_string(c.src) + " / " + std::to_string(c.divisor));
        // An odd offset checks that unaligned buffers are fine.
        char dst[3], src[3];
        // memcpy places each short at an odd address without the test itself making an unaligned
        // access.
        std::memcpy(dst + 1, &c.dst, 2);
        std::memcpy(src + 1, &c.src, 2);
        WaveFile::mergeBuffers(dst + 1, src + 1, 1, 2, c.divisor);
        short out;
        std::memcpy(&out, dst + 1, 2);
        EXPECT_EQ(out, c.out);
    }
}

TEST(WaveFileMerge, EightBitAndCounts) {
    unsigned char dst[3] = {200, 128, 0};
    const unsigned char src[3] = {200, 128, 0};
    WaveFile::mergeBuffers(reinterpret_cast<char*>(dst), reinterpret_cast<const char*>(src), 3, 1, 2);
    EXPECT_EQ(dst[0], 16);
    EXPECT_EQ(dst[1], 128);
    EXPECT_EQ(dst[2], 128);

    short a[2] = {10, 20};
    const short b[2] = {10, 20};
    // Zero and negative counts must leave the buffer untouched.
    WaveFile::mergeBuffers(reinterpret_cast<char*>(a), reinterpret_cast<const char*>(b), 0, 2, 2);
    WaveFile::mergeBuffers(reinterpret_cast<char*>(a), reinterpret_cast<const char*>(b), -5, 2, 2);
    EXPECT_EQ(a[0], 10);
    // A count of 1 merges only the first sample: 10 / 2 + 10 / 2 = 10, and a[1] keeps 20.
    WaveFile::mergeBuffers(reinterpret_cast<char*>(a), reinterpret_cast<const char*>(b), 1, 2, 2);
    EXPECT_EQ(a[0], 10);
    EXPECT_EQ(a[1], 20);
}
