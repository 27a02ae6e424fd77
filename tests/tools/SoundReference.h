#pragma once
// What the sound server really delivered beside a recording: a plain client
// (parec, in 10 ms pieces) captures the same source (an output's monitor, a
// microphone) over the same stretch. A slow reader loses nothing (the
// server keeps what it has not read), so a hole or a cut in the reference
// is the server's own, or that of the player feeding it. A recording's
// fault counts against the program where the reference was whole at that
// moment; where the reference broke then too, the recording is tried again,
// a bounded number of times, and the test's output says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tools/ChildProcess.h"
#include "tests/tools/ToneCheck.h"

namespace testsound {

// What is wrong with a recording, or with its reference: a description
// (empty: nothing), and when (s from the recording's start; none given: it
// may be anywhere).
struct Faults {
    std::string what;
    std::vector<double> atS;
};

// The faults a tone check found over a stretch that begins fromS into the
// recording: every hole and break, and every quarter second more than
// mostOff off the tone's pitch (mostOff 0: the pitch is not judged).
inline Faults toneFaults(const tonecheck::Report& r, double hz, double mostOff, double fromS) {
    Faults f;
    for (double at : r.faultsAtS) f.atS.push_back(fromS + at);
    char text[160] = "";
    if (r.holes > 0 || r.breaks > 0) {
        std::snprintf(text, sizeof text, "%d holes (%zu samples) and %d cuts:", r.holes, r.zeros, r.breaks);
        f.what = text + r.where;
    }
    if (mostOff > 0 && r.worstOff > mostOff) {
        for (size_t q = 0; q < r.quarterHz.size(); ++q)
            if (std::fabs(r.quarterHz[q] / hz - 1) > mostOff) f.atS.push_back(fromS + 0.25 * double(q) + 0.125);
        std::snprintf(text, sizeof text, "a quarter second %.3f %% off its pitch at %.2f s", r.worstOff * 100,
                      r.worstAtS);
        f.what = f.what.empty() ? text : std::string(text) + "; " + f.what;
    }
    return f;
}

class ReferenceCapture {
public:
    static constexpr int kRate = 48000;

    // device: the source a recording takes; server: its address (empty: the
    // environment's PULSE_SERVER).
    explicit ReferenceCapture(const std::string& device, const std::string& server = "")
        : device_(device), parec_(args(device, server), 'r') {
        if (parec_.file()) thread_ = std::thread([this] { read(); });
    }
    ~ReferenceCapture() {
        // parec delivers until it is ended; the reader then sees the end.
        parec_.end();
        if (thread_.joinable()) thread_.join();
    }
    ReferenceCapture(const ReferenceCapture&) = delete;
    ReferenceCapture& operator=(const ReferenceCapture&) = delete;

    bool ok() const { return thread_.joinable(); }
    const std::string& device() const { return device_; }

    // The sample frames captured so far: a mark of now.
    size_t mark() const {
        std::lock_guard<std::mutex> g(lock_);
        return left_.size();
    }
    // The sample frames captured by then (by their arrival).
    size_t frameAt(std::chrono::steady_clock::time_point then) const {
        std::lock_guard<std::mutex> g(lock_);
        size_t frames = 0;
        for (auto it = arrivals_.rbegin(); it != arrivals_.rend() && !frames; ++it)
            if (it->first <= then) frames = it->second;
        return frames;
    }
    // When sample frame number frame came (the last arrival when it has not
    // come yet).
    std::chrono::steady_clock::time_point arrivedAt(size_t frame) const {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& [at, frames] : arrivals_)
            if (frames > frame) return at;
        return arrivals_.empty() ? std::chrono::steady_clock::now() : arrivals_.back().first;
    }
    // The left channel between two marks.
    std::vector<double> left(size_t from, size_t to = std::numeric_limits<size_t>::max()) const {
        std::lock_guard<std::mutex> g(lock_);
        to = std::min(to, left_.size());
        return from < to ? std::vector<double>(left_.begin() + long(from), left_.begin() + long(to))
                         : std::vector<double>();
    }

    // The server's tone between two marks (from: where the recording
    // started), checked as a recording of it is: from its first to its last
    // sample louder than loud, with tonecheck's tolerance and the pitch
    // judged against mostOff. Times in the faults are s after from.
    Faults tone(size_t from, size_t to, double hz, double tolerance, double mostOff, double loud) const {
        const std::vector<double> x = left(from, to);
        size_t first = 0, last = x.size();
        while (first < last && std::fabs(x[first]) < loud) ++first;
        while (last > first && std::fabs(x[last - 1]) < loud) --last;
        if (last - first < size_t(kRate) / 10) return {"no tone in the reference on " + device_, {}};
        const size_t edge = size_t(kRate) / 1000;
        Faults f = toneFaults(tonecheck::check(x, kRate, hz, first + edge, last - edge, tolerance), hz, mostOff,
                              double(first + edge) / kRate);
        const Faults late = steps(from, to);
        if (!late.what.empty()) {
            f.what += (f.what.empty() ? "" : "; ") + late.what;
            f.atS.insert(f.atS.end(), late.atS.begin(), late.atS.end());
        }
        if (!f.what.empty()) f.what = device_ + ": " + f.what;
        return f;
    }

