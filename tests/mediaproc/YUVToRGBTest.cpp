/*
 * Holds the YUV-to-RGB conversions to colours worked out separately for each pixel. ExpectedPixel
 * is the common reference: the first tests call the row and line routines directly and compare
 * their pixels with it, and the fixture tests reach the same colours through whole converters. A
 * converter is driven in a fixed order: the input type, then an output type or the default that
 * follows from the input, then Convert. One member, sub-id 11, is held to fixed-point formulas of
 * its own. Where a conversion must be refused, the buffer is filled with a known byte first, so
 * that a stray write would show.
 */
#include "mediaproc/convert/YUVColour.h"
#include "os/testing/Hooks.h"
#include "os/CpuFeatures.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quellar;
using namespace quellar::testing;

namespace {

enum class Pixels { Rgb555, Rgb565, Rgb32 };

// The members' colour formulas evaluated per pixel without the tables.
int32_t Expand(int32_t x)
{
    // Stretches video range to full range in 8-bit fixed point, with 128 adding half a unit before
    // the shift. So 16 gives 0, 128 gives 33504 >> 8 = 130 and 235 gives 65390 >> 8 = 255. The
    // clamp is needed because strong chroma pushes x far outside 0 to 255.
    return std::clamp((298 * (x - 16) + 128) >> 8, 0, 255);
}

// Rounds toward minus infinity, as an arithmetic shift right by 7 does, where integer division
// would round toward zero: -1 gives -1 here, but -1 / 128 is 0. Dividing by a power of two loses
// nothing in a double.
int32_t FloorDiv128(int32_t a)
{
    return static_cast<int32_t>(std::floor(a / 128.0));
}

// Works in two stages: the chroma offsets are added to Y in units of 1/128 and floored, then
// Expand stretches and clamps the sum. With U and V at 128 the offsets vanish and the three
// channels are equal.
uint32_t ExpectedPixel(Pixels format, int32_t y, int32_t u, int32_t v)
{
    const int32_t du = u - 128, dv = v - 128;
    // The 32-bit format rounds to nearest while the 16-bit formats round down. With Y 100, U 139
    // and V 128, blue before Expand is 15220 / 128 = 118 for the 16-bit formats, but 15284 / 128 =
    // 119 for Rgb32.
    const int32_t round = format == Pixels::Rgb32 ? 64 : 0;
    const int32_t r = Expand(FloorDiv128(128 * y + 176 * dv + round));
    const int32_t g = Expand(FloorDiv128(128 * y - 44 * du - 88 * dv + round));
    const int32_t b = Expand(FloorDiv128(128 * y + 220 * du + round));
    switch (format) {
    case Pixels::Rgb555:
        // Five bits a channel leave bit 15 clear, so white is 31 | 31 << 5 | 31 << 10 = 0x7FFF.
        return (b >> 3) | (g >> 3) << 5 | (r >> 3) << 10;
    case Pixels::Rgb565:
        // Green keeps six bits, which moves red up one place: white is 31 | 63 << 5 | 31 << 11 =
        // 0xFFFF.
        return (b >> 3) | (g >> 2) << 5 | (r >> 3) << 11;
    case Pixels::Rgb32:
        return b | g << 8 | r << 16;
    }
    return 0;
}

int32_t BytesPerPixel(Pixels format)
{
    return format == Pixels::Rgb32 ? 4 : 2;
}

uint32_t PixelAt(Pixels format, const uint8_t* at)
{
    return format == Pixels::Rgb32 ? Word32(at) : Word16(at);
}

// Ties a pixel format to its two routines and to the table they take as last argument. The table
// travels as an untyped pointer, so the compiler would not notice an entry that pairs a routine
// with the wrong one.
struct RowRoutine {
    Pixels format;
    YUVRowPairRoutine straight;
    YUVRowPairRoutine turned;
    const void* ramps;
};

const RowRoutine kRoutines[] = {
    {Pixels::Rgb555, YUVRowPairToRGB555, YUVRowPairToRGB555Rotated, &YUVRampsRGB555},
    {Pixels::Rgb565, YUVRowPairToRGB565, YUVRowPairToRGB565Rotated, &YUVRampsRGB565},
    {Pixels::Rgb32, YUVRowPairToRGB32, YUVRowPairToRGB32Rotated, &YUVRampsRGB32},
};

// One row pair of a flat colour through a row routine: the first output pixel.
uint32_t ConvertFlat(const RowRoutine& routine, uint8_t y, uint8_t u, uint8_t v)
{
    // Both luma rows share one U and one V sample, so single bytes serve the whole 2 x 2 block.
    // The output stride of 8 bytes holds two 32-bit pixels, and two such rows fill the 16 bytes of
    // `out`.
    const uint8_t luma[2] = {y, y};
    uint8_t out[16] = {};
    routine.straight(luma, luma, &u, &v, out, 8, 2, routine.ramps);
    return PixelAt(routine.format, out);
}

} // namespace

