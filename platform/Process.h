#pragma once
#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (looked up on PATH when it has no "/") with exactly these
// arguments, without a shell, in its own session, with descriptors above 2
// closed. Returns at once; the child is reaped in the background when it
// ends. Returns the process id, or -1 with the system's text in *error.
int spawnDetached(const std::vector<std::string>& argv, std::string* error);

// Opens an absolute path or an http(s) address with the desktop's
// associated program (xdg-open, given the target as its only argument).
int openWithDesktop(const std::string& target, std::string* error);

}  // namespace platform
