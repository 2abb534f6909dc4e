/*
 * Writes a text to a new file in a folder, choosing a free name by numbering, and turns the
 * platform's file errors into ENfeException.
 */
#include "nfe/document_files.h"

#include <filesystem>

#include "nfe/nfe_exception.h"
#include "platform/atomic_file.h"
#include "platform/utf8_path.h"

namespace nfe {

std::string SaveNewFile(const std::string& folder, const std::string& name, const std::string& text) {
    std::error_code error;
    // The error is ignored here; a folder that cannot be used shows up as a write failure below.
    std::filesystem::create_directories(platform::PathFromUtf8(folder), error);
    const std::filesystem::path base = platform::PathFromUtf8(folder) / platform::PathFromUtf8(name);
    const std::string stem = platform::Utf8FromPath(base.parent_path() / base.stem());
    const std::string extension = platform::Utf8FromPath(base.extension());
    try {
        // Example: for "a.xml" the names tried are "a.xml", "a-1.xml", and so on up to
        // "a-999.xml". Whenever WriteNewFile returns false, the next name is tried.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const std::string path = attempt == 0 ? platform::Utf8FromPath(base)
                                                  : stem + "-" + std::to_string(attempt) + extension;
            if (platform::WriteNewFile(path, text)) {
                return path;
            }
        }
    } catch (const platform::EFileError& e) {
        throw ENfeException(e.what());
    }
    throw ENfeException("Nomes de arquivo esgotados para " + platform::Utf8FromPath(base));
}

}  // namespace nfe
