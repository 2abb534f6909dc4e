#pragma once

#include <stdexcept>
#include <string>

namespace sat_client {

// The one exception class of the SAT client layer. Its message is the Portuguese text the integrator
// shows or logs (UTF-8 inside the program).
class ESatErro : public std::runtime_error {
public:
    explicit ESatErro(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace sat_client
