// The headless program as a user runs it: real processes, lorimax-sim over HTTPS with its test CA,
// the real SAT library, files in a temp program folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/lorimax_sim_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Upper bound for each wait on the program or the simulator in this file; every wait returns as
// soon as its condition holds.
constexpr auto kWait = std::chrono::seconds(20);

// One run of PraveloSAT with its standard streams on pipes.
class TProgram {
public:
    // Forks and execs the program with its three standard streams on pipes. Input is written in
    // one call, then stdin is closed, so the program reads end of file after it. A non-empty
    // configHome becomes XDG_CONFIG_HOME in the child only, so the autostart entry lands under the
    // test's folder.
    TProgram(const std::vector<std::string>& arguments, const std::string& input = {},
             const std::string& configHome = {}) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
            throw std::runtime_error("pipe");
        }
        FPid = fork();
        // In the child, the pipe ends are moved onto the standard streams and all six originals
        // are closed. Each pipe then stays open only through the ends the two sides use, and
        // closing them gives end of file.
        if (FPid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
                close(fd);
            }
            if (!configHome.empty()) {
                setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
            }
            // argv[0] is the program's own path; execv takes non-const pointers but leaves the
            // strings unchanged.
            std::vector<char*> argv{const_cast<char*>(PRAVELOSAT_PATH)};
            for (const auto& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(PRAVELOSAT_PATH, argv.data());
            // Reached only when execv fails. _exit skips the copied process's exit handlers and
            // stream flushing, and 127 marks the failed start.
            _exit(127);
        }
        // The parent closes the child's ends, so its reads see end of file once the child has
        // closed its own.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (!input.empty()) {
            // The inputs here are single short lines, which fit in the pipe buffer, so this write
            // does not wait for the child to read.
            [[maybe_unused]] ssize_t written = write(in[1], input.data(), input.size());
        }
        close(in[1]);
        FOut = out[0];
        FErr = err[0];
    }

    // Kills and reaps a program that was never stopped, so a failed assertion leaves no child
    // running.
    ~TProgram() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOut);
        close(FErr);
    }

    // Reads both streams until `text` shows on the chosen one or the wait ends.
    bool WaitFor(const std::string& text, bool onStandardError = false) {
        // A reference to the buffer ReadSome appends to, so each pass of the loop sees the new
        // text.
        const std::string& seen = onStandardError ? FErrText : FOutText;
        const auto deadline = Clock::now() + kWait;
        while (seen.find(text) == std::string::npos) {
            // Gives up when the deadline passes or both streams are closed, and reports whether
            // the last read brought the text.
            if (Clock::now() > deadline || !ReadSome(100)) {
                return seen.find(text) != std::string::npos;
            }
        }
        return true;
    }

    // Sends SIGTERM (unless it ended already) and returns the exit status, -1 for a crash.
    int Stop(bool terminate = true) {
        // When terminate is false the program is expected to end by itself. Either way both
        // streams are drained before waitpid, so a child blocked on a full pipe can still exit.
        if (terminate) {
            kill(FPid, SIGTERM);
        }
        while (ReadSome(100)) {
        }
        int status = 0;
        waitpid(FPid, &status, 0);
        FPid = -1;
        // A death by signal gives -1. The tests expect 0 after SIGTERM, so the program has to
        // catch it and exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Sends SIGTERM and waits up to `limit` for the program to end; false when it still runs.
    bool EndsWithinAfterSigterm(std::chrono::seconds limit) {
        // Keeps reading while waiting, so the program never blocks writing to a full pipe; WNOHANG
        // lets the loop keep to the limit.
        kill(FPid, SIGTERM);
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            ReadSome(50);
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return true;
            }
        }
        // On false, FPid stays set, and the destructor's SIGKILL ends the program.
        return false;
    }

    const std::string& Out() const { return FOutText; }
    const std::string& Err() const { return FErrText; }

private:
    // False once both streams are closed.
    bool ReadSome(int timeoutMs) {
        // Waits up to timeoutMs and reads at most 4096 bytes from each ready stream. A timeout
        // still returns true, because a stream with no event counts as open.
        pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
        // A poll error ends reading as if both streams were closed.
        if (poll(fds, 2, timeoutMs) < 0) {
            return false;
        }
        bool open = false;
        for (int i = 0; i < 2; ++i) {
            char buffer[4096];
            // POLLHUP is included because a closed pipe may report only hangup; read then returns
            // 0 and that stream no longer counts as open.
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    (i == 0 ? FOutText : FErrText).append(buffer, static_cast<std::size_t>(got));
                    open = true;
                }
            } else {
                open = true;
            }
        }
        return open;
    }

    // Set to -1 once the program is reaped, which makes the destructor skip kill and waitpid.
    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
    std::string FOutText;
    std::string FErrText;
};

