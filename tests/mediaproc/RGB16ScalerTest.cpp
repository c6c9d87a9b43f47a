/*
 * Checks which source pixel a nearest-pixel scaler for 2-byte pixels picks for each output pixel.
 * Most tests fill a bitmap with coordinates, negotiate input and output types, convert, and read
 * the chosen column and row back from the output values. The column plan is also tested by itself,
 * and the last test compares the choice with stored swscale results. Bitmaps follow the sign of
 * their height, so both row orders run through the same helpers.
 */
#include "mediaproc/scale/QuellarVideoResizerRGB2b_RGB2b.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

// A 16-bit picture whose pixels hold their own column (or row, or both) lets the tests read back
// which source pixel every output pixel took.
class RGB16ScalerTest : public MediaprocFixture {
protected:
    struct Bitmap {
        int32_t width, height; // height < 0: top-down rows
        std::vector<uint8_t> bytes;

        // Rows are padded to a multiple of 4 bytes: 3 pixels are 6 bytes and take 8.
        int32_t Stride() const { return (2 * width + 3) / 4 * 4; }
        // Row 0 is the top of the picture in both orders. With a height of 40 it is memory row 39,
        // with -40 it is memory row 0.
        uint8_t* Row(int32_t y) { return bytes.data() + size_t(height > 0 ? std::abs(height) - 1 - y : y) * size_t(Stride()); }
        uint16_t At(int32_t x, int32_t y) { return Word16(Row(y) + 2 * x); }
    };

    static Bitmap Make(int32_t width, int32_t height)
    {
        return {width, height, std::vector<uint8_t>(size_t((2 * width + 3) / 4 * 4) * size_t(std::abs(height)), 0)};
    }

    // Pixel (x, y) holds x + rowFactor * y.
    static Bitmap Coordinates(int32_t width, int32_t height, int32_t rowFactor = 1024)
    {
        Bitmap bitmap = Make(width, height);
        for (int32_t y = 0; y < std::abs(height); ++y)
            for (int32_t x = 0; x < width; ++x) {
                // With the default factor a value splits back into column (% 1024) and row (/
                // 1024) as long as the width is at most 1024 and there are at most 64 rows; row 64
                // would wrap to 0 in 16 bits.
                const uint16_t value = static_cast<uint16_t>(x + rowFactor * y);
                std::memcpy(bitmap.Row(y) + 2 * x, &value, 2);
            }
        return bitmap;
    }

    QuellarPtr<VideoConverterInterface> Scaler(const Bitmap& in, int32_t width, int32_t height)
    {
        auto scaler = Converter(VideoConverterSubId::ScaleRGB16);
        // The input type must be set first; an output type without one is refused as not
        // configured.
        EXPECT_EQ(SetInput(scaler.get(), BitmapType(13, in.width, in.height).get()), 0);
        EXPECT_EQ(scaler->SetOutputType(BitmapType(13, width, height).get()), 0);
        return scaler;
    }

    Bitmap Run(VideoConverterInterface* scaler, Bitmap& in, int32_t width, int32_t height)
    {
        // Convert is given no sizes, so width and height must be those of the scaler's output type
        // or the buffer will not fit.
        Bitmap out = Make(width, height);
        EXPECT_EQ(scaler->Convert(in.bytes.data(), out.bytes.data()), 0);
        return out;
    }
};

TEST_F(RGB16ScalerTest, BlockPatterns)
{
    // Positions are 16.16 fixed point. The step is 320 / 160 = 2.0, or 131072, and the first
    // position is half a step, 65536. Column k is therefore the whole part of 1 + 2k.
    const RGB2bBlockPattern halving = BuildBlockPattern(320, 160);
    EXPECT_EQ(halving.step, 131072);
    EXPECT_EQ(halving.first, 65536);
    ASSERT_EQ(halving.columns.size(), 160u);
    for (int32_t k = 0; k < 160; ++k)
        ASSERT_EQ(halving.columns[size_t(k)], 2 * k + 1);
    for (int32_t count : halving.blockCounts)
        EXPECT_EQ(count, 8);

    // 176 / 320 * 65536 is 36044.8 and is cut to 36044. The 176 source columns form 11 blocks of
    // 16, and 10 * 29 + 1 * 30 gives the 320 output columns.
    const RGB2bBlockPattern enlarging = BuildBlockPattern(176, 320);
    EXPECT_EQ(enlarging.step, 36044);
    ASSERT_EQ(enlarging.blockCounts.size(), 11u);
    EXPECT_EQ(std::count(enlarging.blockCounts.begin(), enlarging.blockCounts.end(), 29), 10);
    EXPECT_EQ(std::count(enlarging.blockCounts.begin(), enlarging.blockCounts.end(), 30), 1);
    EXPECT_EQ(enlarging.columns.size(), 320u);

    // No whole block: every pixel at its exact position.
    const RGB2bBlockPattern narrow = BuildBlockPattern(10, 4);
    EXPECT_TRUE(narrow.blockCounts.empty());
    // The step is 2.5 and the start 1.25, so the positions 1.25, 3.75, 6.25 and 8.75 give columns
    // 1, 3, 6 and 8.
    const std::vector<int32_t> exact {1, 3, 6, 8};
    EXPECT_EQ(narrow.columns, exact);
}

