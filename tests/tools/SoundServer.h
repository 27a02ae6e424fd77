#pragma once
// A sound server of a test's own, reached by its PulseAudio protocol
// address (whatever serves it: PulseAudio itself or PipeWire's
// pipewire-pulse) and set up with pactl's commands. Its programs are ended
// by process id with the object; they are tied to the thread that made it.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/ChildProcess.h"

namespace testsound {

class SoundServer {
public:
    virtual ~SoundServer() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // What it is, for messages: "PulseAudio" or "PipeWire".
    virtual const char* name() const = 0;
    // The server's programs' output.
    virtual std::string log() const = 0;
    // Ends the server at once, as a crash would.
    virtual void kill() = 0;

    // The server string its clients are given (PULSE_SERVER).
    const std::string& address() const { return address_; }
    // The folder of its sockets, settings and logs.
    const std::string& folder() const { return folder_; }

    // Whether it answers.
    bool ready() const { return !address_.empty() && run("pactl info >/dev/null 2>&1"); }

    // Runs a shell command (pactl, paplay, pacat) against this server; true
    // when it succeeded.
    bool run(const std::string& command) const {
        int status = -1;
        output(command, &status);
        return status == 0;
    }
    // A shell command's standard output (run against this server), and its
    // wait status through status.
    std::string output(const std::string& command, int* status = nullptr) const {
        std::string out;
        testproc::Pipe p({"/bin/sh", "-c", "export PULSE_SERVER='" + address_ + "'; " + command}, 'r');
        char buf[4096];
        size_t n;
        while (p.file() && (n = fread(buf, 1, sizeof buf, p.file())) > 0) out.append(buf, n);
        const int rc = p.file() ? p.close() : -1;
        if (status) *status = rc;
        return out;
    }

    // Runs pactl with each line of setup (e.g. "load-module module-null-sink
    // sink_name=out rate=48000 channels=2", "set-default-sink out"), each
    // until it succeeds (an object made by the line before may take a
    // moment to appear); a new default is waited for until the server
    // reports it. False when a line failed for 5 s.
    bool setUp(const std::string& setup) const {
        std::istringstream lines(setup);
        for (std::string line; std::getline(lines, line);) {
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            if (!until([&] { return run("pactl " + line + " >/dev/null"); })) return false;
            for (const char* which : {"sink", "source"}) {
                const std::string set = std::string("set-default-") + which + " ";
                if (line.rfind(set, 0) == 0 && !waitForDefault(which, line.substr(set.size()))) return false;
            }
        }
        return true;
    }
    // Makes this output ("sink") or input ("source") the default and waits
    // until the server reports it; false when it did not within 5 s.
    bool setDefault(const std::string& which, const std::string& device) const {
        return run("pactl set-default-" + which + " " + device) && waitForDefault(which, device);
    }
    std::string getDefault(const std::string& which) const {
        std::string name = output("pactl get-default-" + which + " 2>/dev/null");
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        return name;
    }
    // Loads a module; its index, or -1.
    int loadModule(const std::string& args) const {
        int status = -1;
        const std::string index = output("pactl load-module " + args, &status);
        return status == 0 && !index.empty() ? std::atoi(index.c_str()) : -1;
    }
    // The sample rate an output runs at now (0: not found).
    int outputRate(const std::string& sink) const {
        std::istringstream lines(output("pactl list short sinks 2>/dev/null"));
        for (std::string line; std::getline(lines, line);) {
            // index, name, driver, "s16le 2ch 48000Hz", state
            std::istringstream fields(line);
            std::string index, name, word;
            fields >> index >> name;
            if (name != sink) continue;
            while (fields >> word)
                if (word.size() > 2 && word.compare(word.size() - 2, 2, "Hz") == 0) return std::atoi(word.c_str());
        }
        return 0;
    }

protected:
    SoundServer() {
        // Short: socket paths are at most 107 bytes.
        char t[] = "/tmp/zorvik-snd-XXXXXX";
        if (mkdtemp(t)) folder_ = t;
    }

    static void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Tries done() every 20 ms until it holds or ms pass; its last answer.
    template <typename F>
    static bool until(F done, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            sleepMs(20);
        }
        return true;
    }
    bool waitForDefault(const std::string& which, std::string device) const {
        while (!device.empty() && device.back() == ' ') device.pop_back();
        return until([&] { return getDefault(which) == device; });
    }

    std::string folder_;
    std::string address_;
};

}  // namespace testsound
