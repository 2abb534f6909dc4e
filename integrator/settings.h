#pragma once

#include "error_reporting/error_reporter.h"
#include "integrator/cloud/cloud_settings.h"
#include "platform/ini_file.h"

// The settings of "integrador.ini" that replace values the program once fixed: the cloud hosts and
// static tokens, the HTTP options and the error-tracking address. Each falls back to the old value
// when absent; docs/settings.md lists them.

namespace integrator {

// The S@T poller's interval and how long the job journal keeps jobs whose result was accepted.
struct TSatCycleSettings {
    int PollIntervalMs = 3000;
    int JournalRetentionDays = 90;
};

TCloudSettings ReadCloudSettings(const platform::TIniFile& ini);
TSatCycleSettings ReadSatCycleSettings(const platform::TIniFile& ini);
error_reporting::TErrorReportingSettings ReadErrorReportingSettings(const platform::TIniFile& ini);

}  // namespace integrator
