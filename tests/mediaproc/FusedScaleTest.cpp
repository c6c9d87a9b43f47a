/*
 * Checks the converters that scale a planar 4:2:0 picture and turn it into 16-bit or 32-bit RGB,
 * each created by its sub id. Member negotiates the input type and then the output type, Run
 * converts into a buffer whose size the converter itself reports, and the tests compare the pixels
 * with formulas or reference files. The negotiated types stay in the converter, so several tests
 * renegotiate one object step by step and their expectations depend on that order. The tests go
 * from the column choice through refused sizes, turns and crops to comparison with swscale.
 */
#include "mediaproc/convert/YUVColour.h"
#include "mediaproc/scale/FResizerYUV_RGB.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

namespace Sub = VideoConverterSubId;

} // namespace

class FusedScaleTest : public MediaprocFixture {
protected:
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A refused type is
    // thus recorded as a failure and the converter still comes back to the caller.
    QuellarPtr<VideoConverterInterface> Member(int32_t subId, const VideoPictureRecord& in, MediaFormatInterface* out)
    {
        auto member = Converter(subId);
        EXPECT_EQ(SetInput(member.get(), PlanarType(in).get()), 0);
        EXPECT_EQ(member->SetOutputType(out), 0);
        return member;
    }

    // The cast is to a reference, so a converter of another class throws std::bad_cast instead of
    // giving null. The result is valid only while the caller keeps the converter.
    static FResizerYUV_RGB& Object(VideoConverterInterface* member)
    {
        return dynamic_cast<FResizerYUV_RGB&>(*member);
    }

    // Needs an accepted output type, since the buffer length comes from GetOutputSampleSize.
    std::vector<uint8_t> Run(VideoConverterInterface* member, PlanarPicture& in)
    {
        std::vector<uint8_t> out(size_t(member->GetOutputSampleSize()), 0);
        EXPECT_EQ(member->Convert(in.bytes.data(), out.data()), 0);
        return out;
    }

    // Three bytes for every two pixels: 176 x 16 takes 4224. Fill reads through a bare pointer
    // without a length, so it runs only when the file has exactly that size; otherwise the picture
    // stays zeroed and the failed expectation names the file.
    PlanarPicture Load(const std::string& name, int32_t width, int32_t height)
    {
        PlanarPicture picture = MakePlanarPicture(Picture(width, height));
        const std::vector<uint8_t> planes = ReadFixture(name);
        EXPECT_EQ(planes.size(), size_t(width * height * 3 / 2)) << name;
        if (planes.size() == size_t(width * height * 3 / 2))
            picture.Fill(planes);
        return picture;
    }
};

TEST_F(FusedScaleTest, ColumnSequencesFollowTheFirstBlock)
{
    PlanarPicture in = MakePlanarPicture(Picture(320, 240));
    // Equal widths: base 16, no flags, column k shows source k.
    auto same = Member(Sub::ScaleYUVToRGB32, in.record, BitmapType(32, 320, -240).get());
    Run(same.get(), in);
    std::vector<int32_t> columns = Object(same.get()).ColumnSequence();
    ASSERT_EQ(columns.size(), 320u);
    for (int32_t k = 0; k < 320; ++k)
        ASSERT_EQ(columns[size_t(k)], k);
    const uint8_t* flags = QueryAs<FResizerInterface>(same.get())->GetBlockFlags();
    // 320 columns in blocks of 16 make 20 flags.
    for (int32_t b = 0; b < 20; ++b)
        EXPECT_EQ(flags[b], 0);

    // 320 to 240: twelve columns per block.
    auto narrower = Member(Sub::ScaleYUVToRGB16, in.record, BitmapType(13, 240, -240).get());
    Run(narrower.get(), in);
    columns = Object(narrower.get()).ColumnSequence();
    ASSERT_EQ(columns.size(), 240u);
    // Entry k is 4k / 3 rounded up: k = 1 gives 1.33 and so 2, k = 11 gives 14.67 and so 15. Later
    // blocks add 16 each, so output column 13 shows source column 16 + 2 = 18.
    const int32_t pattern[12] = {0, 2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15};
    for (int32_t k = 0; k < 240; ++k)
        ASSERT_EQ(columns[size_t(k)], 16 * (k / 12) + pattern[k % 12]) << k;
}

