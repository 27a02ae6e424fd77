#pragma once
#include <functional>

class wxTimer;

// Runs work on a thread of its own (on this one when no thread can be
// started) and returns once it has ended, throwing again what it threw: a
// file saved at the stop may take long to reach a slow disk. With draw set,
// the windows are kept drawn meanwhile: only drawing, sizing and the like
// are handled, no key or click, the timer hold (if any) is held, and a
// window the user closes stays (a forced close, as on a signal, goes on).
void waitAside(const std::function<void()>& work, bool draw, wxTimer* hold = nullptr);
