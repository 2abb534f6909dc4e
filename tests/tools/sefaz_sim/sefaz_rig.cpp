/*
 * Builds the rig the simulator tests stand on: a test PKI made once per process by running
 * make_nfe_pki and openssl in a temp folder, a TSefazSim that starts the simulator as a child
 * process and posts to it over mutual TLS with libcurl, builders for NF-e documents, lots, events
 * and queries, signing through xmlsec1 and openssl, and libxml2 helpers that read values back or
 * validate an answer against a schema. Pki() is the root of every file path: its first call
 * creates the folder, and identities, NewFolder, Sign and SignText all work inside it, so
 * everything disappears together when the process exits. A document goes from a template with
 * empty signature fields through Sign, loses its declaration on the way into a lot, is wrapped in
 * a SOAP envelope by Call, and the reply comes back as a TReply for Values and ValidateAnswer.
 */
#include "tests/tools/sefaz_sim/sefaz_rig.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace sefaz_test {

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the returned
// path, e.g. stem "sefaz-sim" gives something like <temp>/sefaz-sim-Ab12Cd; throws when the folder
// cannot be made.
fs::path MakeTempFolder(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temp folder");
    }
    return pattern;
}

// Runs a tool to completion inside folder and throws with its stderr when the wait does not return
// 0; arguments needs at least two entries because the message quotes the first two.
void Run(const std::vector<std::string>& arguments, const fs::path& folder) {
    e2e::TChildProcess::TOptions options;
    options.Arguments = arguments;
    options.WorkingFolder = folder;
    // Pointing OPENSSL_CONF at /dev/null keeps the openssl tool from reading a system
    // configuration file.
    options.Environment = {{"OPENSSL_CONF", "/dev/null"}};
    // Both streams go to fixed names, so each Run in the same folder overwrites the previous run's
    // output; the error message reads run.err right after the child ends.
    options.StdoutFile = folder / "run.out";
    options.StderrFile = folder / "run.err";
    e2e::TChildProcess process(options);
    const int status = process.Wait(std::chrono::seconds(120));
    if (status != 0) {
        throw std::runtime_error(arguments.front() + " " + arguments.at(1) + " failed (" +
                                 std::to_string(status) + "): " + e2e::ReadFile(folder / "run.err"));
    }
}

// Owns the PKI folder for the life of the process: the constructor builds it, and the destructor
// removes it, ignoring errors.
class TPkiHolder {
public:
    TPkiHolder() {
        FPki.Folder = MakeTempFolder("sefaz-sim-pki");
        // make_nfe_pki writes the files the rest of this file reads by name: ca.pem, server,
        // client and other certificates and their keys.
        Run({MAKE_NFE_PKI_PATH, FPki.Folder.string()}, FPki.Folder);
        // A second, self-signed root with a 30-day life, unrelated to the one make_nfe_pki made.
        Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "rogue-ca.key",
             "-out", "rogue-ca.pem", "-days", "30", "-subj", "/C=BR/O=ICP-Brasil/CN=AC Raiz Falsa"},
            FPki.Folder);
        // Key and request for a client certificate under that second root; the next step signs it
        // with serial 77 into rogue.pem, which Rogue() hands out with rogue.key.
        Run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "rogue.key", "-out",
             "rogue.csr", "-subj", "/C=BR/O=ICP-Brasil/CN=LOJA FALSA LTDA:11111111000191"},
            FPki.Folder);
        Run({"/usr/bin/openssl", "x509", "-req", "-in", "rogue.csr", "-CA", "rogue-ca.pem", "-CAkey",
             "rogue-ca.key", "-set_serial", "77", "-days", "30", "-out", "rogue.pem"},
            FPki.Folder);
        // Sign and SignText write their inputs and outputs here.
        fs::create_directories(FPki.Folder / "scratch");
    }
    ~TPkiHolder() {
        std::error_code ignored;
        fs::remove_all(FPki.Folder, ignored);
    }
    TPki FPki;
};

