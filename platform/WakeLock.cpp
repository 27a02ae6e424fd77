#include "platform/WakeLock.h"

#include "platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 500;
constexpr const char* kAppName = "zorvik";

bool socketExists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The session bus address, never one that would start a bus.
std::string sessionAddress() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
        std::string path = std::string(dir) + "/bus";
        if (socketExists(path)) return "unix:path=" + path;
    }
    return {};
}

std::string systemAddress() {
    if (const char* a = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); a && *a) return a;
    const char* path = "/run/dbus/system_bus_socket";
    return socketExists(path) ? std::string("unix:path=") + path : std::string();
}

// The bus side of a lock, shared with the thread that talks to the buses:
// that thread may outlive the lock when a bus does not answer.
struct BusState {
    std::mutex m;
    std::condition_variable cv;
    bool settled = false;  // the requests were answered or given up
    bool release = false;  // the lock is gone: give back what was taken
    std::atomic<bool> haveCookie{false};
    std::atomic<bool> haveSleepFd{false};
    GCancellable* cancel = g_cancellable_new();  // ends a pending connect or call

    ~BusState() { g_object_unref(cancel); }
};

// A private bus connection (closing it drops whatever it holds).
GDBusConnection* connect(const std::string& address, GCancellable* cancel) {
    if (address.empty()) return nullptr;
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, &err);
    if (err) g_error_free(err);
    if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;
}

void disconnect(GDBusConnection*& c) {
    if (!c) return;
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    c = nullptr;
}

// Runs on its own thread: takes the inhibitors, holds them until the lock
// is released, then gives them back. Every call has a time-out; a connect
// that hangs ends when the lock is released.
void holdInhibitors(const std::shared_ptr<BusState>& st, const std::string& sessionBus,
                    const std::string& systemBus, const std::string& reason) {
    GDBusConnection* session = connect(sessionBus, st->cancel);
    guint32 cookie = 0;
    if (session) {
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "Inhibit",
            g_variant_new("(ss)", kAppName, reason.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, st->cancel, &err);
        if (r) {
            g_variant_get(r, "(u)", &cookie);
            g_variant_unref(r);
            st->haveCookie = true;
        } else {
            if (err) g_error_free(err);
            disconnect(session);
        }
    }

    int sleepFd = -1;
    if (GDBusConnection* system = connect(systemBus, st->cancel)) {
        GUnixFDList* fds = nullptr;
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
            system, "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", "sleep:idle", kAppName, reason.c_str(), "block"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
            &fds, st->cancel, &err);
        if (r) {
            gint32 index = -1;
            g_variant_get(r, "(h)", &index);
            if (fds && index >= 0) sleepFd = g_unix_fd_list_get(fds, index, nullptr);
            g_variant_unref(r);
        }
        if (err) g_error_free(err);
        if (fds) g_object_unref(fds);
        // The inhibitor lives as long as its descriptor, not the connection.
        disconnect(system);
        st->haveSleepFd = sleepFd >= 0;
    }

    {
        std::unique_lock<std::mutex> lock(st->m);
        st->settled = true;
        st->cv.notify_all();
        st->cv.wait(lock, [&] { return st->release; });
    }

    if (sleepFd >= 0) close(sleepFd);
    if (st->haveCookie && session) {
        GVariant* r = g_dbus_connection_call_sync(
            session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", cookie), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }
    disconnect(session);
}

}  // namespace

struct WakeLock::Impl {
    Display* dpy = nullptr;
    bool suspended = false;
    std::shared_ptr<BusState> bus;
};

WakeLock::WakeLock(Display* dpy, const std::string& reason) : d_(std::make_unique<Impl>()) {
    d_->dpy = dpy;
    if (dpy) {
        installX11ErrorHandler();
        int event = 0, error = 0, major = 0, minor = 0;
        if (XScreenSaverQueryExtension(dpy, &event, &error) &&
            XScreenSaverQueryVersion(dpy, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 1))) {
            unsigned long errors = x11ErrorCount(dpy);
            XScreenSaverSuspend(dpy, True);
            XResetScreenSaver(dpy);
            XSync(dpy, False);
            d_->suspended = x11ErrorCount(dpy) == errors;
        }
    }
    // The buses are asked on a thread of their own: one that does not
    // answer must not hold up the caller.
    auto bus = std::make_shared<BusState>();
    try {
        std::thread([bus, session = sessionAddress(), system = systemAddress(), reason] {
            holdInhibitors(bus, session, system, reason);
        }).detach();
        d_->bus = bus;
    } catch (const std::system_error&) {
        // No thread: the X part alone.
    }
}

WakeLock::~WakeLock() {
    if (d_->suspended) {
        XScreenSaverSuspend(d_->dpy, False);
        XFlush(d_->dpy);
    }
    if (auto& bus = d_->bus) {
        g_cancellable_cancel(bus->cancel);
        std::lock_guard<std::mutex> lock(bus->m);
        bus->release = true;
        bus->cv.notify_all();
    }
}

bool WakeLock::screenSaverSuspended() const { return d_->suspended; }
bool WakeLock::idleInhibited() const { return d_->bus && d_->bus->haveCookie; }
bool WakeLock::sleepInhibited() const { return d_->bus && d_->bus->haveSleepFd; }

bool WakeLock::waitForBuses(int ms) const {
    if (!d_->bus) return true;
    std::unique_lock<std::mutex> lock(d_->bus->m);
    return d_->bus->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return d_->bus->settled; });
}

}  // namespace platform
