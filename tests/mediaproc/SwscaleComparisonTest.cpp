/*
 * Checks the converters' output against stored swscale output, sample by sample and within fixed
 * bounds, since the two are close but not equal. Fixtures hold packed planes or packed RGB pixels,
 * while the planar pictures used here have their own pitches and plane offsets, so positions on
 * the two sides are computed separately. A conversion sets the input type first, then the output
 * type where RGB comes out, and sizes its buffer before converting. The tests cover RGB32 in three
 * orientations, both sixteen-bit layouts and the way back into YV12.
 */
#include "mediaproc/convert/YUVColour.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

// The converters against swscale's conversions of two natural pictures (96 x 64), made by
// tools/make-mediaproc-fixtures.sh with Debian 12's ffmpeg 5.1 in plain C.

namespace {

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;
const char* const kPictures[] = {"testsrc2", "mandelbrot"};

} // namespace

// Both helpers return a value, so their checks use EXPECT: gtest's ASSERT macros leave the
// function with a plain return and compile only in functions returning void.
class SwscaleComparisonTest : public MediaprocFixture {
protected:
    PlanarPicture Load(const char* name)
    {
        PlanarPicture picture = MakePlanarPicture(Picture(kWidth, kHeight));
        const std::vector<uint8_t> planes = ReadFixture(std::string("convert/") + name + ".yuv");
        EXPECT_EQ(planes.size(), size_t(kWidth * kHeight * 3 / 2)) << name;
        // A fixture of the wrong size is reported and then left out, so the picture stays as
        // MakePlanarPicture made it. The right size is 6,144 luma bytes and twice 1,536 chroma
        // bytes, 9,216 in all.
        if (planes.size() == size_t(kWidth * kHeight * 3 / 2))
            picture.Fill(planes);
        return picture;
    }

    // A top-down conversion by `subId` into `output`.
    std::vector<uint8_t> Convert(int32_t subId, PlanarPicture& picture, MediaFormatInterface* output)
    {
        auto converter = Converter(subId);
        EXPECT_EQ(SetInput(converter.get(), PlanarType(picture.record).get()), 0);
        EXPECT_EQ(converter->SetOutputType(output), 0);
        // The size is asked for after both types are set, because it belongs to the output format:
        // 24,576 bytes for 32 bits a pixel, half of that for sixteen.
        std::vector<uint8_t> bytes(size_t(converter->GetOutputSampleSize()));
        EXPECT_EQ(converter->Convert(picture.bytes.data(), bytes.data()), 0);
        return bytes;
    }
};

TEST_F(SwscaleComparisonTest, RGB32StraightAndTurnedAgreeWithSwscale)
{
    // A quarter turn swaps the sides, so the turned outputs are 64 wide and 96 high. The byte
    // count stays 96 * 64 * 4, which lets one size check serve all three modes.
    struct Mode {
        const char* reference;
        int32_t width, height, orientation;
    } modes[] = {{"straight", kWidth, kHeight, 0}, {"cclock", kHeight, kWidth, -1}, {"clock", kHeight, kWidth, 1}};
    for (const char* name : kPictures) {
        PlanarPicture picture = Load(name);
        for (const Mode& mode : modes) {
            SCOPED_TRACE(::testing::Message() << name << " " << mode.reference);
            const std::vector<uint8_t> reference = ReadFixture(std::string("convert/") + name + "." + mode.reference + ".bgra");
            ASSERT_EQ(reference.size(), size_t(kWidth * kHeight * 4));
            const std::vector<uint8_t> ours
                = Convert(5, picture, BitmapType(32, mode.width, -mode.height, mode.orientation).get());
            ASSERT_EQ(ours.size(), reference.size());
            Difference difference;
            // Steps by whole pixels and compares the first three bytes; the fourth carries no
            // colour and may differ.
            for (size_t i = 0; i < ours.size(); i += 4)
                for (size_t channel = 0; channel < 3; ++channel)
                    difference.Add(ours[i + channel], reference[i + channel]);
            // Two bounds work together: a single channel may be off by 3 levels, but the mean of
            // 0.6 fails a small error spread over the whole picture.
            EXPECT_LE(difference.largest, 3);
            EXPECT_LE(difference.Mean(), 0.6);
        }
    }
}

