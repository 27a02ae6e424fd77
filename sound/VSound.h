#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/MemStream.h"
#include "core/Mutex.h"
#include "sound/CSound.h"
#include "sound/PacketSource.h"
#include "sound/StreamClock.h"

// Guards the loopback queue: the pump pass, resetZorviker,
// zorvikFromBeginning and the byte count.
extern Mutex g_Mutex;

// Loopback source: captures what the computer plays. record starts a pump
// thread that moves the captured packets into a 10,000,000-byte queue about
// every 5 ms; the recorder takes its audio from the front of the queue.
// init, record and stop belong to one controlling thread.
class VSound : public CSound {
public:
    static constexpr int kQueueBytes = 10000000;
    // A pump pass moves every packet that has come (a backlog after the
    // program was held up goes into the queue at once), up to this much of
    // the stream (or kPacketsPerPass packets while the rate is not known).
    static constexpr int kPassMostMs = 1000;
    static constexpr int kPacketsPerPass = 10;
    static constexpr int kPumpSleepMs = 5;
    // A new stream's sound is timed once it has arrived over this long (as
    // long as a skip takes to be told); until then its timing is unsettled.
    static constexpr uint64_t kNewStreamSettleUs = 60000;

    // Captures the default PulseAudio output (the one that is the default
    // at each record, and whichever becomes the default while it records).
    VSound();
    // Captures from the given packet source.
    explicit VSound(std::unique_ptr<PacketSource> source);
    ~VSound() override;

    bool init() override;
    // Ends the pump thread; the stream stands by for the next record.
    void stop() override;
    // dev is not used: the source captures the output that is the default now.
    void record(const std::string& dev) override;
    int getSampleRate() override;
    int getBytesPerSample() override;
    void resetZorviker() override;
    void zorvikCaptureData() override;
    bool isStarted() override { return true; }
    int getNumChannels() override;
    void setNumChannels(int) override {}
    // The rate later records deliver at (the server converts); 0: the
    // output's own rate at each record.
    void setSampleRate(int r) override { capture->setRate(r); }
    bool canDoInternal() override { return true; }
    int getZorvikBytes() override;
    void zorvikFromBeginning(char* data, int count) override;
    int getDevicePeriod() override { return devicePeriod.load(); }
    bool isDone() override { return stopRequested.load(); }
    bool hasFailed() override { return capture->hasFailed(); }
    Timing frontPlayedAt(uint64_t& micros) override;
    double drift() override;
    bool driftMeasured() override;
    int settledBytes() override;

    PacketSource& getCapture() { return *capture; }
    // The clock that times the packets' arrivals (platform::micros unless
    // set); set it before the source is used.
    void setClock(uint64_t (*clock)()) { clockFn = clock; }

private:
    void endPump();
    // Under g_Mutex: the stream goes on from a new one at byte position at,
    // its first arrival at atUs.
    void startNewStream(int64_t at, uint64_t atUs);

    std::unique_ptr<PacketSource> capture;
    std::atomic<uint64_t (*)()> clockFn;
    MemStream queue;
    std::atomic<bool> stopRequested{false};
    std::atomic<int> devicePeriod{0};
    std::thread pump;
    // Serialises pump passes (the pump thread's and a controlling thread's);
    // the packet buffers, reused from pass to pass, and streamBytes' writes
    // belong to it.
    std::mutex passLock;
    std::vector<char> packet;
    std::vector<char> pass;
    // The stream's timing, under g_Mutex (streamBytes read by passes under
    // passLock too): bytes delivered since record, and when they arrived.
    int64_t streamBytes = 0;
    StreamClock clock;
    // The pass's arrivals (stream bytes by then, when), under passLock.
    std::vector<std::pair<int64_t, uint64_t>> arrivals;
    // The source's new streams seen, under passLock.
    int streamsSeen = 0;
    // Under g_Mutex: where the stream went on from a new one (a new device:
    // its sound stands on a timing of its own), the clock of the bytes
    // before, and the new one's first arrival while its timing is still
    // unsettled (0 once settled).
    int64_t newStreamAt = 0;
    StreamClock before;
    uint64_t unsettledSinceUs = 0;
};

// The pump thread's body: passes on the VSound tp until it is told to stop.
unsigned long ThreadProc(void* tp);

// The source most recently constructed; cleared when it is destroyed. The
// pump thread does not use it.
extern std::atomic<CSound*> g_cSound;
