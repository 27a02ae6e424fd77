#pragma once
#include <string>
#include <vector>

// File tests, listings, copying and path text. Only copyFile throws.
class FileHelper {
public:
    // True when a file or folder of exactly this name exists.
    static bool fileExists(const std::string& path);
    // Copies src to dst; returns the bytes copied. Throws OMException
    // ("can't open " + path) when a file cannot be opened, and on any failed
    // write (the partial destination is removed).
    static int copyFile(const std::string& src, const std::string& dst);
    static std::string dirFromPath(const std::string& path);
    static std::string dirUp(const std::string& path);
    // Names of the plain files in dir matching pattern (* and ?, letter case
    // ignored), sorted.
    static std::vector<std::string> getFileList(const std::string& dir, const std::string& pattern);
    // Names of the folders in dir matching pattern, not starting with ".", sorted.
    static std::vector<std::string> getDirList(const std::string& dir, const std::string& pattern);
    // Runs of "/" and "\" become one separator: "\" when style is empty, else "/".
    static std::string normalizePath(const std::string& path, const std::string& style);
    // Whether the path can be written, without truncating an existing file
    // and without leaving behind a file the probe created. Only a plain file
    // (or a new one) can: never blocks on a FIFO.
    static bool canWrite(const std::string& path);
    // Why the path cannot be written ("" when it can), by the same probe: for
    // example "the folder /a/b does not exist", "it is a folder" or "not a
    // regular file" (a FIFO, device or socket). A target that is a
    // symbolic link is followed as followLinks does.
    static std::string whyNotWritable(const std::string& path);
    // Follows the symbolic links at the end of path into resolved (path
    // itself when it is none): only links that belong to the user or to the
    // owner of their folder, the rule of the kernel's link protection, which
    // a system may lack and which never covers a folder shared without the
    // sticky bit. Returns why a link is not followed ("" when none is).
    static std::string followLinks(const std::string& path, std::string& resolved);
    // Writes content to path; with keep, an existing path is left alone.
    // Returns whether the content was written completely.
    static bool writeFile(const std::string& path, const std::string& content, bool keep);
    static std::string replaceAll(const std::string& s, const std::string& from, const std::string& to);
    // Shell-style match of * and ?, letter case ignored.
    static bool matchPattern(const std::string& name, const std::string& pattern);
};
