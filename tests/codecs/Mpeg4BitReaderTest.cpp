#include "codecs/mpeg4/Mpeg4BitReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace quellar {
namespace {

// A heap block of exactly the input's size, so that a read past its end is seen by the address
// sanitizer.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes)
{
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

TEST(Mpeg4BitReader, ReadsMostSignificantBitFirstAndZerosPastTheEnd)
{
    const std::vector<uint8_t> bytes = { 0xA5, 0x3C, 0xFF, 0x01, 0x80 };
    auto data = Exact(bytes);
    Mpeg4BitReader reader;
    reader.Init(data.get(), 5);
    EXPECT_EQ(reader.Peek(4), 0xAu);
    EXPECT_EQ(reader.Read(3), 0x5u);
    EXPECT_EQ(reader.Read(9), 0x053u);
    EXPECT_EQ(reader.ReadLong(20), 0xCFF01u);
    EXPECT_EQ(reader.BitPosition(), 32);
    EXPECT_EQ(reader.ReadBit(), 1u);
    EXPECT_EQ(reader.Read(7), 0u);
    EXPECT_EQ(reader.BitPosition(), 40);
    EXPECT_EQ(reader.BytesLeft(), 0);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(reader.Read(16), 0u);
    EXPECT_EQ(reader.Peek(25), 0u);
    EXPECT_EQ(reader.BytePosition(), 1);
}

TEST(Mpeg4BitReader, InputsShorterThanFourBytesLoadOnlyTheirBytes)
{
    for (size_t length = 0; length < 4; ++length) {
        std::vector<uint8_t> bytes(length, 0xFF);
        auto data = Exact(bytes.empty() ? std::vector<uint8_t> { 0 } : bytes);
        Mpeg4BitReader reader;
        reader.Init(data.get(), int32_t(length));
        EXPECT_EQ(reader.BitPosition(), 0);
        const uint32_t expected = length == 0 ? 0 : (0xFFFFFFu >> (24 - 8 * length)) << (24 - 8 * length);
        EXPECT_EQ(reader.Peek(24), expected) << length;
        EXPECT_EQ(reader.Read(24), expected);
        EXPECT_EQ(reader.Read(8), 0u);
    }
}

TEST(Mpeg4BitReader, RewindNeverMovesBeforeTheStart)
{
    const std::vector<uint8_t> bytes = { 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0 };
    auto data = Exact(bytes);
    Mpeg4BitReader reader;
    reader.Init(data.get(), 8);
    reader.Skip(40);
    reader.Rewind32();
    EXPECT_EQ(reader.BitPosition(), 8);
    EXPECT_EQ(reader.Read(8), 0x34u);
    reader.Rewind32();
    EXPECT_EQ(reader.BitPosition(), 0);
    EXPECT_EQ(reader.Read(8), 0x12u);
    // At the end: back 32 bits from 64.
    reader.Skip(56);
    reader.Rewind32();
    EXPECT_EQ(reader.BitPosition(), 32);
    EXPECT_EQ(reader.ReadLong(32), 0x9ABCDEF0u);
}

// The block loops' copies: after each short skip the peeks they make (Needed bits) are the reader's,
// and a longer read after a plain skip or a refill is too, up to and past the end of the input.
TEST(Mpeg4BitReader, LocalCopyPeeksMatchTheReaderAcrossShortSkipsAndRefills)
{
    std::mt19937 random(7);
    for (const size_t size : { size_t(3), size_t(9), size_t(64), size_t(301) }) {
        std::vector<uint8_t> bytes(size);
        for (auto& byte : bytes)
            byte = uint8_t(random());
        auto data = Exact(bytes);
        Mpeg4BitReader reader;
        reader.Init(data.get(), int32_t(size));
        Mpeg4LocalBits local(reader);
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(::testing::Message() << "size " << size << " step " << step);
            const int count = int(random() % 14);
            local.SkipKeeping<13>(count);
            reader.Skip(count);
            // The reader's position stops a little past the end; the copy's runs on.
            if (local.Position() <= int64_t(size) * 8) {
                ASSERT_EQ(local.Position(), reader.BitPosition());
            }
            ASSERT_EQ(local.Peek(13), reader.Peek(13));
            if (step % 5 == 0) {
                if (step % 10 == 0)
                    local.Refill();
                else
                    local.Skip(0);
                ASSERT_EQ(local.Peek(32), reader.Peek(32));
                ASSERT_EQ(local.Read(25), reader.Read(25));
            }
        }
    }
}

TEST(Mpeg4BitReader, NextStartCodeFromAByteBoundary)
{
    const std::vector<uint8_t> bytes = { 0x80, 0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x01 };
    auto data = Exact(bytes);
    Mpeg4BitReader reader;
    reader.Init(data.get(), 8);
    reader.Skip(1);
    ASSERT_EQ(reader.NextStartCode(), 1);
    EXPECT_EQ(reader.Read(8), 0xB6u);
    ASSERT_EQ(reader.NextStartCode(), 1);
    EXPECT_EQ(reader.Read(8), 0u); // the code byte lies past the end
    EXPECT_EQ(reader.NextStartCode(), 0);

    const std::vector<uint8_t> none = { 0x00, 0x00, 0x02, 0x00, 0x00 };
    auto noneData = Exact(none);
    reader.Init(noneData.get(), 5);
    EXPECT_EQ(reader.NextStartCode(), 0);
}

} // namespace
} // namespace quellar
