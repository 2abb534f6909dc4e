#include "integrator/nfe_cycle/nfe_cycle.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/silent_abort.h"
#include "integrator/cloud/cloud_client.h"
#include "integrator/conversion/text_helpers.h"
#include "integrator/journal/sat_job_tracker.h"
#include "integrator/main_window.h"
#include "integrator/settings.h"
#include "nfe/nfe_exception.h"
#include "platform/credential_store.h"
#include "platform/date_time.h"
#include "platform/ini_file.h"
#include "platform/utf8_path.h"

namespace integrator {

namespace {

constexpr const char* kDocumentFolder = "XML_transmitir";
const std::string kSeparator(48, '-');
constexpr const char* kNfeNamespaceInBraces = "{http://www.portalfiscal.inf.br/nfe}";
constexpr const char* kShortJustification =
    "Obrigatório, mínimo 15 caracteres - Não informe caracteres especiais.";

std::string Now() {
    return platform::FormatDateTime(std::chrono::system_clock::now());
}

// `IntToStrZero`: the decimal text padded on the left with zeros to `width`, or cut to its first
// `width` characters when longer.
std::string IntToStrZero(std::int64_t value, size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    } else {
        text.resize(width);
    }
    return text;
}

// A whole decimal number and nothing else; false for anything else (an empty text included).
bool ParseInteger(const std::string& text, std::int64_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return !text.empty() && error == std::errc() && end == last;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

constexpr const char* kCancellationEvent = "110111";
constexpr const char* kCorrectionEvent = "110110";

bool EventAccepted(int cStat) {
    // 155: a cancellation accepted after its deadline is a cancellation all the same.
    return cStat == 135 || cStat == 155;
}

// An event's lot number as the component takes it: the lot text read as a number.
std::int64_t LotNumber(const std::string& lot) {
    std::int64_t value = 0;
    if (!ParseInteger(lot, value)) {
        throw nfe::ENfeException("Número de lote inválido: " + lot);
    }
    return value;
}

// A correction letter's sequence as it is sent: the component numbers a missing or zero one as the
// first letter.
int CorrectionSequence(const std::string& text) {
    std::int64_t sequence = 0;
    return ParseInteger(text, sequence) && sequence > 0 && sequence <= 99 ? static_cast<int>(sequence) : 1;
}

// A document address the program may fetch: https with a host, and nothing a request line could not
// carry. Anything else can never be downloaded, however often it is tried.
bool UsableDocumentAddress(const std::string& url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size()) {
        return false;
    }
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) {
            return false;
        }
    }
    const char first = url[kScheme.size()];
    if (first == '/' || first == '?' || first == '#') {
        return false;
    }
    for (const char ch : url) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

TNfeCycle::TNfeCycle(TWindowContext& context, TCloudOperations& cloud, nfe::TNfeComponent& component,
                     TNfeSettings settings)
    : FContext(context),
      FCloud(cloud),
      FComponent(component),
      FSettings(std::move(settings)),
      FTokenPin(context),
      FExpiry(context, [this] { return FComponent.ListarCertificados(); }) {
    FComponent.OnLog = [this](const std::string& text) { FContext.Log.AddLogLine(text); };
    FComponent.OnPedirPIN = [this](const std::string& what) { return FTokenPin.Ask(what); };
    FComponent.OnAvisoPIN = [this](const std::string& token, const nfe::TPinFlags& flags) {
        FTokenPin.Notice(token, flags);
    };
    FComponent.OnResultadoPIN = [this](const std::string& token, nfe::TPinOutcome outcome) {
        FTokenPin.Outcome(token, outcome);
    };
    FComponent.OnPedirSenhaPFX = [this](const std::string&) -> std::optional<std::string> {
        return platform::TCredentialStore(FContext.ProgramFolder, "pfx").ReadPassword();
    };
}

TNfeCycle::~TNfeCycle() = default;

std::vector<nfe::TCertificateInfo> TNfeCycle::ListCertificates() {
    nfe::TConfiguracoes& config = FComponent.Configuracoes;
    config.Certificados.ModuloPKCS11 = FSettings.Pkcs11Module;
    config.Certificados.ArquivoPFX = FSettings.Pkcs12File;
    return FComponent.ListarCertificados();
}

