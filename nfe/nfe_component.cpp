/*
 * Manages NF-e and NFC-e documents and exchanges them with each state's authoriser: it loads
 * documents into TNotasFiscais, signs them, sends lots, queries documents, sends events, voids
 * number ranges and checks service status. The public methods of TNfeComponent and TWebServices
 * work through the private TImpl. TImpl caches the signing key, the SOAP client, the address table
 * and the schema validator, and rebuilds each one only when the settings it was built from change.
 * Each service call follows the same order: build the message, validate it against its schema,
 * optionally save it, call the state's address, then save, parse and store the answer on
 * WebServices. Protocols that come back are checked against the loaded document's key and digest
 * before they are recorded, and refusals are thrown as ENfeException.
 */
#include "nfe/nfe_component.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "nfe/document_files.h"
#include "nfe/document_text.h"
#include "nfe/nfce_qrcode.h"
#include "nfe/nfe_exception.h"
#include "nfe/nfe_reader.h"
#include "nfe/schema_validator.h"
#include "nfe/service_table.h"
#include "nfe/signing_key.h"
#include "nfe/soap_client.h"
#include "nfe/xml_dom.h"
#include "nfe/xml_signer.h"
#include "platform/utf8_path.h"

namespace nfe {

namespace {

// Formats a status and its reason as one text, so Refusal(204, "x") gives "204 - x".
std::string Refusal(int cStat, const std::string& xMotivo) {
    return std::to_string(cStat) + " - " + xMotivo;
}

// Only these two statuses let Record attach a protocol, and only they let Enviar finish without
// throwing for a document.
bool Authorised(int cStat) {
    return cStat == 100 || cStat == 150;
}

// An event the authoriser took: registered (135, 136) or a cancellation accepted after its deadline (155).
bool EventAccepted(int cStat) {
    // EnviarEvento writes a procEventoNFe file only for answers with these statuses; any other
    // answer is skipped without an error.
    return cStat == 135 || cStat == 136 || cStat == 155;
}

// Keeps the ASCII digits in their order and drops every other character, so "12.345.678/0001-90"
// becomes "12345678000190". Input with no digits gives an empty string, which the callers treat as
// "not given".
std::string OnlyDigits(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    return digits;
}

// The state whose authoriser a document-bound call goes to: the access key's first two digits.
std::string StateOfKey(const std::string& chave) {
    // On a key shorter than two characters, substr returns what there is, and the digit check
    // below then rejects it.
    const std::string code = chave.substr(0, 2);
    const bool digits =
        code.size() == 2 && code[0] >= '0' && code[0] <= '9' && code[1] >= '0' && code[1] <= '9';
    // std::stoi is reached only with two digits, so it cannot throw here. An empty name from
    // UFName is treated as an unknown code.
    std::string uf = digits ? UFName(std::stoi(code)) : std::string();
    if (uf.empty()) {
        throw ENfeException("Chave de acesso " + chave + " não começa pelo código de uma UF: " + code);
    }
    return uf;
}

TModeloDF ModelOfKey(const std::string& chave) {
    // The && makes sure only a 44-character key is read at offset 20. Any other length, or any
    // other model text, counts as NF-e.
    return chave.size() == 44 && chave.compare(20, 2, "65") == 0 ? TModeloDF::moNFCe : TModeloDF::moNFe;
}

// Takes the first `open` and the first `close` after it. The result is empty when either one is
// missing, so an empty result cannot be told apart from an empty element.
// Between("<a>x</a><a>y</a>", "<a>", "</a>") gives "x".
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t start = text.find(open);
    if (start == std::string::npos) {
        return {};
    }
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string()
                                    : text.substr(start + open.size(), end - start - open.size());
}

// A document or event with its authoriser's answer, as the standard keeps them together.
std::string Processed(const char* root, const char* versao, const std::string& signedPart,
                      const std::string& answerPart) {
    // Removes a leading XML declaration so the two parts can be nested inside the wrapper. A text
    // that does not start with "<?xml", or whose declaration never closes, is kept whole.
    auto withoutDeclaration = [](const std::string& text) {
        if (text.rfind("<?xml", 0) == 0) {
            const size_t end = text.find("?>");
            return end == std::string::npos ? text : text.substr(end + 2);
        }
        return text;
    };
    // Wraps the signed part first and the answer second under one root with the NF-e namespace.
    // For example, ("nfeProc", "4.00", nfe, prot) gives a declaration followed by <nfeProc ...
    // versao="4.00"> with the NFe and then the protNFe inside.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + root + " xmlns=\"" + kNfeNamespace +
           "\" versao=\"" + versao + "\">" + withoutDeclaration(signedPart) + withoutDeclaration(answerPart) +
           "</" + root + ">";
}

}  // namespace

// The first DigestValue in the signed text, compared with the digest an answer's protocol carries.
// It is empty for a document that has not been signed.
std::string SignatureDigest(const std::string& signedDocument) {
    return Between(signedDocument, "<DigestValue>", "</DigestValue>");
}

