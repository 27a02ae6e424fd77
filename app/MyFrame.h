#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/eventfilter.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include "app/MFrame.h"
#include "app/SoundTrack.h"
#include "core/MemStream.h"
#include "core/TargetLock.h"
#include "core/UniqueFd.h"
#include "gx/GXDialog.h"
#include "media/SMediaWriter.h"

class CSound;
class GXButton;
class GXCheckBox;
class GXCombo;
class GXEdit;
class GXFilePicker;
class GXStatic;
class WaveFile;
struct ScreenGrab;
struct KeyPoller;
struct ScreenGrabDeleter {
    void operator()(ScreenGrab* g) const;
    void operator()(KeyPoller* k) const;
};

// The main window: the controls, the recording controller and the listener
// of its controls and of the region overlay.
class MyFrame : public GXDialog {
public:
    MyFrame();
    ~MyFrame() override;

    // Layout, buttons, help.
    void setupForm1();
    void onButton(wxCommandEvent& event) override;
    bool handleGXEvent(void* from, const std::string& type, const std::string& what) override;
    void doHelp();
    // Opens a file, folder or web page; a failure is shown (one of the
    // opener that fails later by sayOpenFailures).
    void openOrSay(const std::string& target);
    void sayOpenFailures();

    // Recording.
    void startCapture(bool check);
    // warn false (closing, a signal): no message box; a failure goes to
    // standard error.
    void stopCapture(bool warn = true);
    // Writes the held sound (heldSound) to the target shown: true when it is
    // written, message then "" or where it went instead (something else was
    // put at its name during the recording); false when it stays held,
    // message then why.
    bool saveWav(std::string& message);
    // saveWav's write of the held sound (message: what to say of where it went).
    void writeHeldSound(const std::string& target, std::string& message);
    // On the way out (a signal, the session's end, the window destroyed):
    // the held sound is written to the target shown, else to a new file in
    // the user's data folder; where it went (or that it is lost) goes to
    // standard error.
    void keepHeldSoundForExit();
    // Closing the window: a running recording is stopped; with sound held,
    // the user is asked to write it again, discard it or stay. False keeps
    // the window open.
    bool canFinish() override;
    void togglePause();
    // One tick of the capture thread: writes the frames due whose pictures
    // have been taken, each with its sound; true when every frame due is
    // written. The last ones, once the recording has been stopped (and the
    // grab thread has ended), write every frame due by then: each waits for
    // its sound as during the recording, for at most a quarter second after
    // the stop (none when stopped while paused), then takes the sound that
    // has come and silence for the rest; true once they are all written.
    bool zorvikData(bool last = false);
    // The grab thread's step: takes one picture for the frames due without
    // one; false when none is due (or while paused, or all buffers wait).
    bool grabDue();
    // When the grab thread should wake next to take a picture on time
    // (clockMicros time; the present time when one is due already); 0 when
    // it can take none (paused, or every entry of the ring waits) and waits
    // for wakeGrabs or its period.
    uint64_t nextPictureDue();
    // The tick state of a new recording (frames, sound, pictures), for the
    // sources, rates and sizes set.
    void resetTicks();
    // On the user-interface thread: ends a recording whose writer or tick
    // failed (the stop tells why).
    void finishAfterWriteFailure();
    // Grabs the region into picture buffer number slot, with the cursor.
    void captureImage(int slot);
    // Draws the cursor into an RGB24 picture of the output's size.
    void getCursorImage(uint8_t* rgb);
    // Hands a frame's picture to the writer (nothing for a ".wav" target).
    struct PictureSlot;
    void saveImage(const PictureSlot& slot);
    // Mixes the second source into the frame's sound (in currentFrame) and
    // hands it on.
    void saveSound(int frameBytes);
    void onTimer(wxTimerEvent& event);
    // Shows text on the status line, in full: in the width the window has
    // beside the Pause button, wrapped when it is longer.
    void setStatus(const std::string& text);
    // A key-press (down) or release event of a window of the program.
    void keyEvent(int keyCode, bool down);
    bool isCapturing() const { return capturing.load(); }

