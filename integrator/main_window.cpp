#include "integrator/main_window.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "common/silent_abort.h"
#include "integrator/settings.h"
#include "platform/autorun.h"
#include "platform/dynamic_library.h"
#include "platform/ini_file.h"
#include "platform/process_id.h"
#include "platform/utf8_path.h"

namespace integrator {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIniFileName = "integrador.ini";
constexpr const char* kHomologMarker = "dx.ini";
constexpr const char* kDefaultSwhCnpj = "99888777000166";
constexpr const char* kAutorunName = "PraveloIntegrador";
constexpr const char* kBalloonTitle = "Pravelo SAT";
constexpr int kSatStallSeconds = 20;
constexpr int kNfeStallSeconds = 60;
constexpr const char* kModeChangeRefused =
    "Finalize a sessão (botão Finalizar) antes de trocar o modo de operação.";

// Folder names under "dlls" by maker, in the order of the maker list ("Selecione" first).
constexpr const char* kMakerFolders[] = {"",       "bematech", "controlID", "daruma", "vexor",
                                         "elgin",  "elgin II", "epson",     "gertec", "kryptus",
                                         "nitere", "tolmar",   "tanca",     "urano"};

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    std::size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) {
        return {};
    }
    std::size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

// A list's index as a list control takes it: outside the items it selects nothing.
int ListIndex(int index, const TControl& list) {
    return index >= 0 && index < static_cast<int>(list.Items.size()) ? index : -1;
}

// A radio group's index as the radio group takes it: clamped into -1 .. last item.
int RadioIndex(int index, const TControl& group) {
    int last = static_cast<int>(group.Items.size()) - 1;
    if (index < -1) {
        return -1;
    }
    return index > last ? last : index;
}

}  // namespace

TfrmPrincipal::TfrmPrincipal(TEnvironment environment)
    : FEnvironment(std::move(environment)),
      FDialogs(*this, FEnvironment.Dialogs),
      FLog(FState.Controls, FEnvironment.ProgramFolder),
      FCredentials(FEnvironment.ProgramFolder) {
    auto& loop = FEnvironment.Loop;
    FtmBuscaXMLS = loop.CreateTimer(3000ms, [this] { Guarded([this] { tmBuscaXMLSTimer(); }); });
    FtmBuscaNFe = loop.CreateTimer(3000ms, [this] { Guarded([this] { tmBuscaNFeTimer(); }); });
    FtmContador = loop.CreateTimer(1000ms, [this] { Guarded([this] { tmContadorTimer(); }); });
    FtmMonitor = loop.CreateTimer(1000ms, [this] { Guarded([this] { tmMonitorTimer(); }); });
    FContext.reset(new TWindowContext{FState, FLog, FDialogs, loop, *this, *FtmBuscaXMLS, *FtmBuscaNFe,
                                      FEnvironment.ProgramFolder});
    InitialiseControls();
}

TfrmPrincipal::~TfrmPrincipal() = default;

TfrmPrincipal::TUserDialogs::TWaiting::TWaiting(TUserDialogs& dialogs) : FDialogs(dialogs) {
    if (FDialogs.FDepth++ == 0) {
        FDialogs.FWindow.FState.Run.WaitingForUserSince = NowMs();
        FDialogs.FWindow.WriteRunStatus();
    }
}

TfrmPrincipal::TUserDialogs::TWaiting::~TWaiting() {
    if (--FDialogs.FDepth == 0) {
        FDialogs.FWindow.FState.Run.WaitingForUserSince = 0;
        FDialogs.FWindow.WriteRunStatus();
    }
}

void TfrmPrincipal::TUserDialogs::MessageBox(const std::string& text, const std::string& caption,
                                             platform::TMessageKind kind) {
    const TWaiting waiting(*this);
    FShown.MessageBox(text, caption, kind);
}

