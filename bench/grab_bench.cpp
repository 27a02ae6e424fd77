// Screen grab speed: frames per second of grab + stretch (+ cursor) of the
// whole 1920x1080 screen and of smaller regions, and of the direct BGRX grab
// (the screen's own rows, no conversion), while the test pattern
// animates over the whole screen. Needs an X display:
//   bash -c 'source scripts/session.sh; session_start; build/bench/grab_bench; session_stop'
#include "platform/CursorOverlay.h"
#include "platform/ScreenGrabber.h"
#include "platform/X11Display.h"
#include "tests/tools/PatternProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Case {
    const char* name;
    int x, y, w, h, outW, outH;
    bool shm, cursor;
    bool direct = false;  // grabBgrx: the rows as the screen holds them
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::stod(argv[1]) : 2.0;
    auto dpy = platform::openDisplay();
    if (!dpy) {
        std::fprintf(stderr, "grab_bench: no X display\n");
        return 1;
    }
    platform::ScreenGrabber probe(dpy.get());
    const int W = probe.screenWidth(), H = probe.screenHeight();
    std::string geometry = std::to_string(W) + "x" + std::to_string(H) + "+0+0";
    testpattern::PatternProcess pattern(ZORVIK_TESTPATTERN, {"--geometry", geometry, "--fps", "30"});
    if (!pattern.waitReady()) {
        std::fprintf(stderr, "grab_bench: the test pattern did not start\n");
        return 1;
    }

    const Case cases[] = {
        {"full screen, same size", 0, 0, W, H, W, H, true, false},
        {"full screen, same size, cursor", 0, 0, W, H, W, H, true, true},
        {"full screen, direct BGRX", 0, 0, W, H, W, H, true, false, true},
        {"full screen, direct BGRX, cursor", 0, 0, W, H, W, H, true, true, true},
        {"full screen to 1280x720", 0, 0, W, H, 1280, 720, true, false},
        {"full screen to 2x2 (reading alone)", 0, 0, W, H, 2, 2, true, false},
        {"1280x720 region, same size", 100, 100, 1280, 720, 1280, 720, true, false},
        {"640x480 region to 320x240", 100, 100, 640, 480, 320, 240, true, false},
        {"full screen, same size, XGetImage", 0, 0, W, H, W, H, false, false},
    };
    std::printf("screen %dx%d, %.1f s per case\n", W, H, seconds);
    std::printf("%-36s %10s %10s %10s\n", "case", "frames/s", "mean ms", "max ms");
    for (const Case& c : cases) {
        platform::ScreenGrabber grabber(dpy.get(), c.shm);
        platform::CursorOverlay cursor(dpy.get());
        std::vector<uint8_t> out(size_t(c.outW) * size_t(c.outH) * 3);
        double scaleX = double(c.outW) / c.w, scaleY = double(c.outH) / c.h;
        grabber.grab(c.x, c.y, c.w, c.h, out.data(), c.outW, c.outH);  // warm up
        int frames = 0, failed = 0;
        double maxMs = 0;
        auto start = Clock::now();
        while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
            auto t0 = Clock::now();
            bool ok;
            if (c.direct) {
                platform::PixelRows rows;
                ok = grabber.grabBgrx(c.x, c.y, c.w, c.h, rows);
                if (ok && c.cursor) cursor.draw(rows, c.x, c.y, 1.0, 1.0);
            } else {
                ok = grabber.grab(c.x, c.y, c.w, c.h, out.data(), c.outW, c.outH);
                if (c.cursor) cursor.draw(out.data(), c.outW, c.outH, c.x, c.y, scaleX, scaleY);
            }
            if (!ok) ++failed;
            maxMs = std::max(maxMs,
                             std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            ++frames;
        }
        double total = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%-36s %10.1f %10.2f %10.2f\n", c.name, frames / total, 1000.0 * total / frames,
                    maxMs);
        // A failed grab reads little or nothing: its speed means nothing.
        if (failed) std::printf("  %d of %d grabs failed\n", failed, frames);
    }
    return 0;
}
