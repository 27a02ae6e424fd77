// Recording benchmark: the animated test pattern at 1280x720 and 1920x1080,
// recorded at 30 fps for 30 s by zorvik and, in the same run, by ffmpeg
// (x11grab + pulse) with the same encoders and settings. Prints, for both:
// frames expected and written, dropped and duplicated frames (from the frame
// counter the pattern draws), CPU seconds per recorded second (the recorder
// plus the X server's share), peak memory and the A/V offset (a white flash
// and a click started together).
//
// Needs a display and a sound server (scripts/session.sh provides both).
// Usage: record_bench [seconds]
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/SMediaWriter.h"
#include "tests/app/E2ESupport.h"
#include "tests/app/MediaProbe.h"
#include "tests/tools/PatternProcess.h"
#include "tests/tools/TestPattern.h"

using namespace e2e;

namespace {

constexpr int kFps = 30;
// The pattern runs at twice the recording rate: consecutive recorded frames
// then differ by two counts, and a repeated picture by none.
constexpr int kPatternFps = 60;
constexpr int kQuality = 3;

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
    double seconds = 0;  // recorded wall time
    size_t expected = 0, written = 0;
    int dropped = 0, duplicated = 0;
    double cpuPerSecond = 0;
    double peak = 0;
    double avOffsetMs = 0;
    bool avFound = false;
};

int counterOf(const probe::Picture& p, int w, int h) {
    const int y = (testpattern::codeTop(h) + testpattern::codeBottom(h)) / 2;
    int v = 0;
    for (int i = 0; i < testpattern::kCodeBits; ++i) {
        const int x = (testpattern::blockLeft(i, w) + testpattern::blockLeft(i + 1, w)) / 2;
        const uint8_t* px = &p.rgb[(size_t(y) * w + x) * 3];
        v = v * 2 + ((px[0] + px[1] + px[2]) / 3 > 128 ? 1 : 0);
    }
    return v;
}

bool isFlash(const probe::Picture& p, int w, int h) {
    // Every bar white: the darkest bar (the last) is the test.
    const int y = testpattern::barsBottom(h) / 2;
    const int x = testpattern::barLeft(7, w) + w / 16;
    const uint8_t* px = &p.rgb[(size_t(y) * w + x) * 3];
    return px[0] > 200 && px[1] > 200 && px[2] > 200;
}

