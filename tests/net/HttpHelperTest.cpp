/*
 * Tests for HttpHelper against a local ScriptServer that plays a fixed script of sends, pauses and
 * holds, then records the request it received. The tests cover request bytes and cookies, URL
 * splitting, the status-header rule, body framing (length, chunked, until close), error texts and
 * the time-out limits. Most tests build their case through serve() or fetch(), which turn an
 * OMException into an error string so a case can be compared with one EXPECT_EQ. The last test
 * runs in an isolated process with its own name server on loopback.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/OMException.h"
#include "net/HttpHelper.h"
#include "net/SocketHelper.h"
#include "platform/Clock.h"
#include "tests/net/Isolated.h"
#include "tests/net/ScriptServer.h"

using namespace std::string_literals;

namespace {

// Result of one fetch: the body on success, or the exception message on failure, so exactly one of
// the two is expected to be non-empty.
struct Outcome {
    std::string body;
    std::string error;  // the OMException text, empty on success
};

// Requests path from the local server. Only OMException is caught; any other exception escapes and
// fails the test.
Outcome fetch(HttpHelper& h, ScriptServer& server, const std::string& path = "/r",
              int timeout = 5000) {
    Outcome o;
    try {
        o.body = h.request("127.0.0.1", server.port(), path, "", timeout);
    } catch (const OMException& e) {
        o.error = e.message;
    }
    return o;
}

// Sends one scripted response to a fresh HttpHelper and returns the outcome. The socket layer is
// initialised first, because this can be the first network use in a test.
Outcome serve(const std::string& response) {
    SocketHelper::init();
    ScriptServer server({sendBytes(response)});
    HttpHelper h;
    return fetch(h, server);
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";

}  // namespace

// setCookies keeps only the name=value part of each entry. The empty ";;" entry and the entry
// carrying a line break both leave no trace in the Cookie header. The extra headers go after
// Connection and before Cookie.
TEST(HttpHelper, RequestBytesWithCookies) {
    ScriptServer server({sendBytes(kOk + "Content-Length: 2\r\n\r\nok")});
    HttpHelper h;
    h.setCookies({"x=1; path=/", ";;", "y=2", "bad=1\r\nEvil: 1"});
    EXPECT_EQ(h.request("127.0.0.1", server.port(), "/a/b/", "X-A: 1\r\n", 5000), "ok");
    EXPECT_EQ(server.request(),
              "GET /a/b/ HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "Connection: close\r\n"
              "X-A: 1\r\n"
              "Cookie: x=1; y=2\r\n"
              "\r\n");
}

// An empty path is sent as "/", and no Cookie header appears when none were set.
TEST(HttpHelper, RequestWithoutCookiesOrPath) {
    ScriptServer server({sendBytes(kOk + "Content-Length: 2\r\n\r\nok")});
    HttpHelper h;
    EXPECT_EQ(h.request("127.0.0.1", server.port(), "", "", 5000), "ok");
    EXPECT_EQ(server.request(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST(HttpHelper, UrlSplitting) {
    struct Case {
        std::string url;
        bool found;
        std::string host, path;
        bool https;
    };
    const Case cases[] = {
        {"http://h/a/b/", true, "h", "/a/b/", false},
        {"http://h/a//b", true, "h", "/a/b", false},
        {"http://h", true, "h", "/", false},
        {"http://h/", true, "h", "/", false},
        {"https://h/r", true, "h", "/r", true},
        {"h/x?dw=glines&rid=21&params=", true, "h", "/x?dw=glines&rid=21&params=", false},
        {"HTTP://h/x", true, "HTTP:", "/h/x", false},  // the scheme is case-sensitive
        {"http://h:8080/x", true, "h:8080", "/x", false},
        {"http://", false, "", "", false},
        {"https://", false, "", "", true},
        {"", false, "", "", false},
        {"///", false, "", "", false},
    };
    for (const Case& c : cases) {
        // The outputs start as "?" and the opposite https flag, so each case proves splitUrl
        // writes every output, including on failure, where host and path end up empty.
        std::string host = "?", path = "?";
        bool https = !c.https;
        EXPECT_EQ(HttpHelper::splitUrl(c.url, host, path, https), c.found) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
        EXPECT_EQ(https, c.https) << c.url;
    }
}

// get sets the https flag from the URL before it knows whether the fetch can succeed. Empty or
// host-less URLs return "" without an exception.
TEST(HttpHelper, GetDecidesHttpsEachTime) {
    HttpHelper h;
    EXPECT_EQ(h.get("https://"), "");
    EXPECT_TRUE(h.https);
    EXPECT_EQ(h.get(""), "");
    EXPECT_FALSE(h.https);
    // Fetches that fail still decide the scheme first.
    const char* urls[] = {"https://127.0.0.1 x/r", "http://127.0.0.1 x/r"};
    for (const char* url : urls) {
        try {
            h.get(url);
            ADD_FAILURE() << "no error for " << url;
        } catch (const OMException& e) {
            EXPECT_EQ(e.message, "Invalid URL.");
        }
        // rfind with position 0 is a starts-with test, so the flag must be true only for the https
        // URL.
        EXPECT_EQ(h.https, std::string(url).rfind("https:", 0) == 0) << url;
    }
}

// checkStatus throws with the header line itself as the message. Only a final word of "ok" passes,
// in any case, and it must come after the last space.
TEST(HttpHelper, StatusRule) {
    struct Case {
        std::string line;
        bool passes;
    };
    const Case cases[] = {
        {"status: OK", true},
        {"Status: 200 ok", true},
        {"STATUS: Ok\t", true},
        {"status:\tok", false},  // the word starts at the last space
        {"Status: 500 Internal Server Error", false},
        {"Status: OK ", false},
        {"Status: okay", false},
    };
    for (const Case& c : cases) {
        std::string error;
        try {
            HttpHelper::checkStatus(c.line);
        } catch (const OMException& e) {
            error = e.message;
        }
        // A passing line leaves the error empty; a failing one must report the exact line.
        EXPECT_EQ(error, c.passes ? "" : c.line) << c.line;
    }
    const Outcome o = serve(kOk + "Status: 500 Internal Server Error\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(o.error, "Status: 500 Internal Server Error");
    EXPECT_EQ(serve(kOk + "Status: 200 ok\r\nContent-Length: 2\r\n\r\nok").body, "ok");
    // Without a status header the status line is not judged.
    EXPECT_EQ(serve("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope").body, "nope");
}

// Each response is served alone and must give the stated body with no error.
TEST(HttpHelper, BodyModes) {
    struct Case {
        const char* name;
        std::string response;
        std::string body;
    };
    const Case cases[] = {
        {"chunked", kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         "abcde"},
        {"chunk extension and upper-case size",
         kOk + "transfer-encoding: CHUNKED\r\n\r\nA;x=y\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"length strips one line end", kOk + "Content-Length: 5\r\n\r\nabc\r\n", "abc"},
        {"short length unchanged", kOk + "Content-Length: 2\r\n\r\nok", "ok"},
        {"later length counts", kOk + "Content-Length: 9\r\nContent-Length: 3\r\n\r\nxyz", "xyz"},
        {"until close", kOk + "\r\na\r\nb\r\n", "a\nb\n"},
        {"a line without a space ends the headers", kOk + "X:1\r\nContent-Length: 3\r\n\r\n",
         "Content-Length: 3\n\n"},
        {"chunk with a zero byte",
         kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\na\0b\r\n0\r\n\r\n"s, "a"},
    };
    // In the "until close" case the CRLF line ends come back as "\n". In the zero-byte case the
    // body stops at the zero byte, giving "a".
    for (const Case& c : cases) {
        const Outcome o = serve(c.response);
        EXPECT_EQ(o.error, "") << c.name;
        EXPECT_EQ(o.body, c.body) << c.name;
    }
}

// The chunk data, its CRLF and the next size line are split across sends 50 ms apart. After the
// last chunk the server holds the connection open, so a quick return shows the body ended at the
// zero-size chunk.
TEST(HttpHelper, BodyArrivingInPieces) {
    SocketHelper::init();
    ScriptServer server({sendBytes(kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nab"), pauseMs(50),
                         sendBytes("cde\r"), pauseMs(50), sendBytes("\n3\r\nfgh\r\n0\r\n\r\n"),
                         holdOpen(5000)});
    HttpHelper h;
    const uint32_t start = platform::millis();
    EXPECT_EQ(fetch(h, server).body, "abcdefgh");
    // The body ends at the last chunk, not at the server's close.
    EXPECT_LT(platform::millisSince(start), 3000u);
}

// With Content-Length 0 and the connection left open, the helper must return an empty body at once
// instead of waiting for the 4000 ms time-out.
TEST(HttpHelper, ZeroLengthOnAnOpenConnectionIsEmpty) {
    ScriptServer server({sendBytes(kOk + "Content-Length: 0\r\n\r\n"), holdOpen(5000)});
    HttpHelper h;
    const uint32_t start = platform::millis();
    const Outcome o = fetch(h, server, "/r", 4000);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.body, "");
    EXPECT_LT(platform::millisSince(start), 3000u);
}

// Lengths must be plain non-negative decimals within range; chunk sizes must be hex within range;
// a body cut short before its length or its last chunk is "Incomplete body.". Responses cut inside
// the headers give "lc".
TEST(HttpHelper, BadFramingIsAnError) {
    struct Case {
        std::string response;
        std::string error;
    };
    const std::string chunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        {kOk + "Content-Length: abc\r\n\r\nxyz", "Invalid Content-Length."},
        {kOk + "Content-Length: 12abc\r\n\r\nxyz", "Invalid Content-Length."},
        {kOk + "Content-Length: -5\r\n\r\nxyz", "Invalid Content-Length."},
        {kOk + "Content-Length: 99999999999\r\n\r\nxyz", "Invalid Content-Length."},
        {kOk + "Content-Length: 2000000000\r\n\r\nxyz", "Invalid Content-Length."},
        {kOk + "Content-Length: 10\r\n\r\nabcd", "Incomplete body."},
        {chunked + "zz\r\nabc\r\n0\r\n\r\n", "Invalid chunk size."},
        {chunked + "-3\r\nabc\r\n0\r\n\r\n", "Invalid chunk size."},
        {chunked + "7fffffff\r\nabc\r\n", "Invalid chunk size."},
        {chunked + "8\r\nabc", "Incomplete body."},
        // Cut at a chunk's edges: the last chunk never comes.
        {chunked + "3\r\nabc\r\n", "Incomplete body."},
        {chunked + "3\r\nabc", "Incomplete body."},
        {chunked + "3\r\nabc\r\n0", "Incomplete body."},  // could have been 0a
        {kOk + "Content-Length: 5\r\nConte", "lc"},
        {"HTTP/1.1 200", "lc"},
        {"", "lc"},
    };
    // Each case gets its own server, since a ScriptServer plays its script once.
    for (const Case& c : cases) EXPECT_EQ(serve(c.response).error, c.error) << c.response;
}

// The cap is counted across chunks: no single chunk is too large, but the total is.
TEST(HttpHelper, ChunkedBodyIsCapped) {
    std::string response = kOk + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string chunk(1 << 20, 'x');
    // Sends (maxBody >> 20) + 1 chunks of 1 MiB (hex 100000). For a cap of 8 MiB that is 9 chunks,
    // 9 MiB in all, which always exceeds the cap.
    for (int i = 0; i <= HttpHelper::maxBody >> 20; ++i) response += "100000\r\n" + chunk + "\r\n";
    response += "0\r\n\r\n";
    EXPECT_EQ(serve(response).error, "Response too large.");
}

// Set-Cookie is matched in any case and its full value, attributes included, replaces the old
// list. The next request sends only the name=value parts joined by "; ".
TEST(HttpHelper, CookiesAreReplacedByTheResponse) {
    ScriptServer first({sendBytes(kOk +
                                  "Set-Cookie: a=1; Path=/; HttpOnly\r\n"
                                  "set-cookie: b=2\r\n"
                                  "Content-Length: 2\r\n\r\nok")});
    HttpHelper h;
    h.setCookies({"old=0"});
    EXPECT_EQ(fetch(h, first).body, "ok");
    EXPECT_EQ(h.cookies, (std::vector<std::string>{"a=1; Path=/; HttpOnly", "b=2"}));

    ScriptServer second({sendBytes(kOk + "Content-Length: 2\r\n\r\nok")});
    EXPECT_EQ(fetch(h, second).body, "ok");
    EXPECT_NE(second.request().find("\r\nCookie: a=1; b=2\r\n"), std::string::npos);
    // The second response has no Set-Cookie, so the stored list is replaced by an empty one.
    EXPECT_TRUE(h.cookies.empty());
}

// A reset after connecting reports "se". A port with no listener reports "Can't open socket." over
// both plain and https connections.
TEST(HttpHelper, ConnectionFailures) {
    SocketHelper::init();
    HttpHelper h;
    ScriptServer resetting({resetConn()});
    EXPECT_EQ(fetch(h, resetting).error, "se");
    try {
        h.request("127.0.0.1", closedPort(), "/", "", 2000);
        ADD_FAILURE() << "no error";
    } catch (const OMException& e) {
        EXPECT_EQ(e.message, "Can't open socket.");
    }
    h.https = true;
    try {
        h.request("127.0.0.1", closedPort(), "/", "", 2000);
        ADD_FAILURE() << "no error";
    } catch (const OMException& e) {
        EXPECT_EQ(e.message, "Can't open socket.");
    }
}

// A server that sends nothing must fail with "se" soon after the 300 ms time-out, well before the
// 5000 ms hold ends.
TEST(HttpHelper, SilentServerTimesOut) {
    ScriptServer server({holdOpen(5000)});
    HttpHelper h;
    const uint32_t start = platform::millis();
    EXPECT_EQ(fetch(h, server, "/r", 300).error, "se");
    EXPECT_LT(platform::millisSince(start), 4000u);
}

// A line break in the host, or a space, tab or line break in the path, is rejected as "Invalid
// URL." before any connection is made. An empty host is rejected the same way.
TEST(HttpHelper, NoRequestInjection) {
    ScriptServer server({sendBytes(kOk + "Content-Length: 2\r\n\r\nok")});
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1\r\nX: 1", "/"}, {"127.0.0.1", "/a b"},   {"127.0.0.1", "/a\r\nX: 1"},
        {"127.0.0.1", "/a\nb"},     {"127.0.0.1", "/a\tb"}, {"", "/"},
    };
    HttpHelper h;
    for (const auto& [host, path] : cases) {
        try {
            h.request(host, server.port(), path, "", 2000);
            ADD_FAILURE() << host << path;
        } catch (const OMException& e) {
            EXPECT_EQ(e.message, "Invalid URL.");
        }
    }
    EXPECT_EQ(fetch(h, server).body, "ok");  // the server saw only this request
    // The one scripted response went to the valid fetch, and the recorded request starts with GET
    // /r. So none of the rejected requests reached the server.
    EXPECT_EQ(server.request().rfind("GET /r HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpHelper, TimeOutBoundsTheWholeRequest) {
    // A byte every 100 ms keeps each single read well inside the time-out;
    // the request as a whole must still end soon after it.
    SocketHelper::init();
    const std::string pad(200, 'a');
    struct Case {
        const char* name;
        std::string start;
        std::string error;
    };
    // The expected error depends on the phase the deadline hits: header and until-close reads give
    // "se", while length and chunked bodies give "Incomplete body.". The chunked size 3e8 is 1000
    // bytes in hex.
    const Case cases[] = {
        {"headers", kOk + "X-Pad: ", "se"},
        {"length", kOk + "Content-Length: 1000\r\n\r\n", "Incomplete body."},
        {"chunked", kOk + "Transfer-Encoding: chunked\r\n\r\n3e8\r\n", "Incomplete body."},
        {"until close", kOk + "\r\nline\r\n", "se"},
    };
    for (const Case& c : cases) {
        // Trickling 200 bytes at 100 ms each would take 20 s.
        ScriptServer server({sendBytes(c.start), trickle(pad, 100)});
        HttpHelper h;
        const uint32_t start = platform::millis();
        EXPECT_EQ(fetch(h, server, "/r", 1000).error, c.error) << c.name;
        // The server would go on for 20 s.
        EXPECT_LT(platform::millisSince(start), 6000u) << c.name;
    }
}

TEST(HttpHelper, TimeOutBoundsTheNameLookUp) {
    // The name server on 127.0.0.1 takes each query and never answers, until
    // the request has given up; then it answers the queries it still gets,
    // so the abandoned look-up ends while the process still runs.
    const std::string got = runIsolated(
        [] {
            // Binding UDP port 53 on loopback makes this socket the name server that the isolated
            // process's look-ups reach.
            const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(53);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(dns, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
                return std::string("no name server");
            HttpHelper h;
            std::string error = "(none)";
            const uint32_t start = platform::millis();
            try {
                h.request("slow.invalid", 80, "/", "", 500);
            } catch (const OMException& e) {
                error = e.message;
            }
            const uint32_t took = platform::millisSince(start);
            int queries = 0;
            const uint32_t answering = platform::millis();
            // For 500 ms after the request returns, each pending query is answered with a
            // no-such-name reply. Datagrams shorter than 12 bytes are skipped, and the loop polls
            // every 10 ms.
            while (platform::millisSince(answering) < 500) {
                unsigned char q[512];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = recvfrom(dns, q, sizeof q, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 12) {
                    platform::sleepMs(10);
                    continue;
                }
                ++queries;
                q[2] |= 0x80;                      // a response
                q[3] = (unsigned char)((q[3] & 0xf0) | 3);  // no such name
                sendto(dns, q, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
            ::close(dns);
            // Packs the error text, whether the request ended within 3000 ms, and whether any
            // query arrived into one string, so the parent process can check all three with one
            // comparison.
            return error + (took < 3000 ? " soon" : " late: " + std::to_string(took)) +
                   (queries > 0 ? " asked" : " not asked");
        },
        30000);
    // runIsolated reports when the environment refuses isolation, and the test is then skipped
    // instead of failed.
    if (isolationNotPermitted(got)) GTEST_SKIP() << got;
    EXPECT_EQ(got, "Can't open socket. soon asked");
}
