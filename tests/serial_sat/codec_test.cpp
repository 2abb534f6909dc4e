/*
 * Unit tests for the serial SAT codec. BuildFrame must produce exact command frames, and
 * DecodeFrame classifies a device reply by its first byte. ScanReply pulls the code and message
 * fields out of a reply. ExpandCompressedBlock inflates a zlib block after the sixth bar in place,
 * and CutRefusedSale truncates refused sales. TRxAccumulator delivers bytes through the Record
 * callback only after a silence. DrawSessionNumber adds the millisecond to a generator draw and
 * avoids numbers in its history.
 */
#include "serial_sat/frame_codec.h"
#include "serial_sat/library_state.h"
#include "serial_sat/reply_scan.h"
#include "serial_sat/rx_accumulator.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vexorlink;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Builds a device data frame: control byte 0x01, eight header bytes, a little-endian 32-bit
// length, the payload, then a checksum byte. The checksum is the sum of every byte after the
// control byte, modulo 256. For "1|08000|ok" that gives 13 + 10 + 1 = 24 bytes. A nonzero
// checksumDelta shifts the checksum to make it wrong.
std::vector<std::uint8_t> DataFrameBytes(const std::string& payload, int checksumDelta = 0)
{
    std::vector<std::uint8_t> frame = {0x01, 9, 8, 7, 6, 5, 4, 3, 2};
    auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        frame.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        sum += frame[i];
    }
    frame.push_back(static_cast<std::uint8_t>(sum + static_cast<unsigned>(checksumDelta)));
    return frame;
}

TEST(SerialSatCodec, FirstConsultarSatFrameIsByteExact)
{
    std::vector<std::uint8_t> payload = Bytes("000001|ConsultarSAT");
    // With a 19-byte payload and an expected 28-byte frame, kCommandOverhead is 9: an 8-byte
    // header plus the checksum.
    std::vector<std::uint8_t> frame(payload.size() + kCommandOverhead);
    ASSERT_EQ(BuildFrame(0, payload.data(), payload.size(), frame.data()), 28u);
    // Command layout: 0x01, sequence bytes, little-endian length 0x13, the ASCII payload, then the
    // checksum 0x53.
    std::vector<std::uint8_t> expected = {0x01, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x30, 0x30,
                                          0x30, 0x30, 0x30, 0x31, 0x7C, 0x43, 0x6F, 0x6E, 0x73, 0x75,
                                          0x6C, 0x74, 0x61, 0x72, 0x53, 0x41, 0x54, 0x53};
    EXPECT_EQ(frame, expected);
}

TEST(SerialSatCodec, CommandChecksumCoversSequenceLengthAndPayloadModulo256)
{
    std::vector<std::uint8_t> payload(300, 0xFF);
    std::vector<std::uint8_t> frame(payload.size() + kCommandOverhead);
    BuildFrame(0xAB, payload.data(), payload.size(), frame.data());
    // 300 is 0x012C, stored low byte first at bytes 4 and 5. The checksum adds the sequence, both
    // nonzero length bytes and all 300 payload bytes, keeping the low eight bits.
    unsigned sum = 0xAB + 0x2C + 0x01;
    for (std::uint8_t b : payload) {
        sum += b;
    }
    EXPECT_EQ(frame[4], 0x2C);
    EXPECT_EQ(frame[5], 0x01);
    EXPECT_EQ(frame.back(), static_cast<std::uint8_t>(sum));
}

struct TDecodeCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TDecodeResult result;
    std::string payload;

    // Lets the test runner print a failing case by its name instead of its byte vector.
    friend void PrintTo(const TDecodeCase& c, std::ostream* os) { *os << c.name; }
};

class SerialSatDecode : public testing::TestWithParam<TDecodeCase> {};