void analyse(Result& r, const std::string& file, int w, int h) {
    probe::Media m = probe::read(file);
    r.written = m.pictures.size();
    r.expected = size_t(r.seconds * kFps + 0.5);
    // Duplicated: a picture repeated. Dropped: the frames the counter's
    // progress asks for that are not in the file.
    int last = -1, span = 0, counted = 0;
    const int ratio = kPatternFps / kFps;
    for (const probe::Picture& p : m.pictures) {
        if (int(p.rgb.size()) != w * h * 3 || isFlash(p, w, h)) continue;
        const int c = counterOf(p, w, h);
        if (last >= 0) {
            const int step = (c - last + 65536) % 65536;
            if (step == 0) ++r.duplicated;
            if (step < 1000) span += step;
        }
        ++counted;
        last = c;
    }
    r.dropped = std::max(0, (span + ratio / 2) / ratio + 1 - counted);
    double flashAt = -1;
    for (const probe::Picture& p : m.pictures) {
        if (int(p.rgb.size()) == w * h * 3 && isFlash(p, w, h)) {
            flashAt = p.time;
            break;
        }
    }
    double clickAt = -1;
    for (size_t i = 0; i < m.sound.size() / 2; ++i) {
        if (std::abs(int(m.sound[2 * i])) > 8000) {
            clickAt = m.soundStart + double(i) / m.audioRate;
            break;
        }
    }
    if (flashAt >= 0 && clickAt >= 0) {
        r.avFound = true;
        r.avOffsetMs = (clickAt - flashAt) * 1000.0;
    }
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

Result runZorvik(int w, int h, double seconds, pid_t xpid) {
    Result r;
    r.who = "zorvik";
    TempDir home;
    const std::string target = home.path() + "/bench.mp4";
    writeProfile(home.path(), {{"loc1", "0,0"},
                               {"loc2", std::to_string(w - 1) + "," + std::to_string(h - 1)},
                               {"frame_rate", std::to_string(kFps)},
                               {"quality", std::to_string(kQuality)},
                               {"show_cursor", "1"},
                               {"scale_to", "none"}});
    TestDisplay screen;
    Process app({ZORVIK_EXE, "-t", target}, {"HOME=" + home.path()}, home.path() + "/log");
    Window win = screen.waitFor("Quendrix Zorvik", 20000);
    if (!win) {
        std::fprintf(stderr, "zorvik did not start\n");
        return r;
    }
    testpattern::PatternProcess pattern(ZORVIK_TESTPATTERN, {"--geometry", std::to_string(w) + "x" + std::to_string(h) + "+0+0", "--fps", std::to_string(kPatternFps)});
    pattern.waitReady();
    ClickPlayer clicks;
    sleepMs(500);
    screen.focus(win);
    sleepMs(300);
    const double cpu0 = cpuSeconds(app.pid()), x0 = cpuSeconds(xpid);
    const auto t0 = std::chrono::steady_clock::now();
    screen.press(XK_F5, 150);
    sleepMs(2000);
    clicks.want = true;
    flash(pattern);
    sleepMs(int(seconds * 1000) - 2150 - 150);
    screen.focus(win);
    screen.press(XK_F6, 150);
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu1 = cpuSeconds(app.pid()), x1 = cpuSeconds(xpid);
    r.peak = peakMiB(app.pid());
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    sleepMs(500);
    if (app.stop(SIGTERM, 30000) != 0) std::fprintf(stderr, "zorvik did not end cleanly\n");
    pattern.stop();
    r.cpuPerSecond = ((cpu1 - cpu0) + (x1 - x0)) / r.seconds;
    analyse(r, target, w, h);
    return r;
}

Result runFfmpeg(int w, int h, double seconds, pid_t xpid) {
    Result r;
    r.who = "ffmpeg";
    TempDir dir;
    const std::string target = dir.path() + "/bench.mp4";
    testpattern::PatternProcess pattern(ZORVIK_TESTPATTERN, {"--geometry", std::to_string(w) + "x" + std::to_string(h) + "+0+0", "--fps", std::to_string(kPatternFps)});
    pattern.waitReady();
    ClickPlayer clicks;
    sleepMs(500);
    // The settings the recorder gives its encoders at this quality.
    const std::string vrate = std::to_string(500 * w * (kQuality + 1));
    const std::string arate = std::to_string(32000 * kQuality);
    const std::string display = std::string(std::getenv("DISPLAY")) + "+0,0";
    Process ff({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate",
                std::to_string(kFps), "-video_size", std::to_string(w) + "x" + std::to_string(h), "-draw_mouse", "1",
                "-i", display, "-f", "pulse", "-i", "zorvik_out.monitor", "-t", std::to_string(seconds), "-c:v",
                "libx264", "-preset", SMediaWriter::kH264Preset, "-pix_fmt", "yuv420p", "-g", "12", "-b:v", vrate, "-c:a", "aac",
                "-b:a", arate, "-ar", "48000", "-ac", "2", target},
               {}, dir.path() + "/log");
    const double cpu0 = 0, x0 = cpuSeconds(xpid);
    const auto t0 = std::chrono::steady_clock::now();
    sleepMs(2000);
    clicks.want = true;
    flash(pattern);
    double peak = 0, cpu1 = 0, x1 = 0;
    while (ff.running()) {
        peak = std::max(peak, peakMiB(ff.pid()));
        const double c = cpuSeconds(ff.pid());
        if (c > 0) {
            cpu1 = c;
            x1 = cpuSeconds(xpid);
        }
        sleepMs(200);
    }
    const auto t1 = std::chrono::steady_clock::now();
    pattern.stop();
    r.seconds = std::min(seconds, std::chrono::duration<double>(t1 - t0).count());
    r.peak = peak;
    r.cpuPerSecond = ((cpu1 - cpu0) + (x1 - x0)) / r.seconds;
    analyse(r, target, w, h);
    r.seconds = seconds;
    r.expected = size_t(seconds * kFps + 0.5);
    return r;
}

void print(int w, int h, const Result& r) {
    // A repeated picture costs the encoder almost nothing, so the CPU time
    // per distinct picture compares recorders that repeat different amounts.
    const size_t distinct = r.written > size_t(r.duplicated) ? r.written - size_t(r.duplicated) : 0;
    const double msPerDistinct = distinct ? r.cpuPerSecond * r.seconds * 1000.0 / double(distinct) : 0;
    std::printf("%-7s %4dx%-4d  %6.2f s  expected %5zu  written %5zu  dropped %4d  duplicated %4d  "
                "cpu %5.3f s/s  %5.1f ms per distinct picture  peak %7.1f MiB  a/v %s\n",
                r.who.c_str(), w, h, r.seconds, r.expected, r.written, r.dropped, r.duplicated, r.cpuPerSecond,
                msPerDistinct, r.peak, r.avFound ? (std::to_string(int(r.avOffsetMs)) + " ms").c_str() : "n/a");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 30.0;
    const pid_t xpid = xServerPid();
    if (xpid <= 0) std::fprintf(stderr, "the X server's process was not found: its CPU share is left out\n");
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        print(w, h, runZorvik(w, h, seconds, xpid));
        print(w, h, runFfmpeg(w, h, seconds, xpid));
    }
    return 0;
}
