#pragma once
#include <vector>

// Where a loopback source gets its packets of captured PCM. VistaCapture is
// the real one; tests put their own behind a VSound.
//
// findDevice and record/release run on the controlling thread, never while
// the pump thread takes packets; the format getters may be called from any
// thread.
class PacketSource {
public:
    virtual ~PacketSource() = default;

    // Finds the device to capture from; false when there is none.
    virtual bool findDevice() = 0;
    // Starts capturing (again: on a stream of its own or the one it had);
    // returns the device period in 100-ns units. Throws OMException when
    // capture cannot start.
    virtual int record() = 0;
    // Takes the next ready packet into packet (resized to fit); returns its
    // byte count, 0 when nothing is ready or capture has failed.
    virtual int getCaptureData(std::vector<char>& packet) = 0;
    // Stops capturing and releases the stream; harmless when not capturing.
    virtual void release() = 0;
    // Stops delivering until the next record, which may start the same
    // stream again (by default the stream is released).
    virtual void standBy() { release(); }
    // The rate later records deliver at; 0 (the default): the device's own.
    virtual void setRate(int /*hz*/) {}
    // Whether capture failed or ended by itself since the last record.
    virtual bool hasFailed() const { return false; }
    // How many times capture has gone on from a new stream (of another
    // device) since the source was made: the packets from one on stand on
    // a timing of their own. Read on the thread that takes the packets.
    virtual int newStreams() const { return 0; }

    // Format of what record delivers (valid once record has succeeded).
    virtual int getSampleRate() const = 0;
    virtual int getChannels() const = 0;
    // Bytes per sample frame, all channels.
    virtual int getBlockAlign() const = 0;
};