    // Sound sources and the effects board.
    // False when the loopback source could not be started. rate: what the
    // loopback source must deliver (a resume keeps the recording's); 0: the
    // output's own rate now. A chosen second source that is not there is
    // left out (secondarySource null), and noted. A recording starts and
    // stops its sources (at each pause too) through these two; tests put
    // their own.
    virtual bool startSoundCapture(int rate = 0);
    virtual void stopSoundCapture();
    void getDevices();
    void checkEffects();
    void addEffects(const std::string& dir);
    void addEffect(const std::string& dir, const std::string& filename, int count);
    void startEffect(const std::string& name);
    void removeEffects();

    // Settings.
    void readProps();
    void writeProps();
    // A frame rate as typed or stored: a whole number from 1 to 120, blanks
    // around it allowed.
    static bool parseFrameRate(const std::string& text, int& rate);
    // Ends a recording and saves the settings for a process that ends now.
    void finishForExit();
    // The same once the X display is lost, from wherever this thread was
    // (a start, stop or save under way included); nothing asks the display.
    void finishWithoutDisplay();
    // Set when the program ends on a signal: failures go to standard error.
    bool quietExit = false;

    // Capture region.
    void editToPoints();
    static void stoPoint(const std::string& s, int& x, int& y);
    void refill();
    void openPosition();
    void setFullScreen();

    // Fields, in the order the rest of the program knows them.
    int sourceWidth = 0;
    int sourceHeight = 0;
    int frameRate = 0;
    int sampleRate = 0;
    GXStatic* statusText = nullptr;
    std::atomic<bool> capturing{false};
    CSound* primarySource = nullptr;
    CSound* secondarySource = nullptr;
    GXCheckBox* showCursorBox = nullptr;
    int bytesPerFrame = 0;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int outputWidth = 0, outputHeight = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    MFrame* currentFrame = nullptr;
    std::unique_ptr<ScreenGrab, ScreenGrabDeleter> grab;  // the grab surface of a recording
    GXEdit* loc1Edit = nullptr;
    GXEdit* loc2Edit = nullptr;
    GXEdit* latencyEdit = nullptr;
    GXFilePicker* targetPicker = nullptr;
    std::string editorPath;
    GXCombo* sourceCombo = nullptr;
    GXCombo* qualityCombo = nullptr;
    GXCombo* scaleCombo = nullptr;
    GXCombo* helpCombo = nullptr;
    SMediaWriter mediaWriter;
    GXEdit* frameRateEdit = nullptr;
    wxTimer uiTimer;
    std::atomic<uint32_t> startTime{0};
    int framesWritten = 0;
    // Frames whose sound has been handed on too (their pictures go first:
    // sound that comes late holds no picture back).
    int soundFramesWritten = 0;
    std::thread captureThread;
    std::atomic<bool> captureEnded{true};  // set by the capture thread as its last step
    char* secondaryBuffer = nullptr;
    std::atomic<bool> audioStarted{false};
    MemStream wavData;
    // heldSound holds the sound of a ".wav" recording that is not written
    // yet (wavChannels channels at heldRate): written again at a stop
    // (F6), a close or on the way out, and dropped only once a new
    // recording has started.
    bool wavUnsaved = false;
    int wavChannels = 2;
    MemStream heldSound;
    int heldRate = 0;
    std::string heldWhy;  // why its last write failed
    // Set by a write of the held sound once it went through (for a way out
    // that cut the steps after the write short).
    std::atomic<bool> heldWritten{false};
    // Where a target's name led when a recording started: the file (links
    // followed), and whether it existed and which it was.
    struct TargetPin {
        std::string path;  // "" when the name could not be followed
        bool existed = false;
        dev_t device = 0;
        ino_t inode = 0;
    };
    static TargetPin pinTarget(const std::string& name);
    // The name the held sound was recorded for, and where it led then.
    std::string heldTarget;
    TargetPin heldPin;
    std::atomic<uint32_t> pauseStart{0};
    wxBoxSizer* effectsRow = nullptr;
    wxBoxSizer* mainSizer = nullptr;
    GXButton* pauseButton = nullptr;
    std::map<std::string, WaveFile*> effects;
    bool wavOnly = false;
    std::atomic<bool> inTick{false};

