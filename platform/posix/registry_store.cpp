/*
 * Holds the store's in-memory hive, its text format and the location of its files. ParseHive walks
 * the text line by line, creating each [key] through THive::CreateKey and adding quoted name=data
 * pairs to the latest key. SerializeHive writes keys in hive order and quotes each name and data
 * with AppendQuoted, so ReadQuoted recovers the same bytes. THive indexes each lower-cased path to
 * its place in keys, so lookups ignore ASCII case.
 */
#include "platform/posix/registry_store.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::registry_store {
namespace {

// Windows refuses keys nested deeper than this; the store refuses them too, so what works here works
// there, and a damaged line cannot make thousands of keys out of one path.
constexpr std::size_t kMaxKeyLevels = 512;

// Lowers only A to Z, so matching does not depend on the locale and leaves bytes of 0x80 and above
// as they are.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = AsciiLower(c);
    }
    return lower;
}

// Bytes below 0x20 and DEL count as control; bytes of 0x80 and above count as text.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Uses a short escape where one exists and \xHH for other control bytes, so byte 0x01 is written
// as \x01 and DEL as \x7F.
void AppendQuoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (IsControl(c)) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

[[noreturn]] void Malformed(std::size_t lineNumber, const std::string& what) {
    throw ERegistryError("registry store line " + std::to_string(lineNumber) + ": " + what);
}

// Reads a quoted string starting at line[pos] == '"'; leaves pos after the closing quote.
std::string ReadQuoted(std::string_view line, std::size_t& pos, std::size_t lineNumber) {
    if (pos >= line.size() || line[pos] != '"') {
        Malformed(lineNumber, "expected a quoted string");
    }
    std::string out;
    ++pos;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') {
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the line's last character falls through to the unterminated-string error.
        if (pos >= line.size()) {
            break;
        }
        const char e = line[pos++];
        switch (e) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                // Both digits are checked before use, so \x4 at line end or \xG1 is rejected; \x41
                // gives 4*16+1 = 65 and moves pos past both digits.
                const int hi = pos < line.size() ? HexDigit(line[pos]) : -1;
                const int lo = pos + 1 < line.size() ? HexDigit(line[pos + 1]) : -1;
                if (hi < 0 || lo < 0) {
                    Malformed(lineNumber, "\\x needs two hexadecimal digits");
                }
                out += static_cast<char>(hi * 16 + lo);
                pos += 2;
                break;
            }
            default:
                Malformed(lineNumber, std::string("unknown escape \\") + e);
        }
    }
    Malformed(lineNumber, "unterminated quoted string");
}

// Only spaces and tabs are trimmed, and only at the end, so the first character still decides what
// kind of line it is.
std::string_view TrimTrailingSpace(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Prefers a non-empty HOME, then the password database entry of the real user id; with neither it
// throws.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid());
        pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
        return pw->pw_dir;
    }
    throw ERegistryError("no home folder for the registry store (HOME is not set)");
}

}  // namespace

// Looks up the lower-cased path, so SOFTWARE\A and software\a are the same key; the pointer points
// into keys and is valid only until keys grows.
THiveKey* THive::FindKey(std::string_view path) {
    const auto found = FIndex.find(LowerCase(path));
    return found == FIndex.end() ? nullptr : &keys[found->second];
}

THiveKey& THive::CreateKey(std::string_view path) {
    const std::string lower = LowerCase(path);
    // An existing key is returned with its stored spelling, whatever case the caller used.
    if (const auto found = FIndex.find(lower); found != FIndex.end()) {
        return keys[found->second];
    }
    // Parents first, so the file reads top-down like the tree it holds.
    for (std::size_t cut = path.find('\\'); cut != std::string_view::npos; cut = path.find('\\', cut + 1)) {
        if (FIndex.try_emplace(lower.substr(0, cut), keys.size()).second) {
            keys.push_back({std::string(path.substr(0, cut)), {}});
        }
    }
    FIndex.emplace(lower, keys.size());
    keys.push_back({std::string(path), {}});
    return keys.back();
}

