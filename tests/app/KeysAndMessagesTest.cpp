// The main window as the user meets it, in-process on the test display and
// sound server: F5/F6 taps, the region overlay and the keys, the status
// line, the capture streams opened at start-up and the messages that say
// what is wrong.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/MyFrame.h"
#include "gx/GXCombo.h"
#include "sound/SoundRecorder.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/E2ESupport.h"
#include "tests/app/FrameSupport.h"

namespace fs = std::filesystem;
using apptest::Frame;
using apptest::pump;
using apptest::resetState;

namespace {

// The sound server's events as `pactl subscribe` prints them, one line
// each ("Event 'new' on source-output #12"), read on a thread of its own.
class ServerEvents {
public:
    ServerEvents() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("pactl"), const_cast<char*>("subscribe"), nullptr};
        if (posix_spawnp(&pid_, "pactl", &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
    }
    ~ServerEvents() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }

    // Makes an event of its own (a sink loaded and unloaded) and waits until
    // it has been read: every event before it has been read too.
    bool sync() {
        const int before = count("'remove' on sink #");
        if (std::system("m=$(pactl load-module module-null-sink sink_name=zorvik_mark) && pactl unload-module $m") != 0)
            return false;
        return apptest::pumpUntil([&] { return count("'remove' on sink #") > before; }, 5000);
    }
    int count(const std::string& what) {
        std::lock_guard<std::mutex> g(lock_);
        int n = 0;
        for (const std::string& line : lines_) n += line.find(what) != std::string::npos;
        return n;
    }

private:
    void read() {
        std::string part;
        char buf[512];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            part.append(buf, size_t(n));
            for (size_t end; (end = part.find('\n')) != std::string::npos; part.erase(0, end + 1)) {
                std::lock_guard<std::mutex> g(lock_);
                lines_.push_back(part.substr(0, end));
            }
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// The key of the test session's microphone in the "Sound Source2:" list.
std::string testMicrophoneKey() {
    std::vector<std::string> devices = SoundRecorder::getSoundDevices();
    for (size_t i = 0; i + 1 < devices.size(); i += 2)
        if (devices[i + 1] == "Test_Microphone") return devices[i];
    return "";
}

}  // namespace

TEST(StartUp, OpensNoCaptureStreamBesideTheProbeOfTheOutput) {
    const std::string mic = testMicrophoneKey();
    ASSERT_FALSE(mic.empty()) << "no test microphone";
    // Whatever the settings hold, the window opens one stream at start-up:
    // the probe of the output's rate, which it closes again.
    for (const std::string& saved : {std::string(), std::string("none"), mic}) {
        SCOPED_TRACE("sound_source2 " + saved);
        resetState();
        if (saved.empty())
            fs::remove(apptest::profileFile());
        else
            e2e::writeProfile(apptest::home(), {{"sound_source2", saved}});
        ServerEvents events;
        ASSERT_TRUE(events.sync());
        const int before = events.count("'new' on source-output");
        Frame f;
        pump(300);
        ASSERT_TRUE(events.sync());
        EXPECT_EQ(events.count("'new' on source-output") - before, 1);
        EXPECT_EQ(f->secondarySource, nullptr);
    }
}
