#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialogs.h"

namespace error_reporting {

// Where error events go. The program used to carry these as constants; they are settings now, read
// from "integrador.ini" by the shell, with the old values as defaults.
struct TErrorReportingSettings {
    // [ErrorReporting] Host: host (optionally "host:port") of the error-tracking service.
    std::string Host = "sentry.io";
    // [ErrorReporting] ProjectId
    std::string ProjectId = "4406172";
    // [ErrorReporting] Key: the project's public key, sent as "sentry_key" in the store address.
    std::string Key = "5b1e0c7d9a2f4e6b8c3d1a0f7e9b2a4d";
    // [HTTP] CAFile: extra PEM bundle trusted besides the system store (shared with the cloud client).
    std::string CAFile;
    // [ErrorReporting] MarkerFolder: where the marker files "22090616.INI", "ErrorsCatch.ini" and
    // "19378246.ini" are looked up; the root of drive C on Windows, "/" elsewhere.
    std::string MarkerFolder = "/";
    // [ErrorReporting] Timeout: seconds an event post may take in all before it is given up.
    long TimeoutSeconds = 30;
};

// One event, all fields text.
struct TSentryData {
    std::string Module;
    std::string Function_;
    std::string Level;
    std::string Logger;
    std::string Environment_;
    std::string WinVersion;
    std::string Type_;
    std::string Value;
    std::string Serial;
    std::string CNPJ;
};

// What a posting thread needs besides the event, copied into the thread.
struct TSentryContext {
    std::string StoreUrl;  // full store address with key and protocol version
    std::string CAFile;
    long TimeoutSeconds = 30;
    std::string TmpFolder;        // the event file is written here while it is posted
    std::string ProgramFileName;  // file name of the program, with extension
    std::string Release;          // program file name + "_" + "v" + file version
    // Polled during the post; true abandons it (the owner is shutting down). May be empty.
    std::function<bool()> ShouldAbort;
};

// The name of the active window and of the control that has the focus; empty when there is none.
struct TFocusInfo {
    std::string ActiveForm;
    std::string ActiveControl;
};
using TFocusProbe = std::function<TFocusInfo()>;

// The version the operating system reports, for `WindowsVersionName`.
struct TOsVersion {
    enum class TFamily { Win9x, WinNT, Other };
    TFamily Family = TFamily::Other;
    int Major = 0;
    int Minor = 0;
    // "ProductName - CurrentVersion - CurrentBuild" from the registry (NT 10 only).
    std::string ProductText;
};

// Short name of a Windows version ("WinXP", "Win10", ... or "Unknow").
std::string WindowsVersionNameFor(const TOsVersion& version);
// Short name of the running system.
std::string WindowsVersionName();

// The JSON body of one event (store protocol version 7), from data as `TSentryNotification` has
// completed it.
std::string SentryEventBody(const TSentryData& data, const std::string& release);

// Writes the event to a file under the context's tmp folder, posts it to the store address and
// deletes the file. Every failure is swallowed: the user has already been told.
class TSentryNotification {
public:
    TSentryNotification(TSentryData data, const TSentryContext& context);
};

// Posts one event on its own thread, working on its own copy of the record.
class TThreadErrorCatch {
public:
    TThreadErrorCatch(const std::string& aSerial, const std::string& aCNPJ, const std::string& aActiveForm,
                      const std::string& aActiveControl, const std::string& aMsg, const std::string& aType,
                      const std::string& aWinVersion, const std::string& environment, TSentryContext context);
    // Waits for the post to end.
    ~TThreadErrorCatch();
    TThreadErrorCatch(const TThreadErrorCatch&) = delete;
    TThreadErrorCatch& operator=(const TThreadErrorCatch&) = delete;

    const TSentryData& SentryData() const { return FSentryData; }
    // True once the post has ended (sent, refused or given up).
    bool Finished() const { return FFinished; }
    // Waits for the post to end, until `deadline` at most; returns Finished().
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

private:
    void Execute();

    std::string FActiveForm;
    std::string FActiveControl;
    std::string FMsg;
    std::string FSerial;
    std::string FCNPJ;
    TSentryData FSentryData;
    TSentryContext FContext;
    std::atomic<bool> FFinished{false};
    std::mutex FFinishedMutex;
    std::condition_variable FFinishedSignal;
    std::thread FThread;
};

// The application-wide handler of errors no step handled. Runs on the main thread.
class TErrorReporter {
public:
    // `programFile` is the program's full path (its name goes into the events); `programFolder` is
    // the program folder (`--home`, or the executable's folder), which holds "tmp".
    TErrorReporter(platform::TDialogs& dialogs, TErrorReportingSettings settings, std::string programFile,
                   std::string programFolder, TFocusProbe focus = {});
    // At exit, how long the events still being posted may go on before they are abandoned. The
    // process holds the single-instance lock until its reporter is gone, so a service that accepts a
    // post and never answers must not keep the program from being started again.
    static constexpr int kExitGraceSeconds = 5;

    // Calls Shutdown().
    ~TErrorReporter();

    // Shows "Ocorreu uma situação inesperada." with the message, then reports it. A silent abort is
    // ignored.
    void HandleUnexpectedError(const std::exception& error);
    void HandleUnexpectedError(std::exception_ptr error);

    // Gathers the context and starts a thread that posts the event, unless the "do not send" marker
    // file is present or a debugger is attached.
    void ReportError(const std::string& kind, const std::string& message);

    // Waits until every event started so far has been posted or given up (each post takes the
    // settings' Timeout at most).
    void WaitForPendingReports();

    // Gives the events still being posted kExitGraceSeconds to end, abandons the rest (their
    // transfers stop within about a second) and joins every posting thread. Later reports are
    // dropped. Returns within a few seconds whatever the service does.
    void Shutdown();

    // "development", "homologation" or "production", from the marker files and the debugger.
    std::string Environment() const;

private:
    bool MarkerExists(const char* name) const;

    platform::TDialogs& FDialogs;
    TErrorReportingSettings FSettings;
    std::string FProgramFile;
    std::string FProgramFolder;
    TFocusProbe FFocus;
    std::mutex FMutex;
    std::vector<std::unique_ptr<TThreadErrorCatch>> FThreads;
    // Shared with the posting threads' transfers, which poll it.
    std::shared_ptr<std::atomic<bool>> FAbort = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace error_reporting
