#pragma once
#include <sys/types.h>

#include <vector>

namespace platform {

// The ids of this process's threads.
std::vector<pid_t> threadIds();

// Lowers the scheduling priority (raises the nice value by `by`) of the
// threads of this process that are not in `before`, e.g. the worker threads
// a library started meanwhile, so that they yield to the others. Lowering a
// priority needs no privilege; failures are ignored.
void lowerNewThreads(const std::vector<pid_t>& before, int by);

}  // namespace platform