std::string TNotaFiscal::Chave() const {
    // Drops the three-character prefix of the infNFe Id to get the access key. An Id of three
    // characters or fewer is returned unchanged.
    return NFe.infNFe.Id.size() > 3 ? NFe.infNFe.Id.substr(3) : NFe.infNFe.Id;
}

// Empties the list and its last error. Nothing else is reset, because nothing else is kept here.
void TNotasFiscais::Clear() {
    FItems.clear();
    FLastError.clear();
}

// Adds the new documents after any items already loaded; call Clear first to replace the list. On
// a read error, or when no documents are found, the list is left unchanged and false is returned.
bool TNotasFiscais::LoadFromString(std::string_view text) {
    TNfeReadResult read = ReadNfeDocuments(text);
    if (!read.Error.empty()) {
        FLastError = std::move(read.Error);
        return false;
    }
    if (read.Documents.empty()) {
        FLastError = "O XML não contém NF-e";
        return false;
    }
    // The text as written is what the web services send; a document that can be read but not cut out
    // of its text still serves the sale conversion.
    std::vector<TNFeText> texts;
    std::string textError;
    // SplitNFeTexts may throw. Catching its error keeps the parsed documents usable, and each one
    // records why it has no text.
    try {
        texts = SplitNFeTexts(text);
    } catch (const ENfeException& e) {
        textError = e.what();
    }
    // When the counts differ, the texts cannot be paired with the documents by index, so every
    // item goes without its text.
    if (textError.empty() && texts.size() != read.Documents.size()) {
        textError = "NF-e do XML não correspondem às lidas";
    }
    FLastError.clear();
    for (size_t i = 0; i < read.Documents.size(); ++i) {
        TNotaFiscal& item = FItems.emplace_back();
        item.NFe = std::move(read.Documents[i]);
        // Each item keeps the whole input, even when that input holds several documents.
        item.XMLOriginal = std::string(text);
        if (textError.empty()) {
            TNFeText& part = texts[i];
            item.XMLNFe = std::move(part.XML);
            item.tpEmis = std::move(part.tpEmis);
            item.tpAmb = std::move(part.tpAmb);
            item.vNF = std::move(part.vNF);
            item.DestIdTipo = std::move(part.DestIdTipo);
            item.DestId = std::move(part.DestId);
            item.TemInfNFeSupl = part.TemInfNFeSupl;
            item.nProt = std::move(part.nProt);
        } else {
            // Sign throws with this reason when the item is later signed or sent.
            item.MotivoSemXML = textError;
        }
    }
    return true;
}

bool TNotasFiscais::LoadFromStream(std::istream& stream) {
    std::ostringstream text;
    // Reads the whole stream. Only bad() fails here. An empty stream goes on to LoadFromString,
    // which reports that there is no NF-e.
    text << stream.rdbuf();
    if (stream.bad()) {
        FLastError = "Erro ao ler o XML";
        return false;
    }
    return LoadFromString(text.view());
}

bool TNotasFiscais::LoadFromFile(const std::filesystem::path& path) {
    // Binary mode passes the bytes through unchanged, with no newline translation, so signatures
    // and digests are computed over the exact text.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        FLastError = "Arquivo não encontrado ou sem permissão de leitura: " + platform::Utf8FromPath(path);
        return false;
    }
    // The extra parentheses around the first iterator make this a variable definition rather than
    // a function declaration.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        FLastError = "Erro ao ler o arquivo: " + platform::Utf8FromPath(path);
        return false;
    }
    return LoadFromString(text);
}

TNotaFiscal& TNotasFiscais::Items(int index) {
    // Rejects negative indexes and indexes at or beyond Count() with std::out_of_range. The const
    // overload below reuses this check and never changes the list.
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("NotasFiscais: índice fora da lista: " + std::to_string(index));
    }
    return FItems[static_cast<size_t>(index)];
}

const TNotaFiscal& TNotasFiscais::Items(int index) const {
    return const_cast<TNotasFiscais*>(this)->Items(index);
}

// Each cached resource is paired with the text of the settings it was built from. The accessors
// compare that text with the current settings and rebuild the resource on any difference.
struct TNfeComponent::TImpl {
    TNfeComponent& Owner;
    std::shared_ptr<TSigningKey> Key;
    std::string KeyFingerprint;
    std::unique_ptr<TSoapClient> Soap;
    std::string SoapFingerprint;
    std::optional<TServiceTable> Table;
    std::string TablePath;
    std::unique_ptr<TSchemaValidator> Validator;
    std::string ValidatorFolder;

    explicit TImpl(TNfeComponent& owner) : Owner(owner) {}

    const TConfiguracoes& Config() const { return Owner.Configuracoes; }

    void Log(const std::string& text) const {
        if (Owner.OnLog) {
            Owner.OnLog(text);
        }
    }

