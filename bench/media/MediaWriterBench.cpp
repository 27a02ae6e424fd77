// Writes RGB24 pictures of a moving pattern with 48 kHz stereo PCM to mp4 at
// 30 fps with SMediaWriter, then has the ffmpeg command line encode the same
// raw input with the same encoder settings, and prints both side by side.
//
// Usage: media_writer_bench [seconds]   (default 8 recorded seconds per run)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/OMException.h"
#include "media/SMediaWriter.h"

extern char** environ;

namespace {

constexpr int kFps = 30;
constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Each picture carries 48000 / 30 = 1600 sample frames, which is 3200 int16 values once both
// channels are interleaved.
constexpr int kPerPicture = kRate / kFps;
// Pictures are picked as i % 60, so only 60 are ever held in memory; at 1920x1080 that is 60 ×
// 6,220,800 bytes, about 373 MB.
constexpr int kDistinctPictures = 60;  // the pattern repeats after two seconds
// Each size and quality is run this many times on each side, and the best figures are kept.
constexpr int kRepeats = 3;

// runCommandLine fills only the first two fields; the last two stay 0 for it.
struct Figures {
    double picturesPerSecond = 0;  // of wall time
    double cpuPerRecorded = 0;     // CPU seconds per recorded second
    double slowestCallMs = 0;      // writer only: the longest writeFrame
    double p99CallMs = 0;          // writer only: 99th percentile of writeFrame
};

// Whole seconds and microseconds are added separately, so user 0.6 s plus system 0.5 s comes to
// 1.1 s.
double cpuSeconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF counts every thread of this process, so any work the writer does on its own threads
// here is counted too.
double selfCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

// A screen-like moving picture: a drifting gradient, a bouncing box and a
// scrolling band of fine detail (text-like noise).
std::vector<std::vector<char>> makePictures(int w, int h) {
    std::vector<std::vector<char>> out(kDistinctPictures, std::vector<char>(size_t(w) * h * 3));
    // A band of 64 rows, each w bytes wide, with its own fixed random texture.
    std::vector<uint8_t> detail(size_t(w) * 64);
    uint32_t seed = 7;
    // The top 8 bits of a linear congruential step above 200 (55 of 256 values, about 21%) give a
    // dark pixel of 20; the rest are light at 235.
    for (auto& d : detail) d = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24) > 200 ? 20 : 235;
    for (int t = 0; t < kDistinctPictures; ++t) {
        char* p = out[size_t(t)].data();
        // Over the 60-picture cycle the box's left edge swings between 0 and w - w/5; for w = 1280
        // at t = 0 it sits at 1024 × 0.5 = 512.
        const int bx = int((w - w / 5) * (0.5 + 0.5 * std::sin(t * 2 * M_PI / kDistinctPictures)));
        const int by = int((h - h / 5) * (0.5 + 0.5 * std::cos(t * 2 * M_PI / kDistinctPictures)));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // (x + 4t) reaches at most w - 1 + 236, which is below w + 240, so r stays under
                // 255 without wrapping; b runs from 128 to 187.
                uint8_t r = uint8_t((x + 4 * t) * 255 / (w + 240)), g = uint8_t(y * 255 / h), b = uint8_t(128 + t);
                if (x >= bx && x < bx + w / 5 && y >= by && y < by + h / 5) r = 250, g = 60, b = 30;
                // The band is applied after the box, so it covers the box; it scrolls 8 pixels per
                // picture and wraps with % w.
                if (y >= h / 2 && y < h / 2 + 64) r = g = b = detail[size_t(y - h / 2) * w + (x + 8 * t) % w];
                char* px = p + (size_t(y) * w + x) * 3;
                // Bytes are stored in R, G, B order, the rgb24 layout that ffmpeg is also told to
                // expect.
                px[0] = char(r), px[1] = char(g), px[2] = char(b);
            }
        }
    }
    return out;
}

// The sound is sized for the whole run: seconds × 48000 × 2 samples.
std::vector<int16_t> makeSound(int seconds) {
    std::vector<int16_t> pcm(size_t(seconds) * kRate * kChannels);
    uint32_t seed = 3;
    for (size_t i = 0; i < pcm.size() / kChannels; ++i) {
        const double tone = 8000 * std::sin(2 * M_PI * 440.0 * double(i) / kRate);
        // >> 20 leaves values 0..4095, so the noise spans -2048..2047; with the tone's ±8000 the
        // sum stays well inside int16.
        const int noise = int((seed = seed * 1664525u + 1013904223u) >> 20) - 2048;
        // The same sample goes to left and right, interleaved as L, R.
        pcm[i * 2] = pcm[i * 2 + 1] = int16_t(tone + noise);
    }
    return pcm;
}

