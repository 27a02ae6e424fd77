#pragma once
// A PulseAudio server of a test's own (not the session's), with the outputs
// and the rate settings the test asks for; ended by its process id with the
// object.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/E2ESupport.h"

namespace apptest {

class PrivateSoundServer {
public:
    // outputs: the lines of its start-up script after the protocol module
    // (null outputs, the default one). The rates are the server's default
    // and alternate sample rates (Debian's own settings by default).
    explicit PrivateSoundServer(const std::string& outputs, int defaultRate = 44100, int alternateRate = 48000) {
        const std::string dir = folder.path();
        std::filesystem::create_directories(dir + "/run");
        std::filesystem::create_directories(dir + "/pulse");
        std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
        std::ofstream(dir + "/default.pa") << "load-module module-native-protocol-unix socket=" << dir
                                           << "/run/native auth-anonymous=1\n"
                                           << outputs;
        std::ofstream(dir + "/pulse/daemon.conf") << "exit-idle-time = -1\ndefault-sample-rate = " << defaultRate
                                                  << "\nalternate-sample-rate = " << alternateRate << "\n";
        address = "unix:" + dir + "/run/native";
        server = std::make_unique<e2e::Process>(
            std::vector<std::string>{"/usr/bin/pulseaudio", "--daemonize=no", "--system=false", "-n", "-F",
                                     dir + "/default.pa", "--exit-idle-time=-1", "--use-pid-file=false",
                                     "--log-target=stderr"},
            std::vector<std::string>{"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir + "/run", "XDG_CONFIG_HOME=" + dir},
            dir + "/pulse.log");
        for (int i = 0; i < 100 && !ready(); ++i) e2e::sleepMs(100);
    }
    bool ready() const { return server && server->pid() > 0 && run("pactl info >/dev/null 2>&1"); }
    // Runs a shell command (pactl, paplay) against this server; true when it succeeded.
    bool run(const std::string& command) const {
        return std::system(("PULSE_SERVER=" + address + " " + command).c_str()) == 0;
    }
    // The sample rate an output runs at now (0: not found).
    int outputRate(const std::string& sink) const {
        const std::string out = e2e::readFile(capture("pactl list short sinks"));
        for (size_t at = out.find(sink); at != std::string::npos; at = out.find(sink, at + 1)) {
            const size_t hz = out.find("Hz", at);
            const size_t from = out.rfind(' ', hz);
            if (hz != std::string::npos && from != std::string::npos) return std::atoi(out.c_str() + from + 1);
        }
        return 0;
    }
    void kill() { server->kill9(); }
    std::string log() const { return e2e::readFile(folder.path() + "/pulse.log"); }

    e2e::TempDir folder;
    std::string address;
    std::unique_ptr<e2e::Process> server;

private:
    // A command's output, in a file of the server's folder.
    std::string capture(const std::string& command) const {
        const std::string file = folder.path() + "/out.txt";
        run(command + " >" + file + " 2>/dev/null");
        return file;
    }
};

}  // namespace apptest