    // Builds a new certificate store on each call. The PIN and the PFX password come from the
    // settings when they are set, then from the owner's callbacks, and otherwise nullopt. The
    // lambdas capture `this` and read the settings only when they are asked.
    TCertificateStore Store() {
        const auto& cert = Config().Certificados;
        TSecretPrompt pin = [this](const std::string& what) -> std::optional<std::string> {
            if (!Config().Certificados.PIN.empty()) {
                return Config().Certificados.PIN;
            }
            return Owner.OnPedirPIN ? Owner.OnPedirPIN(what) : std::nullopt;
        };
        TSecretPrompt password = [this](const std::string& what) -> std::optional<std::string> {
            if (!Config().Certificados.SenhaPFX.empty()) {
                return Config().Certificados.SenhaPFX;
            }
            return Owner.OnPedirSenhaPFX ? Owner.OnPedirSenhaPFX(what) : std::nullopt;
        };
        TPinEvents events;
        events.BeforeLogin = [this](const std::string& token, const TPinFlags& flags) {
            if (Owner.OnAvisoPIN) {
                Owner.OnAvisoPIN(token, flags);
            }
        };
        events.Outcome = [this](const std::string& token, TPinOutcome outcome) {
            if (Owner.OnResultadoPIN) {
                Owner.OnResultadoPIN(token, outcome);
            }
        };
        // The store is given the PKCS#11 module and the PFX file. Which of the two is used is
        // decided inside TCertificateStore.
        return TCertificateStore({cert.ModuloPKCS11, cert.ArquivoPFX}, pin, password, std::move(events));
    }

    // Throws when no serial number is set. The key is reopened when the serial, the module or the
    // PFX path changes, since these three texts joined by newlines form the fingerprint.
    std::shared_ptr<TSigningKey> SigningKey() {
        const auto& cert = Config().Certificados;
        if (cert.NumeroSerie.empty()) {
            throw ENfeException("Número de série do certificado digital não informado");
        }
        const std::string fingerprint = cert.NumeroSerie + '\n' + cert.ModuloPKCS11 + '\n' + cert.ArquivoPFX;
        if (Key == nullptr || fingerprint != KeyFingerprint) {
            Key.reset();
            // The SOAP client was built with the old key, so it is dropped as well. SoapClient
            // then builds a new one with the new key.
            Soap.reset();
            Key = Store().Open(cert.NumeroSerie);
            KeyFingerprint = fingerprint;
        }
        return Key;
    }

    // Calls SigningKey first so that a change of certificate has already discarded Soap. A change
    // to the CA file, any of the three timeouts or the TLS 1.2 flag also rebuilds the client.
    TSoapClient& SoapClient() {
        std::shared_ptr<TSigningKey> key = SigningKey();
        const auto& ws = Config().WebServices;
        TSoapOptions options;
        options.CAFile = ws.CAFile;
        options.ConnectTimeoutSeconds = ws.TimeoutConexao;
        options.StallTimeoutSeconds = ws.TimeoutLeitura;
        options.TotalTimeoutSeconds = ws.TimeoutTotal;
        options.LimitarTLS12 = ws.LimitarTLS12;
        const std::string fingerprint =
            options.CAFile + '\n' + std::to_string(options.ConnectTimeoutSeconds) + '\n' +
            std::to_string(options.StallTimeoutSeconds) + '\n' + std::to_string(options.TotalTimeoutSeconds) +
            '\n' + (options.LimitarTLS12 ? "1" : "0");
        if (Soap == nullptr || fingerprint != SoapFingerprint) {
            Soap = std::make_unique<TSoapClient>(std::move(options), key);
            SoapFingerprint = fingerprint;
        }
        return *Soap;
    }

    // Loads the address table from the configured file when the path is set and exists, and
    // otherwise uses the built-in table. The error_code overload keeps exists from throwing. Only
    // the path is compared, so edits to the file itself are read only after the path changes.
    const TServiceTable& Addresses() {
        const std::string& path = Config().WebServices.ArquivoEnderecos;
        if (!Table || path != TablePath) {
            std::error_code error;
            Table = !path.empty() && std::filesystem::exists(platform::PathFromUtf8(path), error)
                        ? TServiceTable::Load(path)
                        : TServiceTable::BuiltIn();
            TablePath = path;
        }
        return *Table;
    }

    TSchemaValidator& Schemas() {
        const std::string& folder = Config().Arquivos.PathSchemas;
        if (Validator == nullptr || folder != ValidatorFolder) {
            // The validator's messages go to the owner's OnLog.
            Validator =
                std::make_unique<TSchemaValidator>(folder, [this](const std::string& text) { Log(text); });
            ValidatorFolder = folder;
        }
        return *Validator;
    }

    // The address depends on the state, the model, the configured environment and the service. The
    // message is sent through the shared SOAP client.
    std::string Call(TServico servico, TModeloDF modelo, const std::string& uf, const std::string& message) {
        const TServiceAddress address = Addresses().Find(uf, modelo, Config().WebServices.Ambiente, servico);
        return SoapClient().Call(servico, address.Url, message);
    }

