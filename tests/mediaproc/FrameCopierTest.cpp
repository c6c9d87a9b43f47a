/*
 * Checks the frame copier through its public interface: plain and turned copies, copies that skip
 * unchanged words, and setups it must refuse. Each test sets a copier up, either for one plane of
 * bytes or from two formats, then copies and compares the result with an expected picture. Where
 * skipping is tested, the target is deliberately spoiled first, so that a byte left alone can be
 * told from one written again.
 */
#include "mediaproc/scale/MediaFrameCopier.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

class FrameCopierTest : public MediaprocFixture {
protected:
    // Each call makes a separate format object, so the copier must compare what formats describe
    // and not their addresses.
    QuellarPtr<VideoFormatInterface> Format(const VideoPictureRecord& picture)
    {
        QuellarPtr<VideoFormatInterface> format;
        formats->NewVideoFormat(format, &picture);
        return format;
    }

    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    static std::vector<uint8_t> Plane(int32_t width, int32_t rows, uint32_t seed)
    {
        std::vector<uint8_t> bytes(size_t(width) * size_t(rows));
        std::mt19937 random(seed);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        return bytes;
    }
};

TEST_F(FrameCopierTest, HalfTurnsAndRowOrders)
{
    auto copier = Create<MediaFrameCopierInterface>();
    ASSERT_TRUE(copier);
    const std::vector<uint8_t> source = Plane(176, 144, 1);
    std::vector<uint8_t> destination(source.size());
    // The last argument, 2, asks for a half turn: the first byte written must be the source's
    // last, at column 175 of row 143.
    ASSERT_EQ(copier->SetupPlane(176, 176, 176, 144, 0, 0xFFFFFFFFu, 2), 0);
    ASSERT_EQ(copier->CopyFrame(source.data(), destination.data()), 0);
    for (int32_t y = 0; y < 144; ++y)
        for (int32_t x = 0; x < 176; ++x)
            ASSERT_EQ(destination[size_t(y * 176 + x)], source[size_t((143 - y) * 176 + 175 - x)]);

    ASSERT_EQ(copier->SetupPlane(176, 176, 176, 144, 0, 0xFFFFFFFFu, 0), 0);
    ASSERT_EQ(copier->CopyFrame(source.data(), destination.data()), 0);
    EXPECT_EQ(destination, source);
    // Rows of 176 bytes go into rows of 180. The last row must therefore start at 180 * 143, and
    // byte 176, the first spare one of row 0, must stay 0.
    std::vector<uint8_t> wider(size_t(180) * 144, 0);
    ASSERT_EQ(copier->SetupPlane(176, 180, 176, 144, 0, 0xFFFFFFFFu, 0), 0);
    ASSERT_EQ(copier->CopyFrame(source.data(), wider.data()), 0);
    EXPECT_TRUE(std::equal(source.begin() + 176 * 143, source.end(), wider.begin() + 180 * 143));
    EXPECT_EQ(wider[176], 0);

    // A negative row count receives the picture bottom-up; a row of any length is copied whole.
    const std::vector<uint8_t> odd = Plane(174, 10, 2);
    std::vector<uint8_t> flipped(odd.size());
    ASSERT_EQ(copier->SetupPlane(174, 174, 174, -10, 0, 0xFFFFFFFFu, 0), 0);
    ASSERT_EQ(copier->CopyFrame(odd.data(), flipped.data()), 0);
    for (int32_t y = 0; y < 10; ++y)
        ASSERT_TRUE(std::equal(odd.begin() + 174 * y, odd.begin() + 174 * (y + 1), flipped.begin() + 174 * (9 - y)));
    // The setup above is still valid, so the null source alone causes this failure.
    EXPECT_EQ(copier->CopyFrame(nullptr, flipped.data()), Result::Failed);
}

