#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/OMException.h"
#include "platform/Clock.h"
#include "sound/VSound.h"
#include "tests/sound/FakePacketSource.h"

using soundtest::FakePacketSource;

namespace {

struct Loopback {
    Loopback() {
        auto f = std::make_unique<FakePacketSource>();
        fake = f.get();
        source = std::make_unique<VSound>(std::move(f));
    }
    FakePacketSource* fake;
    std::unique_ptr<VSound> source;
};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t g_fakeUs = 0;
uint64_t fakeClock() { return g_fakeUs; }

}  // namespace

TEST(VSoundPump, OnePassMovesTheBacklogUpToASecondOfTheStream) {
    // A backlog (the program was held up) goes into the queue at once, a
    // second of the stream at most.
    Loopback lb;
    const int second = lb.fake->rate * lb.fake->blockAlign;
    const int packet = second / 100;
    for (int i = 0; i < 150; ++i) lb.fake->push(std::vector<char>(size_t(packet), char(i)));
    lb.source->zorvikCaptureData();
    EXPECT_EQ(lb.source->getZorvikBytes(), 100 * packet);
    lb.source->zorvikCaptureData();
    EXPECT_EQ(lb.source->getZorvikBytes(), 150 * packet);
    // The packets arrive in order.
    std::vector<char> all(size_t(150 * packet));
    lb.source->zorvikFromBeginning(all.data(), 150 * packet);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(all[size_t(i) * size_t(packet)], char(i));
}

TEST(VSoundPump, ShortTakeIsZeroFilled) {
    Loopback lb;
    lb.fake->push({1, 2, 3, 4, 5, 6});
    lb.source->zorvikCaptureData();
    std::vector<char> out(10, char(0x55));
    lb.source->zorvikFromBeginning(out.data(), 10);
    EXPECT_EQ(out, (std::vector<char>{1, 2, 3, 4, 5, 6, 0, 0, 0, 0}));
    EXPECT_EQ(lb.source->getZorvikBytes(), 0);
}

TEST(VSoundPump, QueueIsTimedByTheEarliestArrival) {
    // 48 kHz stereo: 3,840 bytes are 20 ms. No sound arrives before it is
    // played, so the front was played at least its queued length before the
    // pass; a pass whose sound comes late does not move it.
    Loopback lb;
    uint64_t front = 0;
    EXPECT_EQ(lb.source->frontPlayedAt(front), Timing::kUnknown);
    lb.fake->push(std::vector<char>(3840, 1));
    const uint64_t before = platform::micros();
    lb.source->zorvikCaptureData();
    const uint64_t after = platform::micros();
    ASSERT_EQ(lb.source->frontPlayedAt(front), Timing::kKnown);
    EXPECT_GE(front + 20000, before);
    EXPECT_LE(front + 20000, after + 1);
    // Taking 10 ms moves the front on by 10 ms.
    std::vector<char> half(1920);
    lb.source->zorvikFromBeginning(half.data(), 1920);
    uint64_t next = 0;
    ASSERT_EQ(lb.source->frontPlayedAt(next), Timing::kKnown);
    EXPECT_NEAR(double(next) - double(front), 10000.0, 2.0);
    // 50 ms later only 20 ms more have come: the stream is no older than
    // the first pass said, and the front stays.
    sleepMs(50);
    lb.fake->push(std::vector<char>(3840, 2));
    lb.source->zorvikCaptureData();
    ASSERT_EQ(lb.source->frontPlayedAt(front), Timing::kKnown);
    EXPECT_EQ(front, next);
}

