#pragma once
#include <string>
#include <vector>

// Fetches a report page from the report server and keeps the body in a new
// file. Every failure throws OMException; no file is left behind then.
class ReportFetcher {
public:
    // Where a report server lives: http or https, host, port and the path
    // every report path is put under ("" or "/app").
    struct Server {
        bool https = false;
        std::string host;
        int port = 80;
        std::string basePath;
    };

    // Reads an absolute "http://host[:port][/path]" or "https://..." address
    // (scheme letters in any case). False for anything else: no scheme,
    // another scheme, no host, user information, a bad port, a query or
    // fragment, blanks or control characters.
    static bool parseServer(const std::string& address, Server& server);

    // The request path of a report: the server's base path, reportPath, then
    // "?dw=glines&rid=" reportId "&params=" params, the last two
    // percent-encoded.
    static std::string requestPath(const Server& server, const std::string& reportPath,
                                   const std::string& reportId, const std::string& params);

    // Fetches the report with the cookies and writes its body to a new file
    // "zorvik-report-XXXXXX.txt" made exclusively, readable by the user only,
    // in folder ($TMPDIR or /tmp when empty). Returns the file's path.
    static std::string fetch(const std::string& serverAddress, const std::string& reportPath,
                             const std::string& reportId, const std::string& params,
                             const std::vector<std::string>& cookies,
                             const std::string& folder = std::string());

    // Report "21" with no parameters from the server and with the cookies
    // held by GXGlobals, into the temporary folder.
    static std::string fetchReport(const std::string& reportPath);

    // $TMPDIR when it is an absolute path, else "/tmp".
    static std::string tempFolder();
};
