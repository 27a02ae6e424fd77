#pragma once
#include <string>

namespace platform {

// The user's home folder: $HOME, else the password database entry.
std::string homeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string configFolder();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string dataFolder();
// A folder of the user's own for files that live only while the user's
// programs run (locks): $XDG_RUNTIME_DIR when it is an absolute path to a
// folder of the user's, else /tmp/zorvik-<uid>, made when missing. Either
// must be a folder (not a link) that belongs to the user and that no one
// else may enter; "" when there is none such.
std::string runtimeFolder();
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
