/*
 * Runs TLS over the TCP connection that SocketHelper opens, and replaces its one-receive and
 * one-send steps with SSL_read and SSL_write, so SocketHelper's line and exact reads go through
 * TLS unchanged. connect first makes the TCP connection, then builds a verifying context and an
 * SSL object on a socket BIO that sends with MSG_NOSIGNAL, names the expected host or address, and
 * runs the handshake. Every OpenSSL call goes through retry, which waits with waitFor whenever
 * OpenSSL asks to read or write, so all waits share the deadline that connect set. close frees
 * ssl, then ctx, then the socket.
 */
#include "net/SslSocketHelper.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/OMException.h"

void SslSocketHelper::SslFree::operator()(SSL* s) const { SSL_free(s); }
void SslSocketHelper::CtxFree::operator()(SSL_CTX* c) const { SSL_CTX_free(c); }

namespace {

// Text of the oldest error OpenSSL queued on this thread, then an empty queue.
std::string takeErrorText() {
    // ERR_get_error removes the oldest entry, and the clear drops any later ones, so the next call
    // does not report a leftover reason.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    // An empty queue means OpenSSL gave no reason, which here is taken as the peer ending the
    // connection.
    if (e == 0) return "connection closed";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE when the
// peer has gone and ends the process unless SIGPIPE is ignored. This one
// sends with MSG_NOSIGNAL and is otherwise the same for a connected socket.
int fdOf(BIO* b) { return int(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

// An interrupted call is retried like a would-block one: OpenSSL sees the retry flag, reports
// WANT_READ or WANT_WRITE, and retry waits and calls again.
bool shouldRetry() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

int bioWrite(BIO* b, const char* data, int length) {
    BIO_clear_retry_flags(b);
    const ssize_t n = send(fdOf(b), data, size_t(length), MSG_NOSIGNAL);
    // Other send errors leave no retry flag, so OpenSSL reports a failure instead of asking to
    // wait.
    if (n < 0 && shouldRetry()) BIO_set_retry_write(b);
    return int(n);
}

int bioRead(BIO* b, char* data, int length) {
    BIO_clear_retry_flags(b);
    const ssize_t n = recv(fdOf(b), data, size_t(length), 0);
    // OpenSSL asks whether a read of 0 was the end of the stream.
    if (n == 0) BIO_set_flags(b, BIO_FLAGS_IN_EOF);
    // As in bioWrite, only would-block or interrupted reads ask OpenSSL to retry.
    if (n < 0 && shouldRetry()) BIO_set_retry_read(b);
    return int(n);
}

// Only the commands OpenSSL needs from a socket end are answered. Sends are not buffered, so a
// flush has nothing to do, and any other command returns 0 (unsupported).
long bioCtrl(BIO* b, int cmd, long, void* ptr) {
    switch (cmd) {
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
        return 1;
    case BIO_CTRL_EOF:
        return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0;
    // Lets OpenSSL and callers get the socket number from the BIO, through the pointer when given
    // and always as the return value.
    case BIO_C_GET_FD:
        if (ptr != nullptr) *static_cast<int*>(ptr) = fdOf(b);
        return fdOf(b);
    default:
        return 0;
    }
}

int bioCreate(BIO*) { return 1; }
// Returning 1 without closing leaves the descriptor open when SSL_free frees the BIO;
// SocketHelper::close closes it.
int bioDestroy(BIO*) { return 1; }  // the socket stays SocketHelper's

const BIO_METHOD* quietSocketMethod() {
    // Built once (static initialisation runs only once, even across threads). It is null when
    // creating the method or setting any callback fails, and connect treats that as a failure.
    static BIO_METHOD* const method = [] {
        // A fresh index gives this method its own type number; SOURCE_SINK and DESCRIPTOR mark it
        // as an end that reads and writes a descriptor.
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "socket without SIGPIPE");
        if (m && (BIO_meth_set_write(m, bioWrite) != 1 || BIO_meth_set_read(m, bioRead) != 1 ||
                  BIO_meth_set_ctrl(m, bioCtrl) != 1 || BIO_meth_set_create(m, bioCreate) != 1 ||
                  BIO_meth_set_destroy(m, bioDestroy) != 1)) {
            BIO_meth_free(m);
            m = nullptr;
        }
        return m;
    }();
    return method;
}

}  // namespace

// Inside ~SocketHelper a virtual call reaches only SocketHelper::close, so the TLS state must be
// freed here.
SslSocketHelper::~SslSocketHelper() { close(); }

void SslSocketHelper::close() {
    // ssl is freed before the ctx it was made from; freeing ssl also frees its BIO, which leaves
    // the socket open for the base close.
    ssl.reset();
    ctx.reset();
    SocketHelper::close();
}

// Closing before throwing releases the socket and TLS state, so the object can connect again after
// the exception.
void SslSocketHelper::fail(const std::string& why) {
    close();
    throw OMException("TLS handshake failed: " + why);
}

int SslSocketHelper::connect(const std::string& host, int port, int timeout) {
    // Closes this object's TLS state too (close is virtual).
    if (SocketHelper::connect(host, port, timeout) < 0) return -1;

    // Starts with an empty error queue so that takeErrorText reports errors from this setup and
    // not older ones.
    ERR_clear_error();
    ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx) fail(takeErrorText());
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // A server asking for a new handshake would get to change the
    // connection's keys and identity after it was checked.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
    // With no callback, a chain that does not verify ends the handshake, and its reason is read
    // back from the verify result below.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) fail(takeErrorText());

    ssl.reset(SSL_new(ctx.get()));
    // quietSocketMethod is checked here so that BIO_new never receives a null method.
    if (!ssl || !quietSocketMethod()) fail(takeErrorText());
    BIO* bio = BIO_new(quietSocketMethod());
    if (!bio) fail(takeErrorText());
    // The descriptor is kept as an integer in the BIO's data pointer; fdOf turns it back.
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(sock)));
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl.get(), bio, bio);  // ssl owns it from here

    in_addr addr{};
    addr.s_addr = inet_addr(host.c_str());
    if (addr.s_addr != INADDR_NONE) {
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &addr, dotted, sizeof dotted);
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), dotted) != 1)
            fail(takeErrorText());
    } else {
        // A whole-label wildcard such as "*.a.b" still matches, but a partial one such as "w*.a.b"
        // does not.
        SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The first call sends the name to the server (SNI); the second makes certificate
        // verification check the name.
        if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1 ||
            SSL_set1_host(ssl.get(), host.c_str()) != 1)
            fail(takeErrorText());
    }

    int error = SSL_ERROR_NONE;
    // retry keeps calling SSL_connect while OpenSSL asks to wait, until the handshake ends or the
    // deadline passes.
    if (retry([this] { return SSL_connect(ssl.get()); }, error) != 1) {
        // The deadline is checked first, because a wait cut off by it leaves only a want-read or
        // want-write result and no queued reason.
        if (expired()) {
            ERR_clear_error();
            fail("timed out");
        }
        // A failed certificate check is reported by its verify reason, which says more than the
        // handshake error in the queue.
        const long verify = SSL_get_verify_result(ssl.get());
        if (verify != X509_V_OK) {
            ERR_clear_error();
            fail(X509_verify_cert_error_string(verify));
        }
        fail(takeErrorText());
    }
    return sock;
}

