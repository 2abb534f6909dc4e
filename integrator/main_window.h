#pragma once

#include <functional>
#include <memory>
#include <optional>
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
// The window's caption, and the one name the program goes by wherever no other is fixed: message
// boxes without a caption of their own and the tray icon's tooltip.
inline constexpr const char* kWindowCaption = "Lorimax Integrador";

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

    // A job of the session is between its fetch and its posted outcome.
    bool JobRunning() const { return FJobRunning; }

    platform::TTimer& tmBuscaXMLS() { return *FtmBuscaXMLS; }
    platform::TTimer& tmBuscaNFe() { return *FtmBuscaNFe; }
    platform::TTimer& tmContador() { return *FtmContador; }
    platform::TTimer& tmMonitor() { return *FtmMonitor; }

private:
    // The dialogs the window and its collaborators show: the front-end's, with a note in the status
    // file while one waits for the user, so a PIN box left open is not taken for a stalled poller.
    class TUserDialogs : public platform::TDialogs {
    public:
        TUserDialogs(TfrmPrincipal& window, platform::TDialogs& shown) : FWindow(window), FShown(shown) {}
        void MessageBox(const std::string& text, const std::string& caption,
                        platform::TMessageKind kind) override;
        void ShowBalloon(const std::string& title, const std::string& text) override;
        bool PickFile(const std::string& filter, const std::string& initialFolder,
                      const std::string& initialFile, std::string& chosen) override;
        std::optional<int> ChooseItem(const std::string& title, const std::string& text,
                                      const std::vector<std::string>& columns,
                                      const std::vector<std::vector<std::string>>& rows,
                                      int initialRow) override;
        std::optional<std::string> AskSecret(const std::string& title, const std::string& prompt,
                                             bool& remember) override;

    private:
        struct TWaiting {
            explicit TWaiting(TUserDialogs& dialogs);
            ~TWaiting();
            TUserDialogs& FDialogs;
        };
        TfrmPrincipal& FWindow;
        platform::TDialogs& FShown;
        int FDepth = 0;
    };

    // Runs the job of one poller tick: the poller's timer is off for its length, and the session
    // stays as it is until the job has posted its outcome (a stop asked meanwhile waits for that).
    void RunSessionJob(platform::TTimer& poller, const std::function<void()>& job);
    // Ends the running session of the checked mode: the poller off, the login fields back.
    void StopSession();
    // The mode radios follow the session: a mode is changed only while no session runs.
    void SyncModeRadios();
    // True, after telling the user, when a session or a job runs and the mode must stay.
    bool ModeChangeRefused();
    void InitialiseControls();
    std::string DefaultLibraryPath() const;
    bool SessionRunning() const;
    struct TWriteStatusAfterTick {
        explicit TWriteStatusAfterTick(TfrmPrincipal& window) : FWindow(window) {}
        ~TWriteStatusAfterTick();
        TfrmPrincipal& FWindow;
    };

    TEnvironment FEnvironment;
    TUserDialogs FDialogs;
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
    bool FJobRunning = false;
    // "Finalizar" came while a job ran: the session stops once that job is over.
    bool FStopPending = false;
};

}  // namespace integrator
