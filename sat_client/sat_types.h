#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sat_client/cfe_types.h"
#include "sat_client/date_time.h"

// The settings and the results of the SAT component: configuration copied into every CF-e, the
// split reply of the last command, and the device's operational status.

namespace sat_client {

enum class TSSLXmlSignLib { xsNone, xsXmlSec, xsMsXml, xsMsXmlCapicom, xsLibXml2 };

class TSatConfig {
public:
    double infCFe_versaoDadosEnt = 0.07;
    std::string ide_CNPJ;
    int ide_numeroCaixa = 0;
    TTipoAmbiente ide_tpAmb = TTipoAmbiente::taHomologacao;
    std::string emit_CNPJ;
    std::string emit_IE;
    std::string emit_IM;
    TRegTrib emit_cRegTrib = TRegTrib::RTSimplesNacional;
    TRegTribISSQN emit_cRegTribISSQN = TRegTribISSQN::RTISSMicroempresaMunicipal;
    TindRatISSQN emit_indRatISSQN = TindRatISSQN::irSim;
    std::uint16_t PaginaDeCodigo = 0;  // 0: the system's 8-bit code page; 65001: UTF-8
    // Only for a schema check of the sale data, which this system never runs.
    std::string ArqSchema;
    TSSLXmlSignLib XmlSignLib = TSSLXmlSignLib::xsNone;

    static constexpr std::uint16_t kCodePageUtf8 = 65001;

    // A view of `PaginaDeCodigo`: true exactly when it is UTF-8. Setting false only resets a UTF-8
    // code page, so another explicit code page survives.
    bool EhUTF8() const { return PaginaDeCodigo == kCodePageUtf8; }
    void SetEhUTF8(bool value) {
        if (value) {
            PaginaDeCodigo = kCodePageUtf8;
        } else if (PaginaDeCodigo == kCodePageUtf8) {
            PaginaDeCodigo = 0;
        }
    }
};

// Saving of the XML sent and received to folders. Switched off in this system: the component holds
// the settings and writes no files.
struct TSatConfigArquivos {
    bool SalvarCFe = false;
    bool SalvarCFeCanc = false;
    bool SalvarEnvio = false;
    std::string PastaCFeVenda;
    std::string PastaCFeCancelamento;
    std::string PastaEnvio;
    std::string PrefixoArqCFe = "AD";
    std::string PrefixoArqCFeCanc = "ADC";
};

// A SatReply split into its fields.
class TSatResposta {
public:
    int codigoDeErro = 0;
    int numeroSessao = 0;
    int codigoDeRetorno = 0;
    std::string mensagemRetorno;
    int codigoSEFAZ = 0;
    std::string mensagemSEFAZ;
    std::vector<std::string> RetornoLst;  // every field in order, empty ones kept
    std::string RetornoStr;               // the whole reply

    // Clears the reply, then splits `reply` at every "|" and reads the common fields: session
    // number, return code, an optional four-digit error code, message and the tax authority's
    // code and message. Never fails: a short or malformed reply leaves the fields it lacks cleared
    // and `mensagemRetorno` holding the whole text.
    void SetRetornoStr(std::string_view reply);
    void Clear();

    // Field `index` of `RetornoLst`. Throws ESatErro "List index out of bounds (%d)" when the reply
    // is shorter, as every reader of a positional field does.
    const std::string& Campo(std::size_t index) const;
};

enum class TSatStatusLan { lanCONECTADO, lanNAO_CONECTADO };
enum class TSatNivelBateria { batALTO, batMEDIO, batBAIXO };
enum class TSatEstadoOperacao {
    opDESBLOQUEADO,
    opBLOQUEIO_SEFAZ,
    opBLOQUEIO_CONTRIBUINTE,
    opBLOQUEIO_AUTONOMO,
    opBLOQUEIO_DESATIVACAO
};
enum class TTipoLan { lanDHCP, lanPPPoE, lanIPFIX };

// The operational status of the device (ConsultarStatusOperacional).
class TSatStatus {
public:
    TDateTime CERT_EMISSAO;
    TDateTime CERT_VENCIMENTO;
    TDateTime DH_ATUAL;
    TDateTime DH_CFe;
    TDateTime DH_ULTIMA;
    TSatEstadoOperacao ESTADO_OPERACAO = TSatEstadoOperacao::opDESBLOQUEADO;
    std::string LAN_MAC;
    std::string LISTA_FINAL;
    std::string LISTA_INICIAL;
    std::string MT_TOTAL;
    std::string MT_USADA;
    TSatNivelBateria NIVEL_BATERIA = TSatNivelBateria::batALTO;
    std::string NSERIE;
    TSatStatusLan STATUS_LAN = TSatStatusLan::lanCONECTADO;
    std::string ULTIMO_CFe;
    std::string VER_LAYOUT;
    std::string VER_SB;

    void Clear() { *this = TSatStatus(); }

    // The text forms the device writes and the integrator displays; a value outside the
    // enumeration gives empty text.
    static std::string StatusLanToStr(TSatStatusLan value);
    static std::string NivelBateriaToStr(TSatNivelBateria value);
    static std::string EstadoOperacaoToStr(TSatEstadoOperacao value);
};

// The network fields of the last operational status.
struct TRede {
    TTipoLan tipoLan = TTipoLan::lanDHCP;
    std::string lanIP;
    std::string lanMask;
    std::string lanGW;
    std::string lanDNS1;
    std::string lanDNS2;

    void Clear() { *this = TRede(); }
};

std::string TipoLanToStr(TTipoLan value);

// Reads the fields of a ConsultarStatusOperacional reply (code 10000) into `rede` and `status`.
// A reply with fewer fields than the layout needs throws ESatErro "List index out of bounds (%d)"
// with what was read before the missing field kept; an impossible date reads as zero.
void LerStatusOperacional(const TSatResposta& resposta, TRede& rede, TSatStatus& status);

// Lenient reading of a decimal number written with "." or "," (a version such as "0.07", "0,08" or
// "1.000,5"): every separator but the last is dropped. Empty or unreadable text gives `padrao`.
double LerNumeroFlexivel(std::string_view text, double padrao);

}  // namespace sat_client
