/*
 * Checks the integer geometry, colour blending and byte-buffer helpers against fixed values and,
 * for one blend, against its formula. Small wrappers turn functions with out parameters into
 * expressions: they pass a local result and dereference the returned pointer, so the return value
 * is tested as well. Rectangles are written left, top, right, bottom, with right and bottom
 * outside the area. The geometry, colour and pixel tests share no state; the final memory test
 * runs on ServicesFixture.
 */
#include "kernel/geometry/Color.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/geometry/PixelBuffer.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <random>

#include <array>
#include <cstring>
#include <ostream>
#include <vector>

using namespace quellar;

namespace quellar {

// These operators sit in the namespace of their types so that argument-dependent lookup finds them
// from inside gtest's templates. The stream operators make a failed comparison print coordinates.
bool operator==(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool operator==(const Point& a, const Point& b)
{
    return a.x == b.x && a.y == b.y;
}

std::ostream& operator<<(std::ostream& out, const Rect& r)
{
    return out << '{' << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << '}';
}

std::ostream& operator<<(std::ostream& out, const Point& p)
{
    return out << '(' << p.x << ',' << p.y << ')';
}

} // namespace quellar

namespace {

// Parameters are taken by value so that braced literals get an address to pass. The result is
// copied out before `out` ends.
Rect Intersection(Rect a, Rect b)
{
    Rect out;
    return *Rect::Intersect(&a, &out, &b);
}

Rect Rotated(Rect r, Orientation o)
{
    Rect out;
    return *Rect::Rotate(&r, &out, o);
}

Point RotatedPoint(Point p, Orientation o)
{
    Point out;
    return *Point::Rotate(&p, &out, o);
}

Rect Transformed(Rect r, Orientation o, int32_t dx, int32_t dy)
{
    Rect out;
    return *Rect::Transform(&r, &out, o, dx, dy);
}

Point Mapped(Rect from, int32_t x, int32_t y, Rect to)
{
    Point out;
    return *MapPoint(&from, &out, x, y, &to);
}

// The output comes first here, unlike in Rotate and Transform. The factor is in 256ths, so 128
// halves and 64 quarters.
Rect Scaled(Rect r, int32_t factor)
{
    Rect out;
    return *Rect::Scale256(&out, &r, factor);
}

Size Reduced(Size s, int32_t limit)
{
    Size out;
    return *Size::ReduceRatio(&s, &out, limit);
}

std::vector<Rect> Merged(std::vector<Rect> rects, int32_t slack)
{
    // MergeRects compacts the array in place and returns how many records remain; the resize cuts
    // off the leftovers behind them.
    rects.resize(MergeRects(rects.data(), static_cast<int32_t>(rects.size()), slack));
    return rects;
}

// Alpha is the top byte. Each part must be at most 255, or its high bits would run into the
// neighbouring channel.
uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

} // namespace

TEST(Geometry, IntersectKeepsZeroSizeOverlapsAndCollapsesMisses)
{
    // A miss collapses to an empty rectangle at the first one's left top corner, {5, 7, 5, 7} in
    // the second case. A shared edge keeps its length: width 0 at x = 10, height 10.
    EXPECT_EQ(Intersection({0, 0, 10, 10}, {20, 20, 30, 30}), (Rect {0, 0, 0, 0}));
    EXPECT_EQ(Intersection({5, 7, 10, 10}, {20, 20, 30, 30}), (Rect {5, 7, 5, 7}));
    EXPECT_EQ(Intersection({0, 0, 10, 10}, {10, 0, 20, 10}), (Rect {10, 0, 10, 10}));
    EXPECT_EQ(Intersection({0, 0, 10, 10}, {4, -5, 6, 20}), (Rect {4, 0, 6, 10}));

    const Rect a {0, 0, 10, 10};
    const Rect touching {10, 0, 20, 10};
    const Rect overlapping {9, 9, 20, 20};
    // Intersects wants a real area, so a shared edge counts as no overlap even though Intersect
    // returns a line for it.
    EXPECT_EQ(Rect::Intersects(&a, &touching), 0);
    EXPECT_EQ(Rect::Intersects(&a, &overlapping), 1);
}

TEST(Geometry, RectanglesAreReadAndWrittenAtAnyAlignment)
{
    // The array is aligned, so the odd offsets 1, 19 and 37 used below are certain to be
    // misaligned for a Rect.
    alignas(8) std::array<uint8_t, 64> storage {};
    const Rect a {0, 0, 10, 10};
    const Rect b {4, 2, 30, 8};
    std::memcpy(storage.data() + 1, &a, sizeof a);
    std::memcpy(storage.data() + 19, &b, sizeof b);
    auto* first = reinterpret_cast<Rect*>(storage.data() + 1);
    auto* second = reinterpret_cast<Rect*>(storage.data() + 19);
    auto* out = reinterpret_cast<Rect*>(storage.data() + 37);

    Rect::Intersect(first, out, second);
    Rect result;
    // Copied out bytewise, because the test itself may not read a Rect through a misaligned
    // pointer.
    std::memcpy(&result, out, sizeof result);
    EXPECT_EQ(result, (Rect {4, 2, 10, 8}));

    // The out rectangle may be an input.
    Rect::Union(first, first, second);
    std::memcpy(&result, first, sizeof result);
    EXPECT_EQ(result, (Rect {0, 0, 30, 10}));
}

TEST(Geometry, SubtractGivesTheFourBandsAroundTheCut)
{
    const Rect r {0, 0, 10, 10};
    const Rect cut {3, 4, 6, 8};
    Rect above, left, right, below;
    // The upper and lower bands take the full width and the side bands only the rows of the cut,
    // so none overlap. Their areas 40, 12, 16 and 20 add up to 88, which is 100 less the 12 of the
    // cut.
    Rect::Subtract(&r, &cut, &above, &left, &right, &below);
    EXPECT_EQ(above, (Rect {0, 0, 10, 4}));
    EXPECT_EQ(left, (Rect {0, 4, 3, 8}));
    EXPECT_EQ(right, (Rect {6, 4, 10, 8}));
    EXPECT_EQ(below, (Rect {0, 8, 10, 10}));

    const Rect away {20, 20, 30, 30};
    // When the cut misses, the whole rectangle lands in `above` and the other three are emptied.
    // The outputs still hold the previous result, so this also shows that each one is written.
    Rect::Subtract(&r, &away, &above, &left, &right, &below);
    EXPECT_EQ(above, r);
    EXPECT_EQ(left, (Rect {}));
    EXPECT_EQ(right, (Rect {}));
    EXPECT_EQ(below, (Rect {}));
}

TEST(Geometry, QuarterTurns)
{
    // A rectangle turns about its own left top corner. With corner (10, 20) and size 30 x 10, one
    // turn sends an offset (x, y) to (-y, x), giving x from 0 to 10 and y from 20 to 50. Turns
    // count modulo 4, so 5 acts as 1.
    EXPECT_EQ(Rotated({10, 20, 40, 30}, 1), (Rect {0, 20, 10, 50}));
    EXPECT_EQ(Rotated({10, 20, 40, 30}, 2), (Rect {-20, 10, 10, 20}));
    EXPECT_EQ(Rotated({10, 20, 40, 30}, 3), (Rect {10, -10, 20, 20}));
    EXPECT_EQ(Rotated({10, 20, 40, 30}, 5), Rotated({10, 20, 40, 30}, 1));
    EXPECT_EQ(Rotated({10, 20, 40, 30}, 4), (Rect {10, 20, 40, 30}));

    // Points turn about the origin instead: (x, y) goes to (-y, x) for one turn.
    EXPECT_EQ(RotatedPoint({3, 4}, 1), (Point {-4, 3}));
    EXPECT_EQ(RotatedPoint({3, 4}, 2), (Point {-3, -4}));
    EXPECT_EQ(RotatedPoint({3, 4}, 3), (Point {4, -3}));
    EXPECT_EQ(RotatedPoint({3, 4}, 5), (Point {-4, 3}));

    const Size s {16, 9};
    Size turned;
    Size::Rotate(&s, &turned, 3);
    EXPECT_EQ(turned.width, 9);
    EXPECT_EQ(turned.height, 16);
}

TEST(Geometry, TransformTurnsAboutTheOriginOrAnOffsetPoint)
{
    // About the origin, every corner goes where Point::Rotate sends it.
    const Rect r {10, 20, 40, 30};
    for (Orientation o = 0; o < 4; ++o) {
        const Rect turned = Transformed(r, o, 0, 0);
        const Point a = RotatedPoint({r.left, r.top}, o);
        const Point b = RotatedPoint({r.right, r.bottom}, o);
        // After a turn the old left top corner may be on the right or at the bottom, so the
        // expected edges are sorted with min and max.
        EXPECT_EQ(turned, (Rect {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)}))
            << o;
    }
    // A quarter turn about (-dx, -dy) = (5, 5) sends (10, 20) to (-10, 10).
    EXPECT_EQ(Transformed(r, 1, -5, -5), (Rect {-20, 10, -10, 40}));

