#pragma once

#include "kernel/arith/Ticks.h"

#include <cstdint>

namespace quellar {

// Integer helpers shared by the whole system. Their exact truncation and clamping is relied on:
// timestamps and sizes computed with them are compared elsewhere.

// 0 when a or b is 0; otherwise the (positive) greatest common divisor.
int32_t Gcd(int32_t a, int32_t b);
// Divides both by their Gcd when both are at least 1; otherwise leaves them.
void ReduceFraction(int32_t& a, int32_t& b);

// The largest k with k * k <= n; 0 for n <= 0. Saturates at 32,766 for n >= 32,767 * 32,767.
int32_t IntSqrt(int32_t n);

// v / 10 by multiply and shift, with v - 10 * quotient in *remainder when given. Exact for
// 0 <= v <= 2,621,439; beyond that the 32-bit products wrap as on the device.
int32_t DivMod10(int32_t v, int32_t* remainder = nullptr);

// h = h * 37 + byte over the bytes from the last to the first, wrapping at 32 bits; 0 for
// length <= 0. The strings' and boxed values' hash.
uint32_t HashBytes(const void* data, int32_t length);

// a * b / c with a 64-bit product, truncating toward zero; 0 when c is 0.
int64_t MulDiv(int32_t a, int32_t b, int32_t c);
// (a * b + sign(a) * c / 2) / c: rounds halves away from zero for positive b and c; 0 when c is 0.
int64_t MulDivRound(int32_t a, int32_t b, int32_t c);
// |a| * b / c with a 96-bit product, carrying the sign of a; b and c count as unsigned. 0 when c
// is 0. The low 64 bits of the quotient when it does not fit.
int64_t MulDiv64(int64_t a, uint32_t b, uint32_t c);
// a * b / c for three 64-bit values: b and c are halved together until both fit 31 bits, so the
// result is approximate for large b or c. 0 when c is (or is halved to) 0.
int64_t MulDiv64x64(int64_t a, int64_t b, int64_t c);

// The duration of count units at rate units per second.
Ticks UnitsToTicks(int32_t count, int32_t rate);
// The units at rate per second in t.
int64_t TicksToUnits(Ticks t, int32_t rate);
int64_t TicksToMs(Ticks t);
// TicksToMs clamped to the signed 32-bit range.
int32_t TicksToMsClamped(Ticks t);
int64_t TicksToSeconds(Ticks t);

// Texture and thumbnail sizes. PickStandardSize snaps value down to 512 or 384 (only with
// allowLarge), 256, 192 or 128, stores it back and returns it; values below 128 stay.
int32_t PickStandardSize(int32_t& value, bool allowLarge);
// The largest of 256, 128, ..., 1 not above value; 0 for value <= 0.
int32_t PickPow2Below(int32_t value);
// PickPow2Below of value * 4 / 3: a third of slack before dropping to the smaller size.
int32_t PickPow2Size(int32_t value);

} // namespace quellar
