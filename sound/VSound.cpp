/*
 * Captured sound is pumped from a PacketSource into a byte queue on a thread of its own, and a
 * StreamClock times the bytes. record stops any earlier pump, clears the queue and the timing
 * under passLock and g_Mutex, starts the source and then the thread. That thread calls
 * zorvikCaptureData and sleeps until isDone. Each pass reads packets under passLock alone, then
 * appends them and feeds each packet's arrival to the clock under g_Mutex, the lock the readers of
 * the queue's front take.
 */
#include "sound/VSound.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "core/OMException.h"
#include "platform/Clock.h"
#include "sound/VistaCapture.h"

Mutex g_Mutex;
std::atomic<CSound*> g_cSound{nullptr};

VSound::VSound() : VSound(std::make_unique<VistaCapture>()) {}

VSound::VSound(std::unique_ptr<PacketSource> source) : capture(std::move(source)), clockFn(platform::micros) {
    queue.setSize(kQueueBytes);
    g_cSound = this;
}

VSound::~VSound() {
    // The pump thread is joined before the source is released, so no pass reads from a released
    // source.
    endPump();
    capture->release();
    CSound* self = this;
    // g_cSound is cleared only if it still points at this object; a VSound registered since keeps
    // its entry.
    g_cSound.compare_exchange_strong(self, nullptr);
}

bool VSound::init() { return capture->findDevice(); }

void VSound::endPump() {
    stopRequested = true;
    if (pump.joinable()) pump.join();
}

void VSound::stop() {
    endPump();
    capture->standBy();
}

void VSound::record(const std::string&) {
    // The queue is cleared only once no earlier pump can append to it.
    endPump();
    {
        std::lock_guard<std::mutex> fetching(passLock);
        MutexGuard guard(g_Mutex);
        queue.clear();
        streamBytes = 0;
        // A rate of 0 never matches a real one, so the first pass resets the clock to the stream's
        // rate.
        clock.reset(0);
        newStreamAt = 0;
        unsettledSinceUs = 0;
    }
    stopRequested = false;
    devicePeriod = capture->record();
    {
        std::lock_guard<std::mutex> fetching(passLock);
        // Taken after record, so only streams reported from here on mark a new stream in a pass.
        streamsSeen = capture->newStreams();
    }
    try {
        // ThreadProc reads its argument as a CSound.
        pump = std::thread(ThreadProc, static_cast<CSound*>(this));
    } catch (const std::system_error&) {
        stopRequested = true;
        capture->release();
        throw OMException("can't start the capture thread");
    }
}

int VSound::getSampleRate() { return capture->getSampleRate(); }

int VSound::getBytesPerSample() { return capture->getBlockAlign(); }

int VSound::getNumChannels() { return capture->getChannels(); }

void VSound::resetZorviker() {
    MutexGuard guard(g_Mutex);
    queue.clear();
}

void VSound::zorvikCaptureData() {
    // The packets are taken from the stream first and then put in the queue
    // in one go, so that a pass and a dequeue never interleave while a
    // dequeue never waits for the sound server.
    std::lock_guard<std::mutex> fetching(passLock);
    pass.clear();
    arrivals.clear();
    uint64_t (*const now)() = clockFn.load();
    const int bytesPerSecond = capture->getBlockAlign() * capture->getSampleRate();
    // With a known rate a pass reads until it holds kPassMostMs of sound; with none it reads at
    // most kPacketsPerPass packets.
    const size_t most = bytesPerSecond > 0 ? size_t(bytesPerSecond) * kPassMostMs / 1000 : 0;
    size_t fresh = SIZE_MAX;  // the first arrival of a new stream
    for (int i = 0; most > 0 ? pass.size() < most : i < kPacketsPerPass; ++i) {
        const int n = capture->getCaptureData(packet);
        if (n <= 0) break;
        if (capture->newStreams() != streamsSeen) {
            streamsSeen = capture->newStreams();
            // Only the last new stream within one pass is kept, as the index of its first packet.
            fresh = arrivals.size();
        }
        pass.insert(pass.end(), packet.begin(), packet.begin() + n);
        arrivals.emplace_back(streamBytes + int64_t(pass.size()), now());
    }
    if (pass.empty()) return;
    MutexGuard guard(g_Mutex);
    const int64_t passFrom = streamBytes;
    queue.writeToEnd(pass.data(), int(pass.size()));
    streamBytes += int64_t(pass.size());
    if (clock.rate() != bytesPerSecond) clock.reset(bytesPerSecond);
    for (size_t i = 0; i < arrivals.size(); ++i) {
        // The new stream starts after the previous packet's bytes, or at the pass's first byte, so
        // everything before it stays with the old clock.
        if (i == fresh) startNewStream(i == 0 ? passFrom : arrivals[i - 1].first, arrivals[i].second);
        clock.arrived(arrivals[i].first, arrivals[i].second);
    }
    // Once kNewStreamSettleUs has passed since the new stream began, its timing counts as settled.
    if (unsettledSinceUs != 0 && arrivals.back().second - unsettledSinceUs >= kNewStreamSettleUs)
        unsettledSinceUs = 0;
}

void VSound::startNewStream(int64_t at, uint64_t atUs) {
    // The bytes before keep their timing; the new stream's is learnt
    // afresh, as a skip's is.
    before = clock;
    newStreamAt = at;
    clock.reset(clock.rate());
    // Zero means settled, so an arrival time of 0 is stored as 1.
    unsettledSinceUs = std::max<uint64_t>(atUs, 1);
}

Timing VSound::frontPlayedAt(uint64_t& micros) {
    MutexGuard guard(g_Mutex);
    const int64_t front = streamBytes - queue.getCount();
    // Bytes from before the new stream are timed by the clock saved when it began.
    if (front < newStreamAt) return before.playedAt(front, micros);
    const Timing t = clock.playedAt(front, micros);
    return t == Timing::kKnown && unsettledSinceUs != 0 ? Timing::kUnsettled : t;
}

int VSound::settledBytes() {
    MutexGuard guard(g_Mutex);
    const int64_t front = streamBytes - queue.getCount();
    // A new stream's sound stands apart while its timing is unsettled.
    const int64_t upTo = front < newStreamAt      ? std::min(newStreamAt, before.settledUpTo())
                         : unsettledSinceUs != 0 ? front
                                                 : clock.settledUpTo();
    // Example: with front 1000, 500 bytes queued and upTo INT64_MAX, this gives 500; an upTo below
    // front gives 0.
    return int(std::clamp<int64_t>(upTo - front, 0, queue.getCount()));
}

double VSound::drift() {
    MutexGuard guard(g_Mutex);
    return clock.drift();
}

bool VSound::driftMeasured() {
    MutexGuard guard(g_Mutex);
    return clock.driftMeasured();
}

int VSound::getZorvikBytes() {
    MutexGuard guard(g_Mutex);
    return queue.getCount();
}

void VSound::zorvikFromBeginning(char* data, int count) {
    MutexGuard guard(g_Mutex);
    queue.zorvikFromBeginning(data, count);
}

unsigned long ThreadProc(void* tp) {
    // record passes this VSound as a CSound, so tp must point at one.
    auto* source = static_cast<CSound*>(tp);
    while (!source->isDone()) {
        source->zorvikCaptureData();
        platform::sleepMs(VSound::kPumpSleepMs);
    }
    return 0;
}
