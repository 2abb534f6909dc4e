#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "integrator/form_state.h"

namespace integrator {

// A text from outside (a job's action, a justification, an authoriser's xMotivo) made fit for one
// log line: control characters (C0, DEL, and C1 written in UTF-8) become visible escapes ("\r",
// "\n", "\t", "\x1B", "\u009B"), so no text can start a line of its own or drive a terminal.
std::string EscapeControlCharacters(std::string_view text);

// The command log of the main window (`mLog`), the optional saving of texts to files and the HTTP
// trace. All calls run on the main thread.
class TCommandLog {
public:
    using TClock = std::function<std::chrono::system_clock::time_point()>;
    // Draws the number part of a log file's name, 0 to 9998.
    using TRandom = std::function<int()>;
    using TLineObserver = std::function<void(const std::string& line)>;

    // `programFolder` is where "IntegradorLog" is created.
    TCommandLog(TControls& controls, std::string programFolder);

    // A time-stamped line; clears the log first when it holds more than 500 lines; a text of zero
    // or one character is dropped. It stays one line: control characters in it are escaped.
    void AddLogLine(std::string_view text);

    // Appends a text unchanged, without time stamp and without the size check.
    void AddPlainLine(std::string_view text);

    // Writes the text to a new file under "IntegradorLog" when "Salvar log de eventos" is checked.
    // A file never replaces another: when the drawn name exists, another number is drawn.
    void SaveLogFile(std::string_view text);

    // The HTTP trace: bytes an HTTP client wrote or read, shown when "Log detalhado" is checked.
    // Secrets (the login password, the session token, the static tokens) are masked before they
    // are shown.
    void TraceSend(const char* data, std::size_t size);
    void TraceReceive(const char* data, std::size_t size);

    // Texts that the trace masks wherever they appear.
    void SetSecrets(std::vector<std::string> secrets);

    // The one-line status label at the bottom of the window (`lbinfo`).
    void SetStatusLine(std::string_view text);

    // Every line appended to the log is also handed to the observer (the headless front-end prints
    // them); a text with line breaks arrives as one call per line.
    void SetLineObserver(TLineObserver observer);

    // Time and randomness are injected so tests can fix them.
    void SetClock(TClock clock);
    void SetRandom(TRandom random);

private:
    void AppendLines(std::string_view text);
    void Trace(const char* data, std::size_t size);
    std::string MaskSecrets(std::string_view block) const;

    TControls& FControls;
    std::string FProgramFolder;
    std::vector<std::string> FSecrets;
    TLineObserver FObserver;
    TClock FClock;
    TRandom FRandom;
};

}  // namespace integrator
