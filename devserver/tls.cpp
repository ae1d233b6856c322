/*
 * Creates and loads the HTTPS certificate and key. ensure_tls_material takes an exclusive flock on
 * <dir>/.lock, calls _generate only when cert.pem or key.pem is absent, then reads both files back
 * and returns them with the certificate's absolute path. _generate builds a 2048-bit RSA key and a
 * self-signed X509v3 certificate whose issuer is its own subject, and writes both as PEM through
 * write_file_atomically. Because the existence check and the generation both happen under the
 * lock, a process that waits for it finds the files the first one wrote instead of making a pair
 * of its own.
 */
#include "tls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "config.h"
#include "log.h"

namespace tessark::devserver {

namespace fs = std::filesystem;

namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so each object below is freed on
// every exit path, including the throws from _check.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Turns an OpenSSL failure into std::runtime_error; the catch in ensure_tls_material unlocks and
// closes the lock file before rethrowing it.
void _check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

// Passing the certificate as both issuer and subject lets values such as the subject key
// identifier "hash" be computed from this certificate itself; -1 appends the extension at the end.
void _add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    _check(ext != nullptr, "extension");
    _check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// A memory BIO's data is not NUL-terminated, so the length from BIO_get_mem_data bounds the copy.
std::string _bio_text(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}

void _generate(const fs::path& dir) {
    KeyPtr key(EVP_RSA_gen(2048));
    _check(key != nullptr, "RSA key");
    CertPtr cert(X509_new());
    _check(cert != nullptr, "X509_new");
    // The version field counts from zero: 2 means X509v3, which the extensions added below
    // require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    _check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the 128-bit serial positive when it is read as a DER INTEGER.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from one hour in the past, so a small clock difference does not reject it, until 825
    // days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 825);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tessark development server"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject, so the certificate signs itself and serves as its own CA.
    X509_set_issuer_name(cert.get(), name);
    _add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    _add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign");
    _add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
    _add_extension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    _add_extension(cert.get(), NID_subject_key_identifier, "hash");
    _check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    BioPtr key_bio(BIO_new(BIO_s_mem()));
    _check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    BioPtr cert_bio(BIO_new(BIO_s_mem()));
    _check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "certificate PEM");
    // The key first: a reader that finds the certificate also finds its key.
    write_file_atomically(dir / "key.pem", _bio_text(key_bio.get()), 0600);
    write_file_atomically(dir / "cert.pem", _bio_text(cert_bio.get()), 0644);
    log_info("made a self-signed certificate for localhost in {}", dir.string());
}

}  // namespace

TlsMaterial ensure_tls_material(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create the certificate folder " + dir.string() + ": " + ec.message());
    fs::path lock_path = dir / ".lock";
    // O_CLOEXEC keeps the lock descriptor out of child processes.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) throw std::runtime_error("cannot open " + lock_path.string());
    ::flock(lock_fd, LOCK_EX);
    TlsMaterial material;
    try {
        // Checked only after the lock is held, so two servers starting together never both
        // generate; a missing key alone also triggers a new pair.
        if (!fs::exists(dir / "cert.pem") || !fs::exists(dir / "key.pem")) _generate(dir);
        auto cert = read_file(dir / "cert.pem");
        auto key = read_file(dir / "key.pem");
        if (!cert || !key) throw std::runtime_error("cannot read the certificate in " + dir.string());
        material.cert_pem = *cert;
        material.key_pem = *key;
        // Absolute, so the path stays valid for clients whatever their working directory.
        material.cert_file = fs::absolute(dir / "cert.pem");
    } catch (...) {
        ::flock(lock_fd, LOCK_UN);
        ::close(lock_fd);
        throw;
    }
    ::flock(lock_fd, LOCK_UN);
    ::close(lock_fd);
    return material;
}

}  // namespace tessark::devserver
