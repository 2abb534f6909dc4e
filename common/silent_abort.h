#pragma once

#include <exception>

namespace common {

// Ends the current user action or timer tick without any message. The application-wide error
// handler lets it pass unseen; every other exception that reaches the loop is shown and reported.
class ESilentAbort : public std::exception {
public:
    const char* what() const noexcept override { return "silent abort"; }
};

}  // namespace common
