#pragma once

#include <string>

// `PraveloSAT --status`: what the integrator running in a program folder is doing, from the status file
// it rewrites after each tick and from the job journals, in Portuguese lines for a technician.
namespace integrator::headless {

// Exit statuses: 0 running and ticking; 1 not running (nobody holds the folder's instance lock);
// 2 running but stalled (no tick within TRunStatus::StallLimitMs of a running session) or without a
// status file.
int ShowStatus(const std::string& programFolder);

}  // namespace integrator::headless
