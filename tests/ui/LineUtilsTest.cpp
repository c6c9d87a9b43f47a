/*
 * Exercises the shared row operations on 32-bit ARGB pixels: blends, fills, stretches, gradients,
 * alpha passes and glyph masks. Short rows are compared with literal values, while long or random
 * ones are compared with the same result computed pixel by pixel in the test. The fixture supplies
 * one shared service object, and a second fixture joins a display accelerator so that the same
 * calls run with destination alpha. Fixed random seeds keep the input the same from run to run.
 */
#include "kernel/arith/Arithmetic.h"
#include "kernel/geometry/Color.h"
#include "kernel/services/Create.h"
#include "tests/ui/LineUtilsFixture.h"
#include "ui/canvas/QuellarLineUtils.h"
#include "ui/interfaces/LineUtilsInterface.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace quellar::testing {
namespace {

using Pixels = std::vector<uint32_t>;

// Drops the colour bytes, so the alpha passes can be compared as plain lists of numbers.
std::vector<int> Alphas(const Pixels& pixels)
{
    std::vector<int> alphas;
    for (uint32_t p : pixels)
        alphas.push_back(static_cast<int>(p >> 24));
    return alphas;
}

// The alphas are ORed in, so the top byte of the colour has to be zero and each alpha has to lie
// in 0 to 255.
Pixels WithAlphas(std::initializer_list<int> alphas, uint32_t colour = 0x00123456)
{
    Pixels pixels;
    for (int a : alphas)
        pixels.push_back(colour | static_cast<uint32_t>(a) << 24);
    return pixels;
}

using LineUtilsTest = LineUtilsFixture;

// A module provides the display accelerator (1125): the blends take the destination's alpha.
using AcceleratedLineUtilsTest = WithDisplayAccelerator<LineUtilsTest>;

TEST_F(LineUtilsTest, IsOneSharedInstanceWithItsClassInformation)
{
    EXPECT_EQ(Create<LineUtilsInterface>().get(), lines.get());
    auto info = QueryAs<ClassInfoInterface>(lines);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarLineUtils");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 235);
    // The mode is not part of the interface, hence the cast to the concrete class. Without an
    // accelerator module it is off.
    EXPECT_FALSE(static_cast<QuellarLineUtils*>(lines.get())->destinationAlphaMode());
}

TEST_F(AcceleratedLineUtilsTest, TheAcceleratorSwitchesTheDestinationAlphaModeOn)
{
    // The fixture joins the accelerator module before initialisation, so the mode is already set
    // on the service that SetUp obtains.
    EXPECT_TRUE(static_cast<QuellarLineUtils*>(lines.get())->destinationAlphaMode());
}

// Each row operation on known pixels, destination mode off.
TEST_F(LineUtilsTest, SimpleRowsOnKnownPixels)
{
    Pixels row {0x80102030, 0x00405060};
    const uint32_t opaque = 0xFFAABBCC;
    lines->BlendFill(row.data(), &opaque, 2);
    EXPECT_EQ(row, (Pixels {0xFFAABBCC, 0xFFAABBCC})) << "alpha 255 stores the colour exactly";

    row = {0x80102030, 0x00405060};
    const uint32_t clear = 0x00FFFFFF;
    lines->BlendFill(row.data(), &clear, 2);
    EXPECT_EQ(row, (Pixels {0x80102030, 0x00405060})) << "alpha 0 leaves the pixels";

    row = {0x80102030, 0x00405060};
    const Pixels sources {0xFF010203, 0x00FFFFFF};
    lines->Blend(row.data(), sources.data(), 2);
    EXPECT_EQ(row, (Pixels {0xFF010203, 0x00405060}));

    row = {0, 0};
    const Pixels halfAlpha {0xFFAABBCC, 0x81AABBCC};
    // The factor is in 256ths and rounds down: 255 * 128 / 256 gives 127 and 129 * 128 / 256 gives
    // 64. The colour bytes are copied unchanged.
    lines->CopyScaleAlpha(row.data(), halfAlpha.data(), 2, 128);
    EXPECT_EQ(row, (Pixels {0x7FAABBCC, 0x40AABBCC}));

    row = {0x12345678, 0xFF345678};
    // Alphas outside the byte range are clamped, so 300 becomes 255 and -5 becomes 0.
    lines->SetAlpha(row.data(), 300, 1);
    lines->SetAlpha(row.data() + 1, -5, 1);
    EXPECT_EQ(row, (Pixels {0xFF345678, 0x00345678}));

    row = {0x11111111, 0x22222222, 0x11111111};
    const uint32_t from = 0x11111111;
    const uint32_t to = 0x33333333;
    lines->ReplaceColor(row.data(), &from, &to, 0);
    EXPECT_EQ(row[0], 0x11111111u) << "count 0";
    lines->ReplaceColor(row.data(), &from, &to, 3);
    EXPECT_EQ(row, (Pixels {0x33333333, 0x22222222, 0x33333333}));

    row = {0x80ABCDEF, 0x80ABCDEE, 0x00ABCDEF};
    uint32_t key = 0x7FABCDEF;
    // The match ignores the pixel's own alpha: the key colour becomes transparent and any other
    // colour opaque. The key is passed by mutable pointer because the call writes it back.
    lines->AlphaFromColorKey(row.data(), &key, 3);
    EXPECT_EQ(key, 0x00ABCDEFu) << "the key's alpha byte is cleared";
    EXPECT_EQ(row, (Pixels {0x00ABCDEF, 0xFFABCDEE, 0x00ABCDEF}));

    const Pixels a {0xFF000000, 0x80FF0000};
    const Pixels b {0x00FFFFFF, 0x4000FF00};
    // The weight runs from 0 to 256, and both ends must reproduce a row exactly. In between,
    // weight 128 for the second row leaves 255 - 128 = 127 for the first.
    lines->CrossFade(row.data(), a.data(), b.data(), 2, 0);
    EXPECT_EQ(Pixels(row.begin(), row.begin() + 2), a) << "weight 0";
    lines->CrossFade(row.data(), a.data(), b.data(), 2, 256);
    EXPECT_EQ(Pixels(row.begin(), row.begin() + 2), b) << "weight 256";
    lines->CrossFade(row.data(), a.data(), b.data(), 1, 128);
    EXPECT_EQ(row[0], BlendColor(b[0], a[0], 127));

    const Pixels translucent {0x80FF8040, 0x00FFFFFF};
    // Only the alpha byte changes, even for a pixel that was fully transparent.
    lines->MakeOpaque(row.data(), translucent.data(), 2);
    EXPECT_EQ(Pixels(row.begin(), row.begin() + 2), (Pixels {0xFFFF8040, 0xFFFFFFFF}));
    // Each colour channel is multiplied by alpha / 256 and rounded down: with alpha 0x80, 0xFF
    // becomes 0x7F and 0x40 becomes 0x20. The alpha itself is kept.
    lines->Premultiply(row.data(), translucent.data(), 2);
    EXPECT_EQ(Pixels(row.begin(), row.begin() + 2), (Pixels {0x807F4020, 0x00000000}));

    const Pixels upper {0x04080C10, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF};
    const Pixels lower {0x04080C10, 0x01010101, 0xFFFFFFFF, 0xFBFBFBFB};
    // Each output pixel is the mean of a 2 by 2 block, summed before dividing. Three channels of
    // 255 and one of 251 give 1016 / 4 = 254; dividing each value first would give 251.
    lines->HalveRows(row.data(), lower.data(), upper.data(), 2);
    EXPECT_EQ(Pixels(row.begin(), row.begin() + 2), (Pixels {0x02040608, 0xFEFEFEFE}));
}

// Colours are straight: a translucent source over a transparent pixel is the source itself, not
// its colour weighted by its alpha a second time.
TEST_F(LineUtilsTest, BlendWithoutTheModeDrawsTheSourceOverTransparentPixels)
{
    Pixels row {0x00000000, 0x00000000};
    const Pixels source {0x80FF0000, 0x80FF0000};
    lines->Blend(row.data(), source.data(), 1);
    EXPECT_EQ(row[0], 0x80FF0000u);
    lines->BlendFill(row.data() + 1, &source[1], 1);
    EXPECT_EQ(row[1], 0x80FF0000u);
}

// The row blend runs four pixels at a time where it can; every pixel, at every position and row
// length, must equal the one-pixel blend, the edge weights 0, 1, 254 and 255 included.
TEST_F(LineUtilsTest, RowBlendEqualsThePixelBlendEverywhere)
{
    std::mt19937 random(11);
    Pixels sources(64);
    Pixels destinations(64);
    // The first eight sources cycle through the edge alphas, so both of the first two groups of
    // four hold all of them. The rest are random.
    for (size_t i = 0; i < sources.size(); ++i) {
        const uint32_t alphas[] = {0, 1, 254, 255};
        sources[i] = (static_cast<uint32_t>(random()) & 0xFFFFFF) | (i < 8 ? alphas[i % 4] : random() % 256) << 24;
        destinations[i] = static_cast<uint32_t>(random());
    }
    // Source and destination start at different offsets, which varies their alignment
    // independently. Counts up to 13 cover zero, rows below four, and three full groups with a
    // remainder.
    for (int32_t offset = 0; offset < 4; ++offset) {
        for (int32_t count = 0; count <= 13; ++count) {
            Pixels row = destinations;
            lines->Blend(row.data() + offset, sources.data() + 2 * offset, count);
            for (int32_t i = 0; i < 64; ++i) {
                const bool blended = i >= offset && i < offset + count;
                // The row starts at offset and its source at twice that, so destination pixel i
                // pairs with source i + offset. Pixels outside the row must keep their old value.
                ASSERT_EQ(row[i], blended ? BlendWithSourceAlpha(destinations[i], sources[i + offset]) : destinations[i])
                    << "offset " << offset << ", count " << count << ", pixel " << i;
            }
        }
    }
    Pixels row = destinations;
    lines->Blend(row.data(), sources.data(), 64);
    for (int32_t i = 0; i < 64; ++i)
        ASSERT_EQ(row[i], BlendWithSourceAlpha(destinations[i], sources[i])) << i;
}

TEST_F(AcceleratedLineUtilsTest, BlendOverATransparentPixelStoresTheSource)
{
    Pixels row {0x00000000, 0x80000000};
    const Pixels source {0x80FF0000, 0x80FF0000};
    lines->Blend(row.data(), source.data(), 2);
    // Over alpha 0 the source is stored unchanged. Over a half-transparent pixel the result
    // follows the ARGB blend, which weighs in the destination's alpha.
    EXPECT_EQ(row[0], 0x80FF0000u);
    EXPECT_EQ(row[1], BlendArgb(0x80000000, 0x80FF0000));
}

// Alphas (own, or the mean of the window j - 2 .. j + 1 over the alphas before the pass).
TEST_F(LineUtilsTest, BlurAlphaRowKeepsTheLargerOfOwnAndWindowMean)
{
    Pixels row = WithAlphas({0, 0, 255, 255, 0, 0});
    std::array<int32_t, 4> window {};
    // Shift 1 means r = 2 and a window of four values. Pixel 1 sees 0, 0, 0 and 255, so (255 + 2)
    // >> 2 = 64; pixel 4 sees two values of 255 and gets 128. Pixels 2 and 3 also average at most
    // 192, so they keep their own 255.
    lines->BlurAlphaRow(row.data(), 1, window.data(), 4, 6);
    EXPECT_EQ(Alphas(row), (std::vector<int> {0, 64, 255, 255, 128, 64}));
    EXPECT_EQ(row[1] & 0xFFFFFF, 0x123456u) << "colours stay";

    Pixels shortRow = WithAlphas({0, 255, 0});
    // Three pixels cannot fill a window of four, so the row is left as it was.
    lines->BlurAlphaRow(shortRow.data(), 1, window.data(), 4, 3);
    EXPECT_EQ(Alphas(shortRow), (std::vector<int> {0, 255, 0})) << "shorter than 2r";
}

TEST_F(LineUtilsTest, DilateAlphaRowWidensEveryCoveredPixel)
{
    Pixels row = WithAlphas({0, 0, 0, 9, 0, 0, 0});
    std::array<int32_t, 3> window {};
    // Radius 1 needs a window of 2 * 1 + 1 = 3 values. Any non-zero alpha counts as covered, so
    // the 9 turns itself and both neighbours into 255.
    lines->DilateAlphaRow(row.data(), 1, window.data(), 3, 7);
    EXPECT_EQ(Alphas(row), (std::vector<int> {0, 0, 255, 255, 255, 0, 0}));
}

// Window buffers come with their capacity: one too small for the pass changes nothing.
TEST_F(LineUtilsTest, AWindowBufferTooSmallChangesNothing)
{
    const Pixels before = WithAlphas({0, 0, 255, 255, 0, 0, 7, 0});
    std::array<int32_t, 128> window {};
    Pixels row = before;
    // Each capacity is one short: blurring needs 2 << shift values, so 4 and 8 here, and dilating
    // needs 2 * radius + 1, so 3 and 5. A stride of 4 bytes makes the column passes walk along
    // this same row.
    lines->BlurAlphaRow(row.data(), 1, window.data(), 3, 8);
    lines->DilateAlphaRow(row.data(), 1, window.data(), 2, 8);
    lines->BlurAlphaColumn(row.data(), 4, 2, window.data(), 7, 8);
    lines->DilateAlphaColumn(row.data(), 4, 2, window.data(), 4, 8);
    EXPECT_EQ(row, before);
    // Shift 6 and radius 40 need more than 64 values; with room for them they work.
    std::vector<uint32_t> wide(200, 0x00FFFFFF);
    wide[100] = 0xFFFFFFFF;
    // Radius 40 needs 81 values, exactly the capacity given, and widens pixel 100 to the range 60
    // to 140.
    lines->DilateAlphaRow(wide.data(), 40, window.data(), 81, 200);
    EXPECT_EQ(wide[59] >> 24, 0u);
    EXPECT_EQ(wide[60] >> 24, 255u);
    EXPECT_EQ(wide[140] >> 24, 255u);
    EXPECT_EQ(wide[141] >> 24, 0u);
    // Shift 6 needs all 128 values. Pixel 0 has only four opaque pixels in its window, and (1020 +
    // 64) >> 12 is 0.
    lines->BlurAlphaRow(wide.data(), 6, window.data(), 128, 200);
    EXPECT_EQ(wide[0] >> 24, 0u);
    EXPECT_EQ(wide[100] >> 24, 255u);
}

// The passes against the definition written out directly, over random alphas, along rows and
// down the columns of a bottom-up image (negative stride).
TEST_F(LineUtilsTest, AlphaPassesMatchTheirDefinitionOnRowsAndBottomUpColumns)
{
    std::mt19937 random(5);
    constexpr int32_t kLength = 37;
    std::vector<int> alphas(kLength);
    // About three in four alphas are zero, which leaves gaps for the dilation to close or keep.
    for (int& a : alphas)
        a = random() % 4 == 0 ? static_cast<int>(random() % 256) : 0;

    // Values beyond the ends count as zero. The sum is shifted by twice the shift, so the divisor
    // is r * r: with shift 2, eight values are added and divided by 16. The larger of this and the
    // pixel's own alpha is kept, capped at 255.
    auto blurred = [&](int shift) {
        const int r = 1 << shift;
        std::vector<int> out(kLength);
        for (int j = 0; j < kLength; ++j) {
            int sum = 0;
            for (int k = j - r; k <= j + r - 1; ++k)
                sum += k >= 0 && k < kLength ? alphas[k] : 0;
            out[j] = std::min(255, std::max(alphas[j], (sum + r) >> (2 * shift)));
        }
        return out;
    };
    // The window is cut at the row's ends, and one non-zero alpha anywhere inside it is enough for
    // 255.
    auto dilated = [&](int radius) {
        std::vector<int> out(kLength);
        for (int j = 0; j < kLength; ++j) {
            bool any = false;
            for (int k = std::max(0, j - radius); k <= std::min(kLength - 1, j + radius); ++k)
                any |= alphas[k] != 0;
            out[j] = any ? 255 : 0;
        }
        return out;
    };
    auto row = [&] {
        Pixels pixels;
        for (int a : alphas)
            pixels.push_back(0x00A0B0C0 | static_cast<uint32_t>(a) << 24);
        return pixels;
    };
    // A bottom-up column: element y of the column lies at bits + (length - 1 - y) * 8.
    auto column = [&] {
        Pixels pixels(2 * kLength, 0x00A0B0C0);
        for (int y = 0; y < kLength; ++y)
            pixels[2 * (kLength - 1 - y)] |= static_cast<uint32_t>(alphas[y]) << 24;
        return pixels;
    };
    // Undoes the bottom-up layout, so a column's result can be compared with the same list as a
    // row's.
    auto columnAlphas = [&](const Pixels& pixels) {
        std::vector<int> out;
        for (int y = 0; y < kLength; ++y)
            out.push_back(static_cast<int>(pixels[2 * (kLength - 1 - y)] >> 24));
        return out;
    };
    // Sixteen values suffice for the largest cases below: shift 3 needs 16 and radius 7 needs 15.
    std::array<int32_t, 16> window {};
    for (int shift : {0, 1, 2, 3}) {
        Pixels r = row();
        lines->BlurAlphaRow(r.data(), shift, window.data(), 16, kLength);
        EXPECT_EQ(Alphas(r), blurred(shift)) << "shift " << shift;
        Pixels c = column();
        // Element 0 is in the last stored row, so the pass starts there and steps back 8 bytes,
        // one row of two pixels, at a time.
        lines->BlurAlphaColumn(&c[2 * (kLength - 1)], -8, shift, window.data(), 16, kLength);
        EXPECT_EQ(columnAlphas(c), blurred(shift)) << "column, shift " << shift;
    }
    for (int radius : {0, 1, 3, 7}) {
        Pixels r = row();
        lines->DilateAlphaRow(r.data(), radius, window.data(), 16, kLength);
        EXPECT_EQ(Alphas(r), dilated(radius)) << "radius " << radius;
        Pixels c = column();
        lines->DilateAlphaColumn(&c[2 * (kLength - 1)], -8, radius, window.data(), 16, kLength);
        EXPECT_EQ(columnAlphas(c), dilated(radius)) << "column, radius " << radius;
    }
}

TEST_F(LineUtilsTest, StretchLinearInterpolatesAndEndsOnTheNamedPixel)
{
    const Pixels source {0x00000000, 0x10203040, 0x30405060, 0x50607080, 0xFFFFFFFF, 0x12345678};
    Pixels out(4, 0xDEADBEEF);
    // Steps are 16.16 fixed point. With a single pixel the step of 3.0 is never taken, and the
    // first source pixel is copied.
    lines->StretchLinear(out.data(), source.data(), 1, 0x30000);
    EXPECT_EQ(out[0], source[0]) << "count 1";
    lines->StretchLinear(out.data(), source.data() + 1, 4, 65536);
    EXPECT_EQ(out, Pixels(source.begin() + 1, source.begin() + 5)) << "step 1.0";
    // A step of 1.5 samples positions 0, 1.5, 3 and 4.5. The last output pixel is source pixel 4
    // as it stands, without mixing in half of pixel 5.
    lines->StretchLinear(out.data(), source.data(), 4, 0x18000);
    EXPECT_EQ(out[0], source[0]);
    EXPECT_EQ(out[1], 0x20304050u) << "halfway between pixels 1 and 2";
    EXPECT_EQ(out[2], source[3]);
    EXPECT_EQ(out[3], source[4]) << "the last pixel is src[(3 * 1.5)]";
}

TEST_F(LineUtilsTest, BilinearCopyTakesTheVerticalWeightInQuarters)
{
    const Pixels row0 {0x00000000, 0x00000000, 0x80808080};
    const Pixels row1 {0xFFFFFFFF, 0xFFFFFFFF, 0x40404040};
    Pixels expected(3);
    Pixels out(3);
    lines->StretchLinear(expected.data(), row0.data(), 3, 0x8000);
    // The comparison row uses the same horizontal stretch, so a match shows that the other source
    // row contributed nothing.
    lines->StretchBilinearCopy(out.data(), row0.data(), row1.data(), 3, 0x8000, 0x1FFF);
    EXPECT_EQ(out, expected) << "0x1FFF: row 0 alone";
    lines->StretchLinear(expected.data(), row1.data(), 3, 0x8000);
    lines->StretchBilinearCopy(out.data(), row0.data(), row1.data(), 3, 0x8000, 0xD000);
    EXPECT_EQ(out, expected) << "0xD000: row 1 alone";
    // 0xCFFF still counts as three quarters for the first pixel, and 255 * 3 / 4 is 0xBF. The last
    // pixel uses the whole fraction, 255 * 0xCFFF / 65536, which is 0xCF.
    lines->StretchBilinearCopy(out.data(), row0.data(), row1.data(), 2, 65536, 0xCFFF);
    EXPECT_EQ(out[0], 0xBFBFBFBFu) << "three quarters of row 1";
    EXPECT_EQ(out[1], 0xCFCFCFCFu) << "the last pixel interpolates exactly";
    // A single pixel is also the last one; half of 255, rounded down, is 0x7F.
    lines->StretchBilinearCopy(out.data(), row0.data(), row1.data(), 1, 65536, 0x8000);
    EXPECT_EQ(out[0], 0x7F7F7F7Fu);
}

TEST_F(LineUtilsTest, BilinearBlendAtFractionZeroBlendsRowZero)
{
    const Pixels row0 {0x80FF0000, 0xFF00FF00, 0x000000FF};
    // Opaque white would show at once if the lower row had any weight.
    const Pixels row1 {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    Pixels out {0xFF000000, 0x00000000, 0xFF102030};
    Pixels expected = out;
    for (size_t i = 0; i < 3; ++i)
        expected[i] = BlendWithSourceAlpha(expected[i], row0[i]);
    lines->StretchBilinearBlend(out.data(), row0.data(), row1.data(), 3, 65536, 0);
    EXPECT_EQ(out, expected);
}

// A long row (several of the blend's runs) over a source that is flat on the left and varied on
// the right gives, pixel by pixel, the bilinear sample by its four weighted sums blended over the
// old pixel.
TEST_F(LineUtilsTest, BilinearBlendOfALongRowMatchesThePixelByPixelSums)
{
    Pixels row0(40, 0xC0101C2E);
    Pixels row1(40, 0xC0101C2E);
    std::mt19937 random(7);
    for (size_t i = 20; i < 40; ++i) {
        row0[i] = static_cast<uint32_t>(random());
        row1[i] = static_cast<uint32_t>(random());
    }
    const int32_t count = 600;
    // Rounding the step down to 4266 keeps the last position just below 39, so reading pixel x + 1
    // stays inside the 40-pixel rows.
    const int32_t step = 39 * 65536 / (count - 1);
    const uint32_t y = 0x5123;
    Pixels out(count);
    for (int32_t i = 0; i < count; ++i)
        out[size_t(i)] = 0xFF000000u | uint32_t(i) * 0x010203u;
    Pixels expected = out;
    // The four weights add up to 65536 at most, so a channel's sum fits in 32 bits. Each weight is
    // cut to an integer, so even over the flat part a channel may come out one lower than its
    // source value.
    const auto channelSum = [](uint32_t p00, uint32_t w00, uint32_t p01, uint32_t w01, uint32_t p10, uint32_t w10,
                                uint32_t p11, uint32_t w11) {
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const auto c = [shift](uint32_t p) { return (p >> shift) & 0xFF; };
            result |= ((c(p00) * w00 + c(p01) * w01 + c(p10) * w10 + c(p11) * w11) >> 16) << shift;
        }
        return result;
    };
    for (int32_t i = 0; i < count - 1; ++i) {
        const int64_t p = int64_t {i} * step;
        const size_t x = size_t(p >> 16);
        // Fractions are reduced to 15 bits so that the product of two fits in 32 bits; shifting it
        // right by 14 gives a 16-bit scale in which 65536 means one.
        const uint32_t fx = uint32_t(p >> 1) & 0x7FFF;
        const uint32_t fy = y >> 1;
        const uint32_t sample = channelSum(row0[x], ((32768 - fx) * (32768 - fy)) >> 14, row0[x + 1],
            (fx * (32768 - fy)) >> 14, row1[x], ((32768 - fx) * fy) >> 14, row1[x + 1], (fx * fy) >> 14);
        expected[size_t(i)] = BlendWithSourceAlpha(expected[size_t(i)], sample);
    }
    lines->StretchBilinearBlend(out.data(), row0.data(), row1.data(), count, step, static_cast<int32_t>(y));
    // The reference loop stops before the last pixel, so that pixel is taken out of both rows
    // before they are compared.
    out.pop_back();
    expected.pop_back();
    EXPECT_EQ(out, expected);
}

TEST_F(AcceleratedLineUtilsTest, BilinearBlendGoesThroughTheDestinationAlphaBlend)
{
    const Pixels row0 {0x80FF0000, 0x80FF0000};
    Pixels out {0x00000000, 0x80000000};
    // With one row for both inputs, step 1.0 and fraction 0, each sample is the source pixel
    // itself and only the blend is under test.
    lines->StretchBilinearBlend(out.data(), row0.data(), row0.data(), 2, 65536, 0);
    EXPECT_EQ(out, (Pixels {0x80FF0000, BlendArgb(0x80000000, 0x80FF0000)}));
}

TEST_F(LineUtilsTest, TextureSpanTruncatesTowardZeroAndWritesBackwards)
{
    const Pixels texels {10, 11, 12, 13, 20, 21, 22, 23};
    Pixels out(4);
    // Coordinates carry ten fraction bits, so 1024 is one texel. Rounding -512 down would give
    // texel -1, outside the texture.
    lines->TextureSpan(out.data(), 1, -512, 0, -512, 0, texels.data(), 4, 0);
    EXPECT_EQ(out[0], 10u) << "-0.5 texel reads texel 0";
    // The start is column 0 of texture row 1, stepping one column at a time. The final argument
    // makes the span fill the output from its end, so 20 lands in the last pixel.
    lines->TextureSpan(out.data(), 4, 0, 1024, 1024, 0, texels.data(), 4, 1);
    EXPECT_EQ(out, (Pixels {23, 22, 21, 20}));
    // The column runs 0.5, 1.25, 2.0 and the row 0, 0.5, 1.0, which after truncation picks texels
    // 10, 11 and 22.
    lines->TextureSpan(out.data(), 3, 512, 768, 0, 512, texels.data(), 4, 0);
    EXPECT_EQ(Pixels(out.begin(), out.begin() + 3), (Pixels {10, 11, 22}));
}

TEST_F(LineUtilsTest, GradientSpanRampsFromTheLeftColourToTheRightOne)
{
    const uint32_t left = 0xFF102030;
    const uint32_t right = 0x80F0E0D0;
    Pixels row(64, 0);
    // The clip from -5 to 100 is wider than the span, so the span's own 0 to 64 limits what is
    // written.
    lines->GradientSpan(row.data(), 0, -5, 64, 100, &left, &right, 65536 / 64);
    EXPECT_EQ(row[0], left);
    for (int32_t x = 0; x < 64; ++x) {
        uint32_t expected = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int64_t r = (right >> shift) & 0xFF;
            const int64_t d = (static_cast<int64_t>((left >> shift) & 0xFF) - r) * (65536 / 64);
            // The ramp is measured back from the right end. At x = 0 the factor is 64 * 1024 =
            // 65536, exactly the left colour; at x = 32 the blue channel is halfway, 208 - 80 =
            // 128. The right colour itself would fall on x = 64, one past the row.
            expected |= static_cast<uint32_t>((((r << 16) + (64 - x) * d) >> 16) & 0xFF) << shift;
        }
        ASSERT_EQ(row[x], expected) << x;
    }

