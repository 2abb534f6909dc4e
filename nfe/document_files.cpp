#include "nfe/document_files.h"

#include <filesystem>

#include "nfe/nfe_exception.h"
#include "platform/atomic_file.h"

namespace nfe {

std::string SaveNewFile(const std::string& folder, const std::string& name, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path base = std::filesystem::path(folder) / name;
    const std::string stem = (base.parent_path() / base.stem()).string();
    const std::string extension = base.extension().string();
    try {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const std::string path =
                attempt == 0 ? base.string() : stem + "-" + std::to_string(attempt) + extension;
            if (platform::WriteNewFile(path, text)) {
                return path;
            }
        }
    } catch (const platform::EFileError& e) {
        throw ENfeException(e.what());
    }
    throw ENfeException("Nomes de arquivo esgotados para " + base.string());
}

}  // namespace nfe
