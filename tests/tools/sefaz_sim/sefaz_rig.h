#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"

namespace sefaz_test {

// The test PKI of tests/support/make_nfe_pki, plus a second root ("rogue") with a client
// certificate of its own, made once per test process in a temp folder.
struct TPki {
    std::filesystem::path Folder;
    std::filesystem::path File(const std::string& name) const { return Folder / name; }
};
const TPki& Pki();
// A new empty folder inside the PKI's temp folder (removed with it).
std::filesystem::path NewFolder();

// A key pair that signs and authenticates: client (the shop), other (same root, another company),
// rogue (another root).
struct TIdentity {
    std::string Cert;
    std::string Key;
};
TIdentity Client();
TIdentity Other();
TIdentity Rogue();

struct TReply {
    int CurlCode = 0;  // CURLcode; 0 when an HTTP answer arrived
    long HttpStatus = 0;
    std::string ContentType;
    std::string Body;
    int Writes = 0;  // how many pieces the body arrived in
};

// A running sefaz-sim on 127.0.0.1 with an ephemeral port, its own temp folder (record/ and
// output.log in it), the test PKI's server certificate and root as --client-ca.
class TSefazSim {
public:
    explicit TSefazSim(std::vector<std::string> arguments = {}, bool withSchemas = true);
    ~TSefazSim();

    int Port() const { return FPort; }
    const std::filesystem::path& Folder() const { return FFolder; }
    std::filesystem::path RecordFolder() const { return FFolder / "record"; }
    int Stop() { return FProcess->Stop(); }
    // How long a client waits for a whole answer before giving up (default 60 s).
    void SetClientTimeout(long milliseconds) { FTimeoutMs = milliseconds; }

    // POSTs a body to /ws/<service> (or to `service` itself when it is a path, "/SVRS/ws/...") with the
    // given client identity (nullptr: none).
    TReply Post(const std::string& service, const std::string& body, const TIdentity* identity,
                const std::string& contentType = "application/soap+xml; charset=utf-8") const;
    // The message in a SOAP 1.2 envelope for the service, sent as the shop.
    TReply Call(const std::string& service, const std::string& message) const;

private:
    std::filesystem::path FFolder;
    std::unique_ptr<e2e::TChildProcess> FProcess;
    int FPort = 0;
    long FTimeoutMs = 60000;
};

std::string Envelope(const std::string& service, const std::string& message);

// Access keys and documents. Keys have cUF 35, AAMM 2612, CNPJ 12345678000195, model 55, series 1.
std::string AccessKey(int nNF, int cNF = 12345678);
struct TNfeOptions {
    int nNF = 1;
    int cNF = 12345678;
    std::string Value = "10.00";
    std::string ExtraNamespace;  // declared on NFe, e.g. xmlns:xsi="..."
    bool WithCep = true;         // CEP is required by the schema
    int IdNumber = 0;            // the number the Id's key carries, when not nNF
    int CheckDigitShift = 0;     // added to the key's check digit (Id and cDV alike)
    bool Nfce = false;           // model 65 instead of 55
    bool Offline = false;        // tpEmis 9 (offline contingency) instead of 1
    std::string Dest;            // a dest element, placed after emit
};
// An NFe with an empty Signature template, ready for Sign().
std::string NfeTemplate(const TNfeOptions& options);
std::string Lot(const std::vector<std::string>& nfes, bool synchronous, const std::string& idLote = "1");
std::string CancellationTemplate(const std::string& key, const std::string& nProt, int nSeq = 1);
std::string CorrectionTemplate(const std::string& key, int nSeq);
std::string EventLot(const std::vector<std::string>& events, const std::string& idLote = "7");
std::string InvalidationTemplate(int first, int last);
std::string Consultation(const std::string& key);
std::string ReceiptQuery(const std::string& nRec);
std::string StatusQuery();

// Signs the one template in `document` with xmlsec1 (the Id of the element named `idElement`).
std::string Sign(const std::string& document, const std::string& idElement, const TIdentity& signer);
std::string SignNfe(const TNfeOptions& options, const TIdentity& signer);
// RSA-SHA1 (PKCS#1 v1.5) of the text with the identity's key, by the openssl tool, in Base64.
std::string SignText(const std::string& text, const TIdentity& signer);
// The signed NFe with an infNFeSupl carrying `qrCode` right after infNFe.
std::string WithInfNFeSupl(const std::string& signedNfe, const std::string& qrCode);
// The signed document without its XML declaration, ready to be put in a lot.
std::string StripDeclaration(const std::string& document);

// Texts of every element of that local name in document order ("" entries for empty ones).
std::vector<std::string> Values(const std::string& xml, const std::string& name);
std::string Value(const std::string& xml, const std::string& name);  // the first, or ""
// Validates the answer inside nfeResultMsg against the schema file (relative to the schemas
// folder); empty when valid, else libxml2's reason.
std::string ValidateAnswer(const std::string& reply, const std::string& schema);
bool IsXml(const std::string& text);

std::string SchemasFolder();

}  // namespace sefaz_test
