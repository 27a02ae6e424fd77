// The capture timer fills the queue on its own thread, and a second thread
// ticks by hand, while a third drains the queue. Run under the thread
// sanitizer too, where any unguarded queue access shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sound/DsSound.h"
#include "sound/WaveFile.h"
#include "tests/sound/SoundTestUtil.h"
#include "tests/tools/SessionNeeds.h"

using namespace soundtest;

TEST(SoundThreads, TimerFillsWhileAnotherThreadDrains) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/test.sh";
    if (const std::string why = testsession::testDevicesMissing(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::vector<short> t = tone(48000, 2, 1000, 16000, 1.0);
    WaveFile::write(dir.file("tone.wav"), t.data(), int(t.size() / 2), 48000, 2);

    DsSound ds;
    ds.setNumChannels(2);
    ds.setSampleRate(48000);
    ds.setDataSize(48000 * 600);
    ds.record("");
    ASSERT_TRUE(ds.getSound().getTimer().isRunning());
    // A fresh null output can take two seconds to deliver its first bytes.
    for (int i = 0; i < 400 && ds.getZorvikBytes() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(ds.getZorvikBytes(), 0);
    Player player(dir.file("tone.wav"), "zorvik_mic_in");

    // The drain takes without asking for the count first, so nothing but the
    // queue's own lock orders its accesses against the ticks.
    std::atomic<bool> done{false};
    std::atomic<long> heard{0};
    std::thread ticker([&] {
        while (!done) {
            ds.getSound().Notify();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread drain([&] {
        std::vector<char> chunk(64);
        while (!done) {
            ds.zorvikFromBeginning(chunk.data(), int(chunk.size()));
            heard += std::count_if(chunk.begin(), chunk.end(), [](char c) { return c != 0; });
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    done = true;
    ticker.join();
    drain.join();
    ds.stop();
    EXPECT_FALSE(ds.getSound().getTimer().isRunning());
    EXPECT_GT(heard.load(), 1000);
}
