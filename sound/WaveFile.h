#pragma once
#include <functional>
#include <string>
#include <vector>

class MemStream;

// 16-bit PCM sound in memory with its format: read from a WAV
// file, converted to another channel count and rate, mixed and written.
class WaveFile {
public:
    // OpenAL buffer formats.
    static constexpr int kMono8 = 0x1100;
    static constexpr int kMono16 = 0x1101;
    static constexpr int kStereo8 = 0x1102;
    static constexpr int kStereo16 = 0x1103;

    WaveFile() = default;

    // Replaces the contents with the sound of a PCM WAV file (8 or 16 bits,
    // any channel count); 8-bit sound is widened to 16 bits. Throws
    // OMException "can't open file" + path when it cannot be opened, and
    // OMException for a file that is not a readable PCM WAV file, leaving
    // the object without data. A file whose RIFF size is 0 leaves it empty.
    void readData(const std::string& path);

    // Converts to `channels` channels, then to `rate` Hz (nearest
    // neighbour). Fewer channels keep the first ones; more channels repeat
    // the existing ones in turn (mono becomes equal left and right).
    // The last argument has no effect.
    void resample(int rate, int channels, bool unused);

    // Mixes count samples of src into dst. bytesPerSample 1: unsigned 8-bit
    // bytes, (dst + src + 128) mod 256. Otherwise signed 16-bit samples:
    // src / divisor + dst / divisor, clipped to the 16-bit range. A divisor
    // below 1 counts as 1.
    static void mergeBuffers(char* dst, const char* src, int count, int bytesPerSample, int divisor);

    // Writes a canonical 44-byte-header 16-bit PCM WAV file of frames
    // sample frames, as a StagedFile: into a new file beside the target that
    // replaces it once complete, and returns once the file and its name are
    // on the disk (synced). Throws OMException with the reason when the
    // file cannot be created or written (an earlier file then stays whole,
    // and no partial file is left), or the sound does not fit the format's
    // 32-bit sizes.
    static void write(const std::string& path, const short* samples, int frames, int rate,
                      short channels);
    // The same for the whole sound held by a MemStream, written straight
    // from it (no copy of the sound is made); the stream is left as it is.
    static void write(const std::string& path, const MemStream& samples, int rate, short channels);

    // How a file is put at its name.
    enum class Placing {
        kFollowLinks,  // as a recording's target: a link at the name is followed as StagedFile does
        kExactName,    // that name itself: a link there is replaced, never followed
        kFreeName,     // a new file at a free name, nothing replaced (writeToFreeName)
    };
    // write of a MemStream's sound, put at its name as placing says.
    // Returns the name written.
    static std::string write(const std::string& path, const MemStream& samples, int rate, short channels,
                             Placing placing);

    // Replaces the contents with 16-bit samples: frames × channels of them.
    void setSamples(const short* samples, int frames, int rate, int channels);

    // The sample bytes, interleaved by channel; null when empty.
    const char* getData() const { return data.empty() ? nullptr : data.data(); }
    int getSize() const { return int(data.size()); }
    // OpenAL format of the data; 0 until data has been read.
    int getFormat() const { return format; }
    int getSampleRate() const { return sampleRate; }
    // Bytes per sample frame, all channels.
    int getBlockAlign() const { return blockAlign; }
    int getByteRate() const { return byteRate; }
    short getChannels() const { return channels; }

private:
    // Writes the header of frames sample frames, then the sample bytes that
    // body hands to its sink, in pieces.
    using Sink = std::function<bool(const char*, size_t)>;
    static std::string writeFile(const std::string& path, int frames, int rate, short channels,
                                 const std::function<bool(const Sink&)>& body, Placing placing);
    void setChannels(int to);
    void setFormatFields(int rate, int channelCount);

    std::vector<char> data;
    int format = 0;
    int sampleRate = 44100;
    int blockAlign = 2;
    int byteRate = 88200;
    short channels = 1;
};
