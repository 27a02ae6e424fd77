#include "core/FreeName.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/OMException.h"
#include "core/StagedFile.h"

namespace {

constexpr int kMostNames = 100;
constexpr size_t kNameMax = 255;

}  // namespace

std::string freeNameCandidate(const std::string& path, int number) {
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
    int err = EEXIST;
    for (int n = 0; n < kMostNames; ++n) {
        const std::string name = freeNameCandidate(path, n);
        StagedFile file;
        // Taken: whatever it is (a file, a link, a FIFO), it is not touched.
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0) continue;
        if (errno != ENOENT) {
            err = errno;
            break;
        }
        file.inspectExact(name);
        if (!file.create(0666)) {
            err = errno;
            break;
        }
        const bool ok = file.reserve(bytes) && fill(file) && file.commitNew(true);
        err = errno;
        file.close();
        if (ok) return name;
        if (err != EEXIST) break;  // taken meanwhile: the next name
    }
    throw OMException("can't write a new file beside " + path + ": " + std::strerror(err));
}