// The first byte decides the result: 0x01 is data, 0x06 ack, 0x11 xon, 0x15 nak, 0x16 syn, and
// anything else is an unknown control. A data frame cut anywhere reads as a checksum error that
// carries whatever payload was delivered. For example, 18 of 24 bytes leave the 13-byte header
// plus "1|080".
TEST_P(SerialSatDecode, DecodesFromTheFirstByte)
{
    const TDecodeCase& c = GetParam();
    TDecodedFrame decoded = DecodeFrame(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(decoded.result, c.result);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.payload), decoded.payloadLength), c.payload);
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> bytes, std::size_t keep)
{
    bytes.resize(keep);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialSatDecode,
    testing::Values(TDecodeCase{"valid", DataFrameBytes("1|08000|ok"), kDecodedData, "1|08000|ok"},
                    TDecodeCase{"empty_payload", DataFrameBytes(""), kDecodedData, ""},
                    TDecodeCase{"bad_checksum", DataFrameBytes("1|08000|ok", 1), kDecodedChecksumError,
                                "1|08000|ok"},
                    TDecodeCase{"ack", {0x06}, kDecodedAck, ""},
                    TDecodeCase{"xon", {0x11, 0x00}, kDecodedXon, ""},
                    TDecodeCase{"nak", {0x15}, kDecodedNak, ""},
                    TDecodeCase{"syn", {0x16}, kDecodedSyn, ""},
                    TDecodeCase{"unknown", {0x7F, 0x01}, kDecodedUnknownControl, ""},
                    TDecodeCase{"ack_hides_following_frame", Join({0x06}, DataFrameBytes("1|08000|ok")),
                                kDecodedAck, ""},
                    TDecodeCase{"missing_checksum", Truncated(DataFrameBytes("1|08000|ok"), 23),
                                kDecodedChecksumError, "1|08000|ok"},
                    TDecodeCase{"half_payload", Truncated(DataFrameBytes("1|08000|ok"), 18), kDecodedChecksumError,
                                "1|080"},
                    TDecodeCase{"header_only", Truncated(DataFrameBytes("1|08000|ok"), 5), kDecodedChecksumError,
                                ""},
                    TDecodeCase{"control_only", {0x01}, kDecodedChecksumError, ""}),
    [](const testing::TestParamInfo<TDecodeCase>& p) { return std::string(p.param.name); });

