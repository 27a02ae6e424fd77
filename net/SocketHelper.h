#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A blocking TCP client connection: connect, read a line or an exact number
// of bytes, write. The time-out given to connect bounds the connection as a
// whole: the name look-up, the connect and every later read and write
// together. One object serves one connection on one thread.
class SocketHelper {
public:
    using Clock = std::chrono::steady_clock;

    SocketHelper() = default;
    virtual ~SocketHelper();
    SocketHelper(const SocketHelper&) = delete;
    SocketHelper& operator=(const SocketHelper&) = delete;

    // One-time network start-up of the program: SIGPIPE is ignored. The
    // connections here never raise it, whether or not this was called.
    static void init();

    // Connects an IPv4 TCP socket to host (a dotted address, or a name that
    // is looked up) and port, both by the deadline of the last connect (the
    // default time-out from construction before that). Returns the socket, or
    // -1 on failure. The object's fields are not changed.
    virtual int open(const std::string& host, int port);
    // Closes any earlier connection, sets the deadline to timeout
    // milliseconds from now (<= 0: the default), then sock = open(host,
    // port). Returns sock.
    virtual int connect(const std::string& host, int port, int timeout);
    // Reads up to a line feed (not stored); carriage returns are dropped.
    // Throws "se" on a read error or past the deadline, "lc" when the peer
    // closes while closeIsError is set (otherwise returns what was read), and
    // "Line too long." past maxLine bytes.
    virtual std::string readLine();
    // Reads until length bytes have arrived, the peer closes, a read fails
    // or the deadline passes. Returns the count read; 0 for a length below 1.
    virtual int readExact(char* buffer, int length);
    // Sends all length bytes; returns length, or -1 when that fails.
    virtual int write(const char* buffer, int length);
    // Waits for more data: false once the peer has closed, true when data is
    // there or reading fails (the failure shows on the next read).
    virtual bool hasMore();

    // Closes the connection; sock becomes -1.
    virtual void close();

    // Whether the peer ended the connection without confirming that its data
    // was complete (a TLS peer closing without the close message). Data read
    // up to the close may then have been cut short by anyone on the path.
    bool closedUnconfirmed() const { return unconfirmedClose; }

    // Address of host (dotted, or looked up) by the deadline; false when the
    // look-up fails or is still running then. A look-up given up on finishes
    // on its own thread and frees itself.
    static bool resolve(const std::string& host, Clock::time_point deadline,
                        uint32_t& addressNetOrder);

    static constexpr int defaultTimeout = 20000;
    static constexpr size_t maxLine = 64 * 1024;

    int sock = -1;
    bool closeIsError = true;

protected:
    // One receive: bytes read (> 0), 0 when the peer closed, -1 on an error
    // or past the deadline. The socket does not block: these wait with
    // waitFor.
    virtual int recvSome(char* buffer, int length);
    // One send: bytes sent (> 0) or -1.
    virtual int sendSome(const char* buffer, int length);

    // Waits until the socket is ready for events (POLLIN, POLLOUT); false
    // once the deadline has passed.
    bool waitFor(short events) const;
    bool expired() const { return Clock::now() >= deadline; }

    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(defaultTimeout);
    bool unconfirmedClose = false;

private:
    // recvSome, except that the end of the stream (a close or an error)
    // stays the answer once seen, and nothing is read past the deadline.
    int receive(char* buffer, int length);

    enum class Stream { Open, Closed, Failed };
    Stream stream = Stream::Open;
    std::vector<char> inBuf;
    size_t inPos = 0, inEnd = 0;
};