TEST_F(RGB16ScalerTest, RowsCropsAndRowOrders)
{
    // Twice the height: every source row twice.
    Bitmap in = Coordinates(64, -40);
    auto scaler = Scaler(in, 64, -80);
    Bitmap out = Run(scaler.get(), in, 64, -80);
    for (int32_t y = 0; y < 80; ++y)
        ASSERT_EQ(out.At(5, y), 5 + 1024 * (y / 2)) << y;

    // A bottom-up input is read from its last row in memory, which is its first picture row.
    Bitmap upward = Coordinates(64, 40);
    auto fromBottom = Scaler(upward, 64, -80);
    Bitmap turned = Run(fromBottom.get(), upward, 64, -80);
    // Both inputs show the same picture and differ only in memory order, so the top-down outputs
    // must match byte for byte.
    EXPECT_EQ(turned.bytes, out.bytes);

    // A source rectangle one pixel wide is refused and the whole picture is scaled.
    const Rect thin {3, 0, 4, 40};
    EXPECT_EQ(QueryAs<ConverterRectInterface>(scaler.get())->SetSourceRect(&thin), Result::Failed);
    // Equal output shows that the refused rectangle left the scaler's earlier state untouched.
    EXPECT_EQ(Run(scaler.get(), in, 64, -80).bytes, out.bytes);
    const Rect crop {16, 8, 48, 28};
    EXPECT_EQ(QueryAs<ConverterRectInterface>(scaler.get())->SetSourceRect(&crop), 0);
    Bitmap cropped = Run(scaler.get(), in, 64, -80);
    // The top left output pixel must be source pixel (16, 8), whose value is 16 + 1024 * 8 = 8208.
    EXPECT_EQ(cropped.At(0, 0) % 1024, 16);
    EXPECT_EQ(cropped.At(0, 0) / 1024, 8);
}

TEST_F(RGB16ScalerTest, WithoutAPlanRowsArePickedPlainlyAndThePlanIsTriedAgain)
{
    Bitmap in = Coordinates(320, -4);
    auto scaler = Scaler(in, 160, -4);
    // SetPlanUnavailable belongs to the concrete class, so the test has to cast down; the
    // reference form throws if the factory returns another class.
    auto& object = dynamic_cast<QuellarVideoResizerRGB2b_RGB2b&>(*scaler);
    object.SetPlanUnavailable(true);
    Bitmap plain = Run(scaler.get(), in, 160, -4);
    // The plain path starts at position 0 and takes the left pixel of each pair. The plan starts
    // half a step in and takes the right one, which lets the values tell which path ran.
    for (int32_t x = 0; x < 160; ++x)
        ASSERT_EQ(plain.At(x, 0), 2 * x);
    // The types are not set again: the next Convert has to build the plan by itself.
    object.SetPlanUnavailable(false);
    Bitmap planned = Run(scaler.get(), in, 160, -4);
    for (int32_t x = 0; x < 160; ++x)
        ASSERT_EQ(planned.At(x, 0), 2 * x + 1);
}

TEST_F(RGB16ScalerTest, BadTypes)
{
    auto scaler = Converter(VideoConverterSubId::ScaleRGB16);
    EXPECT_EQ(scaler->SetOutputType(BitmapType(13, 16, 16).get()), Result::NotConfigured);
    EXPECT_EQ(SetInput(scaler.get(), BitmapType(13, 32768, 16).get()), Result::NotOfThisKind);
    EXPECT_EQ(SetInput(scaler.get(), BitmapType(32, 16, 16).get()), Result::NotOfThisKind);
    EXPECT_EQ(SetInput(scaler.get(), BitmapType(16, 16, 16).get()), 0);
    EXPECT_EQ(scaler->SetOutputType(BitmapType(13, 16, 16).get()), 0);
    EXPECT_EQ(scaler->SetOutputType(BitmapType(32, 16, 16).get()), Result::NotOfThisKind);
    std::vector<uint8_t> buffer(64, 0);
    // The refused output type also discards the one accepted just before it, so Convert has no
    // configuration left.
    EXPECT_EQ(scaler->Convert(buffer.data(), buffer.data()), Result::NotConfigured);
}

