#include "sound/SoundRecorder.h"

#include "core/ParseHelper.h"
#include "sound/PulseConnection.h"

namespace {

// 128-bit FNV-1a: a fixed function of the name, so a key saved on one run
// still matches on the next.
void fnv128(const std::string& s, unsigned char out[16]) {
    using u128 = unsigned __int128;
    const u128 prime = (u128(1) << 88) | 0x13B;
    u128 h = (u128(0x6C62272E07BB0142ULL) << 64) | 0x62B821756295C58DULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= prime;
    }
    for (int i = 15; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(h & 0xFF);
        h >>= 8;
    }
}

// The OpenAL capture list of the PulseAudio backend names each source by
// its description.
std::vector<PulseConnection::SourceInfo> captureSources() {
    PulseConnection pulse;
    std::vector<PulseConnection::SourceInfo> out;
    for (auto& s : pulse.sources())
        if (!s.isMonitor) out.push_back(std::move(s));
    return out;
}

}  // namespace

std::string SoundRecorder::deviceKey(const std::string& deviceName) {
    unsigned char digest[16];
    fnv128(deviceName, digest);
    return ParseHelper::toHex(digest, 16);
}

std::vector<std::string> SoundRecorder::getSoundDevices() {
    std::vector<std::string> list;
    for (const auto& s : captureSources()) {
        list.push_back(deviceKey(s.name));
        list.push_back(s.description);
    }
    return list;
}

std::string SoundRecorder::findCaptureDevice(const std::string& keyOrDescription) {
    if (keyOrDescription.empty()) return std::string();
    for (const auto& s : captureSources())
        if (deviceKey(s.name) == keyOrDescription || s.description == keyOrDescription)
            return s.description;
    return std::string();
}