// libcurl write callback: appends each chunk to the TReply given as CURLOPT_WRITEDATA and counts
// the call, so Writes tells how many pieces the body came in. Returning size * count tells libcurl
// the whole chunk was taken; any other value aborts the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<TReply*>(user);
    reply->Body.append(data, size * count);
    ++reply->Writes;
    return size * count;
}

// First 43 digits of an access key: 352612, the fixed CNPJ, two-digit model, series 001, nNF in
// nine digits, tpEmis, cNF in eight. Example: nNF 11, cNF 12345678 gives 352612 12345678000195 55
// 001 000000011 1 12345678; any nNF and cNF from 0 to 99999999 give exactly 43 digits.
std::string KeyDigits(int nNF, int cNF, int model = 55, int tpEmis = 1) {
    char digits[48];
    std::snprintf(digits, sizeof digits, "352612%s%02d0010%08d%d%08d", "12345678000195", model, nNF, tpEmis,
                  cNF);
    return digits;
}

// Modulo-11 check digit: weights 2 to 9 run from the rightmost digit leftwards and restart at 2; a
// remainder of 0 or 1 gives 0, else 11 minus the remainder. Example: "12" weighs 2*2 + 1*3 = 7,
// remainder 7, digit 4; "5" weighs 10, remainder 10, digit 1.
char CheckDigit(const std::string& digits) {
    int sum = 0;
    int weight = 2;
    for (auto at = digits.rbegin(); at != digits.rend(); ++at) {
        sum += (*at - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int rest = sum % 11;
    return static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest));
}

// Enveloped-signature skeleton for the element whose Id is id: the Reference points at "#" + id,
// and DigestValue, SignatureValue and X509Data stay empty for xmlsec1 to fill, with RSA-SHA1,
// SHA-1 digest and inclusive C14N.
std::string SignatureTemplate(const std::string& id) {
    return R"(<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>)"
           R"(<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>)"
           R"(<SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/>)"
           R"(<Reference URI="#)" +
           id +
           R"("><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)"
           R"(<Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms>)"
           R"(<DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/><DigestValue></DigestValue>)"
           R"(</Reference></SignedInfo><SignatureValue></SignatureValue>)"
           R"(<KeyInfo><X509Data/></KeyInfo></Signature>)";
}

// Default NF-e namespace declaration spliced into every root element built below.
constexpr const char* kNfeNs = R"(xmlns="http://www.portalfiscal.inf.br/nfe")";

// Depth-first, pre-order walk over node, its following siblings and all descendants, so matches
// come out in document order, including ones nested inside other matches. Names compare without
// namespace prefix; the text is the element's concatenated content, and a missing content gives
// "".
void CollectValues(const xmlNode* node, const std::string& name, std::vector<std::string>& out) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (name == reinterpret_cast<const char*>(node->name)) {
            xmlChar* content = xmlNodeGetContent(node);
            out.emplace_back(content != nullptr ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        }
        CollectValues(node->children, name, out);
    }
}

