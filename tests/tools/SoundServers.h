#pragma once
// The sound servers a test can run its checks on, each started privately:
// PulseAudio, and PipeWire with pipewire-pulse (what Debian's desktop runs).
#include <memory>
#include <ostream>
#include <string>

#include "tests/tools/PipeWireStack.h"
#include "tests/tools/PulseAudioServer.h"

namespace testsound {

enum class ServerKind { PulseAudio, PipeWire };

inline const char* nameOf(ServerKind kind) { return kind == ServerKind::PipeWire ? "PipeWire" : "PulseAudio"; }
// For GoogleTest's messages and test names.
inline void PrintTo(ServerKind kind, std::ostream* os) { *os << nameOf(kind); }

// A server of that kind, set up with the pactl commands of setup (see
// SoundServer::setUp); PulseAudio at 48 kHz.
inline std::unique_ptr<SoundServer> startServer(ServerKind kind, const std::string& setup) {
    if (kind == ServerKind::PipeWire) return std::make_unique<PipeWireStack>(setup);
    return std::make_unique<PulseAudioServer>(setup, 48000, 48000);
}

}  // namespace testsound
