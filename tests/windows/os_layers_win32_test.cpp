// The win32 layers of the integrator against the system (Wine's, in the tests): the single-instance
// mutex seen from a second process, the DPAPI credential store, atomic files, the Run value of
// autorun, console input from a pipe and the system facts of the error reports. Folders carry
// accented names, since every path crosses the system's calls as UTF-16.

#include <windows.h>
// Needs the types windows.h declares.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "error_reporting/system_info.h"
#include "platform/atomic_file.h"
#include "platform/autorun.h"
#include "platform/credential_store.h"
#include "platform/ini_file.h"
#include "platform/single_instance.h"
#include "platform/win32/wide_text.h"

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// The folder this test program runs from, where its helper lives.
std::filesystem::path ProgramFolder() {
    // GetModuleFileNameW returns the number of characters it wrote, without the terminator, so the
    // wstring holds exactly the path. parent_path then drops the executable's own name, leaving
    // the folder the helper is looked up in.
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

// Outcome of one helper run: the exit code it ended with, and everything it wrote to standard
// output and standard error together, since both go into the same pipe.
struct TProbeRun {
    DWORD ExitCode = 0;
    std::string Output;
};

// Runs the helper with `arguments`, feeding it `input` on standard input, and waits for it.
TProbeRun RunProbe(const std::wstring& arguments, const std::string& input = "") {
    // Both pipes are created inheritable so the child gets its ends. The parent's ends (inWrite,
    // outRead) are then made non-inheritable; otherwise the child would also hold the write end of
    // its own output pipe, and the read loop below would never reach end of file.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    EXPECT_TRUE(CreatePipe(&inRead, &inWrite, &inherit, 0));
    EXPECT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // STARTF_USESTDHANDLES makes the child use the three handles set below. Standard output and
    // standard error share outWrite, so Output interleaves both.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    // The helper's path is quoted because the program folder may contain spaces; the arguments
    // follow exactly as the caller wrote them.
    std::wstring commandLine =
        L"\"" + (ProgramFolder() / L"platform_probe.exe").wstring() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command-line buffer, so a mutable wstring's data() is
    // passed. bInheritHandles is TRUE so the pipe ends reach the child.
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // The parent closes its copies of the child's ends at once. After that the child holds the
    // only write end of the output pipe, so its exit ends the read loop.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    TProbeRun run;
    EXPECT_TRUE(started) << "platform_probe.exe did not start";
    if (started) {
        DWORD written = 0;
        // The whole input is written, then inWrite is closed, which gives the child end of file on
        // standard input. An empty input just closes the pipe.
        WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
        CloseHandle(inWrite);
        char buffer[512];
        DWORD got = 0;
        // Reads until the child's side is gone: ReadFile then fails with a broken pipe or returns
        // zero bytes, and either ends the loop.
        while (ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            run.Output.append(buffer, got);
        }
        // Waits at most 60000 ms. A process still running after that reports STILL_ACTIVE as its
        // exit code, which fails the caller's expectations.
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &run.ExitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        // When the start failed, only the parent's input end is still open here; outRead is closed
        // below on both paths.
        CloseHandle(inWrite);
    }
    CloseHandle(outRead);
    return run;
}

// A fresh folder with an accented name per test, removed afterwards; `Path` gives UTF-8 paths, as
// the layers take them.
class Win32Layers : public testing::Test {
protected:
    // The name joins an accented prefix, the test's name and the process id, so every test and
    // every concurrent run gets its own folder. A leftover from an earlier run with the same id is
    // removed first.
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        FFolder =
            std::filesystem::temp_directory_path() / (L"Pravelo Integração " + Utf8ToWide(info->name()) +
                                                      L" " + std::to_wstring(GetCurrentProcessId()));
        std::filesystem::remove_all(FFolder);
        std::filesystem::create_directories(FFolder);
    }
    // Attributes are reset first because remove_all cannot delete a read-only file, and one test
    // leaves one behind. Only top-level entries are reset. Errors are ignored so a failed cleanup
    // never fails a test.
    void TearDown() override {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(FFolder, ignored)) {
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        std::filesystem::remove_all(FFolder, ignored);
    }

    // Converts the wide path to UTF-8 because the layers under test take UTF-8; the "ç" of the
    // folder name, for example, becomes two bytes.
    std::string Folder() const { return WideToUtf8(FFolder.wstring()); }
    std::string Path(const std::string& name) const {
        return WideToUtf8((FFolder / Utf8ToWide(name)).wstring());
    }
    // Lists the top-level names only. Tests compare this list with a single-entry vector to prove
    // that no temporary file remained.
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        for (const auto& entry : std::filesystem::directory_iterator(FFolder)) {
            names.push_back(entry.path().filename().wstring());
        }
        return names;
    }
    // Fails the test on a false result but still returns the bytes, which the tests then compare
    // as well.
    static std::string Read(const std::string& path) {
        std::string bytes;
        EXPECT_TRUE(platform::ReadWholeFile(path, bytes)) << path;
        return bytes;
    }

    std::filesystem::path FFolder;
};