    // Into a 100 x 50 frame turned a quarter: its rows become columns counted from the right.
    const Rect frame {0, 0, 100, 50};
    Rect out;
    // Rows 20 to 30 of a frame 50 high become columns 50 - 30 = 20 to 50 - 20 = 30, and columns 10
    // to 40 become rows unchanged.
    Rect::ToRotatedFrame(&r, &out, 1, &frame);
    EXPECT_EQ(out, (Rect {20, 10, 30, 40}));
}

TEST(Geometry, ScalingRoundsLeftTopToNearestButTruncatesRightBottom)
{
    // Half of -3 is -1.5 and rounds to -2, while half of 3 is 1.5 and is cut to 1. A small
    // rectangle can vanish this way: in the next case top 0.75 rounds up to 1 and bottom 1.75 is
    // cut to 1.
    EXPECT_EQ(Scaled({-3, -3, 3, 3}, 128), (Rect {-2, -2, 1, 1}));
    EXPECT_EQ(Scaled({1, 3, 5, 7}, 64), (Rect {0, 1, 1, 1}));
    const Point p {-3, 5};
    Point out;
    // Both coordinates of a point follow the rounding rule of left and top, so 2.5 becomes 3.
    Point::Scale256(&out, &p, 128);
    EXPECT_EQ(out, (Point {-2, 3}));
}

