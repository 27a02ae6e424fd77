#pragma once
// A packet source under the test's control: it hands out queued packets, or
// an endless counting pattern, and records how it is used.
#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/OMException.h"
#include "sound/PacketSource.h"

namespace soundtest {

class FakePacketSource : public PacketSource {
public:
    // Each packet of the endless pattern holds this many bytes.
    static constexpr int kPatternPacket = 192;

    bool findDevice() override { return deviceFound; }
    int record() override {
        std::lock_guard<std::mutex> g(m);
        if (failRecord) throw OMException("record failed");
        ++records;
        liveStreams = 1;  // the one it had, or a new one in its place
        pumpThreads.clear();
        return 100000;
    }
    int getCaptureData(std::vector<char>& packet) override {
        std::lock_guard<std::mutex> g(m);
        ++calls;
        pumpThreads.insert(std::this_thread::get_id());
        if (endless) {
            packet.resize(kPatternPacket);
            for (char& c : packet) c = char(next++ % 251);
            return kPatternPacket;
        }
        if (packets.empty()) return 0;
        packet = packets.front();
        packets.pop_front();
        if (firsts.front()) ++newStreamCount;
        firsts.pop_front();
        return int(packet.size());
    }
    int newStreams() const override { return newStreamCount.load(); }
    void release() override {
        std::lock_guard<std::mutex> g(m);
        if (liveStreams > 0) --liveStreams;
    }
    int getSampleRate() const override { return rate; }
    int getChannels() const override { return channels; }
    int getBlockAlign() const override { return blockAlign; }

    // newStream: the packet is the first of a new stream (another device's).
    void push(std::vector<char> p, bool newStream = false) {
        std::lock_guard<std::mutex> g(m);
        packets.push_back(std::move(p));
        firsts.push_back(newStream);
    }
    int callCount() {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
    size_t threadsSinceRecord() {
        std::lock_guard<std::mutex> g(m);
        return pumpThreads.size();
    }
    int streams() {
        std::lock_guard<std::mutex> g(m);
        return liveStreams;
    }

    // The format it reports; set before the source is used.
    int rate = 48000;
    int channels = 2;
    int blockAlign = 4;
    bool deviceFound = true;
    bool failRecord = false;
    bool endless = false;

private:
    std::mutex m;
    std::deque<std::vector<char>> packets;
    std::deque<bool> firsts;
    std::atomic<int> newStreamCount{0};
    std::set<std::thread::id> pumpThreads;
    int calls = 0;
    int records = 0;
    int liveStreams = 0;
    unsigned long next = 0;
};

}  // namespace soundtest