    Pixels untouched(64, 7);
    lines->GradientSpan(untouched.data(), 0, 30, 64, 20, &left, &right, 1024);
    lines->GradientSpan(untouched.data(), 10, 0, 10, 64, &left, &right, 1024);
    EXPECT_EQ(untouched, Pixels(64, 7)) << "empty clip range, empty span";

    // With equal end colours the ramp is flat, which leaves only the clip to check: 8 is written
    // and 16 is not.
    lines->GradientSpan(untouched.data(), 0, 8, 64, 16, &left, &left, 1024);
    EXPECT_EQ(untouched[7], 7u);
    EXPECT_EQ(untouched[8], left);
    EXPECT_EQ(untouched[15], left);
    EXPECT_EQ(untouched[16], 7u);

    Pixels blended(4, 0xFF000000);
    const uint32_t translucent = 0x80FFFFFF;
    lines->GradientSpanBlend(blended.data(), 0, 0, 4, 4, &translucent, &translucent, 16384);
    EXPECT_EQ(blended[0], BlendWithSourceAlpha(0xFF000000, translucent));
}

// Ramps of every length around the four-pixel steps, clipped on either side, give each pixel the
// ramp's value at its own position and leave the rest of the row alone.
TEST_F(LineUtilsTest, GradientSpanGivesEveryPixelItsOwnValueWhateverTheLengthAndClip)
{
    const uint32_t left = 0x20F01080;
    const uint32_t right = 0xFF10E07F;
    // Widths around multiples of four change how many pixels remain after the full groups. Width 1
    // combined with cuts of 3 and 2 yields an empty range, where nothing may be written.
    for (const int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 31, 64, 257}) {
        for (const auto& [cutLeft, cutRight] : {std::pair {0, 0}, std::pair {1, 0}, std::pair {3, 2}}) {
            const int32_t step = 65536 / width;
            // One spare pixel on each side, holding 7, reveals a write outside the span.
            Pixels row(static_cast<size_t>(width + 2), 7);
            const int32_t spanLeft = 1;
            const int32_t spanRight = 1 + width;
            lines->GradientSpan(row.data(), spanLeft, spanLeft + cutLeft, spanRight, spanRight - cutRight, &left, &right,
                step);
            for (int32_t x = 0; x < width + 2; ++x) {
                uint32_t expected = 7;
                if (x >= spanLeft + cutLeft && x < spanRight - cutRight) {
                    expected = 0;
                    for (int shift = 0; shift < 32; shift += 8) {
                        const int64_t r = (right >> shift) & 0xFF;
                        const int64_t d = (static_cast<int64_t>((left >> shift) & 0xFF) - r) * step;
                        // The step is rounded down, for example to 21845 for width 3, so the ramp
                        // may start just short of the left colour. The expected value uses the
                        // same step and inherits that.
                        expected |= static_cast<uint32_t>((((r << 16) + (spanRight - x) * d) >> 16) & 0xFF) << shift;
                    }
                }
                ASSERT_EQ(row[static_cast<size_t>(x)], expected) << width << " " << cutLeft << " " << x;
            }
        }
    }
}