// Reads a file's raw bytes; a missing file gives an empty string.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named for the test and the process, and removed first so that leftovers from an earlier
        // run cannot leak in.
        FRoot = fs::temp_directory_path() /
                ("pravelo_headless_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::remove_all(FRoot);
        fs::create_directories(FRoot / "home");
        FHome = (FRoot / "home").string();
    }
    void TearDown() override { fs::remove_all(FRoot); }

    // Settings that point every remote address at the simulator and trust its CA.
    void WriteSettings(const std::string& extra) {
        // Points the cloud host, the error reports and the HTTP CA file at the simulator, with
        // CRLF line ends; extra appends further sections.
        std::ofstream(FRoot / "home" / "integrador.ini", std::ios::binary)
            << "[Cloud]\r\nProductionHost=" << FSim.Host() << "\r\n[HTTP]\r\nCAFile=" << FSim.CAFile()
            << "\r\n[ErrorReporting]\r\nHost=" << FSim.Host() << "\r\n"
            << extra;
    }

    void StoreLogin(const std::string& email, const std::string& password) {
        // The login is stored through the program's own commands: the email as an argument and the
        // password on stdin with a newline. Each command has to exit 0.
        TProgram setEmail({"--home", FHome, "--set-email", email});
        ASSERT_EQ(setEmail.Stop(false), 0) << setEmail.Err();
        TProgram setPassword({"--home", FHome, "--set-password"}, password + "\n");
        ASSERT_EQ(setPassword.Stop(false), 0) << setPassword.Err();
    }

    // A headless run of this folder, with the config home under the test root, where the autostart
    // entry is looked for.
    TProgram Run() { return TProgram({"--headless", "--home", FHome}, {}, (FRoot / "config").string()); }

    // Waits until the simulator has seen a request to `path`.
    bool WaitForRequest(const std::string& path) {
        // Asks the simulator for its request list every 50 ms until path shows up or kWait passes.
        const auto deadline = Clock::now() + kWait;
        while (Clock::now() < deadline) {
            if (FSim.AdminGet("requests").find(path) != std::string::npos) {
                return true;
            }
            usleep(50000);
        }
        return false;
    }

    // The account's password holds a quote and a backslash, so storing it and sending it must keep
    // those characters intact.
    test_support::TLorimaxSim FSim{{"--account", "loja@exemplo.com:s3nh\"a\\x"}};
    fs::path FRoot;
    std::string FHome;
};

