#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "core/StagedFile.h"

// The file a recording goes into, written through one descriptor that
// FFmpeg reaches by an I/O context of its own: nothing reopens it by name.
// Made as a StagedFile, so an earlier file stays whole until the recording
// is kept; a target written directly gets nothing before that either (what
// comes first is held in memory, then written over it).
class RecordingFile {
public:
    RecordingFile() = default;
    ~RecordingFile() { close(); }
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Looks at the target before anything else is set up; closes a file
    // still open. Returns why it cannot be written ("" when it may be).
    std::string inspect(const std::string& path) { return file_.inspect(path); }
    // Makes the file for the target last inspected. False when no file can
    // be made or what would be written is no plain file.
    bool create();
    // The I/O context over the file while it is open, else null.
    AVIOContext* io() const { return io_; }
    // Puts the file in the target's place: at once when something has been
    // written (or the target is written directly), else right after the
    // first bytes written, so that a file nothing could be written to never
    // replaces the earlier one. Never after a failed write. False when that
    // fails; the earlier file is then left as it was. May be called while
    // another thread writes through io().
    bool commit();
    // Makes what was written reach the disk, and the file's name once it is
    // in the target's place. Call it after the last write has been flushed.
    // False when that fails (errno set).
    bool sync();
    // Flushes and closes the file; one not yet put in place is removed.
    // False when the last writes or the close failed.
    bool close();
    // A descriptor of its own to read the open file, whatever its name
    // becomes (invalid when none is open).
    UniqueFd readBack() const;

private:
    bool makeIo();
    static int writePacket(void* opaque, uint8_t* buf, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    StagedFile file_;
    AVIOContext* io_ = nullptr;
    std::mutex lock_;          // the writes against commit
    bool written_ = false;     // some bytes reached the file
    bool writeFailed_ = false;
    bool commitDue_ = false;   // commit at the next write that succeeds
    // For a target written directly, until commit: the bytes and where the
    // next write goes.
    bool holding_ = false;
    std::vector<uint8_t> held_;
    size_t at_ = 0;
};
