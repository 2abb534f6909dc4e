# Cross-compiling the Windows deliverables with Debian's mingw-w64 (x86_64). The -posix compilers are
# the ones whose C++ runtime has std::thread and std::mutex (on winpthreads); everything is linked
# statically so a DLL or program needs nothing beside it but Windows itself (and zlib1.dll, loaded
# at run time by vexorlink).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
# The Windows builds of the dependencies (libxml2) are found there too.
if(PRAVELO_WIN_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${PRAVELO_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
