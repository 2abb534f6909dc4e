#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "integrator/form_state.h"

namespace integrator {

// The JSON member value as the integrator reads it: a string's text, a number's decimal text, "true"
// or "false", "" for null, and the compact JSON text of an object or array.
// Reading of the queue replies, kept apart from the transport so it can be tested and fuzzed alone.

// A reply whose JSON values nest deeper than the readers accept (64 levels); raised by the readers
// that throw, before anything is read.
class EJsonTooDeep : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decimal text as a 32-bit integer; `fallback` for anything else (blanks, signs alone, overflow).
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);

// Reads a S@T job reply into `aXML`, `aCancelamentoSAT` and `aSAT_id`, in that order. Throws
// std::runtime_error when the reply is not a JSON object or a member is missing; the members read
// before the failure stay stored.
void ReadSatJob(std::string_view reply, TFormFields& fields);

// Reads an NF-e job reply into the NF-e job fields. A reply that is not a JSON object, or a member
// that must be read and is missing or unreadable, or values nested too deep, end the reading silently; what
// was read before it stays. Returns false when the reading ended early.
bool ReadNfeJob(std::string_view reply, TFormFields& fields);

// Reads the S@T settings reply into `fCodigoAtivacao`, `fVersaoSAT`, `fAssinatura`, in that order;
// throws std::runtime_error as ReadSatJob does.
void ReadSatConfig(std::string_view reply, TFormFields& fields);

// Reads "access_token" of a login reply; throws std::runtime_error when the reply is not a JSON
// object or the member is missing.
std::string ReadAccessToken(std::string_view reply);

}  // namespace integrator
