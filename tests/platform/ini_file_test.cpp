/*
 * Tests the INI reader and writer on files written byte by byte in a temporary folder. Lookups
 * match sections and keys without regard to case, trim blanks, drop quotes only in matching pairs
 * and take the first match; integers take decimal or hexadecimal forms within 32 bits. UpdateFile
 * rewrites the file keeping untouched lines, storing non-ASCII text as single bytes (ã as 0xE3)
 * and reading it back as UTF-8. Failing loads and saves raise EFileError naming the file.
 */
#include "platform/ini_file.h"

#include <filesystem>

#include "platform/atomic_file.h"
#include "temp_folder.h"

namespace {

using IniFileTest = TempFolderTest;

TEST_F(IniFileTest, ReadsByWindowsProfileRules) {
    WriteBytes(Path("a.ini"),
               "; comentario\r\n"
               "[SAT]\r\n"
               "  modelo = 2 \r\n"
               "NomeDLL=\"C:\\x\\vexorlink.dll\"\r\n"
               "User='a@b.com'\r\n"
               "Versao=\"0.07\r\n"
               "Modelo=9\r\n"
               "semigual\r\n"
               "[sat]\r\n"
               "CodigoAtivacao=segunda-secao\r\n"
               "[NFE]\n"
               "NUMSERIECERTIFICADO=1234\n"
               "AMBIENTE=$1F\n");
    platform::TIniFile ini(Path("a.ini"));
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"SAT", "Modelo", "2"},                      // case-insensitive, blanks trimmed, first wins
        {"SAT", "NomeDLL", "C:\\x\\vexorlink.dll"},  // matching quotes dropped
        {"SAT", "User", "a@b.com"},
        {"SAT", "Versao", "\"0.07"},             // unmatched quote kept
        {"SAT", "CodigoAtivacao", "padrao"},     // only the first of two equal sections
        {"nfe", "NUMSERIECERTIFICADO", "1234"},  // LF-only lines read too
        {"SAT", "semigual", "padrao"},
        {"NADA", "x", "padrao"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.ReadString(c.section, c.key, "padrao"), c.expected) << c.section << "/" << c.key;
    }
    EXPECT_EQ(ini.ReadInteger("SAT", "Modelo", -1), 2);
    // A leading $ marks hexadecimal, so $1F reads as 31.
    EXPECT_EQ(ini.ReadInteger("NFE", "AMBIENTE", -1), 31);
    EXPECT_EQ(ini.ReadInteger("SAT", "User", 7), 7) << "not a number gives the default";
    EXPECT_TRUE(ini.ValueExists("sat", "USER"));
    EXPECT_FALSE(ini.ValueExists("SAT", "Pass"));
}

// Hexadecimal with $ or 0x may use all 32 bits and wraps to negative ($FFFFFFFF is -1), while
// decimal must fit an int exactly; empty text, separators, trailing letters, a bare $ and more
// than 32 bits are rejected.
TEST(ProfileInteger, ParsesLikeTheOriginalReader) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"-12", true, -12},
        {"+7", true, 7},
        {"$FF", true, 255},
        {"0x10", true, 16},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"", false, 0},
        {"1,5", false, 0},
        {"12a", false, 0},
        {"$", false, 0},
        {"$1FFFFFFFF", false, 0},
    };
    for (const auto& c : cases) {
        int value = 0;
        // On failure only the return flag is checked; the value is not compared.
        EXPECT_EQ(platform::ParseProfileInteger(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(IniFileTest, WritesInPlaceKeepingOtherLinesInTheCodePage) {
    WriteBytes(Path("a.ini"),
               "; mantido\r\n"
               "[SAT]\r\n"
               "Modelo=0\r\n"
               "Outro=x\r\n"
               "\r\n"
               "[NFE]\r\n"
               "AMBIENTE=1\r\n");
    platform::TIniFile ini(Path("a.ini"));
    // The key matches Modelo without regard to case, yet the line is rewritten with the name as
    // given; a new key such as User goes after the section's last key and before its blank line.
    ini.WriteInteger("SAT", "modelo", 2);
    ini.WriteString("SAT", "User", "joão@loja.com");
    // Sections not yet in the file are appended at the end, each after a blank line, in the order
    // first written.
    ini.WriteString("TIPO", "SAT", "1");
    // CR and LF inside a value would split the line, so each is written as a space.
    ini.WriteString("NFCE", "CSC", "linha\r\nquebrada");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(Path("a.ini")),
              "; mantido\r\n"
              "[SAT]\r\n"
              "modelo=2\r\n"
              "Outro=x\r\n"
              "User=jo\xE3o@loja.com\r\n"
              "\r\n"
              "[NFE]\r\n"
              "AMBIENTE=1\r\n"
              "\r\n"
              "[TIPO]\r\n"
              "SAT=1\r\n"
              "\r\n"
              "[NFCE]\r\n"
              "CSC=linha  quebrada\r\n");
    platform::TIniFile again(Path("a.ini"));
    EXPECT_EQ(again.ReadString("SAT", "User", ""), "joão@loja.com");
}

TEST_F(IniFileTest, MissingFileIsCreatedAndDeleteKeyRemovesEveryCopy) {
    platform::TIniFile ini(Path("novo.ini"));
    EXPECT_EQ(ini.ReadString("SAT", "Pass", "x"), "x");
    ini.WriteString("SAT", "Pass", "segredo");
    ini.UpdateFile();
    // A file created from nothing starts directly with its first section, with no blank line
    // before it.
    EXPECT_EQ(ReadBytes(Path("novo.ini")), "[SAT]\r\nPass=segredo\r\n");

    WriteBytes(Path("dup.ini"), "[SAT]\r\nPass=a\r\nUser=u\r\nPASS=b\r\n");
    platform::TIniFile dup(Path("dup.ini"));
    // Every line whose key matches without regard to case is removed, so both Pass and PASS go.
    dup.DeleteKey("SAT", "Pass");
    dup.UpdateFile();
    EXPECT_EQ(ReadBytes(Path("dup.ini")), "[SAT]\r\nUser=u\r\n");
}

TEST_F(IniFileTest, SavingLeavesNoTemporaryFileAndFailsClearly) {
    platform::TIniFile ini(Path("a.ini"));
    ini.WriteString("SAT", "Modelo", "2");
    ini.UpdateFile();
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(FFolder)) {
        ++files;
    }
    // One entry in the folder means the save left nothing beside a.ini.
    EXPECT_EQ(files, 1);

    // A settings path inside a missing folder cannot be written: the error names the file.
    platform::TIniFile lost(Path("nao/existe/a.ini"));
    lost.WriteString("SAT", "Modelo", "2");
    try {
        lost.UpdateFile();
        FAIL() << "expected EFileError";
    } catch (const platform::EFileError& error) {
        EXPECT_NE(std::string(error.what()).find("nao/existe/a.ini"), std::string::npos) << error.what();
    }
}

TEST_F(IniFileTest, UnreadableSettingsFileIsAnError) {
    std::filesystem::create_directories(FFolder / "pasta.ini");
    // A folder where the file should be fails in the constructor, unlike a missing file, which
    // reads as empty.
    EXPECT_THROW(platform::TIniFile(Path("pasta.ini")), platform::EFileError);
}

}  // namespace
