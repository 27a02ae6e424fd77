/*
 * Finds the user's folders: the XDG variables when they hold absolute paths, otherwise fixed
 * places under the home folder. documentsFolder also parses user-dirs.dirs in the config folder.
 * runtimeFolder accepts only a folder owned by the effective user with no group or other
 * permissions, making one under /tmp when needed. makeFolder and makeFolders create folders and
 * count an existing folder as success.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace platform {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Expands a user-dirs.dirs value: "$HOME/Documents" or an absolute path.
std::string expandUserDir(std::string v, const std::string& home) {
    // Example: "\"$HOME/Docs\"" loses its quotes, and the $HOME prefix becomes the home folder,
    // giving home + "/Docs". A result that is not absolute returns "" so the caller falls back.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    if (v.empty() || v[0] != '/') return std::string();
    return v;
}

std::string userDirsDocuments(const std::string& home) {
    // A missing or unreadable file makes the first getline fail, so the result is "".
    std::ifstream in(configFolder() + "/user-dirs.dirs");
    std::string line, found;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const std::string key = "XDG_DOCUMENTS_DIR=";
        // found is overwritten on each match, so the last XDG_DOCUMENTS_DIR line in the file wins.
        if (line.compare(start, key.size(), key) == 0) found = expandUserDir(line.substr(start + key.size()), home);
    }
    return found;
}

}  // namespace

std::string homeFolder() {
    std::string h = env("HOME");
    if (!h.empty()) return h;
    // An unset or empty HOME falls back to the password entry; without either, "/" is used.
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string configFolder() {
    std::string c = env("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG base directory rules require.
    if (!c.empty() && c[0] == '/') return c;
    return homeFolder() + "/.config";
}

std::string dataFolder() {
    std::string d = env("XDG_DATA_HOME");
    if (!d.empty() && d[0] == '/') return d;
    return homeFolder() + "/.local/share";
}

namespace {

// A folder (not a link) of the effective user that only that user may enter.
bool privateFolder(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so a link fails S_ISDIR. A mode & 077 of 0 means the group and
    // others have no rights at all.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

std::string runtimeFolder() {
    const std::string run = env("XDG_RUNTIME_DIR");
    if (!run.empty() && run[0] == '/' && privateFolder(run)) return run;
    // mkdir does not follow a link put at the name; the check refuses
    // whatever another user made there.
    const std::string own = "/tmp/zorvik-" + std::to_string(geteuid());
    // An existing name is not an error here; privateFolder then decides whether it may be used.
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return "";
    return privateFolder(own) ? own : "";
}

std::string documentsFolder() {
    const std::string home = homeFolder();
    std::string d = expandUserDir(env("XDG_DOCUMENTS_DIR"), home);
    if (d.empty()) d = userDirsDocuments(home);
    // The variable is tried before the file, and either answer is used only when the folder
    // exists.
    if (!d.empty() && isFolder(d)) return d;
    if (isFolder(home + "/Documents")) return home + "/Documents";
    return home;
}

std::string programFolder() {
    std::string buf(4096, '\0');
    // readlink does not add a terminator and may fill the buffer, so size-1 leaves room; the
    // string is cut to the n bytes read. Example: "/usr/bin/app" gives "/usr/bin", and "/app"
    // gives "/".
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return ".";
    buf.resize(size_t(n));
    size_t slash = buf.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : buf.substr(0, slash);
}

std::string programsFolder() { return "/opt"; }

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolder(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (mkdir(path.c_str(), mode_t(mode)) == 0) return true;
    // An existing name counts as success only when it is a folder, not a file.
    return errno == EEXIST && isFolder(path);
}

bool makeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (isFolder(path)) return true;
    // Starting at 1 skips the leading slash. Each prefix before a slash is made in turn: "/a/b/c"
    // makes "/a" and "/a/b", and the last step makes "/a/b/c". A trailing slash makes the last
    // step find the folder already there.
    for (size_t pos = 1; pos < path.size(); ++pos) {
        if (path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (!isFolder(part) && !makeFolder(part, mode)) return false;
    }
    return makeFolder(path, mode);
}

}  // namespace platform
