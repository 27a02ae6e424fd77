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
// of about 10 ms.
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
    // stream; a hole is read as silence. A failing stream is released.
    int getCaptureData(std::vector<char>& packet) override;
    void release() override;
    bool hasFailed() const override { return failed.load(); }

    int getSampleRate() const override { return sampleRate.load(); }
    int getChannels() const override { return channels.load(); }
    int getBlockAlign() const override { return blockAlign.load(); }

    // The output whose sound is captured (found last), and its monitor source.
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
    int describeLocked();
    void corkLocked(bool cork);
    void resumeLocked();
    static void dropLocked(pa_stream*& s);

    PulseConnection pulse;
    // The record stream while capturing (corked between records), and the
    // monitor it is on.
    pa_stream* stream = nullptr;
    std::string streamMonitor;
    std::string sinkName;
    std::string monitorName;
    std::atomic<int> sampleRate{0};
    std::atomic<int> wantedRate{0};  // 0: the output's own
    std::atomic<int> channels{2};
    std::atomic<int> blockAlign{4};
    // Set when the stream failed or ended while capturing; cleared by record.
    std::atomic<bool> failed{false};
};
