/*
 * Reads the configured certificate's end of validity through the injected lister and clock, copies
 * it into the run status, and logs it and shows a tray balloon when at most `kWarningDays` days
 * remain or it has passed. `FSerial` and `FNextCheck` limit this to one look per serial per day.
 */
#include "integrator/nfe_cycle/certificate_expiry.h"

#include <optional>
#include <utility>

namespace integrator {
namespace {

constexpr const char* kBalloonTitle = "Pravelo SAT";

}  // namespace

TCertificateExpiry::TCertificateExpiry(TWindowContext& context, TLister list, TClock clock)
    : FContext(context), FList(std::move(list)), FClock(std::move(clock)) {}

void TCertificateExpiry::Check(const std::string& serial) {
    const auto now = FClock();
    // A changed serial is looked at at once, whatever `FNextCheck` says.
    if (serial.empty() || (serial == FSerial && now < FNextCheck)) {
        return;
    }
    FSerial = serial;
    std::vector<nfe::TCertificateInfo> certificates;
    try {
        certificates = FList();
    } catch (const std::exception&) {
        // The job that needs the key says why the source cannot be read; the date waits for it.
        FNextCheck = now + std::chrono::hours(1);
        return;
    }
    // Set before the search, so a serial absent from the list also waits a day.
    FNextCheck = now + std::chrono::hours(24);
    for (const nfe::TCertificateInfo& info : certificates) {
        if (!nfe::SameSerial(info.NumeroSerie, serial)) {
            continue;
        }
        TRunStatus& run = FContext.State.Run;
        run.Certificate = info.NumeroSerie;
        run.CertificateValidUntil = info.ValidoAte;
        const std::optional<long> days = nfe::DaysUntilExpiry(info.ValidoAte, now);
        // No parsable date, or 31 days left, updates the status silently; 30 or fewer warns.
        if (!days || *days > kWarningDays) {
            return;
        }
        // Negative days mean the certificate has already expired.
        const std::string text =
            *days < 0 ? "O certificado digital " + info.Nome + " venceu em " + info.ValidoAte +
                            " UTC: as NF-e serão recusadas até que um novo seja configurado."
                      : "O certificado digital " + info.Nome + " vence em " + std::to_string(*days) +
                            " dia(s) (" + info.ValidoAte + " UTC): providencie a renovação.";
        FContext.Log.AddLogLine(text);
        FContext.Dialogs.ShowBalloon(kBalloonTitle, text);
        return;
    }
}

}  // namespace integrator
