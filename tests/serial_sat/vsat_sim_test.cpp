// The simulator's own pieces: access-key check digit, command-frame reassembly, sale replies.

#include "tools/vsat_sim/cfe_builder.h"
#include "tools/vsat_sim/command_frames.h"
#include "tools/vsat_sim/device.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace vsatsim;

namespace {

// Each case puts non-zero digits at the right end of a 43-digit key. A lone 1 at the right has
// weight 2, and 11 − 2 gives '9'. A 1 second from the right has weight 3 and gives '8'. A 1 ninth
// from the right gives '9' again, so the weights wrap back to 2 after 9. A 6 gives 12, remainder
// 1, which maps to '0'.
TEST(SerialSatVsatSimKey, CheckDigitIsModulo11WithWeightsTwoToNineFromTheRight)
{
    struct TCase {
        std::string digits;
        char expected;
    };
    for (const TCase& c : {TCase{std::string(43, '0'), '0'}, TCase{std::string(42, '0') + "1", '9'},
                           TCase{std::string(41, '0') + "10", '8'}, TCase{std::string(34, '0') + "100000000", '9'},
                           TCase{std::string(42, '0') + "5", '1'}, TCase{std::string(42, '0') + "6", '0'}}) {
        EXPECT_EQ(KeyCheckDigit(c.digits), c.expected) << c.digits;
    }
}

// Builds a frame the way the reader takes it: a fixed four-byte head, the payload length as four
// little-endian bytes, the payload, then a checksum byte. The checksum is the low eight bits of
// the sum of every byte after the first. A non-zero delta shifts the checksum so the frame fails
// its check.
std::string Frame(const std::string& payload, int delta = 0)
{
    std::string frame("\x01\x07\x00\x00", 4);
    auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    frame += payload;
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        sum += static_cast<unsigned char>(frame[i]);
    }
    frame.push_back(static_cast<char>((sum + static_cast<unsigned>(delta)) & 0xFF));
    return frame;
}

void Feed(TCommandReader& reader, const std::string& bytes)
{
    reader.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(SerialSatVsatSimFrames, ReassemblesSplitFramesAndSkipsGarbageAndBadChecksums)
{
    TCommandReader reader;
    TCommandFrame frame;
    std::string good = Frame("000001|ConsultarSAT");
    // One feed holds two junk bytes, a frame whose checksum is off by one, and the first five
    // bytes of a good frame, so Take must report each problem in turn before it asks for more.
    Feed(reader, "zz" + Frame("bad", 1) + good.substr(0, 5));
    EXPECT_EQ(reader.Take(frame), TCommandReader::TOutcome::Garbage);
    EXPECT_EQ(reader.Take(frame), TCommandReader::TOutcome::BadChecksum);
    EXPECT_EQ(reader.Take(frame), TCommandReader::TOutcome::NeedMore);
    Feed(reader, good.substr(5));
    ASSERT_EQ(reader.Take(frame), TCommandReader::TOutcome::Frame);
    EXPECT_EQ(frame.sequence, 7);
    EXPECT_EQ(frame.payload, "000001|ConsultarSAT");
    EXPECT_FALSE(reader.HasPartial());
}

TEST(SerialSatVsatSimDevice, SaleDataThatDoesNotExpandIsRefusedWithTheReason)
{
    TDevice device(TDeviceOptions{});
    // The payload declares five bytes of sale data after the four-byte little-endian length, but
    // "abcde" does not expand, so the reply must carry the 06010 code.
    std::string payload = std::string("000009|EnviarDadosVenda|1|") + std::string("\x05\x00\x00\x00", 4) + "abcde";
    std::string reply = device.Answer(payload).reply;
    EXPECT_EQ(reply.substr(0, 13), "000009|06010|") << reply;
}

TEST(SerialSatVsatSimDevice, CompressedSaleReplyExpandsToThePlainOne)
{
    std::string sale = "<CFe><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>1</CNPJ></ide><emit><CNPJ>08723218000186"
                       "</CNPJ></emit><det nItem=\"1\"><prod><qCom>3</qCom><vUnCom>0.10</vUnCom></prod></det>"
                       "<pgto><MP><vMP>1.00</vMP></MP></pgto></infCFe></CFe>";
    uLongf length = compressBound(sale.size());
    std::string block(length, '\0');
    compress2(reinterpret_cast<Bytef*>(block.data()), &length, reinterpret_cast<const Bytef*>(sale.data()),
              sale.size(), 2);
    block.resize(length);
    std::string payload = "000010|EnviarDadosVenda|1|";
    for (int i = 0; i < 4; ++i) {
        payload.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    payload += block;
    TDeviceOptions options;
    options.compressSaleReply = true;
    std::string reply = TDevice(options).Answer(payload).reply;
    // The literal is split after \xBA because a following 'd' is a hex digit and would be read
    // into the escape.
    std::string head = "000010|06000|0000|Emitido com sucesso + conte\xC3\xBA" "do notas.|||";
    ASSERT_EQ(reply.substr(0, head.size()), head);
    const auto* bytes = reinterpret_cast<const unsigned char*>(reply.data() + head.size());
    // The top byte is widened before the shift by 24 so the shift cannot overflow a promoted int.
    std::size_t declared = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::size_t>(bytes[3]) << 24;
    EXPECT_EQ(declared, reply.size() - head.size() - 4);
    std::string expanded(8192, '\0');
    uLongf expandedLength = expanded.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(expanded.data()), &expandedLength, bytes + 4, declared), Z_OK);
    expanded.resize(expandedLength);
    // Three items at 0.10 must appear as the total 0.30 in the expanded reply.
    EXPECT_NE(expanded.find("|0.30|"), std::string::npos) << expanded;
}

} // namespace
