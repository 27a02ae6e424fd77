/*
 * Turns a report server address, a report path and its parameters into an HTTP request, fetches
 * the page and stores the body in a new file. parseServer splits and checks the address, and
 * requestPath builds the path and query under the parsed base path. fetch runs both, makes the
 * file with mkstemps and fills it with writeAll. A failure after the file is made removes the file
 * before throwing.
 */
#include "gx/ReportFetcher.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "gx/GXGlobals.h"
#include "net/HttpHelper.h"

namespace {

// Keeps letters, digits and - _ . ~ and writes every other byte as % followed by two upper-case
// hex digits, so "a b&c" becomes "a%20b%26c".
std::string percentEncode(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Writes all of content to fd; false on any failed write.
bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        // write may take only part of the data, so the loop goes on from where it stopped, and a
        // write interrupted by a signal is retried.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool ReportFetcher::parseServer(const std::string& address, Server& server) {
    const std::string a = ParseHelper::trim(address);
    // The check runs after trimming, so only blanks inside the address are refused.
    for (const unsigned char c : a)
        if (c <= ' ' || c == 0x7f) return false;
    size_t rest;
    if (ParseHelper::startsWith(a, "http://", true)) {
        server.https = false;
        rest = 7;
    } else if (ParseHelper::startsWith(a, "https://", true)) {
        server.https = true;
        rest = 8;
    } else {
        return false;
    }
    if (a.find_first_of("?#", rest) != std::string::npos) return false;
    const size_t slash = a.find('/', rest);
    const std::string authority = a.substr(rest, slash == std::string::npos ? std::string::npos : slash - rest);
    std::string base = slash == std::string::npos ? std::string() : a.substr(slash);
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Refusing @ and brackets rules out user information and bracketed IPv6 hosts.
    if (authority.empty() || authority.find_first_of("@[]\\") != std::string::npos) return false;

    const size_t colon = authority.find(':');
    std::string host = authority.substr(0, colon);
    int port = server.https ? 443 : 80;
    if (colon != std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        // Allowing at most five digits keeps the running value far from int overflow before the
        // range check. "h:0" and "h:" are both refused.
        if (digits.empty() || digits.size() > 5) return false;
        port = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return false;
    }
    if (host.empty()) return false;
    server.host = host;
    server.port = port;
    server.basePath = base;
    return true;
}

std::string ReportFetcher::requestPath(const Server& server, const std::string& reportPath,
                                       const std::string& reportId, const std::string& params) {
    std::string path = server.basePath;
    // With base "/app", both "r/x" and "/r/x" give "/app/r/x", and an empty report path gives
    // "/app/".
    if (reportPath.empty() || reportPath[0] != '/') path += '/';
    path += reportPath;
    return path + "?dw=glines&rid=" + percentEncode(reportId) + "&params=" + percentEncode(params);
}

std::string ReportFetcher::tempFolder() {
    const char* t = std::getenv("TMPDIR");
    if (t && t[0] == '/') return t;
    return "/tmp";
}

std::string ReportFetcher::fetch(const std::string& serverAddress, const std::string& reportPath,
                                 const std::string& reportId, const std::string& params,
                                 const std::vector<std::string>& cookies,
                                 const std::string& folder) {
    Server server;
    if (!parseServer(serverAddress, server))
        throw OMException("The report server must be an absolute http or https address: \"" +
                          serverAddress + "\"");
    HttpHelper http;
    http.setCookies(cookies);
    http.https = server.https;
    const std::string body =
        http.request(server.host, server.port, requestPath(server, reportPath, reportId, params), "", 20000);

    std::string dir = folder.empty() ? tempFolder() : folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string name = dir + "/zorvik-report-XXXXXX.txt";
    // mkstemps opens with O_CREAT | O_EXCL and mode 0600.
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) throw OMException("Can't create a report file in " + dir);
    const bool written = writeAll(fd, body);
    // The file is closed even after a failed write, and a failed close is handled the same way as
    // a failed write.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(name.c_str());
        throw OMException("Can't write the report file " + name);
    }
    return name;
}

std::string ReportFetcher::fetchReport(const std::string& reportPath) {
    const GXGlobals* g = getGXGlobals();
    return fetch(g->reportServer, reportPath, "21", "", g->cookies);
}
