/*
 * Tests the wake lock against buses the test controls. A private dbus-daemon supplies one address,
 * and both bus variables point at it. FakeServices runs on its own thread and main loop, answers
 * as the screen-saver service and logind, and logs each call as one string. The tests check what
 * the lock asks for and gives back. They also check that a bus without the services, or no bus at
 * all, leaves it holding nothing without delay, and that a bus that never answers blocks neither
 * step. The last test checks that the lock keeps the X screen saver off while held.
 */
#include "tests/platform/ScreenSupport.h"

#include "platform/WakeLock.h"
#include "tests/tools/ChildProcess.h"

#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using platform::WakeLock;

namespace {

// A private message bus (dbus-daemon), ended by process id.
class PrivateBus {
public:
    // If the pipe cannot be made, pid_ stays -1 and the address stays empty, which each test
    // asserts against first.
    PrivateBus() {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        // The daemon is started with --print-address=1, and the pipe's write end is passed in the
        // second slot so that the address can be read back below.
        pid_ = testproc::spawnTied({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                   {testproc::kInherit, out[1], testproc::kInherit});
        close(out[1]);
        pollfd p{out[0], POLLIN, 0};
        char buf[512];
        ssize_t n = 0;
        // Waits at most five seconds and reads only once, taking up to 511 bytes as the whole
        // address line. Trailing newlines are stripped after the read.
        if (poll(&p, 1, 5000) > 0) n = read(out[0], buf, sizeof buf - 1);
        close(out[0]);
        if (n > 0) {
            address_.assign(buf, size_t(n));
            while (!address_.empty() && address_.back() == '\n') address_.pop_back();
        }
    }
    ~PrivateBus() { testproc::endProcess(pid_); }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Stand-ins for the desktop's screen-saver service and logind on a bus,
// served by their own thread. They record the calls they get.
class FakeServices {
public:
    // Polls ready_ every 10 ms for at most 500 rounds, about five seconds. The mutex is dropped
    // for each sleep so that run can set the flag. If the bus is never reached, ready() stays
    // false.
    explicit FakeServices(const std::string& address) {
        thread_ = std::thread([this, address] { run(address); });
        std::unique_lock<std::mutex> lock(m_);
        for (int i = 0; i < 500 && !ready_; ++i) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock.lock();
        }
    }
    // run publishes loop_ even when its connection failed, so this wait ends once the thread
    // reaches its loop.
    ~FakeServices() {
        while (!loop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_main_loop_quit(loop_.load());
        thread_.join();
        if (inhibitorRead_ >= 0) close(inhibitorRead_);
    }
    bool ready() {
        std::lock_guard<std::mutex> g(m_);
        return ready_;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    // The far end of the sleep inhibitor handed out: hangs up once released.
    bool inhibitorReleased() {
        // POLLHUP on the read end appears only once every write end is closed. The only write end
        // went to the client through the fd list, so a hang-up means the lock closed its
        // inhibitor. Waits up to one second, and gives false if no inhibitor was handed out.
        pollfd p{inhibitorRead_, POLLIN, 0};
        return inhibitorRead_ >= 0 && poll(&p, 1, 1000) > 0 && (p.revents & POLLHUP);
    }

private:
    static constexpr const char* kXml =
        "<node>"
        "<interface name='org.freedesktop.ScreenSaver'>"
        "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
        "</interface>"
        "<interface name='org.freedesktop.login1.Manager'>"
        "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='h' direction='out'/></method>"
        "</interface></node>";

    // Dispatches on interface and method name and replies at once. Each call is recorded as that
    // name followed by its arguments, which is the form the tests compare against.
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                       gpointer self) {
        auto* me = static_cast<FakeServices*>(self);
        std::string call = std::string(iface) + "." + method;
        if (call == "org.freedesktop.ScreenSaver.Inhibit") {
            const gchar *app, *why;
            g_variant_get(params, "(&s&s)", &app, &why);
            me->record(call + " " + app + " " + why);
            // The cookie 42 is the one the first test later expects back in UnInhibit.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 42u));
        } else if (call == "org.freedesktop.ScreenSaver.UnInhibit") {
            guint32 cookie;
            g_variant_get(params, "(u)", &cookie);
            me->record(call + " " + std::to_string(cookie));
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else {
            // logind's Inhibit is the only other method in kXml. Its first, second and fourth
            // arguments are recorded, and the reason is left out.
            const gchar *what, *who, *why, *mode;
            g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
            me->record(call + " " + what + " " + who + " " + mode);
            int p[2];
            if (pipe2(p, O_CLOEXEC) != 0) return;
            me->inhibitorRead_ = p[0];
            GUnixFDList* fds = g_unix_fd_list_new_from_array(&p[1], 1);  // takes p[1]
            g_dbus_method_invocation_return_value_with_unix_fd_list(
                inv, g_variant_new("(h)", 0), fds);
            g_object_unref(fds);
        }
    }

    void record(const std::string& s) {
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back(s);
    }

    void run(const std::string& address) {
        // A new context is pushed as this thread's default before the connection is made. This way
        // incoming calls are dispatched by this thread's loop.
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        GMainLoop* loop = g_main_loop_new(ctx, FALSE);
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (c) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
            static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
            // interfaces[0] and [1] follow the order of the interfaces in kXml. Both objects share
            // one vtable, and both pass this as the pointer that onCall casts back.
            g_dbus_connection_register_object(c, "/org/freedesktop/ScreenSaver",
                                              info->interfaces[0], &vtable, this, nullptr,
                                              nullptr);
            g_dbus_connection_register_object(c, "/org/freedesktop/login1", info->interfaces[1],
                                              &vtable, this, nullptr, nullptr);
            // Both names are claimed on the same bus, so the lock's session and system requests
            // both land here. A failed request is ignored.
            for (const char* name : {"org.freedesktop.ScreenSaver", "org.freedesktop.login1"}) {
                GVariant* r = g_dbus_connection_call_sync(
                    c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "RequestName", g_variant_new("(su)", name, 4u), nullptr,
                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
                if (r) g_variant_unref(r);
            }
            g_dbus_node_info_unref(info);
            record("ready");
            std::lock_guard<std::mutex> g(m_);
            ready_ = true;
            // Clearing under the same lock that sets ready_ means the list is empty once ready_ is
            // true, so the tests see only the lock's calls.
            calls_.clear();
        }
        loop_ = loop;
        g_main_loop_run(loop);
        if (c) {
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread thread_;
    std::atomic<GMainLoop*> loop_{nullptr};
    std::mutex m_;
    bool ready_ = false;
    std::vector<std::string> calls_;
    // Read end of the last inhibitor pipe handed out. It stays -1 until logind's Inhibit is
    // called, and the destructor closes it.
    int inhibitorRead_ = -1;
};

TEST(WakeLock, AsksTheSessionAndLogindAndReleasesBoth) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // Pointing both variables at the private bus lets the fakes serve the lock's session and
    // system calls alike.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeServices services(bus.address());
    ASSERT_TRUE(services.ready());
    {
        WakeLock lock(nullptr, "Testing");
        ASSERT_TRUE(lock.waitForBuses(5000));
        // With a null display the screen saver is expected to stay unsuspended, while both bus
        // inhibitors are held.
        EXPECT_FALSE(lock.screenSaverSuspended());
        EXPECT_TRUE(lock.idleInhibited());
        EXPECT_TRUE(lock.sleepInhibited());
        EXPECT_EQ(services.calls(),
                  (std::vector<std::string>{
                      "org.freedesktop.ScreenSaver.Inhibit zorvik Testing",
                      "org.freedesktop.login1.Manager.Inhibit sleep:idle zorvik block"}));
    }
    // Given back on the lock's own thread.
    auto calls = services.calls();
    // Polls every 20 ms for up to 250 rounds, about five seconds, for a third call. logind's
    // inhibitor is given back by closing its descriptor, so only one more call is expected.
    for (int i = 0; i < 250 && calls.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        calls = services.calls();
    }
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], "org.freedesktop.ScreenSaver.UnInhibit 42");
    EXPECT_TRUE(services.inhibitorReleased());
}

TEST(WakeLock, WorksWithoutServicesOrBus) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // The first case has a bus with no names claimed on it. The second has an address whose socket
    // path does not exist.
    struct Case {
        const char* name;
        std::string address;
    } cases[] = {{"a bus without the services", bus.address()},
                 {"no bus at all", "unix:path=/nonexistent/zorvik-bus"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("DBUS_SESSION_BUS_ADDRESS", c.address.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address.c_str(), 1);
        auto start = std::chrono::steady_clock::now();
        WakeLock lock(nullptr);
        EXPECT_TRUE(lock.waitForBuses(5000));
        EXPECT_FALSE(lock.idleInhibited());
        EXPECT_FALSE(lock.sleepInhibited());
        // The 500 ms bound checks that absent services are noticed promptly, not waited out up to
        // the five-second limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
}

TEST(WakeLock, AWedgedBusHoldsUpNeitherTakingNorReleasing) {
    // A bus that takes connections and never answers.
    char dir[] = "/tmp/zorvik-wedged-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/bus";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing ever accepts on this socket, so connecting succeeds but no reply ever comes.
    ASSERT_EQ(listen(listener, 16), 0);
    const std::string address = "unix:path=" + path;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

    // Taken and released on a helper thread, so that a hang fails the test.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool idle = true;
    };
    // Shared lives on the heap under a shared_ptr, so the detached thread can still write to it if
    // the wait below gives up and the test returns.
    auto shared = std::make_shared<Shared>();
    std::thread([shared] {
        bool idle;
        {
            WakeLock lock(nullptr);
            idle = lock.idleInhibited();
        }
        std::lock_guard<std::mutex> g(shared->m);
        shared->idle = idle;
        shared->done = true;
        shared->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->m);
    EXPECT_TRUE(shared->cv.wait_for(lock, std::chrono::seconds(5), [&] { return shared->done; }))
        << "taking or releasing the lock waited for the wedged bus";
    // A bus that never replies cannot grant an inhibition.
    EXPECT_FALSE(shared->idle);
    lock.unlock();
    close(listener);
    unlink(path.c_str());
    rmdir(dir);
}

// Asks the X screen-saver extension for the root window's saver state, which is compared with
// ScreenSaverOn below.
int saverState(Display* dpy) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info);
    int state = info->state;
    XFree(info);
    return state;
}

TEST(WakeLock, SuspendsTheXScreenSaver) {
    auto dpy = screentest::openTestDisplay();
    ASSERT_TRUE(dpy);
    // Both bus addresses point at a missing socket, so only the lock's X screen-saver path is
    // exercised.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zorvik-bus", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zorvik-bus", 1);
    int timeout, interval, blanking, exposures;
    XGetScreenSaver(dpy.get(), &timeout, &interval, &blanking, &exposures);
    // Resets the idle timer, then sleeps 1.6 s, past the one-second timeout set below. This gives
    // an unsuspended saver time to turn on.
    auto waitSaver = [&] {
        XResetScreenSaver(dpy.get());
        XSync(dpy.get(), False);
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        return saverState(dpy.get());
    };
    int held, released;
    {
        WakeLock lock(dpy.get());
        EXPECT_TRUE(lock.screenSaverSuspended());
        // The one-second timeout is set after the lock is taken, so it applies while the lock is
        // held.
        XSetScreenSaver(dpy.get(), 1, 0, DefaultBlanking, DefaultExposures);
        held = waitSaver();
    }
    released = waitSaver();
    // Restores the saved settings and turns off the saver the second check left running.
    XSetScreenSaver(dpy.get(), timeout, interval, blanking, exposures);
    XForceScreenSaver(dpy.get(), ScreenSaverReset);
    XSync(dpy.get(), False);
    EXPECT_NE(held, ScreenSaverOn);
    EXPECT_EQ(released, ScreenSaverOn);
}

}  // namespace