// Depth-first search giving the first element named name in document order, or nullptr when none
// exists.
const xmlNode* FindElement(const xmlNode* node, const char* name) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE &&
            std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0) {
            return node;
        }
        if (const xmlNode* found = FindElement(node->children, name)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

// Function-local static: the PKI is built on the first call, once per process and with thread-safe
// initialisation, and removed when statics are destroyed at exit; a failing tool throws out of
// that first call.
const TPki& Pki() {
    static TPkiHolder holder;
    return holder.FPki;
}

// Each call gives work1, work2, ... under the PKI folder; the atomic counter keeps names distinct
// across threads, and the folders go away with the PKI folder.
std::filesystem::path NewFolder() {
    static std::atomic<int> counter{0};
    const fs::path folder = Pki().Folder / ("work" + std::to_string(++counter));
    fs::create_directories(folder);
    return folder;
}

// Paths of the files make_nfe_pki left in the PKI folder; Other() and Rogue() differ only in the
// file names.
TIdentity Client() {
    return {Pki().File("client.pem").string(), Pki().File("client.key").string()};
}
TIdentity Other() {
    return {Pki().File("other.pem").string(), Pki().File("other.key").string()};
}
TIdentity Rogue() {
    return {Pki().File("rogue.pem").string(), Pki().File("rogue.key").string()};
}

std::string SchemasFolder() {
    return NFE_SCHEMAS_DIR;
}

// The simulator gets a temp folder of its own; its logs and RecordFolder() live there.
TSefazSim::TSefazSim(std::vector<std::string> arguments, bool withSchemas)
    : FFolder(MakeTempFolder("sefaz-sim")) {
    // The server pair and root come from the PKI, port 0 lets the simulator pick a free port, and
    // the record goes to RecordFolder(); caller arguments come last, after the optional --schemas.
    std::vector<std::string> argv{SEFAZ_SIM_PATH,
                                  "--cert",
                                  Pki().File("server.pem").string(),
                                  "--key",
                                  Pki().File("server.key").string(),
                                  "--client-ca",
                                  Pki().File("ca.pem").string(),
                                  "--port",
                                  "0",
                                  "--record",
                                  RecordFolder().string()};
    // Tests pass withSchemas false to reach checks the schema would otherwise catch first.
    if (withSchemas) {
        argv.insert(argv.end(), {"--schemas", SchemasFolder()});
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    e2e::TChildProcess::TOptions options;
    options.Arguments = argv;
    options.StdoutFile = FFolder / "output.log";
    options.StderrFile = FFolder / "error.log";
    FProcess = std::make_unique<e2e::TChildProcess>(options);
    const std::string prefix = "sefaz-sim listening on https://127.0.0.1:";
    // Polls output.log until it starts with the listening line and ends in a newline, so a line
    // still being written is not parsed, or until the child has exited, for at most 30 s. stoi
    // reads the digits after the prefix and stops at the newline; on an empty log the prefix test
    // fails before back() is reached.
    e2e::WaitFor(
        [&] {
            const std::string printed = e2e::ReadFile(FFolder / "output.log");
            if (printed.rfind(prefix, 0) == 0 && printed.back() == '\n') {
                FPort = std::stoi(printed.substr(prefix.size()));
            }
            return FPort != 0 || !FProcess->Running();
        },
        std::chrono::seconds(30));
    // FPort is still 0 when the child exited or the wait ran out; the exception carries the
    // simulator's error.log.
    if (FPort == 0) {
        throw std::runtime_error("sefaz-sim did not start: " + e2e::ReadFile(FFolder / "error.log"));
    }
}

// The process object goes before its folder is deleted, since the child writes its logs and record
// there; removal errors are ignored.
TSefazSim::~TSefazSim() {
    FProcess.reset();
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
}

TReply TSefazSim::Post(const std::string& service, const std::string& body, const TIdentity* identity,
                       const std::string& contentType) const {
    TReply reply;
    CURL* curl = curl_easy_init();
    const std::string url = "https://127.0.0.1:" + std::to_string(FPort) +
                            (service.starts_with('/') ? service : "/ws/" + service);
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // CURLOPT_POSTFIELDS does not copy the data, so body must outlive curl_easy_perform, which it
    // does; the explicit size lets any bytes through.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // The server is verified against the test PKI's root; the client pair is set only when
    // identity is given, so nullptr connects without a client certificate.
    curl_easy_setopt(curl, CURLOPT_CAINFO, Pki().File("ca.pem").c_str());
    if (identity != nullptr) {
        curl_easy_setopt(curl, CURLOPT_SSLCERT, identity->Cert.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLKEY, identity->Key.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, FTimeoutMs);
    // A transport or TLS failure leaves a non-zero CurlCode and HttpStatus at 0, since no response
    // code arrived.
    reply.CurlCode = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.HttpStatus);
    char* type = nullptr;
    // The content-type string belongs to the handle, so it is copied before curl_easy_cleanup
    // frees it; it is null when the server sent none.
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    reply.ContentType = type != nullptr ? type : "";
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// Wraps message in the envelope for service and authenticates as Client(), the same identity the
// documents are signed with.
TReply TSefazSim::Call(const std::string& service, const std::string& message) const {
    const TIdentity client = Client();
    return Post(service, Envelope(service, message), &client);
}

// The message loses its XML declaration, which may only stand at the very start of a document; the
// nfeDadosMsg namespace ends in the service name, so posting it to another service's endpoint is a
// mismatch.
std::string Envelope(const std::string& service, const std::string& message) {
    return R"(<?xml version="1.0" encoding="utf-8"?>)"
           R"(<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope">)"
           R"(<soap:Body><nfeDadosMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/)" +
           service + R"(">)" + StripDeclaration(message) + "</nfeDadosMsg></soap:Body></soap:Envelope>";
}

// Model 55 and tpEmis 1: the same key NfeTemplate puts in the Id for default options with this nNF
// and cNF.
std::string AccessKey(int nNF, int cNF) {
    const std::string digits = KeyDigits(nNF, cNF);
    return digits + CheckDigit(digits);
}

std::string NfeTemplate(const TNfeOptions& o) {
    // The Id's key may carry IdNumber in place of nNF, so Id and the nNF field can disagree when a
    // test asks; model and tpEmis follow Nfce and Offline.
    const std::string digits =
        KeyDigits(o.IdNumber != 0 ? o.IdNumber : o.nNF, o.cNF, o.Nfce ? 65 : 55, o.Offline ? 9 : 1);
    std::string key = digits + CheckDigit(digits);
    // Shifts the last digit modulo 10, e.g. check digit 9 with shift 1 becomes 0; the shifted key
    // feeds both Id and cDV, key.substr(43) being its 44th character.
    key.back() = static_cast<char>('0' + (key.back() - '0' + o.CheckDigitShift) % 10);
    const std::string id = "NFe" + key;
    char cNF[16];
    std::snprintf(cNF, sizeof cNF, "%08d", o.cNF);
    // Value fills unit price, product value, the vProd and vNF totals and the payment, so with
    // quantity 1.0000 the sums agree; Dest goes in after emit as given, and the empty Signature
    // follows infNFe for Sign.
    return std::string("<NFe ") + kNfeNs + (o.ExtraNamespace.empty() ? "" : " " + o.ExtraNamespace) +
           R"(><infNFe versao="4.00" Id=")" + id + R"("><ide><cUF>35</cUF><cNF>)" + cNF +
           "</cNF><natOp>VENDA</natOp><mod>" + (o.Nfce ? "65" : "55") + "</mod><serie>1</serie><nNF>" +
           std::to_string(o.nNF) +
           "</nNF><dhEmi>2026-12-13T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</"
           "cMunFG>"
           "<tpImp>1</tpImp><tpEmis>" +
           (o.Offline ? "9" : "1") + "</tpEmis><cDV>" + key.substr(43) +
           "</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres><procEmi>0</"
           "procEmi>"
           "<verProc>sefaz-sim-test</verProc></ide><emit><CNPJ>12345678000195</CNPJ><xNome>LOJA TESTE "
           "LTDA</xNome>"
           "<enderEmit><xLgr>RUA A</xLgr><nro>1</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun>"
           "<xMun>SAO PAULO</xMun><UF>SP</UF>" +
           (o.WithCep ? "<CEP>01001000</CEP>" : "") + "</enderEmit><IE>111111111111</IE><CRT>1</CRT></emit>" +
           o.Dest +
           "<det nItem=\"1\"><prod><cProd>1</cProd>"
           "<cEAN>SEM GTIN</cEAN><xProd>NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR "
           "FISCAL</xProd>"
           "<NCM>19052090</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>" +
           o.Value + "</vUnCom><vProd>" + o.Value +
           "</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>" + o.Value +
           "</vUnTrib><indTot>1</indTot></prod><imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN>"
           "</ICMSSN102></ICMS><PIS><PISNT><CST>07</CST></PISNT></PIS><COFINS><COFINSNT><CST>07</CST></"
           "COFINSNT>"
           "</COFINS></imposto></det><total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00"
           "</vICMSDeson><vFCP>0.00</vFCP><vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</"
           "vFCPST><vFCPSTRet>0.00"
           "</vFCPSTRet><vProd>" +
           o.Value +
           "</vProd><vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI>"
           "<vIPIDevol>0.00</vIPIDevol><vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vOutro>0.00</vOutro><vNF>" +
           o.Value +
           "</vNF></ICMSTot></total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag>"
           "<vPag>" +
           o.Value + "</vPag></detPag></pag></infNFe>" + SignatureTemplate(id) + "</NFe>";
}

// indSinc is 1 when synchronous and 0 otherwise; each NF-e is appended without its declaration, in
// the given order.
std::string Lot(const std::vector<std::string>& nfes, bool synchronous, const std::string& idLote) {
    std::string lot = std::string("<enviNFe ") + kNfeNs + R"( versao="4.00"><idLote>)" + idLote +
                      "</idLote><indSinc>" + (synchronous ? "1" : "0") + "</indSinc>";
    for (const std::string& nfe : nfes) {
        lot += StripDeclaration(nfe);
    }
    return lot + "</enviNFe>";
}

// The Id is "ID", event type 110111, the 44-digit key and nSeq in two digits, e.g. nSeq 1 gives
// ...01; tpEvento and nSeqEvento in the body repeat these. The same key and nSeq always give the
// same Id.
std::string CancellationTemplate(const std::string& key, const std::string& nProt, int nSeq) {
    char seq[4];
    std::snprintf(seq, sizeof seq, "%02d", nSeq);
    const std::string id = "ID110111" + key + seq;
    return std::string("<evento ") + kNfeNs + R"( versao="1.00"><infEvento Id=")" + id +
           R"("><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>12345678000195</CNPJ><chNFe>)" + key +
           "</chNFe><dhEvento>2026-12-13T10:05:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>" +
           std::to_string(nSeq) + R"(</nSeqEvento><verEvento>1.00</verEvento><detEvento versao="1.00">)" +
           "<descEvento>Cancelamento</descEvento><nProt>" + nProt +
           "</nProt><xJust>Venda desfeita a pedido do cliente</xJust></detEvento></infEvento>" +
           SignatureTemplate(id) + "</evento>";
}

