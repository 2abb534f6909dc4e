#pragma once

#include <string>

#include <QString>

namespace integrator::qt {

// Turns a filter of the "Description|*.ext[;*.ext2]|Description2|..." form into Qt's
// "Description (*.ext *.ext2);;Description2 (...)". On POSIX an entry for libraries ("*.dll" or
// "*.so") offers both suffixes: the libraries there end in ".so", while paths copied from a Windows
// installation still name ".dll" files.
QString ToQtFileFilter(const std::string& filter, bool addSharedLibrarySuffix);

}  // namespace integrator::qt