void TfrmPrincipal::TUserDialogs::ShowBalloon(const std::string& title, const std::string& text) {
    FShown.ShowBalloon(title, text);
}

bool TfrmPrincipal::TUserDialogs::PickFile(const std::string& filter, const std::string& initialFolder,
                                           const std::string& initialFile, std::string& chosen) {
    const TWaiting waiting(*this);
    return FShown.PickFile(filter, initialFolder, initialFile, chosen);
}

std::optional<int> TfrmPrincipal::TUserDialogs::ChooseItem(const std::string& title, const std::string& text,
                                                           const std::vector<std::string>& columns,
                                                           const std::vector<std::vector<std::string>>& rows,
                                                           int initialRow) {
    const TWaiting waiting(*this);
    return FShown.ChooseItem(title, text, columns, rows, initialRow);
}

std::optional<std::string> TfrmPrincipal::TUserDialogs::AskSecret(const std::string& title,
                                                                  const std::string& prompt, bool& remember) {
    const TWaiting waiting(*this);
    return FShown.AskSecret(title, prompt, remember);
}

void TfrmPrincipal::InitialiseControls() {
    TControls& c = FState.Controls;
    c.lbFacaLogin.Caption = "Faça seu login";
    c.lbSenha.Caption = "Senha:";
    c.btIniciar.Caption = kCaptionIniciar;
    c.Button2.Caption = "Minimizar";
    c.rbNfe.Caption = " NFe/NFCe";
    c.rbNfe.Checked = true;
    c.rbSat.Caption = "S@T";
    c.Label2.Caption = "UTILIZANDO O SERVIDOR DE HOMOLOG DO LORIMAX";
    c.Label2.Visible = false;
    c.cbModeloSAT.Items = {"Selecione", "Bematech", "ControlID", "Daruma", "Vexor",  "Elgin", "Elgin II",
                           "Epson",     "Gertec",   "Kryptus",   "Nitere", "Tolmar", "Tanca", "Urano"};
    c.cbModeloSAT.ItemIndex = 0;
    c.sbNomeDLL.Caption = "...";
    c.Button1.Caption = "Consultar status";
    c.rgAmbiente.Caption = "Ambiente";
    c.rgAmbiente.Items = {"Produção", "Homologação"};
    c.rgAmbiente.ItemIndex = -1;
    c.chkSaveLog.Caption = "Salvar log de eventos";
    c.chkLogDetalhado.Caption = "Log detalhado";
    c.chkLogDetalhado.Visible = false;
    c.lbinfo.Caption = "...";
}

std::string TfrmPrincipal::IniPath() const {
    return platform::JoinPath(FEnvironment.ProgramFolder, kIniFileName);
}

std::string TfrmPrincipal::DefaultLibraryPath() const {
    return platform::Utf8FromPath(platform::PathFromUtf8(FEnvironment.ProgramFolder) / "dll" /
                                  (std::string("vexorlink") + platform::SharedLibrarySuffix()));
}

bool TfrmPrincipal::SessionRunning() const {
    return FState.Controls.btIniciar.Caption != kCaptionIniciar;
}

void TfrmPrincipal::Guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const common::ESilentAbort&) {
    } catch (const std::exception& error) {
        if (!FErrorHandler) {
            throw;
        }
        FErrorHandler->HandleUnexpectedError(error);
    } catch (...) {
        if (!FErrorHandler) {
            throw;
        }
        FErrorHandler->HandleUnexpectedError(std::runtime_error("Erro desconhecido"));
    }
}

