#include "platform/WakeLock.h"

#include "platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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

// A private bus connection (closing it drops whatever it holds).
GDBusConnection* connect(const std::string& address) {
    if (address.empty()) return nullptr;
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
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

}  // namespace

struct WakeLock::Impl {
    Display* dpy = nullptr;
    bool suspended = false;
    GDBusConnection* session = nullptr;
    bool haveCookie = false;
    guint32 cookie = 0;
    int sleepFd = -1;

    void inhibitIdle(const std::string& reason) {
        session = connect(sessionAddress());
        if (!session) return;
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "Inhibit",
            g_variant_new("(ss)", kAppName, reason.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &err);
        if (r) {
            g_variant_get(r, "(u)", &cookie);
            g_variant_unref(r);
            haveCookie = true;
        } else {
            if (err) g_error_free(err);
            disconnect(session);
        }
    }

    void releaseIdle() {
        if (haveCookie && session) {
            GVariant* r = g_dbus_connection_call_sync(
                session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", cookie),
                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
            if (r) g_variant_unref(r);
        }
        haveCookie = false;
        disconnect(session);
    }

    void inhibitSleep(const std::string& reason) {
        GDBusConnection* system = connect(systemAddress());
        if (!system) return;
        GUnixFDList* fds = nullptr;
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
            system, "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", "sleep:idle", kAppName, reason.c_str(), "block"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
            &fds, nullptr, &err);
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
    }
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
    d_->inhibitIdle(reason);
    d_->inhibitSleep(reason);
}

WakeLock::~WakeLock() {
    if (d_->suspended) {
        XScreenSaverSuspend(d_->dpy, False);
        XFlush(d_->dpy);
    }
    d_->releaseIdle();
    if (d_->sleepFd >= 0) close(d_->sleepFd);
}

bool WakeLock::screenSaverSuspended() const { return d_->suspended; }
bool WakeLock::idleInhibited() const { return d_->haveCookie; }
bool WakeLock::sleepInhibited() const { return d_->sleepFd >= 0; }

}  // namespace platform
