// Records noise pictures and sound into the file named by its argument until
// it is killed: `fast` pictures as fast as the writer takes them, then one
// every 1/25 s. Writes "ready <pictures>" to standard output after `paced`
// of those.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "media/SMediaWriter.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s target fast paced\n", argv[0]);
        return 2;
    }
    const int fast = std::atoi(argv[2]), paced = std::atoi(argv[3]);
    constexpr int kW = 320, kH = 240, kFps = 25, kPerPicture = 48000 / kFps;
    SMediaWriter w;
    if (!w.openVideoFile(argv[1], kW, kH, kFps, 48000, 2, 3) || !w.keep()) return 1;
    std::vector<char> rgb(size_t(kW) * kH * 3), pcm(size_t(kPerPicture) * 4);
    uint32_t seed = 7;
    auto due = std::chrono::steady_clock::now();
    for (int i = 0;; ++i) {
        for (char& b : rgb) b = char((seed = seed * 1664525u + 1013904223u) >> 24);
        for (char& b : pcm) b = char((seed = seed * 1664525u + 1013904223u) >> 27);
        w.writeFrame(rgb.data(), pcm.data(), kPerPicture);
        if (w.hasFailed()) return 1;
        if (i + 1 == fast + paced) {
            std::printf("ready %d\n", i + 1);
            std::fflush(stdout);
        }
        if (i + 1 >= fast) {
            due += std::chrono::microseconds(1000000 / kFps);
            std::this_thread::sleep_until(due);
        } else {
            due = std::chrono::steady_clock::now();
        }
    }
}
