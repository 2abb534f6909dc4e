/*
 * Tests the TNotasFiscais list held by TNfeComponent. Loading from a string, a file or a stream
 * appends documents, and Clear empties the list. A failed load leaves the list as it was and
 * records its reason in LastError. Items checks its index against the list's range.
 */
#include "nfe/nfe_component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nfe {
namespace {

using ::testing::HasSubstr;

// Fixtures directory, taken from the compile-time NFE_FIXTURES macro.
const std::filesystem::path kFixtures = NFE_FIXTURES;

// A minimal NFe with no namespace, model 65 and the given Id.
std::string Bare(const std::string& id) {
    return "<NFe><infNFe Id=\"" + id + "\"><ide><mod>65</mod></ide></infNFe></NFe>";
}

TEST(NotasFiscais, LoadAppendsAndClearEmpties) {
    TNfeComponent component;
    TNotasFiscais& list = component.NotasFiscais;
    ASSERT_TRUE(list.LoadFromString(Bare("NFeA")));
    ASSERT_TRUE(list.LoadFromFile(kFixtures / "nfe_proc_simples.xml"));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).NFe.infNFe.Id, "NFeA");
    // XMLOriginal keeps the loaded text unchanged; for the file it is the whole processed
    // document, protNFe included.
    EXPECT_EQ(list.Items(0).XMLOriginal, Bare("NFeA"));
    EXPECT_EQ(list.Items(1).NFe.Ide.mod, 55);
    EXPECT_THAT(list.Items(1).XMLOriginal, HasSubstr("<protNFe"));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(NotasFiscais, LoadFromStreamReadsTheWholeStream) {
    TNotasFiscais list;
    std::istringstream stream(Bare("NFeS"));
    ASSERT_TRUE(list.LoadFromStream(stream));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).NFe.infNFe.Id, "NFeS");
    EXPECT_EQ(list.LastError(), "");
}

TEST(NotasFiscais, FailedLoadKeepsTheListAndSaysWhy) {
    TNotasFiscais list;
    ASSERT_TRUE(list.LoadFromString(Bare("NFeA")));

    EXPECT_FALSE(list.LoadFromFile(kFixtures / "no_nfe.xml"));
    EXPECT_EQ(list.LastError(), "O XML não contém NF-e");
    EXPECT_FALSE(list.LoadFromString("<NFe><infNFe>"));
    EXPECT_THAT(list.LastError(), HasSubstr("XML inválido"));
    EXPECT_FALSE(list.LoadFromFile(kFixtures / "missing.xml"));
    EXPECT_THAT(list.LastError(), HasSubstr("missing.xml"));

    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).NFe.infNFe.Id, "NFeA");
    // A later successful load appends again and resets LastError to empty.
    ASSERT_TRUE(list.LoadFromString(Bare("NFeB")));
    EXPECT_EQ(list.LastError(), "");
}

TEST(NotasFiscais, IndexOutsideTheListThrows) {
    TNotasFiscais list;
    EXPECT_THROW(list.Items(0), std::out_of_range);
    ASSERT_TRUE(list.LoadFromString(Bare("NFeA")));
    EXPECT_THROW(list.Items(1), std::out_of_range);
    // A negative index is rejected as well.
    EXPECT_THROW(list.Items(-1), std::out_of_range);
}

}  // namespace
}  // namespace nfe
