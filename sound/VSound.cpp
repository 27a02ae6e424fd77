#include "sound/VSound.h"

#include <system_error>

#include "core/OMException.h"
#include "platform/Clock.h"
#include "sound/VistaCapture.h"

Mutex g_Mutex;
std::atomic<CSound*> g_cSound{nullptr};

VSound::VSound() : VSound(std::make_unique<VistaCapture>()) {}

VSound::VSound(std::unique_ptr<PacketSource> source) : capture(std::move(source)) {
    queue.setSize(kQueueBytes);
    g_cSound = this;
}

VSound::~VSound() {
    stop();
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
    capture->release();
}

void VSound::record(const std::string&) {
    // The queue is cleared only once no earlier pump can append to it.
    endPump();
    capture->release();
    {
        MutexGuard guard(g_Mutex);
        queue.clear();
        streamBytes = 0;
        timed = false;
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
    MutexGuard guard(g_Mutex);
    const int bytesPerSecond = capture->getBlockAlign() * capture->getSampleRate();
    for (int i = 0; i < kPacketsPerPass; ++i) {
        const int n = capture->getCaptureData(packet);
        if (n <= 0) break;
        queue.writeToEnd(packet.data(), n);
        streamBytes += n;
        if (bytesPerSecond > 0) {
            const double bound = double(platform::micros()) - double(streamBytes) * 1e6 / bytesPerSecond;
            if (!timed || bound < originUs) originUs = bound;
            timed = true;
        }
    }
}

bool VSound::frontPlayedAt(uint64_t& micros) {
    MutexGuard guard(g_Mutex);
    const int bytesPerSecond = capture->getBlockAlign() * capture->getSampleRate();
    if (!timed || bytesPerSecond <= 0) return false;
    const double front = originUs + double(streamBytes - queue.getCount()) * 1e6 / bytesPerSecond;
    if (front <= 0) return false;
    micros = uint64_t(front);
    return true;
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