TEST_F(FusedScaleTest, NegotiationModesAndCrops)
{
    VideoPictureRecord in = Picture(320, 240);
    auto member = Member(Sub::ScaleYUVToRGB16, in, BitmapType(13, 240, 320, -1).get());
    EXPECT_EQ(Object(member.get()).TurningMode(), 1);
    auto flags = QueryAs<RenderFlagsCheckInterface>(member.get());
    ASSERT_TRUE(flags);
    // The answer follows the output type in force. The flag refused here for the turned 240 x 320
    // output is accepted below, once an unturned 320 x 240 output has been set on the same
    // converter.
    EXPECT_EQ(flags->CheckRenderFlags(0x80000), Result::Failed);
    EXPECT_EQ(flags->CheckRenderFlags(0x40000), 0);
    EXPECT_EQ(member->SetOutputType(BitmapType(13, 320, 240).get()), 0);
    EXPECT_EQ(flags->CheckRenderFlags(0x80000), 0);
    EXPECT_FALSE(Converter(Sub::ScaleYUVToRGB32)->QueryInterface(RenderFlagsCheckInterface::kId));

    // Two quarter turns are refused and clear the output.
    VideoPictureRecord sideways = Picture(320, 240, 1);
    auto turned = Converter(Sub::ScaleYUVToRGB32);
    ASSERT_EQ(SetInput(turned.get(), PlanarType(sideways).get()), 0);
    EXPECT_EQ(turned->SetOutputType(BitmapType(32, 320, 240, -1).get()), Result::NotOfThisKind);
    // A size of 0 shows that no output type is left after the refusal.
    EXPECT_EQ(turned->GetOutputSampleSize(), 0);
    // RGB555 is taken by the 16-bit member, RGB32 is not.
    EXPECT_EQ(member->SetOutputType(BitmapType(16, 160, 120).get()), 0);
    EXPECT_EQ(member->SetOutputType(BitmapType(32, 160, 120).get()), Result::NotOfThisKind);

    // A 2-pixel-wide crop is refused and the whole picture is used.
    PlanarPicture ramp = Load("fused/grey-x.176.yuv", 176, 16);
    auto cropped = Member(Sub::ScaleYUVToRGB32, ramp.record, BitmapType(32, 176, -16).get());
    const Rect thin {10, 0, 12, 16};
    EXPECT_EQ(QueryAs<ConverterRectInterface>(cropped.get())->SetSourceRect(&thin), Result::Failed);
    const std::vector<uint8_t> whole = Run(cropped.get(), ramp);
    // Widths are equal, so pixel x must show sample 16 + x. Had the refused crop been applied, the
    // row would start from source column 10. One byte per pixel is enough because grey has equal
    // channels.
    for (int32_t x = 0; x < 176; ++x)
        ASSERT_EQ(whole[size_t(4 * x)], ExpandStudioRange(16 + x)) << x;
}

TEST_F(FusedScaleTest, BadSizesAndCropsOutsideThePicture)
{
    auto member = Converter(Sub::ScaleYUVToRGB32);
    EXPECT_EQ(SetInput(member.get(), PlanarType(Picture(32768, 16)).get()), Result::NotOfThisKind);
    PlanarPicture in = MakePlanarPicture(Picture(176, 144));
    in.Randomise(3);
    member = Member(Sub::ScaleYUVToRGB32, in.record, BitmapType(32, 320, -240).get());
    EXPECT_EQ(member->SetOutputType(BitmapType(32, 32768, -16).get()), Result::NotOfThisKind);
    // Sets a valid output again after the refused one, so that the crop check does not rest on
    // what a refusal leaves behind.
    ASSERT_EQ(member->SetOutputType(BitmapType(32, 320, -240).get()), 0);
    // The rectangle starts at column 200 of a picture 176 wide. SetSourceRect still accepts it;
    // Convert is where it is refused.
    const Rect outside {200, 0, 300, 100};
    ASSERT_EQ(QueryAs<ConverterRectInterface>(member.get())->SetSourceRect(&outside), 0);
    // Filled with a marker value so that a single byte written by the refused Convert would show.
    std::vector<uint8_t> buffer(size_t(member->GetOutputSampleSize()), 0x5A);
    EXPECT_EQ(member->Convert(in.bytes.data(), buffer.data()), Result::InvalidArgument);
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0x5A));

    // The destination is written where it is given, even off a word boundary.
    auto rgb16 = Member(Sub::ScaleYUVToRGB16, in.record, BitmapType(13, 100, -80).get());
    // The 8 spare bytes let the picture start 2 bytes in and still leave 6 behind it; the two
    // bytes in front must keep their marker.
    std::vector<uint8_t> padded(size_t(rgb16->GetOutputSampleSize()) + 8, 0x5A);
    EXPECT_EQ(rgb16->Convert(in.bytes.data(), padded.data() + 2), 0);
    EXPECT_EQ(padded[0], 0x5A);
    EXPECT_EQ(padded[1], 0x5A);
}

