#pragma once

#include <string>

#include "integrator/collaborators.h"
#include "integrator/conversion/sale_converter.h"
#include "integrator/journal/sat_job_tracker.h"
#include "integrator/journal/sat_journal.h"
#include "nfe/nfe_component.h"
#include "sat_client/sat_client.h"

namespace integrator {

// The S@T side of the window over the SAT component: configuring and (re)initialising it for a
// session, stopping it, applying the chosen library, the component's events, and the job of the
// S@T poller's tick.
class TSatCycle : public TSatOperations {
public:
    // Hooks the component's events; both references must outlive the cycle.
    TSatCycle(TWindowContext& context, TCloudOperations& cloud, sat_client::TSatClient& sat);
    ~TSatCycle() override;

    // Applies the session's settings to the component; while no signature is known it only sets
    // `FHomologSEFAZ`.
    void ConfigureSat();
    // Reinitialises the component and starts the job journal's session: a journal that cannot be
    // opened or written stops the S@T session.
    void ReinitSat() override;
    void StopSat() override;
    void ApplySatLibrary() override;
    bool Inicializado() const override;
    void CheckSatStatus() override;
    // Posts the results still pending, then fetches the first S@T job and processes it: a job the
    // journal has answered gets its stored result again; otherwise a sale is converted and sent, a
    // cancellation cancels the last sale sent, and either outcome is posted to the service.
    void RunJob() override;

    // The steps of a job. `SaveSatDocument` loads `aXML` into the NF-e component and keeps a copy
    // under "XML_transmitir"; `SendSale` sends the CF-e the conversion just built; `CancelLastSale`
    // cancels the CF-e the SAT component holds. Both post the device's answer.
    void SaveSatDocument();
    void SendSale();
    void CancelLastSale();

    // The component's events.
    void SatClientGetcodigoDeAtivacao(std::string& Chave);
    void SatClientGetsignAC(std::string& Chave);
    void SatClientMensagemSEFAZ(int ACod, const std::string& AMensagem);

private:
    // Answers a sale job whose document gave no CF-e as a failure, without calling the device.
    void AnswerUnconvertedSale();
    void ReinitComponent();
    // Opens the journal when it is not open yet and settles what an earlier run left open.
    void StartJournal();
    // Ends the S@T session with the journal's message: no sale goes to the device unrecorded.
    [[noreturn]] void StopForJournal(const EJournalError& error);
    // Logs and answers a job with the device's answer; `code` is the authorising reply code.
    void AnswerDeviceCall(TCallOutcome outcome, int code);
    // The status file's view of the job in hand and of the journal.
    void NoteJob(const std::string& outcome);
    void CountJournal();
    struct TCountAfterTick {
        explicit TCountAfterTick(TSatCycle& cycle) : FCycle(cycle) {}
        ~TCountAfterTick();
        TSatCycle& FCycle;
    };

    TWindowContext& FContext;
    TCloudOperations& FCloud;
    sat_client::TSatClient& FSat;
    nfe::TNfeComponent FNfe;
    TSaleConverter FConverter;
    std::unique_ptr<TSatJournal> FJournal;
    std::unique_ptr<TSatJobTracker> FTracker;
};

}  // namespace integrator
