#pragma once

#include <exception>
#include <functional>

namespace integrator {

// Runs `work` so that nothing escapes it: a GUI toolkit's callback must never let an exception
// leave. What escapes goes to `handler` (the application-wide error handler); what escapes the
// handler too, or everything when there is none, is written to standard error.
void GuardedCall(const std::function<void()>& work, const std::function<void(std::exception_ptr)>& handler);

}  // namespace integrator
