/*
 * Checks the dynamic-library wrappers against the system zlib: loading by bare soname, finding a
 * present export and missing an absent one, getting the same handle from a second load, and an
 * error text that names the file that failed.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace {

TEST(DynamicLibrary, LoadsByBareNameAndFindsExports) {
    std::string error;
    platform::TLibraryHandle zlib = platform::LoadLibraryByPath("libz.so.1", &error);
    ASSERT_NE(zlib, nullptr) << error;
    EXPECT_NE(platform::FindExport(zlib, "zlibVersion"), nullptr);
    EXPECT_EQ(platform::FindExport(zlib, "NoSuchExport"), nullptr);
    EXPECT_EQ(platform::LoadLibraryByPath("libz.so.1"), zlib) << "a loaded library is found again";
}

TEST(DynamicLibrary, ReportsWhyALibraryCannotBeLoaded) {
    std::string error;
    EXPECT_EQ(platform::LoadLibraryByPath("/nonexistent/libnothing.so", &error), nullptr);
    EXPECT_NE(error.find("libnothing.so"), std::string::npos) << error;
    // A null handle gives a null export rather than an error.
    EXPECT_EQ(platform::FindExport(nullptr, "zlibVersion"), nullptr);
}

}  // namespace