void TNfeCycle::ConfigureNfe() {
    TFormState& state = FContext.State;
    const TControls& c = state.Controls;
    nfe::TConfiguracoes& config = FComponent.Configuracoes;
    const std::filesystem::path folder = platform::PathFromUtf8(FContext.ProgramFolder);

    config.Geral.VersaoDF = nfe::TVersaoDF::ve400;
    const bool homologacao = c.rgAmbiente.ItemIndex == 1;
    config.WebServices.Ambiente = homologacao ? nfe::TAmbiente::taHomologacao : nfe::TAmbiente::taProducao;
    config.Certificados.NumeroSerie = c.edtNumCertificado.Text;
    config.Certificados.ModuloPKCS11 = FSettings.Pkcs11Module;
    config.Certificados.ArquivoPFX = FSettings.Pkcs12File;
    config.Arquivos.AdicionarLiteral = true;
    config.Geral.Salvar = true;
    config.Arquivos.Salvar = true;
    config.Arquivos.PathNFe = platform::Utf8FromPath(folder / "logNF" / "NF");
    config.Arquivos.PathInu = platform::Utf8FromPath(folder / "logNF");
    config.Arquivos.PathEvento = platform::Utf8FromPath(folder / "logNF");
    config.Arquivos.PathSalvar = platform::Utf8FromPath(folder / "logNF");
    config.Arquivos.PathSchemas = platform::Utf8FromPath(folder / "Schemas");
    config.Geral.IdCSC = c.edtIDCSC.Text;
    config.Geral.CSC = c.edtCSC.Text;
    std::string qrCodeWarning;
    const bool csc = !c.edtIDCSC.Text.empty() && !c.edtCSC.Text.empty();
    config.Geral.VersaoQRCode = ChooseQRCodeVersion(FSettings.QRCodeVersion, csc, qrCodeWarning) == 3
                                    ? nfe::TVersaoQRCode::veqr300
                                    : nfe::TVersaoQRCode::veqr200;
    if (!qrCodeWarning.empty()) {
        FContext.Log.AddLogLine(qrCodeWarning);
    }
    config.Geral.SSLLib = nfe::TSSLLib::libCapicom;
    config.WebServices.ArquivoEnderecos = platform::Utf8FromPath(folder / "nfe_services.ini");
    config.WebServices.CAFile = FSettings.CAFile;
    config.WebServices.LimitarTLS12 = FSettings.LimitTls12;
    config.WebServices.TimeoutConexao = static_cast<int>(FSettings.ConnectTimeoutSeconds);
    config.WebServices.TimeoutLeitura = static_cast<int>(FSettings.ReadTimeoutSeconds);
    config.WebServices.TimeoutTotal = static_cast<int>(FSettings.TotalTimeoutSeconds);
    config.WebServices.Tentativas = FSettings.LotQueries;
    config.WebServices.IntervaloTentativas = FSettings.LotQueryIntervalMs;
    if (!state.FUF.empty()) {
        config.WebServices.UF = state.FUF;
    }
    state.FHomologSEFAZ = homologacao;
    FContext.Log.AddLogLine(homologacao ? "NF-e em Homologação." : "NF-e em Produção.");
    FTokenPin.SessionStarted();
}

TNfeJournal& TNfeCycle::Journal() {
    if (!FJournal) {
        FJournal =
            std::make_unique<TNfeJournal>(platform::JoinPath(FContext.ProgramFolder, "nfe_journal.db"));
        FJournal->Prune(FSettings.JournalRetentionDays);
        const platform::TIniFile ini(platform::JoinPath(FContext.ProgramFolder, "integrador.ini"));
        FJournal->SetSetAsideRule(ReadSetAsideRule(ini));
    }
    return *FJournal;
}

void TNfeCycle::CountJournal() {
    if (!FJournal) {
        return;
    }
    FContext.State.Run.TakeCounts(FJournal->CountsUnlessChanged());
}

TNfeCycle::TCountAfterTick::~TCountAfterTick() {
    try {
        FCycle.CountJournal();
    } catch (const std::exception&) {
        // The next tick meets the same journal failure where it is reported.
    }
}

TNfeJournalEntry TNfeCycle::JournalEntry() const {
    const TFormState& state = FContext.State;
    TNfeJournalEntry entry;
    entry.JobKey = JobKey();
    entry.NfeId = state.FNFE_id;
    entry.Action = state.FAction;
    entry.Justification = state.FJustificativa;
    entry.PrintDanfe = !state.FPrintDANFE.empty();
    return entry;
}

std::string TNfeCycle::JobKey() const {
    const TFormState& state = FContext.State;
    if (state.FNFE_id < 1 && state.FAction == "invalidate") {
        return "invalidate:" + state.FNFe_modelo + ":" + state.FNFe_serie + ":" +
               std::to_string(state.FFaixaInicial) + ":" + std::to_string(state.FFaixaFinal);
    }
    // Each correction letter of a document is a job of its own: a second letter is never answered
    // with the first one's registration.
    if (state.FAction == "correction") {
        return "correction:" + std::to_string(state.FNFE_id) + ":" +
               std::to_string(CorrectionSequence(state.FnSeqEvento));
    }
    return state.FAction + ":" + std::to_string(state.FNFE_id);
}

