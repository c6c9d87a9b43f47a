#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Constant tables of ISO/IEC 14496-2 and ITU-T H.263 in this decoder's layout.

namespace quellar {

// One run/level code as the standard lists it: the bits without the sign bit.
struct TcoefCode {
    const char* bits;
    uint8_t last;
    uint8_t run;
    uint8_t level;
};

constexpr int kTcoefCodeCount = 102;
constexpr const char* kTcoefEscapeBits = "0000011";

// MPEG-4 intra TCOEF codes (ISO/IEC 14496-2), without the sign bit: code, LAST, run, level.
constexpr TcoefCode kIntraTcoefCodes[kTcoefCodeCount] = {
    { "10", 0, 0, 1 },
    { "110", 0, 0, 2 },
    { "1111", 0, 0, 3 },
    { "01101", 0, 0, 4 },
    { "01100", 0, 0, 5 },
    { "010101", 0, 0, 6 },
    { "010011", 0, 0, 7 },
    { "010010", 0, 0, 8 },
    { "0010111", 0, 0, 9 },
    { "00011111", 0, 0, 10 },
    { "00011110", 0, 0, 11 },
    { "00011101", 0, 0, 12 },
    { "000100101", 0, 0, 13 },
    { "000100100", 0, 0, 14 },
    { "000100011", 0, 0, 15 },
    { "000100001", 0, 0, 16 },
    { "0000100001", 0, 0, 17 },
    { "0000100000", 0, 0, 18 },
    { "0000001111", 0, 0, 19 },
    { "0000001110", 0, 0, 20 },
    { "00000000111", 0, 0, 21 },
    { "00000000110", 0, 0, 22 },
    { "00000100000", 0, 0, 23 },
    { "00000100001", 0, 0, 24 },
    { "000001010000", 0, 0, 25 },
    { "000001010001", 0, 0, 26 },
    { "000001010010", 0, 0, 27 },
    { "1110", 0, 1, 1 },
    { "010100", 0, 1, 2 },
    { "0010110", 0, 1, 3 },
    { "00011100", 0, 1, 4 },
    { "000100000", 0, 1, 5 },
    { "000011111", 0, 1, 6 },
    { "0000001101", 0, 1, 7 },
    { "00000100010", 0, 1, 8 },
    { "000001010011", 0, 1, 9 },
    { "000001010101", 0, 1, 10 },
    { "01011", 0, 2, 1 },
    { "0010101", 0, 2, 2 },
    { "000011110", 0, 2, 3 },
    { "0000001100", 0, 2, 4 },
    { "000001010110", 0, 2, 5 },
    { "010001", 0, 3, 1 },
    { "00011011", 0, 3, 2 },
    { "000011101", 0, 3, 3 },
    { "0000001011", 0, 3, 4 },
    { "010000", 0, 4, 1 },
    { "000100010", 0, 4, 2 },
    { "0000001010", 0, 4, 3 },
    { "001101", 0, 5, 1 },
    { "000011100", 0, 5, 2 },
    { "0000001000", 0, 5, 3 },
    { "0010010", 0, 6, 1 },
    { "000011011", 0, 6, 2 },
    { "000001010100", 0, 6, 3 },
    { "0010100", 0, 7, 1 },
    { "000011010", 0, 7, 2 },
    { "000001010111", 0, 7, 3 },
    { "00011001", 0, 8, 1 },
    { "0000001001", 0, 8, 2 },
    { "00011000", 0, 9, 1 },
    { "00000100011", 0, 9, 2 },
    { "00010111", 0, 10, 1 },
    { "000011001", 0, 11, 1 },
    { "000011000", 0, 12, 1 },
    { "0000000111", 0, 13, 1 },
    { "000001011000", 0, 14, 1 },
    { "0111", 1, 0, 1 },
    { "001100", 1, 0, 2 },
    { "00010110", 1, 0, 3 },
    { "000010111", 1, 0, 4 },
    { "0000000110", 1, 0, 5 },
    { "00000000101", 1, 0, 6 },
    { "00000000100", 1, 0, 7 },
    { "000001011001", 1, 0, 8 },
    { "001111", 1, 1, 1 },
    { "000010110", 1, 1, 2 },
    { "0000000101", 1, 1, 3 },
    { "001110", 1, 2, 1 },
    { "0000000100", 1, 2, 2 },
    { "0010001", 1, 3, 1 },
    { "00000100100", 1, 3, 2 },
    { "0010000", 1, 4, 1 },
    { "00000100101", 1, 4, 2 },
    { "0010011", 1, 5, 1 },
    { "000001011010", 1, 5, 2 },
    { "00010101", 1, 6, 1 },
    { "000001011011", 1, 6, 2 },
    { "00010100", 1, 7, 1 },
    { "00010011", 1, 8, 1 },
    { "00011010", 1, 9, 1 },
    { "000010101", 1, 10, 1 },
    { "000010100", 1, 11, 1 },
    { "000010011", 1, 12, 1 },
    { "000010010", 1, 13, 1 },
    { "000010001", 1, 14, 1 },
    { "00000100110", 1, 15, 1 },
    { "00000100111", 1, 16, 1 },
    { "000001011100", 1, 17, 1 },
    { "000001011101", 1, 18, 1 },
    { "000001011110", 1, 19, 1 },
    { "000001011111", 1, 20, 1 },
};

// The TCOEF codes that MPEG-4 inter blocks share with every H.263 block.
constexpr TcoefCode kInterTcoefCodes[kTcoefCodeCount] = {
    { "10", 0, 0, 1 },
    { "1111", 0, 0, 2 },
    { "010101", 0, 0, 3 },
    { "0010111", 0, 0, 4 },
    { "00011111", 0, 0, 5 },
    { "000100101", 0, 0, 6 },
    { "000100100", 0, 0, 7 },
    { "0000100001", 0, 0, 8 },
    { "0000100000", 0, 0, 9 },
    { "00000000111", 0, 0, 10 },
    { "00000000110", 0, 0, 11 },
    { "00000100000", 0, 0, 12 },
    { "110", 0, 1, 1 },
    { "010100", 0, 1, 2 },
    { "00011110", 0, 1, 3 },
    { "0000001111", 0, 1, 4 },
    { "00000100001", 0, 1, 5 },
    { "000001010000", 0, 1, 6 },
    { "1110", 0, 2, 1 },
    { "00011101", 0, 2, 2 },
    { "0000001110", 0, 2, 3 },
    { "000001010001", 0, 2, 4 },
    { "01101", 0, 3, 1 },
    { "000100011", 0, 3, 2 },
    { "0000001101", 0, 3, 3 },
    { "01100", 0, 4, 1 },
    { "000100010", 0, 4, 2 },
    { "000001010010", 0, 4, 3 },
    { "01011", 0, 5, 1 },
    { "0000001100", 0, 5, 2 },
    { "000001010011", 0, 5, 3 },
    { "010011", 0, 6, 1 },
    { "0000001011", 0, 6, 2 },
    { "000001010100", 0, 6, 3 },
    { "010010", 0, 7, 1 },
    { "0000001010", 0, 7, 2 },
    { "010001", 0, 8, 1 },
    { "0000001001", 0, 8, 2 },
    { "010000", 0, 9, 1 },
    { "0000001000", 0, 9, 2 },
    { "0010110", 0, 10, 1 },
    { "000001010101", 0, 10, 2 },
    { "0010101", 0, 11, 1 },
    { "0010100", 0, 12, 1 },
    { "00011100", 0, 13, 1 },
    { "00011011", 0, 14, 1 },
    { "000100001", 0, 15, 1 },
    { "000100000", 0, 16, 1 },
    { "000011111", 0, 17, 1 },
    { "000011110", 0, 18, 1 },
    { "000011101", 0, 19, 1 },
    { "000011100", 0, 20, 1 },
    { "000011011", 0, 21, 1 },
    { "000011010", 0, 22, 1 },
    { "00000100010", 0, 23, 1 },
    { "00000100011", 0, 24, 1 },
    { "000001010110", 0, 25, 1 },
    { "000001010111", 0, 26, 1 },
    { "0111", 1, 0, 1 },
    { "000011001", 1, 0, 2 },
    { "00000000101", 1, 0, 3 },
    { "001111", 1, 1, 1 },
    { "00000000100", 1, 1, 2 },
    { "001110", 1, 2, 1 },
    { "001101", 1, 3, 1 },
    { "001100", 1, 4, 1 },
    { "0010011", 1, 5, 1 },
    { "0010010", 1, 6, 1 },
    { "0010001", 1, 7, 1 },
    { "0010000", 1, 8, 1 },
    { "00011010", 1, 9, 1 },
    { "00011001", 1, 10, 1 },
    { "00011000", 1, 11, 1 },
    { "00010111", 1, 12, 1 },
    { "00010110", 1, 13, 1 },
    { "00010101", 1, 14, 1 },
    { "00010100", 1, 15, 1 },
    { "00010011", 1, 16, 1 },
    { "000011000", 1, 17, 1 },
    { "000010111", 1, 18, 1 },
    { "000010110", 1, 19, 1 },
    { "000010101", 1, 20, 1 },
    { "000010100", 1, 21, 1 },
    { "000010011", 1, 22, 1 },
    { "000010010", 1, 23, 1 },
    { "000010001", 1, 24, 1 },
    { "0000000111", 1, 25, 1 },
    { "0000000110", 1, 26, 1 },
    { "0000000101", 1, 27, 1 },
    { "0000000100", 1, 28, 1 },
    { "00000100100", 1, 29, 1 },
    { "00000100101", 1, 30, 1 },
    { "00000100110", 1, 31, 1 },
    { "00000100111", 1, 32, 1 },
    { "000001011000", 1, 33, 1 },
    { "000001011001", 1, 34, 1 },
    { "000001011010", 1, 35, 1 },
    { "000001011011", 1, 36, 1 },
    { "000001011100", 1, 37, 1 },
    { "000001011101", 1, 38, 1 },
    { "000001011110", 1, 39, 1 },
    { "000001011111", 1, 40, 1 },
};

// A code table in its decoding form.
// lookup: indexed by the next 12 bits themselves, so that one load resolves every code; bits 0-4
// level (31 the escape), bits 5-11 run plus 64 when LAST is set, bits 12-15 the code length plus one,
// for the sign bit that follows every code but the escape: the block loops skip both with no addition
// between the look-up and the shift. The peeks 0-7 start no code; they decode as the entries of the
// peeks 480-511 as the compact form below has them (its index ranges overlap there).
// lmax: the largest level for LAST x 64 + run (first escape form).
// rmaxPlusOne: the largest run for LAST x 16 + min(level, 11), plus one (second escape form).
struct TcoefTable {
    std::array<uint16_t, 4096> lookup {};
    std::array<uint8_t, 128> lmax {};
    std::array<uint8_t, 32> rmaxPlusOne {};
};

constexpr uint16_t kTcoefEscapeLevel = 31;

// The compact form of the lookup, 328 entries: the 12-bit peek resolved with seven bits of resolution
// when it starts with a 1 in its first three bits, ten when it starts 000 with a 1 in the next two,
// and all twelve below that: every code fits.
constexpr int TcoefLookupIndex(uint32_t peek12)
{
    if (peek12 >= 512)
        return int(peek12 / 32) - 16;
    if (peek12 >= 128)
        return int(peek12 / 4) + 80;
    return int(peek12) + 200;
}

constexpr uint16_t TcoefEntry(int last, int run, int level, int length)
{
    return uint16_t(length << 12 | (run + 64 * last) << 5 | level);
}

namespace detail {

constexpr int CodeLength(const char* bits)
{
    int n = 0;
    while (bits[n] != '\0')
        ++n;
    return n;
}

constexpr uint32_t CodeValue(const char* bits)
{
    uint32_t value = 0;
    for (int i = 0; bits[i] != '\0'; ++i)
        value = value << 1 | uint32_t(bits[i] - '0');
    return value;
}

using CompactTcoefLookup = std::array<uint16_t, 328>;

constexpr void PlaceCode(CompactTcoefLookup& compact, const char* bits, uint16_t entry)
{
    const int length = CodeLength(bits);
    const uint32_t first = CodeValue(bits) << (12 - length);
    const uint32_t end = first + (1u << (12 - length));
    for (uint32_t p = first; p < end; ++p)
        compact[size_t(TcoefLookupIndex(p))] = entry;
}

constexpr TcoefTable BuildTcoefTable(const TcoefCode (&codes)[kTcoefCodeCount])
{
    TcoefTable table;
    CompactTcoefLookup compact {};
    for (const TcoefCode& code : codes) {
        PlaceCode(compact, code.bits, TcoefEntry(code.last, code.run, code.level, CodeLength(code.bits) + 1));
        uint8_t& lmax = table.lmax[size_t(code.last * 64 + code.run)];
        if (code.level > lmax)
            lmax = code.level;
    }
    for (int last = 0; last < 2; ++last) {
        for (int level = 1; level < 16; ++level) {
            int largest = -1;
            for (const TcoefCode& code : codes) {
                const int codeLevel = code.level < 11 ? code.level : 11;
                if (code.last == last && codeLevel == level && code.run > largest)
                    largest = code.run;
            }
            table.rmaxPlusOne[size_t(last * 16 + level)] = uint8_t(largest + 1 > 0 ? largest + 1 : 1);
        }
    }
    PlaceCode(compact, kTcoefEscapeBits, TcoefEntry(0, 0, kTcoefEscapeLevel, CodeLength(kTcoefEscapeBits) + 1));
    for (uint32_t p = 0; p < 4096; ++p)
        table.lookup[p] = compact[size_t(TcoefLookupIndex(p))];
    return table;
}

} // namespace detail

inline constexpr TcoefTable kIntraTcoefTable = detail::BuildTcoefTable(kIntraTcoefCodes);
inline constexpr TcoefTable kInterTcoefTable = detail::BuildTcoefTable(kInterTcoefCodes);

// Scan position -> raster index (8 x row + column).
enum Mpeg4Scan : int { ScanZigzag = 0, ScanAlternateVertical = 1, ScanAlternateHorizontal = 2 };

inline constexpr uint8_t kScanTables[3][64] = {
    { 0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63 },
    { 0, 8, 16, 24, 1, 9, 2, 10, 17, 25, 32, 40, 48, 56, 57, 49,
      41, 33, 26, 18, 3, 11, 4, 12, 19, 27, 34, 42, 50, 58, 35, 43,
      51, 59, 20, 28, 5, 13, 6, 14, 21, 29, 36, 44, 52, 60, 37, 45,
      53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63 },
    { 0, 1, 2, 3, 8, 9, 16, 17, 10, 11, 4, 5, 6, 7, 15, 14,
      13, 12, 19, 18, 24, 25, 32, 33, 26, 27, 20, 21, 22, 23, 28, 29,
      30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37, 38, 39, 44, 45,
      46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63 },
};

// Default quantiser matrices of the MPEG method, raster order.
inline constexpr uint8_t kDefaultIntraMatrix[64] = {
    8, 17, 18, 19, 21, 23, 25, 27,
    17, 18, 19, 21, 23, 25, 27, 28,
    20, 21, 22, 23, 24, 26, 28, 30,
    21, 22, 23, 24, 26, 28, 30, 32,
    22, 23, 24, 26, 28, 30, 32, 35,
    23, 24, 26, 28, 30, 32, 35, 38,
    25, 26, 28, 30, 32, 35, 38, 41,
    27, 28, 30, 32, 35, 38, 41, 45,
};

inline constexpr uint8_t kDefaultNonIntraMatrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23,
    17, 18, 19, 20, 21, 22, 23, 24,
    18, 19, 20, 21, 22, 23, 24, 25,
    19, 20, 21, 22, 23, 24, 26, 27,
    20, 21, 22, 23, 25, 26, 27, 28,
    21, 22, 23, 24, 26, 27, 28, 30,
    22, 23, 24, 26, 27, 28, 30, 31,
    23, 24, 25, 27, 28, 30, 31, 33,
};

