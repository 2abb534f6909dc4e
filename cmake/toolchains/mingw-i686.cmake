# Cross-compiling the Windows deliverables with Debian's mingw-w64 for i686.
set(PRAVELO_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
