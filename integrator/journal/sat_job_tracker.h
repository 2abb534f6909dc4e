#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "integrator/form_state.h"
#include "integrator/journal/sat_journal.h"
#include "integrator/log/command_log.h"
#include "sat_client/sat_client.h"

namespace integrator {

// The command log's line for a result the journal has just set aside (S@T and NF-e alike).
std::string SetAsideWarning(const std::string& recordId, const std::string& refusal);

// What became of a job's device call.
enum class TCallOutcome {
    // `Resposta` holds the device's answer for the job's session (read back with
    // ConsultarNumeroSessao when the call's own reply did not carry the session).
    Answered,
    // The call gave no answer for its session and the device knows nothing of it: the job failed
    // with the library's reply (`DeviceReply`).
    Failed,
    // Nobody knows yet whether the device emitted the document; the journal keeps the call open and
    // the device is asked again on later ticks. The job must not be answered now.
    Unresolved,
};

// Keeps the S@T cycle's jobs in the journal so that a sale is never emitted twice and an authorised
// result is never lost:
// - the session number of each device call is committed before the call (through the SAT
//   component's OnGetNumeroSessao event, which also keeps a number the journal already holds from
//   being drawn again, so a later read-back of a session can only find that call);
// - the job's answer is committed before it is posted, and the service's acceptance after;
// - a job the device authorised is answered again from the journal, never sent again; one it
//   refused is processed again when the service offers it again;
// - a call whose answer never came (a crash, a reply without the session) is settled by asking the
//   device for its session (ConsultarNumeroSessao);
// - results that could not be posted are posted again on later ticks.
//
// The job in hand is the window's: `aSAT_id`, `aXML` and `aCancelamentoSAT`. Journal failures are
// raised as EJournalError: the S@T session must stop rather than go on without its record.
class TSatJobTracker {
public:
    // Posts `AXML_Retorno` as the result of job `aSAT_id` (`aCancelamentoSAT`), in "file" when
    // `success`, else in "error". Returns true when the service accepted it, false when it refused it;
    // throws when the service could not be reached.
    using TPostResult = std::function<bool(bool success)>;

    // The tracker installs the SAT component's OnGetNumeroSessao event; all references must outlive it.
    TSatJobTracker(TSatJournal& journal, sat_client::TSatClient& sat, TFormState& state, TCommandLog& log,
                   TPostResult post);
    ~TSatJobTracker();
    TSatJobTracker(const TSatJobTracker&) = delete;
    TSatJobTracker& operator=(const TSatJobTracker&) = delete;

    // At the start of a S@T session, with the SAT component initialised: prunes jobs older than
    // `retentionDays`, settles the device calls an earlier run left open and, when the component
    // holds no sale (the program has just started), restores the last authorised sale from the
    // journal so that a cancellation job can cancel it.
    void StartSession(int retentionDays);

    // Before a new job is fetched: settles open device calls and posts the pending results whose
    // next try is due. Returns false when the service could not be reached: the tick should end.
    bool ResolvePending();

    // After the fetch: when the journal knows the job as emitted, answers it from the journal (posting
    // its stored result) and returns true; a job whose device call is still open is settled first.
    // Returns false for a job to be processed now: a new one, or one that emitted nothing.
    bool AnswerKnownJob();

    // Runs the job's device command (`command` calls EnviarDadosVenda or CancelarUltimaVenda) with the
    // journal recording its session number before the library is called.
    TCallOutcome CallDevice(const std::function<void()>& command);
    // The reply text the job is answered with after CallDevice: the device's answer, or for `Failed`
    // the library's own reply to the call.
    const std::string& DeviceReply() const { return FDeviceReply; }
    // The document that answers a job the device authorised (`Answered` with 06000 or 07000): the
    // component's CF-e, or, once the device has answered with an unreadable document too many
    // times, the device's bytes as they came (never an empty text).
    std::string AuthorisedDocument(bool cancellation);

    // Answers in a row with an authorised but unreadable document after which the device's bytes are
    // posted as they came. Until then the session is asked again: the device keeps the document.
    static constexpr int kUnreadableAnswersBeforePost = 5;

    // Records the job's answer (`AXML_Retorno`, authorised or not) and posts it.
    void AnswerJob(bool authorised, const std::string& deviceReply);

private:
    enum class TPostOutcome { Accepted, Refused, Unreachable };
    enum class TConsultOutcome { Answered, NotKnown, Unknown };
    struct TCurrentJob {
        std::int32_t SatId = 0;
        std::string DocumentHash;
        bool IsCancellation = false;
        std::optional<int> Session;
    };

    void OnGetNumeroSessao(int& numero);
    void CallFailed(const std::optional<int>& session);
    // `Resposta` authorises the job's document under `session` (06000, or 07000 for a cancellation)
    // and reaches the document's field.
    bool AuthorisesSession(int session, bool cancellation) const;
    // The component raised `error` reading an answer that authorises the job's document: the job is
    // emitted but nothing readable can be posted yet. Counts the answer; at the limit the device's
    // bytes become the result (`Answered`), before it the session stays open (`Unknown`).
    TConsultOutcome Unreadable(std::int32_t satId, int session, bool cancellation,
                               const std::exception& error);
    // Asks the device for `session`; on `Answered`, `Resposta` and the documents hold its answer.
    TConsultOutcome Consult(std::int32_t satId, int session, bool cancellation);
    // Settles a device call left open; true once the job is answered or forgotten.
    bool Resolve(const TJournalEntry& entry);
    // The result text of the answer `Resposta` now holds for a job of this kind.
    std::string ResultOfAnswer(bool cancellation, bool& authorised);
    TPostOutcome PostStored(const TJournalEntry& entry);

    TSatJournal& FJournal;
    sat_client::TSatClient& FSat;
    TFormState& FState;
    TCommandLog& FLog;
    TPostResult FPost;
    std::optional<TCurrentJob> FCurrent;
    std::string FDeviceReply;
    // Unreadable authorised answers per session, in this run: a restart counts again from zero.
    std::map<int, int> FUnreadableAnswers;
    // Set when the last answer is posted with the device's bytes as they came.
    std::optional<std::string> FAsReceived;
};

}  // namespace integrator