    // Keeps a file when the settings ask for it. A file that cannot be written is logged, never
    // allowed to turn an authorisation already granted into a failure.
    void Save(bool wanted, const std::string& folder, const std::string& name, const std::string& text) {
        // Nothing is saved when the matching switch is off or the folder is empty.
        if (!wanted || folder.empty()) {
            return;
        }
        try {
            SaveNewFile(folder, name, text);
        } catch (const ENfeException& e) {
            Log(e.what());
        }
    }
    // Documents follow Arquivos.Salvar with the folder given by the caller. Exchanges follow
    // Geral.Salvar and always go to PathSalvar, so the two are switched separately.
    void SaveDocument(const std::string& folder, const std::string& name, const std::string& text) {
        Save(Config().Arquivos.Salvar, folder, name, text);
    }
    void SaveExchange(const std::string& name, const std::string& text) {
        Save(Config().Geral.Salvar, Config().Arquivos.PathSalvar, name, text);
    }

    // Signs the document's own text. An NFC-e without infNFeSupl gets one after signing, because
    // the QR code of the offline version 2 needs the DigestValue of the finished signature. An
    // infNFeSupl that is already present is kept as loaded.
    void Sign(TNotaFiscal& item) {
        if (item.XMLNFe.empty()) {
            throw ENfeException("NF-e " + item.NFe.infNFe.Id + " não pode ser enviada: " + item.MotivoSemXML);
        }
        const std::shared_ptr<TSigningKey> key = SigningKey();
        std::string signedText = SignXml(item.XMLNFe, *key);
        if (item.NFe.Ide.mod == 65 && !item.TemInfNFeSupl) {
            const auto& ws = Config().WebServices;
            const TModeloDF modelo = TModeloDF::moNFCe;
            // The QR code leads to the consultation page of the document's own state.
            const std::string uf = StateOfKey(item.Chave());
            TQRCodeInput qr;
            qr.Versao = Config().Geral.VersaoQRCode;
            qr.Chave = item.Chave();
            qr.tpAmb = item.tpAmb;
            qr.tpEmis = item.tpEmis;
            qr.dhEmi = item.NFe.Ide.dhEmi;
            qr.vNF = item.vNF;
            // The digest is taken from the text that was just signed, never from an older
            // signature.
            qr.DigestValue = Between(signedText, "<DigestValue>", "</DigestValue>");
            qr.DestIdTipo = item.DestIdTipo;
            qr.DestId = item.DestId;
            qr.IdCSC = Config().Geral.IdCSC;
            qr.CSC = Config().Geral.CSC;
            // Both addresses come from the state in the key and the configured environment, not
            // from the UF setting.
            qr.UrlQRCode = Addresses().FindKey(uf, modelo, ws.Ambiente, "URL-QRCode").Url;
            qr.UrlConsulta = Addresses().FindKey(uf, modelo, ws.Ambiente, "URL-ConsultaNFCe").Url;
            // The offline version 3 is signed by the key that signed the document: the authoriser
            // verifies it with the certificate the document carries.
            const auto sign = [&key](const std::string& text) { return key->SignRsaSha1(text); };
            signedText = InsertInfNFeSupl(signedText, BuildInfNFeSupl(qr, sign));
        }
        // XMLAssinado is set only after every step succeeds, so a throw leaves the earlier value
        // in place.
        item.XMLAssinado = std::move(signedText);
    }

    // Records the authoriser's outcome on the loaded document it belongs to.
    void Record(const TProtNFe& prot) {
        // Updates every loaded item whose key matches, not just the first one, and always records
        // the status and reason.
        for (int i = 0; i < Owner.NotasFiscais.Count(); ++i) {
            TNotaFiscal& item = Owner.NotasFiscais.Items(i);
            if (item.Chave() != prot.chNFe) {
                continue;
            }
            item.cStat = prot.cStat;
            item.xMotivo = prot.xMotivo;
            if (Authorised(prot.cStat)) {
                item.nProt = prot.nProt;
                // An item loaded already signed and never re-signed has only XMLNFe, so that text
                // is used to build the nfeProc.
                const std::string& document = item.XMLAssinado.empty() ? item.XMLNFe : item.XMLAssinado;
                if (!document.empty()) {
                    item.XMLProcessado = Processed("nfeProc", "4.00", document, prot.XML);
                    SaveDocument(Config().Arquivos.PathNFe, prot.chNFe + "-procNFe.xml", item.XMLProcessado);
                }
            }
        }
    }

