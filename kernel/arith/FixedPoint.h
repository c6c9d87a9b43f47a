#pragma once

#include <cstdint>

namespace quellar {

// 16.16 fixed point: an int32 v stands for v / 65,536. Angles count 1/65,536 of a turn (16,384 is
// a quarter turn). The functions compute in double precision and truncate toward zero; a result
// beyond the 32-bit range saturates, and one that is not a number (log of a non-positive value)
// gives 0.

inline constexpr int32_t kFixedOne = 65'536;
inline constexpr int32_t kQuarterTurn = 16'384;

int32_t FixedSin(int32_t angle);
int32_t FixedCos(int32_t angle);
int32_t FixedExp(int32_t x);
int32_t FixedLog(int32_t x);
// About (11^x - 1) / 10: 0 maps to 0 and 1.0 to about 1.0. A perceptual volume and zoom curve.
int32_t FixedExpCurve(int32_t x);

struct TransformedPoint {
    int32_t x;
    int32_t y;
};

// Scales (x, y) by the 16.16 factors sx and sy, rotates it by angle and moves it by (dx, dy).
// The sums wrap at 32 bits before the truncating division, as the device computes them.
TransformedPoint TransformPoint(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t angle, int32_t sx,
    int32_t sy);
// The inverse of TransformPoint when sx equals sy. A scale of 0 counts as no scaling.
TransformedPoint UntransformPoint(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t angle, int32_t sx,
    int32_t sy);

// Fills table[0 .. n-1], n the integer part of the 16.16 count, with a curve from 0 toward the
// integer part of maximum that passes through (0.5, midpoint): table[i] = maximum * (i / n)^gamma.
// With n < 2 only table[0] is written.
void BuildGammaTable(int32_t* table, int32_t count, int32_t maximum, int32_t midpoint);

} // namespace quellar