TEST(Geometry, MapPointRoundsHalvesAwayFromZero)
{
    // The scale is 4/3, so 1 maps to 1.33 and then 1, and 2 to 2.67 and then 3. Negative input
    // mirrors this: -2 goes to -3.
    EXPECT_EQ(Mapped({0, 0, 3, 3}, 1, 1, {0, 0, 4, 4}), (Point {1, 1}));
    EXPECT_EQ(Mapped({0, 0, 3, 3}, 2, 2, {0, 0, 4, 4}), (Point {3, 3}));
    EXPECT_EQ(Mapped({0, 0, 3, 3}, -2, 0, {0, 0, 4, 4}), (Point {-3, 0}));
    EXPECT_EQ(Mapped({10, 10, 20, 20}, 15, 12, {100, 0, 200, 50}), (Point {150, 10}));
    // A source without width has no scale, so the point goes to the target's left top corner. That
    // holds for y too, although the source does have a height.
    EXPECT_EQ(Mapped({5, 0, 5, 10}, 7, 7, {30, 40, 50, 60}), (Point {30, 40}));

    const Rect from {0, 0, 3, 3};
    const Rect to {0, 0, 4, 4};
    const Rect r {1, 1, 2, 2};
    Rect out;
    MapRect(&from, &out, &r, &to);
    EXPECT_EQ(out, (Rect {1, 1, 3, 3}));
}