// Each figure is kept on its own (highest rate, lowest costs), so the kept set may mix figures
// from different runs; the first run is simply copied.
void best(Figures& kept, const Figures& f, bool first) {
    if (first) {
        kept = f;
        return;
    }
    kept.picturesPerSecond = std::max(kept.picturesPerSecond, f.picturesPerSecond);
    kept.cpuPerRecorded = std::min(kept.cpuPerRecorded, f.cpuPerRecorded);
    kept.slowestCallMs = std::min(kept.slowestCallMs, f.slowestCallMs);
    kept.p99CallMs = std::min(kept.p99CallMs, f.p99CallMs);
}

Figures runWriter(const std::string& target, int w, int h, int quality, int seconds,
                  const std::vector<std::vector<char>>& pictures, std::vector<int16_t>& pcm) {
    SMediaWriter writer;
    const int total = seconds * kFps;
    const double cpu0 = selfCpu();
    // Timing starts before the file is opened, so opening counts in the wall time.
    const auto t0 = std::chrono::steady_clock::now();
    // Both opening and keep() must succeed, or the whole bench exits.
    if (!writer.openVideoFile(target.c_str(), w, h, kFps, kRate, kChannels, quality) || !writer.keep()) {
        std::fprintf(stderr, "can't open %s\n", target.c_str());
        std::exit(1);
    }
    std::vector<double> calls;
    calls.reserve(size_t(total));
    for (int i = 0; i < total; ++i) {
        const auto c0 = std::chrono::steady_clock::now();
        // writeFrame takes char*, hence the const_cast. Picture i reads audio from offset i × 3200
        // samples, so i = 30 begins exactly one second in; the buffer ends exactly with the last
        // picture.
        writer.writeFrame(const_cast<char*>(pictures[size_t(i % kDistinctPictures)].data()),
                          reinterpret_cast<char*>(pcm.data() + size_t(i) * kPerPicture * kChannels), kPerPicture);
        calls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count());
    }
    // close() falls inside the timed span, so flushing the file counts.
    writer.close();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = selfCpu() - cpu0;
    if (writer.hasFailed()) {
        std::fprintf(stderr, "writer failed: %s\n", writer.getFailure().c_str());
        std::exit(1);
    }
    std::sort(calls.begin(), calls.end());
    // With 240 calls the p99 index is 240 × 99 / 100 = 237; CPU is divided by recorded seconds,
    // not by wall time.
    return {total / wall, cpu / seconds, calls.back(), calls[calls.size() * 99 / 100]};
}

// Feeds pictures at the recording's own pace, as the capture thread does, and
// reports how much of each frame's time the writer takes.
void runPaced(const std::string& target, int w, int h, int quality, int seconds,
              const std::vector<std::vector<char>>& pictures, std::vector<int16_t>& pcm) {
    SMediaWriter writer;
    if (!writer.openVideoFile(target.c_str(), w, h, kFps, kRate, kChannels, quality) || !writer.keep()) std::exit(1);
    const int total = seconds * kFps;
    // 1000000 / 30 truncates to 33333 µs, so pacing runs a hair faster than 30 fps.
    const auto period = std::chrono::microseconds(1000000 / kFps);
    std::vector<double> calls;
    int late = 0;
    // due starts at now, so the first sleep_until returns at once.
    auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_until(due);
        const auto c0 = std::chrono::steady_clock::now();
        writer.writeFrame(const_cast<char*>(pictures[size_t(i % kDistinctPictures)].data()),
                          reinterpret_cast<char*>(pcm.data() + size_t(i) * kPerPicture * kChannels), kPerPicture);
        const auto c1 = std::chrono::steady_clock::now();
        calls.push_back(std::chrono::duration<double, std::milli>(c1 - c0).count());
        // due advances on a fixed schedule and is never reset, so after a late call the next
        // sleeps return at once until the schedule is caught up.
        due += period;
        // due has already moved on, so this counts calls that end after the next frame's slot.
        if (c1 > due) ++late;
    }
    writer.close();
    double sum = 0;
    for (double c : calls) sum += c;
    std::sort(calls.begin(), calls.end());
    // The mean in ms × 30 / 1000 gives the share of a frame; a mean of 10 ms prints 30%.
    std::printf("paced %dx%d q%d at %d fps: writeFrame mean %.1f ms (%.0f%% of a frame), p99 %.1f ms, max %.1f ms, "
                "%d of %d calls ran past the next frame's time\n",
                w, h, quality, kFps, sum / total, 100.0 * sum / total * kFps / 1000.0, calls[calls.size() * 99 / 100],
                calls.back(), late, total);
}

