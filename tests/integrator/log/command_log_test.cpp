/*
 * Tests the command log through the controls it writes to: time-stamped and plain lines in
 * FControls.mLog, escaping of control characters, clearing past 500 stamped lines, saving a log
 * file under the program folder, and tracing of sent and received bytes with secrets masked. Each
 * test gets a fresh TCommandLog over its own TControls and its own folder. The log's clock is
 * replaced by FNow, so every stamp and file name is fixed. Tests that save files also replace the
 * random draw, so the file name they look for is known.
 */
#include "integrator/log/command_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/date_time.h"

namespace {

namespace fs = std::filesystem;

// Binary mode returns the bytes exactly as written, so the CR LF checks see real line ends and not
// translated ones.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CommandLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Joining the process id and the test name gives each test its own folder, and removing it
        // first clears what an earlier run with the same id left behind.
        FFolder =
            fs::temp_directory_path() / ("command_log_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FFolder);
        fs::create_directories(FFolder);
        FLogOwner = std::make_unique<integrator::TCommandLog>(FControls, FFolder.string());
        // The lambda reads FNow at each call, so a test can move the clock between two lines and
        // the next stamp follows it.
        FLogOwner->SetClock([this] { return FNow; });
    }
    void TearDown() override { fs::remove_all(FFolder); }

    // Lists the files in the IntegradorLog subfolder and returns an empty list when that subfolder
    // was never made. The list is sorted because directory iteration order is unspecified.
    std::vector<fs::path> LogFiles() const {
        std::vector<fs::path> files;
        if (fs::exists(FFolder / "IntegradorLog")) {
            for (const auto& entry : fs::directory_iterator(FFolder / "IntegradorLog")) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    fs::path FFolder;
    integrator::TControls FControls;
    std::unique_ptr<integrator::TCommandLog> FLogOwner;
    // Every stamp expected below, such as "09:05:03", comes from this value unless a test changes
    // FNow.
    platform::TDateTime FNow = platform::MakeLocalDateTime(2026, 3, 7, 9, 5, 3);

    integrator::TCommandLog& Log() { return *FLogOwner; }
};

TEST_F(CommandLogTest, TimeStampedLineUsesShortDateAndLongTime) {
    Log().AddLogLine("Logado com sucesso");
    // A time of exactly zero hours, minutes and seconds prints the date alone, with no time part.
    FNow = platform::MakeLocalDateTime(2026, 12, 31, 0, 0, 0);
    Log().AddLogLine("Gravou dados");
    EXPECT_EQ(FControls.mLog, (std::vector<std::string>{"07/03/2026 09:05:03 - Logado com sucesso",
                                                        "31/12/2026 - Gravou dados"}))
        << "exactly midnight shows the date alone";
}

TEST_F(CommandLogTest, OutsideTextStaysOnItsOwnLineWithControlCharactersEscaped) {
    // A job's action, a justification or an authoriser's xMotivo reach the log as they came.
    Log().AddLogLine(
        "Ação desconhecida: print\x1b[2J\r\n07/03/2026 09:05:03 - Autorizada\t\x7f\xc2\x9b"
        "31m");
    // The CR LF inside the text does not split it: it becomes one entry, with the breaks escaped.
    ASSERT_EQ(FControls.mLog.size(), 1u);
    EXPECT_EQ(FControls.mLog[0],
              "07/03/2026 09:05:03 - Ação desconhecida: print\\x1B[2J\\r\\n07/03/2026 09:05:03 - "
              "Autorizada\\t\\x7F\\u009B31m");

    // These cases call EscapeControlCharacters directly, so no stamp is added. The last case shows
    // a lone lead byte kept as it is.
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"plain text, acentuação e C:\\pasta", "plain text, acentuação e C:\\pasta"},
        {"\x01\x1f", "\\x01\\x1F"},
        {"a\rb", "a\\rb"},
        // U+00A0 and other two-byte letters are text, not controls.
        {"\xc2\xa0\xc3\xa7", "\xc2\xa0\xc3\xa7"},
        {"\xc2", "\xc2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(integrator::EscapeControlCharacters(c.text), c.escaped) << c.text;
    }
}

// Both the empty text and the one-character text leave the log empty, while two characters are
// enough to add a line.
TEST_F(CommandLogTest, TextsOfAtMostOneCharacterAreDropped) {
    Log().AddLogLine("");
    Log().AddLogLine("x");
    EXPECT_TRUE(FControls.mLog.empty());
    Log().AddLogLine("ok");
    EXPECT_EQ(FControls.mLog.size(), 1u);
}

TEST_F(CommandLogTest, The502ndTimeStampedLineClearsTheLogFirst) {
    // After 501 stamped lines the log holds 501 entries. The 502nd empties it first and then adds
    // itself, leaving one entry.
    for (int i = 0; i < 501; ++i) {
        Log().AddLogLine("linha " + std::to_string(i));
    }
    ASSERT_EQ(FControls.mLog.size(), 501u) << "500 lines are kept; only more than 500 clears";
    Log().AddLogLine("a 502a");
    ASSERT_EQ(FControls.mLog.size(), 1u);
    EXPECT_EQ(FControls.mLog[0], "07/03/2026 09:05:03 - a 502a");
}

// Plain lines split at both CR LF and LF, and a trailing break adds no empty entry:
// "um\r\ndois\ntres\r\n" adds 3 entries, taking 600 to 603.
TEST_F(CommandLogTest, PlainLinesNeverClearAndSplitAtLineBreaks) {
    for (int i = 0; i < 600; ++i) {
        Log().AddPlainLine("plain");
    }
    EXPECT_EQ(FControls.mLog.size(), 600u);
    Log().AddPlainLine("um\r\ndois\ntres\r\n");
    EXPECT_EQ(FControls.mLog.size(), 603u);
    EXPECT_EQ(FControls.mLog.back(), "tres");
}

// The observer gets one call for each entry added, including each piece of a split plain line.
TEST_F(CommandLogTest, ObserverSeesEveryLineAndRevisionGrows) {
    std::vector<std::string> seen;
    Log().SetLineObserver([&](const std::string& line) { seen.push_back(line); });
    auto before = FControls.mLogRevision;
    Log().AddPlainLine("a\nb");
    Log().AddLogLine("cc");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "07/03/2026 09:05:03 - cc"}));
    EXPECT_GT(FControls.mLogRevision, before);
}