bool TNfeCycle::PostPending() {
    TFormState& state = FContext.State;
    // One count tells an idle tick there is nothing to look for.
    if (Journal().Counts().Pending == 0) {
        return true;
    }
    for (const TNfeJournalEntry& entry : Journal().DuePosts()) {
        state.FNFE_id = entry.NfeId;
        state.FAction = entry.Action;
        state.FJustificativa = entry.Justification;
        state.FPrintDANFE = entry.PrintDanfe ? "true" : "";
        state.AXML_Retorno = entry.ResultText;
        FContext.Log.AddLogLine("Reenviando resultado pendente do job NF-e " + entry.JobKey + " (tentativa " +
                                std::to_string(entry.PostAttempts + 1) + ")");
        if (!Post(entry.JobKey, entry.Success)) {
            state.FNFE_id = 0;
            state.FAction.clear();
            return false;
        }
    }
    state.FNFE_id = 0;
    state.FAction.clear();
    return true;
}

bool TNfeCycle::AnswerKnownJob() {
    // A consultation is a question about now: an earlier answer is no answer to it.
    if (FContext.State.FAction == "consult") {
        return false;
    }
    const std::optional<TNfeJournalEntry> entry = Journal().Find(JobKey());
    // Only a success is final: a failure may pass on a new try (a token plugged in, the authoriser
    // back), and a call whose outcome never came is settled by the action itself.
    if (!entry || entry->State == TJobState::Sending || !entry->Success) {
        return false;
    }
    FContext.Log.AddLogLine("Job NF-e " + entry->JobKey + " já concluído: resultado registrado reenviado.");
    FContext.State.FTransmitiu = true;
    FContext.State.AXML_Retorno = entry->ResultText;
    AnswerJob();
    return true;
}

void TNfeCycle::AnswerJob() {
    TFormState& state = FContext.State;
    const std::string key = JobKey();
    if (!Journal().Find(key)) {
        Journal().BeginCall(JournalEntry());
    }
    Journal().RecordAnswer(key, state.FTransmitiu, state.AXML_Retorno);
    state.Run.LastJob = TNfeJournal::RecordId(key);
    state.Run.LastJobOutcome = state.FTransmitiu ? "concluído" : "falhou: " + state.AXML_Retorno;
    state.Run.LastJobAt = NowMs();
    // A result the service could not take stays in the journal and goes again before the next job.
    Post(key, state.FTransmitiu);
}

bool TNfeCycle::Post(const std::string& key, bool success) {
    TFormState& state = FContext.State;
    const std::string recordId = TNfeJournal::RecordId(key);
    bool accepted = false;
    state.LastPostRefusal.clear();
    try {
        accepted = FCloud.PostNfeResult(success);
    } catch (const std::exception& error) {
        Journal().MarkPostFailed(key);
        state.Run.LastPostOutcome = recordId + ": serviço fora de alcance (" + error.what() + ")";
        FContext.Log.AddLogLine("Resultado do job NF-e " + key + " não entregue: " + error.what());
        return false;
    }
    if (accepted) {
        Journal().MarkPosted(key);
        state.Run.LastPostOutcome = recordId + ": aceito pelo serviço";
        return true;
    }
    const std::string refusal =
        state.LastPostRefusal.empty() ? "recusado pelo serviço" : state.LastPostRefusal;
    state.Run.LastPostOutcome = recordId + ": recusado pelo serviço (" + refusal + ")";
    if (Journal().MarkPostFailed(key, refusal)) {
        FContext.Log.AddLogLine(SetAsideWarning(recordId, refusal));
    }
    return true;
}

void TNfeCycle::AnswerFailure(const std::string& reason) {
    TFormState& state = FContext.State;
    state.FTransmitiu = false;
    state.AXML_Retorno = "FALHA:" + NfeErrorText(reason);
    FContext.Log.AddPlainLine(EscapeControlCharacters(state.AXML_Retorno));
    AnswerJob();
}

void TNfeCycle::RunJob() {
    try {
        RunJobSteps();
    } catch (const EJournalError& error) {
        StopForJournal(error);
    }
}

void TNfeCycle::StopForJournal(const EJournalError& error) {
    // The journal is what keeps a document from going to the authoriser twice and an authorisation
    // from being lost: without it the session ends and the shop is told which file failed, instead
    // of a new error every minute.
    FJournal.reset();
    FContext.Log.AddLogLine(error.what());
    FContext.tmBuscaNFe.SetEnabled(false);
    FContext.State.Controls.btIniciar.Caption = kCaptionIniciar;
    FContext.Shell.ShowLoginFields();
    FContext.Log.SetStatusLine("Sessão NF-e encerrada: diário de jobs NF-e indisponível");
    FContext.Dialogs.MessageBox(
        std::string(error.what()) +
            "\r\nA sessão NF-e foi encerrada: nenhum documento é enviado à SEFAZ sem o diário.",
        "", platform::TMessageKind::Warning);
    throw common::ESilentAbort();
}

void TNfeCycle::SettleOpenCalls() {
    // A call an earlier run left without its outcome (killed, power cut) is settled by asking the
    // authoriser, as the S@T side asks the device: its result then goes to the service with the
    // pending ones, instead of waiting for the service to offer the job again.
    for (const TNfeJournalEntry& entry : Journal().Unresolved()) {
        try {
            SettleOpenCall(entry);
        } catch (const EJournalError&) {
            throw;
        } catch (const std::exception& error) {
            FContext.Log.AddLogLine("Job NF-e " + entry.JobKey +
                                    " sem resposta da chamada anterior: consulta falhou (" + error.what() +
                                    "); resolvido quando o job voltar.");
        }
    }
}

