#pragma once
#include <sys/stat.h>

#include <string>

extern "C" {
#include <libavformat/avio.h>
}

#include "core/UniqueFd.h"

// The file a recording goes into, written through one descriptor that
// FFmpeg reaches by an I/O context of its own: nothing reopens it by name.
//
// The recording is made as a new file beside the target, with an
// unpredictable name and never through a symbolic link, and put in the
// target's place by a rename once its header is written, so an earlier file
// stays whole until then. A rename replaces whatever has the target's name
// by then (a symbolic link itself, never the file it leads to). The new file
// gets an earlier file's mode and owner on the descriptor first.
//
// The target is written directly instead when, as it was first looked at,
// it was a symbolic link (a plain open, which the kernel's link protection
// covers), a file with further hard links, a file whose owner cannot be
// kept, or when its folder takes no new file. Only a plain file is written.
class RecordingFile {
public:
    RecordingFile() = default;
    ~RecordingFile() { close(); }
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Looks at the target (without following a link) before anything else
    // is set up; closes a file still open.
    void inspect(const std::string& path);
    // Makes the file for the target last inspected, first removing stale
    // staged files of that target that the user owns. False when no file
    // can be made or what would be written is no plain file.
    bool create();
    // The I/O context over the file while it is open, else null.
    AVIOContext* io() const { return io_; }
    // Puts a staged file in the target's place (nothing to do for a target
    // written directly). False when that fails; the staged file is removed.
    bool commit();
    // Flushes and closes the file; a staged file not yet put in place is
    // removed. False when the last writes or the close failed.
    bool close();

    // Whether name is a staged file of the target named base.
    static bool isStageOf(const std::string& name, const std::string& base);

private:
    bool stage(bool& tryDirect);
    bool openDirect(bool followLink);
    void removeStale();
    bool makeIo();
    static int writePacket(void* opaque, uint8_t* buf, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    std::string path_, base_;
    bool existed_ = false, wasLink_ = false;
    struct stat seen_ {};
    UniqueFd folder_;       // the target's folder, for the staged file's operations
    UniqueFd fd_;
    std::string staged_;    // the staged file's name in folder_; empty once in place or when direct
    AVIOContext* io_ = nullptr;
};
