# Cross-compiling the Windows deliverables with Debian's mingw-w64 for x86_64.
set(PRAVELO_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