// --- single instance ---------------------------------------------------------------------------

TEST_F(Win32Layers, SecondProcessIsRefusedWhileTheFirstHoldsTheName) {
    // The process id in the name keeps concurrent runs of this program from sharing one name.
    const std::string name = "PraveloIntegradorSAT-" + std::to_string(GetCurrentProcessId());
    const std::wstring probe = L"instance " + Utf8ToWide(name);
    // As the messages read it, exit code 1 means the helper could take the name and 0 that it was
    // refused.
    EXPECT_EQ(RunProbe(probe).ExitCode, 1u) << "nobody holds the name yet";
    {
        // The folder plays no part on Windows: another installation is refused as well.
        auto first = platform::TSingleInstance::Acquire(name, Path("outra pasta"));
        // ASSERT stops here, because every later check relies on the name being held.
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(RunProbe(probe).ExitCode, 0u) << "a second process got the name";
        EXPECT_EQ(platform::TSingleInstance::Acquire(name, Folder()), nullptr)
            << "a second holder in one process";
    }
    // Leaving the block destroys `first`, which must release the name so that a new process can
    // take it.
    EXPECT_EQ(RunProbe(probe).ExitCode, 1u) << "the name stayed taken after the first holder ended";
}

// The holder runs in another process and is killed without releasing the name; the name must be
// free again once that process is gone.
TEST_F(Win32Layers, NameOfAKilledHolderIsFreeAgain) {
    const std::string name = "PraveloIntegradorSAT-killed-" + std::to_string(GetCurrentProcessId());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    std::wstring commandLine =
        L"\"" + (ProgramFolder() / L"platform_probe.exe").wstring() + L"\" hold " + Utf8ToWide(name);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process));
    CloseHandle(outWrite);
    // The buffer stays zero-filled and one byte is never read into, so std::string(said) always
    // finds a terminator.
    char said[16] = {};
    DWORD got = 0;
    // Blocks until the helper first writes, so the checks below run only after it reports holding
    // the name.
    ReadFile(outRead, said, sizeof said - 1, &got, nullptr);
    // rfind with position 0 returns 0 only when the output starts with "held".
    EXPECT_EQ(std::string(said).rfind("held", 0), 0u) << said;
    EXPECT_EQ(platform::TSingleInstance::Acquire(name, Folder()), nullptr) << "the holder runs";
    EXPECT_TRUE(platform::TSingleInstance::HeldByAnother(name, Folder())) << "a look sees the holder";
    // WaitForSingleObject makes sure the process has really ended before the name is checked
    // again.
    TerminateProcess(process.hProcess, 9);
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(outRead);
    // HeldByAnother only looks, so it must not take the name that the Acquire below then expects
    // to get.
    EXPECT_FALSE(platform::TSingleInstance::HeldByAnother(name, Folder())) << "a killed holder still seen";
    EXPECT_NE(platform::TSingleInstance::Acquire(name, Folder()), nullptr)
        << "a killed holder left the name taken";
}

