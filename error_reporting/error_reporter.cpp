/*
 * Turns an unhandled exception into a message box and a background report to an error-tracking
 * service. HandleUnexpectedError shows the box and calls ReportError, which builds a
 * TSentryContext from the settings and starts a TThreadErrorCatch. That thread constructs a
 * TSentryNotification, which fills blank fields, builds the JSON body with SentryEventBody, writes
 * it to a uniquely named file under tmp, posts it and deletes the file. FMutex guards the list of
 * posting threads, and the shared FAbort flag is read both by ReportError and by each transfer
 * through ShouldAbort. The destructor calls Shutdown, after which later reports are dropped.
 */
#include "error_reporting/error_reporter.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>

#include "common/http_client.h"
#include "common/json_writer.h"
#include "common/silent_abort.h"
#include "error_reporting/event_file.h"
#include "error_reporting/system_info.h"
#include "platform/code_page.h"
#include "platform/utf8_path.h"

namespace error_reporting {

namespace {

// Text of the box shown above the exception's own message; kBoxCaption is the box's caption.
constexpr const char* kUnexpected = "Ocorreu uma situação inesperada.";
constexpr const char* kBoxCaption = "LorimaxIntegrador";
// kNotAvailable replaces blank event fields; kNotDefined is what ReportError passes for the serial
// and CNPJ, which it does not have.
constexpr const char* kNotAvailable = "N/A";
constexpr const char* kNotDefined = "N/D";

// True for an empty string too, and for text made only of spaces and control bytes, meaning any
// byte at or below 0x20 read as unsigned.
bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

}  // namespace

std::string WindowsVersionNameFor(const TOsVersion& version) {
    using TFamily = TOsVersion::TFamily;
    if (version.Family == TFamily::Win9x && version.Major == 4) {
        switch (version.Minor) {
            case 0:
                return "Win95";
            case 10:
                return "Win98";
            case 90:
                return "WinME";
            default:
                return "Unknow";
        }
    }
    // The Other family, as in the default record from CurrentOsVersion, stops here.
    if (version.Family != TFamily::WinNT) {
        return "Unknow";
    }
    const struct {
        int major;
        int minor;
        const char* name;
    } known[] = {{5, 0, "Win2k"},    {5, 1, "WinXP"},    {5, 2, "Win2003"},
                 {6, 0, "WinVista"}, {6, 1, "WinSeven"}, {6, 2, "Win8"}};
    for (const auto& k : known) {
        if (version.Major == k.major && version.Minor == k.minor) {
            return k.name;
        }
    }
    if (version.Major == 10) {
        std::string upper = version.ProductText;
        // Upper-casing makes the match case-insensitive: "Windows 10 Pro - ..." becomes "WINDOWS
        // 10 PRO - ..." and is found; the lambda takes unsigned char because std::toupper on a
        // negative char is undefined.
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        if (upper.find("WINDOWS 10") != std::string::npos) {
            return "Win10";
        }
    }
    return "Unknow";
}

std::string WindowsVersionName() {
    return WindowsVersionNameFor(CurrentOsVersion());
}

// The exception goes in as a single-element "values" array, the transaction reads
// "Module.Function_", and the platform is fixed to "other".
std::string SentryEventBody(const TSentryData& data, const std::string& release) {
    // Every field goes through the event's escaping, not only type and value: a quote in a form or
    // control name must not break the event.
    common::TJsonWriter writer(common::TJsonEscape::Event);
    writer.BeginObject()
        .Key("transaction")
        .String(data.Module + "." + data.Function_)
        .Key("level")
        .String(data.Level)
        .Key("release")
        .String(release)
        .Key("logger")
        .String(data.Logger)
        .Key("environment")
        .String(data.Environment_)
        .Key("platform")
        .String("other")
        .Key("tags")
        .BeginObject()
        .Key("windows_version,")
        .String(data.WinVersion)
        .Key("serial")
        .String(data.Serial)
        .Key("CNPJ")
        .String(data.CNPJ)
        .EndObject()
        .Key("exception")
        .BeginObject()
        .Key("values")
        .BeginArray()
        .BeginObject()
        .Key("type")
        .String(data.Type_)
        .Key("value")
        .String(data.Value)
        .EndObject()
        .EndArray()
        .EndObject()
        .EndObject();
    return writer.Text();
}

// The constructor does the whole job. Blank fields become "N/A" first so the Value prefix has no
// empty parts: program "app.exe", blank serial, module "TMain", function "btnOk" and value "x"
// give "app.exe - N/A - TMain.btnOk: x".
TSentryNotification::TSentryNotification(TSentryData data, const TSentryContext& context) {
    for (std::string* field : {&data.Module, &data.Function_, &data.Level, &data.Logger, &data.Environment_,
                               &data.WinVersion, &data.Type_, &data.Value, &data.Serial, &data.CNPJ}) {
        if (IsBlank(*field)) {
            *field = kNotAvailable;
        }
    }
    // Value is rewritten before the body is built, so the sent message carries the filled-in
    // names.
    data.Value = context.ProgramFileName + " - " + data.Serial + " - " + data.Module + "." + data.Function_ +
                 ": " + data.Value;
    const std::string body = SentryEventBody(data, context.Release);

    // One number from 0 to 999 is drawn per attempt; WriteEventFile draws again when that name is
    // taken.
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> number(0, 999);
    // If no file can be created, WriteEventFile throws here and nothing is posted.
    const std::string path =
        WriteEventFile(context.TmpFolder, platform::Utf8ToAnsi(body), [&] { return number(random); });

    common::THttpOptions options;
    options.CAFile = context.CAFile;
    // Timeout is the whole post: a service that trickles its answer a byte at a time never trips the
    // stall limit, so the total limit is what ends it.
    options.ConnectTimeoutSeconds = context.TimeoutSeconds;
    options.ReadTimeoutSeconds = context.TimeoutSeconds;
    options.TotalTimeoutSeconds = context.TimeoutSeconds;
    // The shared abort flag, polled by the transfer, lets Shutdown cut a post that is still
    // running.
    options.ShouldAbort = context.ShouldAbort;
    common::THttpRequest request;
    request.Url = context.StoreUrl;
    request.Headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    // The file holds the event in the 8-bit code page; the wire carries the same text as UTF-8,
    // which JSON requires.
    request.Body = body;
    // On any failure the file is removed and the exception rethrown for Execute to swallow; both
    // removals pass an error_code, so a failed delete never throws.
    try {
        common::THttpClient client(options);
        client.Perform(request);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(platform::PathFromUtf8(path), ignored);
        throw;
    }
    std::error_code ignored;
    std::filesystem::remove(platform::PathFromUtf8(path), ignored);
}

// Every argument is copied and FSentryData is filled before the thread starts, and the thread
// captures this. The object must therefore not move while the thread runs: copying is deleted and
// TErrorReporter holds each one behind a unique_ptr.
TThreadErrorCatch::TThreadErrorCatch(const std::string& aSerial, const std::string& aCNPJ,
                                     const std::string& aActiveForm, const std::string& aActiveControl,
                                     const std::string& aMsg, const std::string& aType,
                                     const std::string& aWinVersion, const std::string& environment,
                                     TSentryContext context)
    : FActiveForm(aActiveForm),
      FActiveControl(aActiveControl),
      FSerial(aSerial),
      FCNPJ(aCNPJ),
      FContext(std::move(context)) {
    std::remove_copy(aMsg.begin(), aMsg.end(), std::back_inserter(FMsg), '"');
    FSentryData.Serial = aSerial;
    FSentryData.CNPJ = aCNPJ;
    FSentryData.Module = aActiveForm;
    FSentryData.Function_ = aActiveControl;
    FSentryData.Value = aMsg;
    FSentryData.Type_ = aType;
    FSentryData.Level = "error";
    // Logger stays empty, and TSentryNotification turns it into "N/A".
    FSentryData.Logger.clear();
    FSentryData.WinVersion = aWinVersion;
    FSentryData.Environment_ = environment;
    // The record is complete before the thread starts, and nothing changes it afterwards.
    FThread = std::thread([this] {
        Execute();
        // FFinished is set under the mutex before the notify, so a waiter that has just tested the
        // predicate cannot miss the wakeup.
        std::lock_guard lock(FFinishedMutex);
        FFinished = true;
        FFinishedSignal.notify_all();
    });
}

// Returns true at once if the post already ended and false if the deadline comes first; the
// predicate covers spurious wakeups.
bool TThreadErrorCatch::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(FFinishedMutex);
    return FFinishedSignal.wait_until(lock, deadline, [this] { return FFinished.load(); });
}

