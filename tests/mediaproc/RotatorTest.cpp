/*
 * Turns YV12 pictures with the RotateYV12 converter and checks corner samples, byte equality with
 * ffmpeg's results, the offered output types and the refusal of unfitting sizes. Format wraps a
 * picture record, Rotator gives a new converter its input and then its output type, and Turn works
 * out the output record and runs the conversion. Orientations count quarter turns, and the
 * difference between input and output decides how the samples move.
 */
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

// Orientation words of 2 and 3 do not survive a bitmap header, so the types here are the format
// objects themselves.
class RotatorTest : public MediaprocFixture {
protected:
    QuellarPtr<VideoFormatInterface> Format(const VideoPictureRecord& picture)
    {
        QuellarPtr<VideoFormatInterface> format;
        formats->NewVideoFormat(format, &picture);
        return format;
    }

    // The input goes in first, because the sizes allowed for the output depend on it. A refused
    // type is recorded as a failure, but the converter is still returned and the caller runs on.
    QuellarPtr<VideoConverterInterface> Rotator(const VideoPictureRecord& in, const VideoPictureRecord& out)
    {
        auto rotator = Converter(VideoConverterSubId::RotateYV12);
        EXPECT_EQ(SetInput(rotator.get(), Format(in).get()), 0);
        EXPECT_EQ(rotator->SetOutputType(Format(out).get()), 0);
        return rotator;
    }

    // Leaves inOrientation in the caller's record; a later call with the same picture overwrites
    // it.
    PlanarPicture Turn(PlanarPicture& in, int32_t inOrientation, int32_t outOrientation)
    {
        // An odd number of quarter turns swaps the sides. The remainder keeps its sign in C++, so
        // 0 to -1 gives -1 and the comparison has to be with 0, not with 1.
        const bool odd = (outOrientation - inOrientation) % 2 != 0;
        const VideoPictureRecord out = odd ? Picture(std::abs(in.record.height), in.record.width, outOrientation)
                                           : Picture(in.record.width, std::abs(in.record.height), outOrientation);
        // Must come before Rotator, which builds the input format from this record.
        in.record.orientation = inOrientation;
        auto rotator = Rotator(in.record, out);
        PlanarPicture result = MakePlanarPicture(out);
        EXPECT_EQ(rotator->Convert(in.bytes.data(), result.bytes.data()), 0);
        return result;
    }
};

TEST_F(RotatorTest, QuarterAndHalfTurnsMoveTheCorners)
{
    PlanarPicture in = MakePlanarPicture(Picture(176, 144));
    in.Randomise(1);
    // Orientation 0 to 1: 144 x 176, top-left lands top-right, chroma 88 x 72 becomes 72 x 88.
    PlanarPicture quarter = Turn(in, 0, 1);
    EXPECT_EQ(quarter.record.width, 144);
    EXPECT_EQ(quarter.Y(143, 0), in.Y(0, 0));
    EXPECT_EQ(quarter.Y(0, 175), in.Y(175, 143));
    EXPECT_EQ(quarter.U(71, 0), in.U(0, 0));
    EXPECT_EQ(quarter.V(0, 87), in.V(87, 71));
    // -1 and 3 are one turn.
    EXPECT_EQ(Turn(in, 0, -1).bytes, Turn(in, 0, 3).bytes);
    // From 1 to 0 is also a difference of -1, so it matches 0 to 3: the starting orientation does
    // not matter.
    EXPECT_EQ(Turn(in, 1, 0).bytes, Turn(in, 0, 3).bytes);
    // A half turn: bottom-right to top-left.
    PlanarPicture half = Turn(in, 0, 2);
    EXPECT_EQ(half.Y(0, 0), in.Y(175, 143));
    EXPECT_EQ(half.U(0, 0), in.U(87, 71));
    EXPECT_EQ(Turn(in, 0, 0).bytes, in.bytes);
}

TEST_F(RotatorTest, TurnsEqualFfmpegs)
{
    struct Turned {
        int32_t orientation;
        const char* reference;
    } turns[] = {{1, "clock"}, {3, "cclock"}, {2, "half"}};
    // A width of 174 gives chroma rows of 87 samples, an odd number, where 176 gives 88.
    for (int32_t width : {176, 174}) {
        const std::string base = "turn/testsrc2." + std::to_string(width) + "x144";
        PlanarPicture in = MakePlanarPicture(Picture(width, 144));
        in.Fill(ReadFixture(base + ".yuv"));
        for (const Turned& turn : turns) {
            SCOPED_TRACE(base + " " + turn.reference);
            PlanarPicture result = Turn(in, 0, turn.orientation);
            PlanarPicture expected = MakePlanarPicture(result.record);
            const std::vector<uint8_t> planes = ReadFixture(base + "." + turn.reference + ".yuv");
            ASSERT_EQ(planes.size(), size_t(width * 144 * 3 / 2));
            expected.Fill(planes);
            EXPECT_EQ(result.bytes, expected.bytes);
        }
    }
}

TEST_F(RotatorTest, OutputTypesAndRefusedSizes)
{
    auto rotator = Converter(VideoConverterSubId::RotateYV12);
    VideoPictureRecord in = Picture(176, 144);
    in.aspectX = 4;
    in.aspectY = 3;
    ASSERT_EQ(SetInput(rotator.get(), Format(in).get()), 0);
    QuellarPtr<QuellarSmartArray> types;
    rotator->GetOutputTypes(types);
    ASSERT_EQ(types->Count(), 4);
    // Even turns keep 176 x 144 and 4:3. Odd turns swap both pairs, so the size becomes 144 x 176
    // and aspectX becomes 3. The order of the entries is checked as well.
    struct Expected {
        int32_t width, height, orientation, aspectX;
    } expected[] = {{176, 144, 0, 4}, {176, 144, 2, 4}, {144, 176, -1, 3}, {144, 176, 1, 3}};
    for (int32_t i = 0; i < 4; ++i) {
        QuellarPtr<> entry;
        types->GetAt(entry, i);
        const VideoPictureRecord* record = QueryAs<VideoFormatInterface>(entry.get())->GetRecord();
        EXPECT_EQ(record->width, expected[i].width) << i;
        EXPECT_EQ(record->height, expected[i].height) << i;
        EXPECT_EQ(record->orientation, expected[i].orientation) << i;
        EXPECT_EQ(record->aspectX, expected[i].aspectX) << i;
    }

    // The size of the other turn is refused; Convert without an output writes nothing.
    EXPECT_EQ(rotator->SetOutputType(Format(Picture(144, 176, 0)).get()), Result::Failed);
    EXPECT_EQ(rotator->SetOutputType(Format(Picture(176, 144, 1)).get()), Result::Failed);
    PlanarPicture source = MakePlanarPicture(in);
    std::vector<uint8_t> buffer(size_t(source.record.frameSize), 0x5A);
    EXPECT_EQ(rotator->Convert(source.bytes.data(), buffer.data()), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0x5A));
    // The two refusals leave the converter usable: a fitting size is still taken.
    EXPECT_EQ(rotator->SetOutputType(Format(Picture(144, 176, 1)).get()), 0);
}