TEST_F(HeadlessTest, NfeSessionRunsAgainstTheServiceAndEndsCleanlyOnSigterm) {
    // AMBIENTE=1 selects homologation, which the log shows, and SAT=0 makes it an NF-e session.
    WriteSettings("[NFE]\r\nNUMSERIECERTIFICADO=3A9F\r\nAMBIENTE=1\r\n[TIPO]\r\nSAT=0\r\n");
    StoreLogin("loja@exemplo.com", "s3nh\"a\\x");
    const std::string ini = ReadBytes(FRoot / "home" / "integrador.ini");
    // The password stays out of integrador.ini and goes to a credentials file that only its owner
    // can read and write.
    EXPECT_EQ(ini.find("s3nh"), std::string::npos) << "the password never reaches the settings file";
    struct stat info {};
    ASSERT_EQ(stat((FRoot / "home" / "integrador.credentials").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    TProgram program = Run();
    ASSERT_TRUE(program.WaitFor(" - Logado com sucesso\n")) << program.Out() << program.Err();
    ASSERT_TRUE(program.WaitFor(" - NF-e em Homologação.\n")) << program.Out();
    // The poller is seen from the simulator's side, through the queue method's name in its request
    // log.
    ASSERT_TRUE(WaitForRequest("fiscal.a3-first-item-on-queue")) << "the NF-e poller asked the queue";
    EXPECT_EQ(program.Stop(), 0);
    // The settings are saved on the way out after SIGTERM.
    EXPECT_NE(program.Out().find(" - Gravou dados\n"), std::string::npos);
    EXPECT_EQ(program.Err(), "") << "nothing went wrong, so no box was shown";
    EXPECT_TRUE(fs::exists(FRoot / "config" / "autostart" / "PraveloIntegrador.desktop"));
}

TEST_F(HeadlessTest, SigtermDuringACallTheServiceNeverAnswersEndsTheProgram) {
    WriteSettings("[NFE]\r\nNUMSERIECERTIFICADO=3A9F\r\nAMBIENTE=1\r\n[TIPO]\r\nSAT=0\r\n");
    StoreLogin("loja@exemplo.com", "s3nh\"a\\x");
    // The queue call is accepted and then held (the stall limit is 120 s): the program must not wait
    // for it. The simulator itself ends only once the held answer is gone.
    FSim.AdminPost("fault",
                   R"({"mode":"slow","delay_ms":25000,"count":1,"method":"fiscal.a3-first-item-on-queue"})");
    TProgram program = Run();
    ASSERT_TRUE(program.WaitFor(" - Logado com sucesso\n")) << program.Out() << program.Err();
    ASSERT_TRUE(WaitForRequest("fiscal.a3-first-item-on-queue"));
    // Ten seconds is well under the held answer's 25 s, so ending in time shows that SIGTERM is
    // not held up by the call.
    EXPECT_TRUE(program.EndsWithinAfterSigterm(std::chrono::seconds(10))) << program.Out();
}

TEST_F(HeadlessTest, SecondInstanceOfTheSameFolderSaysSoAndEnds) {
    WriteSettings("");
    TProgram first = Run();
    // The first instance has no stored login. Waiting for its message on stderr makes sure it runs
    // and holds the folder before the second one starts.
    ASSERT_TRUE(first.WaitFor("nenhum login armazenado", true)) << first.Err();
    TProgram second = Run();
    // The refused second instance exits 0 by itself, with its message on stderr.
    EXPECT_EQ(second.Stop(false), 0);
    EXPECT_NE(second.Err().find("PraveloIntegradorSAT: Este programa já está sendo executado"),
              std::string::npos)
        << second.Err();
    EXPECT_EQ(first.Stop(), 0);
}

// Deleting the lock file under a running integrator must not let a second one into its folder: both
// would log in, each ending the other's session token.
TEST_F(HeadlessTest, SecondInstanceIsRefusedEvenAfterTheLockFileWasDeleted) {
    WriteSettings("");
    TProgram first = Run();
    ASSERT_TRUE(first.WaitFor("nenhum login armazenado", true)) << first.Err();
    // fs::remove returns true only when the file existed, so this also shows that the first
    // instance made the lock there.
    ASSERT_TRUE(fs::remove(fs::path(FHome) / "PraveloIntegradorSAT.lock"));
    TProgram second = Run();
    EXPECT_EQ(second.Stop(false), 0);
    EXPECT_NE(second.Err().find("PraveloIntegradorSAT: Este programa já está sendo executado"),
              std::string::npos)
        << second.Err();
    EXPECT_EQ(first.Stop(), 0);
}

TEST_F(HeadlessTest, WrongPasswordShowsTheErrorReportsItAndStaysIdle) {
    // AMBIENTE=0 and no [TIPO] section; the stored password does not match the simulator's
    // account.
    WriteSettings("[NFE]\r\nNUMSERIECERTIFICADO=3A9F\r\nAMBIENTE=0\r\n");
    StoreLogin("loja@exemplo.com", "errada");
    TProgram program = Run();
    // The failure shows as a box on stderr, the generic text followed by the message, and also as
    // a log line on stdout.
    ASSERT_TRUE(program.WaitFor("Ocorreu uma situação inesperada.", true)) << program.Err();
    ASSERT_TRUE(program.WaitFor("Login ou senha inválido!", true)) << program.Err();
    EXPECT_TRUE(program.WaitFor(" - Login ou senha inválido!\n")) << program.Out();
    // The error event reaches the (simulated) error-tracking store.
    const auto deadline = Clock::now() + kWait;
    // The report may arrive after the log line, so the simulator's results are polled until they
    // hold the message or kWait passes.
    while (FSim.AdminGet("results").find("Login ou senha inv") == std::string::npos &&
           Clock::now() < deadline) {
        usleep(50000);
    }
    EXPECT_NE(FSim.AdminGet("results").find("Login ou senha inv"), std::string::npos);
    EXPECT_EQ(program.Stop(), 0);
    // Without a login the NF-e settings are never applied, so no environment line is logged.
    EXPECT_EQ(program.Out().find("NF-e em"), std::string::npos) << "the start ended at the login";
}

TEST_F(HeadlessTest, SatSessionBindsTheLibraryAndPollsTheSatQueue) {
    // The simulator serves the activation code, layout version and signature the SAT session
    // needs; the next test shows what happens without them.
    FSim.AdminPost("sat-config", R"({"activationCode":"12345678","version":"0.07","signature":"SGR-SAT"})");
    // TOLMARLINK_PATH is the real SAT library's path, given at build time.
    WriteSettings(std::string("[TIPO]\r\nSAT=1\r\n[SAT]\r\nNomeDLL=") + TOLMARLINK_PATH + "\r\n");
    StoreLogin("loja@exemplo.com", "s3nh\"a\\x");
    TProgram program = Run();
    ASSERT_TRUE(program.WaitFor(" - Logado com sucesso\n")) << program.Out() << program.Err();
    ASSERT_TRUE(WaitForRequest("fiscal.sat-first-item-on-queue")) << program.Out() << program.Err();
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(program.Err(), "");
    const std::string ini = ReadBytes(FRoot / "home" / "integrador.ini");
    // Modelo=2 in the saved settings shows the model was switched to the stdcall entry, as in the
    // core SAT tests.
    EXPECT_NE(ini.find("Modelo=2"), std::string::npos);
}

TEST_F(HeadlessTest, SatStartWithoutSettingsFromTheServiceStaysIdle) {
    WriteSettings(std::string("[TIPO]\r\nSAT=1\r\n[SAT]\r\nNomeDLL=") + TOLMARLINK_PATH + "\r\n");
    StoreLogin("loja@exemplo.com", "s3nh\"a\\x");
    TProgram program = Run();
    ASSERT_TRUE(program.WaitFor("SAT não configurado no sistema Pravelo!", true)) << program.Err();
    ASSERT_TRUE(program.WaitFor(" - SAT DesInicializado\n")) << program.Out();
    EXPECT_EQ(program.Stop(), 0);
    // No SAT queue request reached the simulator, so the poller never started.
    EXPECT_EQ(FSim.AdminGet("requests").find("sat-first-item-on-queue"), std::string::npos);
}

#ifdef PRAVELO_GUI
// Without --headless the program opens its window: it keeps running as the one instance of its
// program folder, so a second start there is turned away.
TEST(HeadlessCommandLine, WithoutHeadlessRunsTheWindowAsTheOneInstance) {
    const fs::path home = fs::temp_directory_path() / ("pravelo_window_" + std::to_string(getpid()));
    fs::create_directories(home);
    // The offscreen platform is in the environment only while the constructor forks, so later
    // programs start without it.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TProgram window({"--home", home.string()}, {}, (home / "config").string());
    unsetenv("QT_QPA_PLATFORM");

    const auto deadline = Clock::now() + kWait;
    bool held = false;
    while (!held && Clock::now() < deadline) {
        // A failing non-blocking flock means another process holds the lock. The descriptor is
        // closed at once, so a probe that did get the lock releases it.
        int fd = open((home / "PraveloIntegradorSAT.lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            held = flock(fd, LOCK_EX | LOCK_NB) != 0;
            close(fd);
        }
        if (!held) {
            usleep(20000);
        }
    }
    ASSERT_TRUE(held) << window.Err();

    TProgram second({"--home", home.string(), "--headless"}, {}, (home / "config").string());
    const bool refused = second.WaitFor("Este programa já está sendo executado", true);
    // SIGTERM is sent only when the refusal never showed, so a second instance that kept running
    // still gets stopped.
    EXPECT_EQ(second.Stop(!refused), 0);
    EXPECT_TRUE(refused) << second.Err();
    window.Stop();
    fs::remove_all(home);
}
#else
TEST(HeadlessCommandLine, WithoutHeadlessSaysTheWindowIsMissingAndExits2) {
    // Built without the window, a run without --headless exits 2 and names the option on stderr.
    TProgram program({});
    EXPECT_EQ(program.Stop(false), 2);
    EXPECT_NE(program.Err().find("--headless"), std::string::npos);
}
#endif

TEST(HeadlessCommandLine, EmptyPasswordIsRefusedAndStoresNothing) {
    const fs::path home = fs::temp_directory_path() / ("pravelo_emptypw_" + std::to_string(getpid()));
    fs::create_directories(home);
    // A bare newline is an empty password: the command exits 1 and creates no credentials file.
    TProgram program({"--home", home.string(), "--set-password"}, "\n");
    EXPECT_EQ(program.Stop(false), 1);
    EXPECT_FALSE(fs::exists(home / "integrador.credentials"));
    EXPECT_NE(program.Err().find("nada foi gravado"), std::string::npos);
    fs::remove_all(home);
}

}  // namespace