// Coverage m of every byte; the background's alpha chooses the blend.
class DrawMaskTest : public LineUtilsTest {
protected:
    void SetUp() override
    {
        LineUtilsTest::SetUp();
        surface = Create<ImageSurfaceInterface>();
        // Four pixels in one row, one for each entry of the mask.
        ASSERT_EQ(surface->Create(4, 1, 0, nullptr, 0), 0);
    }
    void TearDown() override
    {
        surface = nullptr;
        LineUtilsTest::TearDown();
    }

    // Reloads the destination before drawing, so several calls within a test do not build on each
    // other, and returns a copy of the row.
    Pixels Draw(uint32_t background)
    {
        std::copy(destination.begin(), destination.end(), surface->GetScanline(0));
        lines->DrawMask(mask.data(), 4, 4, 1, surface.get(), 0, 0, &foreground, &background, 2);
        const uint32_t* row = surface->GetScanline(0);
        return Pixels(row, row + 4);
    }

    QuellarPtr<ImageSurfaceInterface> surface;
    const std::array<uint8_t, 4> mask {0, 100, 200, 255};
    const Pixels destination {0x80204060, 0x00204060, 0xFF204060, 0x40204060};
    const uint32_t foreground = 0xFFF0E0D0;
};

TEST_F(DrawMaskTest, TheBackgroundAlphaChoosesTheBlend)
{
    const uint32_t solid = 0xFF000080;
    Pixels expected(4);
    // The old pixel does not enter at all: the mask only mixes background and foreground.
    for (int i = 0; i < 4; ++i)
        expected[i] = BlendColor(solid, foreground, mask[i]);
    EXPECT_EQ(Draw(solid), expected) << "background alpha 255 replaces the pixel";

    for (int i = 0; i < 4; ++i)
        expected[i] = BlendColor(destination[i], foreground, mask[i]);
    EXPECT_EQ(Draw(0x00000080), expected) << "background alpha 0 draws over the pixel";

    const uint32_t half = 0x80000080;
    for (int i = 0; i < 4; ++i)
        expected[i] = BlendColor(destination[i], BlendColor(half, foreground, mask[i]), mask[i]);
    EXPECT_EQ(Draw(half), expected) << "in between blends twice";
}

