#include "error_reporting/event_file.h"

#include <filesystem>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/utf8_path.h"

namespace error_reporting {

std::string WriteEventFile(const std::string& folder, const std::string& text,
                           const std::function<int()>& draw) {
    std::filesystem::create_directories(platform::PathFromUtf8(folder));
    // Every number taken means a thousand events are in flight at once; give up rather than spin.
    for (int attempt = 0; attempt < 4000; ++attempt) {
        const std::string path = platform::JoinPath(folder, std::to_string(draw()) + ".json");
        // EFileError (a std::runtime_error) for anything but a taken name.
        if (platform::WriteNewFile(path, text)) {
            return path;
        }
    }
    throw std::runtime_error("no free event file name in " + folder);
}

}  // namespace error_reporting
