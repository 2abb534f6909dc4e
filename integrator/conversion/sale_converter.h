#pragma once

#include <functional>
#include <string>

#include "integrator/form_state.h"
#include "nfe/nfe_component.h"
#include "sat_client/sat_client.h"

namespace integrator {

// Builds the CF-e of a S@T sale in the SAT component from the first document of the NF-e
// component's list, where the S@T cycle has just loaded the job's document.
class TSaleConverter {
public:
    // `configureSat` is the S@T cycle's ConfigureSat: it applies the session's SAT settings to the
    // component (the CF-e options among them) before each conversion. An empty function skips it.
    TSaleConverter(TFormFields& form, sat_client::TSatClient& sat, const nfe::TNfeComponent& nfe,
                   std::function<void()> configureSat);

    // Clears `AXML_Retorno`, sets the sale data's indentation and applies the SAT settings; then,
    // when the list holds an NF-e whose codes all have a CF-e counterpart, sets the emitter and
    // regime in `Config`, begins a fresh CF-e and fills it. Returns false, leaving the CF-e exactly
    // as it was (it still holds the last sale, which a cancellation is built from), when there is no
    // document to convert; `LastError` then says why, and the sale must not be sent.
    bool ConvertNfeToCfe();

    // Why the last conversion built nothing (Portuguese); empty after one that built a CF-e.
    const std::string& LastError() const { return FLastError; }

private:
    TFormFields& FForm;
    sat_client::TSatClient& FSat;
    const nfe::TNfeComponent& FNfe;
    std::function<void()> FConfigureSat;
    std::string FLastError;
};

}  // namespace integrator
