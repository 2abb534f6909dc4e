# Build-wide flags and the helpers every folder uses to declare its tests, benchmarks and fuzz targets.

add_library(pravelo_warnings INTERFACE)

# The folder beside each layer's header that holds this OS's implementation.
if(WIN32)
    set(PRAVELO_OS win32)
else()
    set(PRAVELO_OS posix)
endif()
target_compile_options(pravelo_warnings INTERFACE -Wall -Wextra -Wshadow $<$<BOOL:${PRAVELO_WERROR}>:-Werror>)

if(PRAVELO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(PRAVELO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "PRAVELO_FUZZ needs clang (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# pravelo_add_gtest(NAME SOURCES ... LIBS ... [PROPERTIES prop value ...])
# One test executable per module; each test case becomes its own CTest test so slow cases that must
# wait for a real protocol time limit run in parallel. PROPERTIES go to every test case (a CTest
# fixture, an environment variable).
function(pravelo_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} pravelo_warnings GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()

# pravelo_add_benchmark(NAME SOURCES ... LIBS ...)
function(pravelo_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} pravelo_warnings benchmark::benchmark)
endfunction()

# pravelo_add_fuzzer(NAME SOURCES ... LIBS ... MAX_LEN bytes [CORPUS dir ...])
# MAX_LEN is the largest input the code under test really takes (or the part of it whose shape
# matters), so the fuzzer can reach the big and deeply nested inputs libFuzzer's 4 KB default never
# builds. Also registers a short CTest run over the seed corpus so the sanitizer build exercises every
# target; scripts/fuzz runs the same command lines for a given time.
function(pravelo_add_fuzzer name)
    cmake_parse_arguments(ARG "" "MAX_LEN" "SOURCES;LIBS;CORPUS" ${ARGN})
    if(NOT ARG_MAX_LEN)
        message(FATAL_ERROR "pravelo_add_fuzzer(${name}): MAX_LEN is required")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} pravelo_warnings)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # New inputs go to the first corpus folder, so it lives in the build tree and the seeds stay clean.
    set(work_corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${work_corpus})
    add_test(NAME fuzz.${name}
        COMMAND ${name} -runs=20000 -max_len=${ARG_MAX_LEN} -rss_limit_mb=2048 ${work_corpus} ${ARG_CORPUS})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()

# pravelo_nested_seed(FILE prefix opener closer depth suffix)
# Writes a seed whose middle is DEPTH openers and closers (deep nesting once overflowed the stack)
# into the build tree, so the shape is spelled once here instead of kept as a file of brackets.
function(pravelo_nested_seed file prefix opener closer depth suffix)
    string(REPEAT "${opener}" ${depth} open)
    string(REPEAT "${closer}" ${depth} close)
    file(WRITE ${file} "${prefix}${open}${close}${suffix}")
endfunction()
