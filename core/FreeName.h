#pragma once
#include <cstdint>
#include <functional>
#include <string>

class StagedFile;

// Writes a new file at a free name: path itself when nothing has that name,
// else "<name>-<n>.<ext>" in the same folder, n the first number free after
// a run of taken ones ("-1" when free; "-100" beside "-1" ... "-99"), found
// by steps that double, so that any number of taken names is passed. Nothing
// that has a name is ever replaced or written through (not even a link),
// and the file gets its name only once complete (a StagedFile), so a
// failure leaves no part of it behind. fill writes the content into the
// file given, from its start (false with errno set on a failure); bytes is
// its length, made sure of first. Returns the name written; throws
// OMException ("can't write a new file beside <path>: <why>") when the
// folder takes no file, or when no free name is found (numbers beyond 2^62
// are not tried, and names that others take as they are tried are given up
// after a few).
std::string writeToFreeName(const std::string& path, int64_t bytes, const std::function<bool(StagedFile&)>& fill);

// The name writeToFreeName gives number `number` of path (number 0 is path).
std::string freeNameCandidate(const std::string& path, int64_t number);
