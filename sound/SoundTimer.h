#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A repeating timer that runs a tick. The application can have these run on
// its own event loop by installing a factory (for example one that makes a
// toolkit timer calling the tick); without one each timer ticks on a thread
// of its own.
class SoundTimer {
public:
    using Tick = std::function<void()>;
    using Factory = std::function<std::unique_ptr<SoundTimer>(Tick tick)>;

    virtual ~SoundTimer() = default;
    // Ticks every intervalMs from now on; restarts a running timer.
    virtual void start(int intervalMs) = 0;
    // No tick starts after stop returns. Never call it from within a tick.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // The factory for timers made from now on; an empty one restores the
    // thread timers.
    static void setFactory(Factory factory);
    static std::unique_ptr<SoundTimer> make(Tick tick);
};

// The default timer: a thread that runs the tick every interval.
class ThreadSoundTimer : public SoundTimer {
public:
    explicit ThreadSoundTimer(Tick tick) : tick(std::move(tick)) {}
    ~ThreadSoundTimer() override { stop(); }

    void start(int intervalMs) override;
    void stop() override;
    bool isRunning() const override { return worker.joinable(); }

private:
    void run(int intervalMs);

    Tick tick;
    std::thread worker;
    std::mutex m;
    std::condition_variable wake;
    bool stopping = false;
};
