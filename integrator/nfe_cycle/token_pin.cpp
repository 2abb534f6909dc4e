/*
 * Decides which token PIN the NF-e component is given and when signing must wait. `Ask` answers
 * the component's prompt from one of three sources in order: a PIN typed while signing waited, the
 * credential store, or a dialog. `Notice` and `Outcome` report what the token says before and
 * after each login. `StopSigning` notes when the credential store was last written. `ReadyToSign`
 * then holds each tick back until that store changes or the user types a new PIN. The offered PIN
 * is kept until `Outcome`, because an accepted "keep" PIN is stored and a refused stored PIN is
 * erased.
 */
#include "integrator/nfe_cycle/token_pin.h"

#include <openssl/crypto.h>

#include <chrono>
#include <utility>

#include "platform/credential_store.h"
#include "platform/date_time.h"
#include "platform/utf8_path.h"

namespace integrator {
namespace {

constexpr const char* kPinTitle = "PIN do certificado digital";
constexpr const char* kWaiting =
    "a assinatura de NF-e está parada até que um novo PIN seja informado (na janela ou com "
    "PraveloSAT --set-pin)";

// Overwrites the bytes through OPENSSL_cleanse before clearing, so a PIN does not linger in the
// freed buffer.
void Wipe(std::string& secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

TTokenPin::TTokenPin(TWindowContext& context) : FContext(context) {}

TTokenPin::~TTokenPin() {
    Wipe(FOffered);
    if (FTyped) {
        Wipe(*FTyped);
    }
}

// Returns nothing when the file's time cannot be read, for example when no PIN was ever stored.
TTokenPin::TStamp TTokenPin::StoredPinStamp() const {
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(
        platform::PathFromUtf8(platform::TCredentialStore(FContext.ProgramFolder, "pin").FileName()), error);
    if (error) {
        return std::nullopt;
    }
    return stamp;
}

void TTokenPin::ForgetOffered() {
    Wipe(FOffered);
    FOfferedIsStored = false;
    FOfferedRemember = false;
}

std::optional<std::string> TTokenPin::Ask(const std::string& what) {
    // Reads and resets the last-try flag in one step, so a `Notice` warning applies only to the
    // prompt that follows it.
    const bool finalTry = std::exchange(FFinalTry, false);
    ForgetOffered();
    // A PIN typed at the `ReadyToSign` prompt goes first, and only once; its "keep" choice travels
    // with it to `Outcome`.
    if (FTyped) {
        FOffered = std::move(*FTyped);
        FTyped.reset();
        FOfferedRemember = FTypedRemember;
        return FOffered;
    }
    platform::TCredentialStore credentials(FContext.ProgramFolder, "pin");
    std::optional<std::string> stored = credentials.ReadPassword();
    // On the token's last try the stored PIN is offered only if it was written after signing
    // stopped (`FFreshStoredPin`).
    if (stored && (!finalTry || FFreshStoredPin)) {
        FOffered = std::move(*stored);
        FOfferedIsStored = true;
        return FOffered;
    }
    if (stored) {
        Wipe(*stored);
        // A stored PIN went wrong before (or was changed elsewhere) more often than this program knows;
        // on the last try only a PIN the user gives now is risked.
        FContext.Log.AddLogLine(
            "Última tentativa de PIN do token: o PIN guardado não é usado sem que o PIN "
            "seja informado de novo.");
    }
    bool remember = false;
    std::optional<std::string> pin = FContext.Dialogs.AskSecret(kPinTitle, what, remember);
    // A cancelled or empty prompt offers nothing. If a stored PIN was held back for the last try,
    // signing also stops, so the tick waits instead of asking again.
    if (!pin || pin->empty()) {
        if (pin) {
            Wipe(*pin);
        }
        if (stored) {
            StopSigning(FStoppedToken, "Última tentativa de PIN do token " + FStoppedToken);
        }
        return std::nullopt;
    }
    FOffered = std::move(*pin);
    FOfferedRemember = remember;
    return FOffered;
}

// Keeps the token's name so that a later stop, from `Ask` or `Outcome`, can name the token in its
// messages.
void TTokenPin::Notice(const std::string& token, const nfe::TPinFlags& flags) {
    FFinalTry = flags.FinalTry;
    FStoppedToken = token;
    const std::string text = "Token " + token + ": " + nfe::DescribePinFlags(flags);
    FContext.Log.AddLogLine(text);
    FContext.State.Run.TokenPin = text;
}

void TTokenPin::Outcome(const std::string& token, nfe::TPinOutcome outcome) {
    FFinalTry = false;
    switch (outcome) {
        case nfe::TPinOutcome::Accepted:
            // Only a PIN the user typed with "keep" ticked is written, and only now that the token
            // took it; a PIN read from the store is not written back.
            if (!FOfferedIsStored && FOfferedRemember) {
                try {
                    platform::TCredentialStore(FContext.ProgramFolder, "pin").StorePassword(FOffered);
                } catch (const std::exception& error) {
                    // The PIN still serves this session; only keeping it failed, and the user hears why.
                    FContext.Log.AddLogLine(std::string("PIN não gravado: ") + error.what());
                }
            }
            FStoppedAt.reset();
            FFreshStoredPin = false;
            FContext.State.Run.TokenPin.clear();
            break;
        case nfe::TPinOutcome::Refused:
            // The store is emptied before `StopSigning` reads its time. This write therefore
            // counts as the old state, and only a later write is taken as a new PIN.
            if (FOfferedIsStored) {
                try {
                    platform::TCredentialStore(FContext.ProgramFolder, "pin").StorePassword("");
                } catch (const std::exception& error) {
                    // Signing stays stopped all the same: only a PIN stored after now is offered.
                    FContext.Log.AddLogLine(std::string("PIN recusado não apagado: ") + error.what());
                }
            }
            StopSigning(token, "O token " + token + " recusou o PIN" + (FOfferedIsStored ? " guardado" : ""));
            break;
        case nfe::TPinOutcome::Locked:
            StopSigning(token,
                        "Token " + token + ": PIN bloqueado (desbloqueie-o com a ferramenta do token)");
            break;
    }
    // Every outcome ends the offer, so the next `Ask` starts without a PIN.
    ForgetOffered();
}

void TTokenPin::StopSigning(const std::string& token, const std::string& reason) {
    // This may be an empty stamp when the store is unreadable. Any stamp read later then differs
    // from it, and a PIN stored afterwards resumes signing.
    FStoppedAt = StoredPinStamp();
    FStoppedToken = token;
    FFreshStoredPin = false;
    // Allows `ReadyToSign` to prompt once more after each stop.
    FAskedThisSession = false;
    FContext.Log.AddLogLine(reason + ": " + kWaiting + ".");
    FContext.State.Run.TokenPin = reason + " em " +
                                  platform::FormatDateTime(std::chrono::system_clock::now()) +
                                  "; assinatura parada até um novo PIN (janela ou --set-pin)";
}

bool TTokenPin::ReadyToSign() {
    if (!FStoppedAt) {
        return true;
    }
    const TStamp stamp = StoredPinStamp();
    // Any change in the store's write time counts as a new PIN. It is then allowed even on the
    // token's last try.
    if (stamp && stamp != *FStoppedAt) {
        FStoppedAt.reset();
        FFreshStoredPin = true;
        FContext.State.Run.TokenPin.clear();
        FContext.Log.AddLogLine("Novo PIN guardado encontrado: assinatura de NF-e retomada.");
        return true;
    }
    // The dialog opens at most once per session; after that each tick only updates the status line
    // and returns false.
    if (!FAskedThisSession) {
        FAskedThisSession = true;
        bool remember = false;
        std::optional<std::string> pin = FContext.Dialogs.AskSecret(
            kPinTitle, "Novo PIN do token " + FStoppedToken + " (o anterior não serviu)", remember);
        if (pin && !pin->empty()) {
            // The typed PIN is kept for the next `Ask` rather than tested here.
            FTyped = std::move(pin);
            FTypedRemember = remember;
            FStoppedAt.reset();
            FContext.State.Run.TokenPin.clear();
            return true;
        }
        if (pin) {
            Wipe(*pin);
        }
        FContext.Log.AddLogLine("Aguardando um novo PIN do token " + FStoppedToken + ": " + kWaiting + ".");
    }
    FContext.Log.SetStatusLine("Aguardando novo PIN do token " + FStoppedToken);
    return false;
}

}  // namespace integrator
