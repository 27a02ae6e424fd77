/*
 * File-system helpers built on POSIX calls: existence tests, sorted folder listings filtered by
 * matchPattern, a byte-for-byte copy, a writability probe and whole-file writes, plus path and
 * text utilities. The probe runs in a fixed order: followLinks resolves the target, whyNotWritable
 * rejects anything that is neither a plain file nor a folder, and only then opens the file without
 * truncating it. When nothing exists at the resolved name, it creates and removes a separately
 * named file instead. Only copyFile throws; the others report failure through their result.
 */
#include "core/FileHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "core/StagedFile.h"

namespace {

// Only A to Z are folded, so case is ignored for ASCII letters alone; every other byte, including
// those of UTF-8 text, must match exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// write may accept fewer bytes than asked, so the loop resumes after the written part. EINTR is
// retried; any other error returns false with errno left as write set it.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Entries of dir matching pattern; wantDirs picks folders or plain files.
std::vector<std::string> listEntries(const std::string& dir, const std::string& pattern, bool wantDirs) {
    std::vector<std::string> out;
    // An empty dir lists the current folder.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!FileHelper::matchPattern(name, pattern)) continue;
        struct stat st {};
        // stat follows links, so a link to a folder is listed as a folder. An entry that vanished
        // or cannot be examined is skipped.
        if (stat((dir + "/" + name).c_str(), &st) != 0) continue;
        bool isDir = S_ISDIR(st.st_mode);
        if (wantDirs != isDir) continue;
        // A leading "." hides folders only; file lists keep such names.
        if (wantDirs && name[0] == '.') continue;
        out.push_back(name);
    }
    closedir(d);
    // The sort is by byte value, so "B" comes before "a".
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

bool FileHelper::fileExists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link reports false.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

int FileHelper::copyFile(const std::string& src, const std::string& dst) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw OMException("can't open " + src);
    // No O_TRUNC here: truncating must wait until the same-file check below has run.
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        throw OMException("can't open " + dst);
    }
    // A file copied onto itself (by any path) is left as it is: emptying the
    // destination first would lose it.
    struct stat from {}, to {};
    // The same device and inode means both names reach one file.
    if (fstat(in, &from) == 0 && fstat(out, &to) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
        ::close(in);
        ::close(out);
        // The file's own size is reported as the count copied, capped at the largest int.
        return from.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : int(from.st_size);
    }
    // Only a regular destination is truncated; a device is written from where open left it.
    if (S_ISREG(to.st_mode) && ftruncate(out, 0) != 0) {
        ::close(in);
        ::close(out);
        throw OMException("can't open " + dst);
    }
    long long total = 0;
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!writeAll(out, buf, size_t(r))) {
            ok = false;
            break;
        }
        total += r;
    }
    ::close(in);
    // Only a regular file is ours to remove; never a device or anything else.
    struct stat st {};
    // This is taken before close, since the descriptor is needed to examine the destination.
    const bool regular = fstat(out, &st) == 0 && S_ISREG(st.st_mode);
    // A failing close counts as a failed copy, because write errors may only surface there.
    if (::close(out) != 0) ok = false;
    if (!ok) {
        if (regular) ::unlink(dst.c_str());
        throw OMException("can't open " + dst);
    }
    // For example, a 3 GiB copy reports 2147483647.
    return total > 0x7FFFFFFF ? 0x7FFFFFFF : int(total);
}

std::string FileHelper::dirFromPath(const std::string& path) { return ParseHelper::dirFromPath(path); }

std::string FileHelper::dirUp(const std::string& path) { return ParseHelper::dirFromPath(path); }

std::vector<std::string> FileHelper::getFileList(const std::string& dir, const std::string& pattern) {
    return listEntries(dir, pattern, false);
}

std::vector<std::string> FileHelper::getDirList(const std::string& dir, const std::string& pattern) {
    return listEntries(dir, pattern, true);
}

std::string FileHelper::normalizePath(const std::string& path, const std::string& style) {
    // Any non-empty style gives "/". For example, "a//b\\c" becomes "a\b\c" with an empty style
    // and "a/b/c" otherwise.
    const char sep = style.empty() ? '\\' : '/';
    std::string out;
    out.reserve(path.size());
    bool prevSep = false;
    for (char c : path) {
        const bool isSep = c == '/' || c == '\\';
        if (!isSep) out += c;
        else if (!prevSep) out += sep;
        prevSep = isSep;
    }
    return out;
}

bool FileHelper::canWrite(const std::string& path) { return whyNotWritable(path).empty(); }

