// Recording benchmark: the animated test pattern at 1280x720 and 1920x1080
// (at 60 fps, and at 1920x1080 also at 30 fps, the recording's own rate),
// recorded at 30 fps for 30 s (and 1920x1080 at 120 fps, the pattern too)
// by zorvik and, in the same run, by ffmpeg with
// the same encoders and settings: once as one command (x11grab + pulse) and
// once split into a picture and a sound command running together. Prints,
// for each: frames expected and written, dropped and duplicated frames (from
// the frame counter the pattern draws), CPU seconds per recorded second (the
// recorder plus its share of the X server: the server's time beyond what the
// pattern alone costs it), peak memory, the A/V offset of a white flash and a
// click started together every second (the first second's pair and the
// median of the later ones), for zorvik how late each screen grab came
// after its frame's due time (median, 99th percentile, maximum) and how
// many frames had no picture of their own (a grab serves every frame due
// without one: a late or skipped grab shows there), and the
// same for a thread of the benchmark that only sleeps until each due time:
// the least lateness the machine allows (a virtual machine whose processors
// are held by its host wakes threads tens of ms late now and then).
//
// Needs a display and a sound server (scripts/session.sh provides both).
// Usage: record_bench [seconds] [runs]; ZORVIK_BENCH_ONLY narrows the runs
// (see main), ZORVIK_BENCH_EXE names another zorvik to measure, and
// ZORVIK_BENCH_STALL_MS holds the session's sound server that long every 3 s
// while zorvik records (its sound stalls, and its frames' sound waits), so
// that the peak memory shows what waiting costs.
#include <sys/socket.h>
#include <sys/un.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/SMediaWriter.h"
#include "tests/app/E2ESupport.h"
#include "tests/app/MediaProbe.h"
#include "tests/tools/PatternProcess.h"
#include "tests/tools/TestPattern.h"

using namespace e2e;

namespace {

// The recording's rate, but for the 120 fps setup.
constexpr int kFps = 30;
constexpr int kHighFps = 120;
// The pattern runs at twice the recording rate: consecutive recorded frames
// then differ by two counts, and a repeated picture by none. At the
// recording's own rate (30 on 30) a grab that comes late at the wrong moment
// repeats one picture and skips the next.
constexpr int kPatternFps = 60;
constexpr int kQuality = 3;
// The first flash and click come this long after the recording starts, then
// one every second.
constexpr int kFirstPairMs = 700;

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> f;
    size_t pos = close + 2;
    while (pos < stat.size()) {
        size_t sp = stat.find(' ', pos);
        f.push_back(stat.substr(pos, sp - pos));
        if (sp == std::string::npos) break;
        pos = sp + 1;
    }
    if (f.size() < 13) return 0;
    return double(std::stoull(f[11]) + std::stoull(f[12])) / double(sysconf(_SC_CLK_TCK));
}

// The session's PulseAudio (scripts/session.sh), 0 when it is not found.
pid_t sessionSoundServer() {
    const char* session = std::getenv("ZORVIK_TEST_SESSION");
    if (!session) return 0;
    const std::string script = std::string(session) + "/default.pa";
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = readFile(entry.path().string() + "/cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find("pulseaudio") != std::string::npos && cmd.find(script) != std::string::npos) return std::stoi(name);
    }
    return 0;
}

// Holds a process for ms every periodMs while it runs.
class Holder {
public:
    Holder(pid_t pid, int ms, int periodMs) {
        if (pid <= 0 || ms <= 0) return;
        thread_ = std::thread([this, pid, ms, periodMs] {
            while (!stop_) {
                for (int waited = 0; waited < periodMs - ms && !stop_; waited += 10) sleepMs(10);
                if (stop_) break;
                kill(pid, SIGSTOP);
                sleepMs(ms);
                kill(pid, SIGCONT);
                ++holds;
            }
        });
    }
    ~Holder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<int> holds{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Peak resident memory (VmHWM) in MiB.
double peakMiB(pid_t pid) {
    std::string st = readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = st.find("VmHWM:");
    if (at == std::string::npos) return 0;
    return std::strtod(st.c_str() + at + 6, nullptr) / 1024.0;
}

// The X server's process: the peer of a connection to its socket.
pid_t xServerPid() {
    const char* d = std::getenv("DISPLAY");
    if (!d || d[0] != ':') return -1;
    const std::string num = std::string(d + 1).substr(0, std::string(d + 1).find('.'));
    for (bool abstract : {true, false}) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = "/tmp/.X11-unix/X" + num;
        socklen_t len;
        if (abstract) {
            a.sun_path[0] = 0;
            std::memcpy(a.sun_path + 1, path.data(), path.size());
            len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        } else {
            std::memcpy(a.sun_path, path.data(), path.size());
            len = socklen_t(sizeof a);
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) {
            ucred cred{};
            socklen_t cl = sizeof cred;
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl);
            ::close(fd);
            return cred.pid;
        }
        ::close(fd);
    }
    return -1;
}