bool SslSocketHelper::waitAsAsked(int sslError) const {
    // Any other code (a close, a failure or success) ends the retry loop.
    if (sslError == SSL_ERROR_WANT_READ) return waitFor(POLLIN);
    if (sslError == SSL_ERROR_WANT_WRITE) return waitFor(POLLOUT);
    return false;
}

template <class Op>
int SslSocketHelper::retry(Op op, int& error) const {
    for (;;) {
        // SSL_get_error reads this thread's error queue, so old entries must be cleared before
        // each call or they would change its answer.
        ERR_clear_error();
        const int n = op();
        if (n > 0) return n;
        error = SSL_get_error(ssl.get(), n);
        // error is written only for results of 0 or below; a positive result returns before this.
        if (!waitAsAsked(error)) return n;
    }
}

int SslSocketHelper::recvSome(char* buffer, int length) {
    // No SSL object means no connection (never connected, or closed).
    if (!ssl) return -1;
    int error = SSL_ERROR_NONE;
    const int n = retry([&] { return SSL_read(ssl.get(), buffer, length); }, error);
    if (n > 0) return n;
    // The reason is peeked before the queue is cleared below; OpenSSL reports a TCP end without
    // the TLS close message as SSL_ERROR_SSL with this reason.
    const bool cut = error == SSL_ERROR_SSL &&
                     ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    ERR_clear_error();
    // SSL_ERROR_ZERO_RETURN is the peer's TLS close message: a confirmed end of the data.
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (cut) {
        // The TCP connection ended without the close message.
        unconfirmedClose = true;
        return 0;
    }
    // Any other failure reads as an error for SocketHelper.
    return -1;
}

int SslSocketHelper::sendSome(const char* buffer, int length) {
    if (!ssl) return -1;
    int error = SSL_ERROR_NONE;
    // SSL_write without partial writes reports success only once all length bytes are sent, so n
    // is either length or a failure.
    const int n = retry([&] { return SSL_write(ssl.get(), buffer, length); }, error);
    if (n > 0) return n;
    ERR_clear_error();
    return -1;
}
