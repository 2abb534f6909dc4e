#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "integrator/collaborators.h"
#include "nfe/certificate_store.h"

namespace integrator {

// The token PIN the NF-e side offers, and when it offers none. A card locks for good after a few
// wrong PINs, so a PIN the token refused is never offered again on its own: it is dropped from the
// credential store and signing waits for a PIN given anew (the window's PIN box or
// `PraveloSAT --set-pin`). A PIN typed with "keep" ticked is stored only once the token took it. On the
// token's last try a stored PIN is not risked unless it was given after signing stopped.
class TTokenPin {
public:
    explicit TTokenPin(TWindowContext& context);
    ~TTokenPin();
    TTokenPin(const TTokenPin&) = delete;
    TTokenPin& operator=(const TTokenPin&) = delete;

    // The component's prompt: `what` names the token (and its retry-counter flag).
    std::optional<std::string> Ask(const std::string& what);
    // The token reported a retry-counter flag before a login with a PIN not known to be good.
    void Notice(const std::string& token, const nfe::TPinFlags& flags);
    // What the token made of the PIN offered.
    void Outcome(const std::string& token, nfe::TPinOutcome outcome);

    // Before a tick takes a job: false while signing waits for a new PIN, after asking the user once a
    // session (a prompt that gives one lets the tick go on).
    bool ReadyToSign();
    // A session starts: the user may be asked again.
    void SessionStarted() { FAskedThisSession = false; }

private:
    using TStamp = std::optional<std::filesystem::file_time_type>;
    // When the credential store was last written (nothing when it holds no PIN).
    TStamp StoredPinStamp() const;
    void StopSigning(const std::string& token, const std::string& reason);
    void ForgetOffered();

    TWindowContext& FContext;
    // The PIN last offered, until the token says what it made of it.
    std::string FOffered;
    bool FOfferedIsStored = false;
    bool FOfferedRemember = false;
    // A PIN typed in the box while signing waited, for the next prompt.
    std::optional<std::string> FTyped;
    bool FTypedRemember = false;
    // Signing stopped: the credential store as it was then, so a PIN stored since is a new one.
    std::optional<TStamp> FStoppedAt;
    std::string FStoppedToken;
    bool FFreshStoredPin = false;
    bool FFinalTry = false;
    bool FAskedThisSession = false;
};

}  // namespace integrator
