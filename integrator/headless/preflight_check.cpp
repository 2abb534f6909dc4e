/*
 * Runs a preflight check of the integrator's configuration and prints a report to the given
 * stream. RunCheck reads the settings the integrator would use at start-up
 * (ReadEffectiveSettings), prints them with every secret masked (PrintSettings), and then runs the
 * checks in a fixed order. The order is: login, cloud reachability and clock, then either the SAT
 * library and device or the NF-e certificate, schemas and SEFAZ addresses. Each check writes OK,
 * AVISO or FALHA lines through one TReport, which counts only the FALHA lines. The exit status is
 * 0 only when that count is zero. The certificate check hands the state (UF) of the certificate it
 * finds to the address check.
 */
#include "integrator/headless/preflight_check.h"

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

#include "common/http_client.h"
#include "integrator/headless/clock_skew.h"
#include "integrator/main_window.h"
#include "integrator/real_collaborators.h"
#include "integrator/settings.h"
#include "nfe/certificate_store.h"
#include "nfe/service_table.h"
#include "nfe/signing_key.h"
#include "platform/code_page.h"
#include "platform/console_dialogs.h"
#include "platform/credential_store.h"
#include "platform/poll_event_loop.h"
#include "platform/utf8_path.h"
#include "sat_client/date_time.h"
#include "sat_client/return_codes.h"
#include "sat_client/sat_client.h"

namespace integrator::headless {
namespace {

using std::chrono::system_clock;

// Compared with the return code of ConsultarStatusOperacional. Any other code makes the device
// status a failure, with the library's hint for that code when it has one.
constexpr int kStatusRead = 10000;
// The fallback LerNumeroFlexivel is given when the configured SAT layout version text cannot be
// read as a number.
constexpr double kDefaultLayoutVersion = 0.07;

// The schemas the NF-e component validates its messages with; the CC-e takes either of the last two.
const std::vector<std::vector<const char*>> kSchemas = {
    {"enviNFe_v4.00.xsd"}, {"consSitNFe_v4.00.xsd"},   {"envEventoCancNFe_v1.00.xsd"},
    {"inutNFe_v4.00.xsd"}, {"consStatServ_v4.00.xsd"}, {"envCCe_v1.00.xsd", "envEvento_v1.00.xsd"},
};

// Collects the report lines on the stream it holds by reference, so the stream must outlive the
// report. Only Fail raises the counter, so OK and AVISO lines never change RunCheck's exit status.
class TReport {
public:
    explicit TReport(std::ostream& out) : FOut(out) {}

