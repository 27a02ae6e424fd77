#pragma once
#include <string>

// A blocking TCP client connection: connect, read a line or an exact number
// of bytes, write. Every call blocks, bounded by the time-out given to
// connect. One object serves one connection on one thread.
class SocketHelper {
public:
    SocketHelper() = default;
    virtual ~SocketHelper();
    SocketHelper(const SocketHelper&) = delete;
    SocketHelper& operator=(const SocketHelper&) = delete;

    // One-time network start-up: a peer closing the connection while we
    // write must not kill the process, so SIGPIPE is ignored.
    static void init();

    // Connects an IPv4 TCP socket to host (a dotted address, or a name that
    // is looked up) and port. Returns the socket, or -1 on failure. The
    // object's fields are not changed; the time-out of the last connect
    // (or the default) bounds the connect and every later read and write.
    virtual int open(const std::string& host, int port);
    // Closes any earlier connection, then sock = open(host, port) with a
    // time-out in milliseconds (<= 0: the default). Returns sock.
    virtual int connect(const std::string& host, int port, int timeout);
    // Reads up to a line feed (not stored); carriage returns are dropped.
    // Throws "se" on a read error or time-out, "lc" when the peer closes
    // while closeIsError is set (otherwise returns what was read), and
    // "Line too long." past maxLine bytes.
    virtual std::string readLine();
    // Reads until length bytes have arrived, the peer closes or a read
    // fails. Returns the count read; 0 for a length below 1.
    virtual int readExact(char* buffer, int length);
    // Sends all length bytes; returns length, or -1 when that fails.
    virtual int write(const char* buffer, int length);
    // Waits for more data: false once the peer has closed, true when data is
    // there or reading fails (the failure shows on the next read).
    virtual bool hasMore();

    // Closes the connection; sock becomes -1.
    virtual void close();

    static constexpr int defaultTimeout = 20000;
    static constexpr size_t maxLine = 64 * 1024;

    int sock = -1;
    bool closeIsError = true;

protected:
    // One receive: bytes read (> 0), 0 when the peer closed, -1 on an error.
    virtual int recvSome(char* buffer, int length);
    // One send: bytes sent (> 0) or -1.
    virtual int sendSome(const char* buffer, int length);

    int timeoutMs = defaultTimeout;
};
