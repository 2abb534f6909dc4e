/*
 * Checks the simulated device's answers to sale and cancel requests. Each request is built from a
 * leading code and a list of raw or zero-terminated fields, then passed to Answer with a fixed
 * time. The reply is split on '|' and checked for its result code in field 1 and the total in
 * field 9. Parameterised cases check that amounts are summed and that malformed or oversized ones
 * are refused. A second test checks that a refused sale between a sale and its cancel leaves the
 * earlier sale cancellable.
 */
#include <cstdint>
#include <ctime>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/tolmar_sim/device.h"

namespace {

// Encodes value as four bytes, lowest first, whatever the host's byte order. For example, 123456
// is 0x0001E240 and gives the bytes 0x40, 0xE2, 0x01, 0x00; a negative value keeps its two's
// complement bits through the unsigned cast.
std::string Int32(std::int32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// Splits a reply on '|' and keeps empty fields between separators, so "a||b" gives "a", "", "b"; a
// trailing separator adds no empty last field, because getline stops at the end.
std::vector<std::string> Fields(const std::string& reply) {
    std::vector<std::string> fields;
    std::stringstream in(reply);
    for (std::string field; std::getline(in, field, '|');) {
        fields.push_back(field);
    }
    return fields;
}

// EnviarDadosVenda with its validation flag set, for a sale paid with `payments`.
tolmar_sim::TRequest SaleRequest(const std::vector<std::string>& payments) {
    // A minimal sale holding only the issuer's tax number and one MP entry per amount; each amount
    // goes in verbatim, so malformed text reaches the device unchanged.
    std::string sale = "<CFe><infCFe><emit><CNPJ>12345678000195</CNPJ></emit><pgto>";
    for (const std::string& amount : payments) {
        sale += "<MP><cMP>01</cMP><vMP>" + amount + "</vMP></MP>";
    }
    sale += "</pgto></infCFe></CFe>";
    // Four fields: the session number as four raw bytes, a zero-terminated code, the
    // zero-terminated sale, and a single byte 1 as the flag.
    return {2, {Int32(123456), std::string("123456789") + '\0', sale + '\0', std::string(1, '\1')}};
}

struct TPaymentCase {
    std::vector<std::string> payments;
    std::string total;  // empty: the sale is refused
};

// Lets GoogleTest name a case by its count and first amount instead of printing the struct's raw
// bytes, which matters for the 100000-payment case.
void PrintTo(const TPaymentCase& c, std::ostream* out) {
    *out << c.payments.size() << " payment(s)";
    if (!c.payments.empty()) {
        *out << ", first \"" << c.payments.front() << "\"";
    }
}

class PaymentsTest : public ::testing::TestWithParam<TPaymentCase> {};

TEST_P(PaymentsTest, TheTotalIsTheSumOfTheAmountsAndAnythingElseIsRefused) {
    tolmar_sim::TTolmarDevice device;
    // Zero-filled so that only the year and the day of the month are set; Answer receives it as
    // the time of the sale.
    std::tm now{};
    now.tm_year = 126;
    now.tm_mday = 1;
    const std::vector<std::string> reply = Fields(device.Answer(SaleRequest(GetParam().payments), now));
    // The result code in field 1 must exist before either branch reads it.
    ASSERT_GE(reply.size(), 2u);
    if (GetParam().total.empty()) {
        EXPECT_EQ(reply[1], "06010");
    } else {
        ASSERT_EQ(reply[1], "06000");
        // The total is field 9, so at least ten fields are needed before indexing.
        ASSERT_GE(reply.size(), 10u);
        EXPECT_EQ(reply[9], GetParam().total);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Amounts, PaymentsTest,
    ::testing::Values(TPaymentCase{{"10.00"}, "10.00"}, TPaymentCase{{"10.5", "0.25", "3"}, "13.75"},
                      TPaymentCase{{}, "0.00"}, TPaymentCase{{"9999999999999.99"}, "9999999999999.99"},
                      // Payments the device cannot hold: each alone, or a total past any counter.
                      TPaymentCase{{"1e300"}, ""}, TPaymentCase{{"-5.00"}, ""}, TPaymentCase{{"10.001"}, ""},
                      TPaymentCase{{"10,00"}, ""}, TPaymentCase{{""}, ""}, TPaymentCase{{"10."}, ""},
                      TPaymentCase{{"99999999999999"}, ""},
                      TPaymentCase{std::vector<std::string>(100000, "9999999999999.99"), ""}));

TEST(TolmarDevice, ARefusedSaleLeavesTheLastAuthorisedOneCancellable) {
    tolmar_sim::TTolmarDevice device;
    std::tm now{};
    now.tm_year = 126;
    now.tm_mday = 1;
    // Field 8 of this reply is the reference the cancel request below sends back.
    const std::vector<std::string> sold = Fields(device.Answer(SaleRequest({"7.00"}), now));
    ASSERT_EQ(sold.at(1), "06000");
    // A refused sale comes in between; the cancel must still reach the 7.00 sale, not the refused
    // one.
    ASSERT_EQ(Fields(device.Answer(SaleRequest({"1e300"}), now)).at(1), "06010");

    // Five fields: a new session number, the same code, the sale's field 8 zero-terminated, a
    // cancel document, and the flag byte.
    const tolmar_sim::TRequest cancel{3,
                                      {Int32(123457), std::string("123456789") + '\0', sold.at(8) + '\0',
                                       std::string("<CFeCanc/>") + '\0', std::string(1, '\1')}};
    const std::vector<std::string> cancelled = Fields(device.Answer(cancel, now));
    EXPECT_EQ(cancelled.at(1), "07000");
    // The cancel reply's field 9 carries the cancelled sale's total.
    EXPECT_EQ(cancelled.at(9), "7.00");
}

}  // namespace
