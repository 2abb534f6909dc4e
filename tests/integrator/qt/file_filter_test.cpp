/*
 * Checks ToQtFileFilter, which turns a description|pattern list into Qt's name-filter string, one
 * table row per rule. In POSIX mode a *.dll pattern, in any letter case, also gets *.so unless
 * that is already listed. Entries are joined by ;; and a trailing description with no pattern gets
 * (*).
 */
#include "integrator/qt/file_filter.h"

#include <gtest/gtest.h>

namespace integrator::qt {
namespace {

struct TFilterCase {
    const char* name;
    const char* filter;
    // Selects the POSIX rule that adds *.so next to *.dll.
    bool posix;
    const char* expected;
};

// Lets gtest print a failing case by its name instead of as raw bytes.
void PrintTo(const TFilterCase& c, std::ostream* os) {
    *os << c.name;
}

class FileFilterTest : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(FileFilterTest, ConvertsToQtForm) {
    const TFilterCase& c = GetParam();
    EXPECT_EQ(ToQtFileFilter(c.filter, c.posix).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileFilterTest,
    ::testing::Values(
        TFilterCase{"Windows", "Arquivo DLL|*.dll", false, "Arquivo DLL (*.dll)"},
        TFilterCase{"Posix", "Arquivo DLL|*.dll", true, "Arquivo DLL (*.dll *.so)"},
        TFilterCase{"UpperCaseSuffix", "Arquivo DLL|*.DLL", true, "Arquivo DLL (*.DLL *.so)"},
        TFilterCase{"NoDuplicateSo", "Bibliotecas|*.dll;*.so", true, "Bibliotecas (*.dll *.so)"},
        TFilterCase{"TwoEntries", "XML|*.xml|Todos|*.*", true, "XML (*.xml);;Todos (*.*)"},
        TFilterCase{"TrailingDescription", "Texto|*.txt|Todos", false, "Texto (*.txt);;Todos (*)"},
        TFilterCase{"Empty", "", false, ""}),
    [](const ::testing::TestParamInfo<TFilterCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace integrator::qt
