#pragma once

#include <string>

#include "error_reporting/error_reporter.h"
#include "integrator/cloud/cloud_settings.h"
#include "integrator/journal/journal_record.h"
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

// Technician settings of the NF-e side ([NFE] in integrador.ini): where the certificate lives, the
// authorisers' trust and time limits, and the NF-e journal's retention.
struct TNfeSettings {
    // PKCS#11 module of the A3 tokens; p11-kit's proxy reaches every module the system registers.
    std::string Pkcs11Module = "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so";
    // An A1 certificate's PKCS#12 file, besides the tokens.
    std::string Pkcs12File;
    // Extra PEM bundle trusted for the authorisers (the ICP-Brasil chain).
    std::string CAFile;
    bool LimitTls12 = false;
    long ConnectTimeoutSeconds = 30;
    long ReadTimeoutSeconds = 60;
    long TotalTimeoutSeconds = 120;
    int LotQueries = 10;
    int LotQueryIntervalMs = 2000;
    int JournalRetentionDays = 90;
    // [NFCE] QRCodeVersao as written ("2" or "3"); empty = chosen by whether a CSC is configured.
    std::string QRCodeVersion;
};

// The NFC-e QR code version to issue: the one [NFCE] QRCodeVersao names, or when it names none, 2 with
// a CSC and its id configured and 3 without (version 3 needs no CSC, so a shop without one can still
// issue NFC-e). Another value is treated as none and described in `warning` for the log.
int ChooseQRCodeVersion(const std::string& setting, bool cscConfigured, std::string& warning);

TCloudSettings ReadCloudSettings(const platform::TIniFile& ini);
TSatCycleSettings ReadSatCycleSettings(const platform::TIniFile& ini);
TNfeSettings ReadNfeSettings(const platform::TIniFile& ini);
// [Journal] SetAsideDays and SetAsideRefusals: when a refused result stops being posted on its own.
TSetAsideRule ReadSetAsideRule(const platform::TIniFile& ini);
error_reporting::TErrorReportingSettings ReadErrorReportingSettings(const platform::TIniFile& ini);

}  // namespace integrator
