/*
 * Checks the kernel's integer arithmetic, its fixed-point functions with 16 fraction bits (65,536
 * is 1.0) and its stopwatch. Many checks are rows made by CASE and run by ExpectCases, so a
 * failing row names its expression and the rest still run. Others sweep a range and count wrong
 * answers, or compare with exact 128-bit arithmetic. Small helpers turn functions that answer
 * through a reference or pointer into single values a row can hold.
 */
#include "kernel/arith/Arithmetic.h"
#include "kernel/arith/FixedPoint.h"
#include "kernel/arith/Stopwatch.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

using namespace quellar;

namespace {

// Both values are widened to 64 bits, so rows of 32-bit, 64-bit and boolean results fit one table.
struct Case {
    const char* expression;
    int64_t actual;
    int64_t expected;
};

// The # operator keeps the expression as written: CASE(Gcd(12, 18), 6) reports "Gcd(12, 18)" when
// it fails.
#define CASE(expression, expected) Case { #expression, static_cast<int64_t>(expression), expected }

// ReduceFraction changes both arguments in place; here they are copies, and one half is returned.
// 1920 and 1080 share 120, which leaves 16 and 9.
int32_t ReducedNumerator(int32_t a, int32_t b)
{
    ReduceFraction(a, b);
    return a;
}

int32_t ReducedDenominator(int32_t a, int32_t b)
{
    ReduceFraction(a, b);
    return b;
}

int32_t Remainder10(int32_t v)
{
    // No remainder of a non-negative value is -1, so a result that was never stored shows up.
    int32_t remainder = -1;
    DivMod10(v, &remainder);
    return remainder;
}

uint32_t Hash(std::initializer_list<uint8_t> bytes)
{
    const std::vector<uint8_t> data(bytes);
    return HashBytes(data.data(), static_cast<int32_t>(data.size()));
}

// The snapped value must also be stored back.
int32_t Standard(int32_t value, bool allowLarge)
{
    const int32_t picked = PickStandardSize(value, allowLarge);
    EXPECT_EQ(picked, value);
    return picked;
}

void ExpectCases(std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.expression;
}

} // namespace

