#include "integrator/qt/file_filter.h"

#include <gtest/gtest.h>

namespace integrator::qt {
namespace {

struct TFilterCase {
    const char* filter;
    bool posix;
    const char* expected;
};

class FileFilterTest : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(FileFilterTest, ConvertsToQtForm) {
    const TFilterCase& c = GetParam();
    EXPECT_EQ(ToQtFileFilter(c.filter, c.posix).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileFilterTest,
    ::testing::Values(TFilterCase{"Arquivo DLL|*.dll", false, "Arquivo DLL (*.dll)"},
                      TFilterCase{"Arquivo DLL|*.dll", true, "Arquivo DLL (*.dll *.so)"},
                      TFilterCase{"Arquivo DLL|*.DLL", true, "Arquivo DLL (*.DLL *.so)"},
                      TFilterCase{"Bibliotecas|*.dll;*.so", true, "Bibliotecas (*.dll *.so)"},
                      TFilterCase{"XML|*.xml|Todos|*.*", true, "XML (*.xml);;Todos (*.*)"},
                      TFilterCase{"Texto|*.txt|Todos", false, "Texto (*.txt);;Todos (*)"},
                      TFilterCase{"", false, ""}));

}  // namespace
}  // namespace integrator::qt
