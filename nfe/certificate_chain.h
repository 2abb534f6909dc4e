#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

namespace nfe {

// A certification authority's certificate is never the shop's: pickers and Open skip it.
bool IsAuthority(X509* certificate);

// As a picker shows it (DescribeCertificate's NumeroSerie).
std::string SerialOf(X509* certificate);

// The intermediates that lead from `certificate` towards its root, taken from `pool`, each with a
// reference of its own for the caller (roots stay out: the server has its own).
std::vector<X509*> ChainFrom(X509* certificate, const std::vector<X509*>& pool);

}  // namespace nfe
