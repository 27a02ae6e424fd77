// Writes the sample sound effects (short tones and clicks) into a folder.
// Usage: zorvik-make-effects <folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;  // the recorder converts them to its own rate
constexpr double kPi = 3.14159265358979323846;

void put16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

// A mono 16-bit PCM WAV file with the canonical 44-byte header.
bool writeWave(const std::filesystem::path& path, const std::vector<int16_t>& samples) {
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    std::string out;
    out += "RIFF";
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    for (int16_t s : samples) put16(out, uint16_t(s));
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(out.data(), std::streamsize(out.size()));
    return bool(f);
}

// seconds of sound from f(t) in [-1, 1], with 5 ms fades at both ends.
std::vector<int16_t> render(double seconds, const std::function<double(double)>& f) {
    const int n = int(seconds * kRate);
    const int fade = kRate / 200;
    std::vector<int16_t> s(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        double gain = 1.0;
        if (i < fade) gain = double(i) / fade;
        if (n - 1 - i < fade) gain = double(n - 1 - i) / fade;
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
    std::filesystem::create_directories(dir, ec);

    struct Effect {
        const char* name;
        std::vector<int16_t> samples;
    };
    const Effect effects[] = {
        {"beep.wav", render(0.3, [](double t) { return tone(1000, t); })},
        {"chime.wav", render(0.6, [](double t) {
             return 0.5 * tone(660, t) * std::exp(-3 * t) + 0.5 * tone(990, t) * std::exp(-4 * t);
         })},
        {"click.wav", render(0.03, [](double t) { return t < 0.004 ? 1.0 : -0.5 * std::exp(-200 * t); })},
        {"low.wav", render(0.4, [](double t) { return tone(220, t); })},
        {"sweep.wav", render(0.5, [](double t) { return std::sin(2 * kPi * (300 * t + 900 * t * t)); })},
    };
    for (const Effect& e : effects) {
        if (!writeWave(dir / e.name, e.samples)) {
            std::fprintf(stderr, "can't write %s\n", (dir / e.name).c_str());
            return 1;
        }
    }
    return 0;
}
