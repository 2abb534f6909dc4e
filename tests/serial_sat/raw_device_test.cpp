// vexorlink against a pseudo-terminal the test drives byte by byte: frames as sent, and replies a
// real device would rarely send.

#include "tests/serial_sat/harness.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <memory>

using namespace serialsattest;

namespace {

// Compared byte for byte: kChecksum ends with a newline and the other two do not.
const std::string kTimeout = "Timeout na comunica\xC3\xA7\xC3\xA3o com o equipamento.";
const std::string kChecksum = "Erro de checksum na comunica\xC3\xA7\xC3\xA3o com o equipamento.\n";
const std::string kNonConforming = "Mensagem recebida do equipamento fora de conformidade. Erro desconhecido.";

class SerialSatRawDevice : public testing::Test {
protected:
    // Clears variables an earlier test may have set. The configuration naming the raw line is
    // written before the library is loaded.
    void SetUp() override
    {
        unsetenv("VEXORLINK_COM_DIR");
        unsetenv("VEXORLINK_ZLIB");
        WriteFile(Dir.Path() / "vexorlink.cnf", Device.LinePath() + "\n");
        Library = std::make_unique<TVexorlink>(Dir.Path());
    }

    // Runs call on another thread, answers its command frame with reply and returns the frame.
    template <typename TCall>
    std::pair<std::vector<std::uint8_t>, std::string> Exchange(TCall call, const std::string& reply)
    {
        // The call blocks until a reply or its own time limit, so it runs on another thread while
        // this one plays the device. Nothing is written when no frame came, and the call then ends
        // on its own.
        auto result = std::async(std::launch::async, call);
        std::vector<std::uint8_t> frame = Device.ReadFrame();
        if (!frame.empty()) {
            Device.Write(reply);
        }
        char* text = result.get();
        // A null return becomes "<null>", so a comparison fails with readable output instead of a
        // string built from null.
        return {frame, text != nullptr ? std::string(text) : std::string("<null>")};
    }