TEST(Arithmetic, ContractTable)
{
    // Some rows fix choices that a rewrite could easily change. Gcd with a zero operand is 0, not
    // the other operand. MulDivRound takes halves away from zero (-2.5 gives -3), while MulDiv
    // cuts toward zero (-2). TicksToMsClamped drops the fraction before it limits:
    // 21,474,836,469,999 ticks are 2,147,483,646.9999 ms and give 2,147,483,646. A quarter turn is
    // 16,384, so the large FixedCos angle, 2^31 - 16,384, is three quarters past whole turns and
    // gives 0, even though adding a quarter turn to it passes 32 bits.
    ExpectCases({
        CASE(Gcd(12, 18), 6),
        CASE(Gcd(18, 12), 6),
        CASE(Gcd(0, 5), 0),
        CASE(Gcd(7, 0), 0),
        CASE(ReducedNumerator(1920, 1080), 16),
        CASE(ReducedDenominator(1920, 1080), 9),
        CASE(ReducedNumerator(0, 5), 0),
        CASE(ReducedDenominator(0, 5), 5),
        CASE(IntSqrt(35), 5),
        CASE(IntSqrt(36), 6),
        CASE(IntSqrt(48), 6),
        CASE(IntSqrt(49), 7),
        CASE(IntSqrt(-4), 0),
        CASE(IntSqrt(INT32_MAX), 32'766),
        CASE(DivMod10(1234, nullptr), 123),
        CASE(Remainder10(1234), 4),
        CASE(Hash({1, 2}), 75),
        CASE(Hash({}), 0),
        CASE(MulDivRound(5, 1, 2), 3),
        CASE(MulDivRound(-5, 1, 2), -3),
        CASE(MulDiv(-5, 1, 2), -2),
        CASE(MulDiv(1'000'000, 1'000'000, 3), 333'333'333'333),
        CASE(MulDiv64(-7, 3, 2), -10),
        CASE(MulDiv64x64(3, 100, 4), 75),
        CASE(TicksToMsClamped(1'000'000'000'000'000), INT32_MAX),
        CASE(TicksToMsClamped(-1'000'000'000'000'000), INT32_MIN),
        CASE(TicksToMsClamped(21'474'836'469'999), 2'147'483'646),
        CASE(TicksToMsClamped(21'474'836'470'000), INT32_MAX),
        CASE(TicksToMsClamped(-21'474'836'470'000), -2'147'483'647),
        CASE(TicksToMsClamped(-21'474'836'470'001), INT32_MIN),
        CASE(TicksToMs(-15'000), -1),
        CASE(TicksToSeconds(-25'000'000), -2),
        CASE(UnitsToTicks(48'000, 48'000), 10'000'000),
        CASE(UnitsToTicks(172'800'000, 48'000), 36'000'000'000),
        CASE(TicksToUnits(10'000'000, 44'100), 44'100),
        CASE(FixedSin(16'384), 65'536),
        CASE(FixedSin(0), 0),
        CASE(FixedCos(0), 65'536),
        CASE(FixedCos(INT32_MAX - 16'383), 0),
        CASE(Standard(300, false), 256),
        CASE(Standard(400, true), 384),
        CASE(Standard(400, false), 256),
        CASE(Standard(600, true), 512),
        CASE(Standard(600, false), 256),
        CASE(Standard(100, true), 100),
        CASE(PickPow2Below(0), 0),
        CASE(PickPow2Below(1'000), 256),
        CASE(PickPow2Size(200), 256),
        CASE(PickPow2Size(40), 32),
        CASE(PickPow2Size(INT32_MAX), 256),
        CASE(Stopwatch{}.Expired(INT64_MAX), 1),
        CASE(Stopwatch{}.Elapsed(), NoMediaTime),
    });
}

TEST(Arithmetic, IntSqrtIsTheFloorRootUpToTheCap)
{
    int32_t wrong = 0;
    for (int32_t n = 0; n <= 300'000; ++n) {
        const int32_t k = IntSqrt(n);
        // The floor root k satisfies k² <= n < (k + 1)². With n up to 300,000, k is at most 547,
        // so the squares stay far inside 32 bits.
        if (!(k * k <= n && (k + 1) * (k + 1) > n))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(IntSqrt(32'766 * 32'766 - 1), 32'765);
    EXPECT_EQ(IntSqrt(32'766 * 32'766), 32'766);
    // The true root is 32,767, but results stop at 32,766.
    EXPECT_EQ(IntSqrt(32'767 * 32'767), 32'766);
}

TEST(Arithmetic, DivMod10MatchesDivisionOverItsWholeRange)
{
    int32_t wrong = 0;
    // The range ends just below 10 * 2^18, so the largest quotient is 262,143.
    for (int32_t v = 0; v <= 2'621'439; ++v) {
        int32_t remainder = -1;
        if (DivMod10(v, &remainder) != v / 10 || remainder != v % 10)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Arithmetic, MulDiv64KeepsTheWideProduct)
{
    const std::array<int64_t, 6> values = {0, 1, -1, 123'456'789'012, -987'654'321'098'765, INT64_MAX / 7};
    const std::array<uint32_t, 4> factors = {1, 3, 44'100, 0xFFFF'FFFF};
    const std::array<uint32_t, 3> divisors = {1, 10'000'000, 0xFFFF'FFFF};
    for (int64_t a : values) {
        for (uint32_t b : factors) {
            for (uint32_t c : divisors) {
                // A 64-bit value times a 32-bit factor always fits in 128 bits, and this division
                // cuts toward zero, as MulDiv64 must.
                const __int128 exact = static_cast<__int128>(a) * b / c;
                // Quotients beyond 64 bits, such as INT64_MAX / 7 * 44,100 / 1, have no exact
                // answer to compare with.
                if (exact > INT64_MAX || exact < INT64_MIN)
                    continue;
                EXPECT_EQ(MulDiv64(a, b, c), static_cast<int64_t>(exact)) << a << " * " << b << " / " << c;
            }
        }
    }
}

// A zero divisor or the smallest 64-bit value once trapped the process; they answer now.
TEST(Arithmetic, DivisionFaultsAnswerInsteadOfTrapping)
{
    // A zero divisor gives 0. INT64_MIN times or divided by -1 would be 2^63, one more than 64
    // bits hold, and comes back as INT64_MIN. INT32_MIN squared is 2^62, so its negative still
    // fits.
    ExpectCases({
        CASE(MulDiv(5, 7, 0), 0),
        CASE(MulDivRound(5, 7, 0), 0),
        CASE(MulDiv64(5, 7, 0), 0),
        CASE(MulDiv64x64(5, 7, 0), 0),
        CASE(UnitsToTicks(48'000, 0), 0),
        CASE(MulDiv64(INT64_MIN, 1, 1), INT64_MIN),
        CASE(MulDiv64(INT64_MIN, 1, 2), INT64_MIN / 2),
        CASE(MulDiv64x64(INT64_MIN, -1, 1), INT64_MIN),
        CASE(MulDiv64x64(INT64_MIN, 1, -1), INT64_MIN),
        CASE(MulDiv(INT32_MIN, INT32_MIN, -1), -(int64_t{1} << 62)),
    });
}

TEST(Arithmetic, MulDiv64x64NegativeOperandsBeyond31Bits)
{
    // Once cut to 32 bits on the way to MulDiv64: -2^40 became 0.
    EXPECT_EQ(MulDiv64x64(1'000, -(int64_t{1} << 40), int64_t{1} << 20), -1'048'576'000);
    // A negative divisor may change only the sign, not the size, of the result.
    EXPECT_EQ(MulDiv64x64(1'000'000'000'000, 1'000'000'000, -(int64_t{1} << 33)),
        -MulDiv64x64(1'000'000'000'000, 1'000'000'000, int64_t{1} << 33));
    // The product, 10^21, is past 64 bits, so it has to be kept wide until the division;
    // 116,415,321,826.9 is then cut, not rounded.
    EXPECT_EQ(MulDiv64x64(1'000'000'000'000, 1'000'000'000, int64_t{1} << 33), 116'415'321'826);
}

// Mixed or negative signs once looped forever (2 % -4 is 2).
TEST(Arithmetic, GcdOfNegativeValuesEnds)
{
    // The result is positive whatever the signs. INT32_MIN has no positive counterpart in 32 bits,
    // yet its size, 2^31, still shares 2 with 6.
    ExpectCases({
        CASE(Gcd(-4, 6), 2),
        CASE(Gcd(4, -6), 2),
        CASE(Gcd(-4, -6), 2),
        CASE(Gcd(INT32_MIN, 6), 2),
    });
}

TEST(FixedPoint, ExponentialsAndSaturation)
{
    // Results that do not fit stop at the end of the range: a huge exponent gives INT32_MAX, the
    // logarithm of 0 gives INT32_MIN. A negative logarithm argument gives 0.
    ExpectCases({
        CASE(FixedExp(0), 65'536),
        CASE(FixedLog(65'536), 0),
        CASE(FixedExpCurve(0), 0),
        CASE(FixedExp(INT32_MAX), INT32_MAX),
        CASE(FixedLog(0), INT32_MIN),
        CASE(FixedLog(-65'536), 0),
    });
    // The curve runs from 0 at 0 to about 1.0 at 1.0; the tolerance of 16 is 16 / 65,536.
    EXPECT_NEAR(FixedExpCurve(65'536), 65'536, 16);
    EXPECT_NEAR(FixedLog(2 * 65'536), 45'426, 1); // ln 2
}

TEST(FixedPoint, TransformPointRotatesScalesAndMoves)
{
    const TransformedPoint identity = TransformPoint(3, 5, 0, 0, 0, 65'536, 65'536);
    EXPECT_EQ(identity.x, 3);
    EXPECT_EQ(identity.y, 5);

    // Scaling by 2 makes (6, 10), the quarter turn makes (10, -6), and moving by (100, 50) makes
    // (110, 44).
    const TransformedPoint moved = TransformPoint(3, 5, 100, 50, kQuarterTurn, 2 * 65'536, 2 * 65'536);
    EXPECT_EQ(moved.x, 110);
    EXPECT_EQ(moved.y, 44);

    // Undoes the steps in reverse order: (10, -6) after the move, (6, 10) after the turn, (3, 5)
    // after the scale.
    const TransformedPoint back = UntransformPoint(moved.x, moved.y, 100, 50, kQuarterTurn, 2 * 65'536, 2 * 65'536);
    EXPECT_EQ(back.x, 3);
    EXPECT_EQ(back.y, 5);
}

TEST(FixedPoint, TransformPointSumsWrapAt32Bits)
{
    // 40,000 * 65,536 passes 2^31 and wraps, as on the device; computed without signed overflow.
    const TransformedPoint wrapped = TransformPoint(40'000, 0, 0, 0, 0, 65'536, 65'536);
    // 2,621,440,000 - 2^32 is -1,673,527,296, which is -25,536 once the 16 fraction bits are gone.
    EXPECT_EQ(wrapped.x, -25'536);
    EXPECT_EQ(wrapped.y, 0);
}

TEST(FixedPoint, UntransformPointWithZeroScaleDoesNotScale)
{
    // Only the move is undone, 17 - 10 and 9 - 4; a zero scale skips the division.
    const TransformedPoint p = UntransformPoint(17, 9, 10, 4, 0, 0, 0);
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 5);
}

TEST(FixedPoint, GammaTable)
{
    std::array<int32_t, 4> linear{};
    // Entry i is the maximum times i / count, cut to a whole number, so the last of four is 75 and
    // the maximum itself is not reached.
    BuildGammaTable(linear.data(), 4 * 65'536, 100 * 65'536 + 65'535, 32'768);
    EXPECT_EQ(linear, (std::array<int32_t, 4>{0, 25, 50, 75}));

    std::array<int32_t, 8> curve{};
    // The fraction of the count is dropped: eight entries are written, and entry 4 lies at exactly
    // 4 / 8. With 4 / 8.46 it would miss 250.
    BuildGammaTable(curve.data(), 8 * 65'536 + 30'000, 1'000 * 65'536, 16'384);
    EXPECT_NEAR(curve[4], 250, 1); // through (0.5, midpoint)
    EXPECT_LT(curve[1], curve[2]);

    std::array<int32_t, 2> single = {-1, -1};
    // A count of 1.0 writes one entry; the second keeps its -1.
    BuildGammaTable(single.data(), 65'536, 1'000 * 65'536, 32'768);
    EXPECT_EQ(single, (std::array<int32_t, 2>{0, -1}));
}

class StopwatchTest : public quellar::testing::ServicesFixture { };

TEST_F(StopwatchTest, MeasuresTheKernelClock)
{
    Stopwatch watch;
    EXPECT_EQ(watch.Elapsed(true), NoMediaTime);
    EXPECT_TRUE(watch.started()) << "Elapsed with restart starts a stopwatch that never ran";

    clock.Advance(5);
    // A tick is 100 ns, so 5 ms are 50,000.
    EXPECT_EQ(watch.Elapsed(), 50'000);
    // A span not yet over must not restart the watch, or the next line would find 0 instead of
    // 50,000. Reaching the span exactly counts as expired.
    EXPECT_FALSE(watch.Expired(50'001, true));
    EXPECT_TRUE(watch.Expired(50'000, true));
    EXPECT_EQ(watch.Elapsed(), 0) << "an expiry with restart starts it again";

    clock.Advance(3);
    EXPECT_EQ(watch.Elapsed(true), 30'000);
    EXPECT_EQ(watch.Elapsed(), 0);

    Stopwatch never;
    // A watch that never ran counts as expired for even the longest span, and the restart sets it
    // running, so Elapsed then gives 0 and not NoMediaTime.
    EXPECT_TRUE(never.Expired(INT64_MAX, true));
    EXPECT_EQ(never.Elapsed(), 0);
}