TEST_F(FrameCopierTest, ShadowsWriteOnlyWhatChanged)
{
    auto copier = Create<MediaFrameCopierInterface>();
    const VideoPictureRecord picture = Picture(64, 32);
    // The mask 0xFC in each byte leaves the two lowest luma bits out of the comparison.
    ASSERT_EQ(copier->SetupFromTypes(Format(picture).get(), Format(picture).get(), 1, 0xFCFCFCFCu), 0);
    PlanarPicture frame = MakePlanarPicture(picture);
    frame.Randomise(3);
    PlanarPicture screen = MakePlanarPicture(picture);
    ASSERT_EQ(copier->CopyFrame(frame.bytes.data(), screen.bytes.data()), 0);
    EXPECT_EQ(screen.Y(5, 5), frame.Y(5, 5));

    // Unchanged, or changed only in the bits the luma mask clears: nothing is written.
    screen.Y(8, 3) = static_cast<uint8_t>(~frame.Y(8, 3));
    // A complement differs from the frame in every bit, so any write to these two spots would
    // show.
    screen.U(4, 2) = static_cast<uint8_t>(~frame.U(4, 2));
    ASSERT_EQ(copier->CopyFrame(frame.bytes.data(), screen.bytes.data()), 0);
    EXPECT_EQ(screen.Y(8, 3), static_cast<uint8_t>(~frame.Y(8, 3)));
    // Flips only the two masked bits, so the copier must see no change and leave the spoiled byte
    // alone.
    frame.Y(8, 3) ^= 0x03;
    ASSERT_EQ(copier->CopyFrame(frame.bytes.data(), screen.bytes.data()), 0);
    // The frame byte has itself been changed by now; flipping the same bits again recovers the
    // value the complement was made from.
    EXPECT_EQ(screen.Y(8, 3), static_cast<uint8_t>(~(frame.Y(8, 3) ^ 0x03)));
    // Chroma compares every bit.
    frame.U(4, 2) ^= 0x01;
    ASSERT_EQ(copier->CopyFrame(frame.bytes.data(), screen.bytes.data()), 0);
    EXPECT_EQ(screen.U(4, 2), frame.U(4, 2));
    // After a reset everything is written again.
    ASSERT_EQ(copier->ResetShadows(), 0);
    ASSERT_EQ(copier->CopyFrame(frame.bytes.data(), screen.bytes.data()), 0);
    EXPECT_EQ(screen.Y(8, 3), frame.Y(8, 3));

    // Against a previous frame: only words that differ from it are written.
    PlanarPicture previous = frame;
    // Bit 0x40 lies inside the mask, so this word counts as changed.
    previous.Y(20, 10) ^= 0x40;
    // Both spots are blanked, but only this one differs from the previous frame. The other is 20
    // bytes further on, outside the changed word, and must stay 0.
    screen.Y(20, 10) = 0;
    screen.Y(40, 10) = 0;
    ASSERT_EQ(copier->CopyFrameAgainst(frame.bytes.data(), previous.bytes.data(), screen.bytes.data()), 0);
    // The byte is expected with its two masked bits cleared, not as an exact copy.
    EXPECT_EQ(screen.Y(20, 10), frame.Y(20, 10) & 0xFC);
    EXPECT_EQ(screen.Y(40, 10), 0);
}

TEST_F(FrameCopierTest, SetupRefusesMismatchedSizes)
{
    auto copier = Create<MediaFrameCopierInterface>();
    // The widths agree and only the heights differ, 144 against 140.
    EXPECT_EQ(copier->SetupFromTypes(Format(Picture(176, 144)).get(), Format(Picture(176, 140)).get(), 0, ~0u),
        Result::Failed);
    // The target is marked as turned by a quarter but keeps the size 176 x 144; a quarter turn
    // would need 144 x 176.
    EXPECT_EQ(copier->SetupFromTypes(Format(Picture(176, 144)).get(), Format(Picture(176, 144, 1)).get(), 0, ~0u),
        Result::Failed);
    std::vector<uint8_t> bytes(64);
    // After refused setups the copier has nothing to work with, so copying and resetting must fail
    // too.
    EXPECT_EQ(copier->CopyFrame(bytes.data(), bytes.data()), Result::Failed);
    EXPECT_EQ(copier->ResetShadows(), Result::Failed);
    EXPECT_EQ(copier->SetupFromTypes(nullptr, Format(Picture(16, 16)).get(), 0, ~0u), Result::Failed);
    // Single-plane bitmaps: rows of width x bytes per pixel.
    EXPECT_EQ(copier->SetupFromTypes(BitmapType(32, 20, -10).get(), BitmapType(32, 20, 10).get(), 0, ~0u), 0);
    // At 32 bits, 20 pixels take 80 bytes, and 10 rows take 800. The two row orders are opposite,
    // so the first source row must end up as the last target row, at 9 * 80 = 720.
    std::vector<uint8_t> from(800), to(800, 0);
    for (size_t i = 0; i < from.size(); ++i)
        from[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(copier->CopyFrame(from.data(), to.data()), 0);
    EXPECT_TRUE(std::equal(from.begin(), from.begin() + 80, to.begin() + 720));
}

TEST_F(FrameCopierTest, TurnsEqualFfmpegs)
{
    struct Turned {
        int32_t orientation;
        // The part of the fixture's file name that tells the reference pictures apart.
        const char* reference;
    } turns[] = {{1, "clock"}, {3, "cclock"}, {2, "half"}};
    PlanarPicture in = MakePlanarPicture(Picture(176, 144));
    in.Fill(ReadFixture("turn/testsrc2.176x144.yuv"));
    for (const Turned& turn : turns) {
        SCOPED_TRACE(turn.reference);
        // Quarter turns swap width and height, so the 176 x 144 picture is expected as 144 x 176;
        // the half turn keeps its size.
        const bool odd = turn.orientation % 2 == 1;
        PlanarPicture expected = MakePlanarPicture(Picture(odd ? 144 : 176, odd ? 176 : 144, turn.orientation));
        expected.Fill(ReadFixture(std::string("turn/testsrc2.176x144.") + turn.reference + ".yuv"));
        // A new copier for each turn keeps one setup from influencing the next.
        auto copier = Create<MediaFrameCopierInterface>();
        ASSERT_EQ(copier->SetupFromTypes(Format(in.record).get(), Format(expected.record).get(), 0, ~0u), 0);
        PlanarPicture result = MakePlanarPicture(expected.record);
        ASSERT_EQ(copier->CopyFrame(in.bytes.data(), result.bytes.data()), 0);
        // Compares the whole buffer at once, so luma and chroma must both match the reference
        // exactly.
        EXPECT_EQ(result.bytes, expected.bytes);
    }
}
