#pragma once
// What a test needs of the session it runs in, and why it can't have it.
// scripts/test.sh's private session has all of it; on a caller's own
// display and sound server (ZORVIK_TEST_USE_CALLER_SESSION=1) a test that
// cannot set up what it needs is skipped with the reason these give.
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

#include "tests/tools/ChildProcess.h"

namespace testsession {

// "" when no window manager runs on the display; else why that is in the
// way. A window manager is the one client that redirects the root window's
// children; the root's masks tell, without taking anything from anybody.
inline std::string windowManagerInTheWay() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return "";
    XWindowAttributes a{};
    const bool managed =
        XGetWindowAttributes(d, DefaultRootWindow(d), &a) && (a.all_event_masks & SubstructureRedirectMask);
    XCloseDisplay(d);
    return managed ? "a window manager runs on the test display; the test places and focuses windows itself" : "";
}

// "" when the sound server has the test session's devices: the default
// output "zorvik_out" and the input "zorvik_mic" ("Test_Microphone") with
// its feed "zorvik_mic_in"; else what is missing.
inline std::string testDevicesMissing() {
    std::string out;
    {
        testproc::Pipe p({"pactl", "list", "short", "sinks"}, 'r');
        testproc::Pipe q({"pactl", "list", "short", "sources"}, 'r');
        testproc::Pipe r({"pactl", "get-default-sink"}, 'r');
        for (testproc::Pipe* pipe : {&p, &q, &r}) {
            char buf[4096];
            size_t n;
            while (pipe->file() && (n = fread(buf, 1, sizeof buf, pipe->file())) > 0) out.append(buf, n);
            out += '\n';
        }
    }
    for (const char* want : {"\tzorvik_out\t", "\tzorvik_mic_in\t", "\tzorvik_mic\t", "\nzorvik_out\n"})
        if (out.find(want) == std::string::npos)
            return "the sound server lacks the test devices (the default output zorvik_out, the input zorvik_mic "
                   "and its feed zorvik_mic_in) that scripts/test.sh's own server has";
    return "";
}

}  // namespace testsession