// --- credential store --------------------------------------------------------------------------

TEST_F(Win32Layers, CredentialStoreRoundTripsProtectedAndRemoves) {
    // The secrets cover quotes, backslashes and symbols, accented UTF-8 text, and a 5000-byte
    // value.
    const std::vector<std::string> secrets = {"s3nh@ \"#$0099\\", "senha com acentuação çãé",
                                              std::string(5000, 'x')};
    platform::TCredentialStore store(Folder());
    EXPECT_EQ(store.FileName(), Path("integrador.credentials"));
    EXPECT_FALSE(store.ReadPassword().has_value());
    for (const std::string& secret : secrets) {
        store.StorePassword(secret);
        EXPECT_EQ(store.ReadPassword().value_or("<nada>"), secret);
        const std::string sealed = Read(store.FileName());
        // The first eight bytes of each secret must be absent from the file; for the accented one
        // that is "senha co".
        EXPECT_EQ(sealed.find(secret.substr(0, 8)), std::string::npos) << "the secret is stored in the clear";
    }
    platform::TCredentialStore pin(Folder(), "pin");
    EXPECT_EQ(pin.FileName(), Path("integrador-pin.credentials"));
    pin.StorePassword("1234");
    EXPECT_EQ(pin.ReadPassword().value_or(""), "1234");
    // Storing an empty password removes it: the read is empty and the file is gone. Repeating this
    // on an already removed file must leave the "pin" store's file alone.
    store.StorePassword("");
    EXPECT_FALSE(store.ReadPassword().has_value());
    EXPECT_FALSE(std::filesystem::exists(FFolder / L"integrador.credentials"));
    store.StorePassword("");
    EXPECT_EQ(pin.ReadPassword().value_or(""), "1234") << "one store's removal touched another";
}

// A file the user's key cannot open reads as no stored secret, said once on standard error and
// without its bytes: another store's file put in its place (sealed with other entropy), a damaged
// one, and plain text that was never sealed.
TEST_F(Win32Layers, CredentialFileThatCannotBeUnprotectedReadsAsAbsentWithAMessage) {
    // The default store is never written in this test, so it must still read as absent at the end.
    platform::TCredentialStore store(Folder());
    platform::TCredentialStore pfx(Folder(), "pfx");
    pfx.StorePassword("senha do pfx");
    std::string sealed = Read(pfx.FileName());
    std::string damaged = sealed;
    // XOR with 0x55 flips four bits of the middle byte, so the sealed data no longer opens.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"another store's file", sealed},
        {"a damaged file", damaged},
        {"plain text", "senha do pfx"},
    };
    // Each case writes the bytes under a fresh name, then checks four things. The first read is
    // absent, with one message that names the file and does not show the secret. The second read
    // is silent. A new secret stored over the bad file reads back.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [what, bytes] = cases[i];
        // A fresh name per case: the message is said once per file.
        platform::TCredentialStore target(Folder(), "caso" + std::to_string(i));
        platform::WriteFileAtomically(target.FileName(), bytes);
        // Captures what ReadPassword writes to standard error, so the message can be checked for
        // the file name and for leaked bytes.
        testing::internal::CaptureStderr();
        const auto read = target.ReadPassword();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(read.has_value()) << what;
        EXPECT_NE(said.find(target.FileName()), std::string::npos) << what << ": " << said;
        EXPECT_EQ(said.find("senha do pfx"), std::string::npos) << what << ": the bytes were shown";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(target.ReadPassword().has_value()) << what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << what << ": said twice";
        target.StorePassword("nova");
        EXPECT_EQ(target.ReadPassword().value_or(""), "nova")
            << what << ": a new secret replaces the bad file";
    }
    EXPECT_FALSE(store.ReadPassword().has_value());
}

// --- atomic files ------------------------------------------------------------------------------

