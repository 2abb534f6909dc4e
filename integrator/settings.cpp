/*
 * Reads the sections of an INI file into the settings structures the rest of the program uses.
 * Each field starts from its structure's own initial value, and a key replaces it only when it is
 * present and, for numbers, inside the accepted range. Text keys go through `ReadText` and time
 * limits through `ReadSeconds`; other numbers are checked inline. `ChooseQRCodeVersion` turns the
 * raw [NFCE] QRCodeVersao text into the version to issue, together with an optional warning.
 */
#include "integrator/settings.h"

namespace integrator {
namespace {

// The field's current value is passed as the default, so a missing key leaves the structure's
// initial value unchanged.
void ReadText(const platform::TIniFile& ini, const char* section, const char* key, std::string& value) {
    value = ini.ReadString(section, key, value);
}

// The value is read as an int, and a negative result keeps the old value while 0 is accepted. For
// example, ConnectTimeout=-5 keeps a default of 30, and ConnectTimeout=0 stores 0.
void ReadSeconds(const platform::TIniFile& ini, const char* section, const char* key, long& value) {
    int seconds = ini.ReadInteger(section, key, static_cast<int>(value));
    if (seconds >= 0) {
        value = seconds;
    }
}

}  // namespace

// The HTTP CAFile read here is also read for error reporting, so both clients use the same extra
// bundle.
TCloudSettings ReadCloudSettings(const platform::TIniFile& ini) {
    TCloudSettings settings;
    ReadText(ini, "Cloud", "ProductionHost", settings.ProductionHost);
    ReadText(ini, "Cloud", "HomologationHost", settings.HomologationHost);
    ReadText(ini, "Cloud", "SatTokenHomologation", settings.SatTokenHomologation);
    ReadText(ini, "Cloud", "SatTokenProduction", settings.SatTokenProduction);
    ReadText(ini, "Cloud", "NfeTokenHomologation", settings.NfeTokenHomologation);
    ReadText(ini, "Cloud", "NfeTokenProduction", settings.NfeTokenProduction);
    ReadText(ini, "HTTP", "CAFile", settings.CAFile);
    ReadSeconds(ini, "HTTP", "ConnectTimeout", settings.ConnectTimeoutSeconds);
    ReadSeconds(ini, "HTTP", "ReadTimeout", settings.ReadTimeoutSeconds);
    ReadSeconds(ini, "HTTP", "TotalTimeout", settings.TotalTimeoutSeconds);
    return settings;
}

TSatCycleSettings ReadSatCycleSettings(const platform::TIniFile& ini) {
    TSatCycleSettings settings;
    // Below a tenth of a second the poller would only load the service; a value out of range keeps
    // the default.
    const int interval = ini.ReadInteger("SatCycle", "PollIntervalMs", settings.PollIntervalMs);
    if (interval >= 100) {
        settings.PollIntervalMs = interval;
    }
    // A retention of 0 days is accepted; only a negative value keeps the default of 90.
    const int days = ini.ReadInteger("SatCycle", "JournalRetentionDays", settings.JournalRetentionDays);
    if (days >= 0) {
        settings.JournalRetentionDays = days;
    }
    return settings;
}

TSetAsideRule ReadSetAsideRule(const platform::TIniFile& ini) {
    TSetAsideRule rule;
    // 0 turns a bound off; a negative value keeps the default.
    const int days = ini.ReadInteger("Journal", "SetAsideDays", rule.Days);
    if (days >= 0) {
        rule.Days = days;
    }
    const int refusals = ini.ReadInteger("Journal", "SetAsideRefusals", rule.Refusals);
    if (refusals >= 0) {
        rule.Refusals = refusals;
    }
    return rule;
}

TNfeSettings ReadNfeSettings(const platform::TIniFile& ini) {
    TNfeSettings settings;
    ReadText(ini, "NFE", "PKCS11Module", settings.Pkcs11Module);
    ReadText(ini, "NFE", "PFXFile", settings.Pkcs12File);
    ReadText(ini, "NFE", "CAFile", settings.CAFile);
    // An absent key reads 0, which turns the limit off; any nonzero number, such as 2, turns it
    // on.
    settings.LimitTls12 = ini.ReadInteger("NFE", "LimitTLS12", 0) != 0;
    ReadSeconds(ini, "NFE", "ConnectTimeout", settings.ConnectTimeoutSeconds);
    ReadSeconds(ini, "NFE", "ReadTimeout", settings.ReadTimeoutSeconds);
    ReadSeconds(ini, "NFE", "TotalTimeout", settings.TotalTimeoutSeconds);
    // Outside 1..100 the default stays; for example, 0 or 150 both keep 10 queries.
    const int queries = ini.ReadInteger("NFE", "LotQueries", settings.LotQueries);
    if (queries >= 1 && queries <= 100) {
        settings.LotQueries = queries;
    }
    const int interval = ini.ReadInteger("NFE", "LotQueryIntervalMs", settings.LotQueryIntervalMs);
    // Accepted range is 0 to 60000 ms; 0 means no wait between lot queries.
    if (interval >= 0 && interval <= 60000) {
        settings.LotQueryIntervalMs = interval;
    }
    const int days = ini.ReadInteger("NFE", "JournalRetentionDays", settings.JournalRetentionDays);
    if (days >= 0) {
        settings.JournalRetentionDays = days;
    }
    // This key lives in the [NFCE] section, not [NFE], and is kept as raw text;
    // `ChooseQRCodeVersion` decides what it means.
    ReadText(ini, "NFCE", "QRCodeVersao", settings.QRCodeVersion);
    return settings;
}

// Only the exact texts "2" and "3" are honoured, and `setting[0] - '0'` turns them into 2 or 3.
// Anything else falls back to 2 with a CSC configured and 3 without. A warning is written only
// when the text was non-empty. For example, "4" with a CSC returns 2 plus a warning, while ""
// returns 2 silently.
int ChooseQRCodeVersion(const std::string& setting, bool cscConfigured, std::string& warning) {
    warning.clear();
    if (setting == "2" || setting == "3") {
        return setting[0] - '0';
    }
    const int chosen = cscConfigured ? 2 : 3;
    if (!setting.empty()) {
        warning = "[NFCE] QRCodeVersao=" + setting + " não é 2 nem 3: QR Code da NFC-e na versão " +
                  std::to_string(chosen) +
                  (cscConfigured ? " (CSC configurado)." : " (sem CSC configurado).");
    }
    return chosen;
}

// Reuses the [HTTP] CAFile, so the error reports trust the same bundle as the cloud calls.
error_reporting::TErrorReportingSettings ReadErrorReportingSettings(const platform::TIniFile& ini) {
    error_reporting::TErrorReportingSettings settings;
    ReadText(ini, "ErrorReporting", "Host", settings.Host);
    ReadText(ini, "ErrorReporting", "ProjectId", settings.ProjectId);
    ReadText(ini, "ErrorReporting", "Key", settings.Key);
    ReadText(ini, "ErrorReporting", "MarkerFolder", settings.MarkerFolder);
    ReadSeconds(ini, "ErrorReporting", "Timeout", settings.TimeoutSeconds);
    ReadText(ini, "HTTP", "CAFile", settings.CAFile);
    return settings;
}

}  // namespace integrator
