#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>

#include "nfe/signing_key.h"

namespace nfe {

// Signs a document whose root element is NFe, evento or inutNFe in the NF-e namespace: the root's
// child element that carries an Id attribute (infNFe, infEvento, infInut) is the reference. The
// signature is XML-DSig enveloped (C14N 1.0, SHA-1, RSA-SHA1, the signer's certificate in KeyInfo)
// and becomes the last child of the root. The text outside the new Signature element stays byte for
// byte as it came: the Signature is inserted as text before the root's end tag, an existing one is
// cut out textually, and the document is never re-serialised. Throws ENfeException ("XML inválido
// para assinatura: ...", "Elemento com atributo Id não encontrado em <root>", or a signing failure
// with OpenSSL's reason).
std::string SignXml(std::string_view xml, const TSigningKey& key);

// Checks the enveloped signature of such a document: the digest of the referenced element and the
// RSA-SHA1 value against the embedded X509Certificate. Empty when it verifies, else the reason
// (Portuguese). Says nothing of whether the certificate is trusted.
std::string CheckSignature(std::string_view xml);

// The certificate embedded in the signature, or nullptr (caller frees with X509_free).
X509* SignatureCertificate(std::string_view xml);

}  // namespace nfe
