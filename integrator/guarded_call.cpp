/*
 * Gives a failure two chances to be handled: first the caller's handler, then a line on standard
 * error prefixed "PraveloSAT:".
 */
#include "integrator/guarded_call.h"

#include <iostream>

namespace integrator {

void GuardedCall(const std::function<void()>& work, const std::function<void(std::exception_ptr)>& handler) {
    std::exception_ptr error;
    try {
        work();
        return;
    } catch (...) {
        error = std::current_exception();
    }
    if (handler) {
        try {
            handler(error);
            return;
        } catch (...) {
            error = std::current_exception();
        }
    }
    // Rethrowing is the only way to read what an exception_ptr holds. A std::exception gives its
    // message; anything else gives a generic line.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::cerr << "PraveloSAT: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "PraveloSAT: erro desconhecido\n";
    }
}

}  // namespace integrator
