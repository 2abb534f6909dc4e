/*
 * Tests the console version of the dialog interface, which writes to a given stream. Each message
 * box or balloon becomes one line "[kind] caption: text". Line breaks are folded into spaces, and
 * other control characters are escaped. File pickers, item choices and secret prompts cannot ask
 * at a console, so they return a cancel and write a line saying so.
 */
#include "platform/console_dialogs.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using platform::TConsoleDialogs;
using platform::TMessageKind;

// An empty caption drops both the caption and its colon. Each kind maps to its own Portuguese
// label.
TEST(ConsoleDialogs, OneLinePerBoxWithKindCaptionAndText) {
    std::ostringstream out;
    TConsoleDialogs dialogs(out);
    dialogs.MessageBox("Não foi possível realizar este procedimento.\rVerifique a pasta.", "Liberação",
                       TMessageKind::Information);
    dialogs.MessageBox("Falhou", "", TMessageKind::Error);
    dialogs.MessageBox("Cuidado", "Pravelo", TMessageKind::Warning);
    dialogs.ShowBalloon("Pravelo SAT", "Conectado");
    EXPECT_EQ(out.str(),
              "[Informação] Liberação: Não foi possível realizar este procedimento. Verifique a pasta.\n"
              "[Erro] Falhou\n"
              "[Aviso] Pravelo: Cuidado\n"
              "[Notificação] Pravelo SAT: Conectado\n");
}

TEST(ConsoleDialogs, KeepsEveryBoxOnItsOwnLine) {
    struct TCase {
        std::string text;
        std::string line;
    };
    // Any run of CR and LF, together with the spaces around it, becomes a single space. A tab
    // becomes a space. Other control bytes are written as \x followed by two uppercase hex digits.
    // UTF-8 text passes through unchanged.
    const std::vector<TCase> cases = {
        {"a\r\nb", "a b"},
        {"a\nb\rc", "a b c"},
        {"arquivo: x\r Erro:negado", "arquivo: x Erro:negado"},
        {"fim \r\ninício", "fim início"},
        {"a\r\n\r\nb", "a b"},
        {"tab\there", "tab here"},
        {"esc\x1b[2Jname\x7f", "esc\\x1B[2Jname\\x7F"},
        {"ção e ü", "ção e ü"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TConsoleDialogs::FormatLine("Erro", "", c.text), "[Erro] " + c.line) << c.text;
    }
}

// Returns false, leaves chosen as it was, and writes one line that names the filter and ends with
// a newline.
TEST(ConsoleDialogs, APickerThatCannotAskAnswersCancelAndSaysSo) {
    std::ostringstream out;
    TConsoleDialogs dialogs(out);
    std::string chosen = "before";
    EXPECT_FALSE(dialogs.PickFile("Biblioteca SAT|*.so", "/opt", "libsat.so", chosen));
    EXPECT_EQ(chosen, "before");
    EXPECT_NE(out.str().find("Biblioteca SAT|*.so"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().back(), '\n');
}

TEST(ConsoleDialogs, AChoiceOrASecretThatCannotBeAskedIsACancelAndSaysSo) {
    std::ostringstream out;
    TConsoleDialogs dialogs(out);
    // Both calls give nullopt, AskSecret also clears remember, and each writes a warning line
    // under its caption.
    EXPECT_EQ(dialogs.ChooseItem("Certificados", "Selecione", {"Série"}, {{"A1"}}, 0), std::nullopt);
    bool remember = true;
    EXPECT_EQ(dialogs.AskSecret("PIN do certificado digital", "PIN do token a3", remember), std::nullopt);
    EXPECT_FALSE(remember);
    EXPECT_NE(out.str().find("[Aviso] Certificados: "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("[Aviso] PIN do certificado digital: "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("PIN do token a3"), std::string::npos) << "the line names the token";
}

}  // namespace
