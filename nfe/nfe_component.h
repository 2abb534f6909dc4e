#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nfe/certificate_store.h"
#include "nfe/nfe_configuration.h"
#include "nfe/nfe_document.h"
#include "nfe/reply_readers.h"
#include "nfe/request_messages.h"

namespace nfe {

// One loaded document: its model and the text it was read from, kept byte for byte.
struct TNotaFiscal {
    TNFe NFe;
    std::string XMLOriginal;
    // This document's NFe element as it stands in the text (empty, with the reason in
    // `MotivoSemXML`, when it cannot be cut out as written: it can then be read, not sent).
    std::string XMLNFe;
    std::string MotivoSemXML;
    // The signed NFe that was (or is being) sent: filled by `Enviar`.
    std::string XMLAssinado;
    std::string tpEmis;
    std::string tpAmb;
    std::string vNF;
    // The recipient's kind and CNPJ/CPF as the offline NFC-e QR code names them (see TNFeText).
    std::string DestIdTipo;
    std::string DestId;
    bool TemInfNFeSupl = false;
    // The authorisation: from an nfeProc loaded with the document, or from `Enviar`/`Consultar`.
    std::string nProt;
    int cStat = 0;
    std::string xMotivo;
    // Document plus protocol (nfeProc) once authorised by `Enviar` or found so by `Consultar`.
    std::string XMLProcessado;

    // The 44-digit access key (the infNFe Id without "NFe").
    std::string Chave() const;
};

// The DigestValue of a signed NFe's signature, which an authorisation of that document names as its
// digVal; empty for a text without a signature.
std::string SignatureDigest(const std::string& signedDocument);

// The component's document list. Loading appends, so a caller that wants only the new document
// clears the list first. Documents are kept as loaded: nothing is regenerated; only signing adds the
// signature (and, for an NFC-e without it, the QR code group).
class TNotasFiscais {
public:
    void Clear();

    // Each loads every NF-e the text holds and returns true when it held at least one. Otherwise the
    // list is left as it was and `LastError` says why: the text is no XML, is damaged, carries a
    // value that is no number where the layout wants one, or simply holds no NF-e.
    bool LoadFromString(std::string_view text);
    bool LoadFromStream(std::istream& stream);
    bool LoadFromFile(const std::filesystem::path& path);

    int Count() const { return static_cast<int>(FItems.size()); }
    // Throws std::out_of_range for an index outside 0 .. Count() - 1.
    TNotaFiscal& Items(int index);
    const TNotaFiscal& Items(int index) const;

