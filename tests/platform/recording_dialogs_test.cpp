#include "tests/support/recording_dialogs.h"

#include <gtest/gtest.h>

namespace {

using platform::TMessageKind;
using test_support::TRecordingDialogs;

TEST(RecordingDialogs, RecordsBoxesAndBalloonsInTheOrderShown) {
    TRecordingDialogs dialogs;
    dialogs.MessageBox("Primeira", "Aviso", TMessageKind::Warning);
    dialogs.ShowBalloon("Pravelo", "Conectado");
    dialogs.MessageBox("Segunda", "Erro", TMessageKind::Error);

    ASSERT_EQ(dialogs.Boxes().size(), 2u);
    EXPECT_EQ(dialogs.Boxes()[0].text, "Primeira");
    EXPECT_EQ(dialogs.Boxes()[0].caption, "Aviso");
    EXPECT_EQ(dialogs.Boxes()[0].kind, TMessageKind::Warning);
    EXPECT_EQ(dialogs.Boxes()[1].kind, TMessageKind::Error);
    ASSERT_EQ(dialogs.Balloons().size(), 1u);
    EXPECT_EQ(dialogs.Balloons()[0].title, "Pravelo");
    // Each sequence entry is the kind, then the caption or title, then the text, joined by |.
    EXPECT_EQ(dialogs.Sequence(), (std::vector<std::string>{"box|Aviso|Primeira", "balloon|Pravelo|Conectado",
                                                            "box|Erro|Segunda"}));
}

TEST(RecordingDialogs, AnswersPicksFromTheScriptThenCancels) {
    TRecordingDialogs dialogs;
    dialogs.QueuePick("/tmp/a.so");
    dialogs.QueuePickCancel();

    std::string chosen = "untouched";
    // The filter, folder and initial file are recorded, but the answer comes only from the queue.
    EXPECT_TRUE(dialogs.PickFile("Biblioteca|*.so", "/opt", "b.so", chosen));
    EXPECT_EQ(chosen, "/tmp/a.so");

    chosen = "untouched";
    EXPECT_FALSE(dialogs.PickFile("Biblioteca|*.so", "/opt", "", chosen));
    // A cancelled pick leaves the output string as it was.
    EXPECT_EQ(chosen, "untouched");

    // Script exhausted: a pick nobody expected is a cancel, never a hang.
    EXPECT_FALSE(dialogs.PickFile("x|*", "", "", chosen));
    EXPECT_EQ(dialogs.PendingPicks(), 0u);

    ASSERT_EQ(dialogs.Picks().size(), 3u);
    EXPECT_EQ(dialogs.Picks()[0].initialFolder, "/opt");
    EXPECT_EQ(dialogs.Picks()[0].initialFile, "b.so");
    // Each pick record keeps the answer it got, with no value for a cancel, the unscripted one
    // included.
    EXPECT_EQ(dialogs.Picks()[0].answer, std::optional<std::string>("/tmp/a.so"));
    EXPECT_FALSE(dialogs.Picks()[1].answer.has_value());
    EXPECT_FALSE(dialogs.Picks()[2].answer.has_value());
}

TEST(RecordingDialogs, AnswersChoicesAndSecretsFromTheirScriptsAndNeverRecordsASecret) {
    TRecordingDialogs dialogs;
    dialogs.QueueChoice(1);
    // The scripted secret holds both the text to return and the remember flag to report.
    dialogs.QueueSecret({"4321", true});
    const std::vector<std::vector<std::string>> rows = {{"A1", "x"}, {"B2", "y"}};

    EXPECT_EQ(dialogs.ChooseItem("Certificados", "Selecione", {"Série", "Nome"}, rows, -1), 1);
    // Script exhausted: cancels.
    EXPECT_EQ(dialogs.ChooseItem("Certificados", "Selecione", {"Série", "Nome"}, rows, -1), std::nullopt);
    bool remember = false;
    EXPECT_EQ(dialogs.AskSecret("PIN", "PIN do token a3", remember), std::optional<std::string>("4321"));
    EXPECT_TRUE(remember);
    remember = true;
    EXPECT_EQ(dialogs.AskSecret("PIN", "PIN do token a3", remember), std::nullopt);
    EXPECT_FALSE(remember) << "a cancelled prompt keeps nothing";

    ASSERT_EQ(dialogs.Choices().size(), 2u);
    EXPECT_EQ(dialogs.Choices()[0].rows, rows);
    EXPECT_EQ(dialogs.SecretPrompts().size(), 2u);
    // A choice entry ends with the chosen index, or with nothing after the last | when cancelled;
    // a secret entry holds only the caption and message, never the answer.
    EXPECT_EQ(dialogs.Sequence(),
              (std::vector<std::string>{"choice|Certificados|1", "choice|Certificados|",
                                        "secret|PIN|PIN do token a3", "secret|PIN|PIN do token a3"}));
}

TEST(RecordingDialogs, HookRunsWhileTheBoxIsOpenAndMayShowAnother) {
    TRecordingDialogs dialogs;
    int nested = 0;
    dialogs.OnMessageBox = [&](const test_support::TRecordedBox& box) {
        if (box.text == "externa") {
            ++nested;
            // The inner box appears after the outer one, so the outer box is recorded before the
            // hook runs.
            dialogs.MessageBox("interna", "c", TMessageKind::Information);
        }
    };
    dialogs.MessageBox("externa", "c", TMessageKind::Information);

    EXPECT_EQ(nested, 1);
    EXPECT_EQ(dialogs.Sequence(), (std::vector<std::string>{"box|c|externa", "box|c|interna"}));
}

}  // namespace
