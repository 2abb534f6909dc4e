#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// How a string value is escaped.
enum class TJsonEscape {
    // The service's rules: backslash before '"', '\\' and '/'; \b \t \n \f \r; any other control
    // character as \u00XX; characters above 127 stay as they are (UTF-8).
    Standard,
    // As Standard, and every character above 127 as \uXXXX (UTF-16 units, upper-case hex), so the
    // text is pure ASCII. Bytes that are not well-formed UTF-8 are read as Latin-1.
    Ascii,
    // The error event's rules: backslash doubled, '"' escaped, line feed and carriage return turned
    // into a space; any other control character as \u00XX so the event stays valid JSON.
    Event,
};

std::string JsonEscape(std::string_view text, TJsonEscape escape);

// Writes compact JSON (no spaces) in the order members are added.
class TJsonWriter {
public:
    explicit TJsonWriter(TJsonEscape escape = TJsonEscape::Standard) : FEscape(escape) {}

    TJsonWriter& BeginObject();
    TJsonWriter& EndObject();
    TJsonWriter& BeginArray();
    TJsonWriter& EndArray();
    TJsonWriter& Key(std::string_view name);
    TJsonWriter& String(std::string_view value);
    TJsonWriter& Integer(std::int64_t value);
    TJsonWriter& Boolean(bool value);

    const std::string& Text() const { return FText; }

private:
    void BeforeValue();

    TJsonEscape FEscape;
    std::string FText;
    // One entry per open container: true once it holds a member or element.
    std::vector<bool> FHasItems;
    bool FAfterKey = false;
};

}  // namespace common
