#pragma once
#include <memory>
#include <string>
#include <openssl/types.h>

struct KeyFree {
    void operator()(EVP_PKEY* k) const;
};
struct CertFree {
    void operator()(X509* c) const;
};
struct CtxFree {
    void operator()(SSL_CTX* c) const;
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

// A key and its certificate, made at test time.
struct Identity {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertFree> cert;
};

// A self-signed certificate authority.
Identity makeCa(const std::string& commonName);
// A server certificate signed by ca; altNames as in "DNS:localhost,IP:127.0.0.1".
Identity makeServerCert(const Identity& ca, const std::string& altNames);
std::string certPem(const Identity& id);
// A TLS server context presenting id.
CtxPtr serverContext(const Identity& id);

// A certificate authority made for this run, which replaces the system's
// trust (SSL_CERT_FILE and SSL_CERT_DIR name a folder holding only it)
// until the object goes.
class TestTrust {
public:
    TestTrust();
    ~TestTrust();
    TestTrust(const TestTrust&) = delete;
    TestTrust& operator=(const TestTrust&) = delete;
    const Identity& ca() const { return ca_; }

private:
    Identity ca_;
    std::string dir_;
};