    void Title(const std::string& text) { FOut << text << "\n"; }
    // Pads a name shorter than 32 characters with one space and then dots up to 32, so the colons
    // line up. For example, "Modo" (4) becomes "Modo " plus 27 dots. A longer name is printed as
    // it is.
    void Setting(const std::string& name, const std::string& value) {
        std::string label = name;
        if (label.size() < 32) {
            label += ' ';
            label.append(32 - label.size(), '.');
        }
        FOut << "  " << label << ": " << value << "\n";
    }
    void Ok(const std::string& item, const std::string& detail) {
        FOut << "OK    " << item << ": " << detail << "\n";
    }
    // Works now, but needs the user soon; not a failure.
    void Warn(const std::string& item, const std::string& detail) {
        FOut << "AVISO " << item << ": " << detail << "\n";
    }
    void Fail(const std::string& item, const std::string& reason) {
        ++FFailures;
        FOut << "FALHA " << item << ": " << reason << "\n";
    }
    int Failures() const { return FFailures; }

private:
    std::ostream& FOut;
    int FFailures = 0;
};

// A secret is only said to be there or not; its length would already tell too much.
std::string Secret(bool set) {
    return set ? "*** (definido)" : "(não definido)";
}

// An empty value reads as not set. A value equal to the program's built-in default is told apart
// from one written in integrador.ini, and neither result shows any character of the secret.
std::string Secret(const std::string& value, const std::string& programDefault) {
    if (value.empty()) {
        return Secret(false);
    }
    return value == programDefault ? "*** (padrão do programa)" : "*** (definido em integrador.ini)";
}

std::string Text(const std::string& value) {
    return value.empty() ? "(vazio)" : value;
}

// Used for the HTTP timeout settings, where a value of zero is printed as "sem limite" instead of
// "0 s".
std::string Seconds(long value) {
    return value == 0 ? "sem limite" : std::to_string(value) + " s";
}

// What the integrator itself reads at start-up, through the window's own readers.
struct TEffectiveSettings {
    bool IniExists = false;
    // A copy of the window's state after its readers ran; the window itself is destroyed when
    // ReadEffectiveSettings returns.
    TFormState State;
    TCloudSettings Cloud;
    TSatCycleSettings SatCycle;
    TNfeSettings Nfe;
    error_reporting::TErrorReportingSettings ErrorReporting;
    // These two flags only tell whether a password or PIN is stored in the credential store; the
    // stored value is never kept here.
    bool Pkcs12Password = false;
    bool Pin = false;
};

// Builds a throw-away main window with console dialogs and a poll loop only to run its ini
// readers, then reads the remaining sections from the same file path. Any exception from the
// readers reaches RunCheck, which reports it as a configuration failure and stops.
TEffectiveSettings ReadEffectiveSettings(const TCheckOptions& options) {
    TEffectiveSettings settings;
    platform::TConsoleDialogs dialogs;
    platform::TPollEventLoop loop;
    // The factory is only handed over: no collaborator is built, nothing connects.
    TRealCollaborators factory("");
    TfrmPrincipal window({loop, dialogs, factory, options.ProgramFolder, {}, options.MarkerFolder});
    // The model list the window fills before it reads the settings that index it.
    window.State().Controls.cbxModelo.Items = {
        sat_client::ModeloToName(sat_client::TSatModelo::satNenhum),
        sat_client::ModeloToName(sat_client::TSatModelo::satDinamico_cdecl),
        sat_client::ModeloToName(sat_client::TSatModelo::satDinamico_stdcall)};
    // Asked first: the readers move an old password or CSC out of the file, and so may write it.
    settings.IniExists = std::filesystem::exists(platform::PathFromUtf8(window.IniPath()));
    window.ReadStartupSettings();
    window.ReadSettings();
    settings.State = window.State();
    // Opened after the window's readers, so these sections see whatever the readers may have
    // written back into the file.
    const platform::TIniFile ini(window.IniPath());
    settings.Cloud = ReadCloudSettings(ini);
    settings.SatCycle = ReadSatCycleSettings(ini);
    settings.Nfe = ReadNfeSettings(ini);
    settings.ErrorReporting = ReadErrorReportingSettings(ini);
    // Only has_value() is kept: whether a password is stored under "pfx" (and below, a PIN under
    // "pin"). The value itself is discarded at once.
    settings.Pkcs12Password =
        platform::TCredentialStore(options.ProgramFolder, "pfx").ReadPassword().has_value();
    settings.Pin = platform::TCredentialStore(options.ProgramFolder, "pin").ReadPassword().has_value();
    return settings;
}

bool SatMode(const TEffectiveSettings& s) {
    return s.State.Controls.rbSat.Checked;
}

// Index 1 of the environment radio group means homologation. Any other index, including -1 for no
// selection, is treated as production.
bool NfeHomologation(const TEffectiveSettings& s) {
    return s.State.Controls.rgAmbiente.ItemIndex == 1;
}

// Chooses the host from the same state flag that PrintSettings reports as the homologation server.
const std::string& CloudHost(const TEffectiveSettings& s) {
    return s.State.FServidorHomologLorimax ? s.Cloud.HomologationHost : s.Cloud.ProductionHost;
}

// The binding model the S@T cycle uses: none chosen means the standard one of every SAT library.
sat_client::TSatModelo SatModel(const TEffectiveSettings& s) {
    // Index 0 (satNenhum, the first list entry) or -1 (nothing selected) gives the stdcall
    // binding. Indexes 1 and 2 are cast straight to the enum, so the list order filled in
    // ReadEffectiveSettings must stay in step with the enumerator values.
    const int index = s.State.Controls.cbxModelo.ItemIndex;
    return index < 1 ? sat_client::TSatModelo::satDinamico_stdcall
                     : static_cast<sat_client::TSatModelo>(index);
}

// Prints the shared cloud, HTTP, login and error-reporting settings, then only the section for the
// active mode: SAT fields in S@T mode, certificate, token, CSC and QR code fields otherwise.
void PrintSettings(const TCheckOptions& options, const TEffectiveSettings& s, TReport& report) {
    const TControls& c = s.State.Controls;
    // A default-constructed section holds the program's built-in tokens, which Secret compares
    // against to label each token's source.
    const TCloudSettings defaults;
    report.Title("Configuração em uso (pasta do programa " + options.ProgramFolder + "):");
    report.Setting("Modo", SatMode(s) ? "S@T" : "NF-e/NFC-e");
    report.Setting("Servidor Lorimax",
                   s.State.FServidorHomologLorimax ? "homologação (dx.ini presente)" : "produção");
    report.Setting("[Cloud] ProductionHost", s.Cloud.ProductionHost);
    report.Setting("[Cloud] HomologationHost", s.Cloud.HomologationHost);
    report.Setting("[Cloud] SatTokenProduction",
                   Secret(s.Cloud.SatTokenProduction, defaults.SatTokenProduction));
    report.Setting("[Cloud] SatTokenHomologation",
                   Secret(s.Cloud.SatTokenHomologation, defaults.SatTokenHomologation));
    report.Setting("[Cloud] NfeTokenProduction",
                   Secret(s.Cloud.NfeTokenProduction, defaults.NfeTokenProduction));
    report.Setting("[Cloud] NfeTokenHomologation",
                   Secret(s.Cloud.NfeTokenHomologation, defaults.NfeTokenHomologation));
    report.Setting("[HTTP] CAFile",
                   s.Cloud.CAFile.empty() ? "(só o repositório do sistema)" : s.Cloud.CAFile);
    report.Setting("[HTTP] tempos", "conexão " + Seconds(s.Cloud.ConnectTimeoutSeconds) + ", leitura " +
                                        Seconds(s.Cloud.ReadTimeoutSeconds) + ", total " +
                                        Seconds(s.Cloud.TotalTimeoutSeconds));
    report.Setting("E-mail de login", Text(c.edtEmail.Text));
    report.Setting("Senha", Secret(!c.edtSenha.Text.empty()));
    report.Setting("[ErrorReporting] Host", Text(s.ErrorReporting.Host));
    report.Setting("[ErrorReporting] ProjectId", Text(s.ErrorReporting.ProjectId));
    report.Setting("[ErrorReporting] Key",
                   Secret(s.ErrorReporting.Key, error_reporting::TErrorReportingSettings().Key));
    if (SatMode(s)) {
        report.Setting("[SAT] Modelo", sat_client::ModeloToName(SatModel(s)));
        report.Setting("[SAT] NomeDLL", Text(c.edNomeDLL.Text));
        report.Setting("[SAT] CodigoAtivacao", Secret(!s.State.fCodigoAtivacao.empty()));
        report.Setting("[SAT] Versao", Text(s.State.fVersaoSAT));
        report.Setting("[SAT] SWHCNPJ", Text(s.State.aSWHCNPJ));
        report.Setting("[SAT] CNPJEMP", Text(s.State.aCNPJEMP));
        report.Setting("[SAT] IE", Text(s.State.aIEEMP));
        report.Setting("[SatCycle] PollIntervalMs", std::to_string(s.SatCycle.PollIntervalMs));
        report.Setting("[SatCycle] JournalRetentionDays", std::to_string(s.SatCycle.JournalRetentionDays));
    } else {
        report.Setting("[NFE] NUMSERIECERTIFICADO", Text(c.edtNumCertificado.Text));
        report.Setting("[NFE] AMBIENTE", NfeHomologation(s) ? "homologação" : "produção");
        report.Setting("[NFE] PKCS11Module", Text(s.Nfe.Pkcs11Module));
        report.Setting("PIN do token", Secret(s.Pin));
        report.Setting("[NFE] PFXFile", Text(s.Nfe.Pkcs12File));
        report.Setting("Senha do PFX", Secret(s.Pkcs12Password));
        report.Setting("[NFE] CAFile", s.Nfe.CAFile.empty() ? "(só o repositório do sistema)" : s.Nfe.CAFile);
        report.Setting("[NFE] tempos", "conexão " + Seconds(s.Nfe.ConnectTimeoutSeconds) + ", leitura " +
                                           Seconds(s.Nfe.ReadTimeoutSeconds) + ", total " +
                                           Seconds(s.Nfe.TotalTimeoutSeconds));
        report.Setting("[NFCE] IDCSC", Text(c.edtIDCSC.Text));
        report.Setting("CSC", Secret(!c.edtCSC.Text.empty()));
        // ChooseQRCodeVersion gets the configured version text and whether both the CSC id and the
        // CSC are filled. If it returns a warning, the warning replaces the number. When no
        // version is configured, the suffix shows which CSC state the choice was made with.
        std::string qrCodeWarning;
        const bool csc = !c.edtIDCSC.Text.empty() && !c.edtCSC.Text.empty();
        const int qrCode = ChooseQRCodeVersion(s.Nfe.QRCodeVersion, csc, qrCodeWarning);
        std::string qrCodeText = std::to_string(qrCode);
        if (!qrCodeWarning.empty()) {
            qrCodeText = qrCodeWarning;
        } else if (s.Nfe.QRCodeVersion.empty()) {
            qrCodeText += csc ? " (CSC configurado)" : " (sem CSC)";
        }
        report.Setting("[NFCE] QRCodeVersao", qrCodeText);
        // When --uf is empty, CheckAddresses takes the state from the certificate that
        // CheckCertificate finds.
        report.Setting("UF verificada", options.Uf.empty() ? "a do certificado" : options.Uf);
    }
}

// A missing integrador.ini counts as a failure, not a warning, because the program defaults then
// apply silently. Login passes only when both the e-mail and the password are stored.
void CheckSettings(const TCheckOptions& options, const TEffectiveSettings& s, TReport& report) {
    const TControls& c = s.State.Controls;
    if (!s.IniExists) {
        report.Fail("Configuração", "integrador.ini não existe em " + options.ProgramFolder +
                                        ": valem os padrões do programa");
    } else {
        report.Ok("Configuração", "integrador.ini lido de " + options.ProgramFolder);
    }
    if (c.edtEmail.Text.empty() || c.edtSenha.Text.empty()) {
        report.Fail("Login", "e-mail ou senha não gravados: grave-os com --set-email e --set-password");
    } else {
        report.Ok("Login", "e-mail e senha gravados");
    }
}

// The cloud host over HTTPS with the integrator's own trust settings, and its clock.
void CheckCloud(const TEffectiveSettings& s, TReport& report) {
    const std::string item = "Nuvem (HTTPS/TLS)";
    const std::string& host = CloudHost(s);
    common::THttpOptions options;
    options.CAFile = s.Cloud.CAFile;
    options.ConnectTimeoutSeconds = s.Cloud.ConnectTimeoutSeconds;
    options.ReadTimeoutSeconds = s.Cloud.ReadTimeoutSeconds;
    options.TotalTimeoutSeconds = s.Cloud.TotalTimeoutSeconds;
    options.ReuseConnection = false;
    common::THttpClient client(options);
    std::string received;
    // Collects the raw received bytes, headers included, because the Date header is read from
    // them. The lambda holds `received` by reference; both live in this function for the whole
    // Perform call.
    client.SetTraceHook([&received](common::TTraceDirection direction, const char* data, std::size_t size) {
        if (direction == common::TTraceDirection::Receive) {
            received.append(data, size);
        }
    });
    common::THttpRequest request;
    request.Method = common::THttpRequest::TMethod::Get;
    request.Url = "https://" + host + "/";
    request.HasBody = false;
    // The instants just before and after Perform bracket the moment the server stamped its Date;
    // ClockSkew takes both.
    const system_clock::time_point sent = system_clock::now();
    const common::THttpResult result = client.Perform(request);
    const system_clock::time_point answered = system_clock::now();

    // An HTTP error status still counts as reached: any HTTP answer over https means the TLS
    // handshake and certificate verification already succeeded.
    const bool reached = result.Outcome == common::THttpResult::TOutcome::Ok ||
                         result.Outcome == common::THttpResult::TOutcome::HttpError;
    if (!reached) {
        std::string reason = request.Url + ": " + result.ErrorText;
        if (result.Outcome == common::THttpResult::TOutcome::Other) {
            // The host was reached but the connection was refused on our side: most often a chain
            // the trusted certificates do not sign.
            reason += s.Cloud.CAFile.empty()
                          ? " (a cadeia do servidor não é assinada por uma AC do sistema)"
                          : " (confira se " + s.Cloud.CAFile + " contém a AC que assina o servidor)";
        }
        report.Fail(item, reason);
        // The clock cannot be measured without a response, so this path records two failures.
        report.Fail("Relógio", "não medido: a nuvem não respondeu");
        return;
    }
    report.Ok(item,
              request.Url + " respondeu (" + result.StatusLine + "); certificado verificado com " +
                  (s.Cloud.CAFile.empty() ? "o repositório do sistema" : s.Cloud.CAFile + " e o sistema"));

    // Only the header block is searched: the bytes before the first blank line. If no blank line
    // arrived, find returns npos and substr takes the whole text.
    const std::optional<std::string> date = FindDateHeader(received.substr(0, received.find("\r\n\r\n")));
    if (!date) {
        report.Fail("Relógio", "não medido: a resposta da nuvem não trouxe o cabeçalho Date");
        return;
    }
    const auto serverDate = ParseHttpDate(*date);
    if (!serverDate) {
        report.Fail("Relógio", "não medido: cabeçalho Date ilegível (" + *date + ")");
        return;
    }
    const std::chrono::seconds skew = ClockSkew(sent, answered, *serverDate);
    const std::string detail = DescribeSkew(skew) + " em relação a " + host + " (limite " +
                               std::to_string(kMaxClockSkew.count()) + " s)";
    // The limit applies in both directions: a clock behind the server gives a negative skew and
    // fails below -kMaxClockSkew, just as one ahead fails above it. A skew exactly at the limit
    // passes.
    if (skew > kMaxClockSkew || skew < -kMaxClockSkew) {
        report.Fail("Relógio",
                    detail +
                        ": acerte o relógio (NTP); as SEFAZ recusam documentos com data de emissão "
                        "mais de 5 minutos fora do horário delas");
    } else {
        report.Ok("Relógio", detail);
    }
}

// First binds the configured library's functions; only with AskDevice does it initialise the
// device and query its operational status. RunCheck also calls it in NF-e mode when AskDevice is
// set. Each early exit still records the status line as failed when the device was asked for, so
// that item always appears.
void CheckSat(const TCheckOptions& options, const TEffectiveSettings& s, TReport& report) {
    const TControls& c = s.State.Controls;
    if (c.edNomeDLL.Text.empty()) {
        report.Fail("Biblioteca SAT", "DLL do SAT não informada");
        if (options.AskDevice) {
            report.Fail("Status do SAT", "não consultado: sem biblioteca");
        }
        return;
    }
    sat_client::TSatClient sat;
    try {
        sat.SetModelo(SatModel(s));
        sat.SetNomeDLL(c.edNomeDLL.Text);
        // Binding only: the library is loaded and its exports looked up, the device is not called.
        sat.Binding().LoadDLLFunctions();
        report.Ok("Biblioteca SAT", "as 15 funções SAT ligadas em " + sat.NomeDLL() + " (" +
                                        sat_client::ModeloToName(sat.Modelo()) + ")");
    } catch (const std::exception& error) {
        report.Fail("Biblioteca SAT", error.what());
        if (options.AskDevice) {
            report.Fail("Status do SAT", "não consultado: a biblioteca não foi ligada");
        }
        return;
    }
    if (!options.AskDevice) {
        return;
    }
    try {
        // Configured before Inicializar: UTF-8 messages, and the data-entry layout version parsed
        // from the [SAT] Versao text, falling back to kDefaultLayoutVersion.
        sat.Config.SetEhUTF8(true);
        sat.Config.infCFe_versaoDadosEnt =
            sat_client::LerNumeroFlexivel(s.State.fVersaoSAT, kDefaultLayoutVersion);
        // The activation code is stored as UTF-8 and converted to the ANSI code page before the
        // client's request callback hands it over.
        const std::string code = platform::Utf8ToAnsi(s.State.fCodigoAtivacao);
        sat.OnGetcodigoDeAtivacao = [&code](std::string& chave) { chave = code; };
        sat.Inicializar();
        sat.ConsultarStatusOperacional();
    } catch (const std::exception& error) {
        report.Fail("Status do SAT", error.what());
        return;
    }
    // Reached only when neither Inicializar nor the status query threw; the return code then
    // decides between failure and the status details.
    const sat_client::TSatResposta& reply = sat.Resposta();
    if (reply.codigoDeRetorno != kStatusRead) {
        const std::string hint = sat_client::ReturnCodeHint(reply.codigoDeRetorno);
        report.Fail("Status do SAT",
                    "resposta \"" + reply.RetornoStr + "\"" + (hint.empty() ? "" : "; " + hint));
        return;
    }
    using sat_client::TSatStatus;
    const TSatStatus& status = sat.Status();
    report.Ok("Status do SAT", "NSERIE " + status.NSERIE + ", " +
                                   TSatStatus::EstadoOperacaoToStr(status.ESTADO_OPERACAO) + ", rede " +
                                   TSatStatus::StatusLanToStr(status.STATUS_LAN) + ", certificado até " +
                                   sat_client::FormatDate(status.CERT_VENCIMENTO));
}

// Formats the current UTC time as fixed-width "YYYY-MM-DD HH:MM:SS", so plain string comparison
// with the certificate's validity dates orders them by time when those dates use the same layout.
// The 32-byte buffer holds the 19 characters plus the terminator.
std::string UtcNow() {
    const std::time_t now = system_clock::to_time_t(system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

// From this many days before expiry the shop is told to renew.
constexpr long kExpiryWarningDays = 30;

// The retry-counter flags the certificate's token reports: a token near locking is said so before the
// program offers it a PIN.
void CheckPinFlags(const nfe::TCertificateInfo& info, TReport& report) {
    // rfind at position 0 is a prefix test: only certificates whose origin starts with "Token "
    // are checked. The token name is the rest after those 6 characters, so "Token ABC" gives
    // "ABC".
    if (info.Origem.rfind("Token ", 0) != 0) {
        return;
    }
    const std::string item = "PIN do token";
    const std::string token = info.Origem.substr(6);
    // A locked PIN is a failure and is tested first. Any other retry flag is only a warning.
    if (info.Pin.Locked) {
        report.Fail(item, token + ": PIN bloqueado; desbloqueie-o com a ferramenta do token");
    } else if (info.Pin.Any()) {
        report.Warn(item, token + ": " + nfe::DescribePinFlags(info.Pin) +
                              "; confira o PIN antes de gravá-lo (--set-pin)");
    } else {
        report.Ok(item, token + ": nenhum alerta do contador de tentativas");
    }
}

// Returns the certificate's state (empty when it is not found or names none).
std::string CheckCertificate(const TCheckOptions& options, const TEffectiveSettings& s, TReport& report) {
    const std::string item = "Certificado";
    // The serial comes from the window state, that is, what --set-certificate stored in the
    // settings.
    const std::string& serial = s.State.Controls.edtNumCertificado.Text;
    if (serial.empty()) {
        report.Fail(item, "nenhum certificado escolhido: use --list-certificates e --set-certificate");
        return {};
    }
    try {
        const std::string folder = options.ProgramFolder;
        // Listing needs no PIN; the PKCS#12 file is opened with its stored password, never a prompt.
        nfe::TCertificateStore store(
            {s.Nfe.Pkcs11Module, s.Nfe.Pkcs12File}, [](const std::string&) { return std::nullopt; },
            [folder](const std::string&) {
                return platform::TCredentialStore(folder, "pfx").ReadPassword();
            });
        const std::vector<nfe::TCertificateInfo> certificates = store.List();
        // The first certificate whose serial matches by SameSerial decides the result. Its UF is
        // returned even when it has expired or is not yet valid, so the address check still runs
        // with it.
        for (const nfe::TCertificateInfo& info : certificates) {
            if (!nfe::SameSerial(info.NumeroSerie, serial)) {
                continue;
            }
            const std::string now = UtcNow();
            const std::string who = info.NumeroSerie + " (" + info.Nome + ", " + info.Origem + ")";
            // Text comparison against UtcNow: a ValidoAte earlier than now means expired, and a
            // ValidoDe later than now means not yet valid.
            if (info.ValidoAte < now) {
                report.Fail(item, who + " venceu em " + info.ValidoAte + " UTC");
            } else if (info.ValidoDe > now) {
                report.Fail(item, who + " só vale a partir de " + info.ValidoDe + " UTC");
            } else {
                // When DaysUntilExpiry gives no value, no day count is shown and the certificate
                // is reported OK. With 12 days left (12 ≤ 30), it is reported as AVISO, which does
                // not count as a failure.
                const std::optional<long> days =
                    nfe::DaysUntilExpiry(info.ValidoAte, std::chrono::system_clock::now());
                const std::string left = days ? " (" + std::to_string(*days) + " dia(s) restante(s))" : "";
                if (days && *days <= kExpiryWarningDays) {
                    report.Warn(item, who + " vence em " + info.ValidoAte + " UTC" + left +
                                          ": providencie a renovação");
                } else {
                    report.Ok(item, who + " válido até " + info.ValidoAte + " UTC" + left);
                }
            }
            CheckPinFlags(info, report);
            return info.UF;
        }
        // Reached when no serial matches. The empty return makes CheckAddresses need an explicit
        // --uf.
        report.Fail(item, "número de série " + serial + " não encontrado entre os " +
                              std::to_string(certificates.size()) +
                              " certificado(s) do token e do arquivo PFX");
    } catch (const std::exception& error) {
        report.Fail(item, error.what());
    }
    return {};
}

// Looks for the schema files by file name anywhere under the program's Schemas folder, subfolders
// included, skipping folders it may not read. An error during the walk ends it, and the names not
// yet seen are then reported as missing.
void CheckSchemas(const TCheckOptions& options, TReport& report) {
    // The folder the NF-e cycle gives the component.
    const std::filesystem::path folder = platform::PathFromUtf8(options.ProgramFolder) / "Schemas";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        report.Fail("Esquemas",
                    "a pasta " + platform::Utf8FromPath(folder) +
                        " não existe: instale ali o pacote oficial de esquemas da NF-e (sem ele as "
                        "mensagens vão sem validação local)");
        return;
    }
    std::set<std::string> found;
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        found.insert(platform::Utf8FromPath(it->path().filename()));
    }
    std::string missing;
    // A group is satisfied by any one of its names. A missing group is reported by its first name
    // only, so the CC-e group shows up as envCCe_v1.00.xsd when neither file is present.
    for (const std::vector<const char*>& choices : kSchemas) {
        bool any = false;
        for (const char* name : choices) {
            any = any || found.count(name) > 0;
        }
        if (!any) {
            missing += (missing.empty() ? "" : ", ") + std::string(choices.front());
        }
    }
    if (missing.empty()) {
        report.Ok("Esquemas", "os esquemas das mensagens da NF-e estão em " + platform::Utf8FromPath(folder));
    } else {
        report.Fail("Esquemas", "faltam em " + platform::Utf8FromPath(folder) + ": " + missing);
    }
}

// The authoriser and the transmission address of each model for the state, as the component would
// choose them for a document of that state.
void CheckAddresses(const TCheckOptions& options, const TEffectiveSettings& s,
                    const std::string& certificateUf, TReport& report) {
    const std::string item = "Endereços da SEFAZ";
    // An explicit --uf overrides the certificate's state. It is upper-cased byte by byte, so "sp"
    // becomes "SP".
    std::string uf = options.Uf.empty() ? certificateUf : options.Uf;
    for (char& c : uf) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (uf.empty()) {
        report.Fail(item, "a UF do certificado não foi identificada: informe-a com --check --uf UF");
        return;
    }
    const std::filesystem::path file = platform::PathFromUtf8(options.ProgramFolder) / "nfe_services.ini";
    const nfe::TAmbiente ambiente =
        NfeHomologation(s) ? nfe::TAmbiente::taHomologacao : nfe::TAmbiente::taProducao;
    const std::string where = uf + (options.Uf.empty() ? " (do certificado)" : "") + ", " +
                              (NfeHomologation(s) ? "homologação" : "produção");
    try {
        std::error_code error;
        // As the component does: a table in the program folder replaces the built-in one.
        const nfe::TServiceTable table = std::filesystem::exists(file, error)
                                             ? nfe::TServiceTable::Load(platform::Utf8FromPath(file))
                                             : nfe::TServiceTable::BuiltIn();
        // All six services are looked up for each model; only the authorisation entry's authoriser
        // and URL are printed.
        const nfe::TServico services[] = {nfe::TServico::Autorizacao,       nfe::TServico::RetAutorizacao,
                                          nfe::TServico::ConsultaProtocolo, nfe::TServico::RecepcaoEvento,
                                          nfe::TServico::Inutilizacao,      nfe::TServico::StatusServico};
        std::string known;
        std::string unknown;
        for (const auto& [modelo, name] :
             {std::pair{nfe::TModeloDF::moNFe, "NF-e"}, std::pair{nfe::TModeloDF::moNFCe, "NFC-e"}}) {
            // Any exception from one model's lookups puts its message in `unknown` without
            // affecting the other model.
            try {
                std::string authoriser;
                for (nfe::TServico service : services) {
                    const nfe::TServiceAddress address = table.Find(uf, modelo, ambiente, service);
                    if (service == nfe::TServico::Autorizacao) {
                        authoriser = "autorizador " + address.Authoriser + " " + address.Url;
                    }
                }
                if (modelo == nfe::TModeloDF::moNFCe) {
                    // The NFC-e QR-code and consultation URLs are also looked up. Their values are
                    // unused; only whether the lookup throws matters here.
                    table.FindKey(uf, modelo, ambiente, "URL-QRCode");
                    table.FindKey(uf, modelo, ambiente, "URL-ConsultaNFCe");
                }
                known += (known.empty() ? "" : "; ") + std::string(name) + " " + authoriser;
            } catch (const std::exception& failure) {
                unknown += (unknown.empty() ? "" : "; ") + std::string(failure.what());
            }
        }
        // One resolved model is enough to pass. For example, NF-e found and NFC-e not gives OK,
        // with the NFC-e message in parentheses, not a failure.
        if (known.empty()) {
            report.Fail(item, where + ": " + unknown);
        } else {
            report.Ok(item, where + ": " + known + (unknown.empty() ? "" : " (" + unknown + ")") + " [" +
                                table.FileName() + "]");
        }
    } catch (const std::exception& error) {
        report.Fail(item, error.what());
    }
}

}  // namespace

// Returns 0 when no check failed and 1 otherwise. It returns 1 at once if the settings cannot be
// read, because every check depends on them.
int RunCheck(const TCheckOptions& options, std::ostream& out) {
    TReport report(out);
    TEffectiveSettings settings;
    try {
        settings = ReadEffectiveSettings(options);
    } catch (const std::exception& error) {
        report.Fail("Configuração", error.what());
        return 1;
    }
    PrintSettings(options, settings, report);
    report.Title("Verificações:");
    CheckSettings(options, settings, report);
    CheckCloud(settings, report);
    // The SAT check runs in S@T mode, or in NF-e mode when the device was asked for explicitly.
    if (SatMode(settings) || options.AskDevice) {
        CheckSat(options, settings, report);
    }
    if (!SatMode(settings)) {
        // The certificate is checked before the addresses because its UF is their default state.
        const std::string certificateUf = CheckCertificate(options, settings, report);
        CheckSchemas(options, report);
        CheckAddresses(options, settings, certificateUf, report);
    }
    if (report.Failures() == 0) {
        report.Title("Resultado: tudo OK.");
        return 0;
    }
    report.Title("Resultado: " + std::to_string(report.Failures()) + " verificação(ões) com FALHA.");
    return 1;
}

}  // namespace integrator::headless