TEST(Geometry, ReduceRatioHalvesBelowTheLimit)
{
    // The exact ratio is 16:9, which is over the limit of 8. Halving with truncation gives 8:4,
    // that is 2:1, so a limit costs accuracy. The limit 0 below asks for the exact ratio.
    const Size reduced = Reduced({1920, 1080}, 8);
    EXPECT_EQ(reduced.width, 2);
    EXPECT_EQ(reduced.height, 1);
    const Size exact = Reduced({1920, 1080}, 0);
    EXPECT_EQ(exact.width, 16);
    EXPECT_EQ(exact.height, 9);
    // A zero side stays zero, and the other is halved down to the limit: 1080 after seven
    // truncating halvings is 8.
    const Size zero = Reduced({0, 1080}, 8);
    EXPECT_EQ(zero.width, 0);
    EXPECT_EQ(zero.height, 8);
}

TEST(Geometry, ClipBlitCutsTheSourceToTheVisiblePart)
{
    const Rect clip {0, 0, 100, 100};
    Rect source {10, 20, 60, 70};
    Point point {-20, 80};
    // The 50 x 50 source would cover x -20 to 30 and y 80 to 130. Clipping takes 20 columns off
    // the left, which moves both the point and the source's left edge by 20, and cuts the 30 rows
    // below 100.
    ClipBlit(&clip, &source, &point);
    EXPECT_EQ(point, (Point {0, 80}));
    EXPECT_EQ(source, (Rect {30, 20, 60, 40}));

    Rect hidden {10, 20, 60, 70};
    Point far {200, 200};
    // With nothing visible the point is left as it was and the source collapses to zero size, so
    // the empty source is the sign that there is nothing to draw.
    ClipBlit(&clip, &hidden, &far);
    EXPECT_EQ(far, (Point {200, 200}));
    EXPECT_EQ(hidden, (Rect {10, 20, 10, 20}));
}

TEST(Geometry, MergeRects)
{
    EXPECT_EQ(Merged({{0, 0, 10, 10}, {10, 0, 20, 10}}, 0), (std::vector<Rect> {{0, 0, 20, 10}}));
    EXPECT_EQ(Merged({{0, 0, 10, 10}, {20, 0, 30, 10}}, 0),
        (std::vector<Rect> {{0, 0, 10, 10}, {20, 0, 30, 10}}));
    // The union covers 300 units where the two rectangles cover 200. A slack of 100 admits exactly
    // that surplus, and a slack of 0 does not.
    EXPECT_EQ(Merged({{0, 0, 10, 10}, {20, 0, 30, 10}}, 100), (std::vector<Rect> {{0, 0, 30, 10}}));
    // A rectangle inside another disappears; the record after it is examined next.
    EXPECT_EQ(Merged({{2, 2, 4, 4}, {0, 0, 10, 10}, {3, 3, 5, 5}}, 0), (std::vector<Rect> {{0, 0, 10, 10}}));
}

