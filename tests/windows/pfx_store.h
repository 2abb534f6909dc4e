#pragma once

#include <string>

namespace pfx_store {

// Imports the PKCS#12 file into the current user's "MY" store as a token's certificate appears there:
// the end-entity certificate naming its key's container (CERT_KEY_PROV_INFO), the key in a container
// of the user's own and not exportable. Returns the certificate's serial. Throws std::runtime_error
// with the system's reason.
std::string ImportIntoMy(const std::string& pkcs12Path, const std::string& password);

// Adds a certificate (PEM or DER file) to "MY" without any key, as a certificate installed on its own.
void AddCertificateOnly(const std::string& certificatePath);

// Removes every certificate with this serial from "MY", and the key containers they name. Returns how
// many were removed.
int RemoveFromMy(const std::string& serial);

}  // namespace pfx_store
