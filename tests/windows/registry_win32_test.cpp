// The win32 registry layer against the system registry (Wine's, in the tests), with the cases of
// the POSIX store's tests that hold on Windows too.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

using platform::ERegistryError;
using platform::TRegistryKey;
using platform::TRegistryRoot;

// Each test works under a key of HKEY_CURRENT_USER named after its process id, so test processes
// running side by side never share values, and TearDown deletes that key with everything written
// below it.
class Win32Registry : public testing::Test {
protected:
    // The key is not created here; tests that write open it with the last argument true, and the
    // reopen with false in the first test shows that this creates it.
    void SetUp() override { FKey = "Software\\PraveloTests\\" + std::to_string(GetCurrentProcessId()); }
    void TearDown() override {
        // Widening each char to wchar_t keeps the path intact only because FKey holds ASCII
        // letters, digits and backslashes.
        const std::wstring key(FKey.begin(), FKey.end());
        // RegDeleteTreeW removes the key with all its subkeys and values; its result is ignored,
        // so a test that never created the key still tears down.
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    }

    std::string FKey;
};

TEST_F(Win32Registry, ValueNamesAndDataRoundTrip) {
    // Each sample serves both as a value name and inside its data, covering accented text,
    // non-Latin-1 symbols, equals signs, quotes with backslashes, control characters and trailing
    // blanks, so any quoting or encoding step in the layer shows up as a mismatch.
    const std::vector<std::string> samples = {
        "Z:\\tmp\\pasta de instalação\\Emissão Fiscal.exe",
        "a=b==c",
        "\"quoted\" and \\\"escaped\\\"",
        "line\nbreak\r\nand\ttab",
        "trailing spaces   ",
        "€ ™ Œ",
    };
    auto key = TRegistryKey::Open(TRegistryRoot::CurrentUser, FKey, true);
    for (const std::string& sample : samples) {
        key.WriteString(sample, "data:" + sample);
    }
    // A 5000-character value checks that long data comes back whole.
    key.WriteString("long", std::string(5000, 'x'));
    // A second, read-only handle makes the checks read what reached the registry rather than what
    // the writing object holds.
    const auto reread = TRegistryKey::Open(TRegistryRoot::CurrentUser, FKey, false);
    std::vector<std::string> names = reread.ValueNames();
    std::vector<std::string> expected = samples;
    expected.push_back("long");
    // Both lists are sorted because the test relies on no order from ValueNames.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const std::string& sample : samples) {
        EXPECT_EQ(reread.ReadString(sample), std::optional<std::string>("data:" + sample)) << sample;
    }
    EXPECT_EQ(reread.ReadString("long"), std::optional<std::string>(std::string(5000, 'x')));
}

TEST_F(Win32Registry, OverwritesAndDeletesValues) {
    auto key = TRegistryKey::Open(TRegistryRoot::CurrentUser, FKey, true);
    key.WriteString("program.exe", "~ RUNASADMIN");
    // The second write replaces the first, and the name list still holds one entry.
    key.WriteString("program.exe", "~ WIN7RTM");
    EXPECT_EQ(key.ReadString("program.exe"), std::optional<std::string>("~ WIN7RTM"));
    EXPECT_EQ(key.ValueNames(), std::vector<std::string>{"program.exe"});
    EXPECT_TRUE(key.DeleteValue("program.exe"));
    // Deleting a value that is gone reports false instead of throwing.
    EXPECT_FALSE(key.DeleteValue("program.exe"));
    EXPECT_EQ(key.ReadString("program.exe"), std::nullopt);
    EXPECT_TRUE(key.ValueNames().empty());
}

TEST_F(Win32Registry, KeyPathsIgnoreLetterCaseAndOuterBackslashes) {
    TRegistryKey::Open(TRegistryRoot::CurrentUser, FKey + "\\Run", true).WriteString("x", "1");
    std::string upper = FKey;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(toupper(c)); });
    // Other letter case plus a leading and trailing backslash still reach the same key; Path keeps
    // the case as given and drops only the outer backslashes, so it equals upper + "\\run".
    auto same = TRegistryKey::Open(TRegistryRoot::CurrentUser, "\\" + upper + "\\run\\", false);
    EXPECT_EQ(same.ReadString("x"), std::optional<std::string>("1"));
    EXPECT_EQ(same.Path(), upper + "\\run");
    EXPECT_TRUE(TRegistryKey::Exists(TRegistryRoot::CurrentUser, FKey + "\\RUN"));
    // Exists compares whole key names, so "Ru" does not match the existing "Run".
    EXPECT_FALSE(TRegistryKey::Exists(TRegistryRoot::CurrentUser, FKey + "\\Ru"));
}

TEST_F(Win32Registry, MissingKeysAndBadPathsAreErrorsNamingTheKey) {
    try {
        TRegistryKey::Open(TRegistryRoot::CurrentUser, FKey + "\\Nothing", false);
        ADD_FAILURE() << "a missing key opened";
    } catch (const ERegistryError& e) {
        // The message carries the root's name and the full path in parentheses.
        EXPECT_NE(std::string(e.what()).find("(HKEY_CURRENT_USER\\" + FKey + "\\Nothing)"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(TRegistryKey::Exists(TRegistryRoot::CurrentUser, FKey + "\\Nothing"));
    // The doubled backslash makes an empty path component; Open throws even with create set, and
    // the next line confirms no "Empty" key was left behind.
    EXPECT_THROW(TRegistryKey::Open(TRegistryRoot::CurrentUser, FKey + "\\\\Empty", true), ERegistryError);
    EXPECT_FALSE(TRegistryKey::Exists(TRegistryRoot::CurrentUser, FKey + "\\Empty"));
}

}  // namespace
