#pragma once
#include <cstdint>
#include <functional>
#include <string>

class StagedFile;

// Writes a new file at a free name: path itself when nothing has that name,
// else "<name>-1.<ext>", "<name>-2.<ext>", ... in the same folder. Nothing
// that has a name is ever replaced or written through (not even a link),
// and the file gets its name only once complete (a StagedFile), so a
// failure leaves no part of it behind. fill writes the content into the
// file given, from its start (false with errno set on a failure); bytes is
// its length, made sure of first. Returns the name written; throws
// OMException ("can't write a new file beside <path>: <why>").
std::string writeToFreeName(const std::string& path, int64_t bytes, const std::function<bool(StagedFile&)>& fill);

// The names writeToFreeName tries for path, in order (number 0 is path).
std::string freeNameCandidate(const std::string& path, int number);
