#pragma once

#include <ostream>
#include <string>

// `PraveloSAT --check`: a technician's pre-flight before the integrator runs. It prints the settings
// the integrator would use (read by the window's own readers, secrets shown only as set or not),
// then one line per check, each "OK" with what was found or "FALHA" with the reason:
//   - the cloud host answers over HTTPS and its certificate chain verifies with the configured trust;
//   - the local clock against the host's `Date` header;
//   - the SAT library binds its fifteen functions (no device call);
//   - with `AskDevice`, the device's operational status;
//   - in NF-e mode: the configured certificate is found and valid, the schemas folder holds the
//     schemas the component validates with, and, for the certificate's state (or `Uf`), the
//     authoriser and address each model's documents would go to.
// Nothing is sent to a tax authority.
namespace integrator::headless {

struct TCheckOptions {
    std::string ProgramFolder;
    // Where the homologation marker "dx.ini" is looked up, as the integrator does: the current folder.
    std::string MarkerFolder = ".";
    bool AskDevice = false;
    // The state whose authorisers are looked up (NF-e mode); empty: the state in the configured
    // certificate's subject, which is where the shop's documents are issued.
    std::string Uf;
};

// Runs every check, writes the report to `out`; returns 0 when every line is OK, 1 otherwise.
int RunCheck(const TCheckOptions& options, std::ostream& out);

}  // namespace integrator::headless
