#pragma once

#include <string>

#include "integrator/collaborators.h"
#include "sat_client/sat_client.h"

namespace integrator {

// The S@T side of the window over the SAT component: configuring and (re)initialising it for a
// session, stopping it, applying the chosen library, the component's events, and the job of the
// S@T poller's tick.
class TSatCycle : public TSatOperations {
public:
    // Hooks the component's events; both references must outlive the cycle.
    TSatCycle(TWindowContext& context, TCloudOperations& cloud, sat_client::TSatClient& sat);

    // Applies the session's settings to the component; while no signature is known it only sets
    // `FHomologSEFAZ`.
    void ConfigureSat();
    void ReinitSat() override;
    void StopSat() override;
    void ApplySatLibrary() override;
    bool Inicializado() const override;
    void RunJob() override;

    // The component's events.
    void SatClientGetcodigoDeAtivacao(std::string& Chave);
    void SatClientGetsignAC(std::string& Chave);
    void SatClientMensagemSEFAZ(int ACod, const std::string& AMensagem);

private:
    TWindowContext& FContext;
    TCloudOperations& FCloud;
    sat_client::TSatClient& FSat;
};

}  // namespace integrator
