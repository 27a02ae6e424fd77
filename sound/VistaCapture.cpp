#include "sound/VistaCapture.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "core/OMException.h"
#include "platform/Clock.h"

namespace {

constexpr int kFragmentUsec = 10000;
constexpr int kStreamTimeoutMs = 5000;
// The output a server names as its default when it has none (PulseAudio's
// module-always-sink, PipeWire's pulse server): nothing plays there.
constexpr const char* kNoOutput = "auto_null";

void onStreamState(pa_stream*, void* loop) {
    PulseConnection::wake(static_cast<pa_threaded_mainloop*>(loop));
}

void onDone(pa_stream*, int, void* loop) { PulseConnection::wake(static_cast<pa_threaded_mainloop*>(loop)); }

}  // namespace

VistaCapture::~VistaCapture() { release(); }

bool VistaCapture::findDevice() {
    PulseConnection::SinkInfo info;
    if (!defaultOutput(info)) return false;
    sampleRate = info.rate;
    return true;
}

bool VistaCapture::defaultOutput(PulseConnection::SinkInfo& info) {
    {
        // A stream kept from before that the server ended goes before the
        // connection may be made anew.
        PulseConnection::Lock lock(pulse);
        if (stream && pa_stream_get_state(stream) != PA_STREAM_READY) releaseLocked();
    }
    std::string sink, source;
    if (!pulse.serverDefaults(sink, source) || sink.empty()) return false;
    if (!pulse.sinkInfo(sink, info)) {
        // No output by the name the server gave: its view for this
        // connection may be stale (see renewIfStale); a new one is asked.
        release();
        if (!pulse.renew() || !pulse.serverDefaults(sink, source) || sink.empty() || !pulse.sinkInfo(sink, info))
            return false;
    }
    if (info.monitor.empty() || info.rate <= 0) return false;
    sinkName = info.name;
    monitorName = info.monitor;
    return true;
}

int VistaCapture::record() {
    failed = false;
    // A change told from now on is followed; the default now is found here.
    changesSeen = pulse.serverChanges();
    endedAtUs = 0;
    staleSinceUs = 0;
    nextLookUs = platform::micros() + uint64_t(kLookEveryMs) * 1000;
    lookSoonUntilUs = 0;
    // The output that is the default now, at its rate now, unless a rate
    // is asked for (the server converts).
    PulseConnection::SinkInfo info;
    if (!defaultOutput(info)) {
        release();
        throw OMException("no sound output to capture from");
    }
    const int rate = wantedRate > 0 ? wantedRate.load() : info.rate;

    PulseConnection::Lock lock(pulse);
    dropLocked(next);
    if (stream && pa_stream_get_state(stream) == PA_STREAM_READY && streamSink.monitor == monitorName &&
        int(pa_stream_get_sample_spec(stream)->rate) == rate) {
        // The stream kept since the last stop: its output has rendered with
        // its low latency since, so the sound comes at once.
        resumeLocked();
        delivering = true;
        deliveringRate = rate;
        return describeLocked();
    }
    // A new stream, opened before the old one goes, so that the output's
    // latency stays low throughout.
    pa_stream* standing = stream;
    stream = nullptr;
    try {
        openLocked(rate);
    } catch (const OMException&) {
        dropLocked(standing);
        throw;
    }
    dropLocked(standing);
    delivering = true;
    deliveringRate = rate;
    return describeLocked();
}

void VistaCapture::openLocked(int rate) {
    stream = connectLocked(monitorName, rate);
    if (!stream || !waitReady(stream)) {
        const std::string why = pa_strerror(pa_context_errno(pulse.context()));
        releaseLocked();
        throw OMException("can't record from " + monitorName + ": " + why);
    }
    streamSink.name = sinkName;
    streamSink.monitor = monitorName;
}

