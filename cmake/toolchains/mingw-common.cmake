# Cross-compiling the Windows deliverables with Debian's mingw-w64 for the processor the including
# toolchain file names in PRAVELO_MINGW_PROCESSOR. The -posix compilers are the ones whose C++
# runtime has std::thread and std::mutex (on winpthreads); everything is linked statically so a DLL
# or program needs nothing beside it but Windows itself (and zlib1.dll, loaded at run time by
# vexorlink).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PRAVELO_MINGW_PROCESSOR})
set(PRAVELO_MINGW_TRIPLE ${PRAVELO_MINGW_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${PRAVELO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PRAVELO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PRAVELO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PRAVELO_MINGW_TRIPLE})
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
