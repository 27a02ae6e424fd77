/*
 * Tests SocketHelper's line reads, exact-count reads, writes and connect timeouts against
 * ScriptServer peers on loopback, each server playing a short script. Results are checked either
 * as return values or as the message of the OMException thrown, compared as literal texts.
 */
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/OMException.h"
#include "net/SocketHelper.h"
#include "platform/Clock.h"
#include "tests/net/ScriptServer.h"

namespace {

// The message of the OMException f throws, or "(none)".
template <class F>
std::string thrown(F f) {
    // Only OMException is caught; any other exception leaves the test.
    try {
        f();
    } catch (const OMException& e) {
        return e.message;
    }
    return "(none)";
}

}  // namespace

TEST(SocketHelper, ReadLineTable) {
    struct Case {
        std::string bytes;
        bool closeIsError;
        std::string line;  // or the exception text
    };
    // A lone CR is dropped ("a\rb\n" gives "ab"). An unterminated line at close throws when
    // closeIsError is set and is returned as it stands when it is not.
    const Case cases[] = {
        {"abc\r\n", true, "abc"},
        {"a\rb\n", true, "ab"},
        {"\r\n", true, ""},
        {"abc", true, "lc"},
        {"abc", false, "abc"},
    };
    for (const Case& c : cases) {
        // readsRequest is false, so the server sends without waiting for a request.
        ScriptServer server({sendBytes(c.bytes)}, nullptr, false);
        SocketHelper s;
        ASSERT_GE(s.connect("127.0.0.1", server.port(), 5000), 0);
        s.closeIsError = c.closeIsError;
        std::string got;
        try {
            got = s.readLine();
        } catch (const OMException& e) {
            got = e.message;
        }
        EXPECT_EQ(got, c.line) << c.bytes;
    }
}

TEST(SocketHelper, ReadsLinesThenExactBytesThenSeesClose) {
    ScriptServer server({sendBytes("one\r\ntwo\n"), pauseMs(50), sendBytes("wxyz")}, nullptr,
                        false);
    SocketHelper s;
    ASSERT_GE(s.connect("localhost", server.port(), 5000), 0);
    EXPECT_EQ(s.readLine(), "one");
    EXPECT_EQ(s.readLine(), "two");
    char buf[16] = {};
    // Asks for 10 bytes, but the server closes after 4, so the count actually read comes back.
    EXPECT_EQ(s.readExact(buf, 10), 4);  // the peer sends 4 and closes
    EXPECT_EQ(std::string(buf, 4), "wxyz");
    EXPECT_FALSE(s.hasMore());
    // Zero and negative counts read nothing and return 0.
    EXPECT_EQ(s.readExact(buf, 0), 0);
    EXPECT_EQ(s.readExact(buf, -5), 0);
}

TEST(SocketHelper, ReadExactWaitsForPiecesAndHasMoreSeesData) {
    // The bytes come in pieces of 2, 2 and 4, so readExact must gather across sends; holdOpen
    // keeps the connection open so that hasMore reflects data, not a close.
    ScriptServer server({sendBytes("ab"), pauseMs(30), sendBytes("cd"), pauseMs(30),
                         sendBytes("efgh"), holdOpen(2000)},
                        nullptr, false);
    SocketHelper s;
    ASSERT_GE(s.connect("127.0.0.1", server.port(), 5000), 0);
    char buf[6] = {};
    ASSERT_EQ(s.readExact(buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_TRUE(s.hasMore());
    EXPECT_EQ(s.readExact(buf, 2), 2);  // peeking took nothing away
    EXPECT_EQ(std::string(buf, 2), "gh");
}

TEST(SocketHelper, FailedConnectLeavesNoSocket) {
    SocketHelper s;
    // closedPort has no listener, so the connect is refused and the calls below meet an
    // unconnected helper.
    EXPECT_EQ(s.connect("127.0.0.1", closedPort(), 2000), -1);
    EXPECT_EQ(s.sock, -1);
    const char req[] = "GET / HTTP/1.1\r\n\r\n";
    EXPECT_EQ(s.write(req, sizeof req - 1), -1);
    EXPECT_EQ(thrown([&] { s.readLine(); }), "se");
    EXPECT_EQ(s.open("127.0.0.1", 0), -1);
    // 70000 is outside the 16-bit port range; port 0 and an empty host are refused too.
    EXPECT_EQ(s.open("127.0.0.1", 70000), -1);
    EXPECT_EQ(s.open("", 80), -1);
}

TEST(SocketHelper, WriteSendsEverything) {
    ScriptServer server({}, nullptr, true);
    SocketHelper s;
    ASSERT_GE(s.connect("127.0.0.1", server.port(), 5000), 0);
    std::string big(3 * 1024 * 1024, 'x');
    big += "\r\n\r\n";
    // The server reads while we write; one send could not take it all.
    EXPECT_EQ(s.write(big.data(), int(big.size())), int(big.size()));
    // The server reads until the blank line, which is the last four bytes, so it got every byte.
    EXPECT_EQ(server.request().size(), big.size());
    EXPECT_EQ(s.write(big.data(), -1), -1);
}

TEST(SocketHelper, SilentPeerTimesOutLikeAFailedRead) {
    ScriptServer server({holdOpen(5000)}, nullptr, false);
    SocketHelper s;
    // The hold lasts 5000 ms, so only the helper's own timeout can end the read within the 4000 ms
    // bound.
    ASSERT_GE(s.connect("127.0.0.1", server.port(), 200), 0);
    const uint32_t start = platform::millis();
    EXPECT_EQ(thrown([&] { s.readLine(); }), "se");
    EXPECT_LT(platform::millisSince(start), 4000u);
    char buf[4];
    // After the failed read, nothing more is returned.
    EXPECT_EQ(s.readExact(buf, 4), 0);
}

TEST(SocketHelper, ResetIsAReadError) {
    ScriptServer server({sendBytes("ab"), pauseMs(50), resetConn()}, nullptr, false);
    SocketHelper s;
    ASSERT_GE(s.connect("127.0.0.1", server.port(), 5000), 0);
    s.closeIsError = false;
    // Even with closeIsError false, a reset is an error rather than a return of "ab".
    EXPECT_EQ(thrown([&] { s.readLine(); }), "se");
}

TEST(SocketHelper, OverlongLineIsRefused) {
    // maxLine + 10 bytes come before the newline.
    ScriptServer server({sendBytes(std::string(SocketHelper::maxLine + 10, 'a') + "\n")}, nullptr,
                        false);
    SocketHelper s;
    ASSERT_GE(s.connect("127.0.0.1", server.port(), 5000), 0);
    EXPECT_EQ(thrown([&] { s.readLine(); }), "Line too long.");
}

TEST(SocketHelper, ConnectGivesUpAfterItsTimeout) {
    // A listener whose accept queue is full drops further connection requests.
    const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // A backlog of 0 plus four non-blocking connects fills the accept queue; the sleep lets them
    // settle.
    ASSERT_EQ(listen(lfd, 0), 0);
    socklen_t len = sizeof sa;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers.push_back(f);
    }
    platform::sleepMs(100);

    SocketHelper s;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.connect("127.0.0.1", ntohs(sa.sin_port), 300), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    // Not sooner: an immediate failure would pass the upper bound too.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    EXPECT_EQ(s.sock, -1);
    for (int f : fillers) ::close(f);
    ::close(lfd);
}