    TTempDir Dir;
    TRawDevice Device;
    std::unique_ptr<TVexorlink> Library;
    // A writable array because the exported functions take char*.
    char Code[8] = "123456";
};

TEST_F(SerialSatRawDevice, FirstFrameAfterLoadIsByteExactAndTheReplyComesBackAsReceived)
{
    auto [frame, reply] = Exchange([&] { return Library->ConsultarSAT(1); },
                                   DataFrame("000001|08000|SAT em opera\xC3\xA7\xC3\xA3o||"));
    std::vector<std::uint8_t> expected = {0x01, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x30, 0x30,
                                          0x30, 0x30, 0x30, 0x31, 0x7C, 0x43, 0x6F, 0x6E, 0x73, 0x75,
                                          0x6C, 0x74, 0x61, 0x72, 0x53, 0x41, 0x54, 0x53};
    // The whole frame is compared, so every header and trailing byte of the first call after a
    // load must match.
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(reply, "000001|08000|SAT em opera\xC3\xA7\xC3\xA3o||");
    // Message is built from the reply's second field, "08000", and its third, the status text.
    EXPECT_EQ(Library->Code(), 0);
    EXPECT_EQ(Library->Message(), "Codigo: 08000.\nSAT em opera\xC3\xA7\xC3\xA3o");
}

TEST_F(SerialSatRawDevice, EachFunctionSendsItsCommandTextWithTheNextSequence)
{
    char pipe[] = "a|b";
    char empty[] = "";
    char cnpj[] = "16716114000172";
    char xml[] = "<CFe/>";
    struct TCase {
        std::function<char*()> call;
        std::string command;
    };
    // Session numbers are padded to six characters with the sign inside the width: 123 becomes
    // 000123 and -1 becomes -00001. Longer numbers such as 1234567 are kept whole. The final
    // AtivarSAT int gets two digits (5 becomes 05), and text arguments go in unchanged, even with
    // bars or when empty.
    std::vector<TCase> cases = {
        {[&] { return Library->ConsultarSAT(123); }, "000123|ConsultarSAT"},
        {[&] { return Library->ConsultarSAT(1234567); }, "1234567|ConsultarSAT"},
        {[&] { return Library->ConsultarSAT(-1); }, "-00001|ConsultarSAT"},
        {[&] { return Library->AtivarSAT(2, 1, Code, cnpj, 5); }, "000002|AtivarSAT|1|123456|16716114000172|05"},
        {[&] { return Library->ComunicarCertificadoICPBRASIL(3, Code, pipe); },
         "000003|ComunicarCertificadoICPBRASIL|123456|a|b"},
        {[&] { return Library->CancelarUltimaVenda(4, Code, empty, xml); }, "000004|CancelarUltimaVenda|123456||<CFe/>"},
        {[&] { return Library->TesteFimAFim(5, Code, xml); }, "000005|TesteFimAFim|123456|<CFe/>"},
        {[&] { return Library->ConsultarStatusOperacional(6, Code); }, "000006|ConsultarStatusOperacional|123456"},
        {[&] { return Library->ConsultarNumeroSessao(7, Code, 42); }, "000007|ConsultarNumeroSessao|123456|42"},
        {[&] { return Library->ConfigurarInterfaceDeRede(8, Code, xml); },
         "000008|ConfigurarInterfaceDeRede|123456|<CFe/>"},
        {[&] { return Library->AssociarAssinatura(9, Code, cnpj, pipe); },
         "000009|AssociarAssinatura|123456|16716114000172|a|b"},
        {[&] { return Library->AtualizarSoftwareSAT(10, Code); }, "000010|AtualizarSoftwareSAT|123456"},
        {[&] { return Library->BloquearSAT(11, Code); }, "000011|BloquearSAT|123456"},
        {[&] { return Library->DesbloquearSAT(12, Code); }, "000012|DesbloquearSAT|123456"},
        {[&] { return Library->TrocarCodigoDeAtivacao(13, Code, 1, cnpj, empty); },
         "000013|TrocarCodigoDeAtivacaoSAT|123456|1|16716114000172|"},
        {[&] { return Library->ExtrairLogs(14, Code); }, "000014|ExtrairLogs|123456"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto [frame, reply] = Exchange(cases[i].call, DataFrame("1|99999|0000|ok"));
        ASSERT_FALSE(frame.empty()) << cases[i].command;
        EXPECT_EQ(FramePayload(frame), cases[i].command);
        // The cases run in order on one fresh load, so the i-th frame must carry sequence i,
        // counting from 0.
        EXPECT_EQ(frame[1], i) << cases[i].command;
        EXPECT_EQ(reply, "1|99999|0000|ok");
    }
}

TEST_F(SerialSatRawDevice, SaleDataTravelsCompressedBehindItsLength)
{
    std::string sale = SaleData(20);
    auto [frame, reply] = Exchange([&] { return Library->EnviarDadosVenda(77, Code, sale.data()); },
                                   DataFrame("000077|06000|0000|Emitido|||QUJD|x"));
    std::string payload = FramePayload(frame);
    std::string head = "000077|EnviarDadosVenda|123456|";
    ASSERT_EQ(payload.substr(0, head.size()), head);
    const auto* block = reinterpret_cast<const unsigned char*>(payload.data() + head.size());
    // After the head come a four-byte length, low byte first, and then exactly that many bytes of
    // zlib data, which end the payload.
    std::size_t length = block[0] | block[1] << 8 | block[2] << 16 | static_cast<std::size_t>(block[3]) << 24;
    ASSERT_EQ(length, payload.size() - head.size() - 4);
    // The buffer has 16 bytes of room beyond the sale. uncompress writes the real size back to
    // expandedLength, and the string is trimmed to it.
    std::string expanded(sale.size() + 16, '\0');
    uLongf expandedLength = expanded.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(expanded.data()), &expandedLength, block + 4, length), Z_OK);
    expanded.resize(expandedLength);
    EXPECT_EQ(expanded, sale);
    EXPECT_EQ(reply, "000077|06000|0000|Emitido|||QUJD|x");
    EXPECT_EQ(Library->Message(), "Codigo: 06000.\nEmitido");
}

struct TSaleReplyCase {
    const char* name;
    std::string received;
    std::string returned;

    // Lets gtest print only the case name instead of the raw reply bytes.
    friend void PrintTo(const TSaleReplyCase& c, std::ostream* os) { *os << c.name; }
};

class SerialSatSaleReply : public SerialSatRawDevice, public testing::WithParamInterface<TSaleReplyCase> {};

TEST_P(SerialSatSaleReply, IsReworkedOnlyWhereItMustBe)
{
    char sale[] = "<CFe/>";
    auto [frame, reply] = Exchange([&] { return Library->EnviarDadosVenda(1, Code, sale); },
                                   DataFrame(GetParam().received));
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(reply, GetParam().returned);
    // Code stays 0 in every case, the non-conforming one included.
    EXPECT_EQ(Library->Code(), 0);
}

