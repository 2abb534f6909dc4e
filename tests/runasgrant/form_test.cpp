/*
 * Drives TForm1 over a real installation folder and registry store prepared by RunFolderTest, with
 * a recorder in place of the dialogs. Each case builds the form from a folder path and the
 * recorder, calls FormCreate, and then checks the recorded boxes, the Terminated flag,
 * Edit_Caminho, the listed programs and the values left under the layers key.
 */
#include "runasgrant/form.h"

#include <gtest/gtest.h>

#include "tests/runasgrant/run_folder.h"
#include "tests/support/recording_dialogs.h"

namespace {

using platform::TMessageKind;
using runasgrant::TForm1;
using Values = std::vector<std::pair<std::string, std::string>>;

class Form1 : public RunFolderTest {};

// Only regular files with execute bits are listed, so the ini file, the library without bits and
// the folder are left out; the programs come out sorted by name.
TEST_F(Form1, MarksEveryProgramOfTheOwnFolderAndNothingElse) {
    AddFile("PraveloSAT", true);
    AddFile("runasgrant", true);
    AddFile("sat-cli", true);
    AddFile("integrador.ini", false, "[Geral]\n");
    AddFile("vexorlink.so", false);
    std::filesystem::create_directory(FInstall / "dlls");  // folders carry execute bits too

    test_support::TRecordingDialogs dialogs;
    TForm1 form(FInstall.string(), dialogs);
    form.FormCreate();

    // The message is streamed only when the check fails, so front() is never read on an empty
    // sequence.
    EXPECT_TRUE(dialogs.Sequence().empty()) << dialogs.Sequence().front();
    // Terminated is expected after a successful pass too, not just after the box.
    EXPECT_TRUE(form.Terminated);
    EXPECT_EQ(form.Edit_Caminho, FInstall.string());
    EXPECT_EQ(form.List_exe, (std::vector<std::string>{"PraveloSAT", "runasgrant", "sat-cli"}));
    EXPECT_EQ(LayerValues(), (Values{{Installed("PraveloSAT"), "~ RUNASADMIN"},
                                     {Installed("runasgrant"), "~ RUNASADMIN"},
                                     {Installed("sat-cli"), "~ RUNASADMIN"}}));
}

TEST_F(Form1, WithoutTheIntegratorShowsTheInformationBoxAndWritesNothing) {
    struct TCase {
        const char* what;
        std::function<void(RunFolderTest&)> prepare;
    };
    // Only a regular file named exactly PraveloSAT counts as the integrator.
    const std::vector<TCase> cases = {
        {"no integrator", [](RunFolderTest& t) { t.AddFile("other", true); }},
        {"a folder named like it",
         [](RunFolderTest& t) { std::filesystem::create_directory(t.FInstall / "PraveloSAT"); }},
        {"another letter case", [](RunFolderTest& t) { t.AddFile("pravelosat", true); }},
    };
    for (const TCase& c : cases) {
        // The cases share one fixture, so each starts from an emptied installation folder.
        std::filesystem::remove_all(FInstall);
        std::filesystem::create_directories(FInstall);
        c.prepare(*this);
        test_support::TRecordingDialogs dialogs;
        TForm1 form(FInstall.string(), dialogs);
        form.FormCreate();

        ASSERT_EQ(dialogs.Boxes().size(), 1u) << c.what;
        EXPECT_EQ(dialogs.Boxes()[0].text,
                  "Não foi possível realizar este procedimento.\r"
                  "Verifique se você está dentro da pasta de instalação do Pravelo SAT.exe Store.")
            << c.what;
        EXPECT_EQ(dialogs.Boxes()[0].kind, TMessageKind::Information) << c.what;
        EXPECT_TRUE(form.Terminated) << c.what;
        EXPECT_TRUE(form.Edit_Caminho.empty()) << c.what;
        // No store file at all shows that nothing was written, not even an empty key.
        EXPECT_FALSE(StoreExists()) << c.what;
    }
}

TEST_F(Form1, AFailingWriteShowsOneBoxPerProgramAndGoesOn) {
    AddFile("PraveloSAT", true);
    AddFile("Emissão Fiscal", true);
    AddFile("runasgrant", true);
    // A plain file where the store's folder should be: every write fails, whoever runs the test.
    std::ofstream(FRoot / "blocker") << "";
    // Creating the store beneath a regular file fails with the system's Not a directory error,
    // which is checked below.
    setenv("PRAVELO_REGISTRY_DIR", (FRoot / "blocker" / "registry").c_str(), 1);

    test_support::TRecordingDialogs dialogs;
    TForm1 form(FInstall.string() + "/", dialogs);
    form.FormCreate();

    ASSERT_EQ(dialogs.Boxes().size(), 3u);
    // Boxes follow the byte order of the names: uppercase E before P, and both before lowercase r.
    const std::vector<std::string> names = {"Emissão Fiscal", "PraveloSAT", "runasgrant"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string prefix = "Não foi possível definir permissões no arquivo: " + names[i] + "\r Erro:";
        EXPECT_EQ(dialogs.Boxes()[i].text.substr(0, prefix.size()), prefix);
        EXPECT_NE(dialogs.Boxes()[i].text.find("Not a directory"), std::string::npos)
            << dialogs.Boxes()[i].text;
        EXPECT_EQ(dialogs.Boxes()[i].kind, TMessageKind::Error);
    }
    EXPECT_EQ(form.Edit_Caminho, FInstall.string()) << "one trailing delimiter, and only one, is dropped";
}

TEST_F(Form1, KeepsValuesOfOtherProgramsAndRewritesItsOwn) {
    AddFile("PraveloSAT", true);
    {
        auto key =
            platform::TRegistryKey::Open(platform::TRegistryRoot::CurrentUser, runasgrant::kLayersKey, true);
        key.WriteString("/usr/bin/other", "~ HIGHDPIAWARE");
        key.WriteString(Installed("PraveloSAT"), "~ WIN7RTM");
    }
    test_support::TRecordingDialogs dialogs;
    TForm1 form(FInstall.string(), dialogs);
    form.FormCreate();

    EXPECT_TRUE(dialogs.Boxes().empty());
    // The other program's value survives untouched, while the integrator's own value goes from
    // WIN7RTM to RUNASADMIN.
    EXPECT_EQ(LayerValues(),
              (Values{{"/usr/bin/other", "~ HIGHDPIAWARE"}, {Installed("PraveloSAT"), "~ RUNASADMIN"}}));
}

}  // namespace