void TfrmPrincipal::FormCreate() {
    // The settings the collaborators are built with; the window's own settings are read below, in
    // the order of the start-up sequence.
    platform::TIniFile ini(IniPath());
    FErrorHandler = FEnvironment.Factory.CreateErrorHandler(*FContext, ReadErrorReportingSettings(ini));
    FCloud = FEnvironment.Factory.CreateCloud(*FContext, ReadCloudSettings(ini));
    FtmBuscaXMLS->SetInterval(std::chrono::milliseconds(ReadSatCycleSettings(ini).PollIntervalMs));
    FState.Run.ProcessId = platform::CurrentProcessId();
    FState.Run.StartedAt = NowMs();
    FState.Run.HttpTotalTimeoutSeconds = ReadCloudSettings(ini).TotalTimeoutSeconds;
    FSat = FEnvironment.Factory.CreateSat(*FContext, *FCloud);
    FNfe = FEnvironment.Factory.CreateNfe(*FContext, *FCloud);
    FtmContador->SetEnabled(true);
    FtmMonitor->SetEnabled(true);
    // From here on an error is shown and reported, and the window comes up with what was done.
    Guarded([this] {
        ReadStartupSettings();
        FCloud->SetupEndpoints();
        FState.Controls.cbxModelo.Items = {"satNenhum", "satDinamico_cdecl", "satDinamico_stdcall"};
        FState.Controls.ActiveTab = TTab::Login;
        ReadSettings();
    });
    AutoStart();
}

void TfrmPrincipal::ReadStartupSettings() {
    TControls& c = FState.Controls;
    FState.aSWHCNPJ.clear();
    if (std::filesystem::exists(platform::PathFromUtf8(IniPath()))) {
        platform::TIniFile ini(IniPath());
        FState.aSWHCNPJ = ini.ReadString("SAT", "SWHCNPJ", "");
        FState.aCNPJEMP = ini.ReadString("SAT", "CNPJEMP", "");
        FState.aIEEMP = ini.ReadString("SAT", "IE", "");
        c.edtNumCertificado.Text = ini.ReadString("NFE", "NUMSERIECERTIFICADO", "");
        c.rgAmbiente.ItemIndex = RadioIndex(ini.ReadInteger("NFE", "AMBIENTE", 0), c.rgAmbiente);
        c.edtIDCSC.Text = ini.ReadString("NFCE", "IDCSC", "");
        const platform::TCredentialStore csc(FEnvironment.ProgramFolder, "csc");
        if (ini.ValueExists("NFCE", "CSC")) {
            // The NFC-e token secret was kept in the settings file once; like the password it moves
            // to the credential store, store first so a failure cannot lose it.
            c.edtCSC.Text = ini.ReadString("NFCE", "CSC", "");
            csc.StorePassword(c.edtCSC.Text);
            ini.DeleteKey("NFCE", "CSC");
            ini.UpdateFile();
        } else {
            c.edtCSC.Text = csc.ReadPassword().value_or("");
        }
        bool sat = ini.ReadInteger("TIPO", "SAT", 0) == 1;
        c.rbSat.Checked = sat;
        c.rbNfe.Checked = !sat;
    }
    if (FState.aSWHCNPJ.empty()) {
        FState.aSWHCNPJ = kDefaultSwhCnpj;
    }
    FState.FServidorHomologLorimax =
        std::filesystem::exists(platform::PathFromUtf8(FEnvironment.MarkerFolder) / kHomologMarker);
    if (c.rbSat.Checked) {
        FState.FHomologSEFAZ = FState.FServidorHomologLorimax;
    }
    c.chkLogDetalhado.Visible = FState.FServidorHomologLorimax;
    c.Label2.Visible = FState.FServidorHomologLorimax;
}

void TfrmPrincipal::FormShow() {
    UpdateTabs();
}

