#pragma once
#include <string>

// Opening things with the desktop's associated programs.
class GXPlatform {
public:
    // Opens a file or folder (a relative path is taken from the current
    // folder) or an http(s) address. Other addresses are refused. Returns
    // whether the opener was started.
    static bool shellExecute(const std::string& target);
    // The absolute form of a path or http(s) address, or "" when refused.
    static std::string openTarget(const std::string& target);
};