struct Result {
    std::string who;
    int patternFps = kPatternFps;
    int fps = kFps;  // the recording's
    double seconds = 0;  // recorded wall time
    size_t expected = 0, written = 0;
    int dropped = 0, duplicated = 0;
    // Repeats just after a flash: the pattern itself stalls while the X
    // server fills the screen white, whoever records it.
    int flashDuplicated = 0;
    double cpuPerSecond = 0;
    double peak = 0;
    double avOffsetMs = 0;  // the first pair's
    bool avFound = false;
    double avLaterMs = 0;  // median of the later pairs
    bool avLaterFound = false;
    // Grab lateness in ms (zorvik only).
    double lateMedian = 0, lateP99 = 0, lateMax = 0;
    bool lateFound = false;
    // Frames written without a picture of their own: frames less grabs
    // (zorvik only).
    int unpictured = 0;
    // The machine's own: how late a thread of this benchmark that only
    // sleeps until each frame's due time woke during the recording (ms).
    double wakeMedian = 0, wakeP99 = 0, wakeMax = 0;
    // The recorder did not end its recording by itself (ffmpeg reading both
    // inputs at 120 fps repeats its first picture without end): stopped
    // after stoppedAfter seconds and not measured.
    bool overran = false;
    double stoppedAfter = 0;
};

// Median, 99th percentile and maximum of a sample.
void spread(std::vector<double> v, double& median, double& p99, double& max) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    median = v[v.size() / 2];
    p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    max = v.back();
}

// A thread that sleeps until each frame's due time on the monotonic clock
// and notes how late it woke: what the machine itself allows a grab.
class WakeProbe {
public:
    explicit WakeProbe(int fps)
        : thread_([this, fps] {
              timespec t0;
              clock_gettime(CLOCK_MONOTONIC, &t0);
              const int64_t start = int64_t(t0.tv_sec) * 1000000000 + t0.tv_nsec;
              for (int64_t k = 1; !stop_; ++k) {
                  const int64_t due = start + k * 1000000000 / fps;
                  const timespec at{time_t(due / 1000000000), long(due % 1000000000)};
                  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
                  timespec now;
                  clock_gettime(CLOCK_MONOTONIC, &now);
                  late_.push_back(double(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - due) / 1e6);
              }
          }) {}
    // Ends the probe and gives its figures to r.
    void finish(Result& r) {
        stop_ = true;
        thread_.join();
        spread(late_, r.wakeMedian, r.wakeP99, r.wakeMax);
    }
    ~WakeProbe() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<double> late_;
    std::thread thread_;
};

// The X server's CPU rate (s/s) with only the pattern running: taken off the
// X server's time so that what remains is the recorder's share.
double xBaseline(pid_t xpid) {
    const double x0 = cpuSeconds(xpid);
    const auto t0 = std::chrono::steady_clock::now();
    sleepMs(1500);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (cpuSeconds(xpid) - x0) / wall;
}

// Watches the recorder's capture thread: when it starts is when the
// recording really starts, and the X server's CPU time is read then and when
// it ends. The recording ends when its grab thread does, at the stop: the
// capture thread goes on a moment after it for the last frames' sound.
class CaptureWatch {
public:
    CaptureWatch(pid_t pid, pid_t xpid)
        : thread_([this, pid, xpid] {
              bool seen = false, grabbing = false;
              while (!stop_) {
                  const bool now = hasThread(pid, "zorvik-capture");
                  const bool grabs = hasThread(pid, "zorvik-grab");
                  if (now && !seen) {
                      seen = true;
                      t0 = std::chrono::steady_clock::now();
                      x0 = cpuSeconds(xpid);
                      started = true;
                  }
                  if (grabs) grabbing = true;
                  if (grabbing && !grabs && !grabEnded) {
                      tGrab = std::chrono::steady_clock::now();
                      grabEnded = true;
                  }
                  if (!now && seen) {
                      x1 = cpuSeconds(xpid);
                      t1 = std::chrono::steady_clock::now();
                      if (!grabEnded) tGrab = t1;
                      ended = true;
                      return;
                  }
                  sleepMs(2);
              }
          }) {}
    ~CaptureWatch() {
        stop_ = true;
        thread_.join();
    }
    bool waitEnd(int ms) {
        for (int i = 0; i < ms / 10 && !ended; ++i) sleepMs(10);
        return ended;
    }
    double seconds() const { return std::chrono::duration<double>(tGrab - t0).count(); }

