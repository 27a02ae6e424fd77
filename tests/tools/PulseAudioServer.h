#pragma once
// A PulseAudio server of a test's own (not the session's), at the rate
// settings the test asks for, set up with pactl's commands; ended by its
// process id with the object.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/ChildProcess.h"
#include "tests/tools/SoundServer.h"

namespace testsound {

class PulseAudioServer : public SoundServer {
public:
    // setup: pactl commands run once it answers (see SoundServer::setUp).
    // The rates are the server's default and alternate sample rates
    // (Debian's own settings by default). ready() tells whether all of it
    // went well.
    explicit PulseAudioServer(const std::string& setup = "", int defaultRate = 44100, int alternateRate = 48000) {
        if (folder_.empty()) return;
        const std::string& dir = folder_;
        std::error_code ec;
        std::filesystem::create_directories(dir + "/run", ec);
        std::filesystem::create_directories(dir + "/pulse", ec);
        std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all, ec);
        std::ofstream(dir + "/default.pa") << "load-module module-native-protocol-unix socket=" << dir
                                           << "/run/native auth-anonymous=1\n";
        // Real-time scheduling as a desktop has it, where it can be had;
        // otherwise the server goes on without it and its log says why.
        std::ofstream(dir + "/pulse/daemon.conf")
            << "exit-idle-time = -1\ndefault-sample-rate = " << defaultRate << "\nalternate-sample-rate = "
            << alternateRate << "\nhigh-priority = yes\nnice-level = -11\nrealtime-scheduling = yes\n"
            << "realtime-priority = 5\n";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string s = *e;
            // Nothing of the session's server (its address, runtime folder).
            const std::string key = s.substr(0, s.find('=') + 1);
            if (key != "HOME=" && key != "XDG_RUNTIME_DIR=" && key != "XDG_CONFIG_HOME=" && key.rfind("PULSE_", 0) != 0)
                env.push_back(s);
        }
        for (const char* key : {"HOME=", "XDG_CONFIG_HOME="}) env.push_back(key + dir);
        env.push_back("XDG_RUNTIME_DIR=" + dir + "/run");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int out = open((dir + "/pulse.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) return;
        pid_ = testproc::spawnTied({"/usr/bin/pulseaudio", "--daemonize=no", "--system=false", "-n", "-F",
                                    dir + "/default.pa", "--exit-idle-time=-1", "--use-pid-file=false",
                                    "--log-target=stderr"},
                                   {testproc::kNull, out, out}, envp.data());
        close(out);
        if (pid_ <= 0) return;
        address_ = "unix:" + dir + "/run/native";
        if (!until([&] { return ready(); }, 10000) || !setUp(setup)) address_.clear();
    }
    ~PulseAudioServer() override { kill(); }

    const char* name() const override { return "PulseAudio"; }

    std::string log() const override {
        std::ifstream f(folder_ + "/pulse.log");
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    void kill() override {
        testproc::endProcess(pid_, SIGKILL, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace testsound