    // Where the server's delivery between two marks came later and stayed so
    // (a feeder or the server held up, its buffer grown): the least lateness
    // of the second after an arrival more than kStepMs above that of the
    // second before it. The sound is whole, but the time it stands for moved.
    static constexpr double kStepMs = 20;
    Faults steps(size_t from, size_t to) const {
        std::lock_guard<std::mutex> g(lock_);
        struct Late {
            double s, ms;  // when (s since the first arrival), and how late (ms)
            size_t frame;  // the frames come by then
        };
        std::vector<Late> late;
        for (const auto& [at, frames] : arrivals_) {
            if (frames <= from || frames > to) continue;
            const double s = std::chrono::duration<double>(at - arrivals_.front().first).count();
            late.push_back({s, s * 1000 - double(frames) * 1000 / kRate, frames});
        }
        Faults f;
        double lastAt = -10;
        size_t first = 0;  // the first arrival of the second before
        for (size_t i = 0; i < late.size(); ++i) {
            while (late[first].s < late[i].s - 1) ++first;
            if (late[i].s - late.front().s < 1 || late.back().s - late[i].s < 1 || late[i].s - lastAt < 1) continue;
            double before = std::numeric_limits<double>::max(), after = before;
            for (size_t j = first; j < i; ++j) before = std::min(before, late[j].ms);
            for (size_t j = i; j < late.size() && late[j].s <= late[i].s + 1; ++j) after = std::min(after, late[j].ms);
            if (after - before <= kStepMs) continue;
            lastAt = late[i].s;
            f.atS.push_back(double(late[i].frame - from) / kRate);
            char text[120];
            std::snprintf(text, sizeof text, "%sdelivered %.0f ms later from %.2f s", f.what.empty() ? "" : ", ",
                          after - before, f.atS.back());
            f.what += text;
        }
        return f;
    }

private:
    static std::vector<std::string> args(const std::string& device, const std::string& server) {
        std::vector<std::string> a{"parec", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                                   "--latency-msec=10", "--device=" + device};
        if (!server.empty()) a.push_back("--server=" + server);
        return a;
    }
    void read() {
        std::vector<int16_t> piece(480 * 2);
        size_t n;
        while ((n = fread(piece.data(), 4, piece.size() / 2, parec_.file())) > 0) {
            std::lock_guard<std::mutex> g(lock_);
            for (size_t i = 0; i < n; ++i) left_.push_back(piece[2 * i]);
            arrivals_.emplace_back(std::chrono::steady_clock::now(), left_.size());
        }
    }

    std::string device_;
    testproc::Pipe parec_;
    mutable std::mutex lock_;
    std::vector<int16_t> left_;
    // When the frames came: the count after each piece.
    std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> arrivals_;
    std::thread thread_;
};

// The servers' faults over a recording, from each reference's.
inline Faults joined(const std::vector<Faults>& all) {
    Faults f;
    for (const Faults& one : all) {
        if (one.what.empty()) continue;
        f.what += (f.what.empty() ? "" : "; ") + one.what;
        f.atS.insert(f.atS.end(), one.atS.begin(), one.atS.end());
        if (one.atS.empty()) f.atS.push_back(std::numeric_limits<double>::quiet_NaN());
    }
    return f;
}

// When the faults are, as s from the recording's start.
inline std::string moments(const Faults& f) {
    std::string text = "at";
    char one[32];
    for (double s : f.atS) {
        std::snprintf(one, sizeof one, " %.3f", s);
        text += one;
    }
    return f.atS.empty() ? "anywhere" : text + " s from the start";
}

// Whether a recording tried attempt + 1 times is done with: it has no
// fault, or one where the server's sound was whole then (within marginS of
// it: the test fails). When the server broke wherever the recording did, it
// is tried again, at most tries times in all; broken every time, the test
// fails saying so.
inline bool doneTrying(int attempt, const Faults& recording, const Faults& server, int tries = 3,
                       double marginS = 1.0) {
    if (recording.what.empty()) return true;
    auto brokeNear = [&](double at) {
        // A fault of no moment stands everywhere.
        if (server.atS.empty()) return true;
        for (double s : server.atS)
            if (std::isnan(s) || std::isnan(at) || std::fabs(s - at) <= marginS) return true;
        return false;
    };
    bool serverBroke = !server.what.empty();
    if (recording.atS.empty()) serverBroke = serverBroke && brokeNear(std::numeric_limits<double>::quiet_NaN());
    for (double at : recording.atS) serverBroke = serverBroke && brokeNear(at);
    if (!serverBroke) {
        ADD_FAILURE() << recording.what << " (" << moments(recording) << ")"
                      << "\nwhat the server delivered meanwhile was whole there"
                      << (server.what.empty() ? "" : " (elsewhere: " + server.what + "; " + moments(server) + ")");
        return true;
    }
    if (attempt + 1 >= tries) {
        ADD_FAILURE() << recording.what << "\nthe server's own sound broke there in all " << tries
                      << " tries: " << server.what;
        return true;
    }
    std::fprintf(stderr, "note: %s (%s); the server's own sound broke there too (%s; %s): trying again (%d of %d)\n",
                 recording.what.c_str(), moments(recording).c_str(), server.what.c_str(), moments(server).c_str(),
                 attempt + 2, tries);
    return false;
}

}  // namespace testsound