// Blocks until Execute returns, which for a running post means its timeout or an abort.
TThreadErrorCatch::~TThreadErrorCatch() {
    if (FThread.joinable()) {
        FThread.join();
    }
}

// TSentryNotification does all its work in its constructor, so constructing it is the whole post.
void TThreadErrorCatch::Execute() {
    try {
        TSentryNotification notification(FSentryData, FContext);
    } catch (...) {
        // Nothing to tell: the user has already seen the message box.
    }
}

// Only a reference to the dialogs is kept, so they must outlive the reporter.
TErrorReporter::TErrorReporter(platform::TDialogs& dialogs, TErrorReportingSettings settings,
                               std::string programFile, std::string programFolder, TFocusProbe focus)
    : FDialogs(dialogs),
      FSettings(std::move(settings)),
      FProgramFile(std::move(programFile)),
      FProgramFolder(std::move(programFolder)),
      FFocus(std::move(focus)) {}

TErrorReporter::~TErrorReporter() {
    Shutdown();
}

// A silent abort returns before any box or report. The box comes first, then the report.
void TErrorReporter::HandleUnexpectedError(const std::exception& error) {
    if (dynamic_cast<const common::ESilentAbort*>(&error) != nullptr) {
        return;
    }
    FDialogs.MessageBox(std::string(kUnexpected) + "\r" + error.what(), kBoxCaption,
                        platform::TMessageKind::Information);
    try {
        ReportError("error", error.what());
    } catch (const std::exception&) {
        // A report that cannot even start (no thread available) must not take the loop down.
    }
}

