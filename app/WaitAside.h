#pragma once
#include <functional>

class wxTimer;

// Runs work on a thread of its own (on this one when no thread can be
// started) and returns once it has ended, throwing again what it threw: a
// file saved at the stop may take long to reach a slow disk. With draw set,
// the windows are kept drawn meanwhile: only drawing, sizing and the like
// are handled, no key or click, the timer hold (if any) is held, and a
// window the user closes stays (a forced close, as on a signal, goes on).
// Once the X display is lost nothing is drawn.
void waitAside(const std::function<void()>& work, bool draw, wxTimer* hold = nullptr);

// Whether a waitAside is under way (a signal handled while it draws the
// windows comes in between).
bool waitingAside();

// Runs then once no waitAside is under way: now when none is, else from the
// event loop once the last one under way has returned to its caller.
void afterWaitsAside(std::function<void()> then);

// For a way out that never returns to the waits under way (their callers'
// steps after them never run): waits until their work has ended.
void finishWorkAside();
