#pragma once

#include <string>

#include <QString>

namespace integrator::qt {

// Turns a filter of the "Description|*.ext[;*.ext2]|Description2|..." form into Qt's
// "Description (*.ext *.ext2);;Description2 (...)". On POSIX every "*.dll" pattern also offers the
// platform's shared-library suffix, since the libraries the user picks there end in ".so".
QString ToQtFileFilter(const std::string& filter, bool addSharedLibrarySuffix);

}  // namespace integrator::qt
