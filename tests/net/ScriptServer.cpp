/*
 * A one-connection loopback test server. The constructor binds the listener and starts a thread
 * running run, which polls up to kLimitMs for one client, hands it to serve, then marks the
 * request as read so request() never waits longer. serve does the optional TLS accept, records the
 * client's server name, reads the request up to the first blank line and plays the steps in order.
 * The result accessors join the thread through finish before reading their fields, while request_
 * and requestRead_ are shared under m_ and cv_. Setting stop_ cuts polling, pauses and holds
 * short.
 */
#include "tests/net/ScriptServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Clock.h"

namespace {

// Bounds the accept wait, each blocking receive on the connection, and the wait in request().
constexpr int kLimitMs = 8000;

// port is both input and output: 0 lets the kernel choose, and the bound port is read back.
int listenLocal(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(uint16_t(*port));
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, 4);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

void setRecvTimeout(int fd, int ms) {
    // Splits ms into seconds and microseconds; for example, 1500 gives 1 s and 500000 µs.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Plain or TLS reads and writes on the accepted connection.
struct Conn {
    int fd;
    SSL* ssl;
    int read(char* b, int n) { return ssl ? SSL_read(ssl, b, n) : int(recv(fd, b, size_t(n), 0)); }
    bool write(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            const int n = ssl ? SSL_write(ssl, s.data() + off, int(s.size() - off))
                              : int(send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL));
            if (n <= 0) return false;
            off += size_t(n);
        }
        return true;
    }
};

// Sends the request for a new handshake; the client answers when it next
// reads, and the server's reads run the handshake. True once it is done.
bool renegotiate(SSL* ssl, int fd) {
    if (SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1) return false;
    // A short timeout lets each peek return within about 100 ms, so the 3000 ms limit gets
    // checked.
    setRecvTimeout(fd, 100);
    const uint32_t start = platform::millis();
    char b;
    while (SSL_renegotiate_pending(ssl) && platform::millisSince(start) < 3000) {
        const int n = SSL_peek(ssl, &b, 1);
        // A receive timeout shows up as SSL_ERROR_WANT_READ and is retried; any other failure
        // stops the wait.
        if (n <= 0 && SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) break;
    }
    setRecvTimeout(fd, kLimitMs);
    return !SSL_renegotiate_pending(ssl);
}

}  // namespace

ScriptServer::ScriptServer(std::vector<Step> script, SSL_CTX* tls, bool readsRequest, int port)
    : script_(std::move(script)), tls_(tls), readsRequest_(readsRequest), port_(port) {
    listenFd_ = listenLocal(&port_);
    // Started only after the listener is bound, so port() is already valid and a client can
    // connect before accept runs.
    thread_ = std::thread([this] { run(); });
}

ScriptServer::~ScriptServer() {
    // Set before joining so that pauses and holds end early; the listener is closed only after the
    // thread stops polling it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
}

void ScriptServer::finish() {
    if (thread_.joinable()) thread_.join();
}

std::string ScriptServer::request() {
    std::unique_lock<std::mutex> lock(m_);
    // After kLimitMs it returns whatever request_ holds, which is empty when nothing was read.
    cv_.wait_for(lock, std::chrono::milliseconds(kLimitMs), [this] { return requestRead_; });
    return request_;
}

std::string ScriptServer::serverName() {
    finish();
    return serverName_;
}

bool ScriptServer::handshakeDone() {
    finish();
    return handshakeDone_;
}

bool ScriptServer::connected() {
    finish();
    return connected_;
}

bool ScriptServer::renegotiated() {
    finish();
    return renegotiated_;
}

void ScriptServer::run() {
    const uint32_t start = platform::millis();
    while (!stop_ && platform::millisSince(start) < uint32_t(kLimitMs)) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connected_ = true;
        serve(fd);
        break;
    }
    // Set even when no client came or no request is read, so that request() wakes.
    std::lock_guard<std::mutex> lock(m_);
    requestRead_ = true;
    cv_.notify_all();
}

void ScriptServer::serve(int fd) {
    setRecvTimeout(fd, kLimitMs);
    Conn c{fd, nullptr};
    if (tls_) {
        c.ssl = SSL_new(tls_);
        SSL_set_fd(c.ssl, fd);
        handshakeDone_ = SSL_accept(c.ssl) == 1;
        if (const char* name = SSL_get_servername(c.ssl, TLSEXT_NAMETYPE_host_name))
            serverName_ = name;
    }
    // A failed handshake skips the script.
    if (!tls_ || handshakeDone_) {
        if (readsRequest_) {
            std::string got;
            char buf[1024];
            // Stops at the first blank line, or when a read fails or times out; bytes after the
            // blank line that came in the same read stay in the request.
            while (got.find("\r\n\r\n") == std::string::npos) {
                const int n = c.read(buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, size_t(n));
            }
            std::lock_guard<std::mutex> lock(m_);
            request_ = got;
            requestRead_ = true;
            cv_.notify_all();
        }
        // Waits ms, or less once the server is being stopped.
        const auto pause = [this](int ms) {
            const uint32_t start = platform::millis();
            while (!stop_ && platform::millisSince(start) < uint32_t(ms)) platform::sleepMs(10);
        };
        bool reset = false, dropped = false;
        for (const Step& s : script_) {
            if (s.kind == Step::Send) {
                c.write(s.bytes);
            } else if (s.kind == Step::Pause) {
                pause(s.ms);
            } else if (s.kind == Step::Reset) {
                // A zero linger makes close send a reset instead of a normal close.
                linger l{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                reset = true;
                break;
            } else if (s.kind == Step::Drop) {
                dropped = true;
                break;
            } else if (s.kind == Step::Trickle) {
                bool gone = false;
                for (char b : s.bytes) {
                    if (stop_ || !c.write(std::string(1, b))) {
                        gone = true;
                        break;
                    }
                    pause(s.ms);
                }
                if (gone) break;
            } else if (s.kind == Step::Renegotiate) {
                renegotiated_ = c.ssl && renegotiate(c.ssl, fd);
            } else if (s.kind == Step::Hold) {
                const uint32_t start = platform::millis();
                while (!stop_ && platform::millisSince(start) < uint32_t(s.ms)) {
                    pollfd p{fd, POLLIN, 0};
                    if (poll(&p, 1, 50) <= 0) continue;
                    char b[256];
                    const ssize_t r = recv(fd, b, sizeof b, MSG_DONTWAIT);
                    // EAGAIN only means nothing is waiting; end of file or another error means the
                    // client left.
                    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
                }
            }
        }
        // The TLS close message is sent only when the script did not reset or drop the connection.
        if (c.ssl && !reset && !dropped) SSL_shutdown(c.ssl);
    }
    if (c.ssl) SSL_free(c.ssl);
    ::close(fd);
}

// Binds a free port and closes it, leaving that port with no listener.
int closedPort() {
    int port = 0;
    const int fd = listenLocal(&port);
    ::close(fd);
    return port;
}
