/*
 * Turns a path or address into a target the desktop opener accepts, starts the opener, and
 * collects failures that arrive later. openTarget checks the target and makes it absolute.
 * startOpener launches the opener with a callback that stores a failure text under a mutex, and
 * takeOpenFailures drains those texts. shellExecute chains openTarget and startOpener and explains
 * a refusal.
 */
#include "gx/GXPlatform.h"

#include <unistd.h>

#include <mutex>

#include "core/ParseHelper.h"
#include "platform/Process.h"

std::string GXPlatform::openTarget(const std::string& target) {
    // An empty target or one with an embedded NUL is refused.
    if (target.empty() || target.find('\0') != std::string::npos) return "";
    if (ParseHelper::startsWith(target, "http://", true) || ParseHelper::startsWith(target, "https://", true))
        return target;
    // Any other scheme ("file:", "mailto:", ...) is refused.
    size_t colon = target.find("://");
    if (colon != std::string::npos && target.find('/') > colon) return "";
    if (target[0] == '/') return target;
    // The working folder is read into a 4096-byte buffer; if getcwd fails the target is refused,
    // and the string is then cut at the first NUL.
    std::string cwd(4096, '\0');
    if (!getcwd(cwd.data(), cwd.size())) return "";
    cwd.resize(cwd.find('\0'));
    // No separator is added after the root folder, so "/" and "a" give "/a", while "/home" and "a"
    // give "/home/a".
    return cwd + (cwd.size() > 1 ? "/" : "") + target;
}

namespace {

struct OpenFailures {
    std::mutex lock;
    std::vector<std::string> texts;
};

// Kept past the end of main: an opener's waiting thread may still report.
OpenFailures& openFailures() {
    static auto* failures = new OpenFailures;
    return *failures;
}

}  // namespace

int GXPlatform::startOpener(const std::string& target, std::string* error) {
    return platform::openWithDesktop(target, error, [target](int status) {
        // An empty text from openFailure means the status is not a failure, so nothing is
        // recorded.
        const std::string why = platform::openFailure(status);
        if (why.empty()) return;
        OpenFailures& f = openFailures();
        std::lock_guard<std::mutex> guard(f.lock);
        f.texts.push_back("Can't open " + target + ": " + why);
    });
}

std::vector<std::string> GXPlatform::takeOpenFailures() {
    OpenFailures& f = openFailures();
    std::lock_guard<std::mutex> guard(f.lock);
    std::vector<std::string> out;
    // Swapping leaves the store empty, so each text is returned only once.
    out.swap(f.texts);
    return out;
}

bool GXPlatform::shellExecute(const std::string& target, std::string* error) {
    const std::string t = openTarget(target);
    // This preset reason stays when openTarget refuses the target; startOpener may replace it with
    // its own error, and error is written only when nothing was started.
    std::string why = target.empty() ? "the name is empty" : "only files, folders and http(s) addresses open";
    const bool started = !t.empty() && startOpener(t, &why) > 0;
    if (!started && error) *error = why;
    return started;
}