Figures runCommandLine(const std::string& dir, int w, int h, int quality, int seconds,
                       const std::vector<std::vector<char>>& pictures, const std::vector<int16_t>& pcm) {
    const std::string audio = dir + "/sound.raw";
    // Audio goes through a file because stdin carries the video.
    if (FILE* f = std::fopen(audio.c_str(), "wb")) {
        std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), f);
        std::fclose(f);
    }
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // Preset and bit rates come from SMediaWriter's own values, so both sides encode with the same
    // settings.
    const std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-framerate", std::to_string(kFps), "-i", "pipe:0",
        "-f", "s16le", "-ar", std::to_string(kRate), "-ac", std::to_string(kChannels), "-i", audio,
        "-map", "0:v", "-map", "1:a",
        "-c:v", "libx264", "-preset", SMediaWriter::kH264Preset,
        "-b:v", std::to_string(SMediaWriter::videoBitRate(w, quality)), "-g", "12", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", std::to_string(SMediaWriter::audioBitRate(quality)),
        "-ar", std::to_string(kRate), "-ac", std::to_string(kChannels),
        dir + "/cli.mp4"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // The child must not hold the pipe's write end, or ffmpeg would never see end of input.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // The clock starts before the spawn, so ffmpeg's startup counts.
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "can't start ffmpeg\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    const int total = seconds * kFps;
    for (int i = 0; i < total; ++i) {
        const std::vector<char>& p = pictures[size_t(i % kDistinctPictures)];
        size_t done = 0;
        // write may take only part of the buffer, so the loop resumes from where it stopped.
        while (done < p.size()) {
            const ssize_t n = ::write(fds[1], p.data() + done, p.size() - done);
            if (n <= 0) std::exit(1);
            done += size_t(n);
        }
    }
    ::close(fds[1]);
    int status = 0;
    rusage usage{};
    // wait4 returns the child's own resource usage, so the CPU figure covers ffmpeg only, not this
    // process's pipe writes.
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    return {total / wall, cpuSeconds(usage) / seconds};
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument makes atoi return 0, which is raised to 1.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    // Called once, before any writer is made.
    SM_Init();
    // All outputs go into a fresh directory, which is removed at the end.
    char tmpl[] = "/tmp/zorvik-bench.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::vector<int16_t> pcm = makeSound(seconds);

    std::printf("mp4, H.264 (x264 preset %s) + AAC, %d fps, %d Hz stereo, %d s per run, best of %d, %ld CPUs\n",
                SMediaWriter::kH264Preset, kFps, kRate, seconds, kRepeats, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-10s %-3s | %-40s | %-24s | %s\n", "size", "q", "writer: pics/s  cpu s/s  call p99/max ms",
                "ffmpeg: pics/s  cpu s/s", "cpu ratio  speed ratio");
    const int sizes[][2] = {{1280, 720}, {1920, 1080}};
    for (const auto& s : sizes) {
        // Built once per size and shared by every quality and by both sides.
        const auto pictures = makePictures(s[0], s[1]);
        for (int q = 1; q <= 3; ++q) {
            // Best of a few alternating runs of each, as other work on the machine only adds.
            Figures ours, cli;
            for (int r = 0; r < kRepeats; ++r) {
                // Writer and ffmpeg runs alternate, so a slow spell on the machine tends to hit
                // both.
                best(ours, runWriter(dir + "/writer.mp4", s[0], s[1], q, seconds, pictures, pcm), r == 0);
                best(cli, runCommandLine(dir, s[0], s[1], q, seconds, pictures, pcm), r == 0);
            }
            std::printf("%4dx%-5d %-3d | %10.1f  %10.2f  %7.1f/%-7.1f | %10.1f  %10.2f  | %7.2f  %9.2f\n", s[0],
                        s[1], q, ours.picturesPerSecond, ours.cpuPerRecorded, ours.p99CallMs, ours.slowestCallMs,
                        cli.picturesPerSecond, cli.cpuPerRecorded,
                        ours.cpuPerRecorded / cli.cpuPerRecorded, ours.picturesPerSecond / cli.picturesPerSecond);
            // Flushed so each row shows as soon as it is done.
            std::fflush(stdout);
        }
    }
    {
        const auto pictures = makePictures(1920, 1080);
        // The paced run uses only 1920x1080 at quality 2.
        runPaced(dir + "/paced.mp4", 1920, 1080, 2, seconds, pictures, pcm);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
