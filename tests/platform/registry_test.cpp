/*
 * Tests the file-backed registry emulation: each root key is one text file in a store folder
 * chosen by the registry directory variable, XDG_CONFIG_HOME or HOME, holding bracketed key paths
 * each followed by quoted "name"="data" lines. TRegistryKey::Open finds or creates a key, and
 * writes go through a temporary file named after the store file; ParseHive, SerializeHive and
 * StoreFile are also tested directly. Cases cover byte-exact round trips, letter-case rules,
 * errors naming file and line, concurrent writers in forked processes, and large or deep files.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/posix/registry_store.h"

namespace {

namespace fs = std::filesystem;
using platform::ERegistryError;
using platform::TRegistryKey;
using platform::TRegistryRoot;
namespace store = platform::registry_store;

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// A multi-level key path containing spaces, used as the common test key.
constexpr const char* kLayers = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// Reads the whole file as raw bytes, with no newline translation.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes text exactly as given, replacing any existing file; used to plant hand-made store
// contents.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own store folder through the documented variable.
class RegistryStore : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX with a unique suffix and creates that folder; the store folder
    // beneath it is left uncreated, so tests see the store come into being.
    void SetUp() override {
        char pattern[] = "/tmp/registry_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        FStore = FRoot / "store";
        // Set before any key is opened, so every registry call in the test uses this folder.
        setenv("PRAVELO_REGISTRY_DIR", FStore.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("PRAVELO_REGISTRY_DIR");
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }
    // By default names the current-user file, which is the root key's full name followed by .reg.
    fs::path HiveFile(const char* name = "HKEY_CURRENT_USER.reg") const { return FStore / name; }

    fs::path FRoot;
    fs::path FStore;
};

TEST_F(RegistryStore, WritesReadBackAndLandInTheRootKeysOwnFile) {
    auto key = TRegistryKey::Open(TRegistryRoot::CurrentUser, kLayers, true);
    key.WriteString("/opt/pravelo/PraveloSAT", "~ RUNASADMIN");
    auto machine = TRegistryKey::Open(TRegistryRoot::LocalMachine, "Software\\Run", true);
    machine.WriteString("PraveloIntegrador", "/opt/pravelo/PraveloSAT");

    EXPECT_EQ(key.ReadString("/opt/pravelo/PraveloSAT"), std::optional<std::string>("~ RUNASADMIN"));
    EXPECT_EQ(key.ReadString("missing"), std::nullopt);
    EXPECT_EQ(TRegistryKey::Open(TRegistryRoot::CurrentUser, kLayers, false).ValueNames(),
              std::vector<std::string>{"/opt/pravelo/PraveloSAT"});
    EXPECT_EQ(machine.ValueNames(), std::vector<std::string>{"PraveloIntegrador"});

    const std::string user = ReadFile(HiveFile());
    EXPECT_NE(user.find("[SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers]\n"
                        "\"/opt/pravelo/PraveloSAT\"=\"~ RUNASADMIN\"\n"),
              std::string::npos)
        << user;
    // Values of different root keys never share a file: the local-machine value appears only in
    // its own file.
    EXPECT_EQ(user.find("PraveloIntegrador"), std::string::npos);
    EXPECT_NE(ReadFile(HiveFile("HKEY_LOCAL_MACHINE.reg")).find("PraveloIntegrador"), std::string::npos);
}

TEST_F(RegistryStore, OverwritesInPlaceKeepingTheOrderOfValues) {
    auto key = TRegistryKey::Open(TRegistryRoot::CurrentUser, "Software\\Test", true);
    key.WriteString("b", "1");
    key.WriteString("a", "2");
    key.WriteString("b", "3");
    EXPECT_EQ(key.ValueNames(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(key.ReadString("b"), std::optional<std::string>("3"));

    const std::string before = ReadFile(HiveFile());
    key.WriteString("b", "3");
    EXPECT_EQ(ReadFile(HiveFile()), before) << "rewriting the same data must leave the store as it was";

    // DeleteValue reports whether the value was there, so the second call returns false.
    EXPECT_TRUE(key.DeleteValue("b"));
    EXPECT_FALSE(key.DeleteValue("b"));
    EXPECT_EQ(key.ValueNames(), std::vector<std::string>{"a"});
}

TEST_F(RegistryStore, ValueNamesAndDataRoundTripExactly) {
    const std::vector<std::string> samples = {
        "/tmp/pasta de instalação/Emissão Fiscal",
        "C:\\Arquivos de Programas\\Pravelo\\LorimaxIntegrador.exe",
        "a=b==c",
        "[not a key]",
        "\"quoted\" and \\\"escaped\\\"",
        "; looks like a comment",
        "line\nbreak\r\nand\ttab",
        std::string("nul\0inside", 10),
        "\x01\x1f\x7f end",
        "trailing spaces   ",
        "",
        "ção\xc3",  // cut UTF-8: bytes are kept as they are
    };
    auto key = TRegistryKey::Open(TRegistryRoot::CurrentUser, kLayers, true);
    for (const std::string& sample : samples) {
        key.WriteString(sample, "data:" + sample);
    }
    const auto reread = TRegistryKey::Open(TRegistryRoot::CurrentUser, kLayers, false);
    // Names come back in write order and byte for byte, including the embedded NUL, control
    // characters, the empty name and the cut UTF-8 sequence.
    EXPECT_EQ(reread.ValueNames(), samples);
    for (const std::string& sample : samples) {
        EXPECT_EQ(reread.ReadString(sample), std::optional<std::string>("data:" + sample)) << sample;
    }
    // The file stays line-oriented: one line per value, whatever the names hold.
    const std::string text = ReadFile(HiveFile());
    std::size_t valueLines = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only value lines start with a quote, so counting them shows that line breaks inside
        // names and data were escaped rather than written raw.
        valueLines += !line.empty() && line.front() == '"';
    }
    EXPECT_EQ(valueLines, samples.size()) << text;
}

TEST_F(RegistryStore, KeyPathsIgnoreLetterCaseAndOuterBackslashes) {
    TRegistryKey::Open(TRegistryRoot::CurrentUser, "Software\\Microsoft\\Run", true).WriteString("x", "1");

    auto same = TRegistryKey::Open(TRegistryRoot::CurrentUser, "\\SOFTWARE\\microsoft\\RUN\\", false);
    EXPECT_EQ(same.ReadString("x"), std::optional<std::string>("1"));
    // Path() drops the outer backslashes but keeps the letter case given to Open, not the stored
    // one.
    EXPECT_EQ(same.Path(), "SOFTWARE\\microsoft\\RUN");
    EXPECT_TRUE(TRegistryKey::Exists(TRegistryRoot::CurrentUser, "software"));
    EXPECT_TRUE(TRegistryKey::Exists(TRegistryRoot::CurrentUser, "Software\\Microsoft"));
    // Exists matches whole path components, so a prefix of a key name is not a key.
    EXPECT_FALSE(TRegistryKey::Exists(TRegistryRoot::CurrentUser, "Software\\Micro"));
    EXPECT_FALSE(TRegistryKey::Exists(TRegistryRoot::LocalMachine, "Software"));
    // Value names are file paths here, where letter case tells files apart.
    EXPECT_EQ(same.ReadString("X"), std::nullopt);
}

TEST_F(RegistryStore, MissingKeysAndBadPathsAreErrors) {
    EXPECT_THROW(TRegistryKey::Open(TRegistryRoot::CurrentUser, "Software\\Nothing", false), ERegistryError);
    EXPECT_FALSE(fs::exists(HiveFile())) << "opening without create must not write";
    // An empty component from a doubled backslash and a line break in a key name both throw, even
    // with create set.
    EXPECT_THROW(TRegistryKey::Open(TRegistryRoot::CurrentUser, "Software\\\\Empty", true), ERegistryError);
    EXPECT_THROW(TRegistryKey::Open(TRegistryRoot::CurrentUser, "Soft\nware", true), ERegistryError);
}

TEST_F(RegistryStore, AKeyRemovedBehindAnOpenHandleIsReportedNotRecreated) {
    auto key = TRegistryKey::Open(TRegistryRoot::CurrentUser, "Software\\Gone", true);
    // The file is overwritten behind the open handle with one holding only Software, so the write
    // must throw and leave that text untouched.
    WriteFile(HiveFile(), "[Software]\n");
    EXPECT_THROW(key.WriteString("x", "1"), ERegistryError);
    EXPECT_EQ(ReadFile(HiveFile()), "[Software]\n");
}

TEST_F(RegistryStore, AStoreThatCannotBeWrittenReportsTheSystemsText) {
    // A plain file where the store folder should be: fails even for root, unlike permissions.
    WriteFile(FRoot / "blocker", "");
    setenv("PRAVELO_REGISTRY_DIR", (FRoot / "blocker" / "store").c_str(), 1);
    try {
        TRegistryKey::Open(TRegistryRoot::CurrentUser, kLayers, true);
        FAIL() << "expected an error";
    } catch (const ERegistryError& e) {
        // The message carries the system's own error text, here that of ENOTDIR for a path through
        // a plain file.
        EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
    }
}

TEST_F(RegistryStore, AFailedWriteLeavesTheStoreAsItWas) {
    auto key = TRegistryKey::Open(TRegistryRoot::CurrentUser, kLayers, true);
    key.WriteString("kept", "1");
    const std::string before = ReadFile(HiveFile());
    // The temporary file's name taken by a folder: the new store cannot be written.
    fs::create_directory(FStore / "HKEY_CURRENT_USER.reg.tmp");
    EXPECT_THROW(key.WriteString("new", "2"), ERegistryError);
    // The file and the key both still hold the earlier value after the failed write.
    EXPECT_EQ(ReadFile(HiveFile()), before);
    EXPECT_EQ(key.ReadString("kept"), std::optional<std::string>("1"));
}

TEST_F(RegistryStore, AMalformedStoreIsNeverOverwritten) {
    fs::create_directories(FStore);
    // The second line is not a valid value line and the third is plain text; the error must name
    // the first bad line, 2, and the file path, and the file must stay as written.
    const std::string damaged = "[Software]\n\"unterminated=\"x\"\ngarbage line\n";
    WriteFile(HiveFile(), damaged);
    try {
        TRegistryKey::Open(TRegistryRoot::CurrentUser, "Software\\New", true);
        FAIL() << "expected an error";
    } catch (const ERegistryError& e) {
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(HiveFile().string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(HiveFile()), damaged);
}

TEST_F(RegistryStore, ConcurrentWritersFromSeveralProcessesLoseNothing) {
    // The key is created first so the children open it without create and only add values.
    TRegistryKey::Open(TRegistryRoot::CurrentUser, kLayers, true);
    constexpr int kProcesses = 4;
    constexpr int kValuesEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Each child writes 25 distinct names and reports any exception through its exit status;
        // _exit keeps the child from running the parent's test cleanup.
        if (pid == 0) {
            int status = 0;
            try {
                auto key = TRegistryKey::Open(TRegistryRoot::CurrentUser, kLayers, false);
                for (int i = 0; i < kValuesEach; ++i) {
                    key.WriteString("p" + std::to_string(p) + "v" + std::to_string(i), "x");
                }
            } catch (...) {
                status = 1;
            }
            _exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // All 4 × 25 = 100 names must be present; a write based on a file read before another process
    // saved would drop that process's values.
    EXPECT_EQ(TRegistryKey::Open(TRegistryRoot::CurrentUser, kLayers, false).ValueNames().size(),
              static_cast<std::size_t>(kProcesses * kValuesEach));
}

TEST(RegistryStoreLocation, FollowsTheVariableThenXdgThenHome) {
    struct TCase {
        const char* registryDir;
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // An empty variable counts as unset, and a relative XDG_CONFIG_HOME is passed over in favour
    // of HOME/.config.
    const std::vector<TCase> cases = {
        {"/srv/reg", "/xdg", "/home/u", "/srv/reg/HKEY_CURRENT_USER.reg"},
        {"", "/xdg", "/home/u", "/xdg/pravelo/registry/HKEY_CURRENT_USER.reg"},
        {nullptr, "relative/xdg", "/home/u", "/home/u/.config/pravelo/registry/HKEY_CURRENT_USER.reg"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/pravelo/registry/HKEY_CURRENT_USER.reg"},
    };
    const auto set = [](const char* name, const char* value) {
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    };
    // HOME is put back afterwards, or unset again if it was unset before.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    for (const TCase& c : cases) {
        set("PRAVELO_REGISTRY_DIR", c.registryDir);
        set("XDG_CONFIG_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(store::StoreFile(TRegistryRoot::CurrentUser), c.expected);
    }
    unsetenv("PRAVELO_REGISTRY_DIR");
    unsetenv("XDG_CONFIG_HOME");
    set("HOME", oldHome ? savedHome.c_str() : nullptr);
}

TEST(RegistryStoreFormat, ParsesHandWrittenFiles) {
    // The sample mixes CRLF and LF endings, a comment and a blank line, trailing blanks after a
    // key line, a \x escape and the empty key [] for the root; the last line has no newline.
    const auto hive = store::ParseHive(
        "; comment\r\n"
        "\r\n"
        "[Software\\A]  \r\n"
        "\"n\"=\"v\"\r\n"
        "[software\\a]\n"
        "\"n\"=\"w\"\n"
        "\"hex\"=\"\\x41\\x42\"\n"
        "[]\n"
        "\"rootvalue\"=\"r\"");
    ASSERT_EQ(hive.keys.size(), 3u);  // Software, Software\A, the root key
    auto copy = hive;
    // The two sections differing only in case merge into one key, and the later "n" replaces the
    // earlier data rather than adding a second value.
    const store::THiveKey* a = copy.FindKey("SOFTWARE\\A");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->values.size(), 2u);
    EXPECT_EQ(a->values[0].data, "w");
    // \x41\x42 decodes to the bytes A and B.
    EXPECT_EQ(a->values[1].data, "AB");
    ASSERT_NE(copy.FindKey(""), nullptr);
    EXPECT_EQ(copy.FindKey("")->values.at(0).name, "rootvalue");
}

TEST(RegistryStoreFormat, AnyBytesRoundTripThroughTheFileText) {
    std::mt19937 random(20261213);  // fixed seed: a failure reproduces
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    const auto randomText = [&] {
        std::string text(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : text) {
            c = static_cast<char>(byte(random));
        }
        return text;
    };
    store::THive hive;
    store::THiveKey& key = hive.CreateKey("Software\\Random");
    for (int i = 0; i < 300; ++i) {
        // The index prefix keeps the 300 names distinct, since two equal random names would merge
        // into one value.
        key.values.push_back({std::to_string(i) + randomText(), randomText()});
    }
    const std::string text = store::SerializeHive(hive, TRegistryRoot::CurrentUser);
    store::THive back = store::ParseHive(text);
    const store::THiveKey* reread = back.FindKey("Software\\Random");
    ASSERT_NE(reread, nullptr);
    ASSERT_EQ(reread->values.size(), key.values.size());
    for (std::size_t i = 0; i < key.values.size(); ++i) {
        EXPECT_EQ(reread->values[i].name, key.values[i].name) << i;
        EXPECT_EQ(reread->values[i].data, key.values[i].data) << i;
    }
    // Serializing the parsed hive again must give the same text, so each hive has a single written
    // form.
    EXPECT_EQ(store::SerializeHive(back, TRegistryRoot::CurrentUser), text);
}

// Files of many keys, of keys 512 levels deep (the most Windows allows) and of keys with many values
// load whole, with the last data of a name given twice; such a file once took seconds to read.
TEST(RegistryStoreFormat, LargeFilesLoadWholeWithTheLastDataOfARepeatedName) {
    // 511 Deep levels plus Leaf make 512 components, exactly the limit.
    std::string text = "[" + Repeat("Deep\\", 511) + "Leaf]\n\"n\"=\"deep\"\n";
    for (int i = 0; i < 5000; ++i) {
        text += "[Software\\K" + std::to_string(i) + "]\n\"v\"=\"" + std::to_string(i) + "\"\n";
    }
    text += "[Software\\Many]\n";
    for (int i = 0; i < 5000; ++i) {
        // i % 2500 gives each of the 2500 names twice; for n7 the second write has i = 2507, whose
        // data must win while the name keeps its first position.
        text += "\"n" + std::to_string(i % 2500) + "\"=\"" + std::to_string(i) + "\"\n";
    }
    const store::THive hive = store::ParseHive(text);
    // Each prefix of the deep path is its own key: 511 Deep levels and Leaf give 512, then
    // Software, the 5000 K keys and Many.
    EXPECT_EQ(hive.keys.size(), 512U + 1 + 5000 + 1);  // Deep levels, Software, the K keys, Many
    store::THive copy = hive;
    const store::THiveKey* leaf = copy.FindKey(Repeat("deep\\", 511) + "LEAF");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->values.at(0).data, "deep");
    ASSERT_NE(copy.FindKey("software\\k4999"), nullptr);
    EXPECT_EQ(copy.FindKey("software\\k4999")->values.at(0).data, "4999");
    const store::THiveKey* many = copy.FindKey("Software\\Many");
    ASSERT_NE(many, nullptr);
    ASSERT_EQ(many->values.size(), 2500U);
    EXPECT_EQ(many->values[7].name, "n7");
    EXPECT_EQ(many->values[7].data, "2507");
    EXPECT_EQ(store::SerializeHive(store::ParseHive(store::SerializeHive(hive, TRegistryRoot::CurrentUser)),
                                   TRegistryRoot::CurrentUser),
              store::SerializeHive(hive, TRegistryRoot::CurrentUser));
}

TEST(RegistryStoreFormat, RejectsMalformedLinesNamingTheLine) {
    // Each case pairs bad text with a piece the error must contain: a line number counted from 1
    // with blank lines included, or a reason such as the empty key name; the last case has 513
    // components, one over the limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"v\"=\"before any key\"\n", "line 1"},
        {"[k]\n\"unterminated\n", "line 2"},
        {"[k]\n\"n\" = \"spaces around\"\n", "line 2"},
        {"[k]\n\"n\"=\"v\" trailing\n", "line 2"},
        {"[k]\n\"n\"=\"bad \\q escape\"\n", "line 2"},
        {"[k]\n\"n\"=\"\\x4\"\n", "line 2"},
        {"[k]\n\n\"n\"\n", "line 3"},
        {"[k\n", "line 1"},
        {"[a\\\\b]\n", "empty key name"},
        {"plain text\n", "line 1"},
        {"[" + Repeat("k\\", 512) + "k]\n", "more than 512 levels"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            store::ParseHive(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ERegistryError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << text << " -> " << e.what();
        }
    }
}

}  // namespace
