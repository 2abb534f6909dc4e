#pragma once

#include <openssl/types.h>

namespace common {

// Adds the certificates the system trusts for TLS to `store`. A machine without any still trusts
// the extra bundle a caller adds; a certificate that cannot be read is left out.
void AddSystemTrustAnchors(X509_STORE* store);

}  // namespace common
