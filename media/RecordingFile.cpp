/*
 * Puts a StagedFile behind a write-only FFmpeg I/O context. The write and seek callbacks work on
 * the file's descriptor under the same lock as commit. For a target written directly, the
 * callbacks keep the bytes in memory at a moving position until commit writes them out. Otherwise
 * the bytes go to the file at once, and a commit asked for before any write runs after the first
 * successful one. close flushes the context before it closes the file.
 */
#include "media/RecordingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
constexpr int kIoBuffer = 64 * 1024;
}  // namespace

// The file of an earlier create is closed first. All write state is reset, so no held bytes or
// pending commit carry over.
bool RecordingFile::create() {
    close();
    if (!file_.create(0666)) return false;
    holding_ = file_.isDirect();
    held_.clear();
    at_ = 0;
    written_ = writeFailed_ = commitDue_ = false;
    if (makeIo()) return true;
    close();
    return false;
}

bool RecordingFile::makeIo() {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return false;
    // The write flag is set, `this` is the opaque pointer for both callbacks, and no read callback
    // is given.
    io_ = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &RecordingFile::writePacket, &RecordingFile::seek);
    if (!io_) av_free(buffer);
    return io_ != nullptr;
}

bool RecordingFile::commit() {
    // What the I/O context still holds goes out with the next writes.
    std::lock_guard<std::mutex> guard(lock_);
    if (!io_ || writeFailed_) return false;
    if (!holding_) {
        // Nothing written yet: commitDue_ asks writePacket to commit after the first bytes reach
        // the file. The call still returns true.
        if (written_) return file_.commit(false);
        commitDue_ = true;
        return true;
    }
    // The lock keeps writePacket from running between these steps. After the held bytes are
    // written, the descriptor is put back at at_, where the context's next write belongs. This may
    // be before the end if the muxer seeked back.
    holding_ = false;
    if (!file_.clear() || !file_.write(held_.data(), held_.size()) || ::lseek(file_.fd(), off_t(at_), SEEK_SET) < 0 ||
        !file_.commit(false))
        return false;
    held_ = {};
    return true;
}

bool RecordingFile::sync() {
    std::lock_guard<std::mutex> guard(lock_);
    return file_.sync();
}

bool RecordingFile::close() {
    bool ok = true;
    if (io_) {
        // The flush comes first so buffered bytes still pass through writePacket. The buffer is
        // freed through io_->buffer, the one the context holds now.
        avio_flush(io_);
        if (io_->error < 0) ok = false;
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    // Bytes still held were never committed and are dropped with the file.
    holding_ = false;
    held_ = {};
    if (!file_.close()) ok = false;
    return ok;
}

UniqueFd RecordingFile::readBack() const {
    if (file_.fd() < 0) return UniqueFd();
    // Through the process's own descriptor: no name is looked up.
    return UniqueFd(::open(("/proc/self/fd/" + std::to_string(file_.fd())).c_str(), O_RDONLY | O_CLOEXEC));
}

int RecordingFile::writePacket(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<RecordingFile*>(opaque);
    std::lock_guard<std::mutex> guard(self->lock_);
    if (self->holding_) {
        // A write at at_ overwrites what is there and grows the buffer only past its end. For
        // example, with 100 bytes held, a seek to 10 and a 4-byte write replace bytes 10 to 13,
        // and the size stays 100. A gap left by a seek past the end is zero-filled by the resize.
        if (self->held_.size() < self->at_ + size_t(size)) self->held_.resize(self->at_ + size_t(size));
        std::memcpy(self->held_.data() + self->at_, buf, size_t(size));
        self->at_ += size_t(size);
        return size;
    }
    if (!self->file_.write(buf, size_t(size))) {
        // writeFailed_ makes every later commit return false.
        self->writeFailed_ = true;
        return AVERROR(errno);
    }
    self->written_ = true;
    if (self->commitDue_) {
        self->commitDue_ = false;
        if (!self->file_.commit(false)) {
            self->writeFailed_ = true;
            return AVERROR(errno);
        }
    }
    return size;
}

int64_t RecordingFile::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<RecordingFile*>(opaque);
    std::lock_guard<std::mutex> guard(self->lock_);
    // AVSEEK_FORCE only asks for the seek to be made; the position is the same without it.
    whence &= ~AVSEEK_FORCE;
    if (self->holding_) {
        const int64_t size = int64_t(self->held_.size());
        if (whence == AVSEEK_SIZE) return size;
        const int64_t to = whence == SEEK_SET ? offset
                         : whence == SEEK_CUR ? int64_t(self->at_) + offset
                         : whence == SEEK_END ? size + offset
                                              : -1;
        // An unknown whence gives -1 and so EINVAL, as does a target before the start. A target
        // past the end is allowed.
        if (to < 0) return AVERROR(EINVAL);
        self->at_ = size_t(to);
        return to;
    }
    const int fd = self->file_.fd();
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}
