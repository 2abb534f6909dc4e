#pragma once

#include <string>
#include <string_view>

// Enumerations of the CF-e-SAT layout and their code texts. Each `XToStr` gives the code text the
// layout writes; each `StrToX` reads one back and sets `ok` to false (leaving the first value) when
// the text is not a code of that enumeration.

namespace sat_client {

enum class TTipoAmbiente { taProducao, taHomologacao };
enum class TRegTrib { RTSimplesNacional, RTRegimeNormal };
enum class TRegTribISSQN {
    RTISSMicroempresaMunicipal,
    RTISSEstimativa,
    RTISSSociedadeProfissionais,
    RTISSCooperativa,
    RTISSMEI,
    RTISSMEEPP,
    RTISSNenhum
};
enum class TindRatISSQN { irSim, irNao };
enum class TindRegra { irArredondamento, irTruncamento };
enum class TindIncentivo { iiSim, iiNao };

enum class TCSTIcms {
    cst00,
    cst10,
    cst20,
    cst30,
    cst40,
    cst41,
    cst45,
    cst50,
    cst51,
    cst60,
    cst70,
    cst80,
    cst81,
    cst90,
    // The NF-e 4.00 codes of the single-phase fuel taxation, kept so an NF-e code always has a value.
    cst02,
    cst15,
    cst53,
    cst61
};

enum class TCSOSNIcms {
    csosnVazio,
    csosn101,
    csosn102,
    csosn103,
    csosn201,
    csosn202,
    csosn203,
    csosn300,
    csosn400,
    csosn500,
    csosn900
};

enum class TCstPis {
    pis01,
    pis02,
    pis03,
    pis04,
    pis05,
    pis06,
    pis07,
    pis08,
    pis09,
    pis49,
    pis50,
    pis51,
    pis52,
    pis53,
    pis54,
    pis55,
    pis56,
    pis60,
    pis61,
    pis62,
    pis63,
    pis64,
    pis65,
    pis66,
    pis67,
    pis70,
    pis71,
    pis72,
    pis73,
    pis74,
    pis75,
    pis98,
    pis99
};

enum class TCstCofins {
    cof01,
    cof02,
    cof03,
    cof04,
    cof05,
    cof06,
    cof07,
    cof08,
    cof09,
    cof49,
    cof50,
    cof51,
    cof52,
    cof53,
    cof54,
    cof55,
    cof56,
    cof60,
    cof61,
    cof62,
    cof63,
    cof64,
    cof65,
    cof66,
    cof67,
    cof70,
    cof71,
    cof72,
    cof73,
    cof74,
    cof75,
    cof98,
    cof99
};

enum class TOrigemMercadoria {
    oeNacional,
    oeEstrangeiraImportacaoDireta,
    oeEstrangeiraAdquiridaBrasil,
    oeNacionalConteudoImportacaoSuperior40,
    oeNacionalProcessosBasicos,
    oeNacionalConteudoImportacaoInferiorIgual40,
    oeEstrangeiraImportacaoDiretaSemSimilar,
    oeEstrangeiraAdquiridaBrasilSemSimilar,
    oeNacionalConteudoImportacaoSuperior70
};

enum class TCodigoMP {
    mpDinheiro,
    mpCheque,
    mpCartaodeCredito,
    mpCartaodeDebito,
    mpCreditoLoja,
    mpValeAlimentacao,
    mpValeRefeicao,
    mpValePresente,
    mpValeCombustivel,
    mpOutros
};

// "1" production, "2" homologation.
std::string TipoAmbienteToStr(TTipoAmbiente v);
TTipoAmbiente StrToTipoAmbiente(std::string_view s, bool& ok);
// "1" Simples Nacional, "3" regime normal.
std::string RegTribToStr(TRegTrib v);
TRegTrib StrToRegTrib(std::string_view s, bool& ok);
// "1" to "6"; `RTISSNenhum` has no code and gives empty text.
std::string RegTribISSQNToStr(TRegTribISSQN v);
TRegTribISSQN StrToRegTribISSQN(std::string_view s, bool& ok);
std::string indRatISSQNToStr(TindRatISSQN v);
TindRatISSQN StrToindRatISSQN(std::string_view s, bool& ok);
std::string indRegraToStr(TindRegra v);
TindRegra StrToindRegra(std::string_view s, bool& ok);
std::string indIncentivoToStr(TindIncentivo v);
TindIncentivo StrToindIncentivo(std::string_view s, bool& ok);
std::string CSTICMSToStr(TCSTIcms v);
TCSTIcms StrToCSTICMS(std::string_view s, bool& ok);
std::string CSOSNIcmsToStr(TCSOSNIcms v);
TCSOSNIcms StrToCSOSNIcms(std::string_view s, bool& ok);
std::string CSTPISToStr(TCstPis v);
TCstPis StrToCSTPIS(std::string_view s, bool& ok);
std::string CSTCOFINSToStr(TCstCofins v);
TCstCofins StrToCSTCOFINS(std::string_view s, bool& ok);
std::string OrigToStr(TOrigemMercadoria v);
TOrigemMercadoria StrToOrig(std::string_view s, bool& ok);
std::string CodigoMPToStr(TCodigoMP v);
TCodigoMP StrToCodigoMP(std::string_view s, bool& ok);

}  // namespace sat_client
