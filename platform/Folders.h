#pragma once
#include <string>

namespace platform {

// The user's home folder: $HOME, else the password database entry.
std::string homeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string configFolder();
// The XDG documents folder (user-dirs.dirs or $XDG_DOCUMENTS_DIR) when it
// exists, else ~/Documents when it exists, else the home folder.
std::string documentsFolder();
// The folder of the running program's file (from /proc/self/exe).
std::string programFolder();
// Where programs are installed by hand.
std::string programsFolder();

// Creates one folder level with the given mode; true when it exists afterwards.
bool makeFolder(const std::string& path, unsigned mode);
// Creates the folder and every missing parent with the given mode.
bool makeFolders(const std::string& path, unsigned mode);
bool isFolder(const std::string& path);

}  // namespace platform
