#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dialogs.h"

namespace platform {

// The dialogs of a program without a display: each message box and balloon becomes one line on a
// stream (standard error by default), so a service log or a terminal shows exactly what a user
// would have seen, one line per box:
//   [Informação] Caption: text      (an information box; [Aviso] a warning, [Erro] an error)
//   [Notificação] Title: text       (a balloon)
// The caption part is left out when the caption is empty. A line break inside the text becomes a
// space (none is added where the break already touches one); other control characters are shown as
// \xHH, so a file name cannot move the terminal's cursor or split the line. Boxes return at once.
// A file picker, a list to choose from or a secret's prompt cannot ask anyone here: each writes a
// line saying so and answers as a cancel (a secret is never read from the terminal this way).
class TConsoleDialogs : public TDialogs {
public:
    TConsoleDialogs();
    explicit TConsoleDialogs(std::ostream& out);

    void MessageBox(const std::string& text, const std::string& caption, TMessageKind kind) override;
    void ShowBalloon(const std::string& title, const std::string& text) override;
    bool PickFile(const std::string& filter, const std::string& initialFolder, const std::string& initialFile,
                  std::string& chosen) override;
    std::optional<int> ChooseItem(const std::string& title, const std::string& text,
                                  const std::vector<std::string>& columns,
                                  const std::vector<std::vector<std::string>>& rows, int initialRow) override;
    std::optional<std::string> AskSecret(const std::string& title, const std::string& prompt,
                                         bool& remember) override;

    // The line written for a box or balloon, without its line end.
    static std::string FormatLine(std::string_view tag, std::string_view caption, std::string_view text);

private:
    void WriteLine(const std::string& line);

    std::ostream& FOut;
    std::mutex FMutex;  // error reports may come from worker threads; lines must not interleave
};

}  // namespace platform
