// This program never calls SocketHelper::init: SIGPIPE keeps its default
// action, which ends the process. Writing to a peer that has gone must fail
// as a write, over TCP and over TLS.
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "net/SslSocketHelper.h"
#include "platform/Clock.h"
#include "tests/net/ScriptServer.h"
#include "tests/net/TestCerts.h"

namespace {

bool brokenPipeEndsTheProcess() {
    struct sigaction sa {};
    return sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL;
}

// Connects, lets the server close its end, then writes until a write fails.
// The exit code: 0 once a write failed, 1 when none did, 2 when there was no
// connection, 3 when SIGPIPE would not have ended the process anyway.
[[noreturn]] void writeToAPeerThatHasGone(bool tls) {
    if (!brokenPipeEndsTheProcess()) std::exit(3);
    TestTrust trust;
    const Identity cert = makeServerCert(trust.ca(), "DNS:localhost");
    const CtxPtr ctx = serverContext(cert);
    ScriptServer server({}, tls ? ctx.get() : nullptr, false);
    std::unique_ptr<SocketHelper> s = tls ? std::make_unique<SslSocketHelper>() : std::make_unique<SocketHelper>();
    if (s->connect("localhost", server.port(), 5000) < 0 || !server.connected()) std::exit(2);
    const std::string chunk(16 * 1024, 'x');
    for (int i = 0; i < 200; ++i) {
        if (s->write(chunk.data(), int(chunk.size())) < 0) std::exit(0);
        platform::sleepMs(10);
    }
    std::exit(1);
}

}  // namespace

TEST(NoBrokenPipeSignal, WriteToAPeerThatHasGoneFails) {
    ASSERT_TRUE(brokenPipeEndsTheProcess());
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(writeToAPeerThatHasGone(false), ::testing::ExitedWithCode(0), "") << "TCP";
    EXPECT_EXIT(writeToAPeerThatHasGone(true), ::testing::ExitedWithCode(0), "") << "TLS";
}
