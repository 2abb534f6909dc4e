#pragma once

#include "error_reporting/error_reporter.h"
#include "integrator/cloud/cloud_settings.h"
#include "platform/ini_file.h"

// The settings of "integrador.ini" that replace values the program once fixed: the cloud hosts and
// static tokens, the HTTP options and the error-tracking address. Each falls back to the old value
// when absent; docs/settings.md lists them.

namespace integrator {

TCloudSettings ReadCloudSettings(const platform::TIniFile& ini);
error_reporting::TErrorReportingSettings ReadErrorReportingSettings(const platform::TIniFile& ini);

}  // namespace integrator