    std::atomic<bool> started{false}, ended{false};
    double x0 = 0, x1 = 0;
    std::chrono::steady_clock::time_point t0, t1, tGrab;
    bool grabEnded = false;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void analyse(Result& r, const std::string& file, int w, int h) {
    // What each picture shows, read as it is decoded (a 1080p recording at
    // 120 fps would not fit in memory as pictures).
    struct Shown {
        bool whole = false;  // of the pattern's size
        bool flash = false;
        int number = 0;
    };
    std::vector<Shown> shown;
    probe::Media m = probe::read(file, true, [&](const probe::Picture& p) {
        Shown s;
        s.whole = int(p.rgb.size()) == w * h * 3;
        s.flash = s.whole && testpattern::isFlashOf(p.rgb.data(), w, h);
        s.number = s.whole ? testpattern::frameNumberOf(p.rgb.data(), w, h) : 0;
        shown.push_back(s);
    });
    r.written = m.pictures.size();
    r.expected = size_t(r.seconds * r.fps + 0.5);
    // Duplicated: a picture repeated. Dropped: how far the pictures' counter
    // ran ahead of the file's frames from its start to its end. A grab lands
    // anywhere within a pattern frame, so single offsets jitter by up to a
    // recorded frame; the medians of the first and last tenth do not.
    const int ratio = r.patternFps / r.fps;
    // The start of each flash (a second apart).
    std::vector<double> flashes;
    bool inFlash = false;
    for (size_t i = 0; i < m.pictures.size(); ++i) {
        const bool f = shown[i].flash;
        if (f && !inFlash) flashes.push_back(m.pictures[i].time);
        inFlash = f;
    }
    auto nearFlash = [&flashes](double t) {
        for (double f : flashes)
            if (t >= f - 0.05 && t <= f + 0.35) return true;
        return false;
    };
    std::vector<int> offsets;  // counter (unwrapped) - ratio x frame index
    int last = -1, unwrapped = 0;
    for (size_t i = 0; i < m.pictures.size(); ++i) {
        const probe::Picture& p = m.pictures[i];
        if (!shown[i].whole || shown[i].flash) continue;
        const int c = shown[i].number;
        if (last >= 0) {
            const int step = (c - last + 65536) % 65536;
            if (step == 0) ++(nearFlash(p.time) ? r.flashDuplicated : r.duplicated);
            if (std::getenv("ZORVIK_BENCH_STEPS") && step != ratio)
                std::fprintf(stderr, "%s frame %zu at %.3f s: counter %d -> %d\n", r.who.c_str(), i, p.time, last, c);
            unwrapped += step;
        }
        last = c;
        offsets.push_back(unwrapped - ratio * int(i));
    }
    if (offsets.size() >= 10) {
        const size_t k = std::max<size_t>(5, offsets.size() / 10);
        auto median = [](std::vector<int> v) {
            std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        const int head = median({offsets.begin(), offsets.begin() + long(k)});
        const int tail = median({offsets.end() - long(k), offsets.end()});
        r.dropped = std::max(0, int(std::lround(double(tail - head) / ratio)));
    }
    std::vector<double> clicks;
    for (size_t i = 0; i < m.sound.size() / 2; ++i) {
        if (std::abs(int(m.sound[2 * i])) > 8000) {
            const double t = m.soundStart + double(i) / m.audioRate;
            if (clicks.empty() || t - clicks.back() > 0.3) clicks.push_back(t);
        }
    }
    // Each flash with the nearest click, when within half a second; the
    // first second's pair only when its flash is there.
    std::vector<double> later;
    for (double f : flashes) {
        double best = 1e9;
        for (double c : clicks)
            if (std::abs(c - f) < std::abs(best)) best = c - f;
        if (std::abs(best) >= 0.5) continue;
        if (f < 1.2 && !r.avFound) {
            r.avFound = true;
            r.avOffsetMs = best * 1000.0;
        } else if (f >= 1.2) {
            later.push_back(best * 1000.0);
        }
    }
    if (!later.empty()) {
        std::sort(later.begin(), later.end());
        r.avLaterFound = true;
        r.avLaterMs = later[later.size() / 2];
    }
}

// The grab lateness zorvik wrote, and the frames its grabs left without a
// picture of their own (read after analyse).
void readLateness(Result& r, const std::string& file) {
    std::vector<double> v;
    const std::vector<GrabTime> grabs = readGrabTimes(file);
    r.unpictured = std::max(0, int(r.written) - int(grabs.size()));
    for (const GrabTime& g : grabs) {
        if (std::getenv("ZORVIK_BENCH_STEPS") && g.lateUs > 5000)
            std::fprintf(stderr, "%s frame %d (%.2f s in) grabbed %.1f ms late\n", r.who.c_str(), g.frame,
                         double(g.frame) / r.fps, g.lateUs / 1000.0);
        v.push_back(g.lateUs / 1000.0);
    }
    if (v.empty()) return;
    r.lateFound = true;
    spread(std::move(v), r.lateMedian, r.lateP99, r.lateMax);
}

// A flash of three pattern frames, so that a recorded frame holds it.
void flash(testpattern::PatternProcess& pattern) {
    for (int i = 0; i < 3; ++i) pattern.flash();
}

// A click into the default output, through a player opened beforehand.
void click(Player& player) {
    std::vector<int16_t> buf(48 * 20 * 2, 0);
    for (size_t i = 0; i < 48 * 4; ++i) buf[2 * i] = buf[2 * i + 1] = 30000;
    player.write(buf);
}

// Player fed with silence so that a click starts without delay.
struct ClickPlayer {
    ClickPlayer() : player("zorvik_out") {
        feeder = std::thread([this] {
            while (!stop) {
                if (want.exchange(false))
                    click(player);
                else
                    player.tone(0, 0.01, 0);
            }
        });
    }
    ~ClickPlayer() {
        stop = true;
        feeder.join();
    }
    Player player;
    std::atomic<bool> stop{false}, want{false};
    std::thread feeder;
};

testpattern::PatternProcess startPattern(int w, int h, int fps) {
    return testpattern::PatternProcess(ZORVIK_TESTPATTERN, {"--geometry", std::to_string(w) + "x" + std::to_string(h) + "+0+0",
                                                            "--fps", std::to_string(fps)});
}

// A flash and a click every second from kFirstPairMs after t0 until
// untilMs after it.
void flashesAndClicks(testpattern::PatternProcess& pattern, ClickPlayer& clicks,
                      std::chrono::steady_clock::time_point t0, int untilMs) {
    for (int at = kFirstPairMs; at < untilMs; at += 1000) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(at));
        clicks.want = true;
        flash(pattern);
    }
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(untilMs));
}

