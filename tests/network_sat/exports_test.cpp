// The fifteen exports against tolmar-sim on loopback: what goes on the wire, what comes back, and
// how the library behaves when the device refuses, stays silent or answers in pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "network_sat/tolmarlink.h"
#include "tests/network_sat/documents.h"
#include "tests/network_sat/sim_process.h"

namespace {

using namespace tolmarlink_test;
namespace fs = std::filesystem;

// The text that closes every busy reply; sale and cancellation replies carry one more empty field
// before it.
const std::string kBusyText = "SAT em processamento. Tente Novamente.||";

// Four bytes, least significant first, matching the integer fields in the simulator's records. For
// example, Int(35) is 0x23 followed by three zero bytes, and Int(-14) is 0xF2 0xFF 0xFF 0xFF.
std::string Int(int value) {
    const auto bits = static_cast<unsigned>(value);
    return std::string{static_cast<char>(bits & 0xff), static_cast<char>((bits >> 8) & 0xff),
                       static_cast<char>((bits >> 16) & 0xff), static_cast<char>((bits >> 24) & 0xff)};
}
// Some fields are recorded with their terminating NUL, so their expected values must include it.
std::string WithNul(const std::string& text) {
    return text + std::string(1, '\0');
}
// The one-byte flag at the end of sale and cancellation requests: 1 when the document passed its
// check, 0 otherwise.
std::string Flag(int value) {
    return std::string(1, static_cast<char>(value));
}

// Splits at every '|' and keeps empty fields, and the text after the last bar is always the final
// field, so "a||b" gives a, an empty field, and b.
std::vector<std::string> SplitReply(const std::string& reply) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t bar = reply.find('|'); bar != std::string::npos; bar = reply.find('|', start)) {
        fields.push_back(reply.substr(start, bar - start));
        start = bar + 1;
    }
    fields.push_back(reply.substr(start));
    return fields;
}

// Holds the setup shared by fixtures whose gtest bases differ, one plain and the others
// parameterized.
class TolmarlinkExportsBase {
protected:
    // Each test gets a fresh directory named from the pid and the test name, with every
    // non-alphanumeric character turned into '_'. That directory becomes the current one, and
    // TOLMARLINK_ADDRESS points the library at this test's simulator.
    void Enter() {
        FAddress = UniqueLoopbackAddress(1);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        FDirectory = fs::temp_directory_path() / ("tolmarlink-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(FDirectory);
        fs::create_directories(FDirectory);
        FPreviousDirectory = fs::current_path();
        fs::current_path(FDirectory);
        setenv("TOLMARLINK_ADDRESS", FAddress.c_str(), 1);
    }

    // Resetting FSim destroys the TSimProcess before the previous directory is restored and the
    // scratch directory removed.
    void Leave() {
        FSim.reset();
        fs::current_path(FPreviousDirectory);
        fs::remove_all(FDirectory);
    }

    // A simulator that fails to start is reported, but the test goes on, so the later expectations
    // show what followed.
    TSimProcess& StartSim(const std::vector<std::string>& arguments = {}) {
        FSim = std::make_unique<TSimProcess>(FAddress, FDirectory / "requests.txt", arguments);
        EXPECT_TRUE(FSim->Ready()) << "tolmar-sim did not start on " << FAddress;
        return *FSim;
    }

    std::string FAddress;
    fs::path FDirectory;
    fs::path FPreviousDirectory;
    std::unique_ptr<TSimProcess> FSim;
};

class TolmarlinkExports : public ::testing::Test, protected TolmarlinkExportsBase {
protected:
    void SetUp() override { Enter(); }
    void TearDown() override { Leave(); }
};

// call invokes one export, message is the request number the simulator must log, and fields are
// the exact bytes of each field in order.
struct TLayoutCase {
    const char* name;
    std::function<char*()> call;
    int message;
    std::vector<std::string> fields;
};

void PrintTo(const TLayoutCase& value, std::ostream* out) {
    *out << value.name;
}

// A parsed sale goes out as the declaration plus a newline, the body unchanged, and a trailing
// newline.
std::string RewrittenSale() {
    std::string sale = Sale();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + sale.substr(kDeclaration.size()) + "\n";
}

std::string RewrittenCancellation() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Cancellation().substr(kDeclaration.size()) + "\n";
}

// Bytes outside ASCII that must reach the device exactly as passed.
const std::string kLatin1 = "Certifica\xe7\xe3o";

