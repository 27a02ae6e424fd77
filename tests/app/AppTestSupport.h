#pragma once
// In-process support for tests of the main window: a temporary home, the
// toolkit started on the test display, an event pump and a recorder of the
// message boxes the program shows. Settings files, file reading and XTest
// input come from tests/app/E2ESupport.h.
#include <string>
#include <vector>

namespace apptest {

// The temporary home of this test process (HOME points at it).
const std::string& home();
// The settings folder and file of the recorder in that home.
std::string profileDir();
std::string profileFile();

// Runs the toolkit's events for ms milliseconds.
void pump(int ms);
// Runs events until done() is true or ms have passed; returns done().
template <typename F>
bool pumpUntil(F done, int ms);

// Message boxes shown since the last call (texts), answered with OK/Yes.
std::vector<std::string> takeBoxes();

// Files of this process may grow to at most `bytes` while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit() { lift(); }
    void lift();

private:
    bool set_ = false;
    unsigned long old_ = 0;
};

}  // namespace apptest

#include <chrono>
template <typename F>
bool apptest::pumpUntil(F done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump(10);
    }
    return true;
}
