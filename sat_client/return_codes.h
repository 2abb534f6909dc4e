#pragma once

#include <string>
#include <string_view>

// What the return codes of the SAT functions mean and what a technician does about each, so the
// command log and sat-cli can say it beside the device's own (often terse) text. Each function has
// its family of five-digit codes: the first two digits name the function (04 AtivarSAT ... 18
// TrocarCodigoDeAtivacao), "000" is its success, "098" means the device is busy and "099" an error
// the device could not name.

namespace sat_client {

struct TReturnCodeInfo {
    int Code;
    const char* Meaning;  // what the device means, in Portuguese
    const char* Action;   // what to do; empty for the success codes
};

// The entry of `code`, or null for a code the catalogue does not know.
const TReturnCodeInfo* FindReturnCode(int code);

// One line for a log or a terminal: "06010 - <meaning>. O que fazer: <action>" (the success codes
// without the action). Empty for an unknown code.
std::string ReturnCodeHint(int code);

// The hint of the return code a SAT reply carries (its second field); empty when the reply has no
// known code.
std::string ReplyHint(std::string_view reply);

}  // namespace sat_client
