// Writes the sample sound effects (short tones and clicks) into a folder.
// Usage: zorvik-make-effects <folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/OMException.h"
#include "sound/WaveFile.h"

namespace {

constexpr int kRate = 44100;  // the recorder converts them to its own rate
constexpr double kPi = 3.14159265358979323846;

// seconds of sound from f(t) in [-1, 1], with 5 ms fades at both ends.
std::vector<int16_t> render(double seconds, const std::function<double(double)>& f) {
    const int n = int(seconds * kRate);
    // 44100 / 200 rounds down to 220 samples, about 5 ms; both fades use this length.
    const int fade = kRate / 200;
    std::vector<int16_t> s(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        double gain = 1.0;
        if (i < fade) gain = double(i) / fade;
        // Checked after the fade-in, so when a sound is shorter than two fades, the fade-out gain
        // wins near the end.
        if (n - 1 - i < fade) gain = double(n - 1 - i) / fade;
        // The 0.6 factor leaves headroom: a value of 1.0 becomes about 19660, well inside int16.
        s[size_t(i)] = int16_t(std::lround(f(double(i) / kRate) * gain * 0.6 * 32767));
    }
    return s;
}

double tone(double hz, double t) { return std::sin(2 * kPi * hz * t); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    // ec keeps create_directories from throwing, so a folder it cannot make is not reported here.
    std::filesystem::create_directories(dir, ec);

    struct Effect {
        const char* name;
        std::vector<int16_t> samples;
    };
    const Effect effects[] = {
        {"beep.wav", render(0.3, [](double t) { return tone(1000, t); })},
        {"chime.wav", render(0.6, [](double t) {
             // Two partials, each weighted 0.5, keep the sum within [-1, 1] as both decay.
             return 0.5 * tone(660, t) * std::exp(-3 * t) + 0.5 * tone(990, t) * std::exp(-4 * t);
         })},
        {"click.wav", render(0.03, [](double t) { return t < 0.004 ? 1.0 : -0.5 * std::exp(-200 * t); })},
        {"low.wav", render(0.4, [](double t) { return tone(220, t); })},
        {"sweep.wav", render(0.5, [](double t) { return std::sin(2 * kPi * (300 * t + 900 * t * t)); })},
    };
    for (const Effect& e : effects) {
        try {
            WaveFile::write((dir / e.name).string(), e.samples.data(), int(e.samples.size()), kRate, 1);
        } catch (const OMException& ex) {
            std::fprintf(stderr, "%s\n", ex.message.c_str());
            // The first failed write stops the run, so later effects are not written; exit code 1
            // here versus 2 for bad usage.
            return 1;
        }
    }
    return 0;
}
