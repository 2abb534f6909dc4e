#pragma once
// The program folder of one test of the window (core or Qt): a root of its own under the temporary
// folder, named for the test and the process, with the program folder (home), a current directory
// that is not the program folder (cwd), and the desktop's autostart settings moved under it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

class TProgramFolder {
public:
    explicit TProgramFolder(const std::string& prefix) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FRoot = std::filesystem::temp_directory_path() /
                (prefix + std::string(info->name()) + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(FRoot);
        FHome = FRoot / "home";
        FCwd = FRoot / "cwd";
        std::filesystem::create_directories(FHome);
        std::filesystem::create_directories(FCwd);
        setenv("XDG_CONFIG_HOME", (FRoot / "config").c_str(), 1);
    }
    ~TProgramFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FRoot, ignored);
    }
    TProgramFolder(const TProgramFolder&) = delete;
    TProgramFolder& operator=(const TProgramFolder&) = delete;

    const std::filesystem::path& Root() const { return FRoot; }
    const std::filesystem::path& Home() const { return FHome; }
    const std::filesystem::path& Cwd() const { return FCwd; }
    std::filesystem::path AutorunEntry() const {
        return FRoot / "config" / "autostart" / "PraveloIntegrador.desktop";
    }
    void WriteIni(const std::string& bytes) const {
        std::ofstream(FHome / "integrador.ini", std::ios::binary) << bytes;
    }

private:
    std::filesystem::path FRoot;
    std::filesystem::path FHome;
    std::filesystem::path FCwd;
};

}  // namespace test_support
