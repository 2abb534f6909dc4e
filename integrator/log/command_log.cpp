/*
 * Feeds the main window's command log and keeps the related file and trace output. Every path ends
 * in AppendLines, which splits a text at its line breaks, appends each line to `mLog`, hands it to
 * the observer and bumps `mLogRevision` once per call. AddLogLine stamps and escapes outside text
 * so it stays on one line. Trace first masks the configured secrets (as typed and JSON-escaped,
 * longest first), then widens the Latin-1 bytes to UTF-8. SaveLogFile writes a text, converted to
 * CR LF and the ANSI code page, under a newly drawn name that never replaces an existing file.
 */
#include "integrator/log/command_log.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/code_page.h"
#include "platform/date_time.h"
#include "platform/dynamic_library.h"
#include "platform/utf8_path.h"

namespace integrator {
namespace {

constexpr std::size_t kMaxLogLines = 500;
// Enough draws to get past any realistic pile-up of files in one second; after that the folder is
// treated as not writable.
constexpr int kMaxNameDraws = 10000;

// Calls `emit` for each line of `text`; CR LF, LF and CR all end a line, and a break at the very end
// does not start another (empty) line.
template <typename Emit>
void ForEachLine(std::string_view text, Emit emit) {
    std::size_t start = 0;
    // Traces: "a\r\nb\n" gives "a" and "b"; "\n" gives one empty line; "" also gives one empty
    // line, because of the start == 0 case below.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            if (start < text.size() || start == 0) {
                emit(text.substr(start));
            }
            return;
        }
        emit(text.substr(start, end - start));
        // A CR LF pair is stepped over as one break; a lone CR or LF is one break each, so
        // "a\n\nb" gives "a", "", "b".
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (start == text.size()) {
            return;
        }
    }
}

// The forms in which a secret travels: as typed, and inside a JSON string.
std::string JsonEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            // Only quote, backslash and slash are rewritten, so a"b/c becomes a\"b\/c; a secret
            // with none of them has a single form.
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Each byte from 0x80 up becomes two UTF-8 bytes; 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9
            // (0x80 | 0x29).
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Log files are read on Windows machines too: 8-bit code page, CR LF line breaks, a final break.
std::string ToLogFileText(std::string_view text) {
    std::string out;
    // Every line, the last included, ends in CR LF before the text is converted from UTF-8 to the
    // ANSI code page.
    ForEachLine(text, [&](std::string_view line) {
        out += line;
        out += "\r\n";
    });
    return platform::Utf8ToAnsi(out);
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // For example ESC (0x1B) becomes "\x1B": the high nibble indexes kHex for '1' and the
            // low nibble for 'B'.
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: CSI (U+009B) alone drives a terminal as ESC [ does.
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0x0F];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

TCommandLog::TCommandLog(TControls& controls, std::string programFolder)
    : FControls(controls),
      FProgramFolder(std::move(programFolder)),
      FClock([] { return std::chrono::system_clock::now(); }) {
    // The engine sits behind a shared_ptr so that every copy of FRandom draws from one engine
    // state; it is seeded once from std::random_device.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    FRandom = [engine] { return std::uniform_int_distribution<int>(0, 9998)(*engine); };
}

void TCommandLog::AppendLines(std::string_view text) {
    ForEachLine(text, [&](std::string_view line) {
        FControls.mLog.emplace_back(line);
        if (FObserver) {
            FObserver(FControls.mLog.back());
        }
    });
    ++FControls.mLogRevision;
}

void TCommandLog::AddLogLine(std::string_view text) {
    // The check comes before the length test, so even a dropped text can clear the log. It clears
    // at 501 lines, because AddPlainLine adds lines without this check.
    if (FControls.mLog.size() > kMaxLogLines) {
        FControls.mLog.clear();
        ++FControls.mLogRevision;
    }
    // The length is counted in bytes before escaping, so a single "\n" is dropped but a two-byte
    // "é" is kept.
    if (text.size() <= 1) {
        return;
    }
    std::string line = platform::FormatDateTime(FClock());
    line += " - ";
    line += EscapeControlCharacters(text);
    AppendLines(line);
}

void TCommandLog::AddPlainLine(std::string_view text) {
    AppendLines(text);
}

void TCommandLog::SaveLogFile(std::string_view text) {
    if (!FControls.chkSaveLog.Checked) {
        return;
    }
    namespace fs = std::filesystem;
    const fs::path folder = platform::PathFromUtf8(FProgramFolder) / "IntegradorLog";
    std::error_code error;
    fs::create_directories(folder, error);
    // A failure is reported but the writes below are still tried; if they fail as well, the second
    // message follows.
    if (error) {
        std::string shown = platform::Utf8FromPath(folder);
        shown += platform::kPathDelimiter;
        AddPlainLine("Não foi possível criar o diretório de log em " + shown);
    }
    const std::string content = ToLogFileText(text);
    // The stamp is taken once, so every draw differs only in its number; with 9,999 numbers, the
    // 10,000 draws give up only when that second's names are nearly all taken.
    const std::string stamp = platform::FormatCompactDateTime(FClock());
    try {
        for (int draw = 0; draw < kMaxNameDraws; ++draw) {
            // Created only under a new name, so a name drawn twice in the same second never replaces
            // the earlier file.
            if (platform::WriteNewFile(
                    platform::Utf8FromPath(folder / (stamp + "_" + std::to_string(FRandom()) + ".log")),
                    content)) {
                return;
            }
        }
    } catch (const platform::EFileError&) {
    }
    AddPlainLine("Não foi possível gravar arquivo de log.");
}

void TCommandLog::TraceSend(const char* data, std::size_t size) {
    Trace(data, size);
}

void TCommandLog::TraceReceive(const char* data, std::size_t size) {
    Trace(data, size);
}

void TCommandLog::Trace(const char* data, std::size_t size) {
    if (!FControls.chkLogDetalhado.Checked || size == 0) {
        return;
    }
    // Masking runs on the raw bytes, before the widening to UTF-8, so the secrets are matched as
    // they were sent.
    AddPlainLine(Latin1ToUtf8(MaskSecrets(std::string_view(data, size))));
}

std::string TCommandLog::MaskSecrets(std::string_view block) const {
    std::string out(block);
    for (const std::string& secret : FSecrets) {
        std::size_t at = 0;
        while ((at = out.find(secret, at)) != std::string::npos) {
            out.replace(at, secret.size(), "***");
            // Skipping the inserted "***" means the scan never looks at its own output again.
            at += 3;
        }
    }
    return out;
}

void TCommandLog::SetSecrets(std::vector<std::string> secrets) {
    std::vector<std::string> forms;
    for (const std::string& secret : secrets) {
        // An empty secret would match at every position and make the masking loop endless.
        if (secret.empty()) {
            continue;
        }
        forms.push_back(secret);
        std::string escaped = JsonEscaped(secret);
        if (escaped != secret) {
            forms.push_back(std::move(escaped));
        }
    }
    // Longest first, so a secret that contains another is masked whole.
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    FSecrets = std::move(forms);
}

void TCommandLog::SetStatusLine(std::string_view text) {
    FControls.lbinfo.Caption = text;
}

void TCommandLog::SetLineObserver(TLineObserver observer) {
    FObserver = std::move(observer);
}

void TCommandLog::SetClock(TClock clock) {
    FClock = std::move(clock);
}

void TCommandLog::SetRandom(TRandom random) {
    FRandom = std::move(random);
}

}  // namespace integrator
