#include "runasgrant/form.h"

#include <algorithm>
#include <exception>

#include "platform/dynamic_library.h"
#include "platform/registry.h"
#include "runasgrant/program_list.h"

namespace runasgrant {

const char* const kLayersKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
const char* const kRunAsAdminLayer = "~ RUNASADMIN";

namespace {

constexpr const char* kCaption = "Liberação";

std::string WithTrailingDelimiter(std::string folder) {
    if (folder.empty() || folder.back() != platform::kPathDelimiter) {
        folder += platform::kPathDelimiter;
    }
    return folder;
}

}  // namespace

TForm1::TForm1(std::string ownFolder, platform::TDialogs& dialogs)
    : FOwnFolder(WithTrailingDelimiter(std::move(ownFolder))), FDialogs(dialogs) {}

void TForm1::ShowBox(const std::string& text, platform::TMessageKind kind) {
    FDialogs.MessageBox(text, kCaption, kind);
}

void TForm1::FormCreate() {
    Terminated = true;
    const std::vector<std::string> integratorNames = IntegratorFileNames();
    if (std::none_of(integratorNames.begin(), integratorNames.end(),
                     [this](const std::string& name) { return FileExists(FOwnFolder, name); })) {
        ShowBox(
            "Não foi possível realizar este procedimento.\r"
            "Verifique se você está dentro da pasta de instalação do Pravelo SAT.exe Store.",
            platform::TMessageKind::Information);
        return;
    }
    Edit_Caminho = FOwnFolder.substr(0, FOwnFolder.size() - 1);

    // The list comes from the own folder, not the current one, so the value names (built from the
    // own folder) always name files that exist, wherever the utility is started from.
    try {
        List_exe = ListPrograms(FOwnFolder);
    } catch (const std::exception& e) {
        // An empty list would end the run as if every program had been marked.
        ShowBox("Não foi possível listar os programas da pasta: " + Edit_Caminho + "\r Erro:" + e.what(),
                platform::TMessageKind::Error);
        return;
    }

    for (const std::string& name : List_exe) {
        try {
            auto key = platform::TRegistryKey::Open(platform::TRegistryRoot::CurrentUser, kLayersKey, true);
            key.WriteString(FOwnFolder + name, kRunAsAdminLayer);
        } catch (const std::exception& e) {
            ShowBox("Não foi possível definir permissões no arquivo: " + name + "\r Erro:" + e.what(),
                    platform::TMessageKind::Error);
        }
    }
}

}  // namespace runasgrant