// A refused sale (06010) keeps its first six fields and loses everything from the sixth bar on,
// while five fields pass untouched. An authorised reply comes back whole. A zero-length block
// leaves only the 18 characters before its four zero bytes; the string takes an explicit 22
// because a literal stops at its first zero byte. Three fields are non-conforming.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialSatSaleReply,
    testing::Values(
        TSaleReplyCase{"refused_cut_at_sixth_bar", "1|06010|1999|Erro de valida\xC3\xA7\xC3\xA3o|0|rej|mais|x",
                       "1|06010|1999|Erro de valida\xC3\xA7\xC3\xA3o|0|rej"},
        TSaleReplyCase{"refused_with_five_bars_kept", "1|06010|1999|Erro|0|rej", "1|06010|1999|Erro|0|rej"},
        TSaleReplyCase{"authorised_not_cut", "1|06000|0000|ok|||QUJD|20260101|CFe1",
                       "1|06000|0000|ok|||QUJD|20260101|CFe1"},
        TSaleReplyCase{"zero_length_block_kept", std::string("1|06000|0000|ok|||\0\0\0\0", 22), "1|06000|0000|ok|||"},
        TSaleReplyCase{"plain_text_after_sixth_bar_kept", "1|06000|0000|ok|||PD94bWw/Pg==|20260101|CFe1|7.00",
                       "1|06000|0000|ok|||PD94bWw/Pg==|20260101|CFe1|7.00"},
        TSaleReplyCase{"long_scan_needs_fourth_field", "1|06000|0000", kNonConforming}),
    [](const testing::TestParamInfo<TSaleReplyCase>& p) { return std::string(p.param.name); });

TEST_F(SerialSatRawDevice, ThreeFieldsWithoutTrailingBarScan)
{
    // For ConsultarSAT, three fields without a final bar are accepted, and Message still takes the
    // third.
    auto [frame, reply] = Exchange([&] { return Library->ConsultarSAT(1); }, DataFrame("1|08000|ok"));
    EXPECT_EQ(reply, "1|08000|ok");
    EXPECT_EQ(Library->Message(), "Codigo: 08000.\nok");
}

TEST_F(SerialSatRawDevice, ValidFrameAfterAChecksumErrorCompletesWithTheShorterPayloadAlone)
{
    auto result = std::async(std::launch::async, [&] { return std::string(Library->ConsultarSAT(1)); });
    ASSERT_FALSE(Device.ReadFrame().empty());
    // checksumDelta 1 spoils this longer reply. The 250 ms pause keeps the good frame apart, and
    // the result must hold none of the first payload's bytes.
    Device.Write(DataFrame("1|08000|a much longer payload that arrives damaged|", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    Device.Write(DataFrame("1|08000|ok"));
    EXPECT_EQ(result.get(), "1|08000|ok");
    EXPECT_EQ(Library->Code(), 0);
}

TEST_F(SerialSatRawDevice, BytesHeldBeforeTheOpenAreDiscarded)
{
    // Written before the library opens the port. The library discards it, so with no reply to the
    // command the call times out after 900 to 2600 ms.
    Device.Write(DataFrame("1|08000|stale"));
    auto start = std::chrono::steady_clock::now();
    auto result = std::async(std::launch::async, [&] { return std::string(Library->ConsultarSAT(1)); });
    EXPECT_FALSE(Device.ReadFrame().empty());
    EXPECT_EQ(result.get(), kTimeout);
    // 32768 is the code that goes with the timeout text, as in the simulator fault cases.
    EXPECT_EQ(Library->Code(), 32768);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LE(waited, std::chrono::milliseconds(2600));
}

TEST_F(SerialSatRawDevice, FullSizePayloadIsTerminated)
{
    // 2097152 bytes with no bar fit within the limit but have no fields, so the reply is
    // non-conforming and Code stays 0.
    std::string payload(2097152, 'A');
    auto [frame, reply] = Exchange([&] { return Library->ConsultarSAT(1); }, DataFrame(payload));
    EXPECT_EQ(reply, kNonConforming);
    EXPECT_EQ(Library->Code(), 0);
}

TEST_F(SerialSatRawDevice, DeclaredLengthBeyondTwoMebibytesIsCut)
{
    std::string frame = DataFrame("1|08000|ok");
    // Bytes 9 to 12 become 0x7FFFFFFF, read low byte first, far past 2097152. The length is cut,
    // and the frame fails its checksum with code 3.
    frame[9] = '\xFF';
    frame[10] = '\xFF';
    frame[11] = '\xFF';
    frame[12] = '\x7F';
    auto [sent, reply] = Exchange([&] { return Library->ConsultarSAT(1); }, frame);
    EXPECT_EQ(reply, kChecksum);
    EXPECT_EQ(Library->Code(), 3);
}

// Only the first bytes up to the largest frame are kept; the declared length is cut to 2 MiB and the
// frame they hold lacks its checksum, so the exchange fails cleanly.
TEST_F(SerialSatRawDevice, FloodWithoutAPauseEndsAsAFailureNotACrash)
{
    // One 0x01 byte, then (2 << 20) + (64 << 10) = 2097152 + 65536 bytes of 'B', all written at
    // once.
    std::string flood = "\x01" + std::string((2 << 20) + (64 << 10), 'B');
    auto [sent, reply] = Exchange([&] { return Library->ConsultarSAT(1); }, flood);
    EXPECT_EQ(reply, kChecksum);
    EXPECT_EQ(Library->Code(), 3);
}

} // namespace
