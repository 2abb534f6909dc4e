#pragma once

#include <memory>
#include <string>

#include "common/http_client.h"
#include "nfe/service_table.h"

namespace nfe {

class TSigningKey;

struct TSoapOptions {
    // Extra PEM bundle trusted besides the system store (the ICP-Brasil chain of the authorisers).
    std::string CAFile;
    long ConnectTimeoutSeconds = 30;
    long StallTimeoutSeconds = 60;
    long TotalTimeoutSeconds = 120;
    // Caps TLS at 1.2 and offers only RSA PKCS#1 signatures: for tokens that cannot make the RSA-PSS
    // signatures TLS 1.3 requires.
    bool LimitarTLS12 = false;
};

// Largest data message the authorisers take.
constexpr size_t kMaxDataMessageBytes = 500 * 1024;

// One SOAP 1.2 exchange with an authoriser over mutual TLS: the data message goes inside
// `nfeDadosMsg`, the answer comes out of `nfeResultMsg`. The client certificate is the signing key's;
// a token key signs the handshake on the token. Each call makes its own connection, so no request is
// ever sent twice by a retry on a connection the server had closed.
class TSoapClient {
public:
    TSoapClient(TSoapOptions options, std::shared_ptr<const TSigningKey> key);
    ~TSoapClient();
    TSoapClient(const TSoapClient&) = delete;
    TSoapClient& operator=(const TSoapClient&) = delete;

    // Sends `message` (an XML element without declaration) and returns the answer element's text, as a
    // document of its own (namespaces it inherits from the envelope are declared on it). Throws
    // ENfeException naming the failure: a data message over 500 KB, the connection or TLS, an HTTP
    // status, a SOAP fault, a reply that is not the expected SOAP answer.
    std::string Call(TServico servico, const std::string& url, const std::string& message);

private:
    TSoapOptions FOptions;
    std::shared_ptr<const TSigningKey> FKey;
    std::unique_ptr<common::THttpClient> FHttp;
};

// The answer element inside a SOAP 1.2 reply body (`nfeResultMsg`'s child), as its own document text.
// Throws ENfeException for a fault (with its reason) or a reply of any other shape. Exposed for the
// fuzzer and the tests.
std::string ReadSoapAnswer(const std::string& reply);

}  // namespace nfe
