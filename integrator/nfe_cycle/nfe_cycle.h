#pragma once

#include <memory>
#include <string>

#include "integrator/collaborators.h"
#include "integrator/journal/nfe_journal.h"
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
    void EventReply();
    // A cancellation refused as a duplicate (573) is answered with the registration the authoriser
    // already holds for it, when the consultation shows one.
    void RecoverRegisteredCancellation();
    // Asks the authoriser whether it holds `nota` authorised (the answer is recorded on it).
    bool AuthorisedAtTheAuthoriser(const nfe::TNotaFiscal& nota);
    // The token PIN: the credential store's, else the user's answer, kept only when asked to.
    std::optional<std::string> TokenPin(const std::string& what);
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
    // The action's result is an event's refusal, posted as "cStat - xMotivo" without "FALHA:".
    bool FEventRefusal = false;
};

}  // namespace integrator