void TfrmPrincipal::ReadSettings() {
    TControls& c = FState.Controls;
    platform::TIniFile ini(IniPath());
    c.cbxModelo.ItemIndex = ListIndex(ini.ReadInteger("SAT", "Modelo", 2), c.cbxModelo);
    c.edNomeDLL.Text = ini.ReadString("SAT", "NomeDLL", DefaultLibraryPath());
    FState.fCodigoAtivacao = ini.ReadString("SAT", "CodigoAtivacao", "");
    FState.fVersaoSAT = ini.ReadString("SAT", "Versao", "0.07");
    c.edtEmail.Text = ini.ReadString("SAT", "User", "");
    if (ini.ValueExists("SAT", "Pass")) {
        // A settings file from before the credential store: the old reader dropped the first
        // "#$0099" from the stored text, so the password is what that reader returned. It moves
        // to the store and leaves the file, store first so a failure cannot lose it.
        std::string password = ini.ReadString("SAT", "Pass", "");
        std::size_t marker = password.find("#$0099");
        if (marker != std::string::npos) {
            password.erase(marker, 6);
        }
        FCredentials.StorePassword(password);
        ini.DeleteKey("SAT", "Pass");
        ini.UpdateFile();
        c.edtSenha.Text = password;
    } else {
        c.edtSenha.Text = FCredentials.ReadPassword().value_or("");
    }
    FState.fAssinatura.clear();
}

void TfrmPrincipal::WriteSettings() {
    const TControls& c = FState.Controls;
    // The password never goes into the settings file; an old "Pass" line is removed on the way.
    FCredentials.StorePassword(c.edtSenha.Text);
    platform::TIniFile ini(IniPath());
    ini.WriteInteger("SAT", "Modelo", c.cbxModelo.ItemIndex);
    ini.WriteString("SAT", "NomeDLL", c.edNomeDLL.Text);
    ini.WriteString("SAT", "CodigoAtivacao", FState.fCodigoAtivacao);
    ini.WriteString("SAT", "Versao", FState.fVersaoSAT);
    ini.WriteString("SAT", "User", c.edtEmail.Text);
    ini.DeleteKey("SAT", "Pass");
    ini.WriteString("SwH", "Assinatura", FState.fAssinatura);
    ini.WriteString("NFE", "NUMSERIECERTIFICADO", c.edtNumCertificado.Text);
    if (c.rbNfe.Checked) {
        ini.WriteInteger("NFE", "AMBIENTE", c.rgAmbiente.ItemIndex);
    }
    ini.WriteString("NFCE", "IDCSC", c.edtIDCSC.Text);
    platform::TCredentialStore(FEnvironment.ProgramFolder, "csc").StorePassword(c.edtCSC.Text);
    ini.WriteInteger("TIPO", "SAT", c.rbSat.Checked ? 1 : 0);
    ini.UpdateFile();
}