pa_stream* VistaCapture::connectLocked(const std::string& monitor, int rate) {
    // Stereo is asked for whatever the output has; the server converts.
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = uint32_t(rate);
    spec.channels = 2;
    pa_stream* s = pa_stream_new(pulse.context(), "Zorvik loopback", &spec, nullptr);
    if (!s) return nullptr;
    pa_stream_set_state_callback(s, onStreamState, pulse.loop());

    // A small fragment with latency adjustment; without it the server
    // delivers in bursts of a second or more. The timing updates tell when
    // each packet was played. The stream stays on this monitor: the server
    // would otherwise move it to whatever becomes the default input (a
    // microphone plugged in, another output's monitor) or, when the output
    // goes, to another device; it fails instead, and the loopback moves to
    // the default output's monitor itself.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(kFragmentUsec, &spec));
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s, monitor.c_str(), &attr, flags) < 0) dropLocked(s);
    return s;
}

int VistaCapture::describeLocked() {
    // Report what the stream really delivers.
    const pa_sample_spec* got = pa_stream_get_sample_spec(stream);
    sampleRate = int(got->rate);
    channels = int(got->channels);
    blockAlign = int(pa_frame_size(got));
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
    int64_t period = 0;
    if (granted && blockAlign > 0 && got->rate > 0) {
        const int64_t frames = int64_t(granted->fragsize) / blockAlign;
        period = frames * 10000000 / int64_t(got->rate);
    }
    return int(std::min<int64_t>(period, INT_MAX));
}

void VistaCapture::corkLocked(bool cork) {
    if (pa_operation* op = pa_stream_cork(stream, cork ? 1 : 0, onDone, pulse.loop())) {
        pulse.waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kStreamTimeoutMs);
        pa_operation_unref(op);
    }
}

void VistaCapture::resumeLocked() {
    // What came before the stop is dropped, here and in the server.
    if (pa_operation* op = pa_stream_flush(stream, onDone, pulse.loop())) {
        pulse.waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kStreamTimeoutMs);
        pa_operation_unref(op);
    }
    const void* bytes = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &n) == 0 && n > 0)
        pa_stream_drop(stream);
    corkLocked(false);
}

void VistaCapture::standBy() {
    PulseConnection::Lock lock(pulse);
    delivering = false;
    dropLocked(next);
    if (!stream) return;
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        releaseLocked();
        return;
    }
    corkLocked(true);
}

bool VistaCapture::waitReady(pa_stream* s) {
    pulse.waitUntil(
        [s] {
            const pa_stream_state_t st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        },
        kStreamTimeoutMs);
    return pa_stream_get_state(s) == PA_STREAM_READY;
}

void VistaCapture::followDefault() {
    bool ended = false;
    std::string recorded;
    {
        PulseConnection::Lock lock(pulse);
        if (!delivering) return;
        ended = !stream || pa_stream_get_state(stream) != PA_STREAM_READY;
        recorded = stream ? streamSink.name : "";
    }
    // When the server tells of a change, and a few times soon after (a
    // server may tell before its answers have the new default), when the
    // stream ends, and now and then (a change it did not tell).
    const uint64_t now = platform::micros();
    const unsigned changes = pulse.serverChanges();
    if (changes != changesSeen) {
        changesSeen = changes;
        lookSoonUntilUs = now + uint64_t(kLookSoonForMs) * 1000;
        nextLookUs = now;
    }
    const bool justEnded = ended && endedAtUs == 0;
    if (!justEnded && now < nextLookUs) return;
    if (justEnded) endedAtUs = now;
    nextLookUs = now + uint64_t(now < lookSoonUntilUs ? kLookSoonMs : kLookEveryMs) * 1000;
    // The server's answer; none (no output now, the server gone) leaves
    // things as they are.
    PulseConnection::SinkInfo info;
    std::string named;
    if (!pulse.defaultSink(info, ended ? "" : recorded, &named) || info.name == kNoOutput) {
        renewIfStale(named, now);
        return;
    }
    staleSinceUs = 0;
    PulseConnection::Lock lock(pulse);
    if (!delivering) return;
    if (stream && info.name == streamSink.name && !ended) {
        // Back to the output recorded before the one that follows was ready.
        dropLocked(next);
        return;
    }
    if ((next && nextSink.name == info.name) || info.monitor.empty()) return;
    dropLocked(next);
    // At the rate of the recording: the server converts.
    next = connectLocked(info.monitor, deliveringRate);
    if (!next) {
        failLocked();
        return;
    }
    nextAtUs = now;
    nextSink = info;
    sinkName = info.name;
    monitorName = info.monitor;
}

