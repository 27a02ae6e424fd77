/*
 * Reads RIFF WAVE files into signed 16-bit little-endian samples kept in data, converts their
 * channel count and rate, mixes sample buffers, and writes 16-bit PCM WAV files. readData,
 * setSamples, setChannels and resample each end in setFormatFields, so blockAlign, byteRate and
 * format always match the samples just stored. Each write overload hands writeFile a body that
 * pushes the samples through a sink after the 44-byte header. writeFile then either stages the
 * file beside the target and commits it only when it is complete, or passes it to writeToFreeName.
 */
#include "sound/WaveFile.h"

#include <algorithm>
#include <cerrno>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/FileHelper.h"
#include "core/FreeName.h"
#include "core/MemStream.h"
#include "core/OMException.h"
#include "core/StagedFile.h"

// The sample accessors copy host-order int16_t with memcpy, so they match the file's little-endian
// layout only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "samples are kept little-endian");

namespace {

constexpr int kMaxChannels = 256;
constexpr int kMaxRate = 1000000;
// The RIFF size and byte-rate header fields are 32 bits wide, and this is the largest value they
// hold.
constexpr int64_t kMaxRiffBytes = 0xFFFFFFFFLL;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Values are assembled byte by byte, so any alignment works; the bytes 0x44 0xAC 0x00 0x00 give
// 44100.
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// The index i counts 16-bit samples, not frames; memcpy avoids an unaligned read.
int16_t sampleAt(const char* p, int64_t i) {
    int16_t s;
    std::memcpy(&s, p + i * 2, 2);
    return s;
}
void setSampleAt(char* p, int64_t i, int16_t s) { std::memcpy(p + i * 2, &s, 2); }

// Each read seeks to an absolute position, so it does not depend on where the previous read left
// off.
bool readAt(FILE* f, int64_t pos, void* dst, size_t n) {
    return fseeko(f, off_t(pos), SEEK_SET) == 0 && std::fread(dst, 1, n, f) == n;
}

[[noreturn]] void bad(const std::string& path, const std::string& why) {
    throw OMException("not a readable WAV file: " + path + " (" + why + ")");
}

}  // namespace

// For stereo at 44100 Hz, blockAlign is 4 and byteRate is 176400; any channel count other than 2
// is marked kMono16.
void WaveFile::setFormatFields(int rate, int channelCount) {
    sampleRate = rate;
    channels = short(channelCount);
    blockAlign = channelCount * 2;
    byteRate = blockAlign * rate;
    format = channelCount == 2 ? kStereo16 : kMono16;
}

// Data is emptied and format zeroed first, so a thrown error leaves no samples and format 0.
void WaveFile::readData(const std::string& path) {
    data.clear();
    data.shrink_to_fit();
    format = 0;

    File f(std::fopen(path.c_str(), "rb"));
    if (!f) throw OMException("can't open file" + path);
    if (fseeko(f.get(), 0, SEEK_END) != 0) bad(path, "can't seek");
    const int64_t fileLen = ftello(f.get());

    unsigned char riff[12];
    if (fileLen < 12 || !readAt(f.get(), 0, riff, sizeof riff)) bad(path, "too short");
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        bad(path, "no RIFF WAVE header");
    // A declared RIFF size of 0 returns at once with no samples and format 0.
    if (le32(riff + 4) == 0) return;  // an empty file by its own account

    // Walk the chunks; every length is checked against the real file.
    bool haveFormat = false;
    // 40 bytes hold the extensible form, whose subformat field at offset 24 is checked below;
    // zero-filling means a 16-byte chunk leaves the rest zero.
    unsigned char fmt[40] = {};
    int64_t dataPos = -1;
    int64_t dataLen = 0;
    int64_t pos = 12;
    // Only the first fmt chunk and the first data chunk count, and the walk stops once both are
    // found or fewer than 8 bytes remain.
    while (pos + 8 <= fileLen && !(haveFormat && dataPos >= 0)) {
        unsigned char head[8];
        if (!readAt(f.get(), pos, head, sizeof head)) bad(path, "can't read a chunk header");
        const int64_t len = le32(head + 4);
        const int64_t body = pos + 8;
        const int64_t avail = fileLen - body;
        if (std::memcmp(head, "fmt ", 4) == 0 && !haveFormat) {
            // A format chunk that runs past the end is rejected, whereas a short data chunk is
            // kept.
            if (len < 16 || len > avail) bad(path, "bad format chunk");
            if (!readAt(f.get(), body, fmt, size_t(std::min<int64_t>(len, sizeof fmt))))
                bad(path, "can't read the format chunk");
            if (le16(fmt) == 0xFFFE && len < 40) bad(path, "short extensible format chunk");
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0 && dataPos < 0) {
            // A data chunk cut short (an unfinished recording) keeps what is there.
            dataPos = body;
            dataLen = std::min(len, avail);
        }
        if (len > avail) break;  // nothing after a chunk that runs past the end
        // Chunks are padded to even lengths: a 13-byte chunk starting at 12 moves pos to 12+8+13+1
        // = 34.
        pos = body + len + (len & 1);
    }
    if (!haveFormat) bad(path, "no format chunk");
    if (dataPos < 0) bad(path, "no data chunk");

    const int tag = le16(fmt);
    const int ch = le16(fmt + 2);
    const int64_t rate = le32(fmt + 4);
    const int bits = le16(fmt + 14);
    // The extensible tag counts as PCM when the subformat's first 32-bit field is 1.
    const bool pcm = tag == 1 || (tag == 0xFFFE && le32(fmt + 24) == 1);
    if (!pcm) bad(path, "not integer PCM");
    if (bits != 8 && bits != 16) bad(path, "only 8- and 16-bit sound is read");
    if (ch < 1 || ch > kMaxChannels) bad(path, "bad channel count");
    if (rate < 1 || rate > kMaxRate) bad(path, "bad sample rate");

    // With 3 channels at 16 bits a frame is 6 bytes, so 1000 data bytes are trimmed to 996 and a
    // partial frame is dropped.
    const int inAlign = ch * bits / 8;
    dataLen -= dataLen % inAlign;
    // 8-bit sound doubles in size, since each byte becomes a 16-bit sample.
    const int64_t outLen = bits == 8 ? dataLen * 2 : dataLen;
    if (outLen > INT_MAX) bad(path, "too long");

    std::vector<char> in(static_cast<size_t>(dataLen));
    if (dataLen > 0 && !readAt(f.get(), dataPos, in.data(), in.size())) bad(path, "can't read the data");
    if (bits == 8) {
        // Unsigned 8-bit with 128 as silence becomes signed 16-bit.
        std::vector<char> wide(static_cast<size_t>(outLen));
        for (int64_t i = 0; i < dataLen; ++i)
            setSampleAt(wide.data(), i, int16_t((int(uint8_t(in[size_t(i)])) - 128) * 256));
        in.swap(wide);
    }
    data.swap(in);
    setFormatFields(int(rate), ch);
}