    // The lot's final answer: at once for a synchronous lot, else after bounded receipt queries.
    TRetAutorizacao AwaitLot(TRetAutorizacao ret, TModeloDF modelo, const std::string& uf) {
        // Any status other than 103 is treated as final and returned at once.
        if (ret.cStat != 103) {
            return ret;
        }
        const auto& ws = Config().WebServices;
        const std::string nRec = ret.nRec;
        // At least one query is made. The first wait is AguardarConsultaRet and the later ones are
        // IntervaloTentativas, in milliseconds. With Tentativas 3, 2000 and 1000, the code waits 2
        // s and queries, then waits 1 s and queries twice more; if every answer is 105, it throws
        // with the last reason.
        const int tries = ws.Tentativas > 0 ? ws.Tentativas : 1;
        for (int attempt = 0; attempt < tries; ++attempt) {
            const int pause = attempt == 0 ? ws.AguardarConsultaRet : ws.IntervaloTentativas;
            if (pause > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            }
            const std::string answer =
                Call(TServico::RetAutorizacao, modelo, uf, BuildConsReciNFe(ws.Ambiente, nRec));
            SaveExchange(nRec + "-pro-rec.xml", answer);
            ret = ReadRetAutorizacao(answer);
            // RetornoWS always holds the latest receipt answer.
            Owner.WebServices.Enviar.RetornoWS = answer;
            if (ret.cStat != 105) {
                return ret;
            }
        }
        throw ENfeException("Lote " + nRec + " ainda em processamento após " + std::to_string(tries) +
                            " consultas (" + Refusal(ret.cStat, ret.xMotivo) + ")");
    }

    // Uses the event's key with only its digits kept, or else the first loaded document's key. The
    // caller checks the length.
    std::string KeyForEvents(const TInfEvento& info) const {
        if (!info.chNFe.empty()) {
            return OnlyDigits(info.chNFe);
        }
        if (Owner.NotasFiscais.Count() == 0) {
            throw ENfeException("Evento sem chave de acesso e sem NF-e carregada");
        }
        return Owner.NotasFiscais.Items(0).Chave();
    }

    // Returns the first item with this key, or nullptr. The pointer refers into the list and is
    // valid only until the list changes.
    const TNotaFiscal* Loaded(const std::string& chave) const {
        for (int i = 0; i < Owner.NotasFiscais.Count(); ++i) {
            if (Owner.NotasFiscais.Items(i).Chave() == chave) {
                return &Owner.NotasFiscais.Items(i);
            }
        }
        return nullptr;
    }
};

TNfeComponent::TNfeComponent() : WebServices(*this), FImpl(std::make_unique<TImpl>(*this)) {}

TNfeComponent::~TNfeComponent() = default;

// Throws when nothing is loaded. Every item is signed again, even one already signed, and the loop
// stops at the first failure, leaving the earlier items signed.
void TNfeComponent::Assinar() {
    if (NotasFiscais.Count() == 0) {
        throw ENfeException("Nenhuma NF-e carregada para assinar");
    }
    for (int i = 0; i < NotasFiscais.Count(); ++i) {
        FImpl->Sign(NotasFiscais.Items(i));
    }
}

// The second and fourth parameters are not used. The lot number keeps only its digits and must
// have 1 to 15 of them.
bool TNfeComponent::Enviar(const std::string& lote, bool, bool sincrono, bool) {
    if (NotasFiscais.Count() == 0) {
        throw ENfeException("Nenhuma NF-e carregada para enviar");
    }
    const std::string idLote = OnlyDigits(lote);
    if (idLote.empty() || idLote.size() > 15) {
        throw ENfeException("Número de lote inválido: " + lote);
    }
    // A lot goes to one authoriser, the one of its documents' state.
    const std::string uf = StateOfKey(NotasFiscais.Items(0).Chave());
    for (int i = 1; i < NotasFiscais.Count(); ++i) {
        const std::string other = StateOfKey(NotasFiscais.Items(i).Chave());
        if (other != uf) {
            throw ENfeException("Lote com NF-e de UFs diferentes (" + uf + " e " + other +
                                "): cada UF tem o seu autorizador, envie-as em lotes separados");
        }
    }
    // A document signed since it was loaded goes as it was signed (a token signs slowly).
    for (int i = 0; i < NotasFiscais.Count(); ++i) {
        if (NotasFiscais.Items(i).XMLAssinado.empty()) {
            FImpl->Sign(NotasFiscais.Items(i));
        }
    }
    std::vector<std::string> documents;
    for (int i = 0; i < NotasFiscais.Count(); ++i) {
        TNotaFiscal& item = NotasFiscais.Items(i);
        // Clears each status before sending, so the check at the end can find any document the
        // answer did not mention.
        item.cStat = 0;
        item.xMotivo.clear();
        documents.push_back(item.XMLAssinado);
        FImpl->SaveDocument(Configuracoes.Arquivos.PathNFe, item.Chave() + "-nfe.xml", item.XMLAssinado);
    }
    // Authorisers refuse an asynchronous lot of one document (452).
    const std::string message = BuildEnviNFe(idLote, sincrono || documents.size() == 1, documents);
    FImpl->Schemas().Validate(message, {"enviNFe_v4.00.xsd"});
    FImpl->SaveExchange(idLote + "-env-lot.xml", message);

    // The model of the whole lot is taken from the first document.
    const TModeloDF modelo = NotasFiscais.Items(0).NFe.Ide.mod == 65 ? TModeloDF::moNFCe : TModeloDF::moNFe;
    WebServices.Enviar = {};
    WebServices.Enviar.Lote = idLote;
    const std::string answer = FImpl->Call(TServico::Autorizacao, modelo, uf, message);
    FImpl->SaveExchange(idLote + "-rec.xml", answer);
    WebServices.Enviar.RetornoWS = answer;
    TRetAutorizacao ret = FImpl->AwaitLot(ReadRetAutorizacao(answer), modelo, uf);
    WebServices.Enviar.Retorno = ret;
    // Any status other than 104 is taken as the answer for the whole lot. Every document gets that
    // status and the call throws.
    if (ret.cStat != 104) {
        // The lot was refused as a whole: so was each of its documents.
        for (int i = 0; i < NotasFiscais.Count(); ++i) {
            NotasFiscais.Items(i).cStat = ret.cStat;
            NotasFiscais.Items(i).xMotivo = ret.xMotivo;
        }
        throw ENfeException(Refusal(ret.cStat, ret.xMotivo));
    }
    for (const TProtNFe& prot : ret.protNFe) {
        const TNotaFiscal* item = FImpl->Loaded(prot.chNFe);
        // A protocol whose key is not loaded is compared with the first document, so it is checked
        // against that document's key and digest and not skipped unchecked.
        const TNotaFiscal& expected = item != nullptr ? *item : NotasFiscais.Items(0);
        const std::string problem =
            ProtocolMismatch(prot, expected.Chave(), SignatureDigest(expected.XMLAssinado));
        if (!problem.empty()) {
            throw ENfeException("Resposta da SEFAZ recusada: " + problem);
        }
        FImpl->Record(prot);
    }
    // Throws for the first document that has no protocol or is not authorised. Protocols that were
    // already recorded stay on their items.
    for (int i = 0; i < NotasFiscais.Count(); ++i) {
        const TNotaFiscal& item = NotasFiscais.Items(i);
        if (item.cStat == 0) {
            throw ENfeException("Resposta da SEFAZ sem protocolo para a NF-e " + item.Chave() + " (" +
                                Refusal(ret.cStat, ret.xMotivo) + ")");
        }
        if (!Authorised(item.cStat)) {
            throw ENfeException(Refusal(item.cStat, item.xMotivo));
        }
    }
    return true;
}

