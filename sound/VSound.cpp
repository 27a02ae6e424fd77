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
        endTimed = false;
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
    for (int i = 0; i < kPacketsPerPass; ++i) {
        const int n = capture->getCaptureData(packet);
        if (n <= 0) break;
        queue.writeToEnd(packet.data(), n);
        // The end of the queue follows the packets' own times where the
        // source tells them, else it moves on by the packet's length.
        const int bytesPerSecond = capture->getBlockAlign() * capture->getSampleRate();
        const double length = bytesPerSecond > 0 ? double(n) * 1e6 / bytesPerSecond : 0;
        uint64_t played = 0;
        if (capture->lastPacketPlayedAt(played)) {
            endPlayedUs = double(played) + length;
            endTimed = true;
        } else if (endTimed) {
            endPlayedUs += length;
        }
    }
}

bool VSound::frontPlayedAt(uint64_t& micros) {
    MutexGuard guard(g_Mutex);
    const int bytesPerSecond = capture->getBlockAlign() * capture->getSampleRate();
    if (!endTimed || bytesPerSecond <= 0) return false;
    const double front = endPlayedUs - double(queue.getCount()) * 1e6 / bytesPerSecond;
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
