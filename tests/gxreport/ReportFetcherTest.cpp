/*
 * Tests a report fetcher that checks a report server address, builds the request path, fetches
 * over HTTP from a local script server and writes the response body to a new file. The fixture
 * initialises sockets and makes a private temporary directory for each test, then removes its
 * files and the directory afterwards. The cases cover the address rules, percent-encoding of the
 * request parameters, the exact request sent with its cookies, file naming and permissions, and
 * failures that throw OMException without leaving a file. The last test covers fetchReport reading
 * the server and cookies from the globals and writing under TMPDIR.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/OMException.h"
#include "gx/GXGlobals.h"
#include "gx/ReportFetcher.h"
#include "net/SocketHelper.h"
#include "tests/net/ScriptServer.h"

namespace {

// Each extra header must end in CRLF, because it is placed directly before Content-Length.
std::string response(const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

class ReportFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        SocketHelper::init();
        // mkdtemp rewrites the X characters in place and creates the directory with mode 0700, so
        // pattern then holds the real path.
        char pattern[] = "/tmp/gxreport-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // rmdir only removes an empty directory, so the listed files are unlinked first.
        for (const std::string& f : files()) ::unlink((dir + "/" + f).c_str());
        ::rmdir(dir.c_str());
    }

    // Skips every name that starts with '.', which leaves out "." and "..".
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }

    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir;
};

// Accepted addresses have an http or https scheme in any letter case, a host, an optional port
// from 1 to 65535 that defaults to 80 or 443, and a base path with its trailing slashes cut.
// Blanks around the address are trimmed. Userinfo, bracketed hosts, queries, fragments, spaces and
// CR or LF are rejected.
TEST(ReportServerAddress, OnlyAbsoluteHttpAddresses) {
    const struct {
        std::string address;
        bool ok;
        bool https = false;
        std::string host = "";
        int port = 0;
        std::string base = "";
    } cases[] = {
        {"http://reports.example", true, false, "reports.example", 80, ""},
        {"https://reports.example/", true, true, "reports.example", 443, ""},
        {"HTTPS://h:8443/app//", true, true, "h", 8443, "/app"},
        {" http://127.0.0.1:65535/a/b \n", true, false, "127.0.0.1", 65535, "/a/b"},
        {"", false},
        {"reports.example", false},
        {"/scripts", false},
        {"ftp://h", false},
        {"file:///etc/passwd", false},
        {"http:/h", false},
        {"http://", false},
        {"http:///x", false},
        {"http://:80", false},
        {"http://h:", false},
        {"http://h:0", false},
        {"http://h:65536", false},
        {"http://h:8x", false},
        {"http://h:-1", false},
        {"http://user@h", false},
        {"http://[::1]:80", false},
        {"http://h/a?x=1", false},
        {"http://h/#top", false},
        {"http://h/a b", false},
        {"http://h\r\nX: 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ReportFetcher::Server s;
        ASSERT_EQ(ReportFetcher::parseServer(c.address, s), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(s.https, c.https);
        EXPECT_EQ(s.host, c.host);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.basePath, c.base);
    }
}

// The script is joined to the base path, so "r.php" becomes "/app/r.php", and dw=glines is added.
// rid and params are percent-encoded: "&" becomes %26, "=" becomes %3D, space becomes %20, "/"
// becomes %2F and byte E9 becomes %E9.
TEST(ReportServerAddress, RequestPathEncodesTheParameters) {
    ReportFetcher::Server s;
    ASSERT_TRUE(ReportFetcher::parseServer("http://h/app", s));
    EXPECT_EQ(ReportFetcher::requestPath(s, "/scripts/reports.php", "21", ""),
              "/app/scripts/reports.php?dw=glines&rid=21&params=");
    EXPECT_EQ(ReportFetcher::requestPath(s, "r.php", "7&x=1", "a b/c\xE9"),
              "/app/r.php?dw=glines&rid=7%26x%3D1&params=a%20b%2Fc%E9");
}

TEST_F(ReportFetcherTest, WritesTheBodyToANewPrivateFile) {
    const std::string body = "line 1\r\nline 2\ttab \xE9";
    ScriptServer server({sendBytes(response(body, "Set-Cookie: s=2; path=/\r\n"))});
    const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/app/";
    // Only the part of each cookie before its first ';' is sent, joined with "; ": "s=1; path=/"
    // and "t=x" become "s=1; t=x".
    const std::string path =
        ReportFetcher::fetch(address, "/scripts/reports.php", "21", "", {"s=1; path=/", "t=x"}, dir + "/");
    EXPECT_EQ(server.request(),
              "GET /app/scripts/reports.php?dw=glines&rid=21&params= HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "Connection: close\r\n"
              "Cookie: s=1; t=x\r\n"
              "\r\n");
    // The dir passed with a trailing slash still gives a single slash before the zorvik-report-
    // name.
    EXPECT_EQ(path.rfind(dir + "/zorvik-report-", 0), 0u) << path;
    EXPECT_TRUE(path.ends_with(".txt")) << path;
    EXPECT_EQ(readFile(path), body);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST_F(ReportFetcherTest, EachFetchMakesItsOwnFile) {
    // An existing file with the same prefix must survive untouched, so three files remain
    // afterwards.
    const std::string existing = dir + "/zorvik-report-keep.txt";
    std::ofstream(existing) << "mine";
    std::vector<std::string> paths;
    for (const char* body : {"first", "second"}) {
        ScriptServer server({sendBytes(response(body))});
        paths.push_back(ReportFetcher::fetch("http://127.0.0.1:" + std::to_string(server.port()),
                                             "/r", "21", "", {}, dir));
    }
    ASSERT_NE(paths[0], paths[1]);
    EXPECT_EQ(readFile(paths[0]), "first");
    EXPECT_EQ(readFile(paths[1]), "second");
    EXPECT_EQ(readFile(existing), "mine");
    EXPECT_EQ(files().size(), 3u);
}

TEST_F(ReportFetcherTest, FailuresThrowAndLeaveNoFile) {
    {
        ScriptServer server(
            {sendBytes("HTTP/1.1 200 OK\r\nstatus: denied\r\nContent-Length: 2\r\n\r\nno")});
        try {
            ReportFetcher::fetch("http://127.0.0.1:" + std::to_string(server.port()), "/r", "21", "",
                                 {}, dir);
            FAIL() << "no exception";
        } catch (const OMException& e) {
            EXPECT_EQ(e.message, "status: denied");
        }
    }
    EXPECT_THROW(ReportFetcher::fetch("http://127.0.0.1:" + std::to_string(closedPort()), "/r", "21",
                                      "", {}, dir),
                 OMException);
    try {
        ReportFetcher::fetch("127.0.0.1/x", "/r", "21", "", {}, dir);
        FAIL() << "no exception";
    } catch (const OMException& e) {
        EXPECT_EQ(e.message,
                  "The report server must be an absolute http or https address: \"127.0.0.1/x\"");
    }
    // None of the three failures above left a file behind.
    EXPECT_TRUE(files().empty());

    ScriptServer server({sendBytes(response("body"))});
    // The output directory does not exist, so writing the file fails.
    EXPECT_THROW(ReportFetcher::fetch("http://127.0.0.1:" + std::to_string(server.port()), "/r", "21",
                                      "", {}, dir + "/missing"),
                 OMException);
}

TEST_F(ReportFetcherTest, FetchReportUsesTheGlobalServerAndCookies) {
    ScriptServer server({sendBytes(response("page"))});
    GXGlobals* g = getGXGlobals();
    const GXGlobals saved = *g;
    g->reportServer = "http://127.0.0.1:" + std::to_string(server.port());
    // The HttpOnly attribute is dropped, and only "sid=abc" is sent.
    g->cookies = {"sid=abc; HttpOnly"};
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", dir.c_str(), 1);

    std::string path;
    EXPECT_NO_THROW(path = ReportFetcher::fetchReport("/scripts/reports.php"));

    // TMPDIR and the globals are put back before the checks, so later tests see the values they
    // had before.
    if (oldTmp)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    g->reportServer = saved.reportServer;
    g->cookies = saved.cookies;

    EXPECT_EQ(server.request(),
              "GET /scripts/reports.php?dw=glines&rid=21&params= HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "Connection: close\r\n"
              "Cookie: sid=abc\r\n"
              "\r\n");
    EXPECT_EQ(path.rfind(dir + "/", 0), 0u) << path;
    EXPECT_EQ(readFile(path), "page");
}

}  // namespace
