#pragma once
#include <string>
#include <vector>

// A blocking HTTP/1.1 client for GET requests over TCP or TLS, with a cookie
// list that each response replaces by its "Set-Cookie:" values. Success is
// judged by a "status" response header, not by the status line.
class HttpHelper {
public:
    HttpHelper() = default;

    void setCookies(const std::vector<std::string>& list);

    // Body of the document at url ("http://host/path", "https://host/path"
    // or "host/path"); port 80, or 443 for "https:". Throws OMException on
    // failure.
    std::string get(const std::string& url);
    // One request to host:port, over TLS when https is set. extraHeaders are
    // whole header lines, each ended by CR LF. timeout (ms) bounds the
    // whole request: look-up, connect, sending and the whole response.
    std::string request(const std::string& host, int port, const std::string& path,
                        const std::string& extraHeaders, int timeout);

    // Throws OMException(line) unless the line's last word is "ok", any case.
    static void checkStatus(const std::string& line);
    // The name=value part of a Set-Cookie value (empty when it has none).
    static std::string cookiePart(const std::string& cookie);
    // Splits a url into host and path as get does; https tells whether it
    // began with "https:". False when the url has no host.
    static bool splitUrl(const std::string& url, std::string& host, std::string& path,
                         bool& https);

    static constexpr int maxBody = 64 * 1024 * 1024;
    static constexpr size_t maxHeaderBytes = 1024 * 1024;

    std::vector<std::string> cookies;
    bool https = false;
};
