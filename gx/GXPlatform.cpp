#include "gx/GXPlatform.h"

#include <unistd.h>

#include "core/ParseHelper.h"
#include "platform/Process.h"

std::string GXPlatform::openTarget(const std::string& target) {
    if (target.empty() || target.find('\0') != std::string::npos) return "";
    if (ParseHelper::startsWith(target, "http://", true) || ParseHelper::startsWith(target, "https://", true))
        return target;
    // Any other scheme ("file:", "mailto:", ...) is refused.
    size_t colon = target.find("://");
    if (colon != std::string::npos && target.find('/') > colon) return "";
    if (target[0] == '/') return target;
    std::string cwd(4096, '\0');
    if (!getcwd(cwd.data(), cwd.size())) return "";
    cwd.resize(cwd.find('\0'));
    return cwd + (cwd.size() > 1 ? "/" : "") + target;
}

bool GXPlatform::shellExecute(const std::string& target) {
    const std::string t = openTarget(target);
    if (t.empty()) return false;
    std::string error;
    return platform::openWithDesktop(t, &error) > 0;
}
