#pragma once

#include <string>
#include <vector>

namespace platform {

// A settings file in the Windows profile format ("[Section]" lines and "Key=Value" lines), stored in
// the system's 8-bit code page with CR LF line breaks, so a file copied from or to a Windows
// installation reads the same. Inside the program every text is UTF-8.
//
// Reading follows the Windows profile rules: section and key names compare without regard to ASCII
// case, blanks around names and values are dropped, a value enclosed in a pair of matching quotes
// loses them, lines starting with ";" are comments, and the first of two equal sections or keys wins.
// Writing changes the file in memory, keeping every other line as it was; `UpdateFile` stores it.
class TIniFile {
public:
    // Loads the file when it exists; a missing file reads as empty. Throws EFileError when the file
    // exists but cannot be read.
    explicit TIniFile(std::string path);

    const std::string& FileName() const { return FPath; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // The value read as a decimal (or "$"/"0x" hexadecimal) 32-bit integer; `defaultValue` when the
    // key is missing or its text is not such a number.
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    bool ValueExists(const std::string& section, const std::string& key) const;

    // A value cannot span lines: line breaks in it are written as spaces.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void DeleteKey(const std::string& section, const std::string& key);

    // Writes the file atomically when something changed since it was loaded or last stored.
    // Throws EFileError.
    void UpdateFile();

private:
    struct TLine {
        std::string Text;  // UTF-8, without the line break
    };
    // Index of the section's header line, or -1.
    long FindSection(const std::string& section) const;
    // Index of the key's line inside the section starting at `header`, or -1.
    long FindKey(long header, const std::string& key) const;
    // Index one past the section's last line.
    long SectionEnd(long header) const;

    std::string FPath;
    std::vector<TLine> FLines;
    bool FModified = false;
};

// Parses an integer as the original program's settings reader does (decimal with an optional sign,
// or hexadecimal after "$" or "0x"); false when the text is not a 32-bit integer.
bool ParseProfileInteger(const std::string& text, int& value);

}  // namespace platform