// Everything is checked before copying; zero frames give empty data.
void WaveFile::setSamples(const short* samples, int frames, int rate, int channelCount) {
    if (frames < 0 || channelCount < 1 || channelCount > kMaxChannels || rate < 1 || rate > kMaxRate ||
        int64_t(frames) * channelCount * 2 > INT_MAX)
        throw OMException("bad sound format");
    data.assign(reinterpret_cast<const char*>(samples),
                reinterpret_cast<const char*>(samples) + size_t(frames) * size_t(channelCount) * 2);
    setFormatFields(rate, channelCount);
}

// Output channel k copies input channel k % from: mono to stereo duplicates the channel, stereo to
// mono keeps channel 0 only, and 2 to 3 channels gives L R L.
void WaveFile::setChannels(int to) {
    const int from = channels;
    const int64_t frames = int64_t(data.size()) / blockAlign;
    if (frames * to * 2 > INT_MAX) throw OMException("sound too long to convert");
    std::vector<char> out(size_t(frames * to * 2));
    for (int64_t f = 0; f < frames; ++f)
        for (int k = 0; k < to; ++k)
            setSampleAt(out.data(), f * to + k, sampleAt(data.data(), f * from + k % from));
    data.swap(out);
    setFormatFields(sampleRate, to);
}

// Channels are converted first, then each output frame i copies source frame floor(i / ratio),
// with no interpolation; the bool argument is ignored. Going from 22050 to 44100 Hz, each frame
// appears twice.
void WaveFile::resample(int rate, int channelCount, bool) {
    if (rate < 1 || rate > kMaxRate || channelCount < 1 || channelCount > kMaxChannels)
        throw OMException("bad sound format");
    // Empty data returns without touching the format fields, even when another format is asked
    // for.
    if ((rate == sampleRate && channelCount == channels) || data.empty()) return;
    if (channelCount != channels) setChannels(channelCount);
    if (rate == sampleRate) return;

    const int64_t frames = int64_t(data.size()) / blockAlign;
    const double ratio = double(rate) / double(sampleRate);
    const int64_t newFrames = int64_t(double(frames) * ratio);
    if (newFrames * blockAlign > INT_MAX) throw OMException("sound too long to convert");
    std::vector<char> out(size_t(std::max<int64_t>(newFrames, 0) * blockAlign));
    const double step = 1.0 / ratio;
    for (int64_t i = 0; i < newFrames; ++i) {
        // The clamp to frames-1 keeps rounding from reading past the last frame.
        const int64_t src = std::min<int64_t>(int64_t(double(i) * step), frames - 1);
        std::memcpy(out.data() + i * blockAlign, data.data() + src * blockAlign, size_t(blockAlign));
    }
    data.swap(out);
    setFormatFields(rate, channels);
}

