#include "core/FreeName.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/OMException.h"
#include "core/StagedFile.h"

namespace {

constexpr size_t kNameMax = 255;
// No number past this is tried: a folder that says every name is taken is
// not searched without end.
constexpr int64_t kLastNumber = int64_t(1) << 62;
// Names tried, at most: the path, then names found free, each of which
// another program may take before the commit.
constexpr int kMostTries = 16;
constexpr const char* kNoneFree = "no free name was found (every name tried is taken)";

// 1 when nothing has the name, 0 when something does, -1 when that cannot
// be told (errno says why).
int isFree(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) return 0;
    return errno == ENOENT ? 1 : -1;
}

// A number above taken (whose name is taken) whose name is free: steps that
// double until a name is free, then halves back to the first free one after
// the last taken, so that a long run of taken names costs a few looks.
// 0 when none is found; err then says why (0: every number tried is taken).
int64_t freeNumberAfter(const std::string& path, int64_t taken, int& err) {
    int64_t free = 0;
    for (int64_t step = 1; !free; step *= 2) {
        if (step > kLastNumber - taken) return 0;
        const int64_t n = taken + step;
        const int seen = isFree(freeNameCandidate(path, n));
        if (seen < 0) {
            err = errno;
            return 0;
        }
        if (seen)
            free = n;
        else
            taken = n;
    }
    while (free - taken > 1) {
        const int64_t mid = taken + (free - taken) / 2;
        const int seen = isFree(freeNameCandidate(path, mid));
        if (seen < 0) {
            err = errno;
            return 0;
        }
        (seen ? free : taken) = mid;
    }
    return free;
}

}  // namespace

std::string freeNameCandidate(const std::string& path, int64_t number) {
    if (number == 0) return path;
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string base = path.substr(start);
    const size_t dot = base.rfind('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    std::string stem = base.substr(0, base.size() - ext.size());
    const std::string mark = "-" + std::to_string(number);
    // Within a file name's length, never cut inside a UTF-8 character.
    while (!stem.empty() && stem.size() + mark.size() + ext.size() > kNameMax) {
        stem.pop_back();
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
        if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0xC0) stem.pop_back();
    }
    return path.substr(0, start) + stem + mark + ext;
}

std::string writeToFreeName(const std::string& path, int64_t bytes, const std::function<bool(StagedFile&)>& fill) {
    int err = 0;
    int64_t n = 0;
    for (int tries = 0; tries < kMostTries; ++tries) {
        const std::string name = freeNameCandidate(path, n);
        // Taken: whatever it is (a file, a link, a FIFO), it is not touched.
        const int seen = isFree(name);
        if (seen < 0) {
            err = errno;
            break;
        }
        if (seen) {
            StagedFile file;
            file.inspectExact(name);
            if (!file.create(0666)) {
                err = errno;
                break;
            }
            const bool ok = file.reserve(bytes) && fill(file) && file.commitNew(true);
            err = errno;
            file.close();
            if (ok) return name;
            if (err != EEXIST) break;
            err = 0;  // taken meanwhile
        }
        n = freeNumberAfter(path, n, err);
        if (!n) break;
    }
    throw OMException("can't write a new file beside " + path + ": " + (err ? std::strerror(err) : kNoneFree));
}