// The zorvik to measure: ZORVIK_BENCH_EXE, else the one built with this.
std::string zorvikExe() {
    const char* e = std::getenv("ZORVIK_BENCH_EXE");
    return e && *e ? e : ZORVIK_EXE;
}

Result runZorvik(int w, int h, int patternFps, int fps, double seconds, pid_t xpid) {
    Result r;
    r.who = "zorvik";
    r.patternFps = patternFps;
    r.fps = fps;
    TempDir home;
    const std::string target = home.path() + "/bench.mp4";
    writeProfile(home.path(), {{"loc1", "0,0"},
                               {"loc2", std::to_string(w - 1) + "," + std::to_string(h - 1)},
                               {"frame_rate", std::to_string(fps)},
                               {"quality", std::to_string(kQuality)},
                               {"show_cursor", "1"},
                               {"scale_to", "none"}});
    TestDisplay screen;
    const std::string lateFile = home.path() + "/grabs.txt";
    Process app({zorvikExe(), "-t", target}, {"HOME=" + home.path(), "ZORVIK_GRAB_TIMES=" + lateFile},
                std::getenv("ZORVIK_BENCH_LOG") ? std::getenv("ZORVIK_BENCH_LOG") : home.path() + "/log");
    Window win = screen.waitFor("Quendrix Zorvik", 20000);
    if (!win) {
        std::fprintf(stderr, "zorvik did not start\n");
        return r;
    }
    auto pattern = startPattern(w, h, patternFps);
    pattern.waitReady();
    ClickPlayer clicks;
    sleepMs(500);
    screen.focus(win);
    const double xRate = xBaseline(xpid);
    const double cpu0 = cpuSeconds(app.pid());
    CaptureWatch watch(app.pid(), xpid);
    screen.press(XK_F5, 150);
    // The pairs are timed from the start of the capture thread.
    for (int i = 0; i < 500 && !watch.started; ++i) sleepMs(2);
    WakeProbe wakes(fps);
    {
        const char* stall = std::getenv("ZORVIK_BENCH_STALL_MS");
        const Holder held(stall ? sessionSoundServer() : 0, stall ? std::atoi(stall) : 0, 3000);
        flashesAndClicks(pattern, clicks, watch.t0, int(seconds * 1000));
        if (stall) std::fprintf(stderr, "the sound server was held %d times for %s ms\n", held.holds.load(), stall);
    }
    wakes.finish(r);
    screen.focus(win);
    screen.press(XK_F6, 150);
    if (!watch.waitEnd(10000)) std::fprintf(stderr, "the recording did not end\n");
    // The file is finished after the capture thread: wait for the recorder
    // to go quiet so that finishing it is counted too.
    double cpu1 = cpuSeconds(app.pid());
    for (int i = 0; i < 100; ++i) {
        sleepMs(100);
        const double c = cpuSeconds(app.pid());
        const bool quiet = c - cpu1 < 0.005;
        cpu1 = c;
        if (quiet) break;
    }
    r.peak = peakMiB(app.pid());
    r.seconds = watch.seconds();
    if (app.stop(SIGTERM, 30000) != 0) std::fprintf(stderr, "zorvik did not end cleanly\n");
    pattern.stop();
    const double xShare = std::max(0.0, (watch.x1 - watch.x0) - xRate * r.seconds);
    r.cpuPerSecond = ((cpu1 - cpu0) + xShare) / r.seconds;
    analyse(r, target, w, h);
    readLateness(r, lateFile);
    return r;
}

