#pragma once

#include <string>
#include <vector>

namespace runasgrant {

// The file name of the integrator program that must sit beside the utility: "LorimaxIntegrador.exe"
// on Windows, "PraveloSAT" elsewhere.
extern const char* const kIntegratorFileName;

// True when `folder` (ending in the path delimiter) holds a file named `name`; a folder of that
// name does not count.
bool FileExists(const std::string& folder, const std::string& name);

// The file names of the programs in `folder`, sorted: on Windows the files matching "*.exe", on
// POSIX the regular files (or links to them) with an execute bit. Throws std::runtime_error with
// the system's text when the folder cannot be read.
std::vector<std::string> ListPrograms(const std::string& folder);

}  // namespace runasgrant