void TNfeCycle::SettleOpenCall(const TNfeJournalEntry& entry) {
    // A range has no key to consult, and an entry from before keys were recorded has none either: the
    // job itself settles them when the service offers it again.
    if (entry.DocumentKey.size() != 44 || entry.Action == "invalidate") {
        return;
    }
    FComponent.NotasFiscais.Clear();
    FComponent.Consultar(entry.DocumentKey, nfe::SignatureDigest(entry.SignedDocument));
    const nfe::TRetConsSitNFe& situation = FComponent.WebServices.Consulta.Retorno;
    const std::string& key = entry.DocumentKey;
    bool success = false;
    std::string result;
    std::string said;
    if (entry.Action == "consult") {
        success = true;
        result = FComponent.WebServices.Consulta.RetornoWS;
    } else if (entry.Action == "transmission") {
        const bool known = situation.TemProtocolo;
        if (known && (situation.protNFe.cStat == 100 || situation.protNFe.cStat == 150) &&
            !situation.protNFe.nProt.empty()) {
            success = true;
            result = entry.SignedDocument;
            said = AuthorisedLine(key, situation.protNFe.nProt);
        } else if (known) {
            result = "NF-e " + key + " não autorizada pela SEFAZ após transmissão interrompida (" +
                     std::to_string(situation.protNFe.cStat) + " - " + situation.protNFe.xMotivo + ")";
        } else {
            // Not known (yet): a lot may still be in processing. The job's return consults again
            // before anything is sent, so nothing is decided on this answer.
            FContext.Log.AddLogLine("Job NF-e " + entry.JobKey + ": NF-e " + key +
                                    " ainda desconhecida da SEFAZ; resolvido quando o job voltar.");
            return;
        }
    } else if (entry.Action == "cancel" || entry.Action == "correction") {
        const bool correction = entry.Action == "correction";
        const int sequence =
            correction ? CorrectionSequence(entry.JobKey.substr(entry.JobKey.rfind(':') + 1)) : 0;
        for (const nfe::TRetInfEvento& event : situation.procEventoNFe) {
            if (event.tpEvento == (correction ? kCorrectionEvent : kCancellationEvent) &&
                EventAccepted(event.cStat) &&
                (!correction || (event.nSeqEvento == sequence && event.xCorrecao == entry.Justification))) {
                success = true;
                result = event.XML;
                said = EventLine(event);
            }
        }
        if (!success) {
            result = std::string(correction ? "CC-e" : "Cancelamento") + " da NF-e " + key +
                     " não registrado na SEFAZ após envio interrompido";
        }
    } else {
        return;
    }
    if (!success) {
        result = "FALHA:" + NfeErrorText(result);
    }
    Journal().RecordAnswer(entry.JobKey, success, result);
    FContext.Log.AddLogLine("Job NF-e " + entry.JobKey +
                            ": chamada interrompida resolvida pela consulta à SEFAZ" +
                            (success ? "." : ": " + result));
    if (!said.empty()) {
        FContext.Log.AddLogLine(said);
    }
}

void TNfeCycle::ReportUnanswerableJob() {
    TFormState& state = FContext.State;
    // The service sent a job without an id the result could name: it cannot be answered and stays
    // first in the queue. Said once per job (with an error event, through the unexpected-error path),
    // not on every tick.
    const std::string identity = state.FAction + "\n" + state.aNfe_key + "\n" + state.aXML;
    if (!FUnanswerableJobs.insert(identity).second) {
        return;
    }
    state.Run.UnanswerableJobs = static_cast<int>(FUnanswerableJobs.size());
    std::string message = "Job NF-e sem nfe_id válido (ação \"" + state.FAction + "\"";
    if (!state.aNfe_key.empty()) {
        message += ", chave " + state.aNfe_key;
    }
    message += "): não pode ser respondido e bloqueia a fila NF-e até o serviço removê-lo.";
    FContext.Log.AddLogLine(message);
    throw std::runtime_error(message);
}