// Messages are numbered 0 to 14 in export order. In sale, cancellation and end-to-end requests the
// code and documents end in a NUL, except an unparsable sale, which goes out as given with flag 0.
const TLayoutCase kLayoutCases[] = {
    {"AtivarSAT",
     [] { return AtivarSAT(1, 2, "codigo", "11222333000181", 35); },
     0,
     {Int(1), Int(2), "codigo", "11222333000181", Int(35)}},
    {"ComunicarCertificadoICPBRASIL",
     [] { return ComunicarCertificadoICPBRASIL(2, "codigo", kLatin1.c_str()); },
     1,
     {Int(2), "codigo", kLatin1}},
    {"EnviarDadosVenda",
     [] { return EnviarDadosVenda(3, "codigo", Sale().c_str()); },
     2,
     {Int(3), WithNul("codigo"), WithNul(RewrittenSale()), Flag(1)}},
    {"EnviarDadosVendaUnparsable",
     [] { return EnviarDadosVenda(3, "codigo", "<CFe><semfim>"); },
     2,
     {Int(3), WithNul("codigo"), "<CFe><semfim>", Flag(0)}},
    {"CancelarUltimaVenda",
     [] { return CancelarUltimaVenda(4, "codigo", kKey.c_str(), Cancellation().c_str()); },
     3,
     {Int(4), WithNul("codigo"), WithNul(kKey), WithNul(RewrittenCancellation()), Flag(1)}},
    {"CancelarUltimaVendaOtherKey",
     [] {
         // The last character differs from the document's chCanc, so the cancellation goes out
         // unchanged with flag 0.
         return CancelarUltimaVenda(4, "codigo", (kKey.substr(0, 46) + "9").c_str(), Cancellation().c_str());
     },
     3,
     {Int(4), WithNul("codigo"), WithNul(kKey.substr(0, 46) + "9"), WithNul(Cancellation()), Flag(0)}},
    {"ConsultarSAT", [] { return ConsultarSAT(5); }, 4, {Int(5)}},
    {"TesteFimAFim",
     [] { return TesteFimAFim(6, "codigo", "<CFe>teste</CFe>"); },
     5,
     {Int(6), WithNul("codigo"), WithNul("<CFe>teste</CFe>")}},
    {"ConsultarStatusOperacional",
     [] { return ConsultarStatusOperacional(7, "codigo"); },
     6,
     {Int(7), "codigo"}},
    {"ConsultarNumeroSessao",
     [] { return ConsultarNumeroSessao(8, "codigo", 123456); },
     7,
     {Int(8), "codigo", Int(123456)}},
    {"ConfigurarInterfaceDeRede",
     [] { return ConfigurarInterfaceDeRede(9, "codigo", "<config><tipoLan>DHCP"); },
     8,
     {Int(9), "codigo", "<config><tipoLan>DHCP"}},
    {"AssociarAssinatura",
     [] { return AssociarAssinatura(10, "codigo", "1122233300018116716114000172", "sig=="); },
     9,
     {Int(10), "codigo", "1122233300018116716114000172", "sig=="}},
    {"AtualizarSoftwareSAT", [] { return AtualizarSoftwareSAT(11, "codigo"); }, 10, {Int(11), "codigo"}},
    {"ExtrairLogs", [] { return ExtrairLogs(12, "codigo"); }, 11, {Int(12), "codigo"}},
    {"BloquearSAT", [] { return BloquearSAT(13, ""); }, 12, {Int(13), ""}},
    {"DesbloquearSAT", [] { return DesbloquearSAT(-14, "codigo"); }, 13, {Int(-14), "codigo"}},
    {"TrocarCodigoDeAtivacao",
     [] { return TrocarCodigoDeAtivacao(15, "codigo", 1, "novo1234", "novo1234"); },
     14,
     {Int(15), "codigo", Int(1), "novo1234", "novo1234"}},
};

class TolmarlinkRequestLayout : public ::testing::TestWithParam<TLayoutCase>,
                                protected TolmarlinkExportsBase {
protected:
    void SetUp() override { Enter(); }
    void TearDown() override { Leave(); }
};