void TfrmPrincipal::btIniciarClick() {
    TControls& c = FState.Controls;
    WriteSettings();
    FLog.AddLogLine("Gravou dados");
    if (FJobRunning) {
        // A click that a job's step let through. Stopping now would post the job's outcome without
        // the session's token, or leave a document signed and never answered: the job finishes and
        // posts first, then the session stops (RunSessionJob).
        if (!SessionRunning()) {
            FLog.AddLogLine("Aguarde: um job ainda está em andamento.");
        } else if (!FStopPending) {
            FStopPending = true;
            c.btIniciar.Enabled = false;
            FLog.AddLogLine("Finalizando: a sessão para quando o job em andamento terminar.");
        }
        return;
    }

    if (c.rbSat.Checked) {
        if (Trim(c.edNomeDLL.Text).empty()) {
            FLog.AddLogLine("DLL do SAT não informada!");
            FDialogs.MessageBox("DLL do SAT não informada!", "", platform::TMessageKind::Information);
            c.ActiveTab = TTab::DadosSAT;
            throw common::ESilentAbort();
        }
        if (c.btIniciar.Caption != kCaptionFinalizar) {
            // The mode may have changed since start-up: the session runs against this mode's
            // addresses and static token, never against the other mode's (or empty ones).
            FCloud->SetupEndpoints();
            FEnvironment.Loop.ProcessMessages();
            FCloud->Login();
            try {
                FCloud->FetchSatConfig();
            } catch (const common::ESilentAbort&) {
                throw;
            } catch (const std::exception& error) {
                if (std::string(error.what()).find("Socket Error") != std::string::npos) {
                    throw std::runtime_error("Verifique sua conexão de rede e tente novamente.");
                }
                FLog.AddLogLine(std::string("Falha no login : ") + error.what());
            }
            if (FState.fAssinatura.empty()) {
                FDialogs.MessageBox("SAT não configurado no sistema Pravelo!", "",
                                    platform::TMessageKind::Information);
                FLog.AddLogLine("SAT não configurado no sistema Pravelo!");
                FSat->StopSat();
                return;
            }
            FSat->ReinitSat();
            HideLoginFields();
            FtmBuscaXMLS->SetEnabled(true);
            FState.aContador = 0;
        } else {
            StopSession();
            return;
        }
        c.btIniciar.Caption = FSat->Inicializado() ? kCaptionFinalizar : kCaptionIniciar;
    } else {
        if (c.btIniciar.Caption == kCaptionFinalizar) {
            StopSession();
            return;
        }
        if (Trim(c.edtNumCertificado.Text).empty()) {
            FLog.AddLogLine("Certificado digital não informado!");
            c.ActiveTab = TTab::DadosNfe;
            throw common::ESilentAbort();
        }
        if (c.rgAmbiente.ItemIndex < 0) {
            FLog.AddLogLine("É obrigatório informar o ambiente (produção/homologação)");
            c.tsDadosNfe.Visible = true;
            c.ActiveTab = TTab::DadosNfe;
            throw common::ESilentAbort();
        }
        FCloud->SetupEndpoints();
        FCloud->Login();
        FNfe->ConfigureNfe();
        FtmBuscaNFe->SetEnabled(true);
        // The counter ran on while no session was up: left as it is, the watchdog would log in again
        // within a second of this start, ending the token just taken.
        FState.aContador = 0;
        c.btIniciar.Caption = c.btIniciar.Caption == kCaptionIniciar ? kCaptionFinalizar : kCaptionIniciar;
        HideLoginFields();
    }

    UpdateTabs();
    c.ActiveTab = TTab::Login;
    SyncModeRadios();
    RegisterAutorun();
}

void TfrmPrincipal::StopSession() {
    TControls& c = FState.Controls;
    FStopPending = false;
    c.btIniciar.Enabled = true;
    // No poller works any more: the status line no longer tells what one was doing.
    FLog.SetStatusLine("...");
    if (c.rbSat.Checked) {
        FSat->StopSat();
        c.btIniciar.Caption = FSat->Inicializado() ? kCaptionFinalizar : kCaptionIniciar;
        UpdateTabs();
        c.ActiveTab = TTab::Login;
        SyncModeRadios();
        RegisterAutorun();
        return;
    }
    FtmBuscaNFe->SetEnabled(false);
    c.btIniciar.Caption = kCaptionIniciar;
    ShowLoginFields();
    UpdateTabs();
    SyncModeRadios();
}

void TfrmPrincipal::SyncModeRadios() {
    TControls& c = FState.Controls;
    const bool free = !SessionRunning() && !FJobRunning;
    c.rbNfe.Enabled = free;
    c.rbSat.Enabled = free;
}

void TfrmPrincipal::UpdateTabs() {
    TControls& c = FState.Controls;
    if (FtmBuscaNFe->Enabled()) {
        c.tsDadosSAT.Visible = false;
        c.tsDadosNfe.Visible = false;
    } else {
        c.tsDadosSAT.Visible = c.rbSat.Checked;
        c.tsDadosNfe.Visible = c.rbNfe.Checked;
    }
}

void TfrmPrincipal::HideLoginFields() {
    TControls& c = FState.Controls;
    c.lbFacaLogin.Visible = false;
    c.edtSenha.Visible = false;
    c.lbSenha.Visible = false;
    c.edtEmail.Enabled = false;
}

