#pragma once
#include <pulse/pulseaudio.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// One connection to the PulseAudio server with its own threaded main loop.
// Streams made on the context belong to their makers, who must release them
// before the connection is destroyed.
class PulseConnection {
public:
    PulseConnection() = default;
    // To the server at this address (a PulseAudio server string) instead of
    // the default one.
    explicit PulseConnection(std::string server) : server_(std::move(server)) {}
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects when not connected (again after the server went away); false
    // when there is no server. Never autospawns one.
    bool connect();
    bool isConnected();
    // Closes the connection and connects anew (a server may keep a stale
    // view of its devices for one client); the streams made on the old one
    // must have been released, and no other thread may use it meanwhile.
    bool renew();

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Holds the main loop's lock for a scope.
    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.loop_) {
            if (loop_) pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() {
            if (loop_) pa_threaded_mainloop_unlock(loop_);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until done() holds or timeoutMs pass; the
    // main loop thread wakes the waiter on every state change and reply.
    // Returns done().
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);
    // Signal for callbacks that the waiter should look again.
    static void wake(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

    struct SinkInfo {
        std::string name;
        std::string monitor;
        int rate = 0;
        int channels = 0;
    };
    struct SourceInfo {
        std::string name;
        std::string description;
        bool isMonitor = false;
    };

    // Queries; each takes the lock itself. False or empty on failure.
    // The server's default output and input names (empty when it has none).
    bool serverDefaults(std::string& sink, std::string& source);
    // The default output now: its name, and the rest unless it is the one
    // named known; false when there is none or the connection is down (it
    // is not made anew: streams of the old one may stand). named, when
    // given, gets the name the server gave even when no output has it.
    bool defaultSink(SinkInfo& out, const std::string& known = "", std::string* named = nullptr);
    bool sinkInfo(const std::string& name, SinkInfo& out);
    std::vector<SourceInfo> sources();

    // Last error text of the context.
    std::string errorText();

    // How often the server has told of a change of its settings (such as
    // its default output) since this object was made.
    unsigned serverChanges() const { return serverChanges_.load(); }

private:
    void close();
    // With the lock held: waits for an operation to end and drops it.
    bool finish(pa_operation* op);
    // With the lock held: the output by that name.
    bool sinkInfoLocked(const std::string& name, SinkInfo& out);
    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self);

    std::string server_;  // empty: the default
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<unsigned> serverChanges_{0};
};
