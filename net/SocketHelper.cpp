/*
 * A blocking-style TCP socket built on a non-blocking descriptor. Every wait is bounded by the one
 * deadline that connect sets. A name look-up runs on a detached thread, so it too can be given up
 * at the deadline. readLine, readExact and hasMore share one receive buffer, tracked by inPos and
 * inEnd, so lines and exact reads can be mixed on one stream. receive keeps a close or failure in
 * stream, so later reads give the same result until close or connect resets it.
 */
#include "net/SocketHelper.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "core/OMException.h"

namespace {

constexpr size_t kReadBuffer = 16 * 1024;

// Whole milliseconds left until deadline, rounded up; 0 once it has passed.
int msUntil(SocketHelper::Clock::time_point deadline) {
    const auto left = deadline - SocketHelper::Clock::now();
    if (left <= SocketHelper::Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Rounding up keeps poll from being called with 0 before the deadline; the cap keeps the value
    // within int.
    return int(std::min<long long>(ms, 1 << 30));
}

// Waits for events on fd until deadline; false on time-out or a poll error.
bool pollUntil(int fd, short events, SocketHelper::Clock::time_point deadline) {
    for (;;) {
        const int left = msUntil(deadline);
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, left);
        if (r > 0) return true;
        // EINTR restarts the wait with the time that is left. A return of 0 loops back and then
        // fails on the deadline.
        if (r < 0 && errno != EINTR) return false;
    }
}

// One name look-up, shared by the caller and the thread that runs it, so
// either can be the last to let go.
struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool found = false;
    in_addr addr{};
};

void runLookup(const std::shared_ptr<Lookup>& job, const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const bool found = getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res != nullptr;
    in_addr addr{};
    if (found) addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    if (res != nullptr) freeaddrinfo(res);
    // The result is stored under the lock, so a caller that has already given up never sees it
    // half-written. The shared_ptr keeps job alive for this thread.
    std::lock_guard<std::mutex> lock(job->m);
    job->done = true;
    job->found = found;
    job->addr = addr;
    job->cv.notify_all();
}

// Non-blocking connect that waits until the deadline for the handshake. The
// socket stays non-blocking.
bool connectBy(int fd, const sockaddr_in& sa, SocketHelper::Clock::time_point deadline) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
    if (errno != EINPROGRESS) return false;
    if (!pollUntil(fd, POLLOUT, deadline)) return false;
    int err = 0;
    socklen_t len = sizeof err;
    // A POLLOUT after a pending connect only says that the attempt ended; SO_ERROR tells whether
    // it succeeded.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

SocketHelper::~SocketHelper() {
    if (sock >= 0) ::close(sock);
}

void SocketHelper::init() {
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    // Ignoring SIGPIPE for the whole process keeps a write to a closed peer from ending it. That
    // covers sends that do not pass MSG_NOSIGNAL, such as a TLS layer's own.
    sigaction(SIGPIPE, &sa, nullptr);
}

