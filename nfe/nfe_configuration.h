#pragma once

#include <string>

// Settings of the NF-e component. The integrator sets them when an NF-e session starts; the defaults
// are what the component carries before that (see `TConfiguracoes`).

namespace nfe {

enum class TVersaoDF { ve200, ve300, ve310, ve400 };
enum class TVersaoQRCode { veqr000, veqr100, veqr200, veqr300 };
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
        // The state of the calls no document decides (service status, invalidation). A document, its
        // events and its consultation go to the authoriser of the state in its access key.
        std::string UF = "SP";
        // 0: ask for the lot's receipt at once, without a pause.
        int AguardarConsultaRet = 0;
        // Queries of a lot still in processing (105) before the transmission is given up as pending,
        // and the pause between them.
        int Tentativas = 10;
        int IntervaloTentativas = 2000;
        // The authorisers' address table: empty = the one built into the program.
        std::string ArquivoEnderecos;
        // Extra PEM bundle trusted besides the system store (the ICP-Brasil chain).
        std::string CAFile;
        // Time limits of a call, in seconds: connecting, a silence once connected, the whole call.
        int TimeoutConexao = 30;
        int TimeoutLeitura = 60;
        int TimeoutTotal = 120;
        // Caps TLS at 1.2 with RSA PKCS#1 signatures, for tokens that cannot sign RSA-PSS.
        bool LimitarTLS12 = false;
        std::string QuebradeLinha = "|";
        TTimeZoneConf TimeZone;
    } WebServices;

    struct TCertificados {
        // Serial number of the certificate, as the certificate store shows it (hexadecimal).
        std::string NumeroSerie;
        // PKCS#11 module of the A3 tokens (p11-kit's proxy reaches every module the system knows);
        // empty = no token.
        std::string ModuloPKCS11;
        // A1 certificate: a PKCS#12 file; empty = none.
        std::string ArquivoPFX;
        // The token's PIN and the PKCS#12 file's password: credentials, kept in memory only. When
        // empty, the component asks through its prompt.
        std::string PIN;
        std::string SenhaPFX;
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
