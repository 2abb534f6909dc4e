/*
 * Loads a profile-format settings file into a vector of lines and answers every read or write by
 * scanning those lines again. The bytes are converted from the 8-bit code page to UTF-8 on load
 * and back on store. FindSection finds a header line, SectionEnd finds the next header (or the
 * end), and FindKey searches only the lines between them. Writes edit the vector in place and set
 * FModified. UpdateFile joins the lines with CR LF and replaces the file atomically, and only when
 * that flag is set.
 */
#include "platform/ini_file.h"

#include <cctype>
#include <cstdint>

#include "platform/atomic_file.h"
#include "platform/code_page.h"

namespace platform {
namespace {

// Drops the characters std::isspace accepts from both ends; a line of only blanks becomes empty.
std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Names of different lengths never match; otherwise each pair of characters is compared after
// std::tolower.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The section name of a header line, or false when the line is not one.
bool HeaderName(const std::string& line, std::string& name) {
    std::string text = Trim(line);
    // A header needs at least "[" and one more character.
    if (text.size() < 2 || text.front() != '[') {
        return false;
    }
    // The first "]" closes the name and anything after it is ignored, so "[Main] ; note" names
    // "Main" and "[]" names the empty section.
    std::size_t close = text.find(']');
    if (close == std::string::npos) {
        return false;
    }
    name = Trim(text.substr(1, close - 1));
    return true;
}

bool KeyLine(const std::string& line, std::string& key, std::string& value) {
    std::string text = Trim(line);
    // Blank lines and ";" comments are never keys.
    if (text.empty() || text.front() == ';') {
        return false;
    }
    // Only the first "=" splits, so "Url=a=b" reads as key "Url" with value "a=b".
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    key = Trim(text.substr(0, equals));
    value = Trim(text.substr(equals + 1));
    // Quotes go only when the same quote opens and closes the value: "'x'" reads as x, while
    // "'x\"" is kept whole.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return true;
}

// Each CR or LF becomes one space, so "a\r\nb" is stored as "a  b".
std::string SingleLine(const std::string& value) {
    std::string out = value;
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

}  // namespace

bool ParseProfileInteger(const std::string& text, int& value) {
    std::string t = Trim(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        negative = t[i] == '-';
        ++i;
    }
    // A sign may come before the "$" or "0x" prefix: "-$10" reads as -16.
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it is not a number.
    if (i >= t.size()) {
        return false;
    }
    std::int64_t result = 0;
    for (; i < t.size(); ++i) {
        int digit;
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (std::isdigit(c)) {
            digit = c - '0';
        } else if (base == 16 && std::isxdigit(c)) {
            digit = std::tolower(c) - 'a' + 10;
        } else {
            return false;
        }
        result = result * base + digit;
        // Hexadecimal may spell a negative number in two's complement, as "$FFFFFFFF" does.
        if (result > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL)) {
            return false;
        }
    }
    // An unsigned hexadecimal value above 0x7FFFFFFF keeps its bit pattern: "$FFFFFFFF" gives -1.
    // A negative sign skips this, so "-$FFFFFFFF" fails the range test.
    if (base == 16 && result > 0x7FFFFFFF && !negative) {
        value = static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(result)));
        return true;
    }
    if (negative) {
        result = -result;
    }
    if (result > 0x7FFFFFFF || result < -0x80000000LL) {
        return false;
    }
    value = static_cast<int>(result);
    return true;
}