void TfrmPrincipal::ShowLoginFields() {
    TControls& c = FState.Controls;
    FState.aToken.clear();
    c.lbFacaLogin.Visible = true;
    c.edtSenha.Visible = true;
    c.lbSenha.Visible = true;
    c.edtEmail.Enabled = true;
}

void TfrmPrincipal::ShowMainWindow() {
    TControls& c = FState.Controls;
    c.TrayIconVisible = false;
    c.WindowVisible = true;
    c.WindowMinimized = false;
}

void TfrmPrincipal::MinimizeToTray() {
    TControls& c = FState.Controls;
    if (c.edtEmail.Text.empty() || c.edtSenha.Text.empty()) {
        return;
    }
    c.WindowVisible = false;
    c.WindowMinimized = true;
    c.TrayIconVisible = true;
    // A balloon without text shows nothing on any desktop, so there is nothing to ask for.
    if (!c.BalloonText.empty()) {
        FDialogs.ShowBalloon(kBalloonTitle, c.BalloonText);
    }
}

void TfrmPrincipal::AutoStart() {
    const TControls& c = FState.Controls;
    if (!c.edtEmail.Text.empty() && !c.edtSenha.Text.empty()) {
        Guarded([this] { btIniciarClick(); });
    } else {
        ShowMainWindow();
    }
}

void TfrmPrincipal::RegisterAutorun() {
    platform::RegisterAutorun(kAutorunName, FEnvironment.AutorunCommand);
}

void TfrmPrincipal::cbModeloSATChange() {
    TControls& c = FState.Controls;
    int index = c.cbModeloSAT.ItemIndex;
    if (index < 1 || index >= static_cast<int>(std::size(kMakerFolders))) {
        return;
    }
    c.edNomeDLL.Text = platform::Utf8FromPath(platform::PathFromUtf8(FEnvironment.ProgramFolder) / "dlls" /
                                              kMakerFolders[index] /
                                              (std::string("vexorlink") + platform::SharedLibrarySuffix()));
}

void TfrmPrincipal::sbNomeDLLClick() {
    TControls& c = FState.Controls;
    std::string chosen;
    const std::string filter = std::string("Arquivo DLL|*") + platform::SharedLibrarySuffix();
    const std::string folder = platform::Utf8FromPath(platform::PathFromUtf8(c.edNomeDLL.Text).parent_path());
    if (FDialogs.PickFile(filter, folder, c.edNomeDLL.Text, chosen)) {
        c.edNomeDLL.Text = chosen;
    }
}

namespace {

// A certificate's "YYYY-MM-DD HH:MM:SS" validity as the picker shows it: "DD/MM/YYYY". Anything
// else is shown as it came.
std::string ValidityDate(const std::string& text) {
    const auto digits = [&text](std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
        }
        return true;
    };
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !digits(0, 4) || !digits(5, 2) ||
        !digits(8, 2)) {
        return text;
    }
    return text.substr(8, 2) + "/" + text.substr(5, 2) + "/" + text.substr(0, 4);
}

// What a picker row must warn of: an expired or expiring certificate, and its token's PIN flags (a
// token near locking is chosen knowingly).
std::string CertificateRemarks(const nfe::TCertificateInfo& info, std::chrono::system_clock::time_point now) {
    std::string remarks = nfe::ExpiryMark(info.ValidoAte, now);
    const std::string pin = nfe::DescribePinFlags(info.Pin);
    if (!pin.empty()) {
        remarks += (remarks.empty() ? "" : "; ") + pin;
    }
    return remarks;
}

