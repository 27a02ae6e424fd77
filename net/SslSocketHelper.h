#pragma once
#include <memory>
#include <openssl/types.h>

#include "net/SocketHelper.h"

// A TLS client connection over SocketHelper's TCP connection. The peer must
// present a certificate that the system trusts (the standard SSL_CERT_FILE
// and SSL_CERT_DIR settings apply) for the host that was connected to;
// TLS 1.2 is the lowest version offered, and a server's request for a new
// handshake (renegotiation) is refused. A peer that closes the TCP
// connection without the TLS close message ends the data as a close, but
// one that is not confirmed (closedUnconfirmed).
class SslSocketHelper : public SocketHelper {
public:
    SslSocketHelper() = default;
    ~SslSocketHelper() override;

    // TCP connect as SocketHelper does (returns -1 when that fails), then the
    // TLS handshake, by the same deadline, with server-name indication for a
    // host name and a check of the certificate against the host name or
    // address. A failed handshake or check closes the connection and throws
    // OMException.
    int connect(const std::string& host, int port, int timeout) override;
    void close() override;

    struct SslFree {
        void operator()(SSL* s) const;
    };
    struct CtxFree {
        void operator()(SSL_CTX* c) const;
    };

    std::unique_ptr<SSL, SslFree> ssl;

protected:
    int recvSome(char* buffer, int length) override;
    int sendSome(const char* buffer, int length) override;

private:
    [[noreturn]] void fail(const std::string& why);
    // Waits as OpenSSL asks after a result of SSL_ERROR_WANT_READ or
    // SSL_ERROR_WANT_WRITE; false for other results or past the deadline.
    bool waitAsAsked(int sslError) const;
    // Runs op (an OpenSSL call on ssl) again after each wait it asks for;
    // its last result, with error its SSL_get_error code when that is not
    // above 0 (the reason stays queued).
    template <class Op>
    int retry(Op op, int& error) const;

    std::unique_ptr<SSL_CTX, CtxFree> ctx;
};
