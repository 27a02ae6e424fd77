#pragma once
// Timers that tick only when the test says so.
#include <memory>

#include "sound/SoundTimer.h"

namespace soundtest {

class ManualTimer : public SoundTimer {
public:
    void start(int ms) override {
        running = true;
        interval = ms;
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }

    bool running = false;
    int interval = 0;
};

// Installs manual timers for the objects made during its lifetime.
struct ManualTimers {
    ManualTimers() {
        SoundTimer::setFactory([](SoundTimer::Tick) { return std::make_unique<ManualTimer>(); });
    }
    ~ManualTimers() { SoundTimer::setFactory(nullptr); }
};

}  // namespace soundtest