TEST(SerialSatCodec, DeclaredLengthAboveTwoMebibytesIsCutAndReadOnlyAsFarAsDelivered)
{
    // The length bytes at positions 9 to 12 declare 0x7FFFFFFF. The decoder keeps that value as
    // originalLength, caps declaredLength at kMaxPayload, sets truncated, and takes only the two
    // bytes actually present.
    std::vector<std::uint8_t> frame = {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'};
    TDecodedFrame decoded = DecodeFrame(frame.data(), frame.size());
    EXPECT_TRUE(decoded.truncated);
    EXPECT_EQ(decoded.originalLength, 0x7FFFFFFFu);
    EXPECT_EQ(decoded.declaredLength, kMaxPayload);
    EXPECT_EQ(decoded.payloadLength, 2u);
    EXPECT_EQ(decoded.result, kDecodedChecksumError);
}

struct TScanCase {
    const char* name;
    const char* reply;
    bool longScan;
    bool ok;
    const char* code;
    const char* message;

    friend void PrintTo(const TScanCase& c, std::ostream* os) { *os << c.name; }
};

class SerialSatScan : public testing::TestWithParam<TScanCase> {};

// By the cases, the short scan needs nonempty fields 0, 1 and 2 and returns fields 1 and 2 as code
// and message. The long scan needs nonempty fields 1, 2 and 3 and returns fields 1 and 3. A
// 34-digit code is cut to 27 characters so it fits the 28-byte buffer with its terminator.
TEST_P(SerialSatScan, ReadsTheFieldsItTouches)
{
    const TScanCase& c = GetParam();
    char code[28] = {};
    char message[64] = {};
    EXPECT_EQ(ScanReply(c.reply, c.longScan, TScanFields{code, sizeof code, message, sizeof message}), c.ok);
    if (c.ok) {
        EXPECT_STREQ(code, c.code);
        EXPECT_STREQ(message, c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialSatScan,
    testing::Values(TScanCase{"short", "000123|08000|SAT em operacao||", false, true, "08000", "SAT em operacao"},
                    TScanCase{"three_fields_no_bar", "1|08000|ok", false, true, "08000", "ok"},
                    TScanCase{"empty_third", "1|08000||x|", false, false, "", ""},
                    TScanCase{"empty_session", "|08000|ok", false, false, "", ""},
                    TScanCase{"empty_code", "1||ok", false, false, "", ""},
                    TScanCase{"two_fields", "1|08000", false, false, "", ""},
                    TScanCase{"empty_text", "", false, false, "", ""},
                    TScanCase{"long", "1|06000|0000|Emitido|||QUJD", true, true, "06000", "Emitido"},
                    TScanCase{"long_empty_fourth", "1|06000|0000||||", true, false, "", ""},
                    TScanCase{"long_empty_third", "1|06000||Emitido|", true, false, "", ""},
                    TScanCase{"long_code_cut", "1|0123456789012345678901234567890123|x|msg", true, true,
                              "012345678901234567890123456", "msg"}),
    [](const testing::TestParamInfo<TScanCase>& p) { return std::string(p.param.name); });

// Appends to the head a little-endian four-byte compressed length and then the zlib block of
// `rest` at level 6, which is the layout ExpandCompressedBlock looks for after the sixth bar.
std::string CompressedSaleReply(const std::string& head, const std::string& rest)
{
    uLongf length = compressBound(rest.size());
    std::string block(length, '\0');
    compress2(reinterpret_cast<Bytef*>(block.data()), &length, reinterpret_cast<const Bytef*>(rest.data()),
              rest.size(), 6);
    block.resize(length);
    std::string reply = head;
    for (int i = 0; i < 4; ++i) {
        reply.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    return reply + block;
}

struct TExpandCase {
    const char* name;
    std::string received;
    bool expanded;
    std::string expected;

    friend void PrintTo(const TExpandCase& c, std::ostream* os) { *os << c.name; }
};

class SerialSatExpand : public testing::TestWithParam<TExpandCase> {};

// zlib's uncompress is passed in as the inflater. A block that inflates replaces the bytes after
// the sixth bar with its text. A zero length, plain text, only five bars or nothing after the
// sixth bar leave the reply alone and return false. std::string(reply) stops at the first NUL, so
// the zero_length case compares only the text before the length bytes.
TEST_P(SerialSatExpand, ReplacesOnlyABlockThatExpands)
{
    const TExpandCase& c = GetParam();
    static char reply[4096];
    static unsigned char scratch[4096];
    std::memset(reply, 0, sizeof reply);
    // Zeroing first keeps the C string terminated after every case's bytes, because the static
    // buffer is shared across cases.
    std::memcpy(reply, c.received.data(), c.received.size());
    EXPECT_EQ(ExpandCompressedBlock(reply, c.received.size(), sizeof reply, uncompress, scratch, sizeof scratch),
              c.expanded);
    EXPECT_EQ(std::string(reply), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialSatExpand,
    testing::Values(
        TExpandCase{"compressed", CompressedSaleReply("1|06000|0000|ok|||", "QUJD|20260101|CFe1|7.00||sig"), true,
                    "1|06000|0000|ok|||QUJD|20260101|CFe1|7.00||sig"},
        TExpandCase{"zero_length", std::string("1|06000|0000|ok|||\0\0\0\0", 22), false, "1|06000|0000|ok|||"},
        TExpandCase{"plain_text_kept", "1|06000|0000|ok|||QUJDRA==|20260101|CFe1", false,
                    "1|06000|0000|ok|||QUJDRA==|20260101|CFe1"},
        TExpandCase{"five_bars", "1|06010|1999|erro|0|", false, "1|06010|1999|erro|0|"},
        TExpandCase{"nothing_after_sixth", "1|06000|0000|ok|||", false, "1|06000|0000|ok|||"}),
    [](const testing::TestParamInfo<TExpandCase>& p) { return std::string(p.param.name); });

TEST(SerialSatExpand, OutputIsBoundedByTheRoomLeftInTheReply)
{
    // 3000 inflated bytes cannot fit in the 1024-byte reply, so expansion is refused and the
    // 18-byte head stays as it was.
    std::string big(3000, 'x');
    std::string received = CompressedSaleReply("1|06000|0000|ok|||", big);
    static char reply[1024];
    static unsigned char scratch[4096];
    std::memset(reply, 0, sizeof reply);
    std::memcpy(reply, received.data(), received.size());
    EXPECT_FALSE(ExpandCompressedBlock(reply, received.size(), sizeof reply, uncompress, scratch, sizeof scratch));
    EXPECT_EQ(std::string(reply, 18), "1|06000|0000|ok|||");
}

struct TCutCase {
    const char* reply;
    const char* code;
    const char* expected;

    friend void PrintTo(const TCutCase& c, std::ostream* os) { *os << c.reply; }
};

class SerialSatCut : public testing::TestWithParam<TCutCase> {};

// In these cases 06000 and 07000 are left whole, while 06010, 06999 and the non-numeric 6001x lose
// the sixth bar and everything after it. If the reply has no sixth bar it stays the same.
TEST_P(SerialSatCut, CutsRefusedSalesAtTheSixthBar)
{
    char reply[128];
    // CutRefusedSale edits in place, so the literal is first copied into a writable buffer.
    std::snprintf(reply, sizeof reply, "%s", GetParam().reply);
    CutRefusedSale(reply, GetParam().code);
    EXPECT_STREQ(reply, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialSatCut,
                         testing::Values(TCutCase{"1|06010|1999|e|0|r|extra", "06010", "1|06010|1999|e|0|r"},
                                         TCutCase{"1|06010|1999|e|0|r", "06010", "1|06010|1999|e|0|r"},
                                         TCutCase{"1|06000|0000|ok|||B64|x", "06000", "1|06000|0000|ok|||B64|x"},
                                         TCutCase{"1|07000|0000|ok|||B64|x", "07000", "1|07000|0000|ok|||B64|x"},
                                         TCutCase{"1|06999|1|e|||x", "06999", "1|06999|1|e||"},
                                         TCutCase{"1|6001x|1|e|||x", "6001x", "1|6001x|1|e||"}));

// Record is a plain function with no context, so deliveries collect in this global. Each receive
// test clears it first.
std::vector<std::vector<std::uint8_t>> Deliveries;

void Record(const std::uint8_t* bytes, std::size_t count)
{
    Deliveries.emplace_back(bytes, bytes + count);
}

TEST(SerialSatRx, DeliversOnlyAfterMoreThan105MsOfSilence)
{
    Deliveries.clear();
    static std::uint8_t buffer[64];
    TRxAccumulator rx(buffer, sizeof buffer, Record);
    // Silence is counted from the last Append. At 1105, 105 ms after 1000, nothing is delivered
    // and one millisecond remains. The second Append restarts the count, so delivery comes at 1211
    // (106 ms) as one "abcde". After that, MsUntilDue reports -1 because nothing is pending.
    rx.Append(reinterpret_cast<const std::uint8_t*>("abc"), 3, 1000);
    rx.DeliverIfSilent(1105);
    EXPECT_TRUE(Deliveries.empty());
    EXPECT_EQ(rx.MsUntilDue(1105), 1);
    rx.Append(reinterpret_cast<const std::uint8_t*>("de"), 2, 1105);
    rx.DeliverIfSilent(1210);
    EXPECT_TRUE(Deliveries.empty());
    rx.DeliverIfSilent(1211);
    ASSERT_EQ(Deliveries.size(), 1u);
    EXPECT_EQ(std::string(Deliveries[0].begin(), Deliveries[0].end()), "abcde");
    EXPECT_EQ(rx.MsUntilDue(1211), -1);
}

TEST(SerialSatRx, FloodBeyondTheBufferYieldsOneBoundedDelivery)
{
    Deliveries.clear();
    static std::uint8_t buffer[16];
    TRxAccumulator rx(buffer, sizeof buffer, Record);
    std::vector<std::uint8_t> chunk(10, 'x');
    for (int i = 0; i < 5; ++i) {
        // Fifty bytes go into a 16-byte buffer, and the last Append at 1004 starts the silence.
        // 1104 is only 100 ms later, 1110 delivers exactly 16 bytes, and the later 'y' arrives as
        // a separate delivery, so the buffer starts empty after each delivery.
        rx.Append(chunk.data(), chunk.size(), 1000 + i);
    }
    rx.DeliverIfSilent(1104);
    EXPECT_TRUE(Deliveries.empty());
    rx.DeliverIfSilent(1110);
    ASSERT_EQ(Deliveries.size(), 1u);
    EXPECT_EQ(Deliveries[0].size(), 16u);
    rx.Append(reinterpret_cast<const std::uint8_t*>("y"), 1, 2000);
    rx.DeliverIfSilent(2200);
    ASSERT_EQ(Deliveries.size(), 2u);
    EXPECT_EQ(Deliveries[1], std::vector<std::uint8_t>{'y'});
}

TEST(SerialSatSession, FirstDrawOfAFreshGeneratorAtMillisecondZeroIs346)
{
    std::uint32_t state = 1;
    TSessionHistory history{};
    // The result is the millisecond plus the generator's value: 0 + 346, and with a fresh state
    // 999 + 346 = 1345.
    EXPECT_EQ(DrawSessionNumber(0, state, history), 346);
    std::uint32_t again = 1;
    TSessionHistory other{};
    EXPECT_EQ(DrawSessionNumber(999, again, other), 1345);
}

TEST(SerialSatSession, NumberInHistoryIsDrawnAgainWithTheSameMilliseconds)
{
    std::uint32_t state = 1;
    int first = NextRandom(state);
    int second = NextRandom(state);
    TSessionHistory history{};
    // Slot 57 holds the first candidate, so the lookup covers the whole history array, not just
    // the last slot. The second draw with the same millisecond is taken and stored at numbers[0],
    // and next advances to 1.
    history.numbers[57] = 10 + first;
    std::uint32_t fresh = 1;
    EXPECT_EQ(DrawSessionNumber(10, fresh, history), 10 + second);
    EXPECT_EQ(history.numbers[0], 10 + second);
    EXPECT_EQ(history.next, 1);
}

TEST(SerialSatSession, NeverRepeatsAnyOfTheLastHundredAndNoZeroBeforeThem)
{
    // Checks 5000 draws from a zeroed history against the range 0 to 33766 and against the
    // previous 100 numbers. A zero is excluded in the first 100 draws.
    std::uint32_t state = 12345;
    TSessionHistory history{};
    std::vector<int> drawn;
    for (int i = 0; i < 5000; ++i) {
        int n = DrawSessionNumber(0, state, history);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 33766);
        if (i < 100) {
            ASSERT_NE(n, 0) << "draw " << i;
        }
        for (std::size_t back = 1; back <= 100 && back <= drawn.size(); ++back) {
            ASSERT_NE(n, drawn[drawn.size() - back]) << "draw " << i;
        }
        drawn.push_back(n);
    }
}

} // namespace