void VistaCapture::renewIfStale(const std::string& named, uint64_t now) {
    // The server names a default output it cannot tell of: it has none for
    // a moment, or (PipeWire's pulse server, on a busy machine) its view of
    // the outputs for this connection went stale and stays so. Once the
    // stream has been ended or missing that way for kStaleMs, the connection
    // is made anew, which sees the outputs as they are. The ended stream
    // goes with the old one; only this thread uses the connection while
    // delivering.
    if (named.empty() || named == kNoOutput) {
        staleSinceUs = 0;
        return;
    }
    {
        PulseConnection::Lock lock(pulse);
        if (!delivering || next || (stream && pa_stream_get_state(stream) == PA_STREAM_READY)) return;
    }
    if (staleSinceUs == 0) staleSinceUs = now;
    if (now - staleSinceUs < uint64_t(kStaleMs) * 1000) return;
    staleSinceUs = 0;
    {
        PulseConnection::Lock lock(pulse);
        releaseLocked();
        if (endedAtUs == 0) endedAtUs = now;
    }
    pulse.renew();
    nextLookUs = now;
}

bool VistaCapture::switchLocked() {
    const bool ended = !stream || pa_stream_get_state(stream) != PA_STREAM_READY;
    if (next) {
        const pa_stream_state_t state = pa_stream_get_state(next);
        // The new output's monitor cannot be recorded: the sound is missing
        // until another output is made the default.
        if (!PA_STREAM_IS_GOOD(state)) {
            failLocked();
            return false;
        }
        if (state == PA_STREAM_READY && (ended || pa_stream_readable_size(stream) == 0)) {
            dropLocked(stream);
            std::swap(stream, next);
            streamSink = nextSink;
            endedAtUs = 0;
            failed = false;
            ++streamsTaken;
            return true;
        }
        if (state != PA_STREAM_READY && platform::micros() - nextAtUs > uint64_t(kStreamTimeoutMs) * 1000) {
            // It does not start: tried again at the next look.
            dropLocked(next);
            if (ended) failLocked();
            return !ended;
        }
    }
    if (!ended) return true;
    // The stream ended (its output went): another output may take its
    // place a moment later (the stream on its monitor gets a while to
    // start); after that the sound is missing until one does. Once the
    // server has gone, for good.
    if (!pulse.context() || pa_context_get_state(pulse.context()) != PA_CONTEXT_READY ||
        (!next && endedAtUs != 0 && platform::micros() - endedAtUs > uint64_t(kLostWaitMs) * 1000))
        failLocked();
    return false;
}

void VistaCapture::failLocked() {
    failed = true;
    if (endedAtUs == 0) endedAtUs = platform::micros();
    dropLocked(next);
    releaseLocked();
}

int VistaCapture::getCaptureData(std::vector<char>& packet) {
    followDefault();
    PulseConnection::Lock lock(pulse);
    if (!delivering || !switchLocked()) return 0;
    const void* bytes = nullptr;
    size_t n = 0;
    if (pa_stream_peek(stream, &bytes, &n) < 0) {
        failLocked();
        return 0;
    }
    if (n == 0) return 0;
    packet.resize(n);
    if (bytes)
        std::memcpy(packet.data(), bytes, n);
    else
        std::memset(packet.data(), 0, n);  // a hole in the stream
    pa_stream_drop(stream);
    return int(n);
}

void VistaCapture::release() {
    PulseConnection::Lock lock(pulse);
    delivering = false;
    dropLocked(next);
    releaseLocked();
}

void VistaCapture::releaseLocked() { dropLocked(stream); }

void VistaCapture::dropLocked(pa_stream*& s) {
    if (!s) return;
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
    s = nullptr;
}
