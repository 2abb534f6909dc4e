// The NF-e cycle's texts and numbers: the error text posted for a failure and the lot numbers.

#include <gtest/gtest.h>

#include "integrator/nfe_cycle/nfe_cycle.h"
#include "nfe/nfe_exception.h"

namespace integrator {
namespace {

TEST(NfeCycle, ErrorTextDropsTheNamespaceInBracesAndQuotes) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Falha na validação do schema: Element '{http://www.portalfiscal.inf.br/nfe}natOp': missing",
         "Falha na validação do schema: Element natOp: missing"},
        {"{HTTP://WWW.PORTALFISCAL.INF.BR/NFE}x and {http://www.portalfiscal.inf.br/nfe}y", "x and y"},
        {"It's \"quoted\"", "Its quoted"},
        {"{http://www.portalfiscal.inf.br/nf}", "{http://www.portalfiscal.inf.br/nf}"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TNfeCycle::NfeErrorText(c.text), c.expected) << c.text;
    }
}

TEST(NfeCycle, TransmissionLotPadsTheModelAndKeepsOneDigitOfSeriesAndNumber) {
    EXPECT_EQ(TNfeCycle::TransmissionLot(65, 1, 1234), "0000006511");
    EXPECT_EQ(TNfeCycle::TransmissionLot(55, 12, 987654321), "0000005519");
}

TEST(NfeCycle, CancellationLotJoinsTheNumbersIn64Bits) {
    EXPECT_EQ(TNfeCycle::CancellationLot(65, 1, 1234), "0006511234");
    // Model 55, series 1 and a nine-digit number no longer overflow: the text keeps its first ten digits.
    EXPECT_EQ(TNfeCycle::CancellationLot(55, 1, 123456789), "5511234567");
    EXPECT_EQ(TNfeCycle::CancellationLot(55, 999, 999999999), "5599999999");
}

}  // namespace
}  // namespace integrator
