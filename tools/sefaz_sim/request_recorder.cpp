/*
 * Keeps a numbered copy of each request body and appends one outcome line per answer, all under
 * one folder. Both calls hold one mutex, so numbers are unique and log lines never interleave.
 * Save must run first, because its number is the one Log writes. Both do nothing when the folder
 * is empty.
 */
#include "tools/sefaz_sim/request_recorder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sefaz_sim {

// An empty name or one over 64 characters also becomes "unknown", which keeps file names bounded.
std::string RecordedName(std::string_view service) {
    const bool plain =
        !service.empty() && service.size() <= 64 &&
        std::all_of(service.begin(), service.end(), [](unsigned char c) { return std::isalnum(c); });
    return plain ? std::string(service) : std::string("unknown");
}

TRequestRecorder::TRequestRecorder(std::string folder) : FFolder(std::move(folder)) {
    if (!FFolder.empty()) {
        std::filesystem::create_directories(FFolder);
    }
}

int TRequestRecorder::Save(std::string_view service, std::string_view body) {
    if (FFolder.empty()) {
        return 0;
    }
    std::lock_guard lock(FMutex);
    const int number = ++FLast;
    char prefix[16];
    // Numbers start at 1 and are padded to four digits, so 7 becomes "0007-"; from 10000 on the
    // field simply widens.
    std::snprintf(prefix, sizeof prefix, "%04d-", number);
    const std::filesystem::path path =
        std::filesystem::path(FFolder) / (prefix + RecordedName(service) + ".xml");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // A body that cannot be written throws std::runtime_error naming the path.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return number;
}

void TRequestRecorder::Log(int number, std::string_view service, const std::string& outcome,
                           std::string_view authoriser) {
    if (FFolder.empty()) {
        return;
    }
    std::lock_guard lock(FMutex);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%04d ", number);
    // The log is reopened in append mode for each line and closed at the end of the call, which
    // writes the line out.
    std::ofstream out(std::filesystem::path(FFolder) / "requests.log", std::ios::app);
    out << prefix << RecordedName(service) << ' ' << outcome;
    if (!authoriser.empty()) {
        const bool plain = authoriser.size() <= 32 &&
                           std::all_of(authoriser.begin(), authoriser.end(),
                                       [](unsigned char c) { return std::isalnum(c) || c == '-'; });
        out << " at " << (plain ? std::string(authoriser) : std::string("unknown"));
    }
    out << '\n';
}

}  // namespace sefaz_sim
