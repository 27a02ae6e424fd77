#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "core/UniqueFd.h"

// FIFOs, sockets and devices where a file is expected.

// A Unix socket bound at path (none when that fails).
inline UniqueFd bindUnixSocket(const std::string& path) {
    UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (!sock || bind(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) sock.reset();
    return sock;
}

// Runs f on a thread of its own and tells whether it ended within ms. When
// it did not (stuck opening or writing the FIFO at fifo), the FIFO is opened
// for reading and drained until f ends, so that the test can go on.
inline bool endsWithin(const std::function<void()>& f, int ms, const std::string& fifo) {
    std::packaged_task<void()> task(f);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool inTime = done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    if (!inTime) {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buf[65536];
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            pollfd p{fd, POLLIN, 0};
            if (fd >= 0 && poll(&p, 1, 10) > 0 && ::read(fd, buf, sizeof buf) > 0) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd >= 0) ::close(fd);
    }
    runner.join();
    done.get();
    return inTime;
}
