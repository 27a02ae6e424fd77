#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "core/OMException.h"
#include "net/HttpHelper.h"
#include "net/SslSocketHelper.h"
#include "platform/Clock.h"
#include "tests/net/Isolated.h"
#include "tests/net/ScriptServer.h"
#include "tests/net/TestCerts.h"

namespace {

// Connects to 127.0.0.1 whatever the host's name, which still serves the
// server name and the certificate check.
class LoopbackSsl : public SslSocketHelper {
public:
    int open(const std::string&, int port) override { return SocketHelper::open("127.0.0.1", port); }
};

const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Certificates made for this run; the system trust is replaced by a file
// holding only the test authority.
class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The test servers write with OpenSSL too: a client that has gone
        // must not end the test program.
        SocketHelper::init();
        trust = new TestTrust;
        ca = &trust->ca();
        strangerCa = new Identity(makeCa("Stranger CA"));
    }
    static void TearDownTestSuite() {
        delete trust;
        delete strangerCa;
    }

    // Fetches /r over TLS from a server presenting a certificate for
    // altNames signed by issuer; host is what the client connects to.
    struct Result {
        std::string body, error, request, serverName;
        bool handshake = false;
    };
    // closeMessage false: the server closes TCP without TLS's close message.
    static Result fetch(const Identity& issuer, const std::string& altNames,
                        const std::string& host, const std::string& response = kResponse,
                        bool closeMessage = true) {
        const Identity cert = makeServerCert(issuer, altNames);
        const CtxPtr ctx = serverContext(cert);
        std::vector<Step> script{sendBytes(response)};
        if (!closeMessage) script.push_back(dropConn());
        ScriptServer server(script, ctx.get());
        HttpHelper h;
        h.https = true;
        Result r;
        try {
            r.body = h.request(host, server.port(), "/r", "", 5000);
        } catch (const OMException& e) {
            r.error = e.message;
        }
        r.handshake = server.handshakeDone();
        r.serverName = server.serverName();
        r.request = server.request();
        return r;
    }

    // The TLS handshake with a server presenting a certificate for altNames
    // signed by issuer, connecting to host; the error text, empty when the
    // handshake succeeds. Any host name is looked up as 127.0.0.1.
    static std::string handshake(const Identity& issuer, const std::string& altNames,
                                 const std::string& host) {
        const Identity cert = makeServerCert(issuer, altNames);
        const CtxPtr ctx = serverContext(cert);
        ScriptServer server({}, ctx.get(), false);
        LoopbackSsl s;
        std::string error;
        try {
            s.connect(host, server.port(), 5000);
        } catch (const OMException& e) {
            error = e.message;
        }
        if (error.empty() != server.handshakeDone()) error += " (the server saw otherwise)";
        return error;
    }

    static TestTrust* trust;
    static const Identity* ca;
    static Identity* strangerCa;
};

TestTrust* Tls::trust = nullptr;
const Identity* Tls::ca = nullptr;
Identity* Tls::strangerCa = nullptr;

}  // namespace

TEST_F(Tls, TrustedCertificateForTheHostName) {
    const Result r = fetch(*ca, "DNS:localhost", "localhost");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.body, "hello");
    EXPECT_TRUE(r.handshake);
    EXPECT_EQ(r.serverName, "localhost");
    EXPECT_EQ(r.request, "GET /r HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

TEST_F(Tls, TrustedCertificateForTheAddress) {
    const Result r = fetch(*ca, "IP:127.0.0.1", "127.0.0.1");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.serverName, "");  // no server name is sent for an address
}

