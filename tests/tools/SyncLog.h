#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// What reached the disk, as the calls of a test program show it: linked into
// a test program (tests/tools/SyncLog.cpp), it stands in for write, pwrite,
// fsync, fdatasync, syncfs and renameat of the program's own code, passes
// each on to the kernel, and while logging notes the call, the file (or
// folder) it was about, its result and its thread. Syncs can be made slow.
namespace synclog {

enum class Op { kWrite, kDataSync, kSync, kFileSystemSync, kRename };

struct Event {
    Op op;
    pid_t thread;
    dev_t dev;     // the file written or synced, the file renamed
    ino_t ino;
    bool folder;   // the file is a folder
    int result;    // 0 (or bytes written) on success, -1 on failure
    // A rename: the folder it went into, and its new name there.
    dev_t toDev;
    ino_t toIno;
    std::string toName;
};

// Empties the log and logs from now on.
void start();
// Each sync takes ms longer from now on (0: as the disk takes it), as on a
// slow disk.
void slowSyncs(int ms);
// Stops logging and returns what was logged.
std::vector<Event> stop();

// "" when the log shows that the file now at path (a plain file, reached
// without following links) is on the disk with its name: synced after its
// last write, and its folder synced after the rename that gave it the
// name, if one did. Otherwise what is missing. Each call found is added to
// `calls`, when given, so that a test can check their threads.
std::string whyNotOnDisk(const std::vector<Event>& log, const std::string& path,
                         std::vector<Event>* calls = nullptr);

}  // namespace synclog
