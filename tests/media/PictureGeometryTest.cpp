// The one rule on a picture's geometry: what a sample must hold for it, or -1 when no stage can
// hold it, every product taken of bounded values.

#include "media/types/PictureGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace quellar {
namespace {

// Taken from the shared limits, so the boundary cases move with the limit.
constexpr int32_t kMost = PictureLimits::kMaxSide;

// A YV12 layout of the given pitches, the chroma planes after the luma plane, V first.
VideoPictureRecord Planar(int32_t width, int32_t height, int32_t yPitch, int32_t chromaPitch)
{
    // Value-initialised, so a field left unset reads as zero. For 16 x 16 with pitches 16 and 8
    // this gives ySize 256, chromaSize 64, V at 256, U at 320 and frameSize 384.
    VideoPictureRecord r {};
    r.kind = 1;
    r.width = width;
    r.height = height;
    r.yPitch = yPitch;
    r.chromaPitch = chromaPitch;
    const int64_t rows = std::llabs(int64_t(height));
    // Multiplied in 64 bits and then capped, because the record's fields hold 32; a 32-bit product
    // of large sides could overflow here, before the rule under test saw it.
    r.ySize = static_cast<int32_t>(std::min<int64_t>(int64_t(yPitch) * rows, INT32_MAX));
    // rows / 2 rounds down: 7 rows give 3 chroma rows, 24 bytes at pitch 8, and a single row gives
    // none.
    r.chromaSize = static_cast<int32_t>(std::min<int64_t>(rows / 2 * chromaPitch, INT32_MAX));
    r.vOffset = r.ySize;
    r.uOffset = static_cast<int32_t>(std::min<int64_t>(int64_t(r.ySize) + r.chromaSize, INT32_MAX));
    r.frameSize = static_cast<int32_t>(std::min<int64_t>(int64_t(r.ySize) + 2 * int64_t(r.chromaSize), INT32_MAX));
    return r;
}

VideoFormatRecord Bitmap(int32_t width, int32_t height, int32_t bitCount, int32_t stride)
{
    VideoFormatRecord r {};
    r.width = width;
    r.height = height;
    r.bitCount = bitCount;
    r.stride = stride;
    return r;
}

TEST(PictureGeometryTest, SizesUpToTheLimitAreHeldInEitherRowOrder)
{
    EXPECT_TRUE(PictureSizeHeld(kMost, kMost));
    EXPECT_TRUE(PictureSizeHeld(1, -kMost));
    EXPECT_FALSE(PictureSizeHeld(kMost + 1, 1));
    EXPECT_FALSE(PictureSizeHeld(1, -(kMost + 1)));
    EXPECT_FALSE(PictureSizeHeld(0, 0));
    // A sign is accepted on the height, where it tells the row order, but not on the width.
    EXPECT_FALSE(PictureSizeHeld(-1, 1));
    EXPECT_FALSE(PictureSizeHeld(1, INT32_MIN));
}

TEST(PictureGeometryTest, APlanarPictureNeedsTheEndOfItsLastPlane)
{
    struct Case {
        const char* name;
        VideoPictureRecord picture;
        int64_t needed;
    };
    // Swapping the offsets leaves the end of the later plane where it was, so the need is the same
    // whichever chroma plane comes last.
    VideoPictureRecord turnedBack = Planar(16, 16, 16, 8);
    std::swap(turnedBack.uOffset, turnedBack.vOffset);
    VideoPictureRecord chromaBeforeStart = Planar(16, 16, 16, 8);
    chromaBeforeStart.uOffset = -8;
    VideoPictureRecord chromaBeyondFrame = Planar(16, 16, 16, 8);
    chromaBeyondFrame.uOffset = int32_t(PictureLimits::kMaxFrameBytes);
    VideoPictureRecord otherKind = Planar(16, 16, 16, 8);
    otherKind.kind = 2;
    VideoPictureRecord negativeFrame = Planar(16, 16, 16, 8);
    negativeFrame.frameSize = -16;
    // The need runs to the last pixel of the last plane, not to a full last pitch. For 16 x 16,
    // 256 + 64 reaches the second chroma plane, 7 * 8 its last row and 8 that row's end: 384. For
    // 15 x 7 the second plane starts at 136 and ends at 168, which is more than the record's own
    // frameSize of 160.
    const Case cases[] = {
        {"16 x 16", Planar(16, 16, 16, 8), 256 + 64 + 7 * 8 + 8},
        {"U first", turnedBack, 256 + 64 + 7 * 8 + 8},
        {"one row, with its chroma row", Planar(16, 1, 16, 8), 16 + 8},
        {"odd sizes, with their last chroma row and column", Planar(15, 7, 16, 8), 112 + 24 + 3 * 8 + 8},
        {"the largest, with a decoder's borders", Planar(kMost, kMost, kMost + 64, kMost / 2 + 32),
            int64_t(kMost + 64) * kMost + int64_t(kMost / 2 + 32) * (kMost / 2) + int64_t(kMost / 2 + 32) * (kMost / 2 - 1) + kMost / 2},
        {"no pixels in a row", Planar(0, 1'000'000, 0, 0), -1},
        {"no rows", Planar(16, 0, 16, 8), -1},
        {"one beyond the limit", Planar(kMost + 1, 16, kMost + 4, kMost / 2 + 4), -1},
        {"luma rows that overlap", Planar(16, 16, 8, 8), -1},
        {"chroma rows that overlap", Planar(16, 16, 16, 4), -1},
        {"a pitch beyond the limit", Planar(16, 16, int32_t(PictureLimits::kMaxPitch) + 4, 8), -1},
        {"a chroma plane before the frame", chromaBeforeStart, -1},
        {"a chroma plane beyond the frame limit", chromaBeyondFrame, -1},
        {"another kind", otherKind, -1},
        {"a negative frame size", negativeFrame, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureBytesNeeded(c.picture), c.needed) << c.name;
}

TEST(PictureGeometryTest, ABitmapNeedsItsRowsOfAtLeastTheirPixels)
{
    struct Case {
        const char* name;
        VideoFormatRecord bitmap;
        int64_t needed;
    };
    // A row counts as the larger of its stride and its pixels: 16 pixels of 32 bits take 64 bytes,
    // so a stride of 16 still needs 64 * 8 = 512. Without pixel bits the stride alone counts.
    // INT32_MAX squared at 4 bytes a pixel overflows even 64 bits, so sizes have to be bounded
    // before they are multiplied.
    const Case cases[] = {
        {"RGB565 16 x 8", Bitmap(16, 8, 16, 32), 256},
        {"the largest RGB32, top-down", Bitmap(kMost, -kMost, 32, 4 * kMost), int64_t(4) * kMost * kMost},
        {"a stride short of the row reads the row", Bitmap(16, 8, 32, 16), 512},
        {"a compressed type without pixel bits", Bitmap(176, 144, 0, 176), 176 * 144},
        {"no pixels in a row", Bitmap(0, 1'000'000'000, 16, 0), -1},
        {"no rows", Bitmap(16, 0, 16, 32), -1},
        {"INT32_MAX square", Bitmap(INT32_MAX, INT32_MAX, 32, 0), -1},
        {"more than 32 bits a pixel", Bitmap(16, 16, 64, 128), -1},
        {"a stride beyond the limit", Bitmap(16, 16, 16, int32_t(PictureLimits::kMaxPitch) + 4), -1},
        {"a negative stride beyond the limit", Bitmap(16, 16, 16, INT32_MIN), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureBytesNeeded(c.bitmap), c.needed) << c.name;
}

} // namespace
} // namespace quellar
