/*
 * Sends one GET request and reads back its body. request checks the host and path, connects
 * through a plain or TLS SocketHelper and sends the request with the stored cookies. It then reads
 * the header lines, noting Content-Length, chunked transfer, Set-Cookie values and a "status"
 * header. From those it picks one of three body readers: chunked, until the close, or by length.
 * Header bytes, line length and body size are all capped, and a body that ends early throws
 * "Incomplete body.".
 */
#include "net/HttpHelper.h"

#include <memory>

#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "net/SslSocketHelper.h"

namespace {

// Host names and paths may hold no blank and no control character, so a
// request line or header cannot be split or extended through them.
bool safeRequestText(const std::string& s) {
    // Space and everything below it, including tab, CR and LF, are refused, as is DEL.
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

// Decimal or hexadecimal digits only, at most maxValue; -1 otherwise.
int parseSize(const std::string& text, int base, int maxValue) {
    // Leading and trailing blanks are trimmed, so "  1a " in base 16 gives 26.
    const std::string s = ParseHelper::trim(text);
    if (s.empty()) return -1;
    long long v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        // v is at most maxValue before this step, so v * base + d cannot overflow long long. The
        // check right after stops at the first digit that goes past the limit.
        v = v * base + d;
        if (v > maxValue) return -1;
    }
    return int(v);
}

// Reads exactly n bytes onto the end of out, up to the first zero byte.
void appendExact(SocketHelper& s, std::string& out, int n) {
    // The whole count is read, but only the bytes before the first zero byte are kept.
    std::string buf(size_t(n), '\0');
    if (s.readExact(buf.data(), n) != n) throw OMException("Incomplete body.");
    out.append(buf.c_str());
}

// A line of a chunked body: one that the close cuts off, or that never
// comes, leaves the body incomplete.
std::string chunkLine(SocketHelper& s) {
    // This stays set after the call, so any later line read on this socket also treats a close as
    // an error.
    s.closeIsError = true;
    try {
        return s.readLine();
    } catch (const OMException& e) {
        // "lc" is the code that readLine throws when the peer closes while closeIsError is set.
        if (e.message == "lc") throw OMException("Incomplete body.");
        throw;
    }
}

std::string readChunked(SocketHelper& s) {
    std::string body;
    for (;;) {
        const std::string line = chunkLine(s);
        // An empty line, or a close that still returned text, ends the body without a zero-size
        // chunk.
        if (line.empty()) break;
        // Chunk extensions follow a ';'.
        const int size = parseSize(line.substr(0, line.find(';')), 16, HttpHelper::maxBody);
        if (size < 0) throw OMException("Invalid chunk size.");
        if (size == 0) break;
        // Checking before the read keeps the body under maxBody. A chunk of 1000 bytes after 64
        // MiB minus 500 already read is refused.
        if (body.size() + size_t(size) > size_t(HttpHelper::maxBody))
            throw OMException("Response too large.");
        appendExact(s, body, size);
        // Reads the CR LF that follows the chunk's data and drops it.
        chunkLine(s);
    }
    return body;
}

std::string readUntilClose(SocketHelper& s) {
    std::string body;
    do {
        // readLine drops every CR and the LF, so each line is added back with a single '\n',
        // whatever its ending was.
        body += s.readLine();
        body += '\n';
        if (body.size() > size_t(HttpHelper::maxBody)) throw OMException("Response too large.");
    } while (s.hasMore());
    // Only the close ends such a body: one that is not confirmed may have
    // been made by anyone on the path.
    if (s.closedUnconfirmed()) throw OMException("Incomplete body.");
    return body;
}

std::string readLength(SocketHelper& s, int length) {
    std::string body;
    appendExact(s, body, length);
    // One line end at the very end is not part of the text.
    if (length > 2 && body.size() == size_t(length) && body.back() == '\n') {
        body.pop_back();
        // length > 2 means at least one byte is left after the LF has been popped, so back() is
        // valid.
        if (body.back() == '\r') body.pop_back();
    }
    return body;
}

}  // namespace

void HttpHelper::setCookies(const std::vector<std::string>& list) { cookies = list; }

std::string HttpHelper::cookiePart(const std::string& cookie) {
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(cookie, pieces, ";");
    return pieces.empty() ? std::string() : pieces[0];
}

