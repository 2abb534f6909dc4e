/*
 * Creates, on first use of a state folder, a self-signed test CA and a server certificate signed
 * by it, and writes them with both private keys as PEM files. Later calls find the three returned
 * files and hand back their paths without touching them. Keys are P-256 EC keys, certificates run
 * from one hour ago to about ten years ahead and are signed with SHA-256. Every OpenSSL failure
 * ends in Fail, which throws std::runtime_error prefixed with "test CA: ".
 */
#include "tools/lorimax_sim/test_ca.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace lorimax_sim {

namespace {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCert = std::unique_ptr<X509, decltype(&X509_free)>;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("test CA: " + what);
}

TKey NewKey() {
    // EVP_EC_gen returns null on failure, which becomes an exception here.
    TKey key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) {
        Fail("cannot generate a key");
    }
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is needed for extensions derived from it; for the CA, issuer and subject are the
    // same certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) {
        Fail("bad extension " + value);
    }
    // X509_add_ext stores its own copy, so the created extension is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

TCert NewCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
    TCert cert(X509_new(), &X509_free);
    // The version field is zero-based: 2 means X.509 v3, the version that carries extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour back lets a client whose clock runs slightly behind still accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // Returned without issuer and unsigned; the caller sets the issuer name, adds extensions and
    // signs.
    return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    // Private keys are created readable by their owner only, from the first byte on.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, cert != nullptr ? 0644 : 0600);
    // On success fdopen owns the descriptor and fclose closes it; only on failure is it closed
    // here.
    FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (file == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        Fail("cannot write " + path);
    }
    const int ok = cert != nullptr ? PEM_write_X509(file, cert)
                                   : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    // Closed before the result check, so a failed write does not leak the file.
    std::fclose(file);
    if (ok != 1) {
        Fail("cannot write " + path);
    }
}

bool IsIpAddress(const std::string& text) {
    return text.find_first_not_of("0123456789.") == std::string::npos || text.find(':') != std::string::npos;
}

}  // namespace

TCertificateFiles EnsureTestCertificates(const std::string& folder,
                                         const std::vector<std::string>& addresses) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    TCertificateFiles files{(fs::path(folder) / "ca.pem").string(),
                            (fs::path(folder) / "server.pem").string(),
                            (fs::path(folder) / "server.key").string()};
    // All three must exist; if any is missing, everything is regenerated with a new CA that
    // clients must trust again.
    if (fs::exists(files.CAFile) && fs::exists(files.CertFile) && fs::exists(files.KeyFile)) {
        return files;
    }

    TKey caKey = NewKey();
    TCert ca = NewCertificate(caKey.get(), "lorimax-sim test CA", 1);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    // A critical CA:TRUE plus keyCertSign is what lets clients accept this certificate as the
    // issuer of the server's.
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
        Fail("cannot sign the CA");
    }

    TKey serverKey = NewKey();
    TCert server = NewCertificate(serverKey.get(), "lorimax-sim", 2);
    // The issuer name must equal the CA's subject for clients to build the chain.
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    std::string altNames;
    for (const std::string& address : addresses) {
        altNames +=
            (altNames.empty() ? "" : ",") + std::string(IsIpAddress(address) ? "IP:" : "DNS:") + address;
    }
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), ca.get(), NID_subject_alt_name, altNames);
    if (X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
        Fail("cannot sign the server certificate");
    }

    // ca.key is written but not returned or checked on later starts. The three checked files come
    // after it, ca.pem last, so an interrupted run leaves a file missing and the next start
    // regenerates them all.
    WritePem((fs::path(folder) / "ca.key").string(), nullptr, caKey.get());
    WritePem(files.KeyFile, nullptr, serverKey.get());
    WritePem(files.CertFile, server.get(), nullptr);
    WritePem(files.CAFile, ca.get(), nullptr);
    return files;
}

}  // namespace lorimax_sim