// Each export sends exactly one request, and its reply must begin with the session in at least six
// zero-padded digits followed by a bar.
TEST_P(TolmarlinkRequestLayout, OneRequestWithTheFieldsInOrder) {
    TSimProcess& sim = StartSim();
    const char* reply = GetParam().call();
    ASSERT_NE(reply, nullptr);
    const std::vector<TRecord> requests = sim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message, GetParam().message);
    EXPECT_EQ(requests[0].fields, GetParam().fields);
    // The device's answer comes back as it was sent, starting with the session it was given.
    std::int32_t session = 0;
    // The session is read back from the first field's four bytes, which assumes a little-endian
    // host like Int. Width 6 is only a minimum, so 1234567 gives "1234567|".
    std::memcpy(&session, GetParam().fields[0].data(), 4);
    char expectedStart[16];
    std::snprintf(expectedStart, sizeof expectedStart, "%06d|", session);
    EXPECT_EQ(std::string(reply).rfind(expectedStart, 0), 0u) << reply;
}

INSTANTIATE_TEST_SUITE_P(AllFunctions, TolmarlinkRequestLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A silent device uses up the whole wait, so there is no second attempt; the reply is code 08098
// with the busy text.
TEST_F(TolmarlinkExports, SilentDeviceGivesTheBusyReplyAfterOneAttemptOnly) {
    TSimProcess& sim = StartSim({"--silent"});
    const char* reply = ConsultarSAT(7);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, ("000007|08098|" + kBusyText).c_str());
    // The attempt waited out its whole budget, so it is not repeated.
    EXPECT_EQ(sim.CountOf("REQUEST"), 1);
}

// A refused connection is tried three times, each attempt logged. afterFirst holds the three
// entries from ConsultarSAT, and the sale and cancellation add three each, nine in all.
TEST_F(TolmarlinkExports, RefusingDeviceIsTriedThreeTimesThenGivesTheBusyReply) {
    StartSim({"--refuse"});
    const char* consulta = ConsultarSAT(7);
    ASSERT_NE(consulta, nullptr);
    EXPECT_STREQ(consulta, ("000007|08098|" + kBusyText).c_str());
    const std::vector<std::string> afterFirst = DailyLogLines();

    const char* venda = EnviarDadosVenda(123, "codigo", Sale().c_str());
    ASSERT_NE(venda, nullptr);
    EXPECT_STREQ(venda, ("000123|06098||" + kBusyText).c_str());
    const char* cancel = CancelarUltimaVenda(1234567, "codigo", kKey.c_str(), Cancellation().c_str());
    ASSERT_NE(cancel, nullptr);
    EXPECT_STREQ(cancel, ("1234567|07098||" + kBusyText).c_str());

    // Each entry is [ERROR], a tab, a date and time, then the file, function client_connect and a
    // line number.
    const std::regex line(
        R"(\[ERROR\]\t\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: file \S+, function client_connect, line \d+: Could not connect)");
    std::size_t refused = 0;
    for (const std::string& entry : afterFirst) {
        refused += std::regex_match(entry, line) ? 1 : 0;
    }
    EXPECT_EQ(refused, 3u) << "three attempts, each refused";
    EXPECT_EQ(afterFirst.size(), 3u);
    EXPECT_EQ(DailyLogLines().size(), 9u);
}

// A reset is retried too: three requests reach the simulator and each failure is logged.
TEST_F(TolmarlinkExports, ResetConnectionIsLoggedAndRetriedQuickly) {
    TSimProcess& sim = StartSim({"--reset"});
    const char* reply = DesbloquearSAT(8, "codigo");
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, ("000008|17098|" + kBusyText).c_str());
    EXPECT_EQ(sim.CountOf("REQUEST"), 3);
    // The message carries its own newline, so each entry is followed by an empty line.
    const std::vector<std::string> lines = DailyLogLines();
    ASSERT_EQ(lines.size(), 6u);
    const std::regex entry(
        R"(\[ERROR\]\t\S+ \S+: file \S+, function client_receive, line \d+: client Recv error)");
    // Entries sit at even indexes, each followed by an empty line.
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_TRUE(std::regex_match(lines[i], entry)) << lines[i];
        EXPECT_EQ(lines[i + 1], "");
    }
}

TEST_F(TolmarlinkExports, DeviceHangingUpDuringALargeSendDoesNotKillTheHost) {
    // Writing to a connection the peer has closed must fail the send, not raise SIGPIPE in the
    // host; the sale then gets the busy reply like any other exchange without an answer.
    TSimProcess& sim = StartSim({"--hang-up"});
    // A 4 MiB sale that is not XML goes out as given, and its size keeps it large enough that the
    // hang-up comes while it is still being written.
    const std::string sale(4 * 1024 * 1024, 'v');
    const char* reply = EnviarDadosVenda(61, "codigo", sale.c_str());
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, ("000061|06098||" + kBusyText).c_str());
    // Three HANGUP records, one for each attempt, as in the reset case.
    EXPECT_EQ(sim.CountOf("HANGUP"), 3);
}