TEST_F(Win32Layers, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    // Both safety modes run the same three writes: plain text, 16 bytes with an embedded NUL (the
    // length is given so the string is not cut at the NUL), and an empty file.
    const std::string path = Path("integrador.ini");
    for (auto safety : {platform::TWriteSafety::Durable, platform::TWriteSafety::ReplaceOnly}) {
        platform::WriteFileAtomically(path, "primeiro", 0644, safety);
        EXPECT_EQ(Read(path), "primeiro");
        platform::WriteFileAtomically(path, std::string("segundo\0com nulo", 16), 0644, safety);
        EXPECT_EQ(Read(path), std::string("segundo\0com nulo", 16));
        platform::WriteFileAtomically(path, "", 0644, safety);
        EXPECT_EQ(Read(path), "");
    }
    // After six replacements only the target remains, and it does not carry the temporary-file
    // attribute.
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"integrador.ini"});
    EXPECT_EQ(GetFileAttributesW(Utf8ToWide(path).c_str()) & FILE_ATTRIBUTE_TEMPORARY, 0u);
}

TEST_F(Win32Layers, ReadOnlyTargetIsAnErrorNamingItAndKeepsItsContent) {
    const std::string path = Path("somente leitura.json");
    platform::WriteFileAtomically(path, "antigo");
    // ASSERT, because without the read-only attribute the test would prove nothing.
    ASSERT_TRUE(SetFileAttributesW(Utf8ToWide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        platform::WriteFileAtomically(path, "novo");
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const platform::EFileError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        // The message must be over 30 characters longer than the path, so it gives a reason
        // besides the name.
        EXPECT_GT(std::string(error.what()).size(), path.size() + 30) << "no reason given: " << error.what();
    }
    EXPECT_EQ(Read(path), "antigo");
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"somente leitura.json"}) << "the temporary file was left";
}

// Readers racing a writer see the old content or the new, never a mix or a missing file; and a
// reader that holds the file for a moment does not make the replacement fail.
TEST_F(Win32Layers, ConcurrentReaderSeesOldOrNewNeverAMix) {
    // 100 bytes against 200000 bytes, so a torn read or a partly written file matches neither
    // value and counts as mixed.
    const std::string path = Path("status.json");
    const std::string small(100, 'a');
    const std::string large(200000, 'b');
    platform::WriteFileAtomically(path, small);
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> reads{0};
    // Any failed read, any exception, or any content other than the two values counts as mixed.
    // Sleep(1) spaces the reads out while the writer runs.
    std::thread reader([&] {
        std::string bytes;
        while (!done) {
            try {
                if (!platform::ReadWholeFile(path, bytes) || (bytes != small && bytes != large)) {
                    ++mixed;
                }
                ++reads;
            } catch (const platform::EFileError&) {
                ++mixed;
            }
            Sleep(1);
        }
    });
    int failedWrites = 0;
    // Even i writes large and odd i writes small. The last write, i = 199, is odd, so the file
    // must end up small.
    for (int i = 0; i < 200; ++i) {
        try {
            platform::WriteFileAtomically(path, i % 2 == 0 ? large : small, 0644,
                                          platform::TWriteSafety::ReplaceOnly);
        } catch (const platform::EFileError&) {
            ++failedWrites;
        }
    }
    // Set only after all writes, and join waits for the reader's last pass before its counters are
    // checked.
    done = true;
    reader.join();
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_EQ(failedWrites, 0) << "a reader made the replacement fail";
    EXPECT_EQ(Read(path), small);
}

// WriteNewFile returns false when the name exists and leaves the old content. ReadWholeFile
// returns false for a missing file or folder but throws for a folder path. WriteNewFile throws
// when the parent folder is missing.
TEST_F(Win32Layers, NewFileIsWrittenOnlyWhenTheNameIsFree) {
    const std::string path = Path("evento ç.json");
    EXPECT_TRUE(platform::WriteNewFile(path, "um"));
    EXPECT_FALSE(platform::WriteNewFile(path, "dois"));
    EXPECT_EQ(Read(path), "um");
    std::string bytes = "inalterado";
    EXPECT_FALSE(platform::ReadWholeFile(Path("nao existe"), bytes));
    EXPECT_FALSE(platform::ReadWholeFile(Path("nao existe/tambem nao"), bytes));
    EXPECT_THROW(platform::WriteNewFile(Path("nao existe/x"), "x"), platform::EFileError);
    EXPECT_THROW(platform::ReadWholeFile(Folder(), bytes), platform::EFileError) << "a folder is no file";
}

