#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "integrator/collaborators.h"
#include "integrator/form_state.h"
#include "integrator/log/command_log.h"
#include "platform/credential_store.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"

namespace integrator {

// Captions and texts the window's rules compare or show.
inline constexpr const char* kCaptionIniciar = "Inicializar";
inline constexpr const char* kCaptionFinalizar = "Finalizar";

// The integrator's main window as a model: the fields and controls of `TFormState`, the four
// timers, the start/stop action and the watchdog. It owns one collaborator per concern (cloud
// client, S@T cycle, NF-e cycle, error handler) built by the factory it is given. A front-end mirrors
// `State().Controls` into widgets and calls the operations below on user input, each through
// `Guarded`; the timers call theirs the same way.
class TfrmPrincipal : public TShell {
public:
    struct TEnvironment {
        platform::TEventLoop& Loop;
        platform::TDialogs& Dialogs;
        TCollaboratorFactory& Factory;
        // Where "integrador.ini" and the working folders live.
        std::string ProgramFolder;
        // The program file and the arguments the autorun entry starts it with.
        std::vector<std::string> AutorunCommand;
        // Where the homologation marker file "dx.ini" is looked up: the current directory.
        std::string MarkerFolder = ".";
    };

    explicit TfrmPrincipal(TEnvironment environment);
    ~TfrmPrincipal() override;
    TfrmPrincipal(const TfrmPrincipal&) = delete;
    TfrmPrincipal& operator=(const TfrmPrincipal&) = delete;

    TFormState& State() { return FState; }
    TCommandLog& Log() { return FLog; }
    const std::string& ProgramFolder() const { return FEnvironment.ProgramFolder; }
    std::string IniPath() const;

    // Runs a user action or a timer tick as the message loop does: a silent abort ends it quietly,
    // every other error goes to the error handler (once `FormCreate` installed it).
    void Guarded(const std::function<void()>& action);

    // Start-up, in the window's order; ends with `AutoStart`.
    void FormCreate();
    void FormShow();

    // The start/stop action of the "Inicializar"/"Finalizar" button (also Enter in the password box
    // and `AutoStart`).
    void btIniciarClick();

    // The settings read at start-up (mode, NF-e certificate and environment, NFC-e token, the
    // homologation marker), then those of the S@T tab and the login.
    void ReadStartupSettings();
    void ReadSettings();
    void WriteSettings() override;
    void UpdateTabs();
    void HideLoginFields();
    void ShowLoginFields() override;
    void ShowMainWindow();
    void MinimizeToTray();
    void AutoStart();
    void RegisterAutorun();
    void cbModeloSATChange();
    void sbNomeDLLClick();
    // "Certificado A3" tab, button `BitBtn1`: the user chooses one certificate of the token module
    // and PKCS#12 file, and its serial goes into `edtNumCertificado`. A failed listing, no
    // certificate or a cancel shows "Seleção de certificado cancelada." and changes nothing.
    void PickCertificate();
    void cbxModeloChange();
    // "Consultar status".
    void Button1Click();
    void Button2Click();
    // The two radio buttons: each checks its mode, clears the other, and updates the tabs.
    void rbNfeClick();
    void rbSatClick();
    // Tray menu "Encerrar": ends the program without any further step.
    void Encerrar();

    // Timer handlers.
    void tmBuscaXMLSTimer();
    void tmBuscaNFeTimer();
    void tmContadorTimer();
    void tmMonitorTimer();

    // Writes the program folder's status file (TRunStatus) from the state of the moment.
    void WriteRunStatus();

    platform::TTimer& tmBuscaXMLS() { return *FtmBuscaXMLS; }
    platform::TTimer& tmBuscaNFe() { return *FtmBuscaNFe; }
    platform::TTimer& tmContador() { return *FtmContador; }
    platform::TTimer& tmMonitor() { return *FtmMonitor; }

private:
    void InitialiseControls();
    std::string DefaultLibraryPath() const;
    bool SessionRunning() const;
    struct TWriteStatusAfterTick {
        explicit TWriteStatusAfterTick(TfrmPrincipal& window) : FWindow(window) {}
        ~TWriteStatusAfterTick();
        TfrmPrincipal& FWindow;
    };

    TEnvironment FEnvironment;
    TFormState FState;
    TCommandLog FLog;
    platform::TCredentialStore FCredentials;
    std::unique_ptr<platform::TTimer> FtmBuscaXMLS;
    std::unique_ptr<platform::TTimer> FtmBuscaNFe;
    std::unique_ptr<platform::TTimer> FtmContador;
    std::unique_ptr<platform::TTimer> FtmMonitor;
    std::unique_ptr<TWindowContext> FContext;
    std::unique_ptr<TUnexpectedErrorHandler> FErrorHandler;
    std::unique_ptr<TCloudOperations> FCloud;
    std::unique_ptr<TSatOperations> FSat;
    std::unique_ptr<TNfeOperations> FNfe;
    std::string FStatusWriteFailure;
    // The status file's last written text without its times.
    std::string FStatusContent;
};

}  // namespace integrator