// Same Id layout as CancellationTemplate with event type 110110; the correction text and the
// conditions text are fixed.
std::string CorrectionTemplate(const std::string& key, int nSeq) {
    char seq[4];
    std::snprintf(seq, sizeof seq, "%02d", nSeq);
    const std::string id = "ID110110" + key + seq;
    return std::string("<evento ") + kNfeNs + R"( versao="1.00"><infEvento Id=")" + id +
           R"("><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>12345678000195</CNPJ><chNFe>)" + key +
           "</chNFe><dhEvento>2026-12-13T10:06:00-03:00</dhEvento><tpEvento>110110</tpEvento><nSeqEvento>" +
           std::to_string(nSeq) + R"(</nSeqEvento><verEvento>1.00</verEvento><detEvento versao="1.00">)" +
           "<descEvento>Carta de Correção</descEvento><xCorrecao>Endereco do destinatario "
           "corrigido</xCorrecao>"
           "<xCondUso>A Carta de Correção é disciplinada pelo § 1º-A do art. 7º do Convênio S/N, de 15 de "
           "dezembro de 1970 e pode ser utilizada para regularização de erro ocorrido na emissão de "
           "documento "
           "fiscal, desde que o erro não esteja relacionado com: I - as variáveis que determinam o valor do "
           "imposto tais como: base de cálculo, alíquota, diferença de preço, quantidade, valor da operação "
           "ou "
           "da prestação; II - a correção de dados cadastrais que implique mudança do remetente ou do "
           "destinatário; III - a data de emissão ou de saída.</xCondUso></detEvento></infEvento>" +
           SignatureTemplate(id) + "</evento>";
}

