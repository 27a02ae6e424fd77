#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "core/UniqueFd.h"

// A file written as a new file of its own beside its target, with an
// unpredictable name and never through a symbolic link, and put in the
// target's place by a rename once it is complete: an earlier file stays
// whole until then. A rename replaces whatever has the target's name by then
// (a symbolic link itself, never the file it leads to). The new file gets an
// earlier file's mode, and its owner where that can be given (as root); an
// earlier file of another user is otherwise replaced by one of the user's
// own.
//
// A target that is a symbolic link is followed when the link belongs to the
// user or to its folder's owner (each link of a chain); the file it leads to
// is then the one replaced, and the link stays. Links of others are refused.
// A file with further hard links is replaced like any other (its other names
// keep the earlier file), unless setWriteIntoLinked asks otherwise.
//
// The target is written directly (its descriptor, emptied by clear) when it
// is a file of the user's whose group cannot be kept, or when its folder
// takes no new file. Only a plain file is written.
//
// A staged file that a writer left behind (the program killed, the power
// lost before the rename reached the disk) may hold a whole recording: it is
// kept while it holds anything. Only empty ones, a minute old and no longer
// locked by their writer, are removed by the next file of that target.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile() { close(); }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Looks at the target before anything else is set up, following links
    // as above; closes a file still open. Returns why the target cannot be
    // written ("" when it may be).
    std::string inspect(const std::string& path);
    // Makes the file for the target last inspected (a new file gets mode,
    // less the umask), first removing stale staged files of that target
    // that the user owns. False when no file can be made or what would be
    // written is no plain file; errno then tells why.
    bool create(mode_t mode = 0666);
    int fd() const { return fd_.get(); }
    // Whether writes go straight into the target.
    bool isDirect() const { return fd_ && staged_.empty() && !committed_; }
    // Writes all of data at the file's position; false (errno set) when
    // not all of it could be written.
    bool write(const void* data, size_t size);
    // Makes sure `bytes` fit on the disk before anything is written, where
    // the file system can tell (errno ENOSPC when they do not).
    bool reserve(int64_t bytes);
    // Empties a target written directly; nothing to do for a staged file.
    bool clear();
    // Puts the file in the target's place; with sync, its data reach the
    // disk first and its name after (its folder is synced). False when that
    // fails (errno tells why); close then removes a staged file not yet in
    // place.
    bool commit(bool sync);
    // Makes what was written reach the disk: the file's data, and, once a
    // staged file is in the target's place, its name. False (errno set)
    // when that fails.
    bool sync();
    // Set before create. A target with further hard links, a file shared on
    // purpose (settings kept in a dotfiles folder), is then written into
    // rather than replaced: the content is staged whole first, then copied
    // into the file at the commit and the file cut to its length, so that a
    // write that does not fit leaves it whole.
    void setWriteIntoLinked(bool on) { writeIntoLinked_ = on; }
    // Set before create. Stale staged files of the target are removed even
    // when they hold data: for content the program makes again (settings).
    void setRemoveStaleWithData(bool on) { removeStaleWithData_ = on; }
    // Closes the file; a staged file not yet put in place is removed.
    // False when the close failed.
    bool close();
    // The file written once links were followed.
    const std::string& destination() const { return path_; }

    // As inspect, but path is the file itself: a link at its name is not
    // followed (the rename replaces the link, never what it leads to).
    std::string inspectExact(const std::string& path);
    // As commit, but only onto a name that is free: false with errno EEXIST
    // when something has the name by then, which stays as it is.
    bool commitNew(bool sync);

    // The name of a staged file of the target named base: "." + base (cut
    // to fit a file name) + ".zorvik-" + 16 hexadecimal digits + ".part", a
    // name no one else makes.
    static std::string stageName(const std::string& base);
    // Whether name is a staged file of the target named base.
    static bool isStageOf(const std::string& name, const std::string& base);
    // Staged files younger than this are never taken for stale ones.
    static constexpr int kStaleSeconds = 60;

private:
    // inspect, following the links at the end of path or not.
    std::string look(const std::string& path, bool follow);
    bool stage(mode_t mode);
    bool openDirect();
    void removeStale();
    bool syncFolder();
    bool copyIntoTarget(bool sync);

    std::string path_, base_, folderPath_;
    bool existed_ = false;
    bool committed_ = false;
    bool renamed_ = false;        // a staged file was put in place by a rename
    bool linkedCopy_ = false;     // staged, to be copied into a linked target
    bool writeIntoLinked_ = false;
    bool removeStaleWithData_ = false;
    bool folderSyncable_ = false;  // folder_ can be synced itself
    struct stat seen_ {};
    UniqueFd folder_;     // the target's folder, for the staged file's operations
    UniqueFd fd_;
    std::string staged_;  // the staged file's name in folder_; empty once in place or when direct
};