    // Why the last load found no document; empty after a load that found one.
    const std::string& LastError() const { return FLastError; }

private:
    std::vector<TNotaFiscal> FItems;
    std::string FLastError;
};

// An event to send: what the caller fills. Key, emitter and (for a cancellation) protocol left
// empty are taken from the loaded document; an empty dhEvento is the moment of sending.
struct TInfEvento {
    std::string chNFe;
    std::string CNPJ;
    std::string dhEvento;
    TTipoEvento tpEvento = TTipoEvento::teCancelamento;
    int nSeqEvento = 1;
    struct {
        std::string xJust;
        std::string nProt;
        std::string xCorrecao;
    } detEvento;
};

struct TEvento {
    TInfEvento InfEvento;
    // The signed `evento` sent, after `EnviarEvento`.
    std::string XMLAssinado;
};

class TEventos {
public:
    void Clear() { FItems.clear(); }
    TEvento& New() { return FItems.emplace_back(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TEvento& Items(int index) { return FItems.at(static_cast<size_t>(index)); }
    const std::vector<TEvento>& All() const { return FItems; }
    std::vector<TEvento>& All() { return FItems; }

private:
    std::vector<TEvento> FItems;
};

struct TEventoNFe {
    TEventos Evento;
    std::int64_t idLote = 0;
};

class TNfeComponent;

// The answers of the last call of each service. `RetornoWS` is the answer as the authoriser sent it
// (the element inside the SOAP body).
class TWebServices {
public:
    struct TEnviar {
        std::string Lote;
        std::string RetornoWS;
        TRetAutorizacao Retorno;
    } Enviar;
    struct TConsulta {
        std::string RetornoWS;
        TRetConsSitNFe Retorno;
    } Consulta;
    struct TEnvEvento {
        std::string RetornoWS;
        TRetEnvEvento EventoRetorno;
    } EnvEvento;
    struct TInutilizacao {
        std::string RetornoWS;
        TRetInutNFe Retorno;
        std::string XMLAssinado;
    } Inutilizacao;
    struct TStatusServico {
        std::string RetornoWS;
        TRetConsStatServ Retorno;
    } StatusServico;

    // Invalidates the numbers `inicial` .. `final` of a series. `ano` may have four digits; the
    // message carries the last two. Throws ENfeException when the authoriser refuses (cStat other
    // than 102) or the call fails.
    void Inutiliza(const std::string& CNPJ, const std::string& justificativa, int ano, int modelo, int serie,
                   std::int64_t inicial, std::int64_t final);

private:
    friend class TNfeComponent;
    explicit TWebServices(TNfeComponent& owner) : FOwner(owner) {}
    TNfeComponent& FOwner;
};

// The NF-e service component: settings, the document list, signing with the configured certificate
// and the authorisers' web services. Every failure is an ENfeException with a Portuguese message that
// names what failed; a refusal by the authoriser reads "cStat - xMotivo".
class TNfeComponent {
public:
    TNfeComponent();
    ~TNfeComponent();
    TNfeComponent(const TNfeComponent&) = delete;
    TNfeComponent& operator=(const TNfeComponent&) = delete;

    TConfiguracoes Configuracoes;
    TNotasFiscais NotasFiscais;
    TEventoNFe EventoNFe;
    TWebServices WebServices;

    // What the component writes to its user's log (never a secret).
    std::function<void(const std::string&)> OnLog;
    // Asked for the token PIN or the PKCS#12 password when the settings hold none.
    TSecretPrompt OnPedirPIN;
    TSecretPrompt OnPedirSenhaPFX;
    // Before a login with a PIN not known to be good, when the token reports a retry-counter flag; and
    // what became of every PIN offered.
    std::function<void(const std::string& token, const TPinFlags& flags)> OnAvisoPIN;
    std::function<void(const std::string& token, TPinOutcome outcome)> OnResultadoPIN;

    // Signs every loaded document (and adds an NFC-e's QR code group when it lacks it) into
    // `XMLAssinado`.
    void Assinar();

    // Transmits the loaded documents as lot `lote`, signing those not signed since they were loaded.
    // A lot of one document always goes synchronously (the authorisers refuse an asynchronous one); a
    // receipt is followed by bounded queries. Returns true when every document was authorised (100 or 150);
    // throws with "cStat - xMotivo" for a refused lot or document, and when the lot is still in processing
    // after the last query.
    bool Enviar(const std::string& lote, bool imprimir = false, bool sincrono = false, bool zipado = false);

    // Asks the situation of `chave`, or of the loaded document when empty, at the authoriser of `uf`
    // (empty: of the key's own state). The answer, whatever its cStat, is in `WebServices.Consulta`; an
    // authorisation found is recorded on the loaded document. A protocol for another key, or an
    // authorisation whose digVal is not `digest` (the signed document's, or the loaded document's
    // signature when empty), is refused with ENfeException.
    bool Consultar(const std::string& chave = "", const std::string& digest = "", const std::string& uf = "");

    // Signs and sends the events of `EventoNFe.Evento` as lot `idLote`. Returns when the authoriser
    // answered with one entry per event (each entry's cStat is the caller's to read); throws when the
    // lot itself was refused (no entries) or the call failed.
    bool EnviarEvento(std::int64_t idLote);

    // Asks the authoriser whether the service runs (107).
    bool StatusServico();

    // Every certificate the configured token module and PKCS#12 file hold.
    std::vector<TCertificateInfo> ListarCertificados();

private:
    friend class TWebServices;
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace nfe
