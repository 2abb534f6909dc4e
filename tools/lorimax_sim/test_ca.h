#pragma once

#include <string>
#include <vector>

namespace lorimax_sim {

struct TCertificateFiles {
    std::string CAFile;    // the test CA's certificate: what clients trust
    std::string CertFile;  // the server's certificate, signed by the test CA
    std::string KeyFile;   // the server's private key
};

// Makes sure `folder` holds a test CA and a server certificate for `addresses` (IP addresses or
// DNS names) and returns their paths. Existing files are kept, so clients that already trust the
// CA keep working across restarts. Throws std::runtime_error on failure.
TCertificateFiles EnsureTestCertificates(const std::string& folder,
                                         const std::vector<std::string>& addresses);

}  // namespace lorimax_sim
