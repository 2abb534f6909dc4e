/*
 * Tests the operating-system services on Linux: a credential file kept at mode 0600 that refuses
 * symbolic links, a single-instance lock per folder probed from forked children, XDG autostart
 * entries with their Exec quoting, and the path of the running executable. Each fixture works in a
 * fresh temporary folder; the autorun tests point XDG_CONFIG_HOME at it and unset it afterwards.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/autorun.h"
#include "platform/credential_store.h"
#include "platform/program_folder.h"
#include "platform/single_instance.h"
#include "temp_folder.h"

namespace {

using CredentialStoreTest = TempFolderTest;
using SingleInstanceTest = TempFolderTest;
using AutorunTest = TempFolderTest;

// Masks off everything but the permission bits so the result compares directly with 0600 or 0644;
// a failed stat is reported as a test failure.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
}

TEST_F(CredentialStoreTest, StoresPrivatelyReadsBackAndRemoves) {
    platform::TCredentialStore store(FFolder.string());
    EXPECT_FALSE(store.ReadPassword().has_value());
    store.StorePassword("s3nh@ \"#$0099\\");
    EXPECT_EQ(ModeOf(store.FileName()), 0600u);
    ASSERT_TRUE(store.ReadPassword().has_value());
    EXPECT_EQ(*store.ReadPassword(), "s3nh@ \"#$0099\\");
    // An empty password removes the store file rather than storing empty text.
    store.StorePassword("");
    EXPECT_FALSE(std::filesystem::exists(store.FileName()));
    EXPECT_NO_THROW(store.StorePassword("")) << "removing a missing store is fine";
}

// A store planted as a link is never followed: its target is neither read nor made private.
TEST_F(CredentialStoreTest, StoreThatIsALinkIsRefusedAndItsTargetLeftAlone) {
    const std::filesystem::path outside = FFolder / "outside";
    std::filesystem::create_directories(outside);
    const std::string target = (outside / "segredo.txt").string();
    WriteBytes(target, "conteúdo de outro arquivo");
    chmod(target.c_str(), 0644);
    platform::TCredentialStore store(FFolder.string());
    // The link sits exactly where the store expects its file and points at a readable file outside
    // it.
    std::filesystem::create_symlink(target, store.FileName());
    try {
        store.ReadPassword();
        FAIL() << "a linked store was read";
    } catch (const platform::EFileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Não foi possível ler " + store.FileName() + ": é um link simbólico; recusado");
    }
    EXPECT_EQ(ModeOf(target), 0644u) << "the target's mode is left alone";

    // Storing replaces the link itself, never writes through it.
    store.StorePassword("nova");
    EXPECT_FALSE(std::filesystem::is_symlink(store.FileName()));
    EXPECT_EQ(store.ReadPassword().value_or(""), "nova");
    EXPECT_EQ(ReadBytes(target), "conteúdo de outro arquivo");
}

TEST_F(CredentialStoreTest, StoreThatOthersCouldReadIsMadePrivate) {
    platform::TCredentialStore store(FFolder.string());
    WriteBytes(store.FileName(), "aberta");
    // Widening the mode to 0644 first shows that ReadPassword both returns the text and narrows
    // the mode back to 0600.
    chmod(store.FileName().c_str(), 0644);
    EXPECT_EQ(store.ReadPassword().value_or(""), "aberta");
    EXPECT_EQ(ModeOf(store.FileName()), 0600u);
}

TEST_F(SingleInstanceTest, SecondHolderIsRefusedUntilTheFirstEnds) {
    auto first = platform::TSingleInstance::Acquire("PraveloIntegradorSAT", FFolder.string());
    ASSERT_NE(first, nullptr);
    // Another process must be refused while the first holds the name.
    pid_t child = fork();
    if (child == 0) {
        auto second = platform::TSingleInstance::Acquire("PraveloIntegradorSAT", FFolder.string());
        _exit(second == nullptr ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child got the lock";
    // Releasing the first holder frees the name for a new Acquire in this process.
    first.reset();
    EXPECT_NE(platform::TSingleInstance::Acquire("PraveloIntegradorSAT", FFolder.string()), nullptr);
}

// Another process in the same folder is refused even after the lock file was deleted (or replaced)
// under the first; a process in another folder is not.
TEST_F(SingleInstanceTest, DeletedLockFileLetsNoSecondHolderIn) {
    const std::filesystem::path other = FFolder / "outra_instalacao";
    std::filesystem::create_directories(other);
    auto first = platform::TSingleInstance::Acquire("PraveloIntegradorSAT", FFolder.string());
    ASSERT_NE(first, nullptr);
    const auto secondInChild = [](const std::string& folder) {
        const pid_t child = fork();
        if (child == 0) {
            _exit(platform::TSingleInstance::Acquire("PraveloIntegradorSAT", folder) == nullptr ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // Each child tries after the lock file is removed, and again after an empty file takes its
    // name; both tries must be refused while first still holds the lock.
    std::filesystem::remove(Path("PraveloIntegradorSAT.lock"));
    EXPECT_TRUE(secondInChild(FFolder.string())) << "a second process got in after the file was deleted";
    WriteBytes(Path("PraveloIntegradorSAT.lock"), "");
    EXPECT_TRUE(secondInChild(FFolder.string())) << "a second process got in after the file was replaced";
    // The same name under another folder is free, so the lock is per folder, not global.
    EXPECT_FALSE(secondInChild(other.string())) << "another folder is another installation";
}

TEST_F(SingleInstanceTest, MissingFolderIsAnErrorNotAnotherInstance) {
    // Acquire throws for a folder that does not exist instead of returning null, which would mean
    // another holder has the name.
    EXPECT_THROW(platform::TSingleInstance::Acquire("x", Path("nao/existe")), std::runtime_error);
}

TEST(DesktopExec, QuotesEveryArgumentAsTheEntryFormatWants) {
    EXPECT_EQ(platform::AutorunCommandText({"/opt/pravelo/PraveloSAT"}), "\"/opt/pravelo/PraveloSAT\"");
    EXPECT_EQ(platform::AutorunCommandText({"/a b/P", "--home", "/c$d/100%"}),
              "\"/a b/P\" \"--home\" \"/c\\\\$d/100%%\"");
    EXPECT_EQ(platform::AutorunCommandText({"/x\"y`z\\w"}), "\"/x\\\\\"y\\\\`z\\\\\\\\w\"");
}

TEST_F(AutorunTest, WritesTheAutostartEntryUnderXdgConfigHome) {
    setenv("XDG_CONFIG_HOME", FFolder.c_str(), 1);
    platform::RegisterAutorun("PraveloIntegrador", {"/opt/p/PraveloSAT"});
    const std::string path = Path("autostart/PraveloIntegrador.desktop");
    EXPECT_EQ(platform::AutorunEntryPath("PraveloIntegrador"), path);
    EXPECT_EQ(ReadBytes(path),
              "[Desktop Entry]\nType=Application\nName=PraveloIntegrador\nExec=\"/opt/p/PraveloSAT\"\n"
              "X-GNOME-Autostart-enabled=true\n");
    struct stat before {};
    stat(path.c_str(), &before);
    // Registering the same command again must leave the file alone; an unchanged inode number
    // shows it was not replaced by a new file.
    platform::RegisterAutorun("PraveloIntegrador", {"/opt/p/PraveloSAT"});
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged entry is not rewritten";
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(AutorunTest, UnwritableAutostartFolderRaisesAnError) {
    // A plain file named autostart blocks creating the folder, so registering throws EFileError.
    WriteBytes(Path("autostart"), "um arquivo no lugar da pasta");
    setenv("XDG_CONFIG_HOME", FFolder.c_str(), 1);
    EXPECT_THROW(platform::RegisterAutorun("PraveloIntegrador", {"/p"}), platform::EFileError);
    unsetenv("XDG_CONFIG_HOME");
}

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
    const std::string file = platform::ExecutableFile();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::path(file).parent_path().string(), platform::ExecutableFolder());
    // The binary's own name is checked, so this holds only when run as platform_test.
    EXPECT_EQ(std::filesystem::path(file).filename(), "platform_test");
}

}  // namespace
