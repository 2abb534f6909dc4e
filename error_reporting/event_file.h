#pragma once

#include <functional>
#include <string>

namespace error_reporting {

// Creates a new event file "<n>.json" (n drawn by `draw`, 0 to 999) in `folder`, creating the folder
// when missing, and writes `text` to it. A name that exists already is drawn again, so two events
// posted at the same moment never replace one another. Returns the file's path; throws
// std::runtime_error when no file can be created.
std::string WriteEventFile(const std::string& folder, const std::string& text,
                           const std::function<int()>& draw);

}  // namespace error_reporting
