#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <openssl/types.h>

// One action of a scripted server connection.
struct Step {
    enum Kind { Send, Pause, Reset, Hold, Drop, Trickle, Renegotiate };
    Kind kind;
    std::string bytes;
    int ms = 0;
};

inline Step sendBytes(std::string b) { return {Step::Send, std::move(b), 0}; }
inline Step pauseMs(int ms) { return {Step::Pause, {}, ms}; }
// Ends the connection with a TCP reset instead of a close.
inline Step resetConn() { return {Step::Reset, {}, 0}; }
// Keeps the connection open until the client closes it or ms pass.
inline Step holdOpen(int ms) { return {Step::Hold, {}, ms}; }
// Closes the TCP connection without TLS's close message.
inline Step dropConn() { return {Step::Drop, {}, 0}; }
// Sends the bytes one at a time, one every ms; ends the script early once
// a send fails (the client has gone).
inline Step trickle(std::string b, int ms) { return {Step::Trickle, std::move(b), ms}; }
// Asks the TLS client for a new handshake (TLS 1.2) and waits a few seconds
// for it to be done; the script goes on either way.
inline Step renegotiate() { return {Step::Renegotiate, {}, 0}; }

// A server on 127.0.0.1 (on port, or any free port for 0) that accepts one connection on its own
// thread, optionally over TLS, records the request (the bytes up to the first
// empty line) and then plays its script; the connection is closed at the end.
class ScriptServer {
public:
    explicit ScriptServer(std::vector<Step> script, SSL_CTX* tls = nullptr,
                          bool readsRequest = true, int port = 0);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return port_; }
    // Waits (at most a few seconds) for the request to be read.
    std::string request();
    // Waits for the connection to end; the server name the TLS client sent.
    std::string serverName();
    // Waits for the connection to end; whether a TLS handshake succeeded.
    bool handshakeDone();
    // Waits for the connection to end; whether a client connected at all.
    bool connected();
    // Waits for the connection to end; whether a renegotiation step was done.
    bool renegotiated();

private:
    void run();
    void serve(int fd);
    void finish();

    std::vector<Step> script_;
    SSL_CTX* tls_;
    bool readsRequest_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable cv_;
    bool requestRead_ = false;
    std::string request_;
    std::string serverName_;
    bool handshakeDone_ = false;
    bool connected_ = false;
    bool renegotiated_ = false;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort();
