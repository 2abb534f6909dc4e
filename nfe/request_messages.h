#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "nfe/nfe_configuration.h"

// The messages the component sends, built as text: each is small, and building them by hand keeps
// the exact form the authorisers and the schemas expect (no declaration, the NF-e namespace on the
// root, fields in layout order).
namespace nfe {

// IBGE code of a state ("SP" -> 35); 0 for an unknown state.
int UFCode(const std::string& uf);
// The state of an IBGE code (35 -> "SP"); empty for a code of no state.
std::string UFName(int code);

// "YYYY-MM-DDThh:mm:ss-03:00" for `when`, in the configured time zone: the fixed offset of a manual
// setting, or the machine's own.
std::string FormatUtcOffsetTime(std::chrono::system_clock::time_point when, const TTimeZoneConf& zone);

std::string BuildEnviNFe(const std::string& idLote, bool sincrono, const std::vector<std::string>& signedNFe);
std::string BuildConsReciNFe(TAmbiente ambiente, const std::string& nRec);
std::string BuildConsSitNFe(TAmbiente ambiente, const std::string& chave);
std::string BuildConsStatServ(TAmbiente ambiente, int cUF);

enum class TTipoEvento { teCancelamento, teCCe };

// The fixed conditions of use every correction letter carries.
extern const char* const kCondicaoUsoCCe;

struct TEventoDados {
    TTipoEvento tpEvento = TTipoEvento::teCancelamento;
    int cOrgao = 0;
    TAmbiente tpAmb = TAmbiente::taProducao;
    std::string CNPJCPF;
    std::string chNFe;
    std::string dhEvento;
    int nSeqEvento = 1;
    std::string nProt;      // cancellation
    std::string xJust;      // cancellation
    std::string xCorrecao;  // correction letter
};
// The Id of an event: "ID" + type + key + sequence on two digits.
std::string EventId(const TEventoDados& evento);
// One unsigned `evento`.
std::string BuildEvento(const TEventoDados& evento);
std::string BuildEnvEvento(std::int64_t idLote, const std::vector<std::string>& signedEventos);

struct TInutilizacaoDados {
    TAmbiente tpAmb = TAmbiente::taProducao;
    int cUF = 0;
    int ano = 0;  // two digits
    std::string CNPJ;
    int mod = 55;
    int serie = 0;
    std::int64_t nNFIni = 0;
    std::int64_t nNFFin = 0;
    std::string xJust;
};
std::string InutilizacaoId(const TInutilizacaoDados& dados);
// One unsigned `inutNFe`.
std::string BuildInutNFe(const TInutilizacaoDados& dados);

}  // namespace nfe