// The loopback goes on from a new stream (another output's monitor), which
// begins a little after the old one ended, or with sound played a little
// before: the old stream's sound still queued keeps its times, and the new
// one's is timed by its own arrivals once they have told a little.
TEST(VSoundPump, ANewStreamIsTimedOnItsOwn) {
    constexpr int kBytesPerMs = 192;  // 48 kHz stereo
    struct Case {
        const char* what;
        int gapMs;  // from the old stream's last sample to the new one's first
    } cases[] = {{"a short gap", 40}, {"sound from before the old one's end", -30}, {"a long gap", 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loopback lb;
        lb.source->setClock(fakeClock);
        auto deliver = [&](uint64_t at, int ms, bool first = false) {
            g_fakeUs = at;
            lb.fake->push(std::vector<char>(size_t(ms * kBytesPerMs), 1), first);
            lb.source->zorvikCaptureData();
        };
        auto take = [&](int ms) {
            std::vector<char> out(size_t(ms * kBytesPerMs));
            lb.source->zorvikFromBeginning(out.data(), int(out.size()));
        };
        auto expectFront = [&](Timing timing, uint64_t us) {
            uint64_t front = 0;
            EXPECT_EQ(lb.source->frontPlayedAt(front), timing);
            EXPECT_NEAR(double(front), double(us), 1000);
        };
        // Half a second of 10 ms pieces, each arriving as its last sample is
        // played; all but the last 30 ms taken.
        const uint64_t t0 = 1000000;
        for (int k = 1; k <= 50; ++k) deliver(t0 + uint64_t(k) * 10000, 10);
        take(470);
        expectFront(Timing::kKnown, t0 + 470000);
        // The new stream: its first piece (all it has so far) 20 ms after the
        // old one's last, or 10 ms after its first sample, then 10 ms pieces.
        const uint64_t newStart = t0 + 500000 + uint64_t(int64_t(c.gapMs) * 1000);
        const uint64_t firstAt = std::max(newStart + 10000, t0 + 520000);
        deliver(firstAt, int((firstAt - newStart) / 1000), true);
        expectFront(Timing::kKnown, t0 + 470000);
        for (int k = 1; k <= 3; ++k) deliver(firstAt + uint64_t(k) * 10000, 10);
        expectFront(Timing::kKnown, t0 + 470000);
        take(30);
        // Until the new stream has arrived over 60 ms, its timing is unsettled.
        uint64_t front = 0;
        EXPECT_EQ(lb.source->frontPlayedAt(front), Timing::kUnsettled);
        for (int k = 4; k <= 8; ++k) deliver(firstAt + uint64_t(k) * 10000, 10);
        expectFront(Timing::kKnown, newStart);
    }
}

TEST(VSoundPump, ResetDiscardsEverything) {
    Loopback lb;
    lb.fake->push(std::vector<char>(50, 1));
    lb.source->zorvikCaptureData();
    lb.source->resetZorviker();
    EXPECT_EQ(lb.source->getZorvikBytes(), 0);
}

TEST(VSoundPump, RecordPumpsUntilStop) {
    Loopback lb;
    lb.source->record("internal");
    EXPECT_FALSE(lb.source->isDone());
    EXPECT_EQ(lb.source->getDevicePeriod(), 100000);
    lb.fake->push(std::vector<char>(40, 7));
    for (int i = 0; i < 200 && lb.source->getZorvikBytes() < 40; ++i) sleepMs(5);
    EXPECT_EQ(lb.source->getZorvikBytes(), 40);

    lb.source->stop();
    EXPECT_TRUE(lb.source->isDone());
    EXPECT_EQ(lb.fake->streams(), 0);
    // The pump has ended: nothing asks for packets any more.
    const int calls = lb.fake->callCount();
    sleepMs(30);
    EXPECT_EQ(lb.fake->callCount(), calls);
    // What was queued stays until the next record.
    EXPECT_EQ(lb.source->getZorvikBytes(), 40);
    lb.source->record("internal");
    EXPECT_EQ(lb.source->getZorvikBytes(), 0);
}

TEST(VSoundPump, RecordAgainLeavesOneStreamAndOnePump) {
    Loopback lb;
    lb.source->record("internal");
    lb.source->stop();
    lb.source->record("internal");
    lb.source->record("internal");
    sleepMs(50);
    EXPECT_EQ(lb.fake->streams(), 1);
    EXPECT_EQ(lb.fake->threadsSinceRecord(), 1u);
    lb.source->stop();
    EXPECT_EQ(lb.fake->streams(), 0);
}

TEST(VSoundPump, FailedRecordStartsNoPump) {
    Loopback lb;
    lb.fake->failRecord = true;
    EXPECT_THROW(lb.source->record("internal"), OMException);
    sleepMs(20);
    EXPECT_EQ(lb.fake->callCount(), 0);
}

TEST(VSoundPump, DestroyingWhilePumping) {
    for (int i = 0; i < 20; ++i) {
        Loopback lb;
        lb.fake->endless = true;
        lb.source->record("internal");
        EXPECT_EQ(g_cSound.load(), lb.source.get());
        if (i % 2) sleepMs(3);
        lb.source.reset();
        EXPECT_EQ(g_cSound.load(), nullptr);
    }
}

// The pump appends while a consumer drains and the controlling thread reads
// the count: every byte arrives once and in order. Run under the thread
// sanitizer too.
TEST(VSoundPump, PumpAndConsumerTogether) {
    Loopback lb;
    lb.fake->endless = true;
    lb.source->record("internal");
    std::atomic<bool> done{false};
    std::atomic<long> taken{0};
    std::atomic<bool> inOrder{true};
    std::thread consumer([&] {
        std::vector<char> frame(960);
        unsigned long expect = 0;
        while (!done) {
            if (lb.source->getZorvikBytes() < int(frame.size())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            lb.source->zorvikFromBeginning(frame.data(), int(frame.size()));
            for (char c : frame)
                if (c != char(expect++ % 251)) inOrder = false;
            taken += long(frame.size());
        }
    });
    for (int i = 0; i < 100; ++i) {
        // Packets go in and frames come out whole, so a count read while
        // they move is still a whole number of packets.
        const int count = lb.source->getZorvikBytes();
        EXPECT_GE(count, 0);
        EXPECT_EQ(count % FakePacketSource::kPatternPacket, 0) << count;
        EXPECT_FALSE(lb.source->isDone());
        sleepMs(2);
    }
    done = true;
    consumer.join();
    lb.source->stop();
    EXPECT_TRUE(inOrder);
    EXPECT_GT(taken.load(), 0);
}

// A drain that never asks for the count: only the queue's lock orders its
// accesses against the pump's appends, which the thread sanitizer checks.
TEST(VSoundPump, DrainWithoutAskingTheCount) {
    Loopback lb;
    lb.fake->endless = true;
    lb.source->record("internal");
    std::atomic<bool> done{false};
    std::atomic<long> nonZero{0};
    std::thread drain([&] {
        std::vector<char> chunk(64);
        while (!done) {
            lb.source->zorvikFromBeginning(chunk.data(), int(chunk.size()));
            for (char c : chunk) nonZero += c != 0;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    sleepMs(150);
    done = true;
    drain.join();
    lb.source->stop();
    EXPECT_GT(nonZero.load(), 0);
}