// Grey ramps (sample 16 + column or row) against swscale's nearest choice: the source column or
// row read back from each pixel lies within one of swscale's.
TEST_F(FusedScaleTest, RampsReadBackNearSwscalesChoice)
{
    // The inverse of ExpandStudioRange, used to turn an output byte back into its luma sample.
    // Should two samples expand to the same value, the larger is kept. The widest ramp ends at 16
    // + 207 = 223.
    int32_t lumaOf[256];
    for (int32_t y = 0; y < 256; ++y)
        lumaOf[ExpandStudioRange(y)] = y;
    struct Case {
        int32_t from, to;
    } cases[] = {{208, 240}, {176, 320}, {200, 176}, {176, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to);
        const std::string stem = "fused/grey-x." + std::to_string(c.from);
        PlanarPicture across = Load(stem + ".yuv", c.from, 16);
        const std::vector<uint8_t> reference = ReadFixture(stem + "." + std::to_string(c.to) + ".yuv");
        // The size of a 4:2:0 picture c.to wide and 2 high: for 240 that is 480 luma bytes and 240
        // chroma bytes. Index x therefore reads the first luma row.
        ASSERT_EQ(reference.size(), size_t(3 * c.to));
        auto wide = Member(Sub::ScaleYUVToRGB32, across.record, BitmapType(32, c.to, -16).get());
        const std::vector<uint8_t> row = Run(wide.get(), across);
        for (int32_t x = 0; x < c.to; ++x)
            EXPECT_NEAR(lumaOf[row[size_t(4 * x)]], reference[size_t(x)], 1) << "column " << x;

        const std::string stemY = "fused/grey-y." + std::to_string(c.from);
        PlanarPicture down = Load(stemY + ".yuv", 16, c.from);
        const std::vector<uint8_t> referenceY = ReadFixture(stemY + "." + std::to_string(c.to) + ".yuv");
        ASSERT_EQ(referenceY.size(), size_t(3 * c.to));
        auto tall = Member(Sub::ScaleYUVToRGB32, down.record, BitmapType(32, 16, -c.to).get());
        const std::vector<uint8_t> column = Run(tall.get(), down);
        // An output row is 16 pixels of 4 bytes, so 64 * y is the first pixel of row y. The
        // reference is 2 pixels wide, hence 2 * y.
        for (int32_t y = 0; y < c.to; ++y)
            EXPECT_NEAR(lumaOf[column[size_t(64 * y)]], referenceY[size_t(2 * y)], 1) << "row " << y;
    }
    // Doubling the rows: each source row fills two output rows.
    PlanarPicture down = Load("fused/grey-y.176.yuv", 16, 176);
    auto tall = Member(Sub::ScaleYUVToRGB32, down.record, BitmapType(32, 16, -352).get());
    const std::vector<uint8_t> doubled = Run(tall.get(), down);
    // Exact here, without the tolerance of 1 used above: output rows 4 and 5 both show source row
    // 2, sample 18.
    for (int32_t y = 0; y < 352; ++y)
        ASSERT_EQ(lumaOf[doubled[size_t(64 * y)]], 16 + y / 2) << y;
}

// testsrc2 320x240 to 640x480 against swscale's nearest scaling and accurate conversion, straight
// and turned (a band of 40 rows).
TEST_F(FusedScaleTest, ScaledPicturesAgreeWithSwscale)
{
    PlanarPicture in = Load("scale/testsrc2.320x240.yuv", 320, 240);
    struct Mode {
        const char* reference;
        // The 40 rows lie around the middle of the output: 220 to 259 of 480, or 300 to 339 of
        // 640.
        int32_t width, height, orientation, firstRow;
    } modes[] = {{"straight", 640, 480, 0, 220}, {"cclock", 480, 640, -1, 300}, {"clock", 480, 640, 1, 300}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.reference);
        const std::vector<uint8_t> reference
            = ReadFixture(std::string("fused/testsrc2.640x480.") + mode.reference + ".bgra");
        ASSERT_EQ(reference.size(), size_t(mode.width * 40 * 4));
        auto rgb32 = Member(Sub::ScaleYUVToRGB32, in.record,
            BitmapType(32, mode.width, -mode.height, mode.orientation).get());
        const std::vector<uint8_t> ours32 = Run(rgb32.get(), in);
        auto rgb16 = Member(Sub::ScaleYUVToRGB16, in.record,
            BitmapType(13, mode.width, -mode.height, mode.orientation).get());
        const std::vector<uint8_t> ours16 = Run(rgb16.get(), in);
        Difference difference;
        int32_t largest16 = 0;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < mode.width; ++x) {
                const uint8_t* expected = &reference[size_t(4 * (y * mode.width + x))];
                // The reference holds only the band while our output holds the whole picture, so
                // firstRow is added on our side alone. In the straight mode the first compared
                // pixel is 220 * 640 = 140800.
                const size_t pixel = size_t((mode.firstRow + y) * mode.width + x);
                for (int32_t channel = 0; channel < 3; ++channel)
                    difference.Add(ours32[4 * pixel + size_t(channel)], expected[channel]);
                const uint16_t word = Word16(&ours16[2 * pixel]);
                // Blue is in the low 5 bits, green in the middle 6 and red in the top 5. The
                // reference is cut to the same widths first, so a difference of 1 stands for 8
                // levels of red or blue and 4 of green.
                largest16 = std::max({largest16, std::abs((word & 31) - (expected[0] >> 3)),
                    std::abs(((word >> 5) & 63) - (expected[1] >> 2)), std::abs((word >> 11) - (expected[2] >> 3))});
            }
        // The two limits catch different errors: the largest finds a single bad pixel, the mean a
        // slight shift of the whole band. Being off by 1 everywhere would pass the first and fail
        // the second.
        EXPECT_LE(difference.largest, 3);
        EXPECT_LE(difference.Mean(), 0.6);
        EXPECT_LE(largest16, 1);
    }
}