// The first TIniFile lives in its own block and UpdateFile writes it out, so `again` reads what
// reached the disk.
TEST_F(Win32Layers, IniFileInAnAccentedFolder) {
    const std::string path = Path("integrador.ini");
    {
        platform::TIniFile ini(path);
        ini.WriteString("SAT", "Caminho", "C:\\Pravelo Integração\\dll\\vexorlink.dll");
        ini.WriteInteger("SAT", "Modo", 2);
        ini.UpdateFile();
    }
    platform::TIniFile again(path);
    EXPECT_EQ(again.ReadString("SAT", "Caminho", ""), "C:\\Pravelo Integração\\dll\\vexorlink.dll");
    EXPECT_EQ(again.ReadInteger("SAT", "Modo", 0), 2);
}

// --- autorun -----------------------------------------------------------------------------------

TEST(Win32Autorun, CommandLineQuotesAsTheRuntimeSplitsIt) {
    // Expected quoting: a path without spaces stays bare and one with spaces is quoted. A trailing
    // backslash inside quotes is doubled so it does not escape the closing quote. An empty
    // argument becomes "". A quote gets a backslash. Backslashes before a quote are doubled plus
    // one (two become five). Backslashes elsewhere stay as they are.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"C:\\Pravelo\\PraveloSAT.exe"}, "C:\\Pravelo\\PraveloSAT.exe"},
        {{"C:\\Program Files\\Pravelo\\PraveloSAT.exe", "--headless"},
         "\"C:\\Program Files\\Pravelo\\PraveloSAT.exe\" --headless"},
        {{"C:\\P.exe", "--home", "C:\\Pravelo Integração\\"},
         "C:\\P.exe --home \"C:\\Pravelo Integração\\\\\""},
        {{"C:\\P.exe", "", "a\"b", "c\\\\\"d", "e\\f"}, "C:\\P.exe \"\" \"a\\\"b\" \"c\\\\\\\\\\\"d\" e\\f"},
    };
    for (const auto& [command, line] : cases) {
        EXPECT_EQ(platform::AutorunCommandText(command), line);
    }
    // And the system splits it back into the same arguments.
    const std::vector<std::string> command = {"C:\\Program Files\\P.exe", "", "a\"b", "c\\\\\"d",
                                              "dir\\ x\\"};
    int count = 0;
    wchar_t** split = CommandLineToArgvW(Utf8ToWide(platform::AutorunCommandText(command)).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) {
        back.push_back(WideToUtf8(split[i]));
    }
    LocalFree(split);
    EXPECT_EQ(back, command);
}

// size is in bytes (4096 here), as RegGetValueW takes it. RRF_RT_REG_SZ accepts only a string
// value. A failure returns a marker that no expected command equals.
std::wstring RunValue(const std::wstring& name) {
    wchar_t value[2048] = {};
    DWORD size = sizeof value;
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", name.c_str(),
                     RRF_RT_REG_SZ, nullptr, value, &size);
    return status == ERROR_SUCCESS ? std::wstring(value) : L"<ausente>";
}