TEST(YUVColour, BlackWhiteAndTheTableEdgesInEveryPixelFormat)
{
    // Neutral chroma isolates the luma path: Y 16 must come out as exact zero and Y 235 as the
    // format's full white, with the unused top bit or byte left at 0.
    struct Case {
        int routine;
        uint8_t y, u, v;
        uint32_t expected;
    } cases[] = {
        {0, 16, 128, 128, 0},
        {0, 235, 128, 128, 0x7FFF},
        {1, 16, 128, 128, 0},
        {1, 235, 128, 128, 0xFFFF},
        {2, 16, 128, 128, 0},
        {2, 235, 128, 128, 0x00FFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "routine " << c.routine << " Y " << int(c.y));
        EXPECT_EQ(ConvertFlat(kRoutines[c.routine], c.y, c.u, c.v), c.expected);
    }
    // Y 0, U 0 is the lowest blue index of the 32-bit path: the table's first entry, blue 0.
    EXPECT_EQ((0 * 128 + 220 * (0 - 128) + 64) >> 7, -kClipTable32Centre);
    // The sum above is -28096 >> 7 = -220, so the centre lies 220 entries into the clip table. A
    // lower index would fall before its start.
    EXPECT_EQ(YUVRampsRGB32.blue[0], YUVClipTable32[0]);
    // The mask keeps the blue byte alone, since green is not black here: U 0 lifts it to 44, which
    // Expand turns into 33.
    EXPECT_EQ(ConvertFlat(kRoutines[2], 0, 0, 128) & 0xFF, 0u);
}

TEST(YUVColour, RowRoutinesMatchTheFormulasStraightAndTurned)
{
    constexpr int32_t width = 14;
    // A fixed seed gives the same samples in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const RowRoutine& routine : kRoutines) {
        const int32_t bpp = BytesPerPixel(routine.format);
        uint8_t luma0[width], luma1[width], u[width / 2], v[width / 2];
        for (auto* plane : {luma0, luma1})
            for (int32_t i = 0; i < width; ++i)
                plane[i] = static_cast<uint8_t>(random());
        for (int32_t i = 0; i < width / 2; ++i) {
            u[i] = static_cast<uint8_t>(random());
            v[i] = static_cast<uint8_t>(random());
        }
        const int32_t stride = width * bpp;
        std::vector<uint8_t> straight(size_t(2 * stride));
        routine.straight(luma0, luma1, u, v, straight.data(), stride, width, routine.ramps);
        // Turned: column c lands in output row width - 1 - c when the rows are walked backward.
        std::vector<uint8_t> turned(size_t(width) * 2 * bpp);
        const int32_t turnedStride = 2 * bpp;
        // The pointer starts at the last output row, 13 for this width: column 0 is written there
        // and column 13 ends up in row 0. An output row holds two pixels, the one from luma0 first
        // and the one from luma1 after it.
        routine.turned(luma0, luma1, u, v, turned.data() + (width - 1) * turnedStride, turnedStride, width, routine.ramps);
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t row = 0; row < 2; ++row) {
                const uint8_t y = row == 0 ? luma0[x] : luma1[x];
                const uint32_t expected = ExpectedPixel(routine.format, y, u[x / 2], v[x / 2]);
                EXPECT_EQ(PixelAt(routine.format, &straight[size_t(row) * stride + size_t(x) * bpp]), expected);
                EXPECT_EQ(PixelAt(routine.format, &turned[size_t(width - 1 - x) * turnedStride + size_t(row) * bpp]),
                    expected);
            }
        }
        if (routine.format == Pixels::Rgb555) {
            for (size_t i = 0; i + 1 < turned.size(); i += 2)
                EXPECT_EQ(Word16(&turned[i]) & 0x8000, 0) << "red lies in bits 10 to 14";
        }
    }
}