// A thrown value that is not a std::exception becomes a runtime_error with fixed text, so it still
// gets a box and a report.
void TErrorReporter::HandleUnexpectedError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        HandleUnexpectedError(e);
    } catch (...) {
        const std::runtime_error unknown("Erro desconhecido");
        HandleUnexpectedError(unknown);
    }
}

// With an error_code, exists returns false on a filesystem error, so an unreadable folder counts
// as no marker.
bool TErrorReporter::MarkerExists(const char* name) const {
    std::error_code ignored;
    return std::filesystem::exists(
        platform::PathFromUtf8(FSettings.MarkerFolder) / platform::PathFromUtf8(name), ignored);
}

// The checks run in order, so the first marker or a debugger gives "development" even when the
// other markers are present.
std::string TErrorReporter::Environment() const {
    if (MarkerExists("22090616.INI") || IsDebuggerAttached()) {
        return "development";
    }
    if (MarkerExists("ErrorsCatch.ini") || MarkerExists("19378246.ini")) {
        return "homologation";
    }
    return "production";
}

void TErrorReporter::ReportError(const std::string& kind, const std::string& message) {
    // The same marker and debugger checks that make Environment "development" suppress the report,
    // and they run before any lock is taken.
    if (FAbort->load() || MarkerExists("22090616.INI") || IsDebuggerAttached()) {
        return;
    }
    // Without a probe, form and control are empty and later become "N/A".
    const TFocusInfo focus = FFocus ? FFocus() : TFocusInfo{};
    const std::filesystem::path program = platform::PathFromUtf8(FProgramFile);

    TSentryContext context;
    context.StoreUrl = "https://" + FSettings.Host + "/api/" + FSettings.ProjectId + "/store/" +
                       "?sentry_key=" + FSettings.Key + "&sentry_version=7";
    context.CAFile = FSettings.CAFile;
    context.TimeoutSeconds = FSettings.TimeoutSeconds;
    // The program folder, not the executable's: with --home on a read-only installation the
    // executable's folder cannot take the event file.
    context.TmpFolder = platform::JoinPath(FProgramFolder, "tmp");
    context.ProgramFileName = platform::Utf8FromPath(program.filename());
    const std::string version = ProgramFileVersion(FProgramFile);
    context.Release = context.ProgramFileName + "_" + (version.empty() ? "" : "v" + version);
    // The lambda copies the shared_ptr, so the flag stays valid for any thread still polling it.
    context.ShouldAbort = [abort = FAbort] { return abort->load(); };

    std::lock_guard lock(FMutex);
    // Checked again under FMutex: Shutdown sets the flag while holding FMutex, so once it has run,
    // no new thread is added.
    if (FAbort->load()) {
        return;
    }
    // Finished threads are released here, so a long run with many errors keeps only the live ones.
    std::erase_if(FThreads,
                  [](const std::unique_ptr<TThreadErrorCatch>& thread) { return thread->Finished(); });
    // If the thread cannot start, the constructor throws before push_back and FThreads is
    // unchanged.
    FThreads.push_back(std::make_unique<TThreadErrorCatch>(
        kNotDefined, kNotDefined, focus.ActiveForm, focus.ActiveControl, message, kind, WindowsVersionName(),
        Environment(), std::move(context)));
}

// Clearing destroys each TThreadErrorCatch, whose destructor joins its thread. The posts run
// concurrently, so the wait is bounded by the longest one, and holding FMutex meanwhile blocks
// ReportError.
void TErrorReporter::WaitForPendingReports() {
    std::lock_guard lock(FMutex);
    FThreads.clear();
}

// One deadline is shared by all threads, so the whole grace is kExitGraceSeconds, not that much
// per thread. Example: three pending posts, one ending at 2 s; at 5 s the flag is set and the
// other two are abandoned. A second call finds the list empty.
void TErrorReporter::Shutdown() {
    std::lock_guard lock(FMutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kExitGraceSeconds);
    for (const auto& thread : FThreads) {
        thread->WaitUntil(deadline);
    }
    FAbort->store(true);
    // An abandoned transfer notices within about a second (libcurl polls it at least that often), so
    // these joins are short; no thread outlives the reporter.
    FThreads.clear();
}

}  // namespace error_reporting