// Uses the key from `chave`, or else the first loaded document's key, and it must have 44 digits.
// The state comes from the key unless `uf` is given.
bool TNfeComponent::Consultar(const std::string& chave, const std::string& digest, const std::string& uf) {
    std::string key = OnlyDigits(chave);
    if (key.empty()) {
        if (NotasFiscais.Count() == 0) {
            throw ENfeException("Nenhuma chave de acesso informada e nenhuma NF-e carregada para consultar");
        }
        key = NotasFiscais.Items(0).Chave();
    }
    if (key.size() != 44) {
        throw ENfeException("Chave de acesso inválida para consulta: " + key);
    }
    const std::string state = uf.empty() ? StateOfKey(key) : uf;
    const std::string message = BuildConsSitNFe(Configuracoes.WebServices.Ambiente, key);
    FImpl->Schemas().Validate(message, {"consSitNFe_v4.00.xsd"});
    FImpl->SaveExchange(key + "-ped-sit.xml", message);
    WebServices.Consulta = {};
    const std::string answer = FImpl->Call(TServico::ConsultaProtocolo, ModelOfKey(key), state, message);
    FImpl->SaveExchange(key + "-sit.xml", answer);
    WebServices.Consulta.RetornoWS = answer;
    WebServices.Consulta.Retorno = ReadRetConsSitNFe(answer);
    if (WebServices.Consulta.Retorno.TemProtocolo) {
        // Whatever the caller does with the answer, a protocol for another document is not this one's.
        const TNotaFiscal* loaded = FImpl->Loaded(key);
        // The caller's digest comes first. Otherwise the loaded document's signed digest is used,
        // which is empty when that document is unsigned or no document is loaded.
        const std::string expected =
            !digest.empty() || loaded == nullptr ? digest : SignatureDigest(loaded->XMLAssinado);
        const std::string problem = ProtocolMismatch(WebServices.Consulta.Retorno.protNFe, key, expected);
        if (!problem.empty()) {
            throw ENfeException("Resposta da SEFAZ à consulta recusada: " + problem);
        }
        FImpl->Record(WebServices.Consulta.Retorno.protNFe);
    }
    // Returns true even when the answer has no protocol. The caller reads the result in
    // WebServices.Consulta.Retorno.
    return true;
}

