#pragma once

#include <cstddef>
#include <cstdint>

// Macroblock-level code tables of ISO/IEC 14496-2 (the same codes as ITU-T H.263 for mcbpc, cbpy and
// the motion vector differences), as the standard lists them, and their direct lookup form.

namespace quellar {

struct MacroblockCode {
    const char* bits;
    int32_t value;
};

// mcbpc of I-VOPs: value = type x 4 + chroma pattern; 255 is stuffing.
inline constexpr MacroblockCode kIntraMcbpcCodes[] = {
    { "1", 3 * 4 + 0 },
    { "001", 3 * 4 + 1 },
    { "010", 3 * 4 + 2 },
    { "011", 3 * 4 + 3 },
    { "0001", 4 * 4 + 0 },
    { "000001", 4 * 4 + 1 },
    { "000010", 4 * 4 + 2 },
    { "000011", 4 * 4 + 3 },
    { "000000001", 255 },
};

// mcbpc of P-VOPs: value = type x 4 + chroma pattern; 255 is stuffing.
inline constexpr MacroblockCode kInterMcbpcCodes[] = {
    { "1", 0 * 4 + 0 },
    { "0011", 0 * 4 + 1 },
    { "0010", 0 * 4 + 2 },
    { "000101", 0 * 4 + 3 },
    { "011", 1 * 4 + 0 },
    { "0000111", 1 * 4 + 1 },
    { "0000110", 1 * 4 + 2 },
    { "000000101", 1 * 4 + 3 },
    { "010", 2 * 4 + 0 },
    { "0000101", 2 * 4 + 1 },
    { "0000100", 2 * 4 + 2 },
    { "00000101", 2 * 4 + 3 },
    { "00011", 3 * 4 + 0 },
    { "00000100", 3 * 4 + 1 },
    { "00000011", 3 * 4 + 2 },
    { "0000011", 3 * 4 + 3 },
    { "000100", 4 * 4 + 0 },
    { "000000100", 4 * 4 + 1 },
    { "000000011", 4 * 4 + 2 },
    { "000000010", 4 * 4 + 3 },
    { "000000001", 255 },
};

// cbpy: the luma pattern of an intra macroblock (block 0 in bit 3); inter macroblocks invert it.
inline constexpr MacroblockCode kCbpyCodes[] = {
    { "0011", 0 },
    { "00101", 1 },
    { "00100", 2 },
    { "1001", 3 },
    { "00011", 4 },
    { "0111", 5 },
    { "000010", 6 },
    { "1011", 7 },
    { "00010", 8 },
    { "000011", 9 },
    { "0101", 10 },
    { "1010", 11 },
    { "0100", 12 },
    { "1000", 13 },
    { "0110", 14 },
    { "11", 15 },
};

// The motion code magnitude; a sign bit follows every code but the one of 0.
inline constexpr MacroblockCode kMotionCodes[] = {
    { "1", 0 },
    { "01", 1 },
    { "001", 2 },
    { "0001", 3 },
    { "000011", 4 },
    { "0000101", 5 },
    { "0000100", 6 },
    { "0000011", 7 },
    { "000001011", 8 },
    { "000001010", 9 },
    { "000001001", 10 },
    { "0000010001", 11 },
    { "0000010000", 12 },
    { "0000001111", 13 },
    { "0000001110", 14 },
    { "0000001101", 15 },
    { "0000001100", 16 },
    { "0000001011", 17 },
    { "0000001010", 18 },
    { "0000001001", 19 },
    { "0000001000", 20 },
    { "0000000111", 21 },
    { "0000000110", 22 },
    { "0000000101", 23 },
    { "0000000100", 24 },
    { "00000000111", 25 },
    { "00000000110", 26 },
    { "00000000101", 27 },
    { "00000000100", 28 },
    { "00000000011", 29 },
    { "00000000010", 30 },
    { "000000000011", 31 },
    { "000000000010", 32 },
};

// A direct lookup on the next Bits bits: length 0 marks bits that start no code.
struct MacroblockLookupEntry {
    uint8_t value;
    uint8_t length;
};

template<int Bits>
struct MacroblockLookup {
    MacroblockLookupEntry entries[1 << Bits] {};
};

namespace detail {

template<int Bits, size_t N>
constexpr MacroblockLookup<Bits> BuildMacroblockLookup(const MacroblockCode (&codes)[N])
{
    MacroblockLookup<Bits> lookup {};
    for (const MacroblockCode& code : codes) {
        int length = 0;
        uint32_t value = 0;
        for (const char* p = code.bits; *p != 0; ++p, ++length)
            value = value << 1 | uint32_t(*p - '0');
        const int spare = Bits - length;
        for (uint32_t tail = 0; tail < (1u << spare); ++tail)
            lookup.entries[(value << spare) | tail] = { uint8_t(code.value), uint8_t(length) };
    }
    return lookup;
}

} // namespace detail

inline constexpr auto kIntraMcbpcLookup = detail::BuildMacroblockLookup<9>(kIntraMcbpcCodes);
inline constexpr auto kInterMcbpcLookup = detail::BuildMacroblockLookup<9>(kInterMcbpcCodes);
inline constexpr auto kCbpyLookup = detail::BuildMacroblockLookup<6>(kCbpyCodes);
inline constexpr auto kMotionCodeLookup = detail::BuildMacroblockLookup<12>(kMotionCodes);

// The chroma rounding of four-vector macroblocks, by the sum of the four vectors modulo 16.
inline constexpr int32_t kFourVectorChromaRounding[16] = { 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2 };

} // namespace quellar
