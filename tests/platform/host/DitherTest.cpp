#include "platform/linux/host/Dither.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellar::host {
namespace {

// Where a remainder of 4 of 8 raises the 5-bit output in a 4 x 4 block.
constexpr bool kRed4[16] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1};

constexpr int32_t kWidth = 12;
constexpr int32_t kHeight = 10;

// A source of kWidth x kHeight words and a destination of as many RGB565 pixels, the destination
// filled with a marker no conversion gives.
struct Frame {
    explicit Frame(uint32_t fill = 0)
        : source(kWidth * kHeight, fill)
        , destination(kWidth * kHeight, kUntouched)
    {
    }
    int32_t Blit(int32_t left, int32_t top, int32_t right, int32_t bottom, bool topDown = true)
    {
        return DitherBlit(tables, source.data(), kWidth * 4, destination.data(), kWidth * 2, kWidth, kHeight,
            topDown, left, top, right, bottom);
    }
    uint16_t At(int32_t x, int32_t y) const { return destination[y * kWidth + x]; }

    static constexpr uint16_t kUntouched = 0xAAAA;
    DitherTables tables;
    std::vector<uint32_t> source;
    std::vector<uint16_t> destination;
};

TEST(DitherTest, FlatValuesGiveTheirPatterns)
{
    struct Case {
        uint32_t source;
        // The output at pattern position k5 (4 x 4) and k6 (2 x 2).
        uint16_t (*expected)(int32_t k5, int32_t k6);
    };
    const Case cases[] = {
        {0x000000, [](int32_t, int32_t) -> uint16_t { return 0; }},
        {0xFFFFFF, [](int32_t, int32_t) -> uint16_t { return 0xFFFF; }},
        {0xFF000000, [](int32_t, int32_t) -> uint16_t { return 0; }}, // the top byte is ignored
        {0xFF0000, [](int32_t, int32_t) -> uint16_t { return 31 << 11; }},
        {0x00FF00, [](int32_t, int32_t) -> uint16_t { return 63 << 5; }},
        {0x0000FF, [](int32_t, int32_t) -> uint16_t { return 31; }},
        // Red 4: remainder 4 of 8 raises half of each 4 x 4 block, at positions 0, 2, 5, 7, 8,
        // 10, 13 and 15.
        {0x040000, [](int32_t k5, int32_t) -> uint16_t { return kRed4[k5] ? 1 << 11 : 0; }},
        {0x000004, [](int32_t k5, int32_t) -> uint16_t { return kRed4[k5] ? 1 : 0; }},
        // Green 2: remainder 2 of 4 raises (0, 0) and (1, 1) of each 2 x 2 block.
        {0x000200, [](int32_t, int32_t k6) -> uint16_t { return k6 == 0 || k6 == 3 ? 1 << 5 : 0; }},
        // 8 x 31 + 7 = 255 - 8: 30 everywhere raised to 31 on 14 of 16 positions, never above.
        {0xF70000, [](int32_t k5, int32_t) -> uint16_t { return (k5 == 0 || k5 == 10 ? 30 : 31) << 11; }},
    };
    for (const Case& c : cases) {
        Frame frame(c.source);
        ASSERT_EQ(frame.Blit(0, 0, kWidth, kHeight), 1);
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const int32_t k5 = (y % 4) * 4 + x % 4;
                const int32_t k6 = (y % 2) * 2 + x % 2;
                ASSERT_EQ(frame.At(x, y), c.expected(k5, k6)) << std::hex << c.source << " at " << x << "," << y;
            }
        }
    }
}

TEST(DitherTest, EmptyRectanglesAndNullBuffers)
{
    Frame frame(0xFFFFFF);
    EXPECT_EQ(frame.Blit(3, 3, 3, 8), 1);
    EXPECT_EQ(frame.Blit(3, 3, 8, 3), 1);
    EXPECT_EQ(frame.Blit(3, 5, 8, 4), 1);
    for (const uint16_t pixel : frame.destination)
        ASSERT_EQ(pixel, Frame::kUntouched);
    EXPECT_EQ(DitherBlit(frame.tables, nullptr, kWidth * 4, frame.destination.data(), kWidth * 2, kWidth, kHeight,
                  true, 0, 0, 1, 1),
        0);
    EXPECT_EQ(DitherBlit(frame.tables, frame.source.data(), kWidth * 4, nullptr, kWidth * 2, kWidth, kHeight, true, 0,
                  0, 1, 1),
        0);
}

TEST(DitherTest, OnlyTheRectangleIsWrittenAndABottomUpSourceIsReadFromItsEnd)
{
    Frame frame;
    // Source row r holds blue 8 x r (dithers to exactly r).
    for (int32_t row = 0; row < kHeight; ++row)
        std::fill_n(frame.source.begin() + row * kWidth, kWidth, static_cast<uint32_t>(8 * row));
    ASSERT_EQ(frame.Blit(2, 0, 5, 3, false), 1);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool inside = x >= 2 && x < 5 && y < 3;
            EXPECT_EQ(frame.At(x, y), inside ? kHeight - 1 - y : Frame::kUntouched) << x << "," << y;
        }
    }
}

TEST(DitherTest, RectanglesConvertedApartEqualTheirUnion)
{
    Frame apart;
    for (size_t i = 0; i < apart.source.size(); ++i)
        apart.source[i] = static_cast<uint32_t>(i * 2654435761u);
    Frame whole;
    whole.source = apart.source;
    apart.Blit(0, 0, 5, kHeight);
    apart.Blit(5, 0, kWidth, 3);
    apart.Blit(5, 3, kWidth, kHeight);
    whole.Blit(0, 0, kWidth, kHeight);
    EXPECT_EQ(apart.destination, whole.destination);
}

} // namespace
} // namespace quellar::host