// The ffmpeg command line's arguments for a picture and/or a sound input
// with the encoders and settings the recorder uses at this quality.
std::vector<std::string> ffmpegArgs(int w, int h, int fps, double seconds, bool picture, bool sound, const std::string& target) {
    const std::string vrate = std::to_string(500 * w * (kQuality + 1));
    const std::string arate = std::to_string(32000 * kQuality);
    const std::string display = std::string(std::getenv("DISPLAY")) + "+0,0";
    std::vector<std::string> a{"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error"};
    if (picture)
        a.insert(a.end(), {"-f", "x11grab", "-framerate", std::to_string(fps), "-video_size",
                           std::to_string(w) + "x" + std::to_string(h), "-draw_mouse", "1", "-i", display});
    if (sound) a.insert(a.end(), {"-f", "pulse", "-i", "zorvik_out.monitor"});
    a.insert(a.end(), {"-t", std::to_string(seconds)});
    if (picture)
        a.insert(a.end(), {"-c:v", "libx264", "-preset", SMediaWriter::kH264Preset, "-pix_fmt", "yuv420p", "-g", "12",
                           "-b:v", vrate});
    if (sound) a.insert(a.end(), {"-c:a", "aac", "-b:a", arate, "-ar", "48000", "-ac", "2"});
    a.push_back(target);
    return a;
}

