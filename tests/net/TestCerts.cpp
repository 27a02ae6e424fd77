/*
 * Makes throwaway P-256 keys and X509v3 certificates with OpenSSL: either a self-signed CA, or a
 * server certificate signed by a given issuer. serverContext loads one into a TLS server context.
 * TestTrust writes a fresh CA's PEM into a temporary folder and points SSL_CERT_FILE and
 * SSL_CERT_DIR at it for the object's lifetime. Failures throw std::runtime_error through check,
 * and the deleters let unique_ptr free the OpenSSL objects.
 */
#include "tests/net/TestCerts.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

void KeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
void CertFree::operator()(X509* c) const { X509_free(c); }
void CtxFree::operator()(SSL_CTX* c) const { SSL_CTX_free(c); }

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer and subject are set so that values such as "hash" for the key identifier can be
    // computed.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is freed here.
    X509_EXTENSION_free(ext);
}

Identity makeCert(const std::string& cn, const Identity* issuer, const std::string& altNames) {
    Identity id;
    id.key.reset(EVP_EC_gen("P-256"));
    check(id.key != nullptr, "key");
    id.cert.reset(X509_new());
    X509* c = id.cert.get();
    // Counts up across calls, so each certificate in a run gets its own serial number.
    static long serial = 1;
    // Version field 2 means X509v3, which the extensions need.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    // Valid from an hour before now until a day after.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_set_pubkey(c, id.key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Without an issuer, the certificate names and signs itself.
    X509* issuerCert = issuer ? issuer->cert.get() : c;
    X509_set_issuer_name(c, X509_get_subject_name(issuerCert));
    if (issuer) {
        addExt(c, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExt(c, issuerCert, NID_ext_key_usage, "serverAuth");
        addExt(c, issuerCert, NID_subject_alt_name, altNames);
    } else {
        addExt(c, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExt(c, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    addExt(c, issuerCert, NID_subject_key_identifier, "hash");
    check(X509_sign(c, issuer ? issuer->key.get() : id.key.get(), EVP_sha256()) > 0, "sign");
    return id;
}

}  // namespace

Identity makeCa(const std::string& commonName) { return makeCert(commonName, nullptr, ""); }

Identity makeServerCert(const Identity& ca, const std::string& altNames) {
    return makeCert("test server", &ca, altNames);
}

std::string certPem(const Identity& id) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, id.cert.get());
    char* data = nullptr;
    // data points into the BIO, so it is copied before BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(n));
    BIO_free(bio);
    return pem;
}

CtxPtr serverContext(const Identity& id) {
    CtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    check(ctx != nullptr, "server context");
    check(SSL_CTX_use_certificate(ctx.get(), id.cert.get()) == 1, "server certificate");
    check(SSL_CTX_use_PrivateKey(ctx.get(), id.key.get()) == 1, "server key");
    return ctx;
}

TestTrust::TestTrust() : ca_(makeCa("Zorvik Test CA")) {
    char tmpl[] = "/tmp/zorvik-net-XXXXXX";
    check(mkdtemp(tmpl) != nullptr, "trust folder");
    dir_ = tmpl;
    const std::string file = dir_ + "/ca.pem";
    std::ofstream(file) << certPem(ca_);
    // The 1 overwrites any value already set.
    setenv("SSL_CERT_FILE", file.c_str(), 1);
    setenv("SSL_CERT_DIR", dir_.c_str(), 1);
}

TestTrust::~TestTrust() {
    // Ends the override and removes the folder holding the certificate.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    std::filesystem::remove_all(dir_);
}
