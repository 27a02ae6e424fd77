/*
 * Keeps one PulseAudio connection on a threaded main loop and runs blocking queries over it.
 * connect starts the loop, creates the context and waits up to five seconds for it to become
 * ready. Each query takes the loop lock, issues an operation and waits for it through finish.
 * Callbacks fill small query structs and wake the loop, so the waiting caller rechecks its
 * condition. Server events from the subscription only increment serverChanges_.
 */
#include "sound/PulseConnection.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kQueryTimeoutMs = 5000;

// Any state change wakes waitUntil, which then rechecks the context state itself.
void onContextState(pa_context*, void* loop) {
    PulseConnection::wake(static_cast<pa_threaded_mainloop*>(loop));
}

struct TimeoutState {
    pa_threaded_mainloop* loop;
    bool expired = false;
};

void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    auto* t = static_cast<TimeoutState*>(user);
    t->expired = true;
    PulseConnection::wake(t->loop);
}

const char* textOr(const char* s) { return s ? s : ""; }

}  // namespace

PulseConnection::~PulseConnection() { close(); }

// Callbacks are cleared under the lock so the loop thread cannot call them into a context being
// torn down. The loop must be unlocked before pa_threaded_mainloop_stop, which waits for its
// thread to end.
void PulseConnection::close() {
    if (loop_) {
        pa_threaded_mainloop_lock(loop_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

bool PulseConnection::isConnected() {
    if (!loop_ || !context_) return false;
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::connect() {
    // A context that is not ready, whether failed or never connected, is discarded and rebuilt
    // from scratch.
    if (isConnected()) return true;
    close();
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return false;
    }
    Lock lock(*this);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Zorvik");
    // Returning false here leaves loop_ in place; the next connect closes it first.
    if (!context_) return false;
    pa_context_set_state_callback(context_, onContextState, loop_);
    const char* server = server_.empty() ? nullptr : server_.c_str();
    // NOAUTOSPAWN means an absent server is reported rather than started; a null server name
    // selects the default server.
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    auto settled = [this] {
        const pa_context_state_t s = pa_context_get_state(context_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    };
    // settled is also true on a failed or terminated state, so a refused connection returns at
    // once rather than after the time-out.
    waitUntil(settled, kConnectTimeoutMs);
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return false;
    // The server tells when its default devices change.
    pa_context_set_subscribe_callback(context_, onEvent, this);
    if (pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
        pa_operation_unref(op);
    return true;
}

bool PulseConnection::renew() {
    close();
    return connect();
}

void PulseConnection::onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
        ++static_cast<PulseConnection*>(self)->serverChanges_;
}

// The caller must hold the loop lock, because pa_threaded_mainloop_wait releases it while
// sleeping. A timer on the loop sets expired after timeoutMs (5000 ms gives now + 5,000,000 µs),
// so the wait ends even if no callback wakes it.
bool PulseConnection::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    TimeoutState timeout{loop_};
    pa_time_event* ev = pa_context_rttime_new(
        context_, pa_rtclock_now() + pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC, onTimeout, &timeout);
    while (!done() && !timeout.expired) pa_threaded_mainloop_wait(loop_);
    // The timer is freed whether or not it fired, and done() is checked once more so that a
    // completion racing the time-out still counts.
    if (ev) pa_threaded_mainloop_get_api(loop_)->time_free(ev);
    return done();
}

bool PulseConnection::finish(pa_operation* op) {
    if (!op) return false;
    const bool ended = waitUntil(
        [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kQueryTimeoutMs);
    // A timed-out operation is cancelled so that its callback cannot later write into the caller's
    // stack-allocated query.
    if (!ended) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ended;
}

std::string PulseConnection::errorText() {
    if (!context_) return "no connection";
    Lock lock(*this);
    return pa_strerror(pa_context_errno(context_));
}

namespace {

struct ServerQuery {
    explicit ServerQuery(pa_threaded_mainloop* l) : loop(l) {}
    pa_threaded_mainloop* loop;
    std::string sink;
    std::string source;
    bool ok = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto* q = static_cast<ServerQuery*>(user);
    if (info) {
        q->sink = textOr(info->default_sink_name);
        q->source = textOr(info->default_source_name);
        q->ok = true;
    }
    PulseConnection::wake(q->loop);
}

struct SinkQuery {
    pa_threaded_mainloop* loop;
    PulseConnection::SinkInfo* out;
    bool ok = false;
};

// List-style callbacks run once per item with eol 0 and once more at the end with eol nonzero;
// every call wakes the waiter.
void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* q = static_cast<SinkQuery*>(user);
    if (eol == 0 && info) {
        q->out->name = textOr(info->name);
        q->out->monitor = textOr(info->monitor_source_name);
        q->out->rate = int(info->sample_spec.rate);
        q->out->channels = int(info->sample_spec.channels);
        q->ok = true;
    }
    PulseConnection::wake(q->loop);
}

struct SourceQuery {
    explicit SourceQuery(pa_threaded_mainloop* l) : loop(l) {}
    pa_threaded_mainloop* loop;
    std::vector<PulseConnection::SourceInfo> list;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* q = static_cast<SourceQuery*>(user);
    if (eol == 0 && info) {
        PulseConnection::SourceInfo s;
        s.name = textOr(info->name);
        s.description = textOr(info->description);
        s.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        q->list.push_back(std::move(s));
    }
    PulseConnection::wake(q->loop);
}

}  // namespace

bool PulseConnection::serverDefaults(std::string& sink, std::string& source) {
    if (!connect()) return false;
    Lock lock(*this);
    ServerQuery q(loop_);
    if (!finish(pa_context_get_server_info(context_, onServerInfo, &q)) || !q.ok) return false;
    sink = q.sink;
    source = q.source;
    return true;
}

bool PulseConnection::sinkInfo(const std::string& name, SinkInfo& out) {
    if (!connect()) return false;
    Lock lock(*this);
    return sinkInfoLocked(name, out);
}

bool PulseConnection::sinkInfoLocked(const std::string& name, SinkInfo& out) {
    SinkQuery q{loop_, &out};
    return finish(pa_context_get_sink_info_by_name(context_, name.c_str(), onSinkInfo, &q)) && q.ok;
}

// Unlike the other queries this never reconnects; it fails when the context is absent or not
// ready.
bool PulseConnection::defaultSink(SinkInfo& out, const std::string& known, std::string* named) {
    if (named) named->clear();
    if (!context_) return false;
    Lock lock(*this);
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return false;
    ServerQuery q(loop_);
    if (!finish(pa_context_get_server_info(context_, onServerInfo, &q)) || !q.ok || q.sink.empty()) return false;
    if (named) *named = q.sink;
    // When the default sink is still the one the caller knows, only its name is filled and the
    // sink query is skipped; the other fields stay at their defaults.
    if (q.sink == known) {
        out = SinkInfo{};
        out.name = q.sink;
        return true;
    }
    return sinkInfoLocked(q.sink, out);
}

std::vector<PulseConnection::SourceInfo> PulseConnection::sources() {
    if (!connect()) return {};
    Lock lock(*this);
    SourceQuery q(loop_);
    if (!finish(pa_context_get_source_info_list(context_, onSourceInfo, &q))) return {};
    return q.list;
}
