#include "error_reporting/event_file.h"

#include <filesystem>
#include <stdexcept>

#include "platform/atomic_file.h"

namespace error_reporting {

std::string WriteEventFile(const std::string& folder, const std::string& text,
                           const std::function<int()>& draw) {
    std::filesystem::create_directories(folder);
    // Every number taken means a thousand events are in flight at once; give up rather than spin.
    for (int attempt = 0; attempt < 4000; ++attempt) {
        const std::string path =
            (std::filesystem::path(folder) / (std::to_string(draw()) + ".json")).string();
        // EFileError (a std::runtime_error) for anything but a taken name.
        if (platform::WriteNewFile(path, text)) {
            return path;
        }
    }
    throw std::runtime_error("no free event file name in " + folder);
}

}  // namespace error_reporting
