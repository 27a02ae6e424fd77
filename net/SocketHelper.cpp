#include "net/SocketHelper.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/OMException.h"
#include "platform/Clock.h"

namespace {

bool resolve(const std::string& host, in_addr& addr) {
    addr.s_addr = inet_addr(host.c_str());
    if (addr.s_addr != INADDR_NONE) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
    addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// Non-blocking connect that waits at most timeoutMs for the handshake.
bool connectWithin(int fd, const sockaddr_in& sa, int timeoutMs) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) return false;
        const uint32_t start = platform::millis();
        for (;;) {
            const int left = timeoutMs - int(platform::millisSince(start));
            if (left <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            const int r = poll(&p, 1, left);
            if (r > 0) break;
            if (r == 0 || errno != EINTR) return false;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    }
    return fcntl(fd, F_SETFL, flags) == 0;
}

void setTimeouts(int fd, int timeoutMs) {
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

SocketHelper::~SocketHelper() {
    if (sock >= 0) ::close(sock);
}

void SocketHelper::init() {
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

int SocketHelper::open(const std::string& host, int port) {
    in_addr addr{};
    if (port < 1 || port > 65535 || !resolve(host, addr)) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr = addr;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    if (!connectWithin(fd, sa, timeoutMs)) {
        ::close(fd);
        return -1;
    }
    setTimeouts(fd, timeoutMs);
    return fd;
}

int SocketHelper::connect(const std::string& host, int port, int timeout) {
    close();
    timeoutMs = timeout > 0 ? timeout : defaultTimeout;
    sock = open(host, port);
    return sock;
}

void SocketHelper::close() {
    if (sock >= 0) ::close(sock);
    sock = -1;
}

int SocketHelper::recvSome(char* buffer, int length) {
    if (sock < 0) return -1;
    for (;;) {
        const ssize_t n = recv(sock, buffer, size_t(length), 0);
        if (n >= 0) return int(n);
        if (errno != EINTR) return -1;
    }
}

int SocketHelper::sendSome(const char* buffer, int length) {
    if (sock < 0) return -1;
    for (;;) {
        const ssize_t n = send(sock, buffer, size_t(length), MSG_NOSIGNAL);
        if (n > 0) return int(n);
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

std::string SocketHelper::readLine() {
    std::string line;
    char c = 0;
    for (;;) {
        const int n = recvSome(&c, 1);
        if (n < 0) throw OMException("se");
        if (n == 0) {
            if (closeIsError) throw OMException("lc");
            return line;
        }
        if (c == '\n') return line;
        if (c == '\r') continue;
        if (line.size() >= maxLine) throw OMException("Line too long.");
        line += c;
    }
}

int SocketHelper::readExact(char* buffer, int length) {
    if (buffer == nullptr || length < 1) return 0;
    int total = 0;
    while (total < length) {
        const int n = recvSome(buffer + total, length - total);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int SocketHelper::write(const char* buffer, int length) {
    if (length < 0 || (buffer == nullptr && length > 0)) return -1;
    if (sock < 0) return -1;
    for (int sent = 0; sent < length;) {
        const int n = sendSome(buffer + sent, length - sent);
        if (n <= 0) return -1;
        sent += n;
    }
    return length;
}

bool SocketHelper::hasMore() {
    char c = 0;
    for (;;) {
        const ssize_t n = recv(sock, &c, 1, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        return n != 0;
    }
}
