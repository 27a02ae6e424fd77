#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "core/OMException.h"
#include "net/HttpHelper.h"
#include "net/SslSocketHelper.h"
#include "platform/Clock.h"
#include "tests/net/Isolated.h"
#include "tests/net/ScriptServer.h"
#include "tests/net/TestCerts.h"

namespace {

const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Certificates made for this run; the system trust is replaced by a file
// holding only the test authority.
class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SocketHelper::init();
        ca = new Identity(makeCa("Zorvik Test CA"));
        strangerCa = new Identity(makeCa("Stranger CA"));
        char tmpl[] = "/tmp/zorvik-net-XXXXXX";
        dir = new std::string(mkdtemp(tmpl));
        const std::string file = *dir + "/ca.pem";
        std::ofstream(file) << certPem(*ca);
        setenv("SSL_CERT_FILE", file.c_str(), 1);
        setenv("SSL_CERT_DIR", dir->c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        std::filesystem::remove_all(*dir);
        delete dir;
        delete ca;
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

    static Identity* ca;
    static Identity* strangerCa;
    static std::string* dir;
};

Identity* Tls::ca = nullptr;
Identity* Tls::strangerCa = nullptr;
std::string* Tls::dir = nullptr;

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
        {"DNS:*.localhost", "localhost", "hostname mismatch"},
        {"DNS:localhost", "127.0.0.1", "IP address mismatch"},
        {"IP:127.0.0.2", "127.0.0.1", "IP address mismatch"},
    };
    for (const Case& c : cases) {
        const Result r = fetch(*ca, c.altNames, c.host);
        EXPECT_EQ(r.error, "TLS handshake failed: " + c.why) << c.altNames;
        EXPECT_FALSE(r.handshake) << c.altNames;
        EXPECT_EQ(r.body, "") << c.altNames;
    }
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