// Events are appended without declarations, in order; tests read the default idLote back from the
// reply.
std::string EventLot(const std::vector<std::string>& events, const std::string& idLote) {
    std::string lot =
        std::string("<envEvento ") + kNfeNs + R"( versao="1.00"><idLote>)" + idLote + "</idLote>";
    for (const std::string& event : events) {
        lot += StripDeclaration(event);
    }
    return lot + "</envEvento>";
}

// The Id's fixed part repeats the cUF, ano, CNPJ, mod and serie written in the body, then first
// and last in nine digits each, e.g. 20 and 29 give ...000000020000000029.
std::string InvalidationTemplate(int first, int last) {
    char id[64];
    std::snprintf(id, sizeof id, "ID35261234567800019555001%09d%09d", first, last);
    return std::string("<inutNFe ") + kNfeNs + R"( versao="4.00"><infInut Id=")" + id +
           R"("><tpAmb>2</tpAmb><xServ>INUTILIZAR</xServ><cUF>35</cUF><ano>26</ano>)"
           R"(<CNPJ>12345678000195</CNPJ>)"
           "<mod>55</mod><serie>1</serie><nNFIni>" +
           std::to_string(first) + "</nNFIni><nNFFin>" + std::to_string(last) +
           "</nNFFin><xJust>Numeracao pulada por falha no sistema</xJust></infInut>" + SignatureTemplate(id) +
           "</inutNFe>";
}

