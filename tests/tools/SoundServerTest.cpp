// The tests' own sound servers: set up with pactl, heard through their
// PulseAudio protocol, and gone with the object, leaving the caller's
// server as it was.
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/PipeWireStack.h"

namespace {

// The loudest sample of 16-bit PCM bytes.
int peakOf(const std::string& pcm) {
    int peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, pcm.data() + i, 2);
        peak = std::max(peak, std::abs(int(v)));
    }
    return peak;
}

TEST(PipeWireStack, IsSetUpWithPactlCarriesSoundAndLeavesNothingBehind) {
    // The caller's server (the test session's), when there is one, is not
    // touched: its modules stay as they were.
    const bool callerServer = std::system("pactl info >/dev/null 2>&1") == 0;
    auto modulesOfCaller = [] {
        testproc::Pipe p({"pactl", "list", "short", "modules"}, 'r');
        std::string out;
        char buf[4096];
        size_t n;
        while (p.file() && (n = fread(buf, 1, sizeof buf, p.file())) > 0) out.append(buf, n);
        return out;
    };
    const std::string callerBefore = callerServer ? modulesOfCaller() : "";

    std::vector<pid_t> pids;
    std::string folder;
    {
        testsound::PipeWireStack stack(
            "load-module module-null-sink sink_name=pw_out rate=48000 channels=2\n"
            "load-module module-null-sink sink_name=pw_mic_in rate=48000 channels=2\n"
            "load-module module-remap-source source_name=pw_mic master=pw_mic_in.monitor "
            "source_properties=device.description=PipeWire_Test_Microphone\n"
            "set-default-sink pw_out\n"
            "set-default-source pw_mic\n");
        ASSERT_TRUE(stack.ready()) << stack.log();
        pids = stack.pids();
        folder = stack.folder();
        EXPECT_EQ(pids.size(), 4u);
        EXPECT_NE(stack.output("pactl info").find("on PipeWire"), std::string::npos);
        EXPECT_EQ(stack.getDefault("sink"), "pw_out");
        EXPECT_EQ(stack.getDefault("source"), "pw_mic");
        EXPECT_EQ(stack.outputRate("pw_out"), 48000);
        // The default input changes at once for the clients that ask.
        ASSERT_TRUE(stack.setDefault("source", "pw_out.monitor"));
        ASSERT_TRUE(stack.setDefault("source", "pw_mic"));

        // A tone played into the microphone's feed is heard on it.
        const std::string tone = folder + "/tone.wav";
        ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + tone + " synth 2 sine 440 vol 0.5").c_str()), 0);
        const std::string heard = stack.output(
            "(paplay --device=pw_mic_in " + tone +
            " &); parec --device=pw_mic --raw --format=s16le --rate=48000 --channels=2 | head -c 192000");
        ASSERT_EQ(heard.size(), 192000u);
        EXPECT_GT(peakOf(heard.substr(96000)), 12000);
    }
    // Its programs and folder are gone.
    for (pid_t pid : pids) EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " still runs";
    EXPECT_FALSE(std::filesystem::exists(folder));
    if (callerServer) {
        // Other tests may load modules of their own there meanwhile: none
        // of the stack's is among them.
        const std::string after = modulesOfCaller();
        for (const char* name : {"pw_out", "pw_mic_in", "pw_mic"})
            EXPECT_EQ(after.find(std::string("=") + name + " "), std::string::npos) << after;
        // Nor has one of the caller's own gone.
        for (size_t at = 0, end; (end = callerBefore.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = callerBefore.substr(at, end - at);
            if (line.find("sink_name=zorvik_out ") != std::string::npos ||
                line.find("source_name=zorvik_mic ") != std::string::npos) {
                EXPECT_NE(after.find(line), std::string::npos) << line;
            }
        }
    }
}

}  // namespace
