/*
 * Checks the conversion of RGB bitmaps to planar YUV at three levels: the RGB565 lookup table and
 * the RGB32 row routine by exact values, then the converters through type negotiation, and last
 * the conversion of rectangles. The converter tests set an input type and may convert at once,
 * because the output then defaults to a picture of the input's size. Luma is written per pixel and
 * chroma once per 2x2 block, so the expected values are checked plane by plane.
 */
#include "mediaproc/convert/RGBToYUVConverters.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

struct Yuv {
    int32_t y, u, v;
};

// The YUV of a 2x2 block of one RGB32 colour through the row routine.
Yuv ConvertBlock(uint8_t r, uint8_t g, uint8_t b)
{
    // Bytes lie in memory as blue, green, red and an unused one.
    const uint8_t pixel[4] = {b, g, r, 0};
    uint8_t rows[16];
    for (int32_t i = 0; i < 4; ++i)
        std::memcpy(rows + 4 * i, pixel, 4);
    uint8_t luma[4] = {}, u = 0, v = 0;
    // Two rows of 8 bytes form one block, so single bytes are enough for u and v. The four luma
    // values must agree, which lets the first stand for all.
    RGB32ToYV12Rows(rows, 2, 2, 8, luma, &u, &v, 2, 1);
    EXPECT_TRUE(luma[0] == luma[1] && luma[1] == luma[2] && luma[2] == luma[3]);
    return {luma[0], u, v};
}

} // namespace

TEST(RGBToYUV, TableAndBlockValues)
{
    std::vector<uint32_t> table(kRGB565ToYUVEntries);
    BuildRGB565ToYUVTable(table.data());
    struct Entry {
        uint16_t pixel;
        Yuv expected;
    } entries[] = {{0xFFFF, {250, 126, 126}}, {0x0000, {0, 128, 128}}, {0xF800, {74, 86, 252}}};
    for (const Entry& e : entries) {
        // An entry packs Y in the low byte, then V, then U, with the top byte zero. Pure red (74,
        // 86, 252) is 0x0056FC4A.
        const uint32_t entry = table[e.pixel];
        EXPECT_EQ(int32_t(entry & 0xFF), e.expected.y) << e.pixel;
        EXPECT_EQ(int32_t(entry >> 16 & 0xFF), e.expected.u) << e.pixel;
        EXPECT_EQ(int32_t(entry >> 8 & 0xFF), e.expected.v) << e.pixel;
        EXPECT_EQ(entry >> 24, 0u);
    }
    // The row routine does not share the table's numbers: the same red is 78, 92, 239 here and 74,
    // 86, 252 there, so the two sets of expectations must stay separate.
    const Yuv red = ConvertBlock(255, 0, 0);
    EXPECT_EQ(red.y, 78);
    EXPECT_EQ(red.u, 92);
    EXPECT_EQ(red.v, 239);
    const Yuv white = ConvertBlock(255, 255, 255);
    EXPECT_EQ(white.y, 251);
    EXPECT_EQ(white.u, 132);
    EXPECT_EQ(white.v, 128);
}

class RGBToYUVConverterTest : public MediaprocFixture {
protected:
    // A bitmap of width x height 32-bit pixels whose value encodes the position; `bottomUp` stores
    // the top row last.
    std::vector<uint8_t> Bitmap32(int32_t width, int32_t height, bool bottomUp)
    {
        std::vector<uint8_t> bytes(size_t(width) * height * 4);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* at = &bytes[(size_t(bottomUp ? height - 1 - y : y) * width + x) * 4];
                // Larger coordinates wrap at 256 (x = 37 gives 259, stored as 3). That does no
                // harm, since the tests compare two conversions of the same source.
                at[0] = static_cast<uint8_t>(x * 7);
                at[1] = static_cast<uint8_t>(y * 5);
                at[2] = static_cast<uint8_t>(x * 3 + y * 11);
            }
        return bytes;
    }
};

