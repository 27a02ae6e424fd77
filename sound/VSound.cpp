#include "sound/VSound.h"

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
    endPump();
    capture->release();
    CSound* self = this;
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
        clock.reset(0);
    }
    stopRequested = false;
    devicePeriod = capture->record();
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
    const size_t most = bytesPerSecond > 0 ? size_t(bytesPerSecond) * kPassMostMs / 1000 : 0;
    for (int i = 0; most > 0 ? pass.size() < most : i < kPacketsPerPass; ++i) {
        const int n = capture->getCaptureData(packet);
        if (n <= 0) break;
        pass.insert(pass.end(), packet.begin(), packet.begin() + n);
        arrivals.emplace_back(streamBytes + int64_t(pass.size()), now());
    }
    if (pass.empty()) return;
    MutexGuard guard(g_Mutex);
    queue.writeToEnd(pass.data(), int(pass.size()));
    streamBytes += int64_t(pass.size());
    if (clock.rate() != bytesPerSecond) clock.reset(bytesPerSecond);
    for (const auto& [bytes, at] : arrivals) clock.arrived(bytes, at);
}

Timing VSound::frontPlayedAt(uint64_t& micros) {
    MutexGuard guard(g_Mutex);
    return clock.playedAt(streamBytes - queue.getCount(), micros);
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
    auto* source = static_cast<CSound*>(tp);
    while (!source->isDone()) {
        source->zorvikCaptureData();
        platform::sleepMs(VSound::kPumpSleepMs);
    }
    return 0;
}
