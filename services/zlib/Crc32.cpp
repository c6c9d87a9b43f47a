#include "services/zlib/Crc32.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <zlib.h>

namespace quellar {

namespace {

// Folding pays for its set-up only over a few blocks.
constexpr size_t kFoldMinimum = 64;
// The wide fold takes 256 bytes a step.
constexpr size_t kWideStep = 256;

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

// The constants that fold a 128-bit lane onto the next one.
__m128i Fold128()
{
    return _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
}

// One 128-bit lane reduced to 64 bits and then by Barrett reduction to the 32-bit value.
__attribute__((target("pclmul,sse4.1"))) uint32_t Reduce(__m128i x)
{
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i polynomial = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, Fold128(), 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), _mm_srli_si128(x, 4));
    __m128i reduced = _mm_clmulepi64_si128(_mm_and_si128(x, low32), polynomial, 0x10);
    reduced = _mm_clmulepi64_si128(_mm_and_si128(reduced, low32), polynomial, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, reduced), 1));
}

// The bit-reflected fold of Intel's "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ":
// four 128-bit lanes folded 64 bytes at a time, reduced to one lane, to 64 bits and then by
// Barrett reduction to 32. `crc` is the inverted running value; `size` is a multiple of 16, at
// least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc32(uint32_t crc, const uint8_t* data, size_t size)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = Fold128();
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

    return Reduce(x1);
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) __m512i FoldWide(__m512i accumulated, __m512i constants, __m512i next)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(accumulated, constants, 0x00),
        _mm512_clmulepi64_epi128(accumulated, constants, 0x11), next, 0x96);
}

// Loads the 64 bytes at `at` of `source`; with a destination, also stores them there past the
// processor's cache.
template<bool kCopy>
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) __m512i Take(uint8_t* destination, const uint8_t* source, size_t at)
{
    const __m512i bytes = _mm512_loadu_si512(source + at);
    if constexpr (kCopy)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(destination + at), bytes);
    return bytes;
}

// The same fold with four lanes to a 512-bit register and four registers (256 bytes) a step; with
// kCopy every loaded register is also stored to `destination` past the processor's cache. The
// step's constants move a lane 2048 bits on (x^2080 and x^2016 mod P, bit-reflected), the final
// ones 512 bits. `crc` is the inverted running value; `size` is a multiple of 256, at least 256;
// a copy's `destination` is 64-byte aligned.
template<bool kCopy>
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) uint32_t WideFoldedCrc32(uint32_t crc, uint8_t* destination, const uint8_t* source, size_t size)
{
    const __m512i k2048 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a, 0x01322d1430,
        0x011542778a, 0x01322d1430, 0x011542778a);
    const __m512i k512 = _mm512_set_epi64(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4, 0x01c6e41596,
        0x0154442bd4, 0x01c6e41596, 0x0154442bd4);
    __m512i x0 = _mm512_xor_si512(Take<kCopy>(destination, source, 0),
        _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i x1 = Take<kCopy>(destination, source, 64);
    __m512i x2 = Take<kCopy>(destination, source, 128);
    __m512i x3 = Take<kCopy>(destination, source, 192);
    for (size_t at = 256; at < size; at += 256) {
        x0 = FoldWide(x0, k2048, Take<kCopy>(destination, source, at));
        x1 = FoldWide(x1, k2048, Take<kCopy>(destination, source, at + 64));
        x2 = FoldWide(x2, k2048, Take<kCopy>(destination, source, at + 128));
        x3 = FoldWide(x3, k2048, Take<kCopy>(destination, source, at + 192));
    }
    x0 = FoldWide(x0, k512, x1);
    x0 = FoldWide(x0, k512, x2);
    x0 = FoldWide(x0, k512, x3);
    __m128i x = _mm512_maskz_extracti32x4_epi32(0xF, x0, 0);
    x = FoldInto(x, Fold128(), _mm512_maskz_extracti32x4_epi32(0xF, x0, 1));
    x = FoldInto(x, Fold128(), _mm512_maskz_extracti32x4_epi32(0xF, x0, 2));
    x = FoldInto(x, Fold128(), _mm512_maskz_extracti32x4_epi32(0xF, x0, 3));
    return Reduce(x);
}

bool HasWideFold()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
}

// Stores that bypass the processor's cache, 16 bytes at a time once the destination is aligned.
void StreamCopy(uint8_t* destination, const uint8_t* source, size_t count)
{
    constexpr size_t kLine = 16;
    const size_t head = std::min(count, (kLine - reinterpret_cast<uintptr_t>(destination) % kLine) % kLine);
    std::memcpy(destination, source, head);
    size_t done = head;
    for (; done + kLine <= count; done += kLine)
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + done),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done)));
    std::memcpy(destination + done, source + done, count - done);
    _mm_sfence();
}

} // namespace

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size)
{
    if (size >= kWideStep && HasWideFold()) {
        const size_t folded = size & ~(kWideStep - 1);
        crc = ~WideFoldedCrc32<false>(~crc, nullptr, data, folded);
        data += folded;
        size -= folded;
    }
    if (size >= kFoldMinimum && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
        const size_t folded = size & ~size_t { 15 };
        crc = ~FoldedCrc32(~crc, data, folded);
        data += folded;
        size -= folded;
    }
    return TableCrc32(crc, data, size);
}

uint32_t StreamCopyWithCrc32(uint32_t crc, uint8_t* destination, const uint8_t* source, size_t size)
{
    constexpr size_t kAlign = 64;
    const size_t head = std::min(size, (kAlign - reinterpret_cast<uintptr_t>(destination) % kAlign) % kAlign);
    const size_t bulk = (size - head) & ~(kWideStep - 1);
    if (bulk == 0 || !HasWideFold()) {
        StreamCopy(destination, source, size);
        return UpdateCrc32(crc, source, size);
    }
    std::memcpy(destination, source, head);
    crc = UpdateCrc32(crc, source, head);
    crc = ~WideFoldedCrc32<true>(~crc, destination + head, source + head, bulk);
    _mm_sfence();
    const size_t done = head + bulk;
    std::memcpy(destination + done, source + done, size - done);
    return UpdateCrc32(crc, source + done, size - done);
}

} // namespace quellar