    // Linux additions.
    int bytesPerSample = 4;            // of the primary source, fixed per recording
    std::atomic<bool> showCursor{true};  // the box's state, for the capture thread
    std::atomic<bool> writeFailed{false};
    bool starting = false;             // a start is under way (guards re-entry through modal boxes)
    bool stopping = false;             // a stop is under way: starts are refused
    bool drawWhileSaving = false;      // set by a stop that may show boxes: the window is drawn while it saves
    // Where a stop stands. Each step is set as it begins; a step whose work
    // runs aside (waitAside) sets the next one as the last act of that work,
    // so that a way out that takes over from the stop (the display lost)
    // does the steps not done yet, each once.
    enum class StopStep {
        kNone,           // no stop under way
        kEndingCapture,  // the capture thread writes the frames due by the stop and ends
        kCaptureEnded,   // it has ended: the sources go
        kSaving,         // the file: a ".wav" recording's sound is held and written, a video file closed
        kKeepingName,    // the video file is closed: kept should its name have been taken
        kSaved,          // the grab surface and the target's lock go, and the stop says how it went
    };
    std::atomic<StopStep> stopStep{StopStep::kNone};
    double stopElapsed = 0;  // the recording's time (s) as of the stop
    std::string stopSaid;    // what went wrong, for the stop to say ("" when nothing)
    int tickCount = 0;                 // ticks since the last status line
    // The direct road: a recording at the region's own size hands the grab's
    // BGRX rows to the writer without an RGB24 conversion.
    bool directCapture = false;
    // Each source's sound on its way into the frames.
    SoundTrack primaryTrack, secondTrack;
    // A second source was chosen when the recording started: every frame
    // mixes half of each, whatever the second source does (missing at the
    // start, lost, or back at a resume).
    bool mixSecond = false;
    std::unique_ptr<KeyPoller, ScreenGrabDeleter> keyPoller;  // null without X
    std::unique_ptr<wxEventFilter> keyEvents;  // F5/F6 events of the program's windows, for the poll
    bool positionOpen = false;  // the region overlay is open: F5 does nothing
    // The second source of the settings while it is not connected: saved
    // again until the user picks one in the list.
    std::string keptSecondSource;
    // The running recording's target as named at the start, where it led
    // then, its lock against other recordings of the program (in any
    // process of the user), and a video file's own descriptor, to keep the
    // recording should its name be taken meanwhile.
    std::string recordTarget;
    TargetPin recordPin;
    TargetLock targetLock;
    UniqueFd recordedFile;

