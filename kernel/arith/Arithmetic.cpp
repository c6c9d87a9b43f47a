#include "kernel/arith/Arithmetic.h"

#include <algorithm>
#include <array>

namespace quellar {

namespace {

uint32_t Magnitude(int32_t v)
{
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

uint64_t Magnitude(int64_t v)
{
    return v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Negation through unsigned arithmetic, so that the smallest value wraps instead of overflowing.
int64_t Negated(int64_t v)
{
    return static_cast<int64_t>(0u - static_cast<uint64_t>(v));
}

} // namespace

int32_t Gcd(int32_t a, int32_t b)
{
    if (a == 0 || b == 0)
        return 0;
    // On magnitudes: with mixed signs a signed remainder need not shrink (2 % -4 is 2), and the
    // loop would never end.
    uint32_t x = Magnitude(a);
    uint32_t y = Magnitude(b);
    while (x != 0 && y != 0) {
        if (x > y)
            x %= y;
        else
            y %= x;
    }
    return static_cast<int32_t>(x | y);
}

void ReduceFraction(int32_t& a, int32_t& b)
{
    if (a < 1 || b < 1)
        return;
    const int32_t divisor = Gcd(a, b);
    if (divisor < 1)
        return;
    a /= divisor;
    b /= divisor;
}

int32_t IntSqrt(int32_t n)
{
    static constexpr std::array<int32_t, 7> kSmallSquares = {0, 1, 4, 9, 16, 25, 36};
    if (n <= 0)
        return 0;
    if (n <= kSmallSquares.back()) {
        int32_t root = 0;
        while (root + 1 < static_cast<int32_t>(kSmallSquares.size()) && kSmallSquares[root + 1] <= n)
            ++root;
        return root;
    }
    // The bound keeps mid * mid within 32 bits; it is what caps the result at 32,766.
    int32_t low = 0;
    int32_t high = n >= 32'767 ? 32'767 : n + 1;
    while (high - low > 1) {
        const int32_t mid = (low + high) / 2;
        if (mid * mid <= n)
            low = mid;
        else
            high = mid;
    }
    return low;
}

int32_t DivMod10(int32_t v, int32_t* remainder)
{
    // 32-bit products that wrap as the device's do, then arithmetic shifts of the signed values.
    const auto wrapped = [](uint32_t x) { return static_cast<int32_t>(x); };
    const uint32_t uv = static_cast<uint32_t>(v);
    const int32_t coarse = wrapped(uv * 205u) >> 10;
    const int32_t quotient = wrapped(static_cast<uint32_t>(coarse) + uv * 819u) >> 13;
    if (remainder)
        *remainder = wrapped(uv - 10u * static_cast<uint32_t>(quotient));
    return quotient;
}

uint32_t HashBytes(const void* data, int32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t hash = 0;
    for (int32_t i = length - 1; i >= 0; --i)
        hash = hash * 37u + bytes[i];
    return hash;
}

int64_t MulDiv(int32_t a, int32_t b, int32_t c)
{
    if (c == 0)
        return 0;
    // |a * b| <= 2^62, so the smallest-by-minus-one quotient cannot occur.
    return static_cast<int64_t>(a) * b / c;
}

int64_t MulDivRound(int32_t a, int32_t b, int32_t c)
{
    if (c == 0)
        return 0;
    const int64_t sign = (a > 0) - (a < 0);
    return (static_cast<int64_t>(a) * b + sign * c / 2) / c;
}

int64_t MulDiv64(int64_t a, uint32_t b, uint32_t c)
{
    if (c == 0)
        return 0;
    // Divided as unsigned magnitudes: no trap for the smallest a.
    const unsigned __int128 product = static_cast<unsigned __int128>(Magnitude(a)) * b;
    const int64_t quotient = static_cast<int64_t>(static_cast<uint64_t>(product / c));
    return a < 0 ? Negated(quotient) : quotient;
}

int64_t MulDiv64x64(int64_t a, int64_t b, int64_t c)
{
    constexpr int64_t kMax31 = 0x7FFF'FFFF;
    // Halved as signed values first (a negative one rounds toward minus infinity), as the
    // results of positive callers are fixed by it.
    while (b > kMax31 || c > kMax31) {
        b >>= 1;
        c >>= 1;
    }
    const bool negative = (b < 0) != (c < 0);
    uint64_t factor = Magnitude(b);
    uint64_t divisor = Magnitude(c);
    // A negative value below -2^31 would otherwise be cut to 32 bits on the way to MulDiv64.
    constexpr uint64_t kMax31Magnitude = kMax31;
    while (factor > kMax31Magnitude || divisor > kMax31Magnitude) {
        factor >>= 1;
        divisor >>= 1;
    }
    if (divisor == 0)
        return 0;
    const int64_t result = MulDiv64(a, static_cast<uint32_t>(factor), static_cast<uint32_t>(divisor));
    return negative ? Negated(result) : result;
}

Ticks UnitsToTicks(int32_t count, int32_t rate)
{
    return MulDiv(count, static_cast<int32_t>(kTicksPerSecond), rate);
}

int64_t TicksToUnits(Ticks t, int32_t rate)
{
    return MulDiv64(t, static_cast<uint32_t>(rate), static_cast<uint32_t>(kTicksPerSecond));
}

int64_t TicksToMs(Ticks t)
{
    return t / kTicksPerMs;
}

int32_t TicksToMsClamped(Ticks t)
{
    constexpr Ticks kLimit = static_cast<Ticks>(INT32_MAX) * kTicksPerMs;
    if (t >= kLimit)
        return INT32_MAX;
    if (t < -kLimit)
        return INT32_MIN;
    return static_cast<int32_t>(t / kTicksPerMs);
}

int64_t TicksToSeconds(Ticks t)
{
    return t / kTicksPerSecond;
}

int32_t PickStandardSize(int32_t& value, bool allowLarge)
{
    static constexpr std::array<int32_t, 5> kSizes = {512, 384, 256, 192, 128};
    for (size_t i = allowLarge ? 0 : 2; i < kSizes.size(); ++i) {
        if (value >= kSizes[i]) {
            value = kSizes[i];
            break;
        }
    }
    return value;
}

int32_t PickPow2Below(int32_t value)
{
    for (int32_t size = 256; size >= 1; size /= 2) {
        if (size <= value)
            return size;
    }
    return 0;
}

int32_t PickPow2Size(int32_t value)
{
    const int64_t scaled = static_cast<int64_t>(value) * 4 / 3;
    return PickPow2Below(static_cast<int32_t>(std::clamp<int64_t>(scaled, 0, 256)));
}

} // namespace quellar
