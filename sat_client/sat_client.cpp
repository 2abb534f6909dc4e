/*
 * Runs every SAT command through one path: IniciaComando checks that the client is initialized and
 * idle, draws a session number, logs it and marks the client busy; the binding chosen by SetModelo
 * calls the vendor library; FinalizaComando decodes the reply, clears busy, logs, parses it into
 * FResposta and checks the returned session number. Inicializar must come before any command, and
 * the model can change only while the client is not initialized. A session mismatch can start a
 * nested ConsultarNumeroSessao from inside FinalizaComando. Replies carrying an authorized sale or
 * cancellation are decoded from Base64 into CFe or CFeCanc.
 */
#include "sat_client/sat_client.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "platform/code_page.h"
#include "platform/utf8_path.h"
#include "sat_client/base64.h"
#include "sat_client/xml_reader.h"
#include "sat_client/xml_writer.h"

namespace sat_client {
namespace {

// Put in front of sale or cancellation data that lacks a UTF-8 declaration, and in front of a
// decoded CF-e that has no "<?...?>" pair.
constexpr const char* kDeclaracaoUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr int kVendaAutorizada = 6000;
constexpr int kCancelamentoAutorizado = 7000;
constexpr int kStatusLido = 10000;
constexpr int kSessaoNaoEncontrada = 11003;

// Output longer than 255 characters is cut short by snprintf, and the buffer stays NUL-terminated.
std::string Formata(const char* formato, int a) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, formato, a);
    return buffer;
}

std::string Formata(const char* formato, int a, int b) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, formato, a, b);
    return buffer;
}

// A library name without a file part gets the platform's default vendor library file name.
#ifdef _WIN32
constexpr const char* kArquivoPadrao = "SAT.DLL";
constexpr const char* kSeparadores = "\\:";
constexpr char kSeparador = '\\';
#else
constexpr const char* kArquivoPadrao = "libsat.so";
constexpr const char* kSeparadores = "/";
constexpr char kSeparador = '/';
#endif

// Sale and cancellation data go to the library as UTF-8 with an XML declaration. Text that
// declares UTF-8 is passed as it is; anything else is the program's own text (UTF-8, or 8-bit text
// in the system's code page when it is not valid UTF-8) and gets the declaration in front.
std::string PrepararUtf8(const std::string& dados) {
    if (DeclaraUtf8(dados)) {
        return dados;
    }
    // UTF-8 such as "ação" passes unchanged; the same word in 8-bit bytes is not valid UTF-8, so
    // it is converted from the system code page.
    std::string texto = platform::IsValidUtf8(dados) ? dados : platform::AnsiToUtf8(dados);
    return kDeclaracaoUtf8 + texto;
}

// With three decimals and a comma, for example 2.5 seconds gives "2,500".
std::string Segundos(double segundos) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", segundos);
    // Written with the decimal comma of a Brazilian installation.
    for (char& c : buffer) {
        if (c == '.') {
            c = ',';
        }
    }
    return buffer;
}

// Local time as day/month/two-digit year and hours:minutes:seconds:milliseconds; the milliseconds
// come from the same now() reading as the seconds, so the two agree.
std::string CarimboDeTempo() {
    auto agora = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(agora);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d %02d:%02d:%02d:%03d", local.tm_mday,
                  local.tm_mon + 1, local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return buffer;
}

}  // namespace

// The base binding answers every operation with "not implemented" until SetModelo installs a
// dynamic one.
TSatClient::TSatClient() : FBinding(std::make_unique<TSatBinding>(this)) {}

TSatClient::~TSatClient() = default;

