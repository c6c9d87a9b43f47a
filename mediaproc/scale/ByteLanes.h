#pragma once

// Vector lanes over bytes for the per-sample loops of the picture filters (GCC and clang vector
// extensions): widened to 16 bits for products of two samples, narrowed back after clamping.

#include <cstdint>
#include <cstring>

// Row loops are compiled for AVX2 and the baseline and chosen when the program loads. That choice
// runs before ThreadSanitizer's runtime is up, so its builds keep the baseline only.
#if defined(__SANITIZE_THREAD__)
#    define QUELLAR_ROW_CLONES
#else
#    define QUELLAR_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace quellar::lanes {

// One 16-byte register's worth.
using U8x8 = uint8_t __attribute__((vector_size(8)));
using I16x8 = int16_t __attribute__((vector_size(16)));
// Two registers' worth, one AVX2 register.
using U8x16 = uint8_t __attribute__((vector_size(16)));
using U16x16 = uint16_t __attribute__((vector_size(32)));
using I16x16 = int16_t __attribute__((vector_size(32)));

template<class Bytes>
inline Bytes LoadBytes(const uint8_t* at)
{
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

template<class Bytes>
inline void StoreBytes(uint8_t* at, const Bytes& bytes)
{
    std::memcpy(at, &bytes, sizeof bytes);
}

// In place: a vector wider than the baseline's registers is never passed by value.
template<class Lanes>
inline void ClampLanes(Lanes& value)
{
    value = value < 0 ? 0 : value;
    value = value > 255 ? 255 : value;
}

} // namespace quellar::lanes