TEST_F(CommandLogTest, SaveLogFileDoesNothingWhileTheBoxIsUnchecked) {
    Log().SaveLogFile("corpo");
    EXPECT_FALSE(fs::exists(FFolder / "IntegradorLog"));
}

// With the draw fixed at 42, the name is the clock's day, month and two-digit year, then hours,
// minutes and seconds, then the draw. The content gets CR LF line ends, plus one more CR LF at its
// end.
TEST_F(CommandLogTest, SaveLogFileWritesCodePageTextWithCrLf) {
    Log().SetRandom([] { return 42; });
    FControls.chkSaveLog.Checked = true;
    Log().SaveLogFile("ação\n{\"a\":1}");
    auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "070326_090503_42.log");
    EXPECT_EQ(ReadBytes(files[0]), "a\xE7\xE3o\r\n{\"a\":1}\r\n");
}

// The draws 7, 7, 7, 9 let the first save take 7. The second save meets a taken name and draws
// again until 9 is free. No error line is logged.
TEST_F(CommandLogTest, SameNameInTheSameSecondIsDrawnAgainNotOverwritten) {
    std::vector<int> draws{7, 7, 7, 9};
    std::size_t next = 0;
    Log().SetRandom([&] { return draws[next++]; });
    FControls.chkSaveLog.Checked = true;
    Log().SaveLogFile("primeiro");
    Log().SaveLogFile("segundo");
    auto files = LogFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(ReadBytes(FFolder / "IntegradorLog" / "070326_090503_7.log"), "primeiro\r\n");
    EXPECT_EQ(ReadBytes(FFolder / "IntegradorLog" / "070326_090503_9.log"), "segundo\r\n");
    EXPECT_TRUE(FControls.mLog.empty());
}

// A regular file stands as the program folder, so creating the log folder fails. The folder error,
// whose path ends with a separator, is logged before the write error.
TEST_F(CommandLogTest, UnusableProgramFolderLogsBothFailures) {
    // A program "folder" that is a file: no one, root included, can create a folder inside it.
    const fs::path notAFolder = FFolder / "arquivo";
    std::ofstream(notAFolder) << "x";
    integrator::TCommandLog log(FControls, notAFolder.string());
    FControls.chkSaveLog.Checked = true;
    log.SaveLogFile("texto");
    ASSERT_EQ(FControls.mLog.size(), 2u);
    EXPECT_EQ(FControls.mLog[0], "Não foi possível criar o diretório de log em " +
                                     (notAFolder / "IntegradorLog").string() + "/");
    EXPECT_EQ(FControls.mLog[1], "Não foi possível gravar arquivo de log.");
}

// With detailed logging off, tracing adds nothing. With it on, the block splits at CR LF, keeping
// the empty line between the two breaks, and the single high final byte comes out as its two-byte
// UTF-8 form.
TEST_F(CommandLogTest, TraceShowsBytesAsLatin1LinesOnlyWhenDetailedLogIsOn) {
    const std::string block = "POST /rpc/v1/x HTTP/1.1\r\nHost: h\r\n\r\n\xE9";
    Log().TraceSend(block.data(), block.size());
    EXPECT_TRUE(FControls.mLog.empty());
    FControls.chkLogDetalhado.Checked = true;
    Log().TraceReceive(block.data(), block.size());
    EXPECT_EQ(FControls.mLog,
              (std::vector<std::string>{"POST /rpc/v1/x HTTP/1.1", "Host: h", "", "\xC3\xA9"}));
}

// The empty secret masks nothing. "TOKEN123" is masked whole although "TOKEN1" is its prefix, and
// the secret is masked both as typed and in its JSON-escaped form.
TEST_F(CommandLogTest, TraceMasksSecretsAsTypedAndAsJsonEscaped) {
    FControls.chkLogDetalhado.Checked = true;
    Log().SetSecrets({"pa\"ss/1", "TOKEN123", "", "TOKEN1"});
    const std::string body =
        "Authorization-Pravelo: TOKEN123\r\n{\"login\":\"a@b\",\"password\":\"pa\\\"ss\\/1\"} pa\"ss/1 "
        "TOKEN1";
    Log().TraceSend(body.data(), body.size());
    ASSERT_EQ(FControls.mLog.size(), 2u);
    EXPECT_EQ(FControls.mLog[0], "Authorization-Pravelo: ***");
    EXPECT_EQ(FControls.mLog[1], "{\"login\":\"a@b\",\"password\":\"***\"} *** ***");
}

// The status line goes to lbinfo's caption and does not add a log entry.
TEST_F(CommandLogTest, StatusLineIsTheLabelCaption) {
    Log().SetStatusLine("Buscando CFe...");
    EXPECT_EQ(FControls.lbinfo.Caption, "Buscando CFe...");
}

}  // namespace