void TNfeCycle::RunJobSteps() {
    TFormState& state = FContext.State;
    TCommandLog& log = FContext.Log;
    log.SetStatusLine("Buscando NF-e ou NFC-e...");
    FContext.Loop.ProcessMessages();
    // However the tick ends (a job-less fetch may end it silently), the status file counts the journal.
    const TCountAfterTick count(*this);
    // Results still owed to the service go before new jobs; a service out of reach ends the tick.
    if (!PostPending()) {
        return;
    }
    FExpiry.Check(FComponent.Configuracoes.Certificados.NumeroSerie);
    // Every job needs the key (an authoriser's TLS too), and so does settling the calls an earlier run
    // left open: while the token waits for a new PIN the jobs stay in the service's queue.
    if (!FTokenPin.ReadyToSign()) {
        return;
    }
    if (!FOpenCallsSettled) {
        SettleOpenCalls();
        FOpenCallsSettled = true;
    }
    try {
        FCloud.FetchNfeJob();
    } catch (const common::ESilentAbort&) {
        if (!state.FAction.empty()) {
            ReportUnanswerableJob();
        }
        throw;
    }
    if (!state.FAction.empty() && state.FAction != "transmission") {
        ApplyTimeZone("");
    }
    if (state.FNFE_id >= 1) {
        if (!AnswerKnownJob()) {
            // A job that can never be downloaded (an address that is no https address, a refusal, a
            // document over the size limit) is answered: asking again every minute would only stall
            // the queue behind it. A network failure ends the tick; the job comes back.
            const auto unusable = [&](const std::string& reason) {
                AnswerFailure(reason);
                state.FNFE_id = 0;
                FContext.Loop.ProcessMessages();
            };
            if (!UsableDocumentAddress(state.aXML)) {
                unusable("Endereço do XML da NF-e inválido (é preciso um endereço https): \"" + state.aXML +
                         "\"");
                return;
            }
            try {
                DownloadNfeDocument();
            } catch (const ERemoteCallError& error) {
                if (error.Kind() == ERemoteCallError::TKind::Transport) {
                    throw;
                }
                unusable(std::string("Não foi possível baixar o XML da NF-e: ") + error.what());
                return;
            }
            if (state.FAction == "transmission") {
                ApplyTimeZone(ReadDocumentTimeZone());
            }
            LoadNfeDocument();
            if (FComponent.NotasFiscais.Count() == 0) {
                AnswerFailure("XML da NF-e não pôde ser carregado: " + FComponent.NotasFiscais.LastError());
            } else if (state.FAction == "transmission") {
                log.SetStatusLine("Transmitindo NF-e / NFc-e...");
                TransmitNfe();
            } else if (state.FAction == "cancel") {
                log.SetStatusLine("Cancelando NF-e / NFc-e...");
                CancelNfe();
            } else if (state.FAction == "consult") {
                log.SetStatusLine("Consultando NF-e / NFc-e...");
                ConsultNfe();
            } else if (state.FAction == "correction") {
                log.SetStatusLine("Emitindo Carta de correção NF-e / NFc-e...");
                SendCorrectionLetter();
            } else {
                AnswerFailure("Ação desconhecida: " + state.FAction);
            }
        }
        state.FNFE_id = 0;
    } else if (state.FAction == "invalidate") {
        if (!AnswerKnownJob()) {
            log.SetStatusLine("Inutilizando NF-e / NFC-e...");
            InvalidateNumbers();
        }
    } else {
        log.SetStatusLine("Nenhuma NF encontrada para a transmissão");
    }
    FContext.Loop.ProcessMessages();
}

std::string TNfeCycle::NfeDocumentPath() const {
    const std::filesystem::path folder = platform::PathFromUtf8(FContext.ProgramFolder) / kDocumentFolder;
    std::filesystem::create_directories(folder);
    return platform::Utf8FromPath(folder / (std::to_string(FContext.State.FNFE_id) + ".xml"));
}

void TNfeCycle::DownloadNfeDocument() {
    const std::string path = NfeDocumentPath();
    std::error_code error;
    if (std::filesystem::exists(platform::PathFromUtf8(path), error) &&
        !std::filesystem::remove(platform::PathFromUtf8(path), error)) {
        throw std::runtime_error("Erro ao apagar: " + path);
    }
    FCloud.DownloadDocument(FContext.State.aXML, path);
}

