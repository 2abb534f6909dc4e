#pragma once

#include <string>
#include <vector>

namespace runasgrant {

// The file names under which the integrator program may sit beside the utility, any one of them
// enough: on Windows "PraveloSAT.exe", the name it ships under, and "LorimaxIntegrador.exe", the name
// of installations made before; "PraveloSAT" elsewhere.
std::vector<std::string> IntegratorFileNames();

// True when `folder` (ending in the path delimiter) holds a file named `name`; a folder of that
// name does not count.
bool FileExists(const std::string& folder, const std::string& name);

// The file names of the programs in `folder`, sorted: on Windows the files matching "*.exe", on
// POSIX the regular files (or links to them) with an execute bit. Throws std::runtime_error with
// the system's text when the folder cannot be read.
std::vector<std::string> ListPrograms(const std::string& folder);

}  // namespace runasgrant
