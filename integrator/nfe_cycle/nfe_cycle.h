#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "integrator/collaborators.h"
#include "integrator/journal/nfe_journal.h"
#include "integrator/nfe_cycle/certificate_expiry.h"
#include "integrator/nfe_cycle/token_pin.h"
#include "integrator/settings.h"
#include "nfe/nfe_component.h"

namespace integrator {

// The NF-e side of the window over the NF-e component: its configuration for a session and the job
// of the NF-e poller's tick, kept exactly once by the NF-e journal: a document is never transmitted
// twice and an authorised result is never lost.
class TNfeCycle : public TNfeOperations {
public:
    TNfeCycle(TWindowContext& context, TCloudOperations& cloud, nfe::TNfeComponent& component,
              TNfeSettings settings = {});
    ~TNfeCycle() override;

    // Applies the window's NF-e settings to the component, sets `FHomologSEFAZ` and logs the
    // environment.
    void ConfigureNfe() override;
    // Posts the results still owed to the service, then fetches the first NF-e job and performs it.
    void RunJob() override;
    // The certificates of the token module and PKCS#12 file of the `[NFE]` settings.
    std::vector<nfe::TCertificateInfo> ListCertificates() override;

    // The steps of a job, public for the tests.
    std::string NfeDocumentPath() const;
    void DownloadNfeDocument();
    std::string ReadDocumentTimeZone() const;
    void ApplyTimeZone(const std::string& offset);
    void LoadNfeDocument();
    void ChooseDocumentModel(bool documentMayDecide = true);
    void TransmitNfe();
    void CancelNfe();
    void SendCorrectionLetter();
    void ConsultNfe();
    void InvalidateNumbers();

    // A failure's text as it is posted: the NF-e namespace in braces, apostrophes and quotes removed.
    static std::string NfeErrorText(const std::string& text);
    // The lot of a transmission or correction letter: model on 8 digits, series and number on (at
    // least) one each; and of a cancellation: the three joined, on 10 digits.
    static std::string TransmissionLot(int modelo, int serie, std::int64_t numero);
    static std::string CancellationLot(int modelo, int serie, std::int64_t numero);

private:
    // One action: the log block around `steps`, whose failures become the result, then the answer.
    void RunAction(const char* label, const std::function<void()>& steps);
    // Records the outcome, then posts it; the journal keeps it until the service accepts it.
    void AnswerJob();
    // Posts the result in the window's fields as job `key`'s and records what the service said;
    // false when the service could not be reached.
    bool Post(const std::string& key, bool success);
    // The job's identity in the journal, and its record before the call.
    std::string JobKey() const;
    TNfeJournalEntry JournalEntry() const;
    // Posts the outcomes the service has not accepted yet; false when the service is out of reach.
    bool PostPending();
    // Answers a job the journal knows as done; true when it did.
    bool AnswerKnownJob();
    // A job that can never succeed is answered at once with its reason.
    void AnswerFailure(const std::string& reason);
    void RunJobSteps();
    // Ends the NF-e session when its journal cannot be opened or written.
    [[noreturn]] void StopForJournal(const EJournalError& error);
    // The calls an earlier run left without an outcome, settled by consulting the authoriser.
    void SettleOpenCalls();
    void SettleOpenCall(const TNfeJournalEntry& entry);
    // A job without a usable id: logged and reported once, counted in the status file.
    void ReportUnanswerableJob();
    void EventReply();
    struct TSentCorrection {
        int Sequence = 0;
        std::string Text;
    };
    // An event refused as a duplicate (573) is answered with the registration the authoriser already
    // holds for it, when the consultation shows one that is this job's.
    void RecoverRegisteredEvent(const char* tpEvento, const std::optional<TSentCorrection>& correction);
    // The protocol under which the authoriser holds `nota` authorised, if it does; raises (through the
    // component) when the consultation names another document: another key, or a digVal other than
    // `digest`.
    std::optional<std::string> AuthorisationAtTheAuthoriser(const nfe::TNotaFiscal& nota,
                                                            const std::string& digest);
    // The log's line for a success.
    static std::string AuthorisedLine(const std::string& key, const std::string& protocol);
    static std::string EventLine(const nfe::TRetInfEvento& event);
    TNfeJournal& Journal();
    // The status file's view of the journal, after each tick.
    void CountJournal();
    struct TCountAfterTick {
        explicit TCountAfterTick(TNfeCycle& cycle) : FCycle(cycle) {}
        ~TCountAfterTick();
        TNfeCycle& FCycle;
    };

    TWindowContext& FContext;
    TCloudOperations& FCloud;
    nfe::TNfeComponent& FComponent;
    TNfeSettings FSettings;
    std::unique_ptr<TNfeJournal> FJournal;
    TTokenPin FTokenPin;
    TCertificateExpiry FExpiry;
    // The action's result is an event's refusal, posted as "cStat - xMotivo" without "FALHA:".
    bool FEventRefusal = false;
    // What the log says of the action's success (authorised, cancelled, registered, with key and
    // protocol); empty for actions that have none.
    std::string FOutcomeLine;
    bool FOpenCallsSettled = false;
    // The unanswerable jobs seen this run, each said once.
    std::set<std::string> FUnanswerableJobs;
};

}  // namespace integrator