void TSatClient::SetModelo(TSatModelo value) {
    if (value == FModelo) {
        return;
    }
    // Swapping the binding while initialized would release the library that the open session is
    // using.
    if (FInicializado) {
        throw ESatErro("Não é possível mudar o Modelo com o SAT Inicializado");
    }
    std::unique_ptr<TSatBinding> novo;
    switch (value) {
        case TSatModelo::satDinamico_cdecl:
            novo = std::make_unique<TSatBindingDinamico_cdecl>(this);
            break;
        case TSatModelo::satDinamico_stdcall:
            novo = std::make_unique<TSatBindingDinamico_stdcall>(this);
            break;
        // satNenhum and mfe_Integrador_XML both get the base binding.
        default:
            novo = std::make_unique<TSatBinding>(this);
            break;
    }
    // The new binding is built first, so if its constructor throws, the old binding and its
    // library stay in place.
    FBinding->ReleaseDLL();
    FBinding = std::move(novo);
    FModelo = value;
}

void TSatClient::SetNomeDLL(const std::string& value) {
    if (value == FNomeDLL) {
        return;
    }
    // An unchanged value returns before trimming; the check below runs on the trimmed name.
    std::string nome(Aparar(value));
    // On POSIX, "" becomes "libsat.so", "/opt/sat/" becomes "/opt/sat/libsat.so", and
    // "/opt/sat/x.so" is kept; on Windows "C:" ends in ':' and becomes "C:\SAT.DLL".
    if (nome.empty() || nome.find_last_of(kSeparadores) == nome.size() - 1) {
        if (!nome.empty() && nome.back() != kSeparador) {
            nome += kSeparador;
        }
        nome += kArquivoPadrao;
    }
    FNomeDLL = nome;
}

void TSatClient::SetInicializado(bool value) {
    if (value) {
        Inicializar();
    } else {
        DesInicializar();
    }
}