std::string FileHelper::followLinks(const std::string& path, std::string& resolved) {
    // After 40 links, the ELOOP text is returned.
    constexpr int kMaxLinks = 40;
    std::string at = path;
    for (int links = 0; links < kMaxLinks; ++links) {
        struct stat link {};
        // A name that does not exist, or is no link, ends the walk; a missing final name is
        // accepted, since a new file may be made there.
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            resolved = at;
            return "";
        }
        const size_t slash = at.rfind('/');
        // This is the folder holding the link: "a" gives ".", "/x" gives "/", and "/a/b" gives
        // "/a".
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
        struct stat owner {};
        if (::stat(folder.c_str(), &owner) != 0) return std::strerror(errno);
        // A link owned by the effective user, or by the owner of its folder, is followed.
        if (link.st_uid != ::geteuid() && link.st_uid != owner.st_uid)
            return "it is a symbolic link that belongs to another user";
        std::string to(4096, '\0');
        const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
        // A length that fills the buffer may be cut short, and zero is empty, so both are refused.
        if (n <= 0 || size_t(n) >= to.size()) return n < 0 ? std::strerror(errno) : "the symbolic link is unreadable";
        to.resize(size_t(n));
        // A relative target is taken against the link's folder: link "/a/l" pointing at "b"
        // continues at "/a/b".
        at = to[0] == '/' ? to : folder + "/" + to;
    }
    return std::strerror(ELOOP);
}

std::string FileHelper::whyNotWritable(const std::string& target) {
    if (target.empty()) return "the name is empty";
    std::string path;
    const std::string why = followLinks(target, path);
    if (!why.empty()) return why;
    // A FIFO, device or socket is never opened: opening one may block (a
    // FIFO without a reader) or do something (a device). Non-blocking and
    // checked again on the descriptor, in case one was put there meanwhile.
    constexpr const char* kNotPlain = "not a regular file";
    struct stat seen {};
    // A folder passes here on purpose; the open below then fails with EISDIR, which gives its
    // message.
    if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) return kNotPlain;
    // There is neither O_CREAT nor O_TRUNC, so an existing file keeps its content. O_NOFOLLOW
    // applies because links were already resolved, so a link put there since makes open fail.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        return regular ? "" : kNotPlain;
    }
    // errno is saved before any other call can change it.
    int err = errno;
    if (err == ENOENT) {
        // A file of a name of its own, so that the probe never takes the
        // target's name from a file made there meanwhile.
        const size_t slash = path.rfind('/');
        // The probe sits in the target's folder under StagedFile::stageName of the base name: for
        // "/a/b.txt", "/a/" followed by stageName("b.txt").
        const std::string probe = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                                  StagedFile::stageName(slash == std::string::npos ? path : path.substr(slash + 1));
        // O_EXCL never opens an existing file; the file made here is removed at once.
        fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            return "";
        }
        // The probe's error decides the message: ENOENT now means the folder is missing.
        err = errno;
    }
    switch (err) {
        case ENOENT: return "the folder " + dirFromPath(path) + " does not exist";
        case ENOTDIR: return "a part of the path is not a folder";
        case EISDIR: return "it is a folder";
        case EROFS: return "the file system is read-only";
        case EACCES:
        case EPERM: return "permission denied";
        case ENOSPC: return "the disk is full";
        // Opening a FIFO that has no reader for writing without blocking fails with ENXIO.
        case ENXIO: return kNotPlain;
        default: return std::strerror(err);
    }
}

bool FileHelper::writeFile(const std::string& path, const std::string& content, bool keep) {
    // With keep, an existing path returns false without being opened.
    if (keep && fileExists(path)) return false;
    // O_TRUNC replaces existing content, and a link at path is written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, content.data(), content.size());
    if (::close(fd) != 0) ok = false;
    return ok;
}

std::string FileHelper::replaceAll(const std::string& s, const std::string& from, const std::string& to) {
    // An empty from would match at every position, so s is returned unchanged.
    if (from.empty()) return s;
    std::string out;
    size_t pos = 0;
    // The search resumes after each replaced match, so inserted text is never searched again:
    // "aaa" with "aa" to "a" gives "aa".
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos);
        out += to;
    }
    out.append(s, pos, std::string::npos);
    return out;
}

// Trace for "abc" against "a*c": "a" matches, and "*" records starP=1, starN=1. "c" fails against
// "b", so the star takes one more byte (n=2, p=2). "c" then matches and the pattern ends: true.
bool FileHelper::matchPattern(const std::string& name, const std::string& pattern) {
    // Iterative glob with one backtrack point for the last "*".
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        // "?" takes any single byte, so one UTF-8 character of several bytes needs several "?".
        if (p < pattern.size() && (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
