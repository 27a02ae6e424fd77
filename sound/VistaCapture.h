#pragma once
#include <pulse/pulseaudio.h>

#include <atomic>
#include <string>
#include <vector>

#include "sound/PacketSource.h"
#include "sound/PulseConnection.h"

// Loopback capture of what the computer plays: a record stream on the
// monitor of the default PulseAudio output, signed 16-bit little-endian
// stereo at the output's own rate (or one asked for), delivered in packets
// of about 10 ms. While it delivers, it follows the default output: when
// another output becomes the default (or the one recorded goes and another
// takes its place, however much later), a stream on the new output's
// monitor, at the same rate, takes over once what the old one had is taken.
class VistaCapture : public PacketSource {
public:
    VistaCapture() = default;
    // On the server at this address (a PulseAudio server string) instead of
    // the default one.
    explicit VistaCapture(std::string server) : pulse(std::move(server)) {}
    ~VistaCapture() override;

    // Finds the default output, its monitor and rate; false when there is
    // no server or no output.
    bool findDevice() override;
    // Starts the record stream on the monitor of the output that is the
    // default now (the one kept since the last stop when it is on that
    // monitor at that rate, else a new one); returns the fragment length in
    // 100-ns units.
    int record() override;
    // Stops delivering but keeps the stream, corked: the output goes on
    // rendering with the stream's low latency, and the next record's sound
    // comes at once instead of after what the output had rendered ahead.
    void standBy() override;
    void setRate(int hz) override { wantedRate = hz; }
    // Peeks the next fragment the stream has ready and drops it from the
    // stream; a hole is read as silence. Looks up the default output (see
    // kLookEveryMs) and moves to the monitor of a new one. The sound is
    // missing (hasFailed) when the stream ends and no output takes its
    // place within kLostWaitMs, or when the new output's monitor cannot be
    // recorded: the ended stream is released, and the next output made the
    // default is followed whenever it comes (hasFailed false again once its
    // stream has taken over). When the server goes, the sound is missing
    // for good.
    int getCaptureData(std::vector<char>& packet) override;
    void release() override;
    bool hasFailed() const override { return failed.load(); }
    int newStreams() const override { return streamsTaken.load(); }

    static constexpr int kLostWaitMs = 500;
    // The default output is looked up at each change the server tells, every
    // kLookSoonMs for kLookSoonForMs after it, and every kLookEveryMs.
    static constexpr int kLookSoonMs = 100;
    static constexpr int kLookSoonForMs = 1000;
    static constexpr int kLookEveryMs = 1000;
    // While the stream has ended (or the sound is missing) and the server
    // names a default output it cannot tell of for this long, the
    // connection is made anew.
    static constexpr int kStaleMs = 200;

    int getSampleRate() const override { return sampleRate.load(); }
    int getChannels() const override { return channels.load(); }
    int getBlockAlign() const override { return blockAlign.load(); }

    // The output whose sound is captured (found last), and its monitor
    // source; read them while no packets are taken.
    const std::string& getSinkName() const { return sinkName; }
    const std::string& getMonitorName() const { return monitorName; }

private:
    void releaseLocked();
    // Looks up the default output; false when there is none.
    bool defaultOutput(PulseConnection::SinkInfo& info);
    // With the lock held: waits until the stream is ready; false when it
    // failed or did not become ready in time.
    bool waitReady(pa_stream* s);
    // With the lock held: opens a record stream at the rate on the monitor
    // found last; the stream's format and period; corks or uncorks it;
    // starts it again afresh; disconnects and frees a stream.
    void openLocked(int rate);
    // With the lock held: a record stream connecting to the monitor at the
    // rate (null when it cannot be made).
    pa_stream* connectLocked(const std::string& monitor, int rate);
    int describeLocked();
    void corkLocked(bool cork);
    void resumeLocked();
    static void dropLocked(pa_stream*& s);
    // On the thread that takes the packets: looks up the default output
    // when it is time (see kLookEveryMs, and when the stream ended), and
    // starts a stream on its monitor when that is another one.
    void followDefault();
    // With the lock held: the stream that follows takes over when it is
    // ready and the old one has nothing left (or ended, or is gone). False
    // when there is no stream to read now (the one that follows is awaited,
    // or the sound is missing).
    bool switchLocked();
    // After a look that found no output by the name the server gave: makes
    // the connection anew when that has lasted kStaleMs with no stream.
    void renewIfStale(const std::string& named, uint64_t now);
    // With the lock held: the sound is missing; the streams go, and the
    // default output is still looked for while delivering.
    void failLocked();

    PulseConnection pulse;
    // The record stream while capturing (corked between records), and the
    // monitor it is on.
    pa_stream* stream = nullptr;
    PulseConnection::SinkInfo streamSink;
    // Whether it delivers (between record and standBy), at what rate, and
    // meanwhile the stream opening on the monitor of the output that became
    // the default, and that output; under the lock. While delivering, the
    // stream is null when the sound is missing.
    bool delivering = false;
    int deliveringRate = 0;
    pa_stream* next = nullptr;
    PulseConnection::SinkInfo nextSink;
    uint64_t nextAtUs = 0;  // when it was opened (micros)
    // The thread that takes the packets': the server's changes looked at,
    // when to look at the default output next (micros) and until when soon
    // after a change, and since when the stream has been found ended (or
    // gone: the sound missing).
    unsigned changesSeen = 0;
    uint64_t nextLookUs = 0;
    uint64_t lookSoonUntilUs = 0;
    uint64_t endedAtUs = 0;
    uint64_t staleSinceUs = 0;  // since when the default named is not found
    std::atomic<int> streamsTaken{0};
    std::string sinkName;
    std::string monitorName;
    std::atomic<int> sampleRate{0};
    std::atomic<int> wantedRate{0};  // 0: the output's own
    std::atomic<int> channels{2};
    std::atomic<int> blockAlign{4};
    // Set while the sound is missing (the stream failed or ended, and no
    // output took its place yet); cleared by record and by a stream that
    // takes over.
    std::atomic<bool> failed{false};
};