TEST_F(RGBToYUVConverterTest, NegotiationOfBothMembers)
{
    // Member 6 reads 32-bit pixels and member 7 the 16-bit ones; each must refuse the other's
    // input.
    for (int32_t subId : {6, 7}) {
        SCOPED_TRACE(subId);
        auto converter = Converter(subId);
        EXPECT_EQ(converter->SetOutputType(PlanarType(Picture(8, 8)).get()), Result::NotConfigured);
        EXPECT_EQ(SetInput(converter.get(), PlanarType(Picture(8, 8)).get()), Result::NotOfThisKind);
        EXPECT_EQ(SetInput(converter.get(), BitmapType(subId == 6 ? 13 : 32, 8, 8).get()), Result::NotOfThisKind);
        ASSERT_EQ(SetInput(converter.get(), BitmapType(subId == 6 ? 32 : 13, 16, 8).get()), 0);
        QuellarPtr<QuellarSmartArray> proposals;
        converter->GetOutputTypes(proposals);
        ASSERT_EQ(proposals->Count(), 1);
        // No output type has been chosen yet, so the size is that of the proposal, which follows
        // the 16x8 input.
        EXPECT_EQ(converter->GetOutputSampleSize(), Picture(16, 8).frameSize);
        EXPECT_EQ(converter->SetOutputType(PlanarType(Picture(8, 4)).get()), 0);
        EXPECT_EQ(converter->GetOutputSampleSize(), Picture(8, 4).frameSize);
        // A smaller output such as 8x4 is accepted, but 18 columns are more than the 16 the input
        // has.
        EXPECT_EQ(converter->SetOutputType(PlanarType(Picture(18, 8)).get()), Result::NotThisDriver);
        EXPECT_EQ(converter->SetOutputType(PlanarType(Picture(16, 8, 1)).get()), Result::NotThisDriver);
        std::vector<uint8_t> bytes(64);
        EXPECT_EQ(converter->Convert(nullptr, bytes.data()), Result::Failed);
        EXPECT_EQ(converter->SetOutputType(nullptr), 0);
        // Setting a null output type succeeds and clears the current one, so this call fails for
        // want of a type even though both buffers are given.
        EXPECT_EQ(converter->Convert(bytes.data(), bytes.data()), Result::Failed);
    }
}

TEST_F(RGBToYUVConverterTest, RGB565RowsAreReadAtLeastAPixelRowApartAndBottomUpFromTheLastRow)
{
    // A type whose stride (16) is below its row's bytes (32).
    VideoFormatRecord format {};
    ops->BuildVideoFormat(&format, Compression::BitFields, 16, 16, 4, 16, 0, 0, 0, 0);
    QuellarPtr<MediaTypeInterface> narrow;
    const uint8_t* none = nullptr;
    types->NewVideoType(narrow, 0, none, &format);
    ASSERT_TRUE(narrow);
    // Guards the premise: if the type were built with a corrected stride, the test would pass
    // without proving anything.
    ASSERT_EQ(Describe(narrow.get()).stride, 16);
    auto converter = Converter(7);
    ASSERT_EQ(SetInput(converter.get(), narrow.get()), 0);
    // Bottom-up rows of white, black, red and white: memory row r holds picture row 3 - r.
    const uint16_t rowColours[4] = {0xFFFF, 0x0000, 0xF800, 0xFFFF};
    std::vector<uint8_t> source(16 * 2 * 4);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t x = 0; x < 16; ++x) {
            // The low byte of each pixel comes first.
            source[size_t(r) * 32 + 2 * x] = static_cast<uint8_t>(rowColours[r]);
            source[size_t(r) * 32 + 2 * x + 1] = static_cast<uint8_t>(rowColours[r] >> 8);
        }
    VideoPictureRecord out = Picture(16, 4);
    std::vector<uint8_t> picture(size_t(out.frameSize));
    ASSERT_EQ(converter->Convert(source.data(), picture.data()), 0);
    // Read from memory row 3 upward the colours are white, red, black, white. Stepping by the
    // stated 16 bytes would land in the middle of rows and give other values.
    const int32_t expectedLuma[4] = {250, 74, 0, 250};
    for (int32_t y = 0; y < 4; ++y)
        EXPECT_EQ(picture[size_t(y) * out.yPitch + 5], expectedLuma[y]) << y;
    // Chroma row 0 averages the white and red rows.
    EXPECT_EQ(picture[size_t(out.uOffset)], (126 * 2 + 86 * 2) / 4);
    // For V this is (252 + 504) / 4 = 189; the U value above is (252 + 172) / 4 = 106.
    EXPECT_EQ(picture[size_t(out.vOffset)], (126 * 2 + 252 * 2) / 4);
}

