#pragma once

// Vector lanes over bytes for the per-sample loops of the picture filters (GCC and clang vector
// extensions): widened to 16 bits for products of two samples, narrowed back after clamping.

#include <cstdint>
#include <cstring>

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
