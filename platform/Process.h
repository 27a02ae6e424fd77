#pragma once
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Called on the thread that waits for a started program, with its status as
// waitpid gives it.
using ProcessEnd = std::function<void(int status)>;

// Starts argv[0] (looked up on PATH when it has no "/") with exactly these
// arguments, without a shell, in its own session, with descriptors above 2
// closed. Returns at once; the child is reaped in the background when it
// ends (then onEnd, when given, is told how). Returns the process id, or -1
// with the system's text in *error.
int spawnDetached(const std::vector<std::string>& argv, std::string* error, ProcessEnd onEnd = {});

// Opens an absolute path or an http(s) address with the desktop's
// associated program (xdg-open, given the target as its only argument).
int openWithDesktop(const std::string& target, std::string* error, ProcessEnd onEnd = {});

// Why the opener of openWithDesktop failed, from its end status; "" when it
// did not.
std::string openFailure(int status);

}  // namespace platform