void HttpHelper::checkStatus(const std::string& line) {
    const size_t space = line.rfind(' ');
    // substr(space) keeps the space, which trim removes. "Status: 200 OK" gives "ok" and passes,
    // while "Status: failed" throws with the whole line.
    const std::string word = space == std::string::npos ? line : line.substr(space);
    if (ParseHelper::toLower(ParseHelper::trim(word)) != "ok") throw OMException(line);
}

bool HttpHelper::splitUrl(const std::string& url, std::string& host, std::string& path,
                          bool& isHttps) {
    isHttps = false;
    host.clear();
    path.clear();
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(url, pieces, "/");
    size_t first = 0;
    if (!pieces.empty() && pieces[0] == "http:") {
        first = 1;
    } else if (!pieces.empty() && pieces[0] == "https:") {
        first = 1;
        isHttps = true;
    }
    if (first >= pieces.size()) return false;
    host = pieces[first];
    for (size_t i = first + 1; i < pieces.size(); ++i) path += "/" + pieces[i];
    // A url that ends in "/" keeps its slash, and one with no path at all gets "/".
    if (ParseHelper::endsWith(url, "/", false) || path.empty()) path += "/";
    return true;
}

std::string HttpHelper::get(const std::string& url) {
    std::string host, path;
    // Sets the https member, which request then uses to choose the socket.
    const bool found = splitUrl(url, host, path, https);
    if (!found) return "";
    return request(host, https ? 443 : 80, path, "", 10000);
}

std::string HttpHelper::request(const std::string& host, int port, const std::string& path,
                                const std::string& extraHeaders, int timeout) {
    if (host.empty() || !safeRequestText(host) || !safeRequestText(path))
        throw OMException("Invalid URL.");

    std::unique_ptr<SocketHelper> s;
    if (https)
        s = std::make_unique<SslSocketHelper>();
    else
        s = std::make_unique<SocketHelper>();
    s->connect(host, port, timeout);

    std::string cookieLine;
    for (const std::string& c : cookies) {
        const std::string part = cookiePart(c);
        // Cookie values holding CR or LF are skipped, so they cannot add header lines.
        if (part.empty() || part.find_first_of("\r\n") != std::string::npos) continue;
        cookieLine += cookieLine.empty() ? "Cookie: " : "; ";
        cookieLine += part;
    }
    if (!cookieLine.empty()) cookieLine += "\r\n";

    const std::string req = "GET " + (path.empty() ? std::string("/") : path) +
                            " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" +
                            extraHeaders + cookieLine + "\r\n";
    if (s->write(req.data(), int(req.size())) == -1) throw OMException("Can't open socket.");

    // Cleared once the request is sent, so the cookie list afterwards holds only this response's
    // Set-Cookie values.
    cookies.clear();
    int contentLength = -1;
    bool chunked = false;
    size_t headerBytes = 0;
    for (;;) {
        const std::string line = s->readLine();
        if (line.empty()) break;
        // The + 1 counts the line end that readLine dropped.
        headerBytes += line.size() + 1;
        if (headerBytes > maxHeaderBytes) throw OMException("Response too large.");
        std::vector<std::string> words;
        ParseHelper::fillStringVector(line, words, " ");
        // A header line with fewer than two words ends the header reading. Any lines after it are
        // then read as the body.
        if (words.size() < 2) break;
        const std::string w0 = ParseHelper::toLower(words[0]);
        const std::string w1 = ParseHelper::toLower(words[1]);
        if (ParseHelper::startsWith(line, "Content-Length", true)) {
            // 15 skips "Content-Length:"; 12 on Set-Cookie skips "Set-Cookie:" and one blank.
            contentLength = parseSize(line.substr(15), 10, maxBody);
            if (contentLength < 0) throw OMException("Invalid Content-Length.");
        } else if (ParseHelper::startsWith(line, "Set-Cookie:", true)) {
            cookies.push_back(line.substr(12));
        } else if (ParseHelper::startsWith(line, "status", true)) {
            checkStatus(line);
        } else if (w0 == "transfer-encoding:" && w1 == "chunked") {
            chunked = true;
        }
    }

    // In a body read until the close, the close is the normal end; only the chunked reader sets
    // this back to true.
    s->closeIsError = false;
    if (chunked) return readChunked(*s);
    if (contentLength < 0) return readUntilClose(*s);
    if (contentLength == 0) return "";
    return readLength(*s, contentLength);
}
