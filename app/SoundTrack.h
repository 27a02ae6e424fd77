#pragma once
#include <cstdint>
#include <memory>
#include <vector>

class CSound;
class JoinedSound;

// One sound source's way into the frames of a recording. The system clock
// is the recording's clock: frame k's sound stands from k / frameRate
// seconds on. The source's sound is placed by when it was played: silence
// goes before its first sound and before sound that comes after a gap,
// where it was played. Its sound is taken at the pace of the device's clock
// as measured (a device that runs slow or fast is stretched or squeezed to
// the system's), and what is left out of step (the timing's own noise, a
// delivery whose latency stepped) is closed by a small change of that pace
// over many frames, never as a step put into one frame: up to kPatientMs at
// no more than kGentleRate, more at up to kMaxStretch; sound found older
// than its place by more than kSqueezeMostMs is dropped instead. A frame waits for
// its share at most kMaxWaitMs past the end of that share (a device whose
// delivery stalls and then hands everything over loses nothing), then
// takes what has come: stretched over the share when it is at most
// kMaxStretch short, otherwise followed by silence; the sound that comes
// later in the place of that silence is dropped, so that what follows is
// in its place at its pitch. When the recorder itself was held up (a
// stopped process, a machine that swaps), the sources were too: a frame
// waits up to kMaxWaitMs from when it went on for the sound they kept.
// A source that is lost is waited for kLostWaitMs only (a device that
// takes its place is placed from its first sound on).
class SoundTrack {
public:
    static constexpr int kMaxWaitMs = 500;
    static constexpr int kLostWaitMs = 100;
    // No frame came up for this long: the recorder was held up.
    static constexpr int kHeldUpMs = 250;
    // Sound newer than its place by this much (a gap, a skip) gets silence
    // before it at once, as does the first sound.
    static constexpr double kJumpMs = 20.0;
    // Sound older than its place by more than this is dropped at once.
    static constexpr double kSqueezeMostMs = 500.0;
    // Smaller steps are the timing's own noise: left alone.
    static constexpr double kDeadBandMs = 1.0;
    // Up to kPatientMs out of step is closed at no more than kGentleRate (a
    // pitch no one hears change; less below kGentleMs); each ms beyond adds
    // 1 / kCatchUpMs (not while the stream is young: see kYoungMs).
    static constexpr double kGentleMs = 4.0;
    static constexpr double kGentleRate = 0.002;
    static constexpr double kPatientMs = 30.0;
    static constexpr double kCatchUpMs = 1000.0;
    // A stream's estimate may wander this long after its first sound is
    // placed or joined, while its drift is measured.
    static constexpr int kYoungMs = 2000;
    // The most a frame's sound is stretched or squeezed.
    static constexpr double kMaxStretch = 0.05;
    // A pause keeps the sound placed up to this long after it, and as much
    // of the resumed stream's is left out: both are placed alike (a stream
    // tells its sound later than it was played by its shortest delivery
    // time), and a new stream's first sound is placed at most this late.
    static constexpr int kPauseCutMs = 100;

    // Where a frame stands and what time it is.
    struct When {
        int64_t frame = 0;       // the frame's number in the recording
        uint64_t nowUs = 0;      // the clock
        uint64_t elapsedUs = 0;  // the recording's time at nowUs
        bool last = false;       // the recording has ended: no waiting
        bool stopped = false;    // it has been stopped: a lost source is not waited for
    };

    SoundTrack();
    ~SoundTrack();

    // A recording with this source (null: none). strict: a frame needs more
    // than its share queued before it takes it, otherwise its share.
    void begin(CSound* source, int sampleRate, int bytesPerSample, int frameRate, bool strict);
    // The source's stream was started anew: its sound is placed afresh.
    void restart();
    // The source stopped delivering by itself: what has come, then silence.
    void markLost() { lost_ = true; }
    // It delivers again (another device took the lost one's place): its
    // sound is placed afresh.
    void markBack();
    bool lost() const { return lost_; }
    // Sound of the source has gone into a frame.
    bool started() const { return flowing_; }
    // The source has delivered (since begin or restart).
    bool seen() const { return seen_; }

    // Places the queued sound for frame w.frame (fb bytes); true when the
    // frame can take its sound now.
    bool ready(int fb, const When& w);
    // Fills out with the frame's fb bytes; after ready returned true.
    void take(char* out, int fb);

    // A pause stops the source and a resume starts a new stream of it: the
    // sound played before the pause is kept for the frames, and the new
    // stream follows it. pausedUs is the recording's time at the pause; w
    // the next frame and the time now, the recording's time running on.
    // Whether the source's sound up to the pause's cut has come (or none
    // will).
    bool heardUpTo(const When& w, uint64_t pausedUs);
    // Keeps the sound up to the cut and lets the source go.
    void pause(const When& w, uint64_t pausedUs);
    // The source's new stream (null: none) follows the kept sound; the
    // recording's clock skipped skippedUs.
    void resume(CSound* source, uint64_t skippedUs);
    // A source is bound, or kept sound is left: frames take from the track.
    bool bound() const;
    // Looks at what the source has delivered, so that the stream after a
    // pause is timed by its first arrivals as they come, whether a frame
    // asks for its sound then or not. Every tick.
    void look();

private:
    double frameStartUs(int64_t frame) const;
    // The recording's time of clock time clockUs, as of w.
    static double recordingUs(const When& w, uint64_t clockUs);
    // Places the queued sound (queued samples) against frame w.frame, after
    // head samples of it taken already: a gap or the first sound at once,
    // or how much less of the source than its share the frame should take
    // (a fraction: the device's drift and a part of what is out of step).
    // settling: the front's time is not settled yet, and the frame (not
    // late) waits.
    double place(const When& w, int64_t queued, int head, bool late, bool& settling);
    // Moves the queued sound by leadUs (newer than its place: silence
    // before it; older: drops it).
    void shift(double leadUs);
    void drop(int64_t samples);

    CSound* source_ = nullptr;
    int rate_ = 0;
    int bps_ = 4;
    int fps_ = 1;
    bool strict_ = true;
    bool seen_ = false;
    bool flowing_ = false;
    bool lost_ = false;
    int64_t padSamples_ = 0;  // silence still to go before the queued sound
    // Silence the frames took for want of the source's sound: sound that
    // comes later in its place is dropped.
    int64_t owedSamples_ = 0;
    double carry_ = 0;        // the part of a sample the frames taken so far are short
    // The clock at the last ready, and when the recorder last went on after
    // being held up (the sources' delivery was held up with it).
    uint64_t lastReadyUs_ = 0;
    // Until when the stream is young, and whether a resumed one is to be
    // so from its next frame on.
    uint64_t youngUntilUs_ = 0;
    bool youngSince_ = false;
    uint64_t wentOnUs_ = 0;
    // What ready planned for take: all silence; the frame's share (pad
    // samples of silence, then take samples stretched into the rest, carry
    // left for the next frame); or what has come (take samples, then
    // silence).
    struct Plan {
        enum Kind { kSilence, kShare, kPartial } kind = kSilence;
        int pad = 0;
        int take = 0;
        double carry = 0;
    };
    Plan plan_;
    std::vector<char> scratch_;
    // The start of the frame being made: sound on the front's timing (and
    // silence before it), taken before the sound after it, which stands on
    // a timing of its own (after a skip).
    std::vector<char> head_;
    std::unique_ptr<JoinedSound> joined_;  // the source since a pause
};
