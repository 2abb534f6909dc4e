# The Windows build: vexorlink.dll, tolmarlink.dll, runasgrant.exe, sat-cli.exe and the integrator
# PraveloSAT.exe (headless: its Qt window is Linux-only), cross-compiled with mingw-w64
# (cmake/toolchains/).
#
# libxml2, OpenSSL, libcurl and SQLite are static builds from Debian's source packages, made by
# scripts/build-windows-deps into PRAVELO_WIN_DEPS; CLI11 and nlohmann-json are header-only and come
# from the build machine's packages.

set(PRAVELO_WIN_DEPS "" CACHE PATH "Prefix of the Windows builds of the dependencies")
set(PRAVELO_LINUX_TOOLS "" CACHE PATH "Folder of a Linux build whose simulators the Wine tests drive")

# localtime_r and gmtime_r, which the shared code uses, are declared by mingw-w64 on request; the
# lean Windows headers keep winsock.h out of windows.h, and NOMINMAX keeps std::min usable.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS WIN32_LEAN_AND_MEAN NOMINMAX)

find_package(Threads REQUIRED)
find_package(LibXml2 REQUIRED)
# The static library's headers must not declare its functions as imported from a DLL.
set_property(TARGET LibXml2::LibXml2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBXML_STATIC)

# The integrator is built for x64 only (its dependencies are built for that processor alone); the
# 32-bit build carries the SAT libraries and the tools that point-of-sale programs of that kind load.
set(PRAVELO_WIN_INTEGRATOR OFF)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(PRAVELO_WIN_INTEGRATOR ON)
    # Static OpenSSL on Windows needs the system's socket and certificate libraries beside it.
    set(OPENSSL_ROOT_DIR ${PRAVELO_WIN_DEPS})
    set(OPENSSL_USE_STATIC_LIBS ON)
    find_package(OpenSSL REQUIRED)
    set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
    find_package(CURL CONFIG REQUIRED)
    find_package(SQLite3 REQUIRED)
endif()

# The header-only libraries through a folder of their own: putting the build machine's /usr/include
# on the include path would shadow the Windows C library's headers.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host_headers)
file(CREATE_LINK /usr/include/CLI ${CMAKE_BINARY_DIR}/host_headers/CLI SYMBOLIC)
file(CREATE_LINK /usr/include/nlohmann ${CMAKE_BINARY_DIR}/host_headers/nlohmann SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host_headers)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host_headers)

# The DLLs and programs land in one folder, with zlib beside them under both names vexorlink loads
# at run time ("zlib.DLL" first, then "zlib1.dll"), so they run from there as from an installation.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(zlib_dll /usr/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32/lib/zlib1.dll)
if(NOT EXISTS ${zlib_dll})
    message(FATAL_ERROR "zlib1.dll not found at ${zlib_dll}: install libz-mingw-w64-dev")
endif()
file(COPY ${zlib_dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
file(COPY_FILE ${zlib_dll} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/zlib.dll ONLY_IF_DIFFERENT)

# Qt is Linux-only: on Windows the integrator has a window of its own on the Win32 API (integrator/win32).
set(PRAVELO_GUI OFF)
# The integrator's manifest and version resource.
enable_language(RC)

add_subdirectory(platform)
add_subdirectory(sat_client)
if(PRAVELO_WIN_INTEGRATOR)
    add_subdirectory(common)
    add_subdirectory(nfe)
    add_subdirectory(error_reporting)
    add_subdirectory(integrator)
endif()
add_subdirectory(serial_sat)
add_subdirectory(network_sat)
add_subdirectory(runasgrant)
add_subdirectory(tools/sat_cli)
add_subdirectory(tests/windows)
