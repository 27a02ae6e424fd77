// libFuzzer target for the WAV reader: every input either reads into whole
// frames inside the file or fails with OMException. Built with clang only:
//   cmake -DCMAKE_CXX_COMPILER=clang++ ... && ./wave_fuzz -max_total_time=60
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/OMException.h"
#include "sound/WaveFile.h"

namespace {

const std::string& scratchFile() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/zorvik-wavefuzz.XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d) std::abort();
        return std::string(d) + "/in.wav";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
    const std::string& path = scratchFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes, 1, n, f);
    std::fclose(f);
    WaveFile w;
    try {
        w.readData(path);
    } catch (const OMException&) {
        return 0;
    }
    if (w.getSize() < 0 || size_t(w.getSize()) > 2 * n) std::abort();
    if (w.getSize() && w.getSize() % w.getBlockAlign() != 0) std::abort();
    try {
        w.resample(w.getSampleRate() / 2 + 1, 3 - w.getChannels() % 2, false);
    } catch (const OMException&) {
    }
    return 0;
}