// The Run value is written twice with the same command and must read the same both times. A
// changed command overwrites it. The value is deleted at the end; EXPECT never stops the test, so
// the deletion always runs.
TEST(Win32Autorun, RunValueIsWrittenOnceAndReadBack) {
    const std::string name = "PraveloIntegrador-teste-" + std::to_string(GetCurrentProcessId());
    const std::vector<std::string> command = {"C:\\Pravelo Integração\\PraveloSAT.exe", "--headless"};
    platform::RegisterAutorun(name, command);
    // Quoted because the path has a space; the accented character must survive the trip through
    // UTF-16.
    EXPECT_EQ(RunValue(Utf8ToWide(name)), L"\"C:\\Pravelo Integração\\PraveloSAT.exe\" --headless");
    EXPECT_EQ(platform::AutorunEntryPath(name),
              "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\" + name);
    platform::RegisterAutorun(name, command);
    EXPECT_EQ(RunValue(Utf8ToWide(name)), L"\"C:\\Pravelo Integração\\PraveloSAT.exe\" --headless");
    platform::RegisterAutorun(name, {"C:\\Outro\\PraveloSAT.exe"});
    EXPECT_EQ(RunValue(Utf8ToWide(name)), L"C:\\Outro\\PraveloSAT.exe") << "a changed command is written";
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       Utf8ToWide(name).c_str());
}

// --- console input -----------------------------------------------------------------------------

TEST(Win32ConsoleInput, LineFromAPipeIsReadAsItIs) {
    // Each case gives the bytes fed to the helper's standard input and the line it must print:
    // console=0 for a pipe, whether a line was read, and the line's bytes in hex.
    struct TCase {
        std::string Input;
        std::string Said;
    };
    // In the first case the hex ends in c3a7, the UTF-8 of ç, so the bytes pass unchanged and the
    // line stops before \r\n. An empty input reads nothing (got=0).
    const TCase cases[] = {
        {"s3nh@ ç\r\nresto\r\n", "console=0 got=1 hex=73336e684020c3a7"},
        {"sem fim de linha", "console=0 got=1 hex=73656d2066696d206465206c696e6861"},
        {"", "console=0 got=0 hex="},
    };
    for (const TCase& c : cases) {
        const TProbeRun run = RunProbe(L"secret", c.Input);
        EXPECT_EQ(run.ExitCode, 0u);
        EXPECT_NE(run.Output.find(c.Said), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("Senha:"), std::string::npos) << "no prompt is shown to a pipe";
    }
}

// --- error reports' system facts ---------------------------------------------------------------

TEST(Win32SystemInfo, ReportsTheNtVersionAndTheRegistrysProductText) {
    const error_reporting::TOsVersion version = error_reporting::CurrentOsVersion();
    EXPECT_EQ(version.Family, error_reporting::TOsVersion::TFamily::WinNT);
    EXPECT_GE(version.Major, 5);
    // Only version 10 must have the product text; for other versions it must be empty.
    if (version.Major == 10) {
        // "ProductName - CurrentVersion - CurrentBuild" of the system's own CurrentVersion key.
        EXPECT_TRUE(
            std::regex_match(version.ProductText, std::regex("Microsoft Windows 10 .* - [0-9.]+ - [0-9]+")))
            << version.ProductText;
        EXPECT_EQ(error_reporting::WindowsVersionNameFor(version), "Win10");
    } else {
        EXPECT_EQ(version.ProductText, "");
    }
    EXPECT_FALSE(error_reporting::IsDebuggerAttached());
}

TEST(Win32SystemInfo, ProgramFileVersionComesFromTheVersionResource) {
    wchar_t system[MAX_PATH];
    // GetSystemDirectoryW returns 0 on failure, and the path below would then be meaningless.
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::string kernel = WideToUtf8(std::wstring(system) + L"\\kernel32.dll");
    EXPECT_TRUE(
        std::regex_match(error_reporting::ProgramFileVersion(kernel), std::regex("[0-9]+(\\.[0-9]+){3}")))
        << error_reporting::ProgramFileVersion(kernel);
    // This test program carries no version resource.
    EXPECT_EQ(
        error_reporting::ProgramFileVersion(WideToUtf8((ProgramFolder() / L"platform_probe.exe").wstring())),
        "");
    // A file without a version resource and a missing file both give an empty version, not an
    // error.
    EXPECT_EQ(error_reporting::ProgramFileVersion("C:\\nao\\existe.exe"), "");
}

}  // namespace
