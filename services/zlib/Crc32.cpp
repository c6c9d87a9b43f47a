#include "services/zlib/Crc32.h"

#include <immintrin.h>
#include <zlib.h>

namespace quellar {

namespace {

// Folding pays for its set-up only over a few blocks.
constexpr size_t kFoldMinimum = 64;

// zlib's own loop, in pieces its uInt length holds.
uint32_t TableCrc32(uint32_t crc, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const uInt piece = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        crc = static_cast<uint32_t>(crc32(crc, data, piece));
        data += piece;
        size -= piece;
    }
    return crc;
}

__attribute__((target("pclmul,sse4.1"))) __m128i FoldInto(__m128i accumulated, __m128i constants, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(accumulated, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(accumulated, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The bit-reflected fold of Intel's "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ":
// four 128-bit lanes folded 64 bytes at a time, reduced to one lane, to 64 bits and then by
// Barrett reduction to 32. `crc` is the inverted running value; `size` is a multiple of 16, at
// least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc32(uint32_t crc, const uint8_t* data, size_t size)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i polynomial = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };

    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    data += 64;
    size -= 64;
    for (; size >= 64; data += 64, size -= 64) {
        x1 = FoldInto(x1, k1k2, load(data));
        x2 = FoldInto(x2, k1k2, load(data + 16));
        x3 = FoldInto(x3, k1k2, load(data + 32));
        x4 = FoldInto(x4, k1k2, load(data + 48));
    }
    x1 = FoldInto(x1, k3k4, x2);
    x1 = FoldInto(x1, k3k4, x3);
    x1 = FoldInto(x1, k3k4, x4);
    for (; size >= 16; data += 16, size -= 16)
        x1 = FoldInto(x1, k3k4, load(data));

    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
    __m128i reduced = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), polynomial, 0x10);
    reduced = _mm_clmulepi64_si128(_mm_and_si128(reduced, low32), polynomial, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, reduced), 1));
}

} // namespace

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size)
{
    if (size >= kFoldMinimum && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
        const size_t folded = size & ~size_t { 15 };
        crc = ~FoldedCrc32(~crc, data, folded);
        data += folded;
        size -= folded;
    }
    return TableCrc32(crc, data, size);
}

} // namespace quellar
