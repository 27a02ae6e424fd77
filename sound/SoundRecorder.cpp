#include "sound/SoundRecorder.h"

#include <AL/alc.h>

#include <algorithm>
#include <cstring>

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

// The capture devices among the sources: all but the monitors of outputs.
std::vector<PulseConnection::SourceInfo> captureSources(const std::vector<PulseConnection::SourceInfo>& all) {
    std::vector<PulseConnection::SourceInfo> out;
    for (const auto& s : all)
        if (!s.isMonitor) out.push_back(s);
    return out;
}

// The name OpenAL's PulseAudio backend lists a source under. It lists the
// default source first, then the others in the server's order, and names
// each by its description, made unique with " #2", " #3" and so on; so two
// sources of one description are told apart only by that name.
std::string openAlName(const std::vector<PulseConnection::SourceInfo>& all, const std::string& defaultSource,
                       const std::string& wanted) {
    std::vector<const PulseConnection::SourceInfo*> order;
    for (const auto& s : all)
        if (s.name == defaultSource) order.push_back(&s);
    for (const auto& s : all)
        if (s.name != defaultSource) order.push_back(&s);
    std::vector<std::string> names;
    for (const auto* s : order) {
        std::string name = s->description;
        for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n)
            name = s->description + " #" + std::to_string(n);
        if (s->name == wanted) return name;
        names.push_back(name);
    }
    return std::string();
}

// Whether OpenAL lists a capture device of that name (reading its list afresh).
bool openAlLists(const std::string& name) {
    const ALCchar* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    for (const ALCchar* p = list; p && *p; p += std::strlen(p) + 1)
        if (name == p) return true;
    return false;
}

}  // namespace

std::string SoundRecorder::deviceKey(const std::string& deviceName) {
    unsigned char digest[16];
    fnv128(deviceName, digest);
    return ParseHelper::toHex(digest, 16);
}

std::vector<std::string> SoundRecorder::getSoundDevices() {
    PulseConnection pulse;
    std::vector<std::string> list;
    for (const auto& s : captureSources(pulse.sources())) {
        list.push_back(deviceKey(s.name));
        list.push_back(s.description);
    }
    return list;
}

std::string SoundRecorder::findCaptureDevice(const std::string& keyOrDescription) {
    if (keyOrDescription.empty()) return std::string();
    PulseConnection pulse;
    const std::vector<PulseConnection::SourceInfo> all = pulse.sources();
    for (const auto& s : captureSources(all)) {
        if (deviceKey(s.name) != keyOrDescription && s.description != keyOrDescription) continue;
        std::string sink, defaultSource;
        pulse.serverDefaults(sink, defaultSource);
        const std::string name = openAlName(all, defaultSource, s.name);
        // Should OpenAL name its devices otherwise, the description is all there is.
        return !name.empty() && openAlLists(name) ? name : s.description;
    }
    return std::string();
}