// gapMs is the pause between the two halves the simulator sends, keepOpen says whether it leaves
// the connection open afterwards, and expected is the reply the export returns.
struct TBurstCase {
    const char* name;
    const char* gapMs;
    bool keepOpen;
    const char* expected;
};

void PrintTo(const TBurstCase& value, std::ostream* out) {
    *out << value.name;
}

class TolmarlinkSilenceRule : public ::testing::TestWithParam<TBurstCase>, protected TolmarlinkExportsBase {
protected:
    void SetUp() override { Enter(); }
    void TearDown() override { Leave(); }
};

// "000007|08000|SAT em operação||" is 32 bytes; the simulator splits it after 16.
TEST_P(TolmarlinkSilenceRule, BurstsCloseTogetherAreOneAnswer) {
    // A 20 ms gap joins the halves into one answer. A 50 ms gap ends the answer after the first 16
    // bytes, "000007|08000|SAT". A closed connection ends it at once.
    std::vector<std::string> arguments = {"--burst-gap", GetParam().gapMs};
    if (GetParam().keepOpen) {
        arguments.push_back("--keep-open");
    }
    StartSim(arguments);
    const char* reply = ConsultarSAT(7);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, TolmarlinkSilenceRule,
    ::testing::Values(TBurstCase{"TwentyMsApartIsOneAnswer", "20", true, "000007|08000|SAT em operação||"},
                      TBurstCase{"FiftyMsApartEndsAfterTheFirst", "50", true, "000007|08000|SAT"},
                      TBurstCase{"DeviceClosingEndsTheAnswerAtOnce", "0", false,
                                 "000007|08000|SAT em operação||"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(TolmarlinkExports, ReplyCapStopsWaitingButDoesNotCut) {
    // 32 + 968 = 1000 bytes in one read: more than ConsultarSAT's cap of 300, returned whole.
    StartSim({"--pad", "968", "--keep-open"});
    // The cap only stops the wait, so all 1000 bytes that arrived in one read are returned.
    const char* reply = ConsultarSAT(7);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::strlen(reply), 1000u);
    EXPECT_EQ(std::string(reply).rfind("000007|08000|", 0), 0u);
}

TEST_F(TolmarlinkExports, ReplyCapReachedByTheFirstBurstEndsTheAnswer) {
    // Halves of 500 bytes, 20 ms apart: within the silence rule, but the first one already reaches
    // the cap of 300, so the second is never waited for.
    StartSim({"--pad", "968", "--burst-gap", "20", "--keep-open"});
    const char* reply = ConsultarSAT(7);
    ASSERT_NE(reply, nullptr);
    // Exactly the first half of 500 bytes is returned.
    EXPECT_EQ(std::strlen(reply), 500u);
}

TEST_F(TolmarlinkExports, AnswerBeyondTheReplyAreaKeepsItsFirst15360000Bytes) {
    // A device that floods the sale's answer: the cap (the whole reply area) ends the wait, and the
    // reply is cut to the area, terminated, with no byte written past it.
    StartSim({"--pad", "16000000", "--keep-open"});
    const char* reply = EnviarDadosVenda(51, "codigo", Sale().c_str());
    ASSERT_NE(reply, nullptr);
    // 15360000 is the size of the reply area. The last byte before the terminator is the
    // simulator's '#' padding, which shows the cut fell at the end of the area.
    EXPECT_EQ(std::strlen(reply), 15360000u);
    EXPECT_EQ(std::string(reply, 13), "000051|06000|");
    EXPECT_EQ(reply[15359999], '#');
}

// A null sale or end-to-end document makes the export return nullptr before it connects, so the
// simulator records nothing.
TEST_F(TolmarlinkExports, NullSaleReturnsNullAndOpensNoConnection) {
    TSimProcess& sim = StartSim();
    EXPECT_EQ(EnviarDadosVenda(1, "codigo", nullptr), nullptr);
    EXPECT_EQ(TesteFimAFim(2, "codigo", nullptr), nullptr);
    EXPECT_TRUE(sim.Records().empty());
}

// Every export returns the same area. After a shorter reply, each byte up to the old length, its
// terminator included, must be zero.
TEST_F(TolmarlinkExports, ShortReplyAfterALongOneHasNothingOfItBehind) {
    StartSim();
    const char* sale = EnviarDadosVenda(1, "codigo", Sale(200).c_str());
    ASSERT_NE(sale, nullptr);
    const std::size_t longLength = std::strlen(sale);
    ASSERT_GT(longLength, 10000u);
    const char* status = ConsultarSAT(2);
    ASSERT_EQ(status, sale) << "one reply area for every export";
    EXPECT_STREQ(status, "000002|08000|SAT em operação||");
    for (std::size_t i = std::strlen(status); i <= longLength; ++i) {
        ASSERT_EQ(status[i], '\0') << "byte " << i << " of the earlier reply is still there";
    }
}

// The ninth field (index 8) of an authorised sale reply is the 47-character key, which the
// matching cancellation then uses; both requests carry flag 1.
TEST_F(TolmarlinkExports, AuthorisedSaleCanBeCancelledWithItsKey) {
    TSimProcess& sim = StartSim();
    const std::string sale = EnviarDadosVenda(21, "codigo", Sale().c_str());
    const std::vector<std::string> saleFields = SplitReply(sale);
    ASSERT_GE(saleFields.size(), 9u) << sale;
    EXPECT_EQ(saleFields[1], "06000");
    const std::string key = saleFields[8];
    ASSERT_EQ(key.size(), 47u);

    const std::string cancel = CancelarUltimaVenda(22, "codigo", key.c_str(), Cancellation(key).c_str());
    EXPECT_EQ(SplitReply(cancel)[1], "07000") << cancel;
    const std::vector<TRecord> requests = sim.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fields.back(), Flag(1));
    EXPECT_EQ(requests[1].fields.back(), Flag(1));
}

// Documents that fail their checks still go out with flag 0, and the device answers 06010 for
// eleven payments and 07007 for a zero CNPJ. The invalid sale is still rewritten, while the
// cancellation goes out as given plus a NUL.
TEST_F(TolmarlinkExports, InvalidDocumentsAreSentWithFlagZeroAndTheDeviceDecides) {
    TSimProcess& sim = StartSim();
    const std::string sale = EnviarDadosVenda(31, "codigo", Sale(1, 11).c_str());
    EXPECT_EQ(SplitReply(sale)[1], "06010") << sale;
    const std::string cancel =
        CancelarUltimaVenda(32, "codigo", kKey.c_str(), Cancellation(kKey, "00000000000000").c_str());
    EXPECT_EQ(SplitReply(cancel)[1], "07007") << cancel;
    const std::vector<TRecord> requests = sim.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fields.back(), Flag(0));
    // A sale that parses goes out rewritten even when it is not valid.
    EXPECT_EQ(requests[0].fields[2].back(), '\0');
    EXPECT_EQ(requests[1].fields.back(), Flag(0));
    EXPECT_EQ(requests[1].fields[3], WithNul(Cancellation(kKey, "00000000000000")));
}

