#pragma once

#include <openssl/x509.h>

#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sefaz_sim/answer_script.h"
#include "tools/sefaz_sim/schema_set.h"
#include "tools/sefaz_sim/soap_request.h"

namespace sefaz_sim {

enum class TDelivery {
    Normal,  // the answer as built
    Close,   // close the connection without answering
};

struct TAnswer {
    int HttpStatus = 200;
    std::string ContentType = "application/soap+xml; charset=utf-8";
    std::string Body;
    TDelivery Delivery = TDelivery::Normal;
    int DelayMs = 0;    // wait before answering
    int TrickleMs = 0;  // > 0: send the answer one byte at a time, this far apart
    // For requests.log: the message-level cStat, then the document-level ones (protNFe, retEvento)
    // comma-separated; or fault, http415, http500, close, garbage.
    std::string Outcome;
};

// The authorisers' web services over the state they keep: authorised NF-e by access key (digest,
// protocol, receipt time), their events, invalidated number ranges and lots awaiting a receipt
// query. One mutex guards it all; the answers never wait while holding it.
class TAuthoriser {
public:
    // `trusted` holds the root the signers' certificates must chain to; `schemas` may be null (no
    // validation); `stateFile` may be empty (state kept in memory only).
    TAuthoriser(X509_STORE* trusted, TSchemaSet* schemas, TAnswerScript script, std::string stateFile);

    // Answers one POST to /ws/<serviceName>. `transmitter` is the TLS client certificate.
    TAnswer Handle(std::string_view serviceName, std::string_view contentType, std::string_view body,
                   X509* transmitter);

    // Replaces the clock (tests); the default is the system time.
    void SetClock(std::function<std::time_t()> clock) { FClock = std::move(clock); }

private:
    struct TEventRecord {
        std::string TpEvento, NSeqEvento, NProt, DhRegEvento, COrgao, CStat, EventoXml;
    };
    struct TNfeRecord {
        std::string Key, Digest, NProt, DhRecbto, NRec, CStat, TpAmb;
        bool Cancelled = false;
        std::vector<TEventRecord> Events;
    };
    struct TInutRecord {
        std::string Cnpj, Mod, Serie, NProt, DhRecbto;
        long First = 0, Last = 0;
    };
    struct TLot {
        std::string CUF, TpAmb, DhRecbto;
        int PendingLeft = 1;
        std::vector<std::string> Protocols;  // protNFe elements, as answered at 104
    };
    struct TContext;

    TAnswer Dispatch(TContext& context);
    TAnswer Authorise(TContext& context);
    TAnswer ReceiptQuery(TContext& context);
    TAnswer Consult(TContext& context);
    // An impostor's authorisation of `key` (the script's forgery), of which the authoriser keeps no
    // record: `digest` is the document's own DigestValue when the request carries one.
    TAnswer Forged(TContext& context, const std::string& key, const std::string& digest);
    TAnswer Events(TContext& context);
    TAnswer Invalidate(TContext& context);
    TAnswer Status(TContext& context);
    TAnswer MessageLevel(TContext& context, int cStat, const std::string& xMotivo);

    // One NFe of a lot: its protNFe, registering it when authorised.
    std::string ProcessNfe(TContext& context, const xmlNode* nfe, const std::string& nRec, int scripted,
                           const std::string& scriptedText, std::string& cStat);
    std::string ProcessEvent(TContext& context, const xmlNode* event, int scripted,
                             const std::string& scriptedText, std::string& cStat);
    std::string ProtNfe(const std::string& tpAmb, const std::string& key, const std::string& dhRecbto,
                        const std::string& nProt, const std::string& digest, int cStat,
                        const std::string& xMotivo) const;

    std::string Now() const;
    std::string NextProtocol(const std::string& cUF);
    std::string NextReceipt(const std::string& cUF);
    void LoadState();
    void SaveState() const;

    std::mutex FMutex;
    X509_STORE* FTrusted;
    TSchemaSet* FSchemas;
    TAnswerScript FScript;
    std::string FStateFile;
    std::function<std::time_t()> FClock;
    long FProtocolCounter = 0;
    long FReceiptCounter = 0;
    std::map<std::string, TNfeRecord> FNfes;
    std::map<std::string, std::string> FNumbers;  // CNPJ+mod+serie+nNF -> access key
    std::vector<TInutRecord> FInutilised;
    std::map<std::string, TLot> FLots;
};

// The text an authoriser gives with a status, for the statuses the simulator answers.
std::string StatusText(int cStat);
// The SOAP 1.2 Fault document (Code soap:Sender or soap:Receiver, Reason/Text).
std::string SoapFault(bool sender, const std::string& reason);

}  // namespace sefaz_sim