std::string NormalizeKeyPath(std::string_view path) {
    while (!path.empty() && path.front() == '\\') {
        path.remove_prefix(1);
    }
    while (!path.empty() && path.back() == '\\') {
        path.remove_suffix(1);
    }
    // With the ends stripped, a doubled backslash can only be an empty name inside the path.
    if (path.find("\\\\") != std::string_view::npos) {
        throw ERegistryError("invalid registry key path (empty key name): " + std::string(path));
    }
    std::size_t levels = path.empty() ? 0 : 1;
    for (const char c : path) {
        if (IsControl(static_cast<unsigned char>(c))) {
            throw ERegistryError("invalid registry key path (control character in a key name)");
        }
        levels += c == '\\' ? 1 : 0;
    }
    if (levels > kMaxKeyLevels) {
        throw ERegistryError("invalid registry key path (more than " + std::to_string(kMaxKeyLevels) +
                             " levels)");
    }
    return std::string(path);
}

THive ParseHive(std::string_view text) {
    THive hive;
    THiveKey* current = nullptr;
    // Each key's values by name, by the key's place in the hive: a key of thousands of values loads
    // in linear time.
    std::unordered_map<std::size_t, std::unordered_map<std::string, std::size_t>> valuesByName;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);  // a file edited on Windows
        }
        line = TrimTrailingSpace(line);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // A lone [ fails because its last character is not ]; [] passes and gives the empty
            // path.
            if (line.back() != ']' || line.size() < 2) {
                Malformed(lineNumber, "key line without its closing ]");
            }
            const std::string path = NormalizeKeyPath(line.substr(1, line.size() - 2));
            // A repeated key line returns the existing key, so its values are merged into that
            // key.
            current = &hive.CreateKey(path);
            continue;
        }
        if (line.front() != '"') {
            Malformed(lineNumber, "expected [key] or \"name\"=\"data\"");
        }
        if (current == nullptr) {
            Malformed(lineNumber, "value before the first [key]");
        }
        std::size_t pos = 0;
        std::string name = ReadQuoted(line, pos, lineNumber);
        if (pos >= line.size() || line[pos] != '=') {
            Malformed(lineNumber, "expected = after the value name");
        }
        ++pos;
        std::string data = ReadQuoted(line, pos, lineNumber);
        // Only spaces and tabs may follow the closing quote of the data, and those were already
        // trimmed.
        if (pos != line.size()) {
            Malformed(lineNumber, "unexpected text after the value");
        }
        // A name given twice keeps its first place and its last data, as a second write would.
        auto& byName = valuesByName[static_cast<std::size_t>(current - hive.keys.data())];
        if (const auto [found, added] = byName.try_emplace(name, current->values.size()); added) {
            current->values.push_back({std::move(name), std::move(data)});
        } else {
            current->values[found->second].data = std::move(data);
        }
    }
    return hive;
}

std::string SerializeHive(const THive& hive, TRegistryRoot root) {
    // The header lines start with ; so ParseHive skips them as comments.
    std::string out = "; Pravelo registry store: ";
    out += RegistryRootName(root);
    out += "\n; Values are \"name\"=\"data\"; inside quotes \\\\ \\\" \\n \\r \\t \\xHH are escapes.\n";
    for (const THiveKey& key : hive.keys) {
        // Key paths are written unescaped, which the format allows because NormalizeKeyPath
        // rejects control bytes in them.
        out += "\n[";
        out += key.path;
        out += "]\n";
        for (const THiveValue& value : key.values) {
            AppendQuoted(out, value.name);
            out += '=';
            AppendQuoted(out, value.data);
            out += '\n';
        }
    }
    return out;
}

std::string StoreFolder() {
    // A non-empty override variable wins outright and is used as given, even when relative.
    if (const char* dir = std::getenv("PRAVELO_REGISTRY_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        config = xdg;  // the XDG rules ignore a relative value
    } else {
        config = HomeFolder() + "/.config";
    }
    return config + "/pravelo/registry";
}

// For the current-user root this gives <folder>/HKEY_CURRENT_USER.reg.
std::string StoreFile(TRegistryRoot root) {
    return StoreFolder() + "/" + RegistryRootName(root) + ".reg";
}

}  // namespace platform::registry_store
