#include "integrator/journal/sat_job_tracker.h"

#include <stdexcept>

namespace integrator {
namespace {

constexpr int kSaleAuthorised = 6000;
constexpr int kCancellationAuthorised = 7000;
// ConsultarNumeroSessao: the device holds no command under the session asked for.
constexpr int kSessionUnknown = 11003;
// Session numbers are six digits; 0 is never drawn, so an empty or garbled reply (read as session 0)
// can never pass for a call's answer.
constexpr int kMaxSession = 999998;

std::string Id(std::int32_t satId) {
    return "SatID = " + std::to_string(satId);
}

// The reply carries the fields of a real answer under this session number.
bool AnswersSession(const sat_client::TSatResposta& reply, int session) {
    return reply.RetornoLst.size() >= 2 && reply.numeroSessao == session;
}

// The text holds an element beyond an XML declaration: something a reader can at least look at.
bool HoldsMarkup(const std::string& text) {
    std::size_t at = text.find_first_not_of(" \t\r\n");
    if (at != std::string::npos && text.compare(at, 5, "<?xml") == 0) {
        const std::size_t end = text.find("?>", at);
        at = end == std::string::npos ? std::string::npos : text.find_first_not_of(" \t\r\n", end + 2);
    }
    return at != std::string::npos && text[at] == '<';
}

}  // namespace

std::string SetAsideWarning(const std::string& recordId, const std::string& refusal) {
    // Said once, when the result stops being posted on its own: it must reach a technician.
    return "*** ATENÇÃO: o resultado " + recordId +
           " foi recusado pelo serviço vezes demais e foi POSTO DE LADO: não será reenviado sozinho. "
           "Última recusa: " +
           refusal + ". Veja \"PraveloSAT --journal show " + recordId +
           "\"; reenvie com \"--journal repost\" ou descarte com \"--journal drop\". ***";
}

TSatJobTracker::TSatJobTracker(TSatJournal& journal, sat_client::TSatClient& sat, TFormState& state,
                               TCommandLog& log, TPostResult post)
    : FJournal(journal), FSat(sat), FState(state), FLog(log), FPost(std::move(post)) {
    FSat.OnGetNumeroSessao = [this](int& numero) { OnGetNumeroSessao(numero); };
}

TSatJobTracker::~TSatJobTracker() {
    FSat.OnGetNumeroSessao = nullptr;
}

void TSatJobTracker::OnGetNumeroSessao(int& numero) {
    if (numero < 1 || numero > kMaxSession) {
        numero = 1;
    }
    for (int tries = 0; FJournal.UsesSession(numero); ++tries) {
        if (tries == kMaxSession) {
            throw EJournalError("Falha no diário de jobs S@T \"" + FJournal.Path() +
                                "\": nenhum número de sessão livre");
        }
        numero = numero % kMaxSession + 1;
    }
    if (!FCurrent || FCurrent->Session) {
        return;
    }
    if (!FJournal.BeginDeviceCall(FCurrent->SatId, FCurrent->DocumentHash, FCurrent->IsCancellation,
                                  numero)) {
        // Raised before the library is called: the device never sees the job a second time.
        throw sat_client::ESatErro(Id(FCurrent->SatId) + " já foi enviado ao SAT; novo envio recusado");
    }
    FCurrent->Session = numero;
}

void TSatJobTracker::StartSession(int retentionDays) {
    const int pruned = FJournal.Prune(retentionDays);
    if (pruned > 0) {
        FLog.AddLogLine("Diário S@T: " + std::to_string(pruned) + " job(s) com mais de " +
                        std::to_string(retentionDays) + " dias removido(s)");
    }
    for (const TJournalEntry& entry : FJournal.Unresolved()) {
        Resolve(entry);
    }
    // Right after a start the component holds no sale; a cancellation job cancels the last sale the
    // device authorised, which only the journal still knows.
    if (!FSat.CFe.infCFe.ID.empty()) {
        return;
    }
    const std::optional<std::string> lastSale = FJournal.LastAuthorisedSale();
    if (!lastSale) {
        return;
    }
    try {
        FSat.CFe.SetXMLString(*lastSale);
        FLog.AddLogLine("Última venda restaurada do diário: CFe" + FSat.CFe.infCFe.ID);
    } catch (const sat_client::ESatErro& error) {
        FSat.CFe.Clear();
        FLog.AddLogLine(std::string("A última venda do diário não pôde ser restaurada: ") + error.what());
    }
}

bool TSatJobTracker::ResolvePending() {
    // One count tells an idle tick there is nothing to look for.
    const TJournalCounts counts = FJournal.Counts();
    if (counts.DeviceCalls > 0) {
        for (const TJournalEntry& entry : FJournal.Unresolved()) {
            Resolve(entry);
        }
    }
    // A call settled just now may have left a result to post.
    if (counts.Pending == 0 && counts.DeviceCalls == 0) {
        return true;
    }
    for (const TJournalEntry& entry : FJournal.DuePosts()) {
        FLog.AddLogLine(Id(entry.SatId) + ": reenviando o resultado pendente");
        if (PostStored(entry) == TPostOutcome::Unreachable) {
            return false;
        }
    }
    return true;
}

bool TSatJobTracker::AnswerKnownJob() {
    const std::int32_t satId = FState.aSAT_id;
    const bool cancellation = FState.aCancelamentoSAT;
    const std::optional<TJournalEntry> entry = FJournal.Find(satId, cancellation);
    if (!entry) {
        return false;
    }
    if (entry->State == TJobState::Sending) {
        FLog.AddLogLine(Id(satId) + ": a sessão " + std::to_string(entry->SessionNumber.value_or(0)) +
                        " deste job ainda não foi confirmada pelo SAT");
        if (!Resolve(*entry)) {
            return true;
        }
        // Answered from the device's record, or forgotten: then it was never sent and goes now.
        return FJournal.Find(satId, cancellation).has_value();
    }
    if (!entry->Answer.Authorised) {
        // Nothing was emitted: a refusal may have been passing (device busy, an activation code set
        // right later on the service), so a job offered again is processed again.
        FLog.AddLogLine(Id(satId) + ": job não autorizado anteriormente; processado outra vez");
        return false;
    }
    if (entry->DocumentHash != TSatJournal::DocumentHash(FState.aXML)) {
        FLog.AddLogLine(Id(satId) + ": o documento difere do já autorizado; o SAT não é chamado outra vez");
    }
    FLog.AddLogLine(Id(satId) + " já respondido pelo SAT: reenviando o resultado guardado no diário");
    PostStored(*entry);
    return true;
}

void TSatJobTracker::CallFailed(const std::optional<int>& session) {
    if (session) {
        FLog.AddLogLine(Id(FState.aSAT_id) + ": a chamada ao SAT na sessão " + std::to_string(*session) +
                        " falhou; a sessão será consultada no próximo ciclo");
    }
}

bool TSatJobTracker::AuthorisesSession(int session, bool cancellation) const {
    // A reply cut before its document field proves nothing by itself; one that reaches it is the
    // device's answer, whatever the field holds.
    constexpr std::size_t kDocumentField = 6;
    const sat_client::TSatResposta& reply = FSat.Resposta();
    return AnswersSession(reply, session) && reply.RetornoLst.size() > kDocumentField &&
           reply.codigoDeRetorno == (cancellation ? kCancellationAuthorised : kSaleAuthorised);
}

TSatJobTracker::TConsultOutcome TSatJobTracker::Unreadable(std::int32_t satId, int session, bool cancellation,
                                                           const std::exception& error) {
    // The document exists, but a success posted with a document nobody can read loses the sale for
    // the shop (a late or garbled answer once gave the service a bare XML declaration). The device
    // keeps the document under its session, so the session is asked again; only when it keeps
    // answering with the same unreadable document are its bytes posted as they came.
    const int count = ++FUnreadableAnswers[session];
    const std::string what = Id(satId) + ": o documento autorizado pelo SAT não pôde ser lido (" +
                             error.what() + "); sessão " + std::to_string(session);
    if (count < kUnreadableAnswersBeforePost) {
        FLog.AddLogLine(what + ", resposta " + std::to_string(count) + " de " +
                        std::to_string(kUnreadableAnswersBeforePost) + ": nova consulta no próximo ciclo");
        return TConsultOutcome::Unknown;
    }
    FUnreadableAnswers.erase(session);
    const std::string& document = cancellation ? FSat.CFeCanc.XMLOriginal : FSat.CFe.XMLOriginal;
    FAsReceived = HoldsMarkup(document) ? document : FSat.Resposta().RetornoStr;
    FLog.AddLogLine(what + ", " + std::to_string(count) +
                    " respostas ilegíveis: enviado ao serviço como recebido");
    return TConsultOutcome::Answered;
}

std::string TSatJobTracker::AuthorisedDocument(bool cancellation) {
    if (FAsReceived) {
        return *FAsReceived;
    }
    return cancellation ? FSat.CFeCanc.AsXMLString() : FSat.CFe.AsXMLString();
}

TCallOutcome TSatJobTracker::CallDevice(const std::function<void()>& command) {
    FDeviceReply.clear();
    FAsReceived.reset();
    FCurrent =
        TCurrentJob{FState.aSAT_id, TSatJournal::DocumentHash(FState.aXML), FState.aCancelamentoSAT, {}};
    std::optional<sat_client::ESatErro> unreadable;
    try {
        command();
    } catch (const sat_client::ESatErro& error) {
        const std::optional<int> session = FCurrent->Session;
        if (!session || !AuthorisesSession(*session, FCurrent->IsCancellation)) {
            FCurrent.reset();
            CallFailed(session);
            throw;
        }
        unreadable = error;
    } catch (...) {
        const std::optional<int> session = FCurrent->Session;
        FCurrent.reset();
        CallFailed(session);
        throw;
    }
    const TCurrentJob job = *FCurrent;
    FCurrent.reset();
    if (!job.Session) {
        throw std::logic_error("o comando do SAT não chegou a ser iniciado");
    }
    const sat_client::TSatResposta& reply = FSat.Resposta();
    FDeviceReply = reply.RetornoStr;
    if (unreadable) {
        if (Unreadable(job.SatId, *job.Session, job.IsCancellation, *unreadable) ==
            TConsultOutcome::Answered) {
            return TCallOutcome::Answered;
        }
    } else if (AnswersSession(reply, *job.Session)) {
        return TCallOutcome::Answered;
    } else {
        // An empty reply (a timeout), one cut short or one for another session: the device may still
        // have emitted the document. Only its record of the session can tell.
        FLog.AddLogLine(Id(job.SatId) + ": a resposta do SAT não traz a sessão " +
                        std::to_string(*job.Session));
    }
    switch (Consult(job.SatId, *job.Session, job.IsCancellation)) {
        case TConsultOutcome::Answered:
            FDeviceReply = FSat.Resposta().RetornoStr;
            return TCallOutcome::Answered;
        case TConsultOutcome::NotKnown:
            return TCallOutcome::Failed;
        case TConsultOutcome::Unknown:
            break;
    }
    return TCallOutcome::Unresolved;
}

void TSatJobTracker::AnswerJob(bool authorised, const std::string& deviceReply) {
    TJournalEntry entry;
    entry.SatId = FState.aSAT_id;
    entry.DocumentHash = TSatJournal::DocumentHash(FState.aXML);
    entry.IsCancellation = FState.aCancelamentoSAT;
    entry.Answer = TJobAnswer{deviceReply, authorised, FState.AXML_Retorno};
    FJournal.RecordAnswer(entry.SatId, entry.DocumentHash, entry.IsCancellation, entry.Answer);
    PostStored(entry);
}

TSatJobTracker::TConsultOutcome TSatJobTracker::Consult(std::int32_t satId, int session, bool cancellation) {
    const std::string what = Id(satId) + ": sessão " + std::to_string(session);
    FLog.AddLogLine(what + " consultada no SAT");
    FAsReceived.reset();
    try {
        FSat.ConsultarNumeroSessao(session);
    } catch (const sat_client::ESatErro& error) {
        if (AuthorisesSession(session, cancellation)) {
            return Unreadable(satId, session, cancellation, error);
        }
        FLog.AddLogLine(what + " não pôde ser consultada (" + error.what() +
                        "); nova consulta no próximo ciclo");
        return TConsultOutcome::Unknown;
    }
    const sat_client::TSatResposta& reply = FSat.Resposta();
    const int family = cancellation ? kCancellationAuthorised : kSaleAuthorised;
    if (AnswersSession(reply, session) && reply.codigoDeRetorno / 1000 == family / 1000) {
        FUnreadableAnswers.erase(session);
        FLog.AddLogLine(what + " recuperada do SAT, código " + std::to_string(reply.codigoDeRetorno));
        return TConsultOutcome::Answered;
    }
    // A device that has already answered this session with an authorised document cannot make it
    // unsent: taking its "unknown session" at its word would emit the sale a second time.
    if (reply.codigoDeRetorno == kSessionUnknown && FUnreadableAnswers.count(session) == 0) {
        FLog.AddLogLine(what + " desconhecida pelo SAT: o job conta como não enviado");
        return TConsultOutcome::NotKnown;
    }
    FLog.AddLogLine(what + " sem confirmação do SAT (" + reply.RetornoStr +
                    "); nova consulta no próximo ciclo");
    return TConsultOutcome::Unknown;
}

bool TSatJobTracker::Resolve(const TJournalEntry& entry) {
    const int session = entry.SessionNumber.value_or(0);
    switch (Consult(entry.SatId, session, entry.IsCancellation)) {
        case TConsultOutcome::Answered: {
            TJournalEntry answered = entry;
            answered.Answer.DeviceReply = FSat.Resposta().RetornoStr;
            answered.Answer.ResultText = ResultOfAnswer(entry.IsCancellation, answered.Answer.Authorised);
            FJournal.RecordAnswer(entry.SatId, entry.DocumentHash, entry.IsCancellation, answered.Answer);
            PostStored(answered);
            return true;
        }
        case TConsultOutcome::NotKnown:
            FJournal.Forget(entry.SatId, entry.IsCancellation);
            return true;
        case TConsultOutcome::Unknown:
            break;
    }
    return false;
}

std::string TSatJobTracker::ResultOfAnswer(bool cancellation, bool& authorised) {
    const int code = FSat.Resposta().codigoDeRetorno;
    authorised = code == (cancellation ? kCancellationAuthorised : kSaleAuthorised);
    if (!authorised) {
        return "FALHA:" + FSat.Resposta().RetornoStr;
    }
    return AuthorisedDocument(cancellation);
}

TSatJobTracker::TPostOutcome TSatJobTracker::PostStored(const TJournalEntry& entry) {
    // The stored answer is posted exactly as the first post had it: same "file"/"error"; the kind is
    // the job's own, since the journal never answers one kind with the other.
    FState.aSAT_id = entry.SatId;
    FState.aCancelamentoSAT = entry.IsCancellation;
    FState.AXML_Retorno = entry.Answer.ResultText;
    FState.FTransmitiu = entry.Answer.Authorised;
    bool accepted = false;
    FState.LastPostRefusal.clear();
    try {
        accepted = FPost(entry.Answer.Authorised);
    } catch (const std::exception& error) {
        FJournal.MarkPostFailed(entry.SatId, entry.IsCancellation);
        FState.Run.LastPostOutcome = TSatJournal::RecordId(entry.SatId, entry.IsCancellation) +
                                     ": serviço fora de alcance (" + error.what() + ")";
        FLog.AddLogLine(Id(entry.SatId) + ": o resultado não chegou ao serviço (" + error.what() +
                        "); fica pendente para novo envio");
        return TPostOutcome::Unreachable;
    }
    const std::string recordId = TSatJournal::RecordId(entry.SatId, entry.IsCancellation);
    if (accepted) {
        FJournal.MarkPosted(entry.SatId, entry.IsCancellation);
        FState.Run.LastPostOutcome = recordId + ": aceito pelo serviço";
        return TPostOutcome::Accepted;
    }
    const std::string refusal =
        FState.LastPostRefusal.empty() ? "recusado pelo serviço" : FState.LastPostRefusal;
    FState.Run.LastPostOutcome = recordId + ": recusado pelo serviço (" + refusal + ")";
    if (FJournal.MarkPostFailed(entry.SatId, entry.IsCancellation, refusal)) {
        FLog.AddLogLine(SetAsideWarning(recordId, refusal));
        return TPostOutcome::Refused;
    }
    FLog.AddLogLine(Id(entry.SatId) + ": resultado recusado pelo serviço; fica pendente para novo envio");
    return TPostOutcome::Refused;
}

}  // namespace integrator