// ffmpeg recording picture and sound: in one process (x11grab + pulse), or
// split into two processes, one per input. ffmpeg 5.1 reading both inputs in
// one process delivers the pictures in bursts and repeats about half of
// them (cheap to encode), so the split run is the one doing equal work.
Result runFfmpeg(int w, int h, int patternFps, int fps, double seconds, pid_t xpid, bool split) {
    Result r;
    r.who = split ? "ffmpeg2" : "ffmpeg";
    r.patternFps = patternFps;
    r.fps = fps;
    TempDir dir;
    const std::string target = dir.path() + "/bench.mp4";
    auto pattern = startPattern(w, h, patternFps);
    pattern.waitReady();
    ClickPlayer clicks;
    sleepMs(500);
    const double xRate = xBaseline(xpid);
    const double x0 = cpuSeconds(xpid);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Process>> procs;
    if (split) {
        procs.push_back(std::make_unique<Process>(ffmpegArgs(w, h, fps, seconds, true, false, target),
                                                  std::vector<std::string>{}, dir.path() + "/log"));
        procs.push_back(std::make_unique<Process>(ffmpegArgs(w, h, fps, seconds, false, true, dir.path() + "/sound.m4a"),
                                                  std::vector<std::string>{}, dir.path() + "/log2"));
    } else {
        procs.push_back(std::make_unique<Process>(ffmpegArgs(w, h, fps, seconds, true, true, target),
                                                  std::vector<std::string>{}, dir.path() + "/log"));
    }
    WakeProbe wakes(fps);
    flashesAndClicks(pattern, clicks, t0, int(seconds * 1000) - 300);
    wakes.finish(r);
    // Peak memory from /proc while running: the peak wait4 reports counts
    // the memory of this process, which the child shared until its exec.
    double cpu = 0, peak = 0;
    std::vector<double> peaks(procs.size(), 0.0);
    const auto limit = std::chrono::milliseconds(int(seconds * 2000) + 10000);
    for (bool any = true; any;) {
        any = false;
        for (size_t i = 0; i < procs.size(); ++i)
            if (procs[i]->running()) {
                any = true;
                peaks[i] = std::max(peaks[i], peakMiB(procs[i]->pid()));
            }
        if (any && !r.overran && std::chrono::steady_clock::now() - t0 > limit) {
            r.overran = true;
            r.stoppedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            for (auto& p : procs)
                if (p->running() && p->stop(SIGINT, 10000) < 0) p->kill9();
        }
        if (any) sleepMs(20);
    }
    for (size_t i = 0; i < procs.size(); ++i) {
        cpu += procs[i]->cpuSeconds();
        peak += peaks[i];
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double xShare = std::max(0.0, (cpuSeconds(xpid) - x0) - xRate * wall);
    pattern.stop();
    r.seconds = seconds;
    r.peak = peak;
    r.cpuPerSecond = (cpu + xShare) / r.seconds;
    if (!r.overran) analyse(r, target, w, h);
    return r;
}

std::string ms(bool found, double v) { return found ? std::to_string(int(std::lround(v))) + " ms" : "n/a"; }

void print(int w, int h, const Result& r) {
    if (r.overran) {
        std::printf("%-8s %4dx%-4d %3d on %3d  did not end its %.0f s recording by itself: stopped after %.0f s, not "
                    "measured\n",
                    r.who.c_str(), w, h, r.patternFps, r.fps, r.seconds, r.stoppedAfter);
        std::fflush(stdout);
        return;
    }
    // A repeated picture costs the encoder almost nothing, so the CPU time
    // per distinct picture compares recorders that repeat different amounts.
    const size_t repeats = size_t(r.duplicated + r.flashDuplicated);
    const size_t distinct = r.written > repeats ? r.written - repeats : 0;
    const double msPerDistinct = distinct ? r.cpuPerSecond * r.seconds * 1000.0 / double(distinct) : 0;
    char late[160] = "";
    int at = 0;
    if (r.lateFound)
        at = std::snprintf(late, sizeof late, "  grab late %.2f/%.2f/%.2f ms  no own picture %d", r.lateMedian,
                           r.lateP99, r.lateMax, r.unpictured);
    std::snprintf(late + at, sizeof late - size_t(at), "  machine wake late %.2f/%.2f/%.2f ms", r.wakeMedian,
                  r.wakeP99, r.wakeMax);
    std::printf("%-8s %4dx%-4d %3d on %3d  %6.2f s  expected %5zu  written %5zu  dropped %4d  duplicated %4d (+%2d by flashes)  "
                "cpu %5.3f s/s  %5.1f ms per distinct picture  peak %7.1f MiB  a/v first %s later %s%s\n",
                r.who.c_str(), w, h, r.patternFps, r.fps, r.seconds, r.expected, r.written, r.dropped,
                r.duplicated, r.flashDuplicated, r.cpuPerSecond, msPerDistinct, r.peak, ms(r.avFound, r.avOffsetMs).c_str(),
                ms(r.avLaterFound, r.avLaterMs).c_str(), late);
    std::fflush(stdout);
}

// The median of each figure over the runs of one recorder at one size.
Result median(std::vector<Result> runs) {
    auto mid = [&runs](auto field) {
        std::vector<double> v;
        for (const Result& r : runs) v.push_back(double(r.*field));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Result m = runs.front();
    m.who = runs.front().who + "*";
    // A run that was not measured leaves nothing to take the middle of.
    for (const Result& r : runs)
        if (r.overran) {
            m.overran = true;
            m.stoppedAfter = std::max(m.stoppedAfter, r.stoppedAfter);
        }
    if (m.overran) return m;
    m.seconds = mid(&Result::seconds);
    m.expected = size_t(mid(&Result::expected));
    m.written = size_t(mid(&Result::written));
    m.dropped = int(mid(&Result::dropped));
    m.duplicated = int(mid(&Result::duplicated));
    m.flashDuplicated = int(mid(&Result::flashDuplicated));
    m.unpictured = int(mid(&Result::unpictured));
    m.cpuPerSecond = mid(&Result::cpuPerSecond);
    m.peak = mid(&Result::peak);
    // The offsets over the runs that found them.
    auto midOf = [&runs](bool Result::*found, double Result::*value, bool& outFound, double& out) {
        std::vector<double> v;
        for (const Result& r : runs)
            if (r.*found) v.push_back(r.*value);
        std::sort(v.begin(), v.end());
        outFound = !v.empty();
        out = v.empty() ? 0 : v[v.size() / 2];
    };
    midOf(&Result::avFound, &Result::avOffsetMs, m.avFound, m.avOffsetMs);
    midOf(&Result::avLaterFound, &Result::avLaterMs, m.avLaterFound, m.avLaterMs);
    midOf(&Result::lateFound, &Result::lateMedian, m.lateFound, m.lateMedian);
    midOf(&Result::lateFound, &Result::lateP99, m.lateFound, m.lateP99);
    midOf(&Result::lateFound, &Result::lateMax, m.lateFound, m.lateMax);
    m.wakeMedian = mid(&Result::wakeMedian);
    m.wakeP99 = mid(&Result::wakeP99);
    m.wakeMax = mid(&Result::wakeMax);
    return m;
}

}  // namespace

// Usage: record_bench [seconds] [runs]. With several runs the recorders take
// turns, and lines marked * give the median of each figure.
int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 30.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const pid_t xpid = xServerPid();
    if (xpid <= 0) std::fprintf(stderr, "the X server's process was not found: its CPU share is left out\n");
    struct Setup {
        int w, h, patternFps, fps;
    };
    // ZORVIK_BENCH_ONLY narrows the runs: a list of any of "720", "1080",
    // "30on30", "120" (the setups) and "zorvik", "ffmpeg", "ffmpeg2" (the recorders).
    std::vector<std::string> only;
    if (const char* list = std::getenv("ZORVIK_BENCH_ONLY")) {
        std::istringstream in(list);
        for (std::string name; std::getline(in, name, ',');) only.push_back(name);
    }
    // A name runs when it is listed, or when none of its group is.
    auto chosen = [&only](const std::string& name, const std::vector<std::string>& group) {
        auto listed = [&only](const std::string& n) { return std::find(only.begin(), only.end(), n) != only.end(); };
        return listed(name) || std::none_of(group.begin(), group.end(), listed);
    };
    const std::vector<std::string> setups{"720", "1080", "30on30", "120"}, recorders{"zorvik", "ffmpeg", "ffmpeg2"};
    const Setup all[] = {{1280, 720, kPatternFps, kFps},
                         {1920, 1080, kPatternFps, kFps},
                         {1920, 1080, kFps, kFps},
                         {1920, 1080, kHighFps, kHighFps}};
    for (size_t s = 0; s < setups.size(); ++s) {
        if (!chosen(setups[s], setups)) continue;
        const auto [w, h, patternFps, fps] = all[s];
        std::vector<Result> results[3];
        for (int i = 0; i < runs; ++i)
            for (int k = 0; k < 3; ++k) {
                if (!chosen(recorders[k], recorders)) continue;
                results[k].push_back(k == 0 ? runZorvik(w, h, patternFps, fps, seconds, xpid)
                                            : runFfmpeg(w, h, patternFps, fps, seconds, xpid, k == 2));
                print(w, h, results[k].back());
            }
        if (runs > 1)
            for (auto& r : results)
                if (!r.empty()) print(w, h, median(r));
    }
    return 0;
}
