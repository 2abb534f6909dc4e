#pragma once

#include <string>

// The certificate picker's work for a user without a display: list the certificates the configured
// tokens and PKCS#12 file hold, choose one by its serial number, and keep the token's PIN and the
// PKCS#12 password in the program folder's credential stores. Each returns the process exit status.
namespace integrator::headless {

int ListCertificates(const std::string& programFolder);
int SetCertificate(const std::string& programFolder, const std::string& serial);
// Reads the PIN from standard input (without echo on a terminal).
int StorePin(const std::string& programFolder);
// Reads the PKCS#12 file's password the same way; when `[NFE] PFXFile` names a file, the password is
// kept only if it opens it.
int StorePkcs12Password(const std::string& programFolder);

}  // namespace integrator::headless
