#pragma once
// Runs the real recorder for end-to-end tests: a temporary home with a
// prepared profile, the program with "-t target", its window found and
// focused on the test display, F5/F6 pressed through XTest, tones played
// into the sound server, and the program ended by its process id.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tools/ChildProcess.h"

namespace e2e {

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A temporary folder removed with the object.
class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/zorvik-e2e-XXXXXX";
        if (mkdtemp(t)) path_ = t;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string xmlEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '&') o += "&amp;";
        else if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '"') o += "&quot;";
        else o += c;
    }
    return o;
}

inline std::string profileFile(const std::string& home) { return home + "/.config/Quendrix/Zorvik/profile.xml"; }

inline void writeProfile(const std::string& home, const std::vector<std::pair<std::string, std::string>>& values) {
    std::filesystem::create_directories(home + "/.config/Quendrix/Zorvik");
    std::ofstream f(profileFile(home), std::ios::trunc);
    f << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<Properties>\n";
    for (auto& [k, v] : values) f << "  <Property name=\"" << xmlEscape(k) << "\">" << xmlEscape(v) << "</Property>\n";
    f << "</Properties>\n";
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The grabs zorvik noted in the file ZORVIK_GRAB_TIMES names: per picture,
// the first frame it is for and how late after that frame's due time it was
// taken (microseconds).
struct GrabTime {
    int frame = 0;
    double lateUs = 0;
};
inline std::vector<GrabTime> readGrabTimes(const std::string& path) {
    std::vector<GrabTime> grabs;
    std::istringstream in(readFile(path));
    for (GrabTime g; in >> g.frame >> g.lateUs;) grabs.push_back(g);
    return grabs;
}

// The X display of the tests (name null: $DISPLAY), with window search and
// XTest input.
class TestDisplay {
public:
    explicit TestDisplay(const char* name = nullptr) : dpy_(XOpenDisplay(name)) {}
    ~TestDisplay() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    Display* dpy() const { return dpy_; }

    static std::string nameOf(Display* d, Window w) {
        Atom net = XInternAtom(d, "_NET_WM_NAME", False);
        Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::string name;
        if (XGetWindowProperty(d, w, net, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
            name.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
            return name;
        }
        char* plain = nullptr;
        if (XFetchName(d, w, &plain) && plain) {
            name = plain;
            XFree(plain);
        }
        return name;
    }

    // A mapped window with this title other than except (searched two
    // levels below the root).
    Window find(const std::string& title, Window except = 0) {
        XSync(dpy_, False);
        return search(DefaultRootWindow(dpy_), title, 0, except);
    }

    Window waitFor(const std::string& title, int ms, Window except = 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (Window w = find(title, except)) return w;
            sleepMs(50);
        }
        return 0;
    }

    // A message box of the recorder: a shown top-level window of the
    // program without a title (the toolkit's message boxes have none).
    Window findBox() {
        XSync(dpy_, False);
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &kids, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            XWindowAttributes a;
            XClassHint hint{};
            if (!XGetWindowAttributes(dpy_, kids[i], &a) || a.map_state != IsViewable) continue;
            if (XGetClassHint(dpy_, kids[i], &hint)) {
                const bool ours = hint.res_name && std::string(hint.res_name) == "zorvik";
                if (ours && (nameOf(dpy_, kids[i]).empty() || nameOf(dpy_, kids[i]) == "Message")) found = kids[i];
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
        }
        if (kids) XFree(kids);
        return found;
    }

    Window waitForBox(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (Window w = findBox()) return w;
            sleepMs(50);
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

    void focus(Window w) {
        XRaiseWindow(dpy_, w);
        XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }

    // Presses a key long enough for the program's 100 ms poll to see it.
    void press(KeySym key, int holdMs = 300) {
        KeyCode code = XKeysymToKeycode(dpy_, key);
        XTestFakeKeyEvent(dpy_, code, True, 0);
        XSync(dpy_, False);
        sleepMs(holdMs);
        XTestFakeKeyEvent(dpy_, code, False, 0);
        XSync(dpy_, False);
    }

    void moveMouse(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, 0);
        XSync(dpy_, False);
    }

    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(dpy_, b, down ? True : False, 0);
        XSync(dpy_, False);
    }

private:
    Window search(Window w, const std::string& title, int depth, Window except) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, w, &root, &parent, &kids, &n)) return 0;
        Window found = 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            XWindowAttributes a;
            if (kids[i] != except && XGetWindowAttributes(dpy_, kids[i], &a) && a.map_state == IsViewable &&
                nameOf(dpy_, kids[i]) == title)
                found = kids[i];
            else if (depth < 1)
                found = search(kids[i], title, depth + 1, except);
        }
        if (kids) XFree(kids);
        return found;
    }

    Display* dpy_;
};