    // The clock of the ticks (microseconds, monotonic); tests put their own.
    uint64_t (*clockMicros)() = nullptr;
    // Pictures taken at their frames' due times that wait for their sound:
    // a ring of entries over a pool of picture buffers, covering the frames
    // from framesWritten to picturedUpTo. The grab thread adds to it, the
    // capture thread's ticks take from it; pictureLock guards the ring,
    // picturedUpTo, lastSlot and grabLateness (not the buffers: a buffer is
    // written only while no entry and not lastSlot names it).
    std::mutex pictureLock;
    // The ring holds this much of a recording's time (ms), and never fewer
    // than kMinPendingPictures pictures.
    static constexpr int kPendingPicturesMs = 250;
    static constexpr int kMinPendingPictures = 8;
    struct PendingPicture {
        int slot = 0;
        int first = 0;  // the frame it was taken for
        int count = 0;  // frames that show it (more when a tick catches up)
    };
    struct PictureSlot {
        // The picture: the grabber's buffer of the same number (the screen's
        // BGRX rows, grabbed there), or rgb.
        uint8_t* pixels = nullptr;
        bool bgrx = false;  // BGRX rows of stride bytes, else RGB24
        size_t stride = 0;
        std::unique_ptr<uint8_t[]> rgb;  // a scaled or partly off-screen grab
        size_t rgbSize = 0;
    };
    std::vector<PictureSlot> pictureSlots;  // one more than the ring's entries
    std::vector<PendingPicture> pending;    // the ring, sized by resetTicks
    int pendingHead = 0, pendingCount = 0;
    int picturedUpTo = 0;
    int lastSlot = -1;  // the picture of the last frame written
    // Wakes the grab thread when a tick frees an entry of a full ring; set
    // by the capture thread while its grab thread runs.
    std::function<void()> wakeGrabs;
    // A source stopped delivering during the recording (the tracks go on
    // with silence), for the user-interface thread; for the second source
    // also: it was not there at the start or a resume.
    std::atomic<bool> soundLostSeen{false}, secondLostSeen{false};
    // A second source is chosen for the recording, and it was recorded from
    // at some time of it.
    std::atomic<bool> secondWanted{false}, secondOpened{false};
    // A second source picked while paused in a recording that mixes none:
    // it is left closed until the next recording.
    std::atomic<bool> secondLeftOut{false};
    // Whether each source still delivered when the recording's time ended
    // (at the stop, or at the pause it was stopped in).
    bool soundAtEnd = true, secondAtEnd = false;
    std::string tickFailure;  // why a tick threw (read after the thread has ended)
    std::atomic<uint64_t> stopAtUs{0};  // clockMicros time of the stop (0: running)
    // How late each grab came after its frame's due time, kept when
    // ZORVIK_GRAB_TIMES names a file to write them to (a line per grab: the
    // frame, then the microseconds).
    struct GrabTime {
        int frame = 0;        // the first frame the picture is for
        uint32_t lateUs = 0;  // how late after that frame's due time it was taken
    };
    std::vector<GrabTime> grabLateness;
    std::string grabTimesFile;

    // Bytes of sound that go with frame number n (counted from 0) of a
    // recording, so that no sound is lost or gained over time.
    int frameBytesFor(int64_t n) const;

protected:
    // Starts the capture thread of a recording.
    virtual void startCaptureThread();

private:
    // Takes back what a failed start began: flags, thread, sources, grab
    // surface with the wake lock, and the writer (whose file, not kept, goes
    // with it).
    void undoStart();
    // For a recording that starts: takes the target's lock and notes where
    // its name leads. False (and said) when another recording of the
    // program writes that file.
    bool claimTarget(const std::string& target);
    // Does a stop's steps from stopStep on.
    void runStop();
    // The sound of the recording just stopped becomes the held sound (held
    // until it is written).
    void holdRecordedSound();
    // Drops the held sound.
    void dropHeldSound();
    // After a video recording's file is closed: when its name leads to
    // another file now, a file moved is said (in stopSaid) to be where it
    // is, and one with no name left is kept at a free name beside the old
    // one; the copy's work says how it went and moves the stop on to kSaved.
    void keepRecordingThatLostItsName();
    // Waits until the hidden window has left the screen (bounded).
    void waitUntilOffScreen();
    // Keeps the corners on the screen; true when the region lay wholly off it.
    bool clipRegionToScreen();
    // Binds the sound tracks to the sources just started.
    void beginTracks();
    // At a pause: the tracks keep the sound placed up to their cut after
    // it, once it has come (waiting at most as long as a frame waits for
    // its sound past the cut).
    void keepSoundAtPause();
    // Notes whether each source still delivers (soundAtEnd, secondAtEnd).
    void noteSourcesAtEnd();
    // Microseconds since startTime at clock time nowUs.
    uint64_t elapsedMicros(uint64_t nowUs) const;
    // Takes one picture for every frame due (due frames, at elapsedUs) that
    // has none; false when there is none such or no free buffer.
    bool takePicture(double due, uint64_t elapsedUs);
    void writeGrabTimes();
    // Starts taking the key events of the program's windows.
    void watchKeys();
    // The key poll, opened on first use; null without X.
    KeyPoller* keys();
};

// The main window; the capture thread reaches it through this.
extern MyFrame* g_frame;
// A recording runs.
extern std::atomic<bool> g_Capturing;
// The capture thread is alive.
extern std::atomic<bool> g_threadOpen;

// Registers the window's one switchable message.
void initMessages();