void TSatClient::Inicializar() {
    if (FInicializado) {
        return;
    }
    // The base binding binds nothing, so an initialized client would have no library to call.
    if (FModelo == TSatModelo::satNenhum) {
        throw ESatErro("Modelo de SAT não definido");
    }
    FBinding->Inicializar();
    // The session-number generator is reseeded from the clock on each initialization.
    FGerador.seed(static_cast<std::mt19937::result_type>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    GravaLog("SAT.Inicializado");
    // Both flags are set before VerificarVersaoSAT, because its ConsultarStatusOperacional goes
    // through IniciaComando, which refuses when not initialized or busy. If that query throws, the
    // client stays initialized.
    FInicializado = true;
    FAguardandoResposta = false;
    PrefixoCFe = "CFe";
    // The device is asked for its layout version only when none is configured.
    if (Config.infCFe_versaoDadosEnt <= 0) {
        Config.infCFe_versaoDadosEnt = VerificarVersaoSAT(0);
    }
}

void TSatClient::DesInicializar() {
    if (!FInicializado) {
        return;
    }
    FBinding->DesInicializar();
    GravaLog("SAT.DesInicializado");
    FInicializado = false;
    // Clears the cached status, reply and network data so that a later initialization cannot read
    // the previous device's values.
    FStatus.Clear();
    FResposta.Clear();
    FRede.Clear();
}

double TSatClient::VerificarVersaoSAT(double VersaoLayout) {
    ConsultarStatusOperacional();
    if (FResposta.codigoDeRetorno != kStatusLido) {
        throw ESatErro("VerificarVersaoSAT: Erro ao ConsultarStatusOperacional");
    }
    // Any value of 0 or less, including the -1 passed in as fallback, counts as unreadable.
    double versao = LerNumeroFlexivel(FStatus.VER_LAYOUT, -1);
    if (versao <= 0) {
        throw ESatErro("VerificarVersaoSAT: Falha ao ler versão do SAT");
    }
    // For example, a device reporting 0.07 with VersaoLayout 0.08 throws, while VersaoLayout 0
    // skips the comparison.
    if (VersaoLayout > 0 && versao < VersaoLayout) {
        char mensagem[128];
        std::snprintf(mensagem, sizeof mensagem, "VerificarVersaoSAT: SAT não suporta a versão [%.2f]",
                      VersaoLayout);
        throw ESatErro(mensagem);
    }
    return versao;
}

void TSatClient::GravaLog(const std::string& linha) {
    bool tratado = false;
    if (OnGravarLog) {
        OnGravarLog(linha, tratado);
    }
    // A handler that sets tratado takes over the line; without one, an empty ArqLOG means nothing
    // is written.
    if (tratado || ArqLOG.empty()) {
        return;
    }
    // The file is opened for each line in binary append mode, so the "\r\n" ending is written as
    // is on every platform.
    std::ofstream arquivo(platform::PathFromUtf8(ArqLOG), std::ios::app | std::ios::binary);
    arquivo << CarimboDeTempo() << " - " << platform::Utf8ToAnsi(linha) << "\r\n";
}

std::string TSatClient::GetcodigoDeAtivacao() {
    std::string chave;
    if (OnGetcodigoDeAtivacao) {
        OnGetcodigoDeAtivacao(chave);
    }
    return chave;
}

void TSatClient::SetAguardandoResposta(bool value) {
    FAguardandoResposta = value;
    if (OnAguardandoRespostaChange) {
        OnAguardandoRespostaChange(*this);
    }
}

void TSatClient::IniciaComando(const std::string& descricao) {
    if (!FInicializado) {
        throw ESatErro("SAT não foi inicializado corretamente");
    }
    if (FAguardandoResposta) {
        throw ESatErro(Formata("SAT ocupado!\r\nAguardando resposta da sessão %d", FNumeroSessao));
    }
    // Clears the recovery target so the new command is not taken for a session query;
    // ConsultarNumeroSessao sets the target again after this call.
    FSessaoAVerificar = 0;
    // A number from 0 to 999998, which OnGetNumeroSessao may replace with its own.
    int numero = std::uniform_int_distribution<int>(0, 999998)(FGerador);
    if (OnGetNumeroSessao) {
        OnGetNumeroSessao(numero);
    }
    FNumeroSessao = numero;
    FRespostaComando.clear();
    std::string linha = "NumeroSessao: " + std::to_string(FNumeroSessao);
    if (!descricao.empty()) {
        linha += " - Comando: " + descricao;
    }
    GravaLog(linha);
    // Busy is set last, so the next command throws "SAT ocupado" until FinalizaComando runs.
    SetAguardandoResposta(true);
}

std::string TSatClient::DecodificarResposta(const std::string& bytes) const {
    // Whatever the library's code page, the text ends up in what the system's 8-bit code page can
    // hold, as every reply the integrator has logged and posted.
    if (Config.EhUTF8()) {
        return platform::AnsiToUtf8(platform::Utf8ToAnsi(bytes));
    }
    return platform::AnsiToUtf8(bytes);
}

std::string TSatClient::FinalizaComando(const std::string& resposta) {
    // Busy is cleared before the session check, so a recovery query inside VerificarSessao can
    // start its own command.
    FRespostaComando = DecodificarResposta(resposta);
    SetAguardandoResposta(false);
    std::string linha = "NumeroSessao: " + std::to_string(FNumeroSessao);
    if (!FRespostaComando.empty()) {
        linha += " - Resposta:" + FRespostaComando;
    }
    GravaLog(linha);
    // Fills numeroSessao, codigoDeRetorno and the SEFAZ fields that the steps below read.
    FResposta.SetRetornoStr(FRespostaComando);
    bool recuperando = false;
    VerificarSessao(recuperando);
    // The nested ConsultarNumeroSessao has already finished, and FResposta now holds the queried
    // session's reply. The caller gets its own reply text back, but any later decoding by the
    // caller reads that FResposta. The error count and the SEFAZ event are left to the nested
    // call.
    if (recuperando) {
        return FRespostaComando;
    }
    FErrosSessaoCount = 0;
    if (OnMensagemSEFAZ && (FResposta.codigoSEFAZ > 0 || !FResposta.mensagemSEFAZ.empty())) {
        OnMensagemSEFAZ(FResposta.codigoSEFAZ, FResposta.mensagemSEFAZ);
    }
    return FRespostaComando;
}

// Example: a sale is sent as session 500 and the reply says 42. If validation is on, the error is
// counted and session 500 is queried. That query draws its own number, say 777, and sets
// FSessaoAVerificar to 500. A reply for 500 then logs "recuperada". A reply for 777 with the
// not-found code throws. Another mismatch queries 500 again, until the count passes
// NumeroTentativasValidarSessao.
void TSatClient::VerificarSessao(bool& recuperando) {
    int retornada = FResposta.numeroSessao;
    if (retornada != FNumeroSessao) {
        if (retornada != FSessaoAVerificar) {
            std::string erro = Formata("ERRO: Sessao retornada pelo SAT [%d], diferente da enviada [%d].",
                                       retornada, FNumeroSessao);
            GravaLog("   " + erro);
            // With validation off, a mismatch is only logged, and the reply is accepted.
            if (!ValidarNumeroSessaoResposta) {
                return;
            }
            ++FErrosSessaoCount;
            if (FErrosSessaoCount > NumeroTentativasValidarSessao) {
                throw ESatErro(erro);
            }
            int sessao = FSessaoAVerificar > 0 ? FSessaoAVerificar : FNumeroSessao;
            GravaLog(Formata("   Consultando Sessao [%d], tentativa: %d", sessao, FErrosSessaoCount));
            recuperando = true;
            ConsultarNumeroSessao(sessao);
        } else if (FSessaoAVerificar > 0) {
            GravaLog(Formata("   Sessao [%d] recuperada com sucesso", FSessaoAVerificar));
        }
    } else if (FResposta.codigoDeRetorno == kSessaoNaoEncontrada && FSessaoAVerificar > 0 &&
               FErrosSessaoCount > 0) {
        throw ESatErro(Formata("ERRO: SAT nao respondeu a sessao [%d]", FSessaoAVerificar));
    }
}

// A failing library call still finalizes with an empty reply, so the client is not left busy.
// Errors from that cleanup are swallowed, so the library's exception is what propagates.
template <typename Call>
std::string TSatClient::RunCommand(const std::string& descricao, Call&& call) {
    IniciaComando(descricao);
    std::string resposta;
    try {
        resposta = call();
    } catch (...) {
        // The component is never left busy; the library's failure is what the caller sees.
        try {
            FinalizaComando(std::string());
        } catch (...) {
        }
        throw;
    }
    return FinalizaComando(resposta);
}

void TSatClient::InicializaCFe() {
    CFe.Clear();
    CFe.ide.CNPJ = Config.ide_CNPJ;
    CFe.ide.tpAmb = Config.ide_tpAmb;
    CFe.ide.numeroCaixa = Config.ide_numeroCaixa;
    std::string assinatura;
    if (OnGetsignAC) {
        OnGetsignAC(assinatura);
    }
    // The signature from the handler is taken as system code page text.
    CFe.ide.signAC = platform::AnsiToUtf8(assinatura);
    CFe.ide.modelo = 59;
    CFe.Emit.CNPJ = Config.emit_CNPJ;
    CFe.Emit.IE = Config.emit_IE;
    CFe.Emit.IM = Config.emit_IM;
    CFe.Emit.cRegTrib = Config.emit_cRegTrib;
    CFe.Emit.cRegTribISSQN = Config.emit_cRegTribISSQN;
    CFe.Emit.indRatISSQN = Config.emit_indRatISSQN;
    // Rounded to four decimals, so a configured 0.0700000001 is stored as 0.07.
    CFe.infCFe.versaoDadosEnt = std::round(Config.infCFe_versaoDadosEnt * 10000) / 10000;
}

std::string TSatClient::AssociarAssinatura(const std::string& CNPJvalue, const std::string& assinaturaCNPJs) {
    return RunCommand("AssociarAssinatura( " + CNPJvalue + ", " + assinaturaCNPJs + " )",
                      [&] { return FBinding->AssociarAssinatura(CNPJvalue, assinaturaCNPJs); });
}

std::string TSatClient::AtivarSAT(int subComando, const std::string& CNPJ, int cUF) {
    return RunCommand(
        "AtivarSAT( " + std::to_string(subComando) + ", " + CNPJ + ", " + std::to_string(cUF) + " )",
        [&] { return FBinding->AtivarSAT(subComando, CNPJ, cUF); });
}

std::string TSatClient::AtualizarSoftwareSAT() {
    return RunCommand("AtualizarSoftwareSAT", [&] { return FBinding->AtualizarSoftwareSAT(); });
}

std::string TSatClient::BloquearSAT() {
    return RunCommand("BloquearSAT", [&] { return FBinding->BloquearSAT(); });
}

void TSatClient::CFe2CFeCanc() {
    CFeCanc.Clear();
    CFeCanc.infCFe.versao = CFe.infCFe.versao;
    // The key is PrefixoCFe plus the sale's ID: an ID of 123 gives "CFe123".
    CFeCanc.infCFe.chCanc = PrefixoCFe + CFe.infCFe.ID;
    CFeCanc.infCFe.dEmi = CFe.ide.dEmi;
    CFeCanc.infCFe.hEmi = CFe.ide.hEmi;
    CFeCanc.ide.CNPJ = CFe.ide.CNPJ;
    CFeCanc.ide.signAC = CFe.ide.signAC;
    CFeCanc.ide.numeroCaixa = CFe.ide.numeroCaixa;
    CFeCanc.Dest.CNPJCPF = CFe.Dest.CNPJCPF;
}

// Builds the cancellation from whatever CFe holds, which after an authorized sale is the CF-e read
// back by DecodificaRetorno6000.
std::string TSatClient::CancelarUltimaVenda() {
    CFe2CFeCanc();
    std::string dados = CFeCanc.GerarXML(true);
    return CancelarUltimaVenda(CFeCanc.infCFe.chCanc, dados);
}

std::string TSatClient::CancelarUltimaVenda(const std::string& chave, const std::string& dadosCancelamento) {
    std::string chaveLimpa(Aparar(chave));
    std::string dados(Aparar(dadosCancelamento));
    // The emptiness checks run after trimming, so whitespace-only arguments are rejected as well.
    if (chaveLimpa.empty()) {
        throw ESatErro("Parâmetro: \"chave\" não informado");
    }
    if (dados.empty()) {
        throw ESatErro("Parâmetro: \"dadosCancelamento\" não informado");
    }
    dados = PrepararUtf8(dados);
    std::string resposta = RunCommand("CancelarUltimaVenda( " + chaveLimpa + ", " + dados + " )",
                                      [&] { return FBinding->CancelarUltimaVenda(chaveLimpa, dados); });
    // Decoding runs after the command has finished, so a throw here leaves the client idle.
    DecodificaRetorno7000();
    return resposta;
}

std::string TSatClient::ComunicarCertificadoICPBRASIL(const std::string& certificado) {
    return RunCommand("ComunicarCertificadoICPBRASIL( " + certificado + " )",
                      [&] { return FBinding->ComunicarCertificadoICPBRASIL(certificado); });
}

std::string TSatClient::ConfigurarInterfaceDeRede(const std::string& dadosConfiguracao) {
    return RunCommand("ConfigurarInterfaceDeRede( " + dadosConfiguracao + " )",
                      [&] { return FBinding->ConfigurarInterfaceDeRede(dadosConfiguracao); });
}

std::string TSatClient::ConsultarNumeroSessao(int cNumeroDeSessao) {
    // Written out instead of using RunCommand, because FSessaoAVerificar must be set after
    // IniciaComando clears it and before FinalizaComando checks the reply.
    IniciaComando("ConsultarNumeroSessao( " + std::to_string(cNumeroDeSessao) + " )");
    FSessaoAVerificar = cNumeroDeSessao;
    std::string bytes;
    try {
        bytes = FBinding->ConsultarNumeroSessao(cNumeroDeSessao);
    } catch (...) {
        try {
            FinalizaComando(std::string());
        } catch (...) {
        }
        throw;
    }
    std::string resposta = FinalizaComando(bytes);
    // The queried session may have been a sale or a cancellation; each decoder acts only on its
    // own return code.
    DecodificaRetorno6000();
    DecodificaRetorno7000();
    return resposta;
}

std::string TSatClient::ConsultarSAT() {
    return RunCommand("ConsultarSAT", [&] { return FBinding->ConsultarSAT(); });
}

std::string TSatClient::ConsultarStatusOperacional() {
    std::string resposta =
        RunCommand("ConsultarStatusOperacional", [&] { return FBinding->ConsultarStatusOperacional(); });
    // FStatus is refreshed only on this code; otherwise it keeps its earlier values.
    if (FResposta.codigoDeRetorno == kStatusLido) {
        LerStatusOperacional(FResposta, FRede, FStatus);
    }
    return resposta;
}

std::string TSatClient::DesbloquearSAT() {
    return RunCommand("DesbloquearSAT", [&] { return FBinding->DesbloquearSAT(); });
}

std::string TSatClient::EnviarDadosVenda() {
    return EnviarDadosVenda(CFe.GerarXML(true));
}

std::string TSatClient::EnviarDadosVenda(const std::string& dadosVenda) {
    std::string dados(Aparar(dadosVenda));
    if (dados.empty()) {
        throw ESatErro("Parâmetro: \"dadosVenda\" não informado");
    }
    dados = PrepararUtf8(dados);
    // Only the library call is timed; the logging and validation around it are not counted.
    std::string resposta = RunCommand("EnviarDadosVenda( " + dados + " )", [&] {
        GravaLog("  Inicio do Envio");
        auto inicio = std::chrono::steady_clock::now();
        std::string bytes = FBinding->EnviarDadosVenda(dados);
        std::chrono::duration<double> decorrido = std::chrono::steady_clock::now() - inicio;
        GravaLog("  Tempo de Processamento: " + Segundos(decorrido.count()) + " segundos");
        return bytes;
    });
    DecodificaRetorno6000();
    return resposta;
}

std::string TSatClient::ExtrairLogs() {
    return RunCommand("ExtrairLogs", [&] { return FBinding->ExtrairLogs(); });
}

std::string TSatClient::TesteFimAFim(const std::string& dadosVenda) {
    return RunCommand("TesteFimAFim( " + dadosVenda + " )",
                      [&] { return FBinding->TesteFimAFim(dadosVenda); });
}

std::string TSatClient::TrocarCodigoDeAtivacao(const std::string& codigoDeAtivacaoOuEmergencia, int opcao,
                                               const std::string& novoCodigo) {
    // Both codes are secrets: the log names the call, never the codes.
    return RunCommand("TrocarCodigoDeAtivacao( ***, " + std::to_string(opcao) + ", *** )", [&] {
        return FBinding->TrocarCodigoDeAtivacao(codigoDeAtivacaoOuEmergencia, opcao, novoCodigo);
    });
}

void TSatClient::DecodificaRetorno6000() {
    if (FResposta.codigoDeRetorno != kVendaAutorizada) {
        return;
    }
    // Field 6 of the reply is decoded from Base64. A declaration counts only when "<?" is followed
    // somewhere later by "?>".
    std::string xml = DecodificarBase64(FResposta.Campo(6));
    size_t abre = xml.find("<?");
    if (abre == std::string::npos || xml.find("?>", abre + 2) == std::string::npos) {
        xml.insert(0, kDeclaracaoUtf8);
    }
    // Emptied first: a document that cannot be read must not leave the previous sale's key in the
    // model, where it would pass for this answer's CF-e.
    CFe.Clear();
    CFe.SetXMLString(xml);
    if (CFe.infCFe.ID.empty()) {
        throw ESatErro("O CF-e autorizado pelo SAT não pôde ser lido: documento sem infCFe ou sem chave");
    }
}

void TSatClient::DecodificaRetorno7000() {
    if (FResposta.codigoDeRetorno != kCancelamentoAutorizado) {
        return;
    }
    // Field 6 is decoded straight into CFeCanc. An empty ID after parsing is treated as an
    // unreadable document.
    CFeCanc.SetXMLString(DecodificarBase64(FResposta.Campo(6)));
    if (CFeCanc.infCFe.ID.empty()) {
        throw ESatErro(
            "O CF-e de cancelamento autorizado pelo SAT não pôde ser lido: documento sem infCFe ou sem "
            "chave");
    }
}

}  // namespace sat_client
