#pragma once
#include <string>
#include <vector>

// Opening things with the desktop's associated programs.
class GXPlatform {
public:
    // Opens a file or folder (a relative path is taken from the current
    // folder) or an http(s) address. Other addresses are refused. Returns
    // whether the opener was started; when not, *error says why. An opener
    // that fails later leaves a text for takeOpenFailures.
    static bool shellExecute(const std::string& target, std::string* error = nullptr);
    // Starts the opener of an absolute path or http(s) address, as
    // shellExecute does; -1 when it could not be started.
    static int startOpener(const std::string& target, std::string* error);
    // "Can't open <target>: <why>" for each opener that failed after it was
    // started, oldest first, each once. Any thread may call it.
    static std::vector<std::string> takeOpenFailures();
    // The absolute form of a path or http(s) address, or "" when refused.
    static std::string openTarget(const std::string& target);
};
