// Feeds arbitrary text to the signature check and the certificate extraction, the path a document
// that arrives already signed takes before the component decides to send it as it is.

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nfe/xml_signer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string reason = nfe::CheckSignature(text);
    X509* certificate = nfe::SignatureCertificate(text);
    // A signature that verifies carries the certificate it was checked against.
    if (reason.empty() && certificate == nullptr) {
        std::abort();
    }
    X509_free(certificate);
    return 0;
}