TEST(Geometry, SpansLineStepperAndGuids)
{
    const Span a {0, 10};
    const Span b {10, 20};
    const Span c {5, 15};
    Span out;
    Span::Intersect(&a, &out, &c);
    EXPECT_EQ(out.begin, 5);
    EXPECT_EQ(out.end, 10);
    // Spans exclude their end, so 0 to 10 and 10 to 20 do not meet.
    EXPECT_EQ(Span::Intersects(&a, &b), 0);
    EXPECT_EQ(Span::Intersects(&a, &c), 1);

    LineStepper stepper;
    // Stepping from 10 to 3 runs downwards: the distance is kept as the positive delta 7 and the
    // sign goes into direction.
    LineStepper::Init(&stepper, 10, 3, 4);
    EXPECT_EQ(stepper.position, 10);
    EXPECT_EQ(stepper.direction, -1);
    EXPECT_EQ(stepper.error, 3);
    EXPECT_EQ(stepper.delta, 7);
    EXPECT_EQ(stepper.count, 4);

    std::array<uint8_t, 33> guids {};
    for (int i = 0; i < 16; ++i)
        guids[1 + i] = guids[17 + i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(GuidEqual(guids.data() + 1, guids.data() + 17), 1);
    // Flips a bit in the last byte of the second value, so a comparison that stopped before byte
    // 16 would miss it.
    guids[32] ^= 1;
    EXPECT_EQ(GuidEqual(guids.data() + 1, guids.data() + 17), 0);
    EXPECT_EQ(GuidNotEqual(guids.data() + 1, guids.data() + 17), 1);
}

// The blend works on two bytes at once; every byte must be the formula's (a * (256 - w) + b * w) >> 8.
TEST(Colour, BlendingMatchesTheFormulaOnEveryByte)
{
    // The fixed seed makes a failing pair come back on the next run.
    std::mt19937 random(9);
    // Weights 0 and 255 are left out because they return an input exactly. By the formula, white
    // over black at 255 would give 255 * 255 >> 8 = 254.
    for (int32_t w = 1; w < 255; ++w) {
        for (int i = 0; i < 200; ++i) {
            // The first two rounds set one colour's bytes to 255, where the products are largest
            // and a carry into the neighbouring byte would show.
            const uint32_t a = i == 0 ? 0xFFFFFFFF : static_cast<uint32_t>(random());
            const uint32_t b = i == 1 ? 0xFFFFFFFF : static_cast<uint32_t>(random());
            uint32_t expected = 0;
            for (int shift = 0; shift < 32; shift += 8)
                expected |= ((((a >> shift) & 0xFF) * (256 - w) + ((b >> shift) & 0xFF) * w) >> 8) << shift;
            ASSERT_EQ(BlendColor(a, b, w), expected) << std::hex << a << " " << b << " " << std::dec << w;
        }
    }
}

TEST(Colour, Blending)
{
    const uint32_t black = Argb(255, 0, 0, 0);
    const uint32_t white = Argb(255, 255, 255, 255);
    // 255 * 128 >> 8 is 127, one below the middle. Alpha stays 255 because both inputs have it.
    EXPECT_EQ(BlendColor(black, white, 128), Argb(255, 127, 127, 127));
    EXPECT_EQ(BlendColor(black, white, 0), black);
    EXPECT_EQ(BlendColor(black, white, 255), white);
    EXPECT_EQ(BlendColor(Argb(0, 0, 0, 0), white, 64), Argb(63, 63, 63, 63));

    EXPECT_EQ(BlendWithSourceAlpha(black, Argb(0, 255, 255, 255)), black);
    EXPECT_EQ(BlendWithSourceAlpha(black, white), white);
    // Straight colours: an opaque destination stays opaque, a transparent one takes the source.
    EXPECT_EQ(BlendWithSourceAlpha(black, Argb(128, 255, 255, 255)), Argb(255, 127, 127, 127));
    EXPECT_EQ(BlendWithSourceAlpha(Argb(0, 9, 9, 9), Argb(128, 255, 255, 255)), Argb(128, 255, 255, 255));
    // Result alpha is 128 + 128 less their product over 255, about 64, which makes 192. The
    // source's share is 128 / 192, so white over black gives two thirds of 255, or 170.
    EXPECT_EQ(BlendWithSourceAlpha(Argb(128, 0, 0, 0), Argb(128, 255, 255, 255)), Argb(192, 170, 170, 170));

    EXPECT_EQ(ScaleColor(white, 0), 0u);
    EXPECT_EQ(ScaleColor(white, 255), white);
    EXPECT_EQ(ScaleColor(Argb(200, 100, 50, 2), 128), Argb(100, 50, 25, 1));

    const uint32_t source = Argb(77, 1, 2, 3);
    EXPECT_EQ(BlendArgb(Argb(0, 9, 9, 9), source), source);
    // Half-transparent red over opaque blue: the colours mix, the result stays opaque.
    EXPECT_EQ(BlendArgb(Argb(255, 0, 0, 200), Argb(128, 200, 0, 0)), Argb(255, 100, 0, 100));
}

TEST(PixelBuffer, BottomUpRowsAreAddressedFromTheEnd)
{
    // The signs of the three arguments combine. With an odd number of negative ones, rows count
    // from the end: -100, -3, -10 gives row 9 - 3 = 6, offset 600. With an even number they count
    // from the start, so -100, -3, 10 gives 300.
    EXPECT_EQ(RowOffset(-100, 0, 10), 900);
    EXPECT_EQ(RowOffset(100, 0, -10), 900);
    EXPECT_EQ(RowOffset(100, 3, 10), 300);
    EXPECT_EQ(RowOffset(-100, -3, 10), 300);
    EXPECT_EQ(RowOffset(-100, -3, -10), 600);

    std::array<uint8_t, 40> image {};
    int32_t stride = 10;
    int32_t rows = -4;
    // A negative row count moves the pointer to the last row and negates the stride, so stepping
    // by the stride visits offsets 30, 20, 10 and 0.
    EXPECT_EQ(NormalizeRowOrder(image.data(), &stride, &rows), image.data() + 30);
    EXPECT_EQ(stride, -10);
    EXPECT_EQ(rows, 4);
    stride = 10;
    rows = 4;
    EXPECT_EQ(NormalizeRowOrder(image.data(), &stride, &rows), image.data());
    EXPECT_EQ(stride, 10);
}

TEST(PixelBuffer, FillPattern32StartsThePatternAtTheDestination)
{
    std::array<uint8_t, 12> bytes {};
    bytes.fill(0xEE);
    // Seven bytes are one whole pattern and a tail of three. The tail is written, but the returned
    // pointer stops behind the last whole pattern, at offset 5 and not 8. The 0xEE bytes on both
    // sides reveal a write outside the range.
    uint8_t* end = FillPattern32(bytes.data() + 1, 7, 0x04030201);
    EXPECT_EQ(end, bytes.data() + 5);
    EXPECT_EQ(bytes, (std::array<uint8_t, 12> {0xEE, 1, 2, 3, 4, 1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE}));

    // Runs longer than the wide steps, from an odd address.
    std::array<uint8_t, 80> wide {};
    wide.fill(0xEE);
    end = FillPattern32(wide.data() + 3, 71, 0x04030201);
    // 71 bytes are 17 whole patterns, 68 bytes, and a tail of 3, so writing ends at offset 74.
    EXPECT_EQ(end, wide.data() + 3 + 68);
    for (size_t i = 0; i < wide.size(); ++i)
        ASSERT_EQ(wide[i], i < 3 || i >= 74 ? 0xEE : (i - 3) % 4 + 1) << i;
}

TEST(PixelBuffer, CompareBytesTakesBytesUnsigned)
{
    const uint8_t a[] = {1, 2, 0x80};
    const uint8_t b[] = {1, 2, 0x7F};
    // Taken as signed, 0x80 would be -128 and sort below 0x7F, which would turn the result round.
    EXPECT_EQ(CompareBytes(a, b, 3), 1);
    EXPECT_EQ(CompareBytes(b, a, 3), -1);
    EXPECT_EQ(CompareBytes(a, b, 2), 0);
    EXPECT_EQ(CompareBytes(a, b, 0), 0);
}

class KernelMemory : public quellar::testing::ServicesFixture { };

TEST_F(KernelMemory, MoveAndFillGoThroughTheServices)
{
    std::array<uint8_t, 8> bytes {1, 2, 3, 4, 5, 6, 7, 8};
    // The destination begins inside the source. A plain forward byte copy would read bytes it had
    // already overwritten and leave 1, 2 where 3, 4 belong.
    EXPECT_GE(KernelMemMove(bytes.data() + 2, bytes.data(), 4), 0);
    EXPECT_EQ(bytes, (std::array<uint8_t, 8> {1, 2, 1, 2, 3, 4, 7, 8}));
    alignas(4) std::array<uint8_t, 8> filled {};
    // The 8 is a length in bytes, room for two copies of the pattern, stored lowest byte first.
    EXPECT_GE(KernelMemFill(filled.data(), 8, 0x04030201), 0);
    EXPECT_EQ(filled, (std::array<uint8_t, 8> {1, 2, 3, 4, 1, 2, 3, 4}));
}
