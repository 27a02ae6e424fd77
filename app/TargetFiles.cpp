// The recorder's target files: the lock against a second recorder, where a
// target's name led at the start, the sound held after a failed write (and
// the close and exit that keep it), and a recording whose name was taken.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <wx/defs.h>

#include "app/AppInfo.h"
#include "app/MyFrame.h"
#include "app/WaitAside.h"
#include "core/FileHelper.h"
#include "core/FreeName.h"
#include "core/OMException.h"
#include "core/StagedFile.h"
#include "gx/GXFilePicker.h"
#include "gx/GXMessage.h"
#include "platform/Folders.h"
#include "sound/CSound.h"
#include "sound/WaveFile.h"

namespace {

constexpr const char* kTargetBusy = "another recording of this program is being written to it";
constexpr const char* kUnsavedSoundHint =
    ". It is kept: press \"Stop Capture (F6)\" to write it again, to the target shown then.";
constexpr const char* kSoundFileName = "sound.wav";

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name still leads where it did at the start: to the same file,
// or to nothing as then (or now: a file removed meanwhile is no other file).
bool stillLeadsThere(const MyFrame::TargetPin& pin) {
    struct stat st {};
    if (::lstat(pin.path.c_str(), &st) != 0) return true;  // the write says why it fails, if it does
    return pin.existed && S_ISREG(st.st_mode) && st.st_dev == pin.device && st.st_ino == pin.inode;
}

// Copies what the descriptor reads, from its start, into the file.
bool copyAll(int from, StagedFile& to) {
    std::vector<char> piece(size_t(1) << 20);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, piece.data(), piece.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        if (!to.write(piece.data(), size_t(n))) return false;
        at += n;
    }
}

// A name that leads to the open file now, found through the process's own
// descriptor ("" when it has none that can be found).
std::string nameNow(int fd, const struct stat& file) {
    std::vector<char> link(PATH_MAX);
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.data(), link.size());
    if (n <= 0 || size_t(n) >= link.size()) return "";
    const std::string name(link.data(), size_t(n));
    // A file with no name left there reads "... (deleted)".
    struct stat named {};
    if (::lstat(name.c_str(), &named) != 0 || !sameFile(named, file)) return "";
    return name;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

MyFrame::TargetPin MyFrame::pinTarget(const std::string& name) {
    TargetPin pin;
    if (name.empty() || !FileHelper::followLinks(name, pin.path).empty()) {
        pin.path.clear();
        return pin;
    }
    struct stat st {};
    if (::lstat(pin.path.c_str(), &st) == 0) {
        pin.existed = true;
        pin.device = st.st_dev;
        pin.inode = st.st_ino;
    }
    return pin;
}

bool MyFrame::claimTarget(const std::string& target) {
    if (targetLock.lock(target) == TargetLock::Result::kTaken) {
        GXMessage::box("Can't open file " + target + ": " + kTargetBusy);
        return false;
    }
    recordTarget = target;
    recordPin = pinTarget(target);
    return true;
}

void MyFrame::holdRecordedSound() {
    dropHeldSound();
    heldSound.swap(wavData);
    heldRate = sampleRate;
    wavChannels = primarySource ? primarySource->getNumChannels() : 2;
    heldTarget = recordTarget;
    heldPin = recordPin;
    // Held until a write of it goes through.
    wavUnsaved = true;
    heldWritten = false;
}

void MyFrame::writeHeldSound(const std::string& target, std::string& message) {
    // Not while another recording of the program writes that file.
    TargetLock writing;
    if (!targetLock.covers(target) && writing.lock(target) == TargetLock::Result::kTaken)
        throw OMException("can't create file " + target + ": " + kTargetBusy);
    const short channels = short(wavChannels);
    if (target == heldTarget && !heldPin.path.empty()) {
        // Where the name led when the recording started; something put
        // at it since (a link, another file) is left as it is.
        const std::string folder = folderOf(heldPin.path);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT)
            throw OMException("can't create file " + heldPin.path + ": the folder " + folder +
                              " is not there any more (moved or removed since the recording started)");
        if (stillLeadsThere(heldPin)) {
            WaveFile::write(heldPin.path, heldSound, heldRate, channels, WaveFile::Placing::kExactName);
        } else {
            const std::string where =
                WaveFile::write(heldPin.path, heldSound, heldRate, channels, WaveFile::Placing::kFreeName);
            message = "Something else was put at " + heldPin.path +
                      " during the recording (a link or another file); it was left as it is, and the sound was "
                      "written to " +
                      where;
        }
    } else {
        // A name chosen since: as it leads now.
        WaveFile::write(target, heldSound, heldRate, channels, WaveFile::Placing::kFollowLinks);
    }
}

