/*
 * Drives the SAT fiscal device one job at a time. ConfigureSat copies the form state into the
 * client. A journal and a job tracker, created together by StartJournal, record each device call
 * so that a sale is never sent twice. On each tick RunJob first settles results still owed to the
 * cloud service, then fetches the next job and saves its XML. It then either converts and sends
 * the sale or cancels the last one, and answers the job through the tracker. A journal error ends
 * the session through StopForJournal, which drops the journal and tracker, warns the user and
 * throws a silent abort.
 */
#include "integrator/sat_cycle/sat_cycle.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/silent_abort.h"
#include "integrator/main_window.h"
#include "integrator/settings.h"
#include "platform/code_page.h"
#include "platform/date_time.h"
#include "platform/ini_file.h"
#include "platform/utf8_path.h"
#include "sat_client/date_time.h"
#include "sat_client/return_codes.h"
#include "sat_client/sat_types.h"

namespace integrator {
namespace {

// The layout version used when the configured one cannot be read as a number; for example, an
// unreadable fVersaoSAT gives 0.07.
constexpr double kDefaultLayoutVersion = 0.07;
// The return code CheckSatStatus requires before it reads any status fields.
constexpr int kStatusRead = 10000;
// The return code AnswerDeviceCall accepts as an authorised sale.
constexpr int kSaleAuthorised = 6000;
// The return code AnswerDeviceCall accepts as an authorised cancellation.
constexpr int kCancellationAuthorised = 7000;
constexpr const char* kDocumentFolder = "XML_transmitir";
// A rule of 48 dashes that frames each job's lines in the log.
const std::string kSeparator(48, '-');

std::string Now() {
    return platform::FormatDateTime(std::chrono::system_clock::now());
}

// A device's answer in the log: its text as received, then, for a code the catalogue knows, what it
// means and what to do.
void LogDeviceReply(TCommandLog& log, const std::string& line, const std::string& hint) {
    log.AddPlainLine(line);
    if (!hint.empty()) {
        log.AddPlainLine(hint);
    }
}

}  // namespace

TSatCycle::TSatCycle(TWindowContext& context, TCloudOperations& cloud, sat_client::TSatClient& sat)
    : FContext(context),
      FCloud(cloud),
      FSat(sat),
      FConverter(context.State, sat, FNfe, [this] { ConfigureSat(); }) {
    // The client pulls the activation code and the signature through these callbacks. They read
    // the form state when they are called rather than copying it now.
    FSat.OnGetcodigoDeAtivacao = [this](std::string& Chave) { SatClientGetcodigoDeAtivacao(Chave); };
    FSat.OnGetsignAC = [this](std::string& Chave) { SatClientGetsignAC(Chave); };
    FSat.OnMensagemSEFAZ = [this](int ACod, const std::string& AMensagem) {
        SatClientMensagemSEFAZ(ACod, AMensagem);
    };
}

TSatCycle::~TSatCycle() = default;

void TSatCycle::ConfigureSat() {
    TFormState& state = FContext.State;
    TControls& c = state.Controls;
    // The environment flag is copied before the early return, so it follows the server setting
    // even when no signature is set.
    state.FHomologSEFAZ = state.FServidorHomologLorimax;
    // With no signature configured, the rest of the setup is skipped and the client keeps its
    // previous configuration.
    if (state.fAssinatura.empty()) {
        return;
    }
    FSat.Config.XmlSignLib = sat_client::TSSLXmlSignLib::xsMsXml;
    // No binding model chosen means the standard one of every SAT library.
    if (c.cbxModelo.ItemIndex < 1) {
        c.cbxModelo.ItemIndex = static_cast<int>(sat_client::TSatModelo::satDinamico_stdcall);
    }
    FSat.SetModelo(static_cast<sat_client::TSatModelo>(c.cbxModelo.ItemIndex));
    FSat.SetNomeDLL(c.edNomeDLL.Text);
    FSat.Config.ide_numeroCaixa = 1;
    FSat.Config.ide_tpAmb = state.FHomologSEFAZ ? sat_client::TTipoAmbiente::taHomologacao
                                                : sat_client::TTipoAmbiente::taProducao;
    FSat.Config.SetEhUTF8(true);
    FSat.Config.infCFe_versaoDadosEnt =
        sat_client::LerNumeroFlexivel(state.fVersaoSAT, kDefaultLayoutVersion);
    FSat.CFe.IdentarXML = true;
}

void TSatCycle::ReinitSat() {
    ReinitComponent();
    StartJournal();
}

void TSatCycle::ReinitComponent() {
    ConfigureSat();
    // Switching initialisation off and then on makes the client start again with the configuration
    // just applied, even if it was already initialised.
    FSat.SetInicializado(false);
    FSat.SetInicializado(true);
}

void TSatCycle::StartJournal() {
    const std::filesystem::path folder = platform::PathFromUtf8(FContext.ProgramFolder);
    try {
        // The journal and the tracker are made together on the first call and kept afterwards.
        // Later calls only reload the set-aside rule and the retention from integrador.ini, then
        // start a new session.
        if (!FJournal) {
            FJournal = std::make_unique<TSatJournal>(platform::Utf8FromPath(folder / TSatJournal::kFileName));
            FTracker = std::make_unique<TSatJobTracker>(
                *FJournal, FSat, FContext.State, FContext.Log,
                [this](bool success) { return FCloud.PostSatResult(success); });
        }
        const platform::TIniFile ini(platform::Utf8FromPath(folder / "integrador.ini"));
        FJournal->SetSetAsideRule(ReadSetAsideRule(ini));
        FTracker->StartSession(ReadSatCycleSettings(ini).JournalRetentionDays);
    } catch (const EJournalError& error) {
        StopForJournal(error);
    }
}

void TSatCycle::StopForJournal(const EJournalError& error) {
    // The journal is what keeps a sale from going to the device twice; without it the session ends
    // and the shop is told why, instead of selling unrecorded.
    FTracker.reset();
    FJournal.reset();
    const std::string message =
        std::string(error.what()) +
        "\r\nA sessão S@T foi encerrada: nenhuma venda é enviada ao SAT sem o diário.";
    FContext.Log.AddLogLine(error.what());
    StopSat();
    // Restores the start caption, so the user can begin a new session from the form.
    FContext.State.Controls.btIniciar.Caption = kCaptionIniciar;
    FContext.Dialogs.MessageBox(message, "", platform::TMessageKind::Warning);
    // Thrown after the warning has been shown, so the current step ends here.
    throw common::ESilentAbort();
}

void TSatCycle::StopSat() {
    FSat.DesInicializar();
    // Stopping also disables the job-fetch timer, so no tick runs against a device that is no
    // longer initialised.
    FContext.tmBuscaXMLS.SetEnabled(false);
    FContext.Log.AddLogLine("SAT DesInicializado");
    FContext.Shell.ShowLoginFields();
}

void TSatCycle::ApplySatLibrary() {
    TControls& c = FContext.State.Controls;
    try {
        FSat.SetNomeDLL(c.edNomeDLL.Text);
        FSat.SetModelo(
            static_cast<sat_client::TSatModelo>(c.cbxModelo.ItemIndex < 0 ? 0 : c.cbxModelo.ItemIndex));
    } catch (const sat_client::ESatErro&) {
        // If the client rejects the library or the model, the combo box goes back to the model the
        // client still holds, and then the error propagates.
        c.cbxModelo.ItemIndex = static_cast<int>(FSat.Modelo());
        throw;
    }
}

bool TSatCycle::Inicializado() const {
    return FSat.Inicializado();
}

void TSatCycle::CheckSatStatus() {
    TControls& c = FContext.State.Controls;
    std::error_code error;
    // The error_code overload makes an unreachable path count as a missing file instead of
    // throwing.
    if (!std::filesystem::is_regular_file(platform::PathFromUtf8(c.edNomeDLL.Text), error)) {
        FContext.Dialogs.MessageBox("Arquivo da DLL não localizado no caminho informado!", "",
                                    platform::TMessageKind::Information);
        throw common::ESilentAbort();
    }
    // The settings are written before reinitialising, so the device is tried with exactly what the
    // form shows.
    FContext.Shell.WriteSettings();
    ReinitComponent();
    FSat.ConsultarSAT();
    FSat.ConsultarStatusOperacional();
    TCommandLog& log = FContext.Log;
    // Any other code counts as an unreachable device. The reply and its hint go to the log and to
    // a box, and no status lines are written.
    if (FSat.Resposta().codigoDeRetorno != kStatusRead) {
        const std::string text =
            " Verifique a conexão com o equipamento SAT e tente novamente  - : " + FSat.Resposta().RetornoStr;
        LogDeviceReply(log, text, sat_client::ReturnCodeHint(FSat.Resposta().codigoDeRetorno));
        FContext.Dialogs.MessageBox(text, "", platform::TMessageKind::Information);
        return;
    }
    using sat_client::TSatStatus;
    const TSatStatus& status = FSat.Status();
    // Switches to the command log tab, where the status lines below are written.
    c.ActiveTab = TTab::LogComandos;
    FContext.Dialogs.MessageBox("STATUS : " + TSatStatus::EstadoOperacaoToStr(status.ESTADO_OPERACAO), "",
                                platform::TMessageKind::Information);
    log.AddPlainLine("NSERIE.........: " + status.NSERIE);
    log.AddPlainLine("LAN_MAC........: " + status.LAN_MAC);
    log.AddPlainLine("STATUS_LAN.....: " + TSatStatus::StatusLanToStr(status.STATUS_LAN));
    log.AddPlainLine("NIVEL_BATERIA..: " + TSatStatus::NivelBateriaToStr(status.NIVEL_BATERIA));
    log.AddPlainLine("MT_TOTAL.......: " + status.MT_TOTAL);
    log.AddPlainLine("MT_USADA.......: " + status.MT_USADA);
    log.AddPlainLine("DH_ATUAL.......: " + sat_client::FormatDateTime(status.DH_ATUAL));
    log.AddPlainLine("VER_SB.........: " + status.VER_SB);
    log.AddPlainLine("VER_LAYOUT.....: " + status.VER_LAYOUT);
    log.AddPlainLine("ULTIMO_CFe.....: " + status.ULTIMO_CFe);
    log.AddPlainLine("LISTA_INICIAL..: " + status.LISTA_INICIAL);
    log.AddPlainLine("LISTA_FINAL....: " + status.LISTA_FINAL);
    log.AddPlainLine("DH_CFe.........: " + sat_client::FormatDateTime(status.DH_CFe));
    log.AddPlainLine("DH_ULTIMA......: " + sat_client::FormatDateTime(status.DH_ULTIMA));
    log.AddPlainLine("CERT_EMISSAO...: " + sat_client::FormatDate(status.CERT_EMISSAO));
    log.AddPlainLine("CERT_VENCIMENTO: " + sat_client::FormatDate(status.CERT_VENCIMENTO));
    log.AddPlainLine("ESTADO_OPERACAO: " + TSatStatus::EstadoOperacaoToStr(status.ESTADO_OPERACAO));
}

void TSatCycle::RunJob() {
    TFormState& state = FContext.State;
    FContext.Log.SetStatusLine("Buscando CFe...");
    // Lets the window repaint the status line before the work below, which can take a while.
    FContext.Loop.ProcessMessages();
    // This also rebuilds the journal after StopForJournal dropped it on an earlier tick.
    if (!FTracker) {
        StartJournal();
    }
    // However the tick ends (no job is a silent abort), the status file counts the journal after it.
    const TCountAfterTick count(*this);
    try {
        // Results still owed to the service go before new jobs; a service out of reach ends the tick.
        if (!FTracker->ResolvePending()) {
            return;
        }
        FCloud.FetchSatJob();
        // A job id below 1 means the service had no job to give.
        if (state.aSAT_id < 1) {
            FContext.Log.SetStatusLine("Nenhum CFe encontrado para a transmissão");
        } else if (FTracker->AnswerKnownJob()) {
            // Already answered by the device: its stored result went to the service again.
        } else if (state.aCancelamentoSAT) {
            // The document is saved for cancellations too, before the device is called.
            SaveSatDocument();
            CancelLastSale();
        } else {
            SaveSatDocument();
            // When the conversion fails, nothing reaches the device.
            if (FConverter.ConvertNfeToCfe()) {
                FContext.Log.SetStatusLine("Enviando novo CFe...");
                FContext.Loop.ProcessMessages();
                SendSale();
            } else {
                AnswerUnconvertedSale();
            }
        }
    } catch (const EJournalError& error) {
        StopForJournal(error);
    }
    // Skipped when an exception leaves the try block.
    FContext.Loop.ProcessMessages();
}

TSatCycle::TCountAfterTick::~TCountAfterTick() {
    // A destructor must not throw, least of all during unwinding, so any error from the count is
    // swallowed.
    try {
        FCycle.CountJournal();
    } catch (const std::exception&) {
        // A journal that fails here fails the next tick too, where it stops the session with its message.
    }
}

void TSatCycle::CountJournal() {
    if (!FJournal) {
        return;
    }
    FContext.State.Run.TakeCounts(FJournal->CountsUnlessChanged());
}

void TSatCycle::NoteJob(const std::string& outcome) {
    TFormState& state = FContext.State;
    // The last job is identified with the same record id the journal builds from the job id and
    // the cancellation flag.
    state.Run.LastJob = TSatJournal::RecordId(state.aSAT_id, state.aCancelamentoSAT);
    state.Run.LastJobOutcome = outcome;
    state.Run.LastJobAt = NowMs();
}

void TSatCycle::SaveSatDocument() {
    TFormState& state = FContext.State;
    // A text without an NF-e leaves the list empty, so the conversion refuses it instead of reusing
    // the previous sale's document.
    FNfe.NotasFiscais.Clear();
    FNfe.NotasFiscais.LoadFromString(state.aXML);

    const std::filesystem::path folder = platform::PathFromUtf8(FContext.ProgramFolder) / kDocumentFolder;
    std::filesystem::create_directories(folder);
    // For example, job 42 is written to XML_transmitir/42.xml in the program folder, replacing any
    // earlier file of that name.
    const std::filesystem::path file = folder / (std::to_string(state.aSAT_id) + ".xml");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The file holds the XML converted from UTF-8 to the ANSI code page, not the text as received.
    out << platform::Utf8ToAnsi(state.aXML);
    out.close();
    // The check comes after close, so a failed write or flush is reported. A file that failed to
    // open also ends up here, because its failed state carries through.
    if (!out) {
        throw std::runtime_error("Não foi possível gravar o arquivo " + platform::Utf8FromPath(file));
    }
}

void TSatCycle::SendSale() {
    TFormState& state = FContext.State;
    TCommandLog& log = FContext.Log;
    // Reset first, so a failed or unresolved call never leaves the previous job's success flag in
    // place.
    state.FTransmitiu = false;
    const std::string started = Now();
    // The device call runs inside the tracker, which reports whether the device answered. The
    // timestamps on either side bracket the call.
    const TCallOutcome outcome = FTracker->CallDevice([this] { FSat.EnviarDadosVenda(); });
    const std::string finished = Now();
    log.AddPlainLine(kSeparator);
    log.AddPlainLine("Iniciado transmissão em: " + started);
    log.AddPlainLine("SatID = " + std::to_string(state.aSAT_id));
    log.AddPlainLine("Finalizado em: " + finished);
    AnswerDeviceCall(outcome, kSaleAuthorised);
}

void TSatCycle::CancelLastSale() {
    TFormState& state = FContext.State;
    TCommandLog& log = FContext.Log;
    state.FTransmitiu = false;
    const std::string started = Now();
    // Goes through the tracker just as a sale does, so a cancellation gets the same journal
    // protection against a repeated call.
    const TCallOutcome outcome = FTracker->CallDevice([this] { FSat.CancelarUltimaVenda(); });
    const std::string finished = Now();
    log.AddPlainLine(kSeparator);
    log.AddPlainLine("XML CANCELAMENTO");
    log.AddPlainLine("Iniciado transmissão em: " + started);
    log.AddPlainLine("SatID = " + std::to_string(state.aSAT_id));
    log.AddPlainLine("Finalizado em: " + finished);
    AnswerDeviceCall(outcome, kCancellationAuthorised);
}

void TSatCycle::AnswerDeviceCall(TCallOutcome outcome, int code) {
    TFormState& state = FContext.State;
    TCommandLog& log = FContext.Log;
    const std::string& reply = FTracker->DeviceReply();
    if (outcome == TCallOutcome::Unresolved) {
        // Whether the device emitted the document is not known yet: nothing is posted, and the job
        // is never sent again until the device has told what became of its session.
        LogDeviceReply(log, reply, sat_client::ReplyHint(reply));
        log.AddPlainLine("Resposta do SAT não confirmada: a sessão será consultada no próximo ciclo");
        log.AddPlainLine(kSeparator);
        NoteJob("resposta do SAT não confirmada");
        return;
    }
    // Success needs both a device answer and the exact expected code. For example, a sale answered
    // with the cancellation code still counts as a failure.
    if (outcome == TCallOutcome::Answered && FSat.Resposta().codigoDeRetorno == code) {
        // The flag asks the tracker for the cancellation document when the expected code is the
        // cancellation one.
        state.AXML_Retorno = FTracker->AuthorisedDocument(code == kCancellationAuthorised);
        state.FTransmitiu = true;
    } else {
        // Failures are recorded as the device reply with the prefix FALHA:.
        state.AXML_Retorno = "FALHA:" + reply;
        LogDeviceReply(log, reply, sat_client::ReplyHint(reply));
    }
    NoteJob(state.FTransmitiu ? "autorizado pelo SAT" : "não autorizado: " + reply);
    // The result goes to the tracker, which was built with the cloud's PostSatResult as its way of
    // posting results.
    FTracker->AnswerJob(state.FTransmitiu, reply);
    log.AddPlainLine(kSeparator);
}

void TSatCycle::AnswerUnconvertedSale() {
    // The SAT component still holds the previous sale's CF-e: sending now would emit that sale a
    // second time. The job is answered as a failed sale, so the shop sees why and the queue moves on.
    TFormState& state = FContext.State;
    TCommandLog& log = FContext.Log;
    // Cleared first, so this job never reports the previous job's success.
    state.FTransmitiu = false;
    const std::string reason = "CF-e não enviado ao SAT: " + FConverter.LastError();
    state.AXML_Retorno = "FALHA:" + reason;
    log.AddPlainLine(kSeparator);
    log.AddPlainLine("SatID = " + std::to_string(state.aSAT_id));
    log.AddPlainLine(reason);
    NoteJob(reason);
    // The reply is empty because the device was never called for this job.
    FTracker->AnswerJob(false, "");
    log.AddPlainLine(kSeparator);
}

void TSatCycle::SatClientGetcodigoDeAtivacao(std::string& Chave) {
    // The form stores the code as UTF-8, and it is converted to the ANSI code page before it goes
    // to the client.
    Chave = platform::Utf8ToAnsi(FContext.State.fCodigoAtivacao);
}

void TSatCycle::SatClientGetsignAC(std::string& Chave) {
    Chave = platform::Utf8ToAnsi(FContext.State.fAssinatura);
}

void TSatCycle::SatClientMensagemSEFAZ(int ACod, const std::string& AMensagem) {
    // The box shows the code, a hyphen and the message; for example, code 5 with message X shows
    // as "5-X".
    FContext.Dialogs.MessageBox(std::to_string(ACod) + "-" + AMensagem, "", platform::TMessageKind::Warning);
}

}  // namespace integrator
