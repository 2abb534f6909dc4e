#pragma once

#include <string>

namespace nfe {

// Writes the documents and messages the component keeps. A file is never overwritten: when the
// name is taken, "-1", "-2", ... go before the extension. Folders are created as needed. Returns the
// path written; throws ENfeException naming the path when it cannot be written.
std::string SaveNewFile(const std::string& folder, const std::string& name, const std::string& text);

}  // namespace nfe
