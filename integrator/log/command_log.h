#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "integrator/form_state.h"

namespace integrator {

// The command log of the main window (`mLog`), the optional saving of texts to files and the HTTP
// trace. All calls run on the main thread.
class TCommandLog {
public:
    // `programFolder` is where "IntegradorLog" is created.
    TCommandLog(TControls& controls, std::string programFolder);

    // A time-stamped line; clears the log first when it holds more than 500 lines; a text of zero
    // or one character is dropped.
    void AddLogLine(std::string_view text);

    // Appends a text unchanged, without time stamp and without the size check.
    void AddPlainLine(std::string_view text);

    // Writes the text to a new file under "IntegradorLog" when "Salvar log de eventos" is checked.
    void SaveLogFile(std::string_view text);

    // The HTTP trace: bytes an HTTP client wrote or read, shown when "Log detalhado" is checked.
    // Secrets (the login password, the session token, the static tokens) are masked before they
    // are shown.
    void TraceSend(const char* data, std::size_t size);
    void TraceReceive(const char* data, std::size_t size);

    // Texts that the trace masks wherever they appear.
    void SetSecrets(std::vector<std::string> secrets);

private:
    TControls& FControls;
    std::string FProgramFolder;
    std::vector<std::string> FSecrets;
};

}  // namespace integrator
