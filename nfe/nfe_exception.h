#pragma once

#include <stdexcept>

namespace nfe {

// Every failure of the NF-e component: a rejected or unreadable answer, a web service or TLS
// failure, a certificate or key that cannot be used. The message is Portuguese and names what
// failed; callers show and post it as it is.
class ENfeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace nfe