bool SocketHelper::resolve(const std::string& host, Clock::time_point deadline,
                           uint32_t& addressNetOrder) {
    // A dotted IPv4 address is used as it is, with no look-up and no thread.
    const in_addr_t dotted = inet_addr(host.c_str());
    if (dotted != INADDR_NONE) {
        addressNetOrder = dotted;
        return true;
    }
    if (host.empty() || Clock::now() >= deadline) return false;
    // getaddrinfo cannot be given a time-out: it runs on its own thread,
    // which we stop waiting for at the deadline.
    auto job = std::make_shared<Lookup>();
    try {
        std::thread([job, host] { runLookup(job, host); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(job->m);
    // False at the deadline, even though the thread may still be running; it later writes into its
    // own copy of job.
    if (!job->cv.wait_until(lock, deadline, [&job] { return job->done; })) return false;
    if (!job->found) return false;
    addressNetOrder = job->addr.s_addr;
    return true;
}

int SocketHelper::open(const std::string& host, int port) {
    uint32_t addr = 0;
    if (port < 1 || port > 65535 || !resolve(host, deadline, addr)) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = addr;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    if (!connectBy(fd, sa, deadline)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int SocketHelper::connect(const std::string& host, int port, int timeout) {
    close();
    // A timeout of 0 or less uses defaultTimeout. This one deadline also bounds every later read
    // and write on the connection.
    deadline = Clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout : defaultTimeout);
    sock = open(host, port);
    return sock;
}

void SocketHelper::close() {
    if (sock >= 0) ::close(sock);
    sock = -1;
    stream = Stream::Open;
    unconfirmedClose = false;
    // Dropping buffered input keeps bytes from an earlier connection out of the next one.
    inPos = inEnd = 0;
}

bool SocketHelper::waitFor(short events) const { return pollUntil(sock, events, deadline); }

int SocketHelper::recvSome(char* buffer, int length) {
    if (sock < 0) return -1;
    for (;;) {
        const ssize_t n = recv(sock, buffer, size_t(length), 0);
        // 0 means the peer closed the connection. receive records that as Stream::Closed.
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        // Because connectBy left the socket non-blocking, EAGAIN means nothing has arrived yet.
        // The call waits for input until the deadline, then tries again.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(POLLIN)) return -1;
    }
}

int SocketHelper::sendSome(const char* buffer, int length) {
    if (sock < 0) return -1;
    for (;;) {
        const ssize_t n = send(sock, buffer, size_t(length), MSG_NOSIGNAL);
        if (n > 0) return int(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT)) continue;
        return -1;
    }
}

int SocketHelper::receive(char* buffer, int length) {
    // Both end states are sticky: after a close every call returns 0, and after a failure or the
    // deadline every call returns -1.
    if (stream == Stream::Closed) return 0;
    if (stream == Stream::Failed || expired()) return -1;
    const int n = recvSome(buffer, length);
    if (n == 0) stream = Stream::Closed;
    if (n < 0) stream = Stream::Failed;
    return n;
}

std::string SocketHelper::readLine() {
    if (inBuf.size() < kReadBuffer) inBuf.resize(kReadBuffer);
    std::string line;
    for (;;) {
        if (inPos == inEnd) {
            const int n = receive(inBuf.data(), int(inBuf.size()));
            if (n < 0) throw OMException("se");
            if (n == 0) {
                if (closeIsError) throw OMException("lc");
                // With closeIsError unset, a close returns what was read so far. It may be empty,
                // which callers take as the end.
                return line;
            }
            inPos = 0;
            inEnd = size_t(n);
        }
        const char* from = inBuf.data() + inPos;
        const char* end = inBuf.data() + inEnd;
        const char* lf = std::find(from, end, '\n');
        // CR is dropped wherever it appears before the LF, not only right before it.
        for (const char* p = from; p < lf; ++p) {
            if (*p == '\r') continue;
            if (line.size() >= maxLine) throw OMException("Line too long.");
            line += *p;
        }
        // Leaves inPos at the LF, or at inEnd when none was found, so the next pass refills the
        // buffer and the line goes on.
        inPos = size_t(lf - inBuf.data());
        if (lf < end) {
            ++inPos;
            return line;
        }
    }
}

int SocketHelper::readExact(char* buffer, int length) {
    if (buffer == nullptr || length < 1) return 0;
    // Bytes that readLine or hasMore already buffered come first; the rest is received straight
    // into buffer.
    int total = int(std::min(inEnd - inPos, size_t(length)));
    std::copy_n(inBuf.data() + inPos, total, buffer);
    inPos += size_t(total);
    while (total < length) {
        const int n = receive(buffer + total, length - total);
        // A close or failure stops the loop early, so the result is less than length.
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int SocketHelper::write(const char* buffer, int length) {
    if (length < 0 || (buffer == nullptr && length > 0)) return -1;
    if (sock < 0) return -1;
    for (int sent = 0; sent < length;) {
        // Any failure or the deadline returns -1, even when part of the data was already sent.
        const int n = expired() ? -1 : sendSome(buffer + sent, length - sent);
        if (n <= 0) return -1;
        sent += n;
    }
    return length;
}

bool SocketHelper::hasMore() {
    if (inPos < inEnd) return true;
    if (inBuf.size() < kReadBuffer) inBuf.resize(kReadBuffer);
    const int n = receive(inBuf.data(), int(inBuf.size()));
    if (n > 0) {
        inPos = 0;
        inEnd = size_t(n);
    }
    // True for buffered data, new data, or a failure. In the failure case the next readLine throws
    // "se", and only a close gives false.
    return n != 0;
}