bool MyFrame::saveWav(std::string& message) {
    const std::string target = targetPicker->getValue();
    message.clear();
    // Held until written, should a way out cut this short.
    wavUnsaved = true;
    heldWritten = false;
    try {
        // Written and synced on a worker: the window stays drawn meanwhile.
        waitAside(
            [&] {
                writeHeldSound(target, message);
                heldWritten = true;
            },
            drawWhileSaving, &uiTimer);
    } catch (const OMException& e) {
        // The sound stays (held since the start of this call) until it is
        // written or dropped.
        heldWhy = e.message;
        targetPicker->askBeforeReplacing = true;
        message = "The sound could not be written: " + e.message + kUnsavedSoundHint;
        return false;
    }
    dropHeldSound();
    return true;
}

void MyFrame::dropHeldSound() {
    MemStream none;
    heldSound.swap(none);  // its storage goes with none
    wavUnsaved = false;
    heldWhy.clear();
    if (targetPicker) targetPicker->askBeforeReplacing = false;
}

void MyFrame::keepHeldSoundForExit() {
    if (!wavUnsaved) return;
    const std::string target = targetPicker->getValue();
    std::string said;
    if (saveWav(said)) {
        std::fprintf(stderr, "zorvik: %s\n",
                     said.empty() ? ("the sound of the last recording was written to " + target).c_str() : said.c_str());
        return;
    }
    // Else a new file in a folder of the user's own.
    const std::string why = heldWhy;
    const std::string folder = platform::dataFolder() + "/" + appinfo::kMaker + "/" + appinfo::kProduct;
    std::string name = baseName(heldTarget);
    if (name.empty() || name == "." || name == "..") name = kSoundFileName;
    try {
        if (!platform::makeFolders(folder, 0700))
            throw OMException("can't make the folder " + folder + ": " + std::strerror(errno));
        const std::string where = WaveFile::write(folder + "/" + name, heldSound, heldRate, short(wavChannels),
                                                  WaveFile::Placing::kFreeName);
        std::fprintf(stderr, "zorvik: the sound of the last recording could not be written (%s); it was written to %s\n",
                     why.c_str(), where.c_str());
        dropHeldSound();
    } catch (const OMException& e) {
        std::fprintf(stderr, "zorvik: the sound of the last recording could not be written (%s), nor kept in %s (%s): "
                     "it is lost\n", why.c_str(), folder.c_str(), e.message.c_str());
    }
}

bool MyFrame::canFinish() {
    // On a signal or at the session's end nothing is asked: the way out
    // keeps the sound.
    if (quietExit) return true;
    if (starting || stopping) return false;
    if (capturing) stopCapture(false);
    if (!wavUnsaved) return true;
    const int answer = GXMessage::choose("The sound of the last recording has not been written (" + heldWhy +
                                             "). Write it again to " + targetPicker->getValue() + ", or discard it?",
                                         "Write It Again", "Discard It", "Stay Open");
    if (answer == wxNO) {
        dropHeldSound();
        return true;
    }
    if (answer != wxYES) return false;
    std::string said;
    const bool written = saveWav(said);
    if (!said.empty()) GXMessage::box(said);
    return written;
}

void MyFrame::keepRecordingThatLostItsName() {
    struct stat mine {}, named {};
    if (!recordedFile || recordPin.path.empty() || ::fstat(recordedFile.get(), &mine) != 0) return;
    if (::lstat(recordPin.path.c_str(), &named) == 0 && sameFile(named, mine)) return;
    // Moved or given another name, not lost: no copy is made.
    if (mine.st_nlink > 0) {
        const std::string now = nameNow(recordedFile.get(), mine);
        const std::string moved = now.empty() ? " was moved during the recording (its new name could not be found)"
                                              : " was moved to " + now + " during the recording";
        stopSaid = "The file " + recordPin.path + moved + "; it holds the whole recording.";
        return;
    }
    // Another program replaced (or removed) the file: the recording is
    // still there to be read, and goes to a name of its own. The copy's
    // work says how it went and moves the stop on, so that a way out that
    // takes over once it is made does not copy it again.
    const std::string lost = "Another program replaced or removed " + recordPin.path + " during the recording";
    waitAside(
        [&] {
            try {
                stopSaid = lost + ": the recording was kept as " +
                           writeToFreeName(recordPin.path, int64_t(mine.st_size),
                                           [this](StagedFile& f) { return copyAll(recordedFile.get(), f); });
            } catch (const OMException& e) {
                stopSaid = lost + ", and the recording could not be kept: " + e.message;
            }
            stopStep = StopStep::kSaved;
        },
        drawWhileSaving, &uiTimer);
}
