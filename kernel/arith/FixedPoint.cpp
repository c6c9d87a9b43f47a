/*
 * Evaluates 16.16 functions in double and brings each result back to int32 through one saturating,
 * truncating conversion. Point transforms work on integers instead, where products are cut and
 * sums wrap at 32 bits. The inverse transform is the forward one, run on the shifted point with
 * the opposite angle and reciprocal scales.
 */
#include "kernel/arith/FixedPoint.h"

#include "kernel/arith/Arithmetic.h"

#include <cmath>
#include <numbers>

namespace quellar {

namespace {

// A plain conversion of an out-of-range double is undefined; the device's conversion saturates.
int32_t TruncateToInt32(double v)
{
    // NaN fails both range comparisons below, so it has to be caught before the cast.
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (v <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t FixedFromDouble(double v)
{
    return TruncateToInt32(v * kFixedOne);
}

// A 16.16 product cut to 32 bits.
int32_t FixedMul(int32_t a, int32_t b)
{
    // The shift rounds toward minus infinity: a raw product of -1 gives -1, not 0.
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}

// The reciprocal 2^32 / scale, cut to 32 bits; a scale of 0 means none.
int32_t InverseScale(int32_t scale)
{
    if (scale == 0)
        return kFixedOne;
    return static_cast<int32_t>((int64_t{1} << 32) / scale);
}

int32_t WrappingSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

} // namespace

int32_t FixedSin(int32_t angle)
{
    return FixedFromDouble(std::sin(static_cast<double>(angle) * 2 * std::numbers::pi / kFixedOne));
}

int32_t FixedCos(int32_t angle)
{
    // A whole number of turns fits 2^32, so wrapping past the top keeps the angle.
    return FixedSin(static_cast<int32_t>(static_cast<uint32_t>(angle) + kQuarterTurn));
}

int32_t FixedExp(int32_t x)
{
    return FixedFromDouble(std::exp(static_cast<double>(x) / kFixedOne));
}

int32_t FixedLog(int32_t x)
{
    return FixedFromDouble(std::log(static_cast<double>(x) / kFixedOne));
}

int32_t FixedExpCurve(int32_t x)
{
    constexpr int32_t kLn11 = 157'148;
    constexpr int32_t kTenth = 6'553;
    // At x = 65,536 the exponent is 157,148, the power 720,890 and the result 72,082 - 6,553 =
    // 65,529, just short of 1.0. At 0 both terms are 6,553 and cancel exactly.
    const int64_t exponent = MulDiv(x, kLn11, kFixedOne);
    const int32_t power = FixedFromDouble(std::exp(static_cast<double>(exponent) / kFixedOne));
    return static_cast<int32_t>(MulDiv(power, kTenth, kFixedOne)) - kTenth;
}

TransformedPoint TransformPoint(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t angle, int32_t sx,
    int32_t sy)
{
    const int32_t s = FixedSin(angle);
    const int32_t c = FixedCos(angle);
    // The device sums in 32 bits and lets them wrap; unsigned arithmetic gives the same bits.
    const auto wrappedSum = [](int32_t p, int32_t fp, int32_t q, int32_t fq, int32_t offset) {
        const uint32_t sum = static_cast<uint32_t>(p) * static_cast<uint32_t>(fp)
            + static_cast<uint32_t>(q) * static_cast<uint32_t>(fq)
            + static_cast<uint32_t>(offset) * static_cast<uint32_t>(kFixedOne);
        return static_cast<int32_t>(sum) / kFixedOne;
    };
    // A quarter turn takes (1, 0) to (0, -1).
    return {
        wrappedSum(x, FixedMul(c, sx), y, FixedMul(s, sx), dx),
        wrappedSum(x, FixedMul(-s, sy), y, FixedMul(c, sy), dy),
    };
}

TransformedPoint UntransformPoint(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t angle, int32_t sx,
    int32_t sy)
{
    // The offset was added last, so it comes off first. Each scale multiplies a whole output row,
    // after the rotation, which is why this undoes the transform only for equal scales.
    return TransformPoint(WrappingSub(x, dx), WrappingSub(y, dy), 0, 0, WrappingSub(0, angle),
        InverseScale(sx), InverseScale(sy));
}

void BuildGammaTable(int32_t* table, int32_t count, int32_t maximum, int32_t midpoint)
{
    // Written before the count is looked at, so the table needs room for at least one entry.
    table[0] = 0;
    const int32_t n = count / kFixedOne;
    if (n < 2)
        return;
    // Solves 0.5^gamma = midpoint. A midpoint of 16,384 (0.25) gives gamma 2; with n = 4 and a top
    // of 255, entry 2 is 63.75, stored as 63.
    const double gamma = std::log(static_cast<double>(midpoint) / kFixedOne) / std::log(0.5);
    const double top = maximum / kFixedOne;
    for (int32_t i = 1; i < n; ++i)
        table[i] = TruncateToInt32(top * std::pow(static_cast<double>(i) / n, gamma));
}

} // namespace quellar