TEST_F(TolmarlinkExports, HugeUnparsableSaleGoesOutWhole) {
    TSimProcess& sim = StartSim();
    // Starts like a sale with a cEAN of 0 but never closes, so it cannot be parsed and goes out
    // byte for byte with flag 0.
    std::string garbage(4 * 1024 * 1024, 'g');
    garbage.replace(0, 12, "<CFe><cEAN>0");
    const char* reply = EnviarDadosVenda(41, "codigo", garbage.c_str());
    ASSERT_NE(reply, nullptr);
    const std::vector<TRecord> requests = sim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fields[2], garbage);
    EXPECT_EQ(requests[0].fields[3], Flag(0));
}

// Even with a refusing device and an unparsable sale, only the host's own line appears on the
// captured stderr.
TEST_F(TolmarlinkExports, StandardErrorOfTheHostIsLeftAlone) {
    StartSim({"--refuse"});
    testing::internal::CaptureStderr();
    EnviarDadosVenda(1, "codigo", "<nao><fecha>");
    std::fputs("host message\n", stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host message\n");
}

// Stop must return 0 after the simulator has served one exchange; the suite takes that as a clean
// exit on SIGTERM.
TEST_F(TolmarlinkExports, SimulatorStopsCleanlyOnSigterm) {
    TSimProcess& sim = StartSim();
    ConsultarSAT(1);
    EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