TEST_F(RGBToYUVConverterTest, RegionsWriteOnlyTheirRectangle)
{
    constexpr int32_t width = 48, height = 48;
    VideoPictureRecord out = Picture(width, height);
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp);
        auto converter = Converter(6);
        ASSERT_EQ(SetInput(converter.get(), BitmapType(32, width, bottomUp ? height : -height).get()), 0);
        auto region = QueryAs<RegionConverterInterface>(converter.get());
        ASSERT_TRUE(region);
        // Zero is the success code here and means that regions are supported.
        EXPECT_EQ(region->IsRegionSupported(), 0);
        const std::vector<uint8_t> source = Bitmap32(width, height, bottomUp);
        std::vector<uint8_t> whole(size_t(out.frameSize));
        ASSERT_EQ(converter->Convert(source.data(), whole.data()), 0);

        // The filler marks bytes that were never written, so a write outside the rectangle shows
        // up.
        std::vector<uint8_t> part(size_t(out.frameSize), 0xEE);
        ASSERT_EQ(region->ConvertRegion(source.data(), part.data(), 10, 20, 30, 40), 0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const size_t at = size_t(y) * out.yPitch + x;
                // The right and bottom edges are exclusive: columns 10 to 29 and rows 20 to 39.
                const bool inside = x >= 10 && x < 30 && y >= 20 && y < 40;
                ASSERT_EQ(part[at], inside ? whole[at] : 0xEE) << x << "," << y;
            }
        // The chroma planes have half the size in both directions, so the rectangle becomes
        // columns 5 to 14 and rows 10 to 19.
        for (int32_t offset : {out.uOffset, out.vOffset})
            for (int32_t y = 0; y < height / 2; ++y)
                for (int32_t x = 0; x < width / 2; ++x) {
                    const size_t at = size_t(offset) + size_t(y) * out.chromaPitch + x;
                    const bool inside = x >= 5 && x < 15 && y >= 10 && y < 20;
                    ASSERT_EQ(part[at], inside ? whole[at] : 0xEE) << x << "," << y;
                }

        // Five rows: the first source row is skipped and two row pairs are filled.
        std::fill(part.begin(), part.end(), 0xEE);
        ASSERT_EQ(region->ConvertRegion(source.data(), part.data(), 10, 20, 30, 25), 0);
        // Output rows 20 to 23 are filled and row 24 stays as it was; the window also covers rows
        // on both sides to catch a shift.
        for (int32_t y = 18; y < 28; ++y)
            EXPECT_EQ(part[size_t(y) * out.yPitch + 12] != 0xEE, y >= 20 && y < 24) << y;
        // Source row 20 is the one skipped, so output row 20 holds what the full conversion has in
        // row 21.
        EXPECT_EQ(part[size_t(20) * out.yPitch + 12], whole[size_t(21) * out.yPitch + 12]);

        // Rectangles reaching outside either picture are cut to them, empty ones write nothing.
        std::fill(part.begin(), part.end(), 0xEE);
        EXPECT_EQ(region->ConvertRegion(source.data(), part.data(), 40, 44, 100, 100), 0);
        // The rectangle is cut to end at 48, 48, so the last pixel of the picture is still
        // converted.
        EXPECT_EQ(part[size_t(47) * out.yPitch + 47], whole[size_t(47) * out.yPitch + 47]);
        EXPECT_EQ(region->ConvertRegion(source.data(), part.data(), -50, -50, -10, -10), 0);
        EXPECT_EQ(region->ConvertRegion(source.data(), part.data(), 60, 0, 90, 10), 0);
        // Rectangles wholly outside succeed without writing; clamping them to the nearest edge
        // instead could have touched the first byte.
        EXPECT_EQ(part[0], 0xEE);
    }
}