TEST(YUVColour, LineFormsEqualTheirTableFormsAndTheFormulas)
{
    // Two implementations of one line conversion with the same signature, so that they can be run
    // on the same samples and compared byte for byte.
    struct Line {
        Pixels format;
        YUVLineRoutine fast;
        YUVLineRoutine tables;
    } lines[] = {
        {Pixels::Rgb565, YUVLineToRGB565, YUVLineToRGB565Tables},
        {Pixels::Rgb32, YUVLineToRGB32, YUVLineToRGB32Tables},
    };
    // Every luma value against the chroma corners and the centre (the clamps at both ends), then
    // random rows of every width around the 16-pixel blocks.
    // Each row: its width, then its luma, U and V samples.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> rows;
    // Gives 25 chroma pairs, each with luma 0 to 255 in ascending order. A row is laid out as 256
    // luma, 128 U and 128 V bytes.
    for (int32_t u : {0, 128, 255, 1, 254})
        for (int32_t v : {0, 128, 255, 3, 250}) {
            std::vector<uint8_t> row(256 + 128 + 128);
            for (int32_t i = 0; i < 256; ++i)
                row[size_t(i)] = static_cast<uint8_t>(i);
            std::fill(row.begin() + 256, row.begin() + 384, static_cast<uint8_t>(u));
            std::fill(row.begin() + 384, row.end(), static_cast<uint8_t>(v));
            rows.emplace_back(256, row);
        }
    std::mt19937 random(11);
    for (int32_t width = 1; width <= 70; ++width) {
        // An odd width rounds its chroma up: width 5 needs 3 U and 3 V samples, 11 bytes in all.
        // The pointers into the row below must round the same way.
        std::vector<uint8_t> row(size_t(width + (width + 1) / 2 * 2));
        for (uint8_t& byte : row)
            byte = static_cast<uint8_t>(random());
        rows.emplace_back(width, row);
    }
    for (const Line& line : lines) {
        const int32_t bpp = BytesPerPixel(line.format);
        for (const auto& [width, row] : rows) {
            const uint8_t* luma = row.data();
            const uint8_t* u = luma + width;
            const uint8_t* v = u + (width + 1) / 2;
            // One pixel more than the row, to see that nothing is written past it.
            std::vector<uint8_t> fast(size_t((width + 1) * bpp), 0xA5), tables(fast);
            line.fast(luma, u, v, fast.data(), width);
            line.tables(luma, u, v, tables.data(), width);
            ASSERT_EQ(fast, tables) << "width " << width;
            // The two outputs are known to be equal by now, so checking the table form against the
            // formulas covers the fast form as well.
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(PixelAt(line.format, &tables[size_t(x * bpp)]),
                    ExpectedPixel(line.format, luma[x], u[x / 2], v[x / 2]))
                    << "width " << width << " pixel " << x;
        }
    }
}

class YUVToRGBConverterTest : public MediaprocFixture {
protected:
    // Converts `picture` with sub-id `subId` into the bitmap type `output` and returns the
    // bytes; the output type must be accepted.
    std::vector<uint8_t> Run(int32_t subId, PlanarPicture& picture, MediaFormatInterface* output, ResultCode* result = nullptr)
    {
        // The input type goes first, because members can refuse an output type until they have
        // one. The buffer size is asked for after the output type is set, since that type decides
        // it.
        auto converter = Converter(subId);
        EXPECT_TRUE(converter);
        EXPECT_EQ(SetInput(converter.get(), PlanarType(picture.record).get()), 0);
        EXPECT_EQ(converter->SetOutputType(output), 0);
        std::vector<uint8_t> bytes(size_t(converter->GetOutputSampleSize()), 0xA5);
        const ResultCode converted = converter->Convert(picture.bytes.data(), bytes.data());
        // A caller that passes `result` judges the code itself; without it the conversion has to
        // succeed.
        if (result)
            *result = converted;
        else
            EXPECT_EQ(converted, 0);
        return bytes;
    }
};