// The 12-bit packed formats travel as 2-byte pixels under their FOURCC: the same 2-byte values
// scale to the same pixels as RGB565, and the output must keep the input's bit count and code.
TEST_F(RGB16ScalerTest, TwelveBitFourCCFormats)
{
    Bitmap in = Coordinates(40, -6);
    auto rgb565 = Scaler(in, 24, -9);
    const Bitmap expected = Run(rgb565.get(), in, 24, -9);
    const uint32_t codes[] = {0x34343452, 0x4B344452};
    for (const uint32_t code : codes) {
        SCOPED_TRACE(::testing::Message() << std::hex << code);
        const uint32_t other = code == codes[0] ? codes[1] : codes[0];
        auto scaler = Converter(VideoConverterSubId::ScaleRGB16);
        // The code alone is not enough: with 16 bits the same FOURCC is refused, although the
        // pixels do take 2 bytes.
        EXPECT_EQ(SetInput(scaler.get(), BitmapType(16, 40, -6, 0, code).get()), Result::NotOfThisKind);
        ASSERT_EQ(SetInput(scaler.get(), BitmapType(12, 40, -6, 0, code).get()), 0);

        QuellarPtr<MediaFormatInterface> proposed;
        scaler->GetOutputType(proposed);
        ASSERT_TRUE(proposed);
        Guid subtype {};
        QueryAs<MediaTypeInterface>(proposed.get())->GetSubType(&subtype);
        EXPECT_EQ(subtype, FourCCGuid(code));
        const VideoFormatRecord described = Describe(proposed.get());
        EXPECT_EQ(described.bitCount, 12);
        EXPECT_EQ(described.compression, code);
        // 40 pixels at 2 bytes each; counting by the 12 bits would give 60.
        EXPECT_EQ(described.stride, 80);
        EXPECT_EQ(described.height, -6);
        QuellarPtr<QuellarSmartArray> offered;
        scaler->GetOutputTypes(offered);
        EXPECT_EQ(offered->Count(), 1);

        // The three refusals change one thing each: the bit count, the code, and the kind of
        // format altogether.
        EXPECT_EQ(scaler->SetOutputType(BitmapType(16, 24, -9, 0, code).get()), Result::NotOfThisKind);
        EXPECT_EQ(scaler->SetOutputType(BitmapType(12, 24, -9, 0, other).get()), Result::NotOfThisKind);
        EXPECT_EQ(scaler->SetOutputType(BitmapType(13, 24, -9).get()), Result::NotOfThisKind);
        ASSERT_EQ(scaler->SetOutputType(BitmapType(12, 24, -9, 0, code).get()), 0);
        // 24 pixels of 2 bytes make a 48-byte row that needs no padding, times 9 rows.
        EXPECT_EQ(scaler->GetOutputSampleSize(), 48 * 9);
        EXPECT_EQ(Run(scaler.get(), in, 24, -9).bytes, expected.bytes);
    }
}

// Against swscale's `neighbor` choice on gray8 ramps (value = column or row).
TEST_F(RGB16ScalerTest, RampsAgreeWithSwscale)
{
    struct Case {
        int32_t from, to, tolerance;
    } columns[] = {{176, 320, 2}, {176, 100, 2}, {240, 120, 0}, {240, 400, 2}};
    for (const Case& c : columns) {
        SCOPED_TRACE(::testing::Message() << "columns " << c.from << " to " << c.to);
        const std::vector<uint8_t> reference
            = ReadFixture("rgb16/ramp-x." + std::to_string(c.from) + "." + std::to_string(c.to) + ".gray");
        ASSERT_EQ(reference.size(), size_t(c.to));
        Bitmap in = Coordinates(c.from, -2);
        auto scaler = Scaler(in, c.to, -1);
        // The single output row must come from source row 0, as row 1 would add 1024 to every
        // value and miss the tolerance by far.
        Bitmap out = Run(scaler.get(), in, c.to, -1);
        for (int32_t x = 0; x < c.to; ++x)
            EXPECT_NEAR(out.At(x, 0), reference[size_t(x)], c.tolerance) << x;
    }
    struct Rows {
        int32_t from, to;
    } rows[] = {{176, 100}, {176, 120}, {176, 320}, {240, 480}};
    for (const Rows& r : rows) {
        SCOPED_TRACE(::testing::Message() << "rows " << r.from << " to " << r.to);
        const std::vector<uint8_t> reference
            = ReadFixture("rgb16/ramp-y." + std::to_string(r.from) + "." + std::to_string(r.to) + ".gray");
        ASSERT_EQ(reference.size(), size_t(2 * r.to));
        // A row factor of 2 keeps up to 240 rows inside 16 bits, where 1024 would wrap. Column 0
        // holds twice the row number, hence the division by 2 below.
        Bitmap in = Coordinates(2, -r.from, 2);
        auto scaler = Scaler(in, 2, -r.to);
        Bitmap out = Run(scaler.get(), in, 2, -r.to);
        // The reference is two pixels wide, so 2 * y is the first pixel of its row y.
        for (int32_t y = 0; y < r.to; ++y)
            EXPECT_NEAR(out.At(0, y) / 2, reference[size_t(2 * y)], 1) << y;
    }
}
