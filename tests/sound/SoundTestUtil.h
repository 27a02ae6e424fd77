#pragma once
// Helpers shared by the sound tests: temporary folders, shell commands,
// tone generation and measurement.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/ChildProcess.h"

namespace soundtest {

// A folder of its own under /tmp, removed with the object.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/zorvik-sound.XXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d ? d : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Runs a shell command; returns its standard output, and its wait status
// through status when given.
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    testproc::Pipe p({"/bin/sh", "-c", cmd}, 'r');
    if (!p.file()) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.file())) > 0) out.append(buf, n);
    const int rc = p.close();
    if (status) *status = rc;
    return out;
}

inline std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

inline std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Sets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name(name) {
        const char* old = std::getenv(name);
        had = old != nullptr;
        if (had) saved = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    bool had = false;
    std::string saved;
};

// Modules loaded into the test's sound server for one test, unloaded again
// (and the default output and input restored) when it ends.
class PulseSetup {
public:
    PulseSetup() {
        defaultSink = trim(run("pactl get-default-sink 2>/dev/null", &status));
        defaultSource = trim(run("pactl get-default-source 2>/dev/null"));
    }
    ~PulseSetup() {
        if (!defaultSink.empty()) run("pactl set-default-sink " + defaultSink);
        if (!defaultSource.empty()) run("pactl set-default-source " + defaultSource);
        for (auto it = modules.rbegin(); it != modules.rend(); ++it) run("pactl unload-module " + *it);
    }
    // True when the server answered.
    bool ok() const { return status == 0 && !defaultSink.empty(); }
    void load(const std::string& args) { modules.push_back(trim(run("pactl load-module " + args))); }
    // Unloads the module loaded last (an input, for one, is two).
    void unloadLast() {
        if (modules.empty()) return;
        run("pactl unload-module " + modules.back());
        modules.pop_back();
    }
    // A null output at the given rate.
    void addOutput(const std::string& name, int rate) {
        load("module-null-sink sink_name=" + name + " rate=" + std::to_string(rate) + " channels=2");
    }
    // An input that hears what is played into the output name + "_in".
    void addInput(const std::string& name, const std::string& description) {
        addOutput(name + "_in", 48000);
        load("module-remap-source source_name=" + name + " master=" + name +
             "_in.monitor source_properties=device.description=" + description);
    }
    void setDefaultOutput(const std::string& name) { run("pactl set-default-sink " + name); }

    std::string defaultSink;
    std::string defaultSource;

private:
    int status = -1;
    std::vector<std::string> modules;
};

// Plays a WAV file with paplay on a thread of its own (to the given output,
// or the default one).
class Player {
public:
    explicit Player(const std::string& file, const std::string& device = "") {
        std::vector<std::string> args{"paplay"};
        if (!device.empty()) args.push_back("--device=" + device);
        args.push_back(file);
        worker = std::thread([args, this] {
            const pid_t pid = testproc::spawnTied(args);
            if (pid > 0) waitpid(pid, &status, 0);
        });
    }
    ~Player() { wait(); }
    int wait() {
        if (worker.joinable()) worker.join();
        return status;
    }

private:
    std::thread worker;
    int status = -1;
};

// Interleaved 16-bit sine of the given frequency and peak, the same on every channel.
inline std::vector<short> tone(int rate, int channels, double freq, double peak, double seconds) {
    const int frames = int(rate * seconds);
    std::vector<short> s(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i) {
        const short v = short(std::lround(peak * std::sin(2 * M_PI * freq * i / rate)));
        for (int c = 0; c < channels; ++c) s[size_t(i) * channels + c] = v;
    }
    return s;
}

// One channel of interleaved 16-bit PCM bytes.
inline std::vector<double> channel(const std::vector<char>& pcm, int channels, int which) {
    std::vector<double> out;
    const size_t frames = pcm.size() / (2 * size_t(channels));
    out.reserve(frames);
    for (size_t i = 0; i < frames; ++i) {
        int16_t v;
        std::memcpy(&v, pcm.data() + (i * channels + which) * 2, 2);
        out.push_back(v);
    }
    return out;
}

inline double rms(const std::vector<double>& x, size_t from, size_t n) {
    double sum = 0;
    for (size_t i = from; i < from + n && i < x.size(); ++i) sum += x[i] * x[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

inline double peakAbs(const std::vector<double>& x, size_t from, size_t n) {
    double m = 0;
    for (size_t i = from; i < from + n && i < x.size(); ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

// Amplitude of the component at freq (Goertzel), as the peak of a sine.
inline double amplitudeAt(const std::vector<double>& x, size_t from, size_t n, double freq, int rate) {
    const double w = 2 * M_PI * freq / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n && i < x.size(); ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return n ? 2 * std::sqrt(std::max(power, 0.0)) / double(n) : 0;
}

// The same, averaged over 50 ms blocks: a jump of the tone's phase (a
// moment the machine held the player up) does not cancel it out.
inline double blockAmplitudeAt(const std::vector<double>& x, size_t from, size_t n, double freq, int rate) {
    const size_t block = std::min(n, size_t(std::max(rate / 20, 1)));
    if (block == 0) return 0;
    double sum = 0;
    size_t blocks = 0;
    for (size_t at = from; at + block <= from + n; at += block, ++blocks) sum += amplitudeAt(x, at, block, freq, rate);
    return blocks ? sum / double(blocks) : 0;
}

// Where a stretch of sound louder than threshold (RMS of 10 ms windows) starts
// and ends, in samples; {-1, -1} when there is none.
inline std::pair<long, long> loudSpan(const std::vector<double>& x, int rate, double threshold) {
    const size_t win = size_t(rate / 100);
    long first = -1, last = -1;
    for (size_t i = 0; i + win <= x.size(); i += win) {
        if (rms(x, i, win) > threshold) {
            if (first < 0) first = long(i);
            last = long(i + win);
        }
    }
    return {first, last};
}

}  // namespace soundtest