using AcceleratedDrawMaskTest = WithDisplayAccelerator<DrawMaskTest>;

TEST_F(AcceleratedDrawMaskTest, ATransparentBackgroundScalesTheForegroundByTheRootOfTheCoverage)
{
    Pixels expected(4);
    for (int i = 0; i < 4; ++i)
        expected[i] = BlendArgb(destination[i], ScaleColor(foreground, IntSqrt(mask[i] * 256)));
    EXPECT_EQ(Draw(0), expected);
}

// The device bitmap: RGB565 stored bottom-up; coverage (v >> 3) AND 0xFC.
TEST_F(LineUtilsTest, ReadMaskReadsTheDeviceBitmapTopRowFirst)
{
    auto* device = new FakeDeviceBitmap;
    // The holder owns the bitmap; the raw pointer remains for the fake's own members, such as its
    // unlock count and lock failure switch.
    const QuellarPtr<DeviceBitmapInterface> held(device);
    ASSERT_EQ(device->Create(3, 2), 0);
    device->Set(0, 0, 0xFFFF);
    device->Set(2, 0, 0x0841);
    device->Set(1, 1, 0x8000);
    std::array<uint8_t, 8> mask {};
    // Each mask row is four bytes for three pixels, so the filler in every fourth byte must
    // survive.
    mask.fill(0xEE);
    EXPECT_EQ(lines->ReadMask(mask.data(), 4, 3, 2, device), 0);
    // 0x0841 shifted right by 3 is 0x108, and AND 0xFC leaves 8. 0x8000 has no bit inside the mask
    // after the shift and reads as 0.
    EXPECT_EQ(mask, (std::array<uint8_t, 8> {252, 0, 8, 0xEE, 0, 0, 0, 0xEE}));
    EXPECT_EQ(device->unlocks, 1);

    // A failed lock must leave the caller's mask as it was.
    device->failLock = true;
    mask.fill(0xEE);
    EXPECT_EQ(lines->ReadMask(mask.data(), 4, 3, 2, device), -1);
    EXPECT_EQ(mask[0], 0xEE);
    EXPECT_EQ(device->unlocks, 1) << "nothing to unlock after a failed lock";
    device->failLock = false;
    EXPECT_EQ(lines->ReadMask(mask.data(), 4, 4, 2, device), -1) << "wider than the bitmap";
}