std::string TNfeCycle::ReadDocumentTimeZone() const {
    std::ifstream file(platform::PathFromUtf8(NfeDocumentPath()), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t open = text.find("<dhEmi>");
    if (open == std::string::npos) {
        return {};
    }
    const size_t close = text.find("</dhEmi>", open);
    if (close == std::string::npos) {
        return {};
    }
    // "2026-03-10T14:05:00-03:00": the offset is the six characters from the twentieth.
    const std::string value = text.substr(open + 7, close - open - 7);
    return value.size() > 19 ? value.substr(19, 6) : std::string();
}

void TNfeCycle::ApplyTimeZone(const std::string& offset) {
    const std::string trimmed = Trim(offset);
    nfe::TTimeZoneConf& zone = FComponent.Configuracoes.WebServices.TimeZone;
    if (!trimmed.empty()) {
        zone.Modo = nfe::TTimeZoneModo::tzManual;
        zone.Offset = trimmed;
        FContext.Log.AddLogLine("TMZ = " + trimmed);
    } else {
        zone.Modo = nfe::TTimeZoneModo::tzSistema;
        FContext.Log.AddLogLine("TMZ = Local");
    }
}

void TNfeCycle::LoadNfeDocument() {
    FComponent.NotasFiscais.Clear();
    FComponent.NotasFiscais.LoadFromFile(platform::PathFromUtf8(NfeDocumentPath()));
}

void TNfeCycle::ChooseDocumentModel(bool documentMayDecide) {
    bool nfce = FContext.State.FNFe_modelo == "65";
    if (!nfce && documentMayDecide) {
        for (int i = 0; i < FComponent.NotasFiscais.Count(); ++i) {
            nfce = nfce || FComponent.NotasFiscais.Items(i).NFe.Ide.mod == 65;
        }
    }
    FComponent.Configuracoes.Geral.ModeloDF = nfce ? nfe::TModeloDF::moNFCe : nfe::TModeloDF::moNFe;
    const TControls& c = FContext.State.Controls;
    if (nfce && (c.edtIDCSC.Text.empty() || c.edtCSC.Text.empty())) {
        TCommandLog& log = FContext.Log;
        log.AddLogLine("**************");
        log.AddLogLine("ATENÇÃO:");
        log.AddLogLine(
            "Id Token e CSC Token não estão preenchidos, por favor preencha os mesmos no Integrador e teste "
            "novamente.");
        log.AddLogLine("**************");
    }
}

std::string TNfeCycle::NfeErrorText(const std::string& text) {
    std::string result;
    const std::string marker = kNfeNamespaceInBraces;
    for (size_t at = 0; at < text.size();) {
        bool match = at + marker.size() <= text.size();
        for (size_t i = 0; match && i < marker.size(); ++i) {
            const auto lower = [](char ch) {
                return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
            };
            match = lower(text[at + i]) == marker[i];
        }
        if (match) {
            at += marker.size();
            continue;
        }
        if (text[at] != '\'' && text[at] != '"') {
            result += text[at];
        }
        ++at;
    }
    return result;
}

std::string TNfeCycle::TransmissionLot(int modelo, int serie, std::int64_t numero) {
    return IntToStrZero(modelo, 8) + IntToStrZero(serie, 1) + IntToStrZero(numero, 1);
}

std::string TNfeCycle::CancellationLot(int modelo, int serie, std::int64_t numero) {
    const std::string joined = std::to_string(modelo) + std::to_string(serie) + std::to_string(numero);
    std::int64_t value = 0;
    // 64 bits: real nine-digit numbers with model and series fit.
    if (!ParseInteger(joined, value)) {
        throw nfe::ENfeException("Lote de cancelamento fora do intervalo: " + joined);
    }
    return IntToStrZero(value, 10);
}

void TNfeCycle::RunAction(const char* label, const std::function<void()>& steps) {
    TFormState& state = FContext.State;
    TCommandLog& log = FContext.Log;
    FContext.Loop.ProcessMessages();
    state.FTransmitiu = false;
    FEventRefusal = false;
    FOutcomeLine.clear();
    const std::string started = Now();
    try {
        steps();
    } catch (const EJournalError&) {
        throw;
    } catch (const std::exception& error) {
        state.FTransmitiu = false;
        // Whatever the refusal read before, this failure is the program's own and says "FALHA:".
        FEventRefusal = false;
        state.AXML_Retorno = NfeErrorText(error.what());
    }
    const std::string finished = Now();
    log.AddPlainLine(kSeparator);
    log.AddPlainLine(label + started);
    log.AddPlainLine("NF ID = " + std::to_string(state.FNFE_id));
    log.AddPlainLine("Finalizado em: " + finished);
    if (!state.FTransmitiu && state.AXML_Retorno.rfind("FALHA:", 0) != 0 && !FEventRefusal) {
        state.AXML_Retorno = "FALHA:" + state.AXML_Retorno;
    }
    if (!state.FTransmitiu) {
        log.AddPlainLine(EscapeControlCharacters(state.AXML_Retorno));
    }
    log.AddPlainLine(kSeparator);
    if (state.FTransmitiu && !FOutcomeLine.empty()) {
        log.AddLogLine(FOutcomeLine);
    }
    AnswerJob();
}

std::optional<std::string> TNfeCycle::AuthorisationAtTheAuthoriser(const nfe::TNotaFiscal& nota,
                                                                   const std::string& digest) {
    // The consultation's own answer decides: a protocol loaded with the document proves nothing. A
    // protocol for another key, or for another document under this key, is refused by `Consultar`.
    FComponent.Consultar(nota.Chave(), digest);
    const nfe::TProtNFe& protocol = FComponent.WebServices.Consulta.Retorno.protNFe;
    if (FComponent.WebServices.Consulta.Retorno.TemProtocolo &&
        (protocol.cStat == 100 || protocol.cStat == 150) && !protocol.nProt.empty()) {
        return protocol.nProt;
    }
    return std::nullopt;
}

std::string TNfeCycle::AuthorisedLine(const std::string& key, const std::string& protocol) {
    return "NF-e " + key + " autorizada (protocolo " + protocol + ").";
}

void TNfeCycle::TransmitNfe() {
    TFormState& state = FContext.State;
    RunAction("Iniciado transmissão em: ", [this, &state] {
        nfe::TNotaFiscal& nota = FComponent.NotasFiscais.Items(0);
        const std::string lot = TransmissionLot(nota.NFe.Ide.mod, nota.NFe.Ide.serie, nota.NFe.Ide.nNF);
        ChooseDocumentModel();
        const std::string key = JobKey();
        const std::optional<TNfeJournalEntry> earlier = Journal().Find(key);
        // A call made before (this run or an earlier one, answered or cut short) may have reached the
        // authoriser: ask it first, so the document is never sent twice.
        if (earlier && !earlier->DocumentKey.empty() && earlier->DocumentKey == nota.Chave() &&
            !earlier->SignedDocument.empty()) {
            const std::optional<std::string> protocol =
                AuthorisationAtTheAuthoriser(nota, nfe::SignatureDigest(earlier->SignedDocument));
            if (protocol) {
                FContext.Log.AddLogLine("NF-e " + nota.Chave() + " já autorizada (protocolo " + *protocol +
                                        "): resultado recuperado da SEFAZ.");
                nota.XMLAssinado = earlier->SignedDocument;
                state.FTransmitiu = true;
                state.AXML_Retorno = nota.XMLAssinado;
                FOutcomeLine = AuthorisedLine(nota.Chave(), *protocol);
                return;
            }
        }
        FComponent.Assinar();
        TNfeJournalEntry entry = JournalEntry();
        entry.DocumentKey = nota.Chave();
        entry.SignedDocument = nota.XMLAssinado;
        Journal().BeginCall(entry);
        try {
            FComponent.Enviar(lot, true, false, false);
        } catch (const nfe::ENfeException&) {
            // Duplicate: the authoriser holds this key already; when it holds it authorised, that is
            // the success of this job.
            if (nota.cStat != 204) {
                throw;
            }
            const std::optional<std::string> protocol =
                AuthorisationAtTheAuthoriser(nota, nfe::SignatureDigest(nota.XMLAssinado));
            if (!protocol) {
                throw;
            }
            FContext.Log.AddLogLine("NF-e " + nota.Chave() + " já autorizada (protocolo " + *protocol + ").");
            nota.nProt = *protocol;
        }
        state.FTransmitiu = true;
        state.AXML_Retorno = nota.XMLAssinado;
        FOutcomeLine = AuthorisedLine(nota.Chave(), nota.nProt);
    });
}

void TNfeCycle::EventReply() {
    TFormState& state = FContext.State;
    const nfe::TRetEnvEvento& reply = FComponent.WebServices.EnvEvento.EventoRetorno;
    // The component refuses a lot without entries, so the first entry is there.
    const nfe::TRetInfEvento& first = reply.retEvento.at(0);
    if (EventAccepted(first.cStat)) {
        state.AXML_Retorno = first.XML;
        state.FTransmitiu = true;
        FOutcomeLine = EventLine(first);
    } else {
        state.AXML_Retorno = std::to_string(first.cStat) + " - " + first.xMotivo;
        state.FTransmitiu = false;
        FEventRefusal = true;
    }
}

void TNfeCycle::CancelNfe() {
    TFormState& state = FContext.State;
    const nfe::TNotaFiscal& nota = FComponent.NotasFiscais.Items(0);
    std::string lot;
    try {
        lot = CancellationLot(nota.NFe.Ide.mod, nota.NFe.Ide.serie, nota.NFe.Ide.nNF);
    } catch (const nfe::ENfeException& error) {
        AnswerFailure(error.what());
        return;
    }
    RunAction("Iniciado cancelamento em: ", [this, &state, lot] {
        ChooseDocumentModel();
        if (state.FJustificativa.size() < 15) {
            state.FJustificativa.clear();
            state.AXML_Retorno = kShortJustification;
            state.FTransmitiu = false;
            return;
        }
        FComponent.EventoNFe.Evento.Clear();
        FComponent.EventoNFe.idLote = LotNumber(lot);
        nfe::TEvento& evento = FComponent.EventoNFe.Evento.New();
        evento.InfEvento.tpEvento = nfe::TTipoEvento::teCancelamento;
        evento.InfEvento.detEvento.xJust = state.FJustificativa;
        TNfeJournalEntry entry = JournalEntry();
        entry.DocumentKey = FComponent.NotasFiscais.Items(0).Chave();
        Journal().BeginCall(entry);
        FComponent.EnviarEvento(FComponent.EventoNFe.idLote);
        state.FTransmitiu = true;
        EventReply();
        RecoverRegisteredEvent(kCancellationEvent, std::nullopt);
    });
}

std::string TNfeCycle::EventLine(const nfe::TRetInfEvento& event) {
    if (event.tpEvento == kCorrectionEvent) {
        return "CC-e " + std::to_string(event.nSeqEvento) + " da NF-e " + event.chNFe +
               " registrada (protocolo " + event.nProt + ").";
    }
    return "NF-e " + event.chNFe + " cancelada (protocolo " + event.nProt + ").";
}

void TNfeCycle::RecoverRegisteredEvent(const char* tpEvento,
                                       const std::optional<TSentCorrection>& correction) {
    const std::vector<nfe::TRetInfEvento>& events = FComponent.WebServices.EnvEvento.EventoRetorno.retEvento;
    // 573: the authoriser holds this event already, sent by an earlier run whose answer was lost or by
    // another system. When the registration it holds is this job's (a document has one cancellation;
    // a correction letter is this one when its sequence and text are), that is the job's result, read
    // from the consultation so it is the authoriser's own record; otherwise the refusal stands.
    if (events.empty() || events.front().cStat != 573) {
        return;
    }
    const nfe::TNotaFiscal& nota = FComponent.NotasFiscais.Items(0);
    FComponent.Consultar(nota.Chave());
    for (const nfe::TRetInfEvento& event : FComponent.WebServices.Consulta.Retorno.procEventoNFe) {
        if (event.tpEvento != tpEvento || !EventAccepted(event.cStat) ||
            (!event.chNFe.empty() && event.chNFe != nota.Chave())) {
            continue;
        }
        if (correction && (event.nSeqEvento != correction->Sequence || event.xCorrecao != correction->Text)) {
            continue;
        }
        TFormState& state = FContext.State;
        state.AXML_Retorno = event.XML;
        state.FTransmitiu = true;
        FEventRefusal = false;
        FOutcomeLine = EventLine(event);
        FContext.Log.AddLogLine(std::string(correction
                                                ? "CC-e " + std::to_string(correction->Sequence) + " da NF-e "
                                                : "Cancelamento da NF-e ") +
                                nota.Chave() + " já registrad" + (correction ? "a" : "o") + " (protocolo " +
                                event.nProt + "): resultado recuperado da SEFAZ.");
        return;
    }
}

void TNfeCycle::SendCorrectionLetter() {
    TFormState& state = FContext.State;
    RunAction("Iniciado CC-e em: ", [this, &state] {
        const nfe::TNotaFiscal& nota = FComponent.NotasFiscais.Items(0);
        const std::string lot = TransmissionLot(nota.NFe.Ide.mod, nota.NFe.Ide.serie, nota.NFe.Ide.nNF);
        ChooseDocumentModel();
        FComponent.EventoNFe.Evento.Clear();
        nfe::TEvento& evento = FComponent.EventoNFe.Evento.New();
        evento.InfEvento.chNFe = OnlyDigits(nota.NFe.infNFe.Id);
        evento.InfEvento.CNPJ = nota.NFe.Emit.CNPJCPF();
        evento.InfEvento.tpEvento = nfe::TTipoEvento::teCCe;
        std::int64_t sequence = 0;
        evento.InfEvento.nSeqEvento =
            ParseInteger(state.FnSeqEvento, sequence) ? static_cast<int>(sequence) : 0;
        evento.InfEvento.detEvento.xCorrecao = state.FJustificativa;
        TNfeJournalEntry entry = JournalEntry();
        entry.DocumentKey = nota.Chave();
        Journal().BeginCall(entry);
        FComponent.EnviarEvento(LotNumber(lot));
        state.FTransmitiu = true;
        EventReply();
        RecoverRegisteredEvent(kCorrectionEvent,
                               TSentCorrection{CorrectionSequence(state.FnSeqEvento), state.FJustificativa});
    });
}

void TNfeCycle::ConsultNfe() {
    TFormState& state = FContext.State;
    RunAction("Iniciado consulta em: ", [this, &state] {
        ConfigureNfe();
        ChooseDocumentModel();
        // The job's "uf" names the authoriser to ask; without one, the document's own state.
        FComponent.Consultar("", "", state.FUF);
        state.FTransmitiu = true;
        state.AXML_Retorno = FComponent.WebServices.Consulta.RetornoWS;
    });
}

void TNfeCycle::InvalidateNumbers() {
    TFormState& state = FContext.State;
    std::int64_t modelo = 0;
    std::int64_t serie = 0;
    if (!ParseInteger(state.FNFe_modelo, modelo) || !ParseInteger(state.FNFe_serie, serie)) {
        AnswerFailure("Modelo ou série inválidos para a inutilização: \"" + state.FNFe_modelo + "\", \"" +
                      state.FNFe_serie + "\"");
        return;
    }
    RunAction("Iniciado inutilização em: ", [this, &state, modelo, serie] {
        ConfigureNfe();
        // The job names its model; a document left loaded by an earlier job has no say.
        ChooseDocumentModel(false);
        Journal().BeginCall(JournalEntry());
        FComponent.WebServices.Inutiliza(state.FIdentification, state.FJustificativa, CurrentYear(),
                                         static_cast<int>(modelo), static_cast<int>(serie),
                                         state.FFaixaInicial, state.FFaixaFinal);
        state.FTransmitiu = true;
        state.AXML_Retorno = FComponent.WebServices.Inutilizacao.RetornoWS;
    });
}

}  // namespace integrator
