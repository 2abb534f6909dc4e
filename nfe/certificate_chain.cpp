/*
 * Classifies certificates and builds the issuer chain that goes with a signing key, using
 * OpenSSL's issuance checks.
 */
#include "nfe/certificate_chain.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "nfe/signing_key.h"

namespace nfe {

bool IsAuthority(X509* certificate) {
    return X509_check_ca(certificate) != 0;
}

std::string SerialOf(X509* certificate) {
    return DescribeCertificate(certificate, {}).NumeroSerie;
}

std::vector<X509*> ChainFrom(X509* certificate, const std::vector<X509*>& pool) {
    std::vector<X509*> chain;
    X509* current = certificate;
    // Each pass adds one issuer, so the loop stops after at most pool.size() steps, even if the
    // pool's certificates issue one another in a cycle.
    while (chain.size() < pool.size()) {
        X509* issuer = nullptr;
        for (X509* candidate : pool) {
            // A candidate that issued itself is a root. It is never added, and the walk stops
            // there.
            if (candidate != current && X509_check_issued(candidate, current) == X509_V_OK &&
                X509_check_issued(candidate, candidate) != X509_V_OK) {
                issuer = candidate;
                break;
            }
        }
        if (issuer == nullptr) {
            break;
        }
        // The pool keeps its own references; up_ref gives each chain entry a reference that the
        // caller must free.
        X509_up_ref(issuer);
        chain.push_back(issuer);
        current = issuer;
    }
    return chain;
}

}  // namespace nfe