bool TNfeComponent::EnviarEvento(std::int64_t idLote) {
    if (EventoNFe.Evento.Count() == 0) {
        throw ENfeException("Nenhum evento informado para envio");
    }
    // The lot id must be between 0 and fifteen nines, so it fits the fifteen digits the lot number
    // allows.
    if (idLote < 0 || idLote > 999999999999999) {
        throw ENfeException("Número de lote de evento inválido: " + std::to_string(idLote));
    }
    // One instant is used for every event that has no dhEvento, so all of them carry the same
    // time.
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> signedEvents;
    std::vector<TEventoDados> sent;
    bool cancellation = false;
    TModeloDF modelo = TModeloDF::moNFe;
    std::string uf;
    for (TEvento& evento : EventoNFe.Evento.All()) {
        const TInfEvento& info = evento.InfEvento;
        TEventoDados dados;
        dados.tpEvento = info.tpEvento;
        dados.chNFe = FImpl->KeyForEvents(info);
        if (dados.chNFe.size() != 44) {
            throw ENfeException("Chave de acesso inválida para o evento: " + dados.chNFe);
        }
        const TNotaFiscal* document = FImpl->Loaded(dados.chNFe);
        dados.CNPJCPF = OnlyDigits(info.CNPJ);
        if (dados.CNPJCPF.empty()) {
            // Without a CNPJ, the loaded document's issuer is used, or else the 14 digits at
            // offset 6 of the key.
            dados.CNPJCPF = document != nullptr ? document->NFe.Emit.CNPJCPF() : dados.chNFe.substr(6, 14);
        }
        // The body receives the key's first two digits as an int. The key's length has been
        // checked, but its digits have not.
        dados.cOrgao = std::stoi(dados.chNFe.substr(0, 2));
        dados.tpAmb = Configuracoes.WebServices.Ambiente;
        dados.dhEvento = info.dhEvento.empty() ? FormatUtcOffsetTime(now, Configuracoes.WebServices.TimeZone)
                                               : info.dhEvento;
        // A first correction letter is number 1; 0 means the caller did not say.
        dados.nSeqEvento = info.nSeqEvento > 0 ? info.nSeqEvento : 1;
        dados.xJust = info.detEvento.xJust;
        dados.xCorrecao = info.detEvento.xCorrecao;
        dados.nProt = info.detEvento.nProt;
        if (dados.tpEvento == TTipoEvento::teCancelamento) {
            cancellation = true;
            if (dados.nProt.empty() && document != nullptr) {
                dados.nProt = document->nProt;
            }
            if (dados.nProt.empty()) {
                // The job's document is often the NF-e without its protocol: the authoriser knows it.
                Consultar(dados.chNFe);
                const TRetConsSitNFe& situation = WebServices.Consulta.Retorno;
                if (!situation.TemProtocolo || situation.protNFe.nProt.empty()) {
                    throw ENfeException("Protocolo de autorização da NF-e " + dados.chNFe +
                                        " não encontrado (" + Refusal(situation.cStat, situation.xMotivo) +
                                        ")");
                }
                dados.nProt = situation.protNFe.nProt;
            }
        }
        modelo = ModelOfKey(dados.chNFe);
        // An event goes to the authoriser of its NF-e's state, and a lot to one authoriser.
        const std::string state = StateOfKey(dados.chNFe);
        if (!uf.empty() && state != uf) {
            throw ENfeException("Lote de eventos com NF-e de UFs diferentes (" + uf + " e " + state +
                                "): envie-os em lotes separados");
        }
        uf = state;
        evento.XMLAssinado = SignXml(BuildEvento(dados), *FImpl->SigningKey());
        signedEvents.push_back(evento.XMLAssinado);
        sent.push_back(dados);
    }
    const std::string message = BuildEnvEvento(idLote, signedEvents);
    // A single cancellation in the lot makes the whole message validate against the cancellation
    // schema.
    if (cancellation) {
        FImpl->Schemas().Validate(message, {"envEventoCancNFe_v1.00.xsd"});
    } else {
        FImpl->Schemas().Validate(message, {"envCCe_v1.00.xsd", "envEvento_v1.00.xsd"});
    }
    const TEventoDados& first = sent.front();
    // File names follow the first event: "110111" for a cancellation and "110110" otherwise, then
    // the key and a sequence padded to two digits, so sequence 1 gives "01" and 12 gives "12".
    const std::string name =
        std::string(first.tpEvento == TTipoEvento::teCancelamento ? "110111" : "110110") + first.chNFe +
        (first.nSeqEvento < 10 ? "0" : "") + std::to_string(first.nSeqEvento);
    FImpl->Save(Configuracoes.Arquivos.Salvar, Configuracoes.Arquivos.PathEvento, name + "-ped-eve.xml",
                message);
    WebServices.EnvEvento = {};
    const std::string answer = FImpl->Call(TServico::RecepcaoEvento, modelo, uf, message);
    FImpl->Save(Configuracoes.Arquivos.Salvar, Configuracoes.Arquivos.PathEvento, name + "-eve.xml", answer);
    WebServices.EnvEvento.RetornoWS = answer;
    WebServices.EnvEvento.EventoRetorno = ReadRetEnvEvento(answer);
    const TRetEnvEvento& ret = WebServices.EnvEvento.EventoRetorno;
    // Only an answer with no event results throws. Rejected events leave true returned, and their
    // statuses stay in EventoRetorno.
    if (ret.retEvento.empty()) {
        throw ENfeException(Refusal(ret.cStat, ret.xMotivo));
    }
    for (const TRetInfEvento& item : ret.retEvento) {
        if (!EventAccepted(item.cStat)) {
            continue;
        }
        for (size_t i = 0; i < sent.size(); ++i) {
            // An answer is paired with the signed event sent under the same key and sequence, and
            // each match is saved under the name taken from the first event.
            if (sent[i].chNFe == item.chNFe && sent[i].nSeqEvento == item.nSeqEvento) {
                FImpl->Save(Configuracoes.Arquivos.Salvar, Configuracoes.Arquivos.PathEvento,
                            name + "-procEventoNFe.xml",
                            Processed("procEventoNFe", "1.00", signedEvents[i], item.XML));
            }
        }
    }
    return true;
}