TEST_F(DrawMaskTest, SurfaceMaskDrawsTheDevicePixelsOfTheRectangle)
{
    auto* device = new FakeDeviceBitmap;
    const QuellarPtr<DeviceBitmapInterface> held(device);
    ASSERT_EQ(device->Create(6, 3), 0);
    device->Set(2, 1, 0xFFFF);
    device->Set(4, 1, 0xFFFF);
    std::fill_n(surface->GetScanline(0), 4, 0xFF000000u);
    const uint32_t background = 0;
    // The rectangle selects device columns 2 to 4 of row 1. Drawn at surface x = 1, the set pixels
    // 2 and 4 land on 1 and 3.
    const Rect part {2, 1, 5, 2};
    EXPECT_EQ(lines->DrawSurfaceMask(surface.get(), 1, 0, device, &part, &foreground, &background), 0);
    const uint32_t* row = surface->GetScanline(0);
    EXPECT_EQ(Pixels(row, row + 4),
        (Pixels {0xFF000000, BlendColor(0xFF000000, foreground, 252), 0xFF000000,
            BlendColor(0xFF000000, foreground, 252)}));
    EXPECT_EQ(device->unlocks, 1);
    // The right edge at 8 passes the bitmap's width of 6, and the call refuses the whole rectangle
    // instead of cutting it.
    const Rect outside {4, 0, 8, 1};
    EXPECT_EQ(lines->DrawSurfaceMask(surface.get(), 0, 0, device, &outside, &foreground, &background), -1);
}