// A program of the test, its output in a log file, ended by its process id
// (and with the thread that started it).
class Process {
public:
    Process(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& log) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            bool replaced = false;
            for (auto& x : extraEnv)
                if (s.substr(0, s.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
            if (!replaced && s.rfind("XDG_CONFIG_HOME=", 0) != 0 && s.rfind("XDG_DOCUMENTS_DIR=", 0) != 0)
                env.push_back(s);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) return;
        pid_ = testproc::spawnTied(args, {testproc::kNull, out, out}, envp.data());
        close(out);
    }
    ~Process() { kill9(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int st;
        rusage usage{};
        pid_t r = wait4(pid_, &st, WNOHANG, &usage);
        if (r == pid_) {
            status_ = st;
            usage_ = usage;
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Sends sig and waits up to ms for the end; the exit status or -1.
    int stop(int sig, int ms) {
        if (pid_ > 0) kill(pid_, sig);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (running() && std::chrono::steady_clock::now() < end) sleepMs(20);
        if (running()) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

    void kill9() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
            pid_ = -1;
        }
    }

    // Once the process has ended: its CPU seconds (user + system).
    double cpuSeconds() const {
        return double(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
               double(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    rusage usage_{};
};

// Whether a thread of the process has the given name (the recorder's
// capture thread is "zorvik-capture" while a recording runs).
inline bool hasThread(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = readFile(t.path().string() + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) return true;
    }
    return false;
}

// Plays 16-bit stereo 48 kHz sound into a PulseAudio sink through pacat.
class Player {
public:
    explicit Player(const std::string& sink, int latencyMs = 20) {
        pacat_ = std::make_unique<testproc::Pipe>(
            std::vector<std::string>{"pacat", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                                     "--latency-msec=" + std::to_string(latencyMs), "--device=" + sink},
            'w');
        pipe_ = pacat_->file();
        // A small pipe: what is written is heard about 20 ms later, not
        // after the 64 KiB (a third of a second) a full pipe holds.
        if (pipe_) fcntl(fileno(pipe_), F_SETPIPE_SZ, 4096);
    }
    ~Player() { close(); }
    void close() {
        if (pacat_) pacat_->close();
        pipe_ = nullptr;
    }
    // seconds of a sine of hz at the given amplitude (0 gives silence).
    void tone(double hz, double seconds, double amplitude = 0.4) {
        const size_t n = size_t(seconds * 48000);
        std::vector<int16_t> buf(n * 2);
        for (size_t i = 0; i < n; ++i) {
            const int16_t v = int16_t(amplitude * 32767 * std::sin(2 * M_PI * hz * double(phase_ + i) / 48000));
            buf[2 * i] = buf[2 * i + 1] = v;
        }
        phase_ += n;
        write(buf);
    }
    void write(const std::vector<int16_t>& buf) {
        if (pipe_) {
            fwrite(buf.data(), 2, buf.size(), pipe_);
            fflush(pipe_);
        }
    }

private:
    std::unique_ptr<testproc::Pipe> pacat_;
    FILE* pipe_ = nullptr;
    size_t phase_ = 0;
};

// A tone played into the default output on a thread of its own until
// stopped, as a desktop that plays sound (it also keeps the output's
// latency low).
class BackgroundTone {
public:
    // latencyMs: the player's buffering (more rides out a loaded machine).
    explicit BackgroundTone(double hz, const std::string& sink = "zorvik_out", int latencyMs = 20)
        : player_(sink, latencyMs) {
        thread_ = std::thread([this, hz] {
            while (!stop_) player_.tone(hz, 0.05);
        });
    }
    ~BackgroundTone() {
        stop_ = true;
        thread_.join();
        player_.close();
    }

private:
    Player player_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace e2e
