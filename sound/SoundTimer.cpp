/*
 * Makes repeating timers. A process-wide factory, guarded by a mutex, can supply them; make copies
 * it under the lock, calls it outside, and falls back to a ThreadSoundTimer when there is no
 * factory or it returns null. A thread timer runs its tick on a worker at fixed deadlines until
 * stop sets stopping and joins.
 */
#include "sound/SoundTimer.h"

#include <chrono>

namespace {

std::mutex g_factoryLock;
SoundTimer::Factory g_factory;

}  // namespace

void SoundTimer::setFactory(Factory factory) {
    std::lock_guard<std::mutex> g(g_factoryLock);
    g_factory = std::move(factory);
}

std::unique_ptr<SoundTimer> SoundTimer::make(Tick tick) {
    Factory factory;
    {
        std::lock_guard<std::mutex> g(g_factoryLock);
        factory = g_factory;
    }
    if (factory) {
        if (auto t = factory(tick)) return t;
    }
    return std::make_unique<ThreadSoundTimer>(std::move(tick));
}

void ThreadSoundTimer::start(int intervalMs) {
    // A restart joins the old worker before the new one starts; intervals below 1 ms become 1 ms.
    stop();
    {
        std::lock_guard<std::mutex> g(m);
        stopping = false;
    }
    worker = std::thread(&ThreadSoundTimer::run, this, intervalMs < 1 ? 1 : intervalMs);
}

void ThreadSoundTimer::stop() {
    if (!worker.joinable()) return;
    {
        std::lock_guard<std::mutex> g(m);
        stopping = true;
    }
    wake.notify_all();
    // Joining is what guarantees that no tick starts after stop returns; called from within a
    // tick, the thread would join itself.
    worker.join();
}

void ThreadSoundTimer::run(int intervalMs) {
    using clock = std::chrono::steady_clock;
    auto due = clock::now() + std::chrono::milliseconds(intervalMs);
    std::unique_lock<std::mutex> lock(m);
    while (!stopping) {
        // True only once stopping is set; false when the deadline is reached.
        if (wake.wait_until(lock, due, [this] { return stopping; })) break;
        // Unlocked during the tick, so stop can set the flag meanwhile.
        lock.unlock();
        try {
            tick();
        } catch (...) {
            // A failed tick is dropped; the next one tries again.
        }
        lock.lock();
        // Deadlines advance by a fixed step: with 5 ms, ticks fall due at 5, 10, 15 ms however
        // long each tick takes.
        due += std::chrono::milliseconds(intervalMs);
        // After a long stall, keep the rhythm from now rather than catching up.
        if (due < clock::now()) due = clock::now() + std::chrono::milliseconds(intervalMs);
    }
}