std::string Consultation(const std::string& key) {
    return std::string("<consSitNFe ") + kNfeNs +
           R"( versao="4.00"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chNFe>)" + key +
           "</chNFe></consSitNFe>";
}

std::string ReceiptQuery(const std::string& nRec) {
    return std::string("<consReciNFe ") + kNfeNs + R"( versao="4.00"><tpAmb>2</tpAmb><nRec>)" + nRec +
           "</nRec></consReciNFe>";
}

std::string StatusQuery() {
    return std::string("<consStatServ ") + kNfeNs +
           R"( versao="4.00"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>)";
}

// Each call writes docN.xml and signs it into docN-signed.xml under scratch; the counter keeps
// repeated or concurrent calls off each other's files. --privkey-pem takes "key,cert" so the
// certificate travels with the key, and --id-attr:Id idElement makes the Reference's "#Id"
// resolvable. The document must already hold the empty Signature template.
std::string Sign(const std::string& document, const std::string& idElement, const TIdentity& signer) {
    static std::atomic<int> counter{0};
    const fs::path scratch = Pki().Folder / "scratch";
    const std::string stem = "doc" + std::to_string(++counter);
    e2e::WriteFile(scratch / (stem + ".xml"), document);
    Run({"/usr/bin/xmlsec1", "--sign", "--privkey-pem", signer.Key + "," + signer.Cert, "--id-attr:Id",
         idElement, "--output", stem + "-signed.xml", stem + ".xml"},
        scratch);
    return e2e::ReadFile(scratch / (stem + "-signed.xml"));
}

// Signs the raw bytes of text with SHA-1 under the signer's key into textN.sig, then encodes the
// signature as one line of Base64, which is returned.
std::string SignText(const std::string& text, const TIdentity& signer) {
    static std::atomic<int> counter{0};
    const fs::path scratch = Pki().Folder / "scratch";
    const std::string stem = "text" + std::to_string(++counter);
    e2e::WriteFile(scratch / (stem + ".txt"), text);
    Run({"/usr/bin/openssl", "dgst", "-sha1", "-sign", signer.Key, "-out", stem + ".sig", stem + ".txt"},
        scratch);
    Run({"/usr/bin/openssl", "base64", "-A", "-in", stem + ".sig", "-out", stem + ".b64"}, scratch);
    return e2e::ReadFile(scratch / (stem + ".b64"));
}

// 9 is the length of "</infNFe>", so infNFeSupl lands right after the first closing infNFe, before
// the Signature.
std::string WithInfNFeSupl(const std::string& signedNfe, const std::string& qrCode) {
    std::string text = signedNfe;
    text.insert(
        text.find("</infNFe>") + 9,
        "<infNFeSupl><qrCode>" + qrCode +
            "</qrCode><urlChave>www.homologacao.nfce.fazenda.sp.gov.br/consulta</urlChave></infNFeSupl>");
    return text;
}

std::string SignNfe(const TNfeOptions& options, const TIdentity& signer) {
    return Sign(NfeTemplate(options), "infNFe", signer);
}

