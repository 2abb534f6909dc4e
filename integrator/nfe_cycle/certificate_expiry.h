#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "integrator/collaborators.h"
#include "nfe/signing_key.h"

namespace integrator {

// Watches the configured certificate's end of validity: the status file shows it, and from
// `kWarningDays` days before (and after, while it is still configured) the log and the tray say so
// once a day. A shop learns of it while there is still time to buy the next one.
class TCertificateExpiry {
public:
    static constexpr long kWarningDays = 30;
    using TClock = std::function<std::chrono::system_clock::time_point()>;
    using TLister = std::function<std::vector<nfe::TCertificateInfo>()>;

    TCertificateExpiry(TWindowContext& context, TLister list, TClock clock = std::chrono::system_clock::now);

    // Looks at the certificate `serial` when a day has passed since the last look or the serial
    // changed; a source that cannot be read now is looked at again an hour later.
    void Check(const std::string& serial);

private:
    TWindowContext& FContext;
    TLister FList;
    TClock FClock;
    std::string FSerial;
    std::chrono::system_clock::time_point FNextCheck{};
};

}  // namespace integrator
