#pragma once

#include <vector>

#include "nfe/signing_key.h"

namespace integrator::qt::testing {

// Two certificates as a shop has them: an e-CNPJ on its token and an e-CPF in a PKCS#12 file.
inline std::vector<nfe::TCertificateInfo> SampleCertificates() {
    return {
        {"3A1F0C22B7D94E01", "LOJA EXEMPLO COMERCIO LTDA:11222333000181", "AC EXEMPLO RFB v5",
         "2026-01-10 12:00:00", "2027-01-10 12:00:00", "Token pravelo-a3", "11222333000181",
         nfe::TPinFlags(), "SP"},
        {"0B44E2", "JOSE DA SILVA:12345678909", "AC EXEMPLO RFB v5", "2025-06-01 09:30:00",
         "2026-06-01 09:30:00", "Arquivo /home/loja/certificados/jose.p12", "12345678909", nfe::TPinFlags(), "SP"}};
}

}  // namespace integrator::qt::testing