// dc_scaler by quantiser 0..31 (0 never occurs in a valid stream and is read as 1).
namespace detail {

constexpr std::array<uint8_t, 32> BuildDcScalers(bool luma)
{
    std::array<uint8_t, 32> table {};
    for (int q = 0; q < 32; ++q) {
        const int qp = q < 1 ? 1 : q;
        int scaler;
        if (qp <= 4)
            scaler = 8;
        else if (luma)
            scaler = qp <= 8 ? 2 * qp : qp <= 24 ? qp + 8 : 2 * qp - 16;
        else
            scaler = qp <= 24 ? (qp + 13) / 2 : qp - 6;
        table[size_t(q)] = uint8_t(scaler);
    }
    return table;
}

constexpr std::array<uint32_t, 47> BuildReciprocals()
{
    std::array<uint32_t, 47> table {};
    for (uint32_t n = 1; n < 47; ++n)
        table[n] = (1u << 18) / n + 1;
    table[0] = table[1];
    return table;
}

} // namespace detail

inline constexpr std::array<uint8_t, 32> kLumaDcScaler = detail::BuildDcScalers(true);
inline constexpr std::array<uint8_t, 32> kChromaDcScaler = detail::BuildDcScalers(false);

// r[n] = floor(2^18 / n) + 1: (x * r[n] + 2^17) >> 18 is x / n rounded, for the DC scalers 1..46.
inline constexpr std::array<uint32_t, 47> kDcScalerReciprocal = detail::BuildReciprocals();

inline int32_t DivideByDcScaler(int32_t x, int scaler)
{
    return int32_t((int64_t(x) * kDcScalerReciprocal[size_t(scaler)] + (1 << 17)) >> 18);
}

} // namespace quellar