// Every YUV-to-RGB member against the per-pixel formulas on random pictures, in each mode it has
// and both output row orders.
TEST_F(YUVToRGBConverterTest, MembersMatchTheFormulasInEveryModeAndRowOrder)
{
    // Width and height differ, so swapped axes would show, and the chroma planes are 11 x 7, odd
    // both ways.
    constexpr int32_t width = 22, height = 14;
    PlanarPicture picture = MakePlanarPicture(Picture(width, height));
    picture.Randomise(11);
    // Bit count 13 goes with two-byte pixels, so the pixel size has to come from `format` and not
    // from `bitCount`.
    struct Case {
        int32_t subId;
        Pixels format;
        int32_t bitCount;
        int32_t mode;
    } cases[] = {
        {4, Pixels::Rgb565, 13, 0},
        {4, Pixels::Rgb565, 13, 1},
        {4, Pixels::Rgb565, 13, 2},
        {5, Pixels::Rgb32, 32, 0},
        {5, Pixels::Rgb32, 32, 1},
        {5, Pixels::Rgb32, 32, 2},
    };
    for (const Case& c : cases) {
        for (int32_t order : {1, -1}) {
            SCOPED_TRACE(::testing::Message() << "sub-id " << c.subId << " mode " << c.mode << " order " << order);
            const int32_t ow = c.mode == 0 ? width : height;
            const int32_t oh = c.mode == 0 ? height : width;
            // Mode 1 is the quarter turn with orientation -1 and mode 2 the one with orientation
            // 1. Both swap the sides, so 22 x 14 becomes 14 x 22.
            const int32_t orientation = c.mode == 0 ? 0 : (c.mode == 1 ? -1 : 1);
            auto output = BitmapType(c.bitCount, ow, order * oh, orientation);
            const std::vector<uint8_t> bytes = Run(c.subId, picture, output.get());
            const int32_t stride = Describe(output.get()).stride;
            for (int32_t y = 0; y < oh; ++y) {
                // With a positive height the rows lie bottom-up in memory, so displayed row 0 is
                // the last one stored.
                const int32_t memoryRow = order > 0 ? oh - 1 - y : y;
                for (int32_t x = 0; x < ow; ++x) {
                    // Maps an output pixel back to its source pixel. For output (0, 0), mode 1
                    // reads source (21, 0), the top right corner, and mode 2 reads (0, 13), the
                    // bottom left.
                    int32_t sx = x, sy = y;
                    if (c.mode == 1) {
                        sx = width - 1 - y;
                        sy = x;
                    } else if (c.mode == 2) {
                        sx = y;
                        sy = height - 1 - x;
                    }
                    const uint32_t expected = ExpectedPixel(c.format, picture.Y(sx, sy), picture.U(sx / 2, sy / 2),
                        picture.V(sx / 2, sy / 2));
                    ASSERT_EQ(PixelAt(c.format, &bytes[size_t(memoryRow) * stride + size_t(x) * BytesPerPixel(c.format)]),
                        expected)
                        << "at " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(YUVToRGBConverterTest, SlicedMemberComputesItsFixedPointFormulas)
{
    constexpr int32_t width = 10, height = 10;
    PlanarPicture picture = MakePlanarPicture(Picture(width, height));
    picture.Randomise(3);
    // The documented sample first.
    picture.Y(0, 0) = 128;
    picture.U(0, 0) = 200;
    picture.V(0, 0) = 128;
    for (int32_t order : {1, -1}) {
        auto output = BitmapType(32, width, order * height);
        const std::vector<uint8_t> bytes = Run(11, picture, output.get());
        const int32_t stride = width * 4;
        const uint8_t* topLeft = &bytes[size_t(order > 0 ? height - 1 : 0) * stride];
        // With U 200, du is 72. Blue is 128 + 2042640 / 16384 - 16 = 128 + 124 - 16 = 236, green
        // is 112 - 395856 / 16384 = 112 - 24 = 88, and red is 128 - 16 = 112.
        EXPECT_EQ(Word32(topLeft), 236u | 88u << 8 | 112u << 16);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const int32_t du = picture.U(x / 2, y / 2) - 128, dv = picture.V(x / 2, y / 2) - 128;
                const int32_t luma = picture.Y(x, y);
                auto clamp = [](int32_t value) { return uint32_t(std::clamp(value, 0, 255)); };
                // These divisions truncate toward zero, unlike the floored ones in ExpectedPixel:
                // with du -1 the blue term is -28370 / 16384 = -1, where flooring would give -2.
                const uint32_t expected = clamp(luma + (28370 * du) / 16384 - 16)
                    | clamp(luma - 16 - (5498 * du + 11436 * dv) / 16384) << 8
                    | clamp(luma + (22487 * dv) / 16384 - 16) << 16;
                const int32_t memoryRow = order > 0 ? height - 1 - y : y;
                ASSERT_EQ(Word32(&bytes[size_t(memoryRow) * stride + size_t(x) * 4]), expected) << x << "," << y;
            }
        }
    }
}

TEST_F(YUVToRGBConverterTest, NegotiationBeforeAndAfterTheInput)
{
    for (int32_t subId : {3, 4, 5}) {
        SCOPED_TRACE(subId);
        auto converter = Converter(subId);
        ASSERT_TRUE(converter);
        QuellarPtr<QuellarSmartArray> proposals;
        converter->GetOutputTypes(proposals);
        ASSERT_TRUE(proposals);
        EXPECT_EQ(proposals->Count(), 0);
        EXPECT_EQ(converter->GetOutputSampleSize(), 0);
        EXPECT_EQ(converter->SetOutputType(BitmapType(32, 16, 16).get()), Result::NotConfigured);

        PlanarPicture picture = MakePlanarPicture(Picture(16, 16));
        ASSERT_EQ(SetInput(converter.get(), PlanarType(picture.record).get()), 0);
        // Passing null withdraws the output type and counts as success. Convert then reports
        // NotConfigured and must leave the buffer alone, which is larger than the 1024 bytes a 16
        // x 16 32-bit picture would take.
        EXPECT_EQ(converter->SetOutputType(nullptr), 0);
        QuellarPtr<MediaFormatInterface> output;
        EXPECT_FALSE(converter->GetOutputType(output));
        std::vector<uint8_t> guard(4096, 0x5A);
        EXPECT_EQ(converter->Convert(picture.bytes.data(), guard.data()), Result::NotConfigured);
        EXPECT_EQ(std::count(guard.begin(), guard.end(), 0x5A), 4096);
    }
}

TEST_F(YUVToRGBConverterTest, ProposalsOfA176By144Picture)
{
    auto converter = Converter(5);
    ASSERT_EQ(SetInput(converter.get(), PlanarType(Picture(176, 144)).get()), 0);
    QuellarPtr<QuellarSmartArray> proposals;
    converter->GetOutputTypes(proposals);
    ASSERT_EQ(proposals->Count(), 3);
    struct Expected {
        int32_t width, height, turn;
    } expected[] = {{176, 144, 0}, {144, 176, 3}, {144, 176, 1}};
    for (int32_t i = 0; i < 3; ++i) {
        QuellarPtr<> element;
        proposals->GetAt(element, i);
        auto type = QueryAs<MediaFormatInterface>(element.get());
        const VideoFormatRecord d = Describe(type.get());
        EXPECT_EQ(d.width, expected[i].width);
        EXPECT_EQ(d.height, expected[i].height);
        EXPECT_EQ(d.bitCount, 32);
        // The mask turns orientation -1 into 3, so the expected turns 3 and 1 stand for the two
        // opposite quarter turns.
        EXPECT_EQ(d.orientation & 3, expected[i].turn);
    }
    EXPECT_EQ(converter->GetOutputSampleSize(), 176 * 144 * 4);
}

TEST_F(YUVToRGBConverterTest, TheFirstMemberToAcceptYV12ToTopDownRGB32IsSubId5)
{
    auto input = PlanarType(Picture(32, 16));
    auto output = BitmapType(32, 32, -16);
    int32_t accepted = -1;
    // Stops at the lowest index that takes both types, so the order of the sub-ids decides which
    // member a search from the front finds.
    for (int32_t index = 0; index < VideoConverterSubId::Count && accepted < 0; ++index) {
        auto converter = Converter(index);
        ASSERT_TRUE(converter) << index;
        if (SetInput(converter.get(), input.get()) >= 0 && converter->SetOutputType(output.get()) >= 0)
            accepted = index;
    }
    EXPECT_EQ(accepted, 5);
}

TEST_F(YUVToRGBConverterTest, QuarterTurnPutsTheTopRightPixelTopLeftAndRowOrderIsHonoured)
{
    PlanarPicture picture = MakePlanarPicture(Picture(176, 144));
    // Filling everything with 128 makes the chroma neutral, so the two marked luma samples come
    // out as pure white and pure black.
    std::fill(picture.bytes.begin(), picture.bytes.end(), 128);
    picture.Y(175, 0) = 235;
    picture.Y(0, 0) = 16;
    auto turned = BitmapType(32, 144, -176, -1);
    std::vector<uint8_t> bytes = Run(5, picture, turned.get());
    EXPECT_EQ(Word32(bytes.data()), 0x00FFFFFFu);

    // Straight, bottom-up: the top row is the last in memory; top-down: the first.
    auto bottomUp = BitmapType(32, 176, 144);
    bytes = Run(5, picture, bottomUp.get());
    EXPECT_EQ(Word32(&bytes[size_t(143) * 176 * 4]), 0u);
    EXPECT_EQ(Word32(&bytes[size_t(143) * 176 * 4 + 175 * 4]), 0x00FFFFFFu);
    auto topDown = BitmapType(32, 176, -144);
    bytes = Run(5, picture, topDown.get());
    EXPECT_EQ(Word32(&bytes[175 * 4]), 0x00FFFFFFu);
}

TEST_F(YUVToRGBConverterTest, AnOutputWithoutStrideIsRefusedAtConvert)
{
    // Sub-id 3 negotiates bit count 0, whose bitmap has neither stride nor image size.
    PlanarPicture picture = MakePlanarPicture(Picture(16, 8));
    auto converter = Converter(3);
    ASSERT_EQ(SetInput(converter.get(), PlanarType(picture.record).get()), 0);
    QuellarPtr<MediaFormatInterface> output;
    converter->GetOutputType(output);
    ASSERT_TRUE(output);
    // The type set here is the converter's own default, so negotiation succeeds and the refusal
    // comes from Convert, before it writes anything.
    EXPECT_EQ(converter->SetOutputType(output.get()), 0);
    std::vector<uint8_t> guard(1024, 0x5A);
    EXPECT_EQ(converter->Convert(picture.bytes.data(), guard.data()), Result::NotOfThisKind);
    EXPECT_EQ(std::count(guard.begin(), guard.end(), 0x5A), 1024);
}

TEST_F(YUVToRGBConverterTest, RefusalsOfTypes)
{
    auto converter = Converter(5);
    EXPECT_EQ(SetInput(converter.get(), BitmapType(32, 16, 16).get()), Result::NotThisDriver);
    ASSERT_EQ(SetInput(converter.get(), PlanarType(Picture(16, 8)).get()), 0);
    struct Case {
        QuellarPtr<MediaTypeInterface> type;
    } refused[] = {
        {BitmapType(13, 16, 8)},   // another subtype
        {BitmapType(32, 16, 10)},  // another size
        {BitmapType(32, 8, 16, 0)},  // transposed without a turn
        {PlanarType(Picture(16, 8))},
    };
    // A refusal also drops the current output type: after the first one, even the default that
    // SetInput had chosen is gone.
    for (const Case& c : refused) {
        EXPECT_EQ(converter->SetOutputType(c.type.get()), Result::NotOfThisKind);
        QuellarPtr<MediaFormatInterface> output;
        EXPECT_FALSE(converter->GetOutputType(output));
    }
}

// The processor variants compute what the plain routines compute.
class ProcessorVariantTest : public MediaprocFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        // The flags have to be in place before the base SetUp runs, so that what it creates sees
        // them. TearDown goes the other way round and puts the flags back to 0 last, so later
        // tests don't inherit them.
        os::testing::SetCpuFeatures(GetParam());
        MediaprocFixture::SetUp();
    }
    void TearDown() override
    {
        MediaprocFixture::TearDown();
        os::testing::SetCpuFeatures(0);
    }
};

TEST_P(ProcessorVariantTest, EveryVariantGivesThePlainResult)
{
    EXPECT_EQ(services().GetCpuFeatures(), GetParam());
    PlanarPicture picture = MakePlanarPicture(Picture(20, 12));
    picture.Randomise(5);
    for (int32_t subId : {4, 5}) {
        auto converter = Converter(subId);
        ASSERT_EQ(SetInput(converter.get(), PlanarType(picture.record).get()), 0);
        std::vector<uint8_t> bytes(size_t(converter->GetOutputSampleSize()));
        // No output type is set, so this converts to the default that followed from the input, a
        // straight bottom-up bitmap.
        ASSERT_EQ(converter->Convert(picture.bytes.data(), bytes.data()), 0);
        const Pixels format = subId == 4 ? Pixels::Rgb565 : Pixels::Rgb32;
        const int32_t bpp = BytesPerPixel(format);
        // Rows are padded to a multiple of 4 bytes; 20 pixels need no padding in either format,
        // giving 40 and 80 bytes.
        const int32_t stride = (20 * bpp + 3) / 4 * 4;
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 20; ++x)
                ASSERT_EQ(PixelAt(format, &bytes[size_t(11 - y) * stride + size_t(x) * bpp]),
                    ExpectedPixel(format, picture.Y(x, y), picture.U(x / 2, y / 2), picture.V(x / 2, y / 2)));
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, ProcessorVariantTest,
    ::testing::Values(0u, os::CpuFeatureDsp, os::CpuFeatureWmmx, os::CpuFeatureWmmx | os::CpuFeatureDsp));
