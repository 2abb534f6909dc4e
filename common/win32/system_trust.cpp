#include "common/system_trust.h"

#include <windows.h>
// windows.h first: wincrypt.h uses its types.
#include <openssl/x509.h>
#include <wincrypt.h>

namespace common {

// The certificates of the system's "ROOT" store (the trusted root authorities every Windows program
// trusts): OpenSSL has no bundle of its own on Windows.
void AddSystemTrustAnchors(X509_STORE* store) {
    HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    if (roots == nullptr) {
        return;
    }
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(roots, context)) != nullptr) {
        const unsigned char* der = context->pbCertEncoded;
        X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded));
        if (certificate != nullptr) {
            // A certificate already in the store is refused as a duplicate: nothing to do.
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
    CertCloseStore(roots, 0);
}

}  // namespace common
