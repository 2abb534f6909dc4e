// Runs the built utility as a user would: a copy of it inside an installation folder (it looks for
// the integrator beside its own file), a registry store in a temp folder, its boxes on standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/runasgrant/run_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::pair<std::string, std::string>>;

struct TRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string Slurp(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Starts `program` with `args` in `cwd`, in the C locale so the system's error texts are the
// English ones the tests look for; waits for it and returns what it wrote.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    int outPipe[2];
    int errPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(errPipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        setenv("LC_ALL", "C", 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    TRun run;
    // Each box is one short line, far below a pipe's buffer, so reading the two one after the other
    // cannot block the child.
    run.out = Slurp(outPipe[0]);
    run.err = Slurp(errPipe[0]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class RunAsGrant : public RunFolderTest {
public:
    // A copy, not a link: the utility finds its folder through its own file's real path.
    std::string InstallUtility() {
        const std::string copy = Installed("runasgrant");
        fs::copy_file(RUNASGRANT_EXE, copy);
        fs::permissions(copy, fs::perms(0755));
        return copy;
    }
};

const std::string kMissingIntegratorLine =
    "[Informação] Liberação: Não foi possível realizar este procedimento. "
    "Verifique se você está dentro da pasta de instalação do Pravelo SAT.exe Store.\n";

TEST_F(RunAsGrant, MarksTheUtilityTheIntegratorAndTheOtherProgram) {
    const std::string utility = InstallUtility();
    AddFile("PraveloSAT", true);
    AddFile("sat-cli", true);
    AddFile("integrador.ini", false, "[Geral]\n");
    fs::create_directory(FInstall / "dlls");

    const TRun run = RunProgram(utility, {}, FInstall.string());

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LayerValues(), (Values{{Installed("PraveloSAT"), "~ RUNASADMIN"},
                                     {Installed("runasgrant"), "~ RUNASADMIN"},
                                     {Installed("sat-cli"), "~ RUNASADMIN"}}));
}

TEST_F(RunAsGrant, WithoutTheIntegratorShowsTheBoxAndLeavesTheRegistryAlone) {
    const std::string utility = InstallUtility();
    AddFile("sat-cli", true);

    const TRun run = RunProgram(utility, {}, FInstall.string());

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, kMissingIntegratorLine);
    EXPECT_FALSE(StoreExists());
}

TEST_F(RunAsGrant, ASecondRunChangesNothing) {
    const std::string utility = InstallUtility();
    AddFile("PraveloSAT", true);
    AddFile("sat-cli", true);

    ASSERT_EQ(RunProgram(utility, {}, FInstall.string()).exitCode, 0);
    const std::string first = StoreText();
    const TRun again = RunProgram(utility, {}, FInstall.string());

    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(StoreText(), first);
    EXPECT_EQ(LayerValues().size(), 3u);
}

TEST_F(RunAsGrant, NamesWithSpacesAccentsAndSignsAreWrittenAsTheyAre) {
    const std::string utility = InstallUtility();
    AddFile("PraveloSAT", true);
    const std::vector<std::string> odd = {"Emissão de Cupom", "a=b [c]", "aspas \"e\" barra \\ fim"};
    for (const auto& name : odd) {
        AddFile(name, true);
    }

    const TRun run = RunProgram(utility, {}, FInstall.string());

    EXPECT_EQ(run.err, "");
    // The installation folder's own name holds a space and accents too.
    EXPECT_EQ(LayerValues(), (Values{{Installed("Emissão de Cupom"), "~ RUNASADMIN"},
                                     {Installed("PraveloSAT"), "~ RUNASADMIN"},
                                     {Installed("a=b [c]"), "~ RUNASADMIN"},
                                     {Installed("aspas \"e\" barra \\ fim"), "~ RUNASADMIN"},
                                     {Installed("runasgrant"), "~ RUNASADMIN"}}));
}

TEST_F(RunAsGrant, AStoreThatCannotBeWrittenShowsOneBoxPerProgramAndGoesOn) {
    const std::string utility = InstallUtility();
    AddFile("PraveloSAT", true);
    AddFile("sat-cli", true);
    fs::create_directories(FStore);
    // The store file's place taken by a folder: the store can be neither read nor replaced.
    fs::create_directory(FStore / "HKEY_CURRENT_USER.reg");

    const TRun run = RunProgram(utility, {}, FInstall.string());

    EXPECT_EQ(run.exitCode, 0);
    const std::string reason = "Is a directory (" + (FStore / "HKEY_CURRENT_USER.reg").string() + ")";
    EXPECT_EQ(run.err,
              "[Erro] Liberação: Não foi possível definir permissões no arquivo: PraveloSAT Erro:" + reason +
                  "\n"
                  "[Erro] Liberação: Não foi possível definir permissões no arquivo: runasgrant Erro:" +
                  reason +
                  "\n"
                  "[Erro] Liberação: Não foi possível definir permissões no arquivo: sat-cli Erro:" +
                  reason + "\n");
}

TEST_F(RunAsGrant, ListsTheOwnFolderWhateverFolderItStartsIn) {
    const std::string utility = InstallUtility();
    AddFile("PraveloSAT", true);
    const fs::path elsewhere = FRoot / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "stranger") << "#!/bin/sh\n";
    fs::permissions(elsewhere / "stranger", fs::perms(0755));

    const TRun run = RunProgram(utility, {}, elsewhere.string());

    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LayerValues(),
              (Values{{Installed("PraveloSAT"), "~ RUNASADMIN"}, {Installed("runasgrant"), "~ RUNASADMIN"}}));
}

TEST_F(RunAsGrant, HelpExplainsAndWritesNothing) {
    const std::string utility = InstallUtility();
    AddFile("PraveloSAT", true);

    const TRun run = RunProgram(utility, {"--help"}, FInstall.string());

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Usage: runasgrant"), std::string::npos) << run.out;
    EXPECT_FALSE(StoreExists());
}

}  // namespace
