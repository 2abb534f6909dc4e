#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Paths travel through the program as UTF-8 text. std::filesystem::path's narrow-text constructor and
// string() read and write the system's ANSI code page on Windows, so a folder named "Integração" would
// become another name there; these two convert through UTF-8 on every system (on POSIX the bytes pass
// unchanged, valid UTF-8 or not).
inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// `name` (a file or folder name, or a relative path) inside `folder`, as UTF-8 text.
inline std::string JoinPath(std::string_view folder, std::string_view name) {
    return Utf8FromPath(PathFromUtf8(folder) / PathFromUtf8(name));
}

}  // namespace platform