TIniFile::TIniFile(std::string path) : FPath(std::move(path)) {
    std::string bytes;
    // A missing file leaves FLines empty; read errors propagate as exceptions.
    if (!ReadWholeFile(FPath, bytes)) {
        return;
    }
    std::string text = AnsiToUtf8(bytes);
    std::size_t start = 0;
    while (start < text.size()) {
        // Splits on LF and drops one trailing CR, so CR LF and LF files both load. A final line
        // break adds no empty line, because the loop stops once `start` reaches the end.
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        FLines.push_back({line});
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

long TIniFile::FindSection(const std::string& section) const {
    std::string name;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        // The first matching header wins, so a later duplicate section is never read or written.
        if (HeaderName(FLines[i].Text, name) && SameName(name, section)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

long TIniFile::SectionEnd(long header) const {
    std::string name;
    std::size_t i = static_cast<std::size_t>(header) + 1;
    // A section runs up to the next header line or to the end of the vector.
    while (i < FLines.size() && !HeaderName(FLines[i].Text, name)) {
        ++i;
    }
    return static_cast<long>(i);
}

long TIniFile::FindKey(long header, const std::string& key) const {
    std::string name;
    std::string value;
    long end = SectionEnd(header);
    for (long i = header + 1; i < end; ++i) {
        // Search stops at SectionEnd, so a key in a later section never matches; the first
        // matching line wins.
        if (KeyLine(FLines[static_cast<std::size_t>(i)].Text, name, value) && SameName(name, key)) {
            return i;
        }
    }
    return -1;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    long header = FindSection(section);
    if (header < 0) {
        return defaultValue;
    }
    long line = FindKey(header, key);
    if (line < 0) {
        return defaultValue;
    }
    std::string name;
    std::string value;
    // FindKey has already matched this line, so KeyLine succeeds here and only its value is
    // needed.
    KeyLine(FLines[static_cast<std::size_t>(line)].Text, name, value);
    return value;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int defaultValue) const {
    int value;
    // A missing key yields "", which fails to parse and so returns `defaultValue`, the same as
    // non-numeric text.
    if (!ParseProfileInteger(ReadString(section, key, ""), value)) {
        return defaultValue;
    }
    return value;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    long header = FindSection(section);
    return header >= 0 && FindKey(header, key) >= 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // The key is trimmed and the value is flattened onto one line. Reading later trims the value
    // again.
    std::string text = Trim(key) + "=" + SingleLine(value);
    long header = FindSection(section);
    if (header < 0) {
        // The new section goes at the end, after one blank line unless the file is empty or
        // already ends blank.
        if (!FLines.empty() && !Trim(FLines.back().Text).empty()) {
            FLines.push_back({""});
        }
        FLines.push_back({"[" + section + "]"});
        FLines.push_back({text});
        FModified = true;
        return;
    }
    long line = FindKey(header, key);
    if (line >= 0) {
        auto& existing = FLines[static_cast<std::size_t>(line)].Text;
        // An identical line leaves FModified false, so repeating a write does not make UpdateFile
        // store the file.
        if (existing != text) {
            existing = text;
            FModified = true;
        }
        return;
    }
    // After the section's last non-blank line, so the blank line before the next section stays.
    long at = SectionEnd(header);
    // For "[S]", "a=1", "", "[T]", SectionEnd is 3; the blank line at 2 moves `at` to 2, giving
    // "[S]", "a=1", "b=2", "", "[T]". The test against `header + 1` keeps the insert after the
    // header.
    while (at > header + 1 && Trim(FLines[static_cast<std::size_t>(at - 1)].Text).empty()) {
        --at;
    }
    FLines.insert(FLines.begin() + at, {text});
    FModified = true;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
    long header = FindSection(section);
    if (header < 0) {
        return;
    }
    // Every line of the key goes, so a duplicate cannot surface once the first is removed.
    for (long line = FindKey(header, key); line >= 0; line = FindKey(header, key)) {
        FLines.erase(FLines.begin() + line);
        FModified = true;
    }
}

void TIniFile::UpdateFile() {
    if (!FModified) {
        return;
    }
    std::string text;
    for (const TLine& line : FLines) {
        text += line.Text;
        // Every line, the last included, ends with CR LF.
        text += "\r\n";
    }
    // When this throws, FModified stays true, so a later UpdateFile tries again.
    WriteFileAtomically(FPath, Utf8ToAnsi(text));
    FModified = false;
}

}  // namespace platform
