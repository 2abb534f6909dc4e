/*
 * Turns each dialog request into a single line of text on a stream. MessageBox and ShowBalloon
 * build that line through FormatLine, which puts a bracketed tag first and flattens the caption
 * and text with AppendOneLine. The file picker, item chooser and secret prompt write a notice and
 * return the same answer as a cancel. WriteLine holds the mutex through both the write and the
 * flush, so lines coming from several threads stay whole.
 */
#include "platform/console_dialogs.h"

#include <iostream>

namespace platform {
namespace {

// Maps the kind to its Portuguese tag; "Mensagem" is returned only for a value outside the three
// listed kinds.
const char* KindTag(TMessageKind kind) {
    switch (kind) {
        case TMessageKind::Information:
            return "Informação";
        case TMessageKind::Warning:
            return "Aviso";
        case TMessageKind::Error:
            return "Erro";
    }
    return "Mensagem";
}

// Appends text on one line: CR, LF and CR LF each count as one break.
void AppendOneLine(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Example: "a\r\nb" gives "a b", because the CR LF pair is consumed as one break; "a\n b"
        // gives "a b" with no extra space, because a blank already follows the break.
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            const bool spaceBefore = !out.empty() && out.back() == ' ';
            const bool spaceAfter = i + 1 < text.size() && text[i + 1] == ' ';
            if (!spaceBefore && !spaceAfter) {
                out += ' ';
            }
        } else if (c == '\t') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

TConsoleDialogs::TConsoleDialogs() : FOut(std::cerr) {}

TConsoleDialogs::TConsoleDialogs(std::ostream& out) : FOut(out) {}

std::string TConsoleDialogs::FormatLine(std::string_view tag, std::string_view caption,
                                        std::string_view text) {
    std::string line = "[";
    line += tag;
    line += "] ";
    // With an empty caption the line is only "[tag] text", with no ": " separator.
    if (!caption.empty()) {
        AppendOneLine(line, caption);
        line += ": ";
    }
    AppendOneLine(line, text);
    return line;
}

void TConsoleDialogs::MessageBox(const std::string& text, const std::string& caption, TMessageKind kind) {
    WriteLine(FormatLine(KindTag(kind), caption, text));
}

void TConsoleDialogs::ShowBalloon(const std::string& title, const std::string& text) {
    WriteLine(FormatLine("Notificação", title, text));
}

bool TConsoleDialogs::PickFile(const std::string& filter, const std::string&, const std::string&,
                               std::string&) {
    WriteLine(
        FormatLine("Aviso", "", "Não há como escolher um arquivo sem interface gráfica (" + filter + ")."));
    return false;
}

std::optional<int> TConsoleDialogs::ChooseItem(const std::string& title, const std::string&,
                                               const std::vector<std::string>&,
                                               const std::vector<std::vector<std::string>>&, int) {
    WriteLine(FormatLine("Aviso", title, "Não há como escolher sem interface gráfica."));
    return std::nullopt;
}

std::optional<std::string> TConsoleDialogs::AskSecret(const std::string& title, const std::string& prompt,
                                                      bool& remember) {
    // Cleared before the cancel, so a caller never keeps a remember choice that nobody made.
    remember = false;
    WriteLine(FormatLine("Aviso", title, "Não há como perguntar sem interface gráfica: " + prompt));
    return std::nullopt;
}

void TConsoleDialogs::WriteLine(const std::string& line) {
    const std::lock_guard<std::mutex> hold(FMutex);
    FOut << line << '\n' << std::flush;
}

}  // namespace platform