TEST_F(SwscaleComparisonTest, SixteenBitFormatsAgreeWithSwscaleTruncated)
{
    for (const char* name : kPictures) {
        SCOPED_TRACE(name);
        PlanarPicture picture = Load(name);
        const std::vector<uint8_t> reference = ReadFixture(std::string("convert/") + name + ".straight.bgra");
        ASSERT_EQ(reference.size(), size_t(kWidth * kHeight * 4));
        const std::vector<uint8_t> rgb565 = Convert(4, picture, BitmapType(13, kWidth, -kHeight).get());
        // RGB555 through its row routines: its member negotiates no stride.
        std::vector<uint8_t> rgb555(size_t(kWidth * kHeight * 2));
        // Each pass turns two luma rows and the one chroma row they share into two output rows.
        // Pass 1 reads luma rows 2 and 3 and chroma row 1, and writes from byte 2 * 96 * 2 = 384.
        for (int32_t p = 0; p < kHeight / 2; ++p)
            YUVRowPairToRGB555(&picture.Y(0, 2 * p), &picture.Y(0, 2 * p + 1), &picture.U(0, p), &picture.V(0, p),
                &rgb555[size_t(2 * p) * kWidth * 2], kWidth * 2, kWidth, &YUVRampsRGB555);
        for (size_t i = 0; i < size_t(kWidth * kHeight); ++i) {
            // The reference bytes lie in the order blue, green, red, so red is the third byte of a
            // pixel.
            const int32_t b = reference[4 * i], g = reference[4 * i + 1], r = reference[4 * i + 2];
            const uint16_t p565 = Word16(&rgb565[2 * i]);
            const uint16_t p555 = Word16(&rgb555[2 * i]);
            // The reference is cut to the width of the field and one step either way is accepted:
            // blue 200 becomes 25, and 24 to 26 pass.
            ASSERT_LE(std::abs((p565 & 31) - (b >> 3)), 1) << i;
            ASSERT_LE(std::abs((p565 >> 5 & 63) - (g >> 2)), 1) << i;
            ASSERT_LE(std::abs((p565 >> 11) - (r >> 3)), 1) << i;
            ASSERT_LE(std::abs((p555 & 31) - (b >> 3)), 1) << i;
            ASSERT_LE(std::abs((p555 >> 5 & 31) - (g >> 3)), 1) << i;
            // Red is not masked, so a set top bit would add 32 to the value compared.
            ASSERT_LE(std::abs((p555 >> 10) - (r >> 3)), 1) << i;
        }
    }
}

// RGB back into YV12: the planes of our output against swscale's yuv420p, each within its bound.
TEST_F(SwscaleComparisonTest, RGBToYV12AgreesWithSwscale)
{
    // Luma and chroma name their references separately, because one converter may match the
    // full-range file in luma and the limited-range file in chroma.
    struct Case {
        int32_t subId;
        int32_t bitCount;
        const char* input;
        const char* lumaReference;
        const char* chromaReference;
        int32_t lumaBound;
        int32_t chromaBound;
    } cases[] = {
        {7, 13, "rgb565", "rgb565.full.yuv", "rgb565.full.yuv", 1, 2},
        // Own coefficients: full-range luma, chroma scaled by 7/8.
        {6, 32, "bgr0", "bgr0.full.yuv", "bgr0.tv.yuv", 12, 5},
    };
    const VideoPictureRecord out = Picture(kWidth, kHeight);
    for (const Case& c : cases) {
        for (const char* name : kPictures) {
            SCOPED_TRACE(::testing::Message() << "sub-id " << c.subId << " " << name);
            const std::vector<uint8_t> input = ReadFixture(std::string("convert/") + name + "." + c.input);
            const std::vector<uint8_t> luma = ReadFixture(std::string("convert/") + name + "." + c.lumaReference);
            const std::vector<uint8_t> chroma = ReadFixture(std::string("convert/") + name + "." + c.chromaReference);
            ASSERT_EQ(input.size(), size_t(kWidth * kHeight * (c.bitCount == 13 ? 2 : 4)));
            ASSERT_EQ(luma.size(), size_t(kWidth * kHeight * 3 / 2));
            ASSERT_EQ(chroma.size(), luma.size());
            auto converter = Converter(c.subId);
            ASSERT_EQ(SetInput(converter.get(), BitmapType(c.bitCount, kWidth, -kHeight).get()), 0);
            std::vector<uint8_t> ours(size_t(out.frameSize));
            ASSERT_EQ(converter->Convert(input.data(), ours.data()), 0);
            Difference lumaDifference, chromaDifference;
            // Our rows start every yPitch bytes and the reference rows every 96, so the two
            // indices agree only when the pitch equals the width. Column 10 of row 2 is reference
            // byte 202.
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    lumaDifference.Add(ours[size_t(y) * out.yPitch + x], luma[size_t(y) * kWidth + x]);
            // In the packed reference U starts at 6,144 and V one quarter plane later, at 7,680.
            // Our planes are found through the offsets in the picture record instead, whatever
            // their order.
            const size_t quarter = size_t(kWidth * kHeight / 4);
            for (int32_t y = 0; y < kHeight / 2; ++y)
                for (int32_t x = 0; x < kWidth / 2; ++x) {
                    const size_t at = size_t(y) * (kWidth / 2) + x;
                    chromaDifference.Add(ours[size_t(out.uOffset) + size_t(y) * out.chromaPitch + x],
                        chroma[size_t(kWidth * kHeight) + at]);
                    chromaDifference.Add(ours[size_t(out.vOffset) + size_t(y) * out.chromaPitch + x],
                        chroma[size_t(kWidth * kHeight) + quarter + at]);
                }
            EXPECT_LE(lumaDifference.largest, c.lumaBound);
            EXPECT_LE(chromaDifference.largest, c.chromaBound);
        }
    }
}
