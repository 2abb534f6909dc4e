/*
 * Checks the bytes the Command builder produces for a request, and the process-wide reply buffer
 * shared by ClearReply, StoreReply, ComposeBusyReply and ReplyBuffer. Bytes copies exactly
 * Length() bytes from Data(), so zero bytes inside a request survive into the compared string. The
 * reply tests call ClearReply before writing because the buffer keeps whatever an earlier test
 * left in it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "network_sat/command.h"
#include "network_sat/reply_buffer.h"

namespace {

using tolmarlink::Command;

std::string Bytes(const Command& command) {
    return std::string(reinterpret_cast<const char*>(command.Data()), command.Length());
}

TEST(TolmarlinkCommand, RequestWithoutFieldsIsTheEightByteHeader) {
    Command command(14);
    ASSERT_TRUE(command.IsValid());
    // The eight header bytes are the message number and then the field count, each a 32-bit
    // little-endian value: 14 becomes 0e 00 00 00, and no fields gives four zero bytes.
    EXPECT_EQ(Bytes(command), std::string("\x0e\0\0\0\0\0\0\0", 8));
}

TEST(TolmarlinkCommand, FieldsAreLengthPrefixedLittleEndianAndCounted) {
    Command command(2);
    command.AddInt(-2);
    command.AddText("ab");
    command.AddTextWithNul("c");
    command.AddText(nullptr);
    EXPECT_EQ(command.FieldCount(), 4);
    // The header takes 8 bytes (message 2, count 4). Each field follows as a 4-byte length and
    // then its bytes: -2 takes 4+4, "ab" 4+2, "c" with its NUL 4+2, and the null text is an empty
    // field of 4, which makes 32 bytes.
    const std::string expected(
        "\x02\0\0\0"
        "\x04\0\0\0"
        "\x04\0\0\0"
        "\xfe\xff\xff\xff"
        "\x02\0\0\0"
        "ab"
        "\x02\0\0\0"
        "c\0"
        "\0\0\0\0",
        8 + 8 + 6 + 6 + 4);
    EXPECT_EQ(Bytes(command), expected);
}

TEST(TolmarlinkCommand, GrowsPastTheFirstKilobyteKeepingEarlierFields) {
    Command command(5);
    const std::string big(5000, 'x');
    command.AddText("first");
    command.AddField(big.size(), big.data());
    command.AddInt(7);
    ASSERT_TRUE(command.IsValid());
    const std::string bytes = Bytes(command);
    // Offsets follow from the layout: "first" starts at 12, after the header and its length; the
    // 5000-byte field starts at 8+4+5+4 = 21; the int fills the last four bytes.
    ASSERT_EQ(bytes.size(), 8u + 4 + 5 + 4 + big.size() + 4 + 4);
    EXPECT_EQ(bytes.substr(12, 5), "first");
    EXPECT_EQ(bytes.substr(8 + 4 + 5 + 4, big.size()), big);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x07\0\0\0", 4));
}

struct TBusyCase {
    int session;
    int family;
    const char* expected;
};

// Lets gtest print a failing parameter as session/family instead of a raw byte dump.
void PrintTo(const TBusyCase& value, std::ostream* out) {
    *out << value.session << "/" << value.family;
}

class TolmarlinkBusyReply : public ::testing::TestWithParam<TBusyCase> {};

TEST_P(TolmarlinkBusyReply, ComposedFromSessionAndFamily) {
    tolmarlink::ClearReply();
    tolmarlink::ComposeBusyReply(GetParam().session, GetParam().family);
    EXPECT_STREQ(tolmarlink::ReplyBuffer(), GetParam().expected);
}

// The session is written in six characters, zero padded after any minus sign, and wider numbers
// are not cut. The family follows as two digits before 098, and families 6 and 7 carry an extra
// empty field before the message.
INSTANTIATE_TEST_SUITE_P(
    Families, TolmarlinkBusyReply,
    ::testing::Values(TBusyCase{123, 8, "000123|08098|SAT em processamento. Tente Novamente.||"},
                      TBusyCase{123, 6, "000123|06098||SAT em processamento. Tente Novamente.||"},
                      TBusyCase{9, 7, "000009|07098||SAT em processamento. Tente Novamente.||"},
                      TBusyCase{0, 4, "000000|04098|SAT em processamento. Tente Novamente.||"},
                      TBusyCase{-5, 18, "-00005|18098|SAT em processamento. Tente Novamente.||"},
                      TBusyCase{1234567, 10, "1234567|10098|SAT em processamento. Tente Novamente.||"}));

TEST(TolmarlinkReplyBuffer, ClearingLeavesNothingOfALongerReplyBehind) {
    const std::string longReply(100000, 'L');
    tolmarlink::StoreReply(longReply.data(), longReply.size());
    tolmarlink::ClearReply();
    tolmarlink::StoreReply("short", 5);
    const char* buffer = tolmarlink::ReplyBuffer();
    EXPECT_STREQ(buffer, "short");
    // Every byte up to the old reply's length must be zero, not just the one after "short", so
    // ClearReply has to wipe more than the first byte.
    for (std::size_t i = 5; i <= longReply.size(); ++i) {
        ASSERT_EQ(buffer[i], '\0') << "stale byte at " << i;
    }
}

TEST(TolmarlinkReplyBuffer, AnAnswerLongerThanTheBufferKeepsItsHeadAndStaysTerminated) {
    std::string huge(tolmarlink::kMaxReplyLength + 10, 'h');
    // The last byte that fits is marked, so the check shows that the head was kept up to the limit
    // and that the terminator sits right after it.
    huge[tolmarlink::kMaxReplyLength - 1] = 'E';
    tolmarlink::ClearReply();
    tolmarlink::StoreReply(huge.data(), huge.size());
    const char* buffer = tolmarlink::ReplyBuffer();
    EXPECT_EQ(buffer[tolmarlink::kMaxReplyLength - 1], 'E');
    EXPECT_EQ(buffer[tolmarlink::kMaxReplyLength], '\0');
    // Clears again so the next test starts from an empty buffer.
    tolmarlink::ClearReply();
}

}  // namespace