// For 16-bit samples, count counts samples. Each sample is divided before the sum and clamped
// afterwards: 20000 and 30000 give 25000 with divisor 2, and clamp to 32767 with divisor 1. For
// 8-bit, count counts bytes and the sum wraps modulo 256.
void WaveFile::mergeBuffers(char* dst, const char* src, int count, int bytesPerSample, int divisor) {
    if (count <= 0) return;
    if (bytesPerSample == 1) {
        for (int i = 0; i < count; ++i)
            dst[i] = char((uint8_t(dst[i]) + uint8_t(src[i]) + 128) & 0xFF);
        return;
    }
    if (divisor < 1) divisor = 1;
    for (int i = 0; i < count; ++i) {
        const int sum = sampleAt(src, i) / divisor + sampleAt(dst, i) / divisor;
        setSampleAt(dst, i, int16_t(std::clamp(sum, -32768, 32767)));
    }
}

void WaveFile::write(const std::string& path, const short* samples, int frames, int rate,
                     short channelCount) {
    // Null samples are accepted only when there are no frames to write.
    if (frames > 0 && !samples) throw OMException("bad sound format for file " + path);
    writeFile(path, frames, rate, channelCount, [&](const Sink& sink) {
        const size_t bytes = size_t(frames) * size_t(channelCount) * 2;
        return bytes == 0 || sink(reinterpret_cast<const char*>(samples), bytes);
    }, Placing::kFollowLinks);
}

void WaveFile::write(const std::string& path, const MemStream& samples, int rate, short channelCount) {
    write(path, samples, rate, channelCount, Placing::kFollowLinks);
}

std::string WaveFile::write(const std::string& path, const MemStream& samples, int rate, short channelCount,
                            Placing placing) {
    // A channel count below 1 falls back to 1 here, to avoid dividing by zero; writeFile then
    // rejects it.
    const int frameBytes = channelCount > 0 ? channelCount * 2 : 1;
    const int frames = samples.getCount() / frameBytes;
    return writeFile(path, frames, rate, channelCount, [&](const Sink& sink) {
        // Through a small piece buffer: the stream may wrap around.
        std::vector<char> piece(size_t(1) << 16);
        const int total = frames * frameBytes;
        for (int at = 0; at < total;) {
            const int n = samples.peek(piece.data(), at, std::min(int(piece.size()), total - at));
            // A peek that yields nothing, or a failed write, ends the body with false.
            if (n <= 0 || !sink(piece.data(), size_t(n))) return false;
            at += n;
        }
        return true;
    }, placing);
}

std::string WaveFile::writeFile(const std::string& path, int frames, int rate, short channelCount,
                                const std::function<bool(const Sink&)>& body, Placing placing) {
    if (frames < 0 || channelCount < 1 || rate < 1) throw OMException("bad sound format for file " + path);
    const int64_t bytes = int64_t(frames) * channelCount * 2;
    // 36 plus the data bytes is the RIFF size field, so it must fit in 32 bits.
    if (36 + bytes > kMaxRiffBytes || int64_t(rate) * channelCount * 2 > kMaxRiffBytes)
        throw OMException("sound too long for a WAV file: " + path);

    unsigned char head[44];
    std::memcpy(head, "RIFF", 4);
    // For 1000 stereo frames there are 4000 data bytes: this field is 4036, and the file is 4044
    // bytes long.
    put32(head + 4, uint32_t(36 + bytes));
    std::memcpy(head + 8, "WAVEfmt ", 8);
    put32(head + 16, 16);
    put16(head + 20, 1);
    put16(head + 22, uint32_t(channelCount));
    put32(head + 24, uint32_t(rate));
    put32(head + 28, uint32_t(int64_t(rate) * channelCount * 2));
    put16(head + 32, uint32_t(channelCount * 2));
    put16(head + 34, 16);
    std::memcpy(head + 36, "data", 4);
    put32(head + 40, uint32_t(bytes));

    // The header and the sound into a file made for them, from its start.
    const auto fill = [&](StagedFile& file) {
        const auto sink = [&file](const char* p, size_t n) { return file.write(p, n); };
        // Clearing first makes a reused file start empty, and the body runs only after the header
        // was written.
        return file.clear() && sink(reinterpret_cast<const char*>(head), sizeof head) && body(sink);
    };
    if (placing == Placing::kFreeName) return writeToFreeName(path, int64_t(sizeof head) + bytes, fill);

    // Written like a recording: a new file beside the target, put in its
    // place once complete, so an earlier file stays whole on any failure.
    StagedFile file;
    std::string why;
    // kExactName checks only the exact path; the other placing checks writability first and then
    // inspects the target.
    if (placing == Placing::kExactName) {
        why = file.inspectExact(path);
    } else {
        why = FileHelper::whyNotWritable(path);
        if (why.empty()) why = file.inspect(path);
    }
    if (!why.empty()) throw OMException("can't create file " + path + ": " + why);
    if (!file.create(0666)) throw OMException("can't create file " + path + ": " + std::strerror(errno));
    const bool ok = file.reserve(int64_t(sizeof head) + bytes) && fill(file) && file.commit(true);
    // errno is saved before close can overwrite it.
    const int err = errno;
    file.close();
    if (!ok) throw OMException("can't write file " + path + ": " + std::strerror(err));
    // Returns the path the file was committed to.
    return file.destination();
}