// The state comes from the UF setting, not from the CNPJ. Only the last two digits of the year are
// sent.
void TWebServices::Inutiliza(const std::string& CNPJ, const std::string& justificativa, int ano, int modelo,
                             int serie, std::int64_t inicial, std::int64_t final) {
    auto& impl = *FOwner.FImpl;
    const TConfiguracoes& config = FOwner.Configuracoes;
    TInutilizacaoDados dados;
    dados.tpAmb = config.WebServices.Ambiente;
    dados.cUF = UFCode(config.WebServices.UF);
    if (dados.cUF == 0) {
        throw ENfeException("UF desconhecida para a inutilização: " + config.WebServices.UF);
    }
    dados.ano = ano % 100;
    dados.CNPJ = OnlyDigits(CNPJ);
    if (dados.CNPJ.size() != 14) {
        throw ENfeException("CNPJ inválido para a inutilização: " + CNPJ);
    }
    if (modelo != 55 && modelo != 65) {
        throw ENfeException("Modelo inválido para a inutilização: " + std::to_string(modelo));
    }
    // The series must be 0 to 999, and the numbers must run from 1 to 999999999 with `final` not
    // below `inicial`. A single number, where the two are equal, is accepted.
    if (serie < 0 || serie > 999 || inicial < 1 || final < inicial || final > 999999999) {
        throw ENfeException("Faixa inválida para a inutilização: série " + std::to_string(serie) +
                            ", números " + std::to_string(inicial) + " a " + std::to_string(final));
    }
    dados.mod = modelo;
    dados.serie = serie;
    dados.nNFIni = inicial;
    dados.nNFFin = final;
    dados.xJust = justificativa;
    Inutilizacao = {};
    Inutilizacao.XMLAssinado = SignXml(BuildInutNFe(dados), *impl.SigningKey());
    // The signed inutNFe is itself the message, so it is validated after signing.
    impl.Schemas().Validate(Inutilizacao.XMLAssinado, {"inutNFe_v4.00.xsd"});
    // The first two characters of the id are dropped to form the file names.
    const std::string id = InutilizacaoId(dados).substr(2);
    impl.Save(config.Arquivos.Salvar, config.Arquivos.PathInu, id + "-ped-inu.xml", Inutilizacao.XMLAssinado);
    const std::string answer =
        impl.Call(TServico::Inutilizacao, modelo == 65 ? TModeloDF::moNFCe : TModeloDF::moNFe,
                  config.WebServices.UF, Inutilizacao.XMLAssinado);
    impl.Save(config.Arquivos.Salvar, config.Arquivos.PathInu, id + "-inu.xml", answer);
    Inutilizacao.RetornoWS = answer;
    Inutilizacao.Retorno = ReadRetInutNFe(answer);
    // Any status other than 102 throws with the authoriser's reason. The answer stays on
    // Inutilizacao either way.
    if (Inutilizacao.Retorno.cStat != 102) {
        throw ENfeException(Refusal(Inutilizacao.Retorno.cStat, Inutilizacao.Retorno.xMotivo));
    }
}

// Uses the UF setting and Geral.ModeloDF. Neither message is saved.
bool TNfeComponent::StatusServico() {
    const int cUF = UFCode(Configuracoes.WebServices.UF);
    if (cUF == 0) {
        throw ENfeException("UF desconhecida: " + Configuracoes.WebServices.UF);
    }
    const std::string message = BuildConsStatServ(Configuracoes.WebServices.Ambiente, cUF);
    FImpl->Schemas().Validate(message, {"consStatServ_v4.00.xsd"});
    WebServices.StatusServico = {};
    const std::string answer = FImpl->Call(TServico::StatusServico, Configuracoes.Geral.ModeloDF,
                                           Configuracoes.WebServices.UF, message);
    WebServices.StatusServico.RetornoWS = answer;
    WebServices.StatusServico.Retorno = ReadRetConsStatServ(answer);
    // Any status other than 107 returns false rather than throwing. The answer stays in
    // WebServices.StatusServico.
    return WebServices.StatusServico.Retorno.cStat == 107;
}

std::vector<TCertificateInfo> TNfeComponent::ListarCertificados() {
    // A new store is built for the listing, so it may call the PIN or password callbacks.
    return FImpl->Store().List();
}

}  // namespace nfe
