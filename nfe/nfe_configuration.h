#pragma once

#include <string>

// Settings of the NF-e component. The integrator sets them when an NF-e session starts; the defaults
// are what the component carries before that (see `TConfiguracoes`).

namespace nfe {

enum class TVersaoDF { ve200, ve300, ve310, ve400 };
enum class TVersaoQRCode { veqr000, veqr100, veqr200 };
enum class TModeloDF { moNFe, moNFCe };
enum class TAmbiente { taProducao, taHomologacao };
// Where signing and TLS take the certificate from: `libCapicom` is the Windows certificate store
// (the A3 card or token is reachable only through it).
enum class TSSLLib { libNone, libCapicom };
// `tzSistema` takes the machine's UTC offset for the documents' dates; `tzManual` the fixed
// offset in `TTimeZoneConf::Offset` (taken from the document being transmitted).
enum class TTimeZoneModo { tzSistema, tzManual };

struct TTimeZoneConf {
    TTimeZoneModo Modo = TTimeZoneModo::tzManual;
    std::string Offset = "+00:00";
};

struct TConfiguracoes {
    struct TGeral {
        TVersaoDF VersaoDF = TVersaoDF::ve400;
        TVersaoQRCode VersaoQRCode = TVersaoQRCode::veqr200;
        TModeloDF ModeloDF = TModeloDF::moNFe;
        bool Salvar = false;
        // The NFC-e QR code's token id and secret (CSC). The secret is a credential: it is kept in
        // memory only, and nothing here logs or shows it.
        std::string IdCSC;
        std::string CSC;
        TSSLLib SSLLib = TSSLLib::libNone;
        std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    } Geral;

    struct TWebServices {
        TAmbiente Ambiente = TAmbiente::taProducao;
        std::string UF = "SP";
        // 0: ask for the lot's receipt at once, without a pause.
        int AguardarConsultaRet = 0;
        std::string QuebradeLinha = "|";
        TTimeZoneConf TimeZone;
    } WebServices;

    struct TCertificados {
        // Serial number of the A3 certificate, as the certificate store shows it.
        std::string NumeroSerie;
    } Certificados;

    struct TArquivos {
        bool AdicionarLiteral = false;
        bool Salvar = false;
        std::string PathNFe;
        std::string PathInu;
        std::string PathEvento;
        std::string PathSalvar;
        std::string PathSchemas;
    } Arquivos;
};

}  // namespace nfe
