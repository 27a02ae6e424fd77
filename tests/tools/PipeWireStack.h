#pragma once
// A PipeWire stack of a test's own, as a Debian desktop runs it: a D-Bus
// session bus, pipewire, wireplumber and pipewire-pulse, with a runtime
// folder, settings and state of their own and an environment made afresh,
// so that nothing reaches the caller's display, message buses or sound
// servers, nor a sound card. Works as root, with no display and no system
// bus. Its programs take real-time scheduling as a desktop's do (their
// module-rt) where the process may set it itself (root, or an RLIMIT_RTPRIO
// that allows it); otherwise they go on without it and their logs say why.
// It has no module-sine: tones come from clients (paplay, pacat).
// Every program of it is ended by its process id with the object, and dies
// with the thread that made it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/ChildProcess.h"
#include "tests/tools/SoundServer.h"

namespace testsound {

class PipeWireStack : public SoundServer {
public:
    // setup: pactl commands run once it answers (see SoundServer::setUp).
    // ready() tells whether all of it went well.
    explicit PipeWireStack(const std::string& setup = "") {
        if (folder_.empty() || !prepare()) return;
        const std::string bus = folder_ + "/bus";
        if (!start({"dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile"}, "dbus") ||
            !until([&] { return std::filesystem::exists(bus); }))
            return;
        if (!start({"pipewire"}, "pipewire") ||
            !until([&] { return std::filesystem::exists(folder_ + "/run/pipewire-0"); }))
            return;
        if (!start({"wireplumber"}, "wireplumber") || !start({"pipewire-pulse"}, "pipewire-pulse")) return;
        address_ = "unix:" + folder_ + "/run/pulse/native";
        if (!until([&] { return ready(); }) || !setUp(setup)) address_.clear();
    }
    ~PipeWireStack() override { end(SIGTERM); }

    const char* name() const override { return "PipeWire"; }

    std::string log() const override {
        std::string all;
        for (const char* program : {"dbus", "pipewire", "wireplumber", "pipewire-pulse"}) {
            std::ifstream f(folder_ + "/" + program + ".log");
            all += std::string("--- ") + program + "\n" +
                   std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return all;
    }

    void kill() override { end(SIGKILL); }

    // The process ids of its programs (while they run).
    const std::vector<pid_t>& pids() const { return pids_; }

private:
    // The folders, the bus's settings and wireplumber's: no device monitors
    // (no sound card, camera or Bluetooth is ever opened).
    bool prepare() {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const char* sub : {"run", "home", "state", "data", "config/wireplumber/main.lua.d",
                                "config/wireplumber/bluetooth.lua.d"})
            fs::create_directories(folder_ + "/" + sub, ec);
        fs::permissions(folder_ + "/run", fs::perms::owner_all, ec);
        std::ofstream(folder_ + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
            << folder_
            << "/bus</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        std::ofstream(folder_ + "/config/wireplumber/main.lua.d/51-zorvik-test.lua")
            << "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n";
        std::ofstream(folder_ + "/config/wireplumber/bluetooth.lua.d/51-zorvik-test.lua")
            << "bluez_monitor.enabled = false\n";
        return fs::is_directory(folder_ + "/run", ec);
    }

    // Starts a program of the stack in the stack's environment, its output
    // in folder/log.log.
    bool start(const std::vector<std::string>& args, const std::string& log) {
        std::vector<std::string> env{
            "PATH=/usr/local/bin:/usr/bin:/bin",
            "HOME=" + folder_ + "/home",
            "LANG=C.UTF-8",
            "XDG_RUNTIME_DIR=" + folder_ + "/run",
            "XDG_CONFIG_HOME=" + folder_ + "/config",
            "XDG_STATE_HOME=" + folder_ + "/state",
            "XDG_DATA_HOME=" + folder_ + "/data",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder_ + "/bus",
            // No system bus: the real-time and login services are not asked.
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder_ + "/no-system-bus",
        };
        // The test session's mark, so that its clean-up finds what is left.
        if (const char* mark = std::getenv("ZORVIK_TEST_SESSION")) env.push_back(std::string("ZORVIK_TEST_SESSION=") + mark);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int out = open((folder_ + "/" + log + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) return false;
        const pid_t pid = testproc::spawnTied(args, {testproc::kNull, out, out}, envp.data());
        close(out);
        if (pid <= 0) return false;
        pids_.push_back(pid);
        return true;
    }

    // Ends every program, the last started first.
    void end(int sig) {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) ::kill(*it, sig);
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) testproc::endProcess(*it, sig, 3000);
        pids_.clear();
    }

    std::vector<pid_t> pids_;
};

}  // namespace testsound