TEST_F(Tls, UntrustedCertificateIsRefused) {
    const Result r = fetch(*strangerCa, "DNS:localhost,IP:127.0.0.1", "localhost");
    EXPECT_EQ(r.error.rfind("TLS handshake failed: ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("local issuer"), std::string::npos) << r.error;
    EXPECT_FALSE(r.handshake);
    EXPECT_EQ(r.request, "");
}

TEST_F(Tls, WrongHostNameIsRefused) {
    struct Case {
        std::string altNames, host, why;
    };
    const Case cases[] = {
        {"DNS:other.example", "localhost", "hostname mismatch"},
        // A wildcard stands only for a whole label, so these, which a
        // partial wildcard would match, do not.
        {"DNS:f*.zorvik.test", "foo.zorvik.test", "hostname mismatch"},
        {"DNS:*o.zorvik.test", "foo.zorvik.test", "hostname mismatch"},
        {"DNS:localhost", "127.0.0.1", "IP address mismatch"},
        {"IP:127.0.0.2", "127.0.0.1", "IP address mismatch"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handshake(*ca, c.altNames, c.host), "TLS handshake failed: " + c.why) << c.altNames;
    // The whole label's wildcard matches the same name.
    EXPECT_EQ(handshake(*ca, "DNS:*.zorvik.test", "foo.zorvik.test"), "");
    // And the fetch of a refused host gets no body.
    const Result r = fetch(*ca, "DNS:other.example", "localhost");
    EXPECT_EQ(r.error, "TLS handshake failed: hostname mismatch");
    EXPECT_EQ(r.body, "");
}

// Renegotiation (TLS 1.2 and older) would let the server change the
// connection's keys and identity after the checks: a request for it is
// refused, which ends the connection.
TEST_F(Tls, ServerRenegotiationIsRefused) {
    const Identity cert = makeServerCert(*ca, "DNS:localhost");
    const CtxPtr ctx = serverContext(cert);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    ScriptServer server({renegotiate(), sendBytes(kResponse)}, ctx.get());
    HttpHelper h;
    h.https = true;
    std::string body, error;
    try {
        body = h.request("localhost", server.port(), "/r", "", 5000);
    } catch (const OMException& e) {
        error = e.message;
    }
    EXPECT_TRUE(server.handshakeDone());
    EXPECT_FALSE(server.renegotiated());
    EXPECT_EQ(error, "se");
    EXPECT_EQ(body, "");
}

TEST_F(Tls, BodyReadUntilCloseKeepsBufferedLines) {
    // Both lines arrive in one record: after the first line the rest is
    // already inside OpenSSL, not on the socket.
    const Result r = fetch(*ca, "DNS:localhost", "localhost",
                           "HTTP/1.1 200 OK\r\n\r\na\r\nb\r\nc\r\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.body, "a\nb\nc\n");
}

TEST_F(Tls, ChunkedBodyWithOtherHeaders) {
    const Result r = fetch(*ca, "DNS:localhost", "localhost",
                           "HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nStatus: ok\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.body, "abcde");
}

TEST_F(Tls, PlainServerIsNoTlsPeer) {
    ScriptServer server({sendBytes("HTTP/1.1 200 OK\r\n\r\nnot tls\r\n")}, nullptr, false);
    SslSocketHelper s;
    try {
        s.connect("localhost", server.port(), 3000);
        ADD_FAILURE() << "no error";
    } catch (const OMException& e) {
        EXPECT_EQ(e.message.rfind("TLS handshake failed: ", 0), 0u) << e.message;
    }
    EXPECT_EQ(s.sock, -1);
    EXPECT_FALSE(s.ssl);
}

TEST_F(Tls, CloseWithoutCloseMessage) {
    // Only a body that the close ends can be cut short by a forged close.
    struct Case {
        const char* name;
        std::string response;
        std::string body, error;
    };
    const Case cases[] = {
        {"length", kResponse, "hello", ""},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         "abcde", ""},
        {"until close", "HTTP/1.1 200 OK\r\n\r\na\r\nb\r\n", "", "Incomplete body."},
        {"until close, mid-line", "HTTP/1.1 200 OK\r\n\r\na\r\nb", "", "Incomplete body."},
        {"headers", "HTTP/1.1 200 OK\r\nContent-Le", "", "lc"},
    };
    for (const Case& c : cases) {
        const Result r = fetch(*ca, "DNS:localhost", "localhost", c.response, false);
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
}

TEST_F(Tls, GetUsesPort443ForHttpsAnd80ForHttp) {
    // Servers on the real ports of a private network, where no other
    // machine can be reached.
    const Identity cert = makeServerCert(*ca, "DNS:localhost");
    const CtxPtr ctx = serverContext(cert);
    const std::string got = runIsolated(
        [&ctx] {
            std::string out;
            const std::pair<std::string, int> cases[] = {{"https://localhost/r", 443},
                                                         {"http://localhost/r", 80}};
            for (const auto& [url, port] : cases) {
                const bool tls = port == 443;
                ScriptServer server({sendBytes(kResponse)}, tls ? ctx.get() : nullptr, true, port);
                if (server.port() != port) return "no server on " + std::to_string(port);
                HttpHelper h;
                try {
                    out += h.get(url);
                } catch (const OMException& e) {
                    out += e.message;
                }
                out += server.connected() ? " " : " (not connected) ";
            }
            return out;
        },
        30000);
    if (isolationNotPermitted(got)) GTEST_SKIP() << got;
    EXPECT_EQ(got, "hello hello ");
}

TEST_F(Tls, SilentPeerEndsTheHandshakeByTheTimeOut) {
    ScriptServer server({holdOpen(5000)}, nullptr, false);
    SslSocketHelper s;
    const uint32_t start = platform::millis();
    try {
        s.connect("localhost", server.port(), 300);
        ADD_FAILURE() << "no error";
    } catch (const OMException& e) {
        EXPECT_EQ(e.message, "TLS handshake failed: timed out");
    }
    EXPECT_LT(platform::millisSince(start), 4000u);
    EXPECT_EQ(s.sock, -1);
}