// Returns document unchanged unless it begins with "<?xml"; otherwise cuts through "?>" and any
// line breaks right after it, then drops trailing newlines. Example: "<?xml
// version=\"1.0\"?>\n<NFe/>\n" becomes "<NFe/>".
std::string StripDeclaration(const std::string& document) {
    if (document.rfind("<?xml", 0) != 0) {
        return document;
    }
    std::size_t end = document.find("?>") + 2;
    while (end < document.size() && (document[end] == '\n' || document[end] == '\r')) {
        ++end;
    }
    std::string rest = document.substr(end);
    while (!rest.empty() && rest.back() == '\n') {
        rest.pop_back();
    }
    return rest;
}

// XML_PARSE_NONET keeps the parser off the network; text that does not parse gives an empty
// vector, the same as a document without that element.
std::vector<std::string> Values(const std::string& xml, const std::string& name) {
    std::vector<std::string> values;
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (doc != nullptr) {
        CollectValues(xmlDocGetRootElement(doc), name, values);
        xmlFreeDoc(doc);
    }
    return values;
}

// "" both when the element is missing and when its first occurrence is empty.
std::string Value(const std::string& xml, const std::string& name) {
    const std::vector<std::string> values = Values(xml, name);
    return values.empty() ? std::string() : values.front();
}

// Parses with errors and warnings silenced; true when libxml2 built a document.
bool IsXml(const std::string& text) {
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlFreeDoc(doc);
    return doc != nullptr;
}

// "" when the first element child of nfeResultMsg is valid against the schema, otherwise a reason:
// not XML, no answer, a schema that did not load, or libxml2's first error message.
std::string ValidateAnswer(const std::string& reply, const std::string& schema) {
    xmlDoc* doc =
        xmlReadMemory(reply.data(), static_cast<int>(reply.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (doc == nullptr) {
        return "the reply is not XML";
    }
    const xmlNode* result = FindElement(xmlDocGetRootElement(doc), "nfeResultMsg");
    const xmlNode* answer = result != nullptr ? result->children : nullptr;
    // Skips whitespace text and other non-element children to reach the answer element.
    while (answer != nullptr && answer->type != XML_ELEMENT_NODE) {
        answer = answer->next;
    }
    if (answer == nullptr) {
        xmlFreeDoc(doc);
        return "no answer inside nfeResultMsg";
    }
    // Copies the answer into a document of its own so the schema sees it as the root, as a
    // standalone return message; the reply document can then be freed.
    xmlDoc* alone = xmlNewDoc(BAD_CAST "1.0");
    xmlDocSetRootElement(alone, xmlDocCopyNode(const_cast<xmlNode*>(answer), alone, 1));
    xmlFreeDoc(doc);
    const std::string path = SchemasFolder() + "/" + schema;
    // The schema is compiled again on every call, from SchemasFolder()/schema.
    xmlSchemaParserCtxt* parser = xmlSchemaNewParserCtxt(path.c_str());
    xmlSchema* compiled = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    std::string error;
    if (compiled == nullptr) {
        error = "cannot load " + path;
    } else {
        xmlSchemaValidCtxt* context = xmlSchemaNewValidCtxt(compiled);
        // The callback keeps only the first message; the lambda captures nothing, so it converts
        // to the plain function pointer libxml2 expects.
        xmlSchemaSetValidStructuredErrors(
            context,
            [](void* user, xmlErrorPtr e) {
                auto* text = static_cast<std::string*>(user);
                if (text->empty() && e != nullptr && e->message != nullptr) {
                    *text = e->message;
                }
            },
            &error);
        // xmlSchemaValidateDoc gives 0 only when valid; a non-zero result with no captured message
        // still reports "invalid".
        if (xmlSchemaValidateDoc(context, alone) != 0 && error.empty()) {
            error = "invalid";
        }
        xmlSchemaFreeValidCtxt(context);
        xmlSchemaFree(compiled);
    }
    xmlFreeDoc(alone);
    return error;
}

}  // namespace sefaz_test
