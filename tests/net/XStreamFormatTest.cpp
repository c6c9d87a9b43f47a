/*
 * Pins down the X-stream format at the level of bits and bytes, below the muxer and splitter. The
 * bit writer and reader are tested first, since compact headers are built from them; then come the
 * 32-byte record header, the media type inside a record and the compact header. Most tests encode
 * a value, compare the exact layout and decode it again. Others damage or shorten the bytes and
 * expect a definite refusal.
 */
#include "media/stage/MediaStageInterfaces.h"
#include "net/xstream/PacketBits.h"
#include "net/xstream/XStreamFormat.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellar {
namespace {

// The writer's bytes come from the services' allocator.
class PacketBitsTest : public testing::ServicesFixture { };
class XStreamCompactHeaderTest : public testing::ServicesFixture { };

// Copies the bytes, so the result stays valid when the writer is reset or reused.
std::vector<uint8_t> Bytes(const PacketBitWriter& writer)
{
    return std::vector<uint8_t>(writer.data(), writer.data() + writer.size());
}

// The bits of a writer in the order written.
std::vector<int> Bits(const PacketBitWriter& writer)
{
    std::vector<int> bits;
    // Bit i sits in byte i / 8 at position i % 8: bit 9 is the second lowest bit of byte 1.
    for (int32_t i = 0; i < writer.bitCount(); ++i)
        bits.push_back((writer.data()[i / 8] >> (i % 8)) & 1);
    return bits;
}

TEST_F(PacketBitsTest, FieldsGoLowestBitFirst)
{
    PacketBitWriter writer;
    writer.WriteBits(2, 4);
    EXPECT_EQ(Bytes(writer), std::vector<uint8_t>({0x02}));
    EXPECT_EQ(writer.bitCount(), 4);
    // Any nonzero value writes a single 1 bit. Bit 4 turns 0x02 into 0x12; writing 7 unmasked
    // would have given 0x72.
    writer.WriteBit(7);
    EXPECT_EQ(Bytes(writer), std::vector<uint8_t>({0x12}));
}

TEST_F(PacketBitsTest, GroupedIntegersRoundTrip)
{
    struct Case {
        int32_t value;
        bool isSigned;
        int32_t width;
        std::vector<int> bits;
    };
    // Each group holds width bits, lowest first, then a bit telling whether another group follows.
    // With width 7, 300 is 2 * 128 + 44: group 44, a 1, group 2, a 0. With width 1, 5 becomes 1,1
    // 0,1 1,0. Signed values start with a sign bit, 1 for zero or above and 0 for negative,
    // followed by the magnitude, so -3 is 0 and then 3.
    const Case cases[] = {
        {300, false, 7, {0, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
        {0, false, 1, {0, 0}},
        {5, false, 1, {1, 1, 0, 1, 1, 0}},
        {-3, true, 7, {0, 1, 1, 0, 0, 0, 0, 0, 0}},
        {0, true, 7, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        PacketBitWriter writer;
        if (c.isSigned)
            writer.WriteVarInt(c.value, c.width);
        else
            writer.WriteVarUInt(uint32_t(c.value), c.width);
        EXPECT_EQ(Bits(writer), c.bits) << c.value;

        PacketBitReader reader;
        reader.Init(writer.data(), writer.size());
        // Start values that no case uses, so a read that stores nothing is noticed, even where the
        // expected value is 0.
        int32_t back = -99;
        uint32_t unsignedBack = 99;
        EXPECT_EQ(c.isSigned ? reader.ReadVarInt(&back, c.width) : reader.ReadVarUInt(&unsignedBack, c.width), 1);
        EXPECT_EQ(c.isSigned ? back : int32_t(unsignedBack), c.value);
    }
    PacketBitWriter writer;
    writer.WriteVarUInt(300, 7);
    EXPECT_EQ(Bytes(writer), std::vector<uint8_t>({0xAC, 0x02}));
    writer.Reset();
    // The magnitude 2^31 does not fit a positive int32_t, so both directions must handle it as
    // unsigned.
    writer.WriteVarInt(std::numeric_limits<int32_t>::min(), 7);
    PacketBitReader reader;
    reader.Init(writer.data(), writer.size());
    int32_t smallest = 0;
    EXPECT_EQ(reader.ReadVarInt(&smallest, 7), 1);
    EXPECT_EQ(smallest, std::numeric_limits<int32_t>::min());
}

TEST_F(PacketBitsTest, CheckCountsOnlyConsumedBitsAndPositionsRoundUp)
{
    // Bits are consumed in steps of 1, 7, 1 and 3, twelve in total. BytesUsed counts a started
    // byte as used, hence 1 after the first bit and 2 after the ninth.
    const uint8_t data[] = {0x2B, 0xF7};
    PacketBitReader reader;
    reader.Init(data, 2);
    EXPECT_EQ(reader.BytesUsed(), 0);
    uint32_t value;
    reader.ReadBits(&value, 1);
    EXPECT_EQ(reader.BytesUsed(), 1);
    reader.ReadBits(&value, 7);
    EXPECT_EQ(reader.BytesUsed(), 1);
    reader.ReadBits(&value, 1);
    EXPECT_EQ(reader.BytesUsed(), 2);
    reader.ReadBits(&value, 3);
    uint32_t check = 99;
    // The upper four bits of 0xF7 are still unread and must not enter the check. The writer below
    // holds just the twelve consumed bits and arrives at the same 4, stored as the high half of
    // 0x47.
    EXPECT_EQ(reader.ComputeCheck(&check), 1);
    EXPECT_EQ(check, 4u);

    PacketBitWriter writer;
    writer.WriteBits(0x2B, 8);
    writer.WriteBits(0x7, 4);
    writer.WriteCheck();
    EXPECT_EQ(Bytes(writer), std::vector<uint8_t>({0x2B, 0x47}));
}

TEST_F(PacketBitsTest, ReadingPastTheEndKeepsWhatArrived)
{
    const uint8_t data[] = {0xC0};
    PacketBitReader reader;
    reader.Init(data, 1);
    uint32_t value;
    // Takes the six zero bits of 0xC0 and leaves two set bits. The request for four then fails,
    // but still delivers those two as 3.
    reader.ReadBits(&value, 6);
    EXPECT_EQ(reader.ReadBits(&value, 4), 0);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(reader.AtEnd(), 1);
    uint8_t bit = 1;
    EXPECT_EQ(reader.ReadBit(&bit), 0);
    EXPECT_EQ(bit, 0);
    uint32_t grouped = 0;
    EXPECT_EQ(reader.ReadVarUInt(&grouped, 7), 0);
}

TEST(XStreamRecordTest, HeaderChecksAndPadding)
{
    // Records are padded to multiples of 16: 49 rises to 64, while 48 already fits.
    EXPECT_EQ(PaddedRecordSize(49), 64);
    EXPECT_EQ(PaddedRecordSize(48), 48);

    uint8_t header[32];
    WriteRecordHeader(header, XStreamGuid::Sample, 100);
    EXPECT_EQ(header[0], 0xb0);
    EXPECT_EQ(header[15], 0xd3);
    uint32_t sum = 0;
    // The sum covers the first five words, that is the 16-byte type and the word after it, and
    // wraps modulo 2^32.
    for (int i = 0; i < 5; ++i)
        sum += LoadLE32(header + 4 * i);
    EXPECT_EQ(LoadLE32(header + 20), sum);
    EXPECT_EQ(CheckRecordHeader(header, XStreamLayout::DefaultRecordLimit), 100);

    struct Case {
        const char* name;
        int offset;
        uint32_t value;
    };
    // The words at 24 and 28 lie outside the sum, so each needs a comparison of its own. Every
    // case starts from a fresh copy, so one damaged word alone causes the refusal.
    const Case damaged[] = {
        {"sum", 20, sum + 1},
        {"sync word", 24, 0xAE4E6620},
        {"constant", 28, 3381},
    };
    for (const Case& c : damaged) {
        uint8_t bad[32];
        std::copy(header, header + 32, bad);
        StoreLE32(bad + c.offset, c.value);
        EXPECT_EQ(CheckRecordHeader(bad, XStreamLayout::DefaultRecordLimit), -1) << c.name;
    }
    // These headers carry a correct sum, so the size itself must be refused: below the 32 header
    // bytes, above the limit, or negative when read as int32_t.
    for (uint32_t size : {0u, 31u, 0x7FFFFFF0u, 0x80000000u, uint32_t(XStreamLayout::DefaultRecordLimit) + 1}) {
        WriteRecordHeader(header, XStreamGuid::End, size);
        EXPECT_EQ(CheckRecordHeader(header, XStreamLayout::DefaultRecordLimit), -1) << size;
    }
    // A record of nothing but its header is the smallest valid one.
    WriteRecordHeader(header, XStreamGuid::End, 32);
    EXPECT_EQ(CheckRecordHeader(header, XStreamLayout::DefaultRecordLimit), 32);
}

TEST(XStreamRecordTest, MediaTypeFormatBlockMustLieInsideTheRecord)
{
    // 120 fixed bytes and 10 format bytes. The block's size is stored at byte 112 and its offset,
    // counted from the start of the record, at 116.
    std::vector<uint8_t> record(130, 0);
    MediaTypeRecord type {};
    type.majortype = Guid::Make(0x73647561, 0, 0x10, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71);
    uint8_t format[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    type.cbFormat = 10;
    type.pbFormat = format;
    EncodeMediaType(record.data() + XStreamLayout::MediaTypeOffset, type);
    std::copy(format, format + 10, record.begin() + 120);
    MediaTypeRecord back {};
    ASSERT_TRUE(DecodeMediaType(record.data(), 130, back));
    EXPECT_TRUE(back.majortype == type.majortype);
    EXPECT_EQ(back.cbFormat, 10u);
    // The decoded pointer refers into the record and is no copy, so it is valid only as long as
    // the record's bytes are.
    EXPECT_EQ(back.pbFormat, record.data() + 120);

    // 129 bytes cut off the last format byte; 119 do not even hold the fixed part.
    EXPECT_FALSE(DecodeMediaType(record.data(), 129, back));
    EXPECT_FALSE(DecodeMediaType(record.data(), 119, back));
    // As a signed number this offset is -16, and -16 + 10 would pass a plain comparison with 130.
    StoreLE32(record.data() + 116, 0xFFFFFFF0u);
    EXPECT_FALSE(DecodeMediaType(record.data(), 130, back));
    // Restores the offset so that the size alone is wrong next. 120 + 0xFFFFFFFF wraps to 119 in
    // 32 bits, which would seem to fit.
    StoreLE32(record.data() + 116, 120);
    StoreLE32(record.data() + 112, 0xFFFFFFFFu);
    EXPECT_FALSE(DecodeMediaType(record.data(), 130, back));
}

CompactHeader Timed(uint32_t stream, uint32_t length, uint32_t flags, bool absolute, int64_t ms)
{
    CompactHeader header;
    header.stream = stream;
    header.length = length;
    header.flags = flags;
    header.absolute = absolute;
    header.ms = ms;
    return header;
}

TEST_F(XStreamCompactHeaderTest, FlagFormsTimesAndChecks)
{
    using namespace XStreamFlags;
    struct Case {
        const char* name;
        uint32_t streamFlags;
        CompactHeader header;
        uint32_t arrivingFlags;
    };
    // The flags change in the first case alone: 0x45 loses 0x40 and arrives as 0x05. The two
    // extended times need more than 32 bits, and the negative ones check sign extension.
    const Case cases[] = {
        {"short form drops 64 beside 4", Compressed | Type2, Timed(3, 700, 0x45, true, 1234), 0x05},
        {"long form keeps the word", Compressed | Type2, Timed(1, 0, 0x10, false, -40), 0x10},
        {"no type2, droppable", Compressed, Timed(0, 5, 0x40, false, 12), 0x40},
        {"extended2 time", Compressed | Extended2, Timed(2, 1, 0x04, true, (int64_t(1) << 40) + 7), 0x04},
        {"extended time", Compressed | Extended, Timed(2, 1, 0, true, -(int64_t(1) << 44)), 0},
        {"negative 32-bit time", Compressed, Timed(9, 1, 0, true, -5), 0},
    };
    for (const Case& c : cases) {
        PacketBitWriter writer;
        EncodeCompactHeader(writer, c.streamFlags, c.header);
        CompactHeader back;
        ASSERT_EQ(DecodeCompactHeader(writer.data(), writer.size(), c.streamFlags, back), CompactParse::Complete) << c.name;
        EXPECT_EQ(back.stream, c.header.stream) << c.name;
        EXPECT_EQ(back.length, c.header.length) << c.name;
        EXPECT_EQ(back.flags, c.arrivingFlags) << c.name;
        // A header flagged NoTime carries no time, so there is nothing to compare.
        if (!(c.arrivingFlags & SampleFlags::NoTime)) {
            EXPECT_EQ(back.absolute, c.header.absolute) << c.name;
            EXPECT_EQ(back.ms, c.header.ms) << c.name;
        }
        EXPECT_EQ(back.headerBytes, writer.size()) << c.name;
        // Every shorter prefix, including zero bytes, must ask for more data instead of being
        // rejected, because a header may arrive in pieces.
        for (int32_t cut = 0; cut < writer.size(); ++cut)
            EXPECT_EQ(DecodeCompactHeader(writer.data(), cut, c.streamFlags, back), CompactParse::Incomplete) << c.name;
    }
}

TEST_F(XStreamCompactHeaderTest, BitLayouts)
{
    PacketBitWriter writer;
    // Without type2: flags 1 travel as 1, 0, then the bit for 64; no time; the check.
    EncodeCompactHeader(writer, XStreamFlags::Compressed, Timed(0, 0, SampleFlags::NoTime, false, 0));
    const std::vector<int> bits = Bits(writer);
    // 4 bits of mark, 2 for stream 0, 8 for length 0, 3 for the flags and 4 for the check make 21.
    // The writer is reused below without Reset, so encoding has to start it afresh.
    ASSERT_EQ(bits.size(), 4u + 2 + 8 + 3 + 4);
    EXPECT_EQ(std::vector<int>(bits.begin() + 14, bits.begin() + 17), std::vector<int>({1, 0, 0}));

    // Extended2: 2^40 ms is 32 zero bits, then 256 in 19 bits.
    EncodeCompactHeader(writer, XStreamFlags::Compressed | XStreamFlags::Type2 | XStreamFlags::Extended2,
        Timed(0, 0, 0, true, int64_t(1) << 40));
    const std::vector<int> timed = Bits(writer);
    // Mark 4, stream 2, length 8, flags 4 and the absolute bit: the time starts at bit 19. Its 51
    // bits reach the end, so no check follows in this form.
    const size_t timeStart = 4 + 2 + 8 + 4 + 1;
    ASSERT_EQ(timed.size(), timeStart + 51);
    std::vector<int> expected(51, 0);
    // 2^40 is 256 * 2^32, so the set bit is bit 8 of the upper part, at index 40.
    expected[32 + 8] = 1;
    EXPECT_EQ(std::vector<int>(timed.begin() + timeStart, timed.end()), expected);

    // Stream numbers cost two bits per group of one bit.
    for (auto [stream, cost] : {std::pair {0u, 2}, std::pair {5u, 6}}) {
        // Stream 5 is binary 101, three groups and thus 6 bits. Flag value 1 leaves out the time,
        // so the totals are 18 and 22 bits.
        EncodeCompactHeader(writer, XStreamFlags::Compressed | XStreamFlags::Type2, Timed(stream, 0, 1, false, 0));
        EXPECT_EQ(writer.bitCount(), 4 + cost + 8 + 1 + 3) << stream;
    }
}

TEST_F(XStreamCompactHeaderTest, WrongMarkOrCheckIsNotCompact)
{
    PacketBitWriter writer;
    EncodeCompactHeader(writer, XStreamFlags::Compressed, Timed(1, 10, 0, true, 99));
    std::vector<uint8_t> bytes = Bytes(writer);
    CompactHeader back;
    // A bit of the time field: the check no longer matches.
    bytes[3] ^= 0x10;
    EXPECT_EQ(DecodeCompactHeader(bytes.data(), int32_t(bytes.size()), XStreamFlags::Compressed, back),
        CompactParse::NotCompact);
    // The start of a full record. Two bytes must be enough to tell it from a compact header, so
    // the answer is not Incomplete.
    const uint8_t recordStart[] = {0xb0, 0x4b};
    EXPECT_EQ(DecodeCompactHeader(recordStart, 2, XStreamFlags::Compressed, back), CompactParse::NotCompact);
}

} // namespace
} // namespace quellar