TEST_F(LineUtilsTest, ColorizeMapsLuminanceOntoTheTwoColours)
{
    const SkinColor black {0, 0, 0, 255};
    const SkinColor orange {0, 128, 255, 255};
    // Luminance 255 with t = 255 is almost all orange; luminance 0 stays black.
    Pixels row {0x80FFFFFF, 0x40000000};
    // The pixels keep their own alphas, 0x80 and 0x40; the colours' alpha of 255 is not taken
    // over.
    lines->Colorize(row.data(), &black, &orange, 2, 0, 256);
    EXPECT_EQ(row[0], 0x80FD7F00u);
    EXPECT_EQ(row[1], 0x40000000u);
    // Equal colours scale each channel by the luminance.
    row = {0xFF808080};
    const SkinColor grey {100, 200, 600, 0};
    // Luminance 128 halves each channel: 100 gives 0x32 and 200 gives 0x64. 600 gives 300 and is
    // capped at 255, so a skin colour channel may exceed a byte.
    lines->Colorize(row.data(), &grey, &grey, 1, 0, 0);
    EXPECT_EQ(row[0], 0xFFFF6432u);
}

TEST_F(LineUtilsTest, CopiesFillsAndStrides)
{
    const Pixels source {1, 2, 3};
    Pixels out(6, 0);
    Pixels second(3, 0);
    lines->CopyTwice(out.data(), second.data(), source.data(), 3);
    EXPECT_EQ(second, source);
    EXPECT_EQ(Pixels(out.begin(), out.begin() + 3), source);
    // The stride counts pixels and may be negative: 1, 2 and 3 go to positions 5, 3 and 1, and the
    // pixels between keep their values.
    lines->CopyStrided(out.data() + 5, source.data(), 3, -2);
    EXPECT_EQ(out, (Pixels {1, 3, 3, 2, 0, 1}));
    const uint32_t colour = 0x11223344;
    lines->Fill(out.data() + 1, &colour, 4);
    EXPECT_EQ(out, (Pixels {1, colour, colour, colour, colour, 1}));
    // A step of one half reads every source pixel twice.
    lines->StretchNearest(out.data(), source.data(), 6, 0x8000);
    EXPECT_EQ(out, (Pixels {1, 1, 2, 2, 3, 3}));
    const Pixels translucent {0x80FFFFFF, 0x00FFFFFF};
    const Pixels background {0xFF000000, 0xFF000000};
    Pixels keep(2);
    // Blends the first row over the second into out and also stores the unblended first row in
    // keep, which the next two calls work on.
    lines->BlendPairKeep(out.data(), keep.data(), translucent.data(), background.data(), 2);
    EXPECT_EQ(keep, translucent);
    EXPECT_EQ(Pixels(out.begin(), out.begin() + 2), (Pixels {0xFF7F7F7F, 0xFF000000}));
    // 128 * 600 / 256 is 300 and is capped at 255, while an alpha of 0 stays 0 at any factor.
    lines->ScaleAlpha(keep.data(), 600, 2);
    EXPECT_EQ(keep, (Pixels {0xFFFFFFFF, 0x00FFFFFF})) << "at most 255";
    // The old alphas, 255 and 0, do not matter: both pixels are white and get the same new one.
    lines->AlphaFromLuma(keep.data(), 10, 100, 2);
    EXPECT_EQ(keep, (Pixels {0x6DFFFFFF, 0x6DFFFFFF}));
}

} // namespace
} // namespace quellar::testing