// Serials are hexadecimal; a typed one may differ from the listed one in letter case only.
bool SameSerial(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

void TfrmPrincipal::PickCertificate() {
    TControls& c = FState.Controls;
    std::optional<int> choice;
    std::vector<nfe::TCertificateInfo> certificates;
    try {
        if (!FNfe) {
            throw std::runtime_error("NF-e não iniciada");
        }
        certificates = FNfe->ListCertificates();
        if (!certificates.empty()) {
            std::vector<std::vector<std::string>> rows;
            rows.reserve(certificates.size());
            const auto now = std::chrono::system_clock::now();
            // The configured certificate opens selected, so confirming keeps it.
            int configured = -1;
            const std::string serial = Trim(c.edtNumCertificado.Text);
            for (const nfe::TCertificateInfo& info : certificates) {
                if (configured < 0 && !serial.empty() && SameSerial(info.NumeroSerie, serial)) {
                    configured = static_cast<int>(rows.size());
                }
                rows.push_back({info.NumeroSerie, info.Nome, info.Emissor, ValidityDate(info.ValidoDe),
                                ValidityDate(info.ValidoAte), info.Origem, CertificateRemarks(info, now)});
            }
            choice = FDialogs.ChooseItem(
                "Certificado(s) Digital(is) disponível(is)",
                "Selecione o Certificado Digital para uso no aplicativo",
                {"Número de série", "Nome", "Emissor", "Válido de", "Válido até", "Origem", "Situação"},
                rows, configured);
        }
    } catch (const std::exception& error) {
        // The box says only that nothing was chosen; the log keeps why.
        FLog.AddLogLine(std::string("Certificados não listados: ") + error.what());
    }
    if (!choice || *choice >= static_cast<int>(certificates.size()) || *choice < -1) {
        FDialogs.MessageBox("Seleção de certificado cancelada.", "", platform::TMessageKind::Information);
        return;
    }
    c.edtNumCertificado.Text = *choice < 0 ? std::string() : certificates[*choice].NumeroSerie;
}

void TfrmPrincipal::cbxModeloChange() {
    FSat->ApplySatLibrary();
}

void TfrmPrincipal::Button1Click() {
    FSat->ApplySatLibrary();
    FSat->CheckSatStatus();
}

void TfrmPrincipal::Button2Click() {
    MinimizeToTray();
}

bool TfrmPrincipal::ModeChangeRefused() {
    if (!SessionRunning() && !FJobRunning) {
        return false;
    }
    // A session runs with the mode it was started in; switching under it would leave its poller
    // idle while it still shows as running.
    FLog.AddLogLine(kModeChangeRefused);
    FDialogs.MessageBox(kModeChangeRefused, "", platform::TMessageKind::Warning);
    return true;
}

void TfrmPrincipal::rbNfeClick() {
    if (!FState.Controls.rbNfe.Checked && ModeChangeRefused()) {
        return;
    }
    FState.Controls.rbNfe.Checked = true;
    FState.Controls.rbSat.Checked = false;
    UpdateTabs();
}

void TfrmPrincipal::rbSatClick() {
    if (!FState.Controls.rbSat.Checked && ModeChangeRefused()) {
        return;
    }
    FState.Controls.rbSat.Checked = true;
    FState.Controls.rbNfe.Checked = false;
    UpdateTabs();
}

void TfrmPrincipal::Encerrar() {
    FEnvironment.Loop.Quit();
}

void TfrmPrincipal::tmBuscaXMLSTimer() {
    // A tick inside a job's own step (a box's loop) would fetch the same job again and re-enter
    // the device or token the job holds; the job in progress keeps the fields this tick would clear.
    if (FState.Controls.rbNfe.Checked || FJobRunning) {
        return;
    }
    FState.Run.LastTickAt = NowMs();
    FState.aCancelamentoSAT = false;
    // Only a poller that can work proves the session alive: without a token the stall counter keeps
    // running, so the watchdog logs in again instead of leaving a dead session shown as running.
    if (FState.aToken.empty()) {
        return;
    }
    RunSessionJob(*FtmBuscaXMLS, [this] { FSat->RunJob(); });
}

void TfrmPrincipal::tmBuscaNFeTimer() {
    if (FState.Controls.rbSat.Checked || FJobRunning) {
        return;
    }
    FState.Run.LastTickAt = NowMs();
    FState.FAction.clear();
    if (FState.aToken.empty()) {
        return;
    }
    RunSessionJob(*FtmBuscaNFe, [this] { FNfe->RunJob(); });
}

void TfrmPrincipal::RunSessionJob(platform::TTimer& poller, const std::function<void()>& job) {
    FState.aContador = 0;
    poller.SetEnabled(false);
    const TWriteStatusAfterTick status(*this);
    FJobRunning = true;
    SyncModeRadios();
    // The job was alive until it ended, however long a box kept it: the stall count starts there.
    const auto ended = [this] {
        FJobRunning = false;
        FState.aContador = 0;
        SyncModeRadios();
    };
    try {
        job();
    } catch (...) {
        ended();
        if (FStopPending) {
            // The job's own error is what the user must see; the stop asked during it still happens.
            try {
                StopSession();
            } catch (const std::exception& error) {
                FLog.AddLogLine(std::string("Falha ao finalizar a sessão: ") + error.what());
            }
        }
        // As before, a job that ends in an error leaves its poller off for the watchdog to restart.
        throw;
    }
    ended();
    if (FStopPending) {
        StopSession();
        return;
    }
    if (SessionRunning()) {
        poller.SetEnabled(true);
    }
}

void TfrmPrincipal::tmContadorTimer() {
    if (FState.aContador < INT_MAX) {
        ++FState.aContador;
    }
}

TfrmPrincipal::TWriteStatusAfterTick::~TWriteStatusAfterTick() {
    FWindow.WriteRunStatus();
}

void TfrmPrincipal::WriteRunStatus() {
    TRunStatus& run = FState.Run;
    const TControls& c = FState.Controls;
    run.Mode = c.rbSat.Checked ? "S@T" : "NF-e";
    run.SessionRunning = SessionRunning();
    run.PollIntervalMs = (c.rbSat.Checked ? FtmBuscaXMLS : FtmBuscaNFe)->Interval().count();
    // An idle session only moves the clock: renaming a new file into place every few seconds for that
    // was a good part of what idling cost, so such a file waits for the heartbeat.
    const std::int64_t now = NowMs();
    std::string content = run.SerialiseWithoutClock();
    if (content == FStatusContent && now - run.WrittenAt < TRunStatus::kHeartbeatMs) {
        return;
    }
    run.WrittenAt = now;
    try {
        run.Write(FEnvironment.ProgramFolder);
    } catch (const std::exception& error) {
        // Said once per cause: the status file is a help for the technician, not worth a line a tick.
        if (FStatusWriteFailure != error.what()) {
            FStatusWriteFailure = error.what();
            FLog.AddLogLine(std::string("O arquivo de status não pôde ser gravado: ") + error.what());
        }
        return;
    }
    FStatusContent = std::move(content);
    FStatusWriteFailure.clear();
}

void TfrmPrincipal::tmMonitorTimer() {
    // A stopped session has no ticks: the file still tells it within a second.
    WriteRunStatus();
    SyncModeRadios();
    // A job in progress is no stalled poller, even when a box holds it for minutes: logging in again
    // would end the token it posts with, and switching its poller on would fetch the same job again.
    if (FJobRunning) {
        return;
    }
    const TControls& c = FState.Controls;
    if (c.rbSat.Checked && FState.aContador > kSatStallSeconds && SessionRunning()) {
        FtmBuscaXMLS->SetEnabled(false);
        FState.aContador = 0;
        FCloud->Login();
        FSat->ReinitSat();
        FtmBuscaXMLS->SetEnabled(true);
    }
    if (c.rbNfe.Checked && FState.aContador > kNfeStallSeconds && SessionRunning()) {
        FtmBuscaNFe->SetEnabled(false);
        FState.aContador = 0;
        FCloud->Login();
        FtmBuscaNFe->SetEnabled(true);
    }
}

}  // namespace integrator
