#include "codecs/h264/H264CavlcTables.h"
#include "codecs/h264/H264Residual.h"
#include "codecs/h264/H264Transform.h"

#include <array>
#include <climits>
#include <cstring>
#include <string_view>

namespace quellar {

namespace {

// coeff_token is looked up by its count of leading zeros and the (up to) three bits after the
// first one; an entry holds length << 8 | TrailingOnes << 5 | TotalCoeff, 0 for no code.
using CoeffTokenLookup = std::array<std::array<std::array<uint16_t, 8>, 17>, 4>;

constexpr uint32_t CodeBits(std::string_view code)
{
    uint32_t value = 0;
    for (char bit : code)
        value = value << 1 | (bit == '1');
    return value;
}

constexpr CoeffTokenLookup MakeCoeffTokenLookup()
{
    CoeffTokenLookup lookup {};
    for (int column = 0; column < 4; ++column) {
        for (int total = 0; total <= 16; ++total) {
            for (int ones = 0; ones < 4; ++ones) {
                const std::string_view code = kH264CoeffTokenCodes[column][total][ones];
                if (code.empty())
                    continue;
                // The nC = -1 column's all-zero code owns its seven zeros whatever follows.
                const size_t one = code.find('1');
                const size_t zeros = one == std::string_view::npos ? code.size() : one;
                const std::string_view rest = one == std::string_view::npos ? std::string_view() : code.substr(zeros + 1);
                const uint32_t spare = 3 - static_cast<uint32_t>(rest.size());
                const uint32_t first = CodeBits(rest) << spare;
                for (uint32_t fill = 0; fill < (1u << spare); ++fill)
                    lookup[column][zeros][first | fill] = static_cast<uint16_t>(code.size() << 8 | ones << 5 | total);
            }
        }
    }
    return lookup;
}

// total_zeros and run_before are looked up like coeff_token, by their count of leading zeros (up to
// 15) and the (up to) three bits after the first one, in tables small enough to stay in the cache
// beside the picture data: an entry holds length << 4 | value, 0 for no code. An all-zero code owns
// every longer run of zeros; no code has more than three bits after its first one.
using ZerosLookup = std::array<std::array<uint8_t, 8>, 16>;

template<size_t Count>
constexpr ZerosLookup MakeZerosLookup(const std::string_view (&codes)[Count])
{
    ZerosLookup lookup {};
    for (size_t value = 0; value < Count; ++value) {
        const std::string_view code = codes[value];
        if (code.empty())
            continue;
        const uint8_t entry = static_cast<uint8_t>(code.size() << 4 | value);
        const size_t zeros = code.find('1');
        if (zeros == std::string_view::npos) {
            for (size_t row = code.size(); row < lookup.size(); ++row)
                lookup[row].fill(entry);
            continue;
        }
        const std::string_view rest = code.substr(zeros + 1);
        const uint32_t spare = 3 - static_cast<uint32_t>(rest.size());
        const uint32_t first = CodeBits(rest) << spare;
        for (uint32_t fill = 0; fill < (1u << spare); ++fill)
            lookup[zeros][first | fill] = entry;
    }
    return lookup;
}

template<size_t Tables, size_t Count>
constexpr std::array<ZerosLookup, Tables> MakeZerosLookups(const std::string_view (&codes)[Tables][Count])
{
    std::array<ZerosLookup, Tables> lookups {};
    for (size_t table = 1; table < Tables; ++table)
        lookups[table] = MakeZerosLookup(codes[table]);
    return lookups;
}

// run_before codes of at most three bits, the most frequent, straight by the next three bits:
// length << 4 | value, 0 for the longer codes.
using ShortRunLookup = std::array<uint8_t, 8>;

constexpr std::array<ShortRunLookup, 8> MakeShortRunLookups()
{
    std::array<ShortRunLookup, 8> lookups {};
    for (size_t zeros = 1; zeros < lookups.size(); ++zeros) {
        for (size_t value = 0; value < std::size(kH264RunBeforeCodes[zeros]); ++value) {
            const std::string_view code = kH264RunBeforeCodes[zeros][value];
            if (code.empty() || code.size() > 3)
                continue;
            const uint32_t spare = 3 - static_cast<uint32_t>(code.size());
            for (uint32_t fill = 0; fill < (1u << spare); ++fill)
                lookups[zeros][CodeBits(code) << spare | fill] = static_cast<uint8_t>(code.size() << 4 | value);
        }
    }
    return lookups;
}

// Built at start-up: the tables they come from are constants, so the order is safe.
const CoeffTokenLookup kCoeffTokenLookup = MakeCoeffTokenLookup();
const auto kTotalZerosLookups = MakeZerosLookups(kH264TotalZerosCodes);
const auto kChromaDCTotalZerosLookups = MakeZerosLookups(kH264ChromaDCTotalZerosCodes);
const auto kRunBeforeLookups = MakeZerosLookups(kH264RunBeforeCodes);
const auto kShortRunLookups = MakeShortRunLookups();

constexpr int kFixedLengthToken = 4; // nC >= 8
constexpr int kChromaDCColumn = 3;
constexpr int32_t kMaxLevelPrefix = 18;

// Outcome of one block's syntax.
enum class BlockSyntax {
    Valid,
    Empty,  // inconsistent total_zeros or run_before: no coefficients, decoding goes on
    Broken, // no valid code or a level outside 16 bits: no coefficients, the slice ends
};

// What the parse of one block found: the count of its coefficients and the scan position after
// the last of them, relative to the block's first position.
struct ParsedBlock {
    BlockSyntax syntax;
    int32_t total;
    int32_t end;
};

// A group of its own: total_zeros or one run_before. Inlined, as every reader of the block, so that the
// window stays in registers.
[[gnu::always_inline]] inline uint32_t ReadZerosCode(H264BitReader& bits, const ZerosLookup& lookup, bool& valid)
{
    bits.Refill();
    const uint32_t top = bits.Peek32();
    const int32_t zeros = top ? __builtin_clz(top) : 32;
    const int32_t row = zeros < 15 ? zeros : 15;
    // Past 15 zeros only an all-zero code can match, whatever the bits after them.
    const uint8_t entry = lookup[row][(top << row << 1) >> 29];
    if (entry == 0) {
        valid = false;
        return 0;
    }
    bits.Skip(entry >> 4);
    return entry & 15u;
}

[[gnu::always_inline]] inline uint32_t ReadRunBefore(H264BitReader& bits, int32_t zerosLeft, bool& valid)
{
    const int32_t table = zerosLeft < 7 ? zerosLeft : 7;
    bits.Refill();
    const uint8_t entry = kShortRunLookups[table][bits.Peek32() >> 29];
    if (entry != 0) [[likely]] {
        bits.Skip(entry >> 4);
        return entry & 15u;
    }
    return ReadZerosCode(bits, kRunBeforeLookups[table], valid);
}

// levelCode before the first level's adjustment, -1 for a prefix too long for a 16-bit level.
// Most levels are one group: prefix, stop bit and suffix in one read.
[[gnu::always_inline]] inline int32_t ReadLevelCode(H264BitReader& bits, int32_t suffixLength)
{
    bits.Refill();
    const uint32_t top = bits.Peek32();
    const int32_t zeros = top ? __builtin_clz(top) : 32;
    if (zeros < 14) {
        const uint32_t code = bits.Read(zeros + 1 + suffixLength);
        return (zeros << suffixLength) + static_cast<int32_t>(code & ((1u << suffixLength) - 1));
    }
    const int32_t prefix = zeros;
    if (prefix > kMaxLevelPrefix)
        return -1;
    bits.Skip(prefix + 1);
    int32_t levelCode = (prefix < 15 ? prefix : 15) << suffixLength;
    int32_t suffixSize = suffixLength;
    if (prefix == 14 && suffixLength == 0)
        suffixSize = 4;
    else if (prefix >= 15)
        suffixSize = prefix - 3;
    if (suffixSize > 0) {
        bits.Refill();
        levelCode += static_cast<int32_t>(bits.Read(suffixSize));
    }
    if (prefix >= 15 && suffixLength == 0)
        levelCode += 15;
    if (prefix >= 16)
        levelCode += (1 << (prefix - 3)) - 4096;
    return levelCode;
}

// Hands each coefficient to `sink` as its scan position is known, and has the sink clear them
// again when a later code of the block shows it broken.
template<typename Sink>
[[gnu::always_inline]] inline ParsedBlock ParseBlockWith(H264BitReader& bits, int column, int32_t maxCoeff, Sink& sink)
{
    // Only the first `total` levels are written and read.
    int32_t levels[16];
    int32_t total;
    int32_t ones;
    // coeff_token and the trailing ones' signs: at most 19 bits.
    bits.Refill();
    if (column == kFixedLengthToken) {
        const uint32_t code = bits.Read(6);
        total = code == 3 ? 0 : static_cast<int32_t>(code >> 2) + 1;
        ones = code == 3 ? 0 : static_cast<int32_t>(code & 3);
        if (ones > total)
            return ParsedBlock { BlockSyntax::Broken, 0, 0 };
    } else {
        const uint32_t top = bits.Peek32();
        int32_t zeros = top ? __builtin_clz(top) : 32;
        if (column == kChromaDCColumn && zeros > 7)
            zeros = 7;
        if (zeros > 16)
            return ParsedBlock { BlockSyntax::Broken, 0, 0 };
        const uint32_t next = zeros < 31 ? (top << (zeros + 1)) >> 29 : 0;
        const uint16_t entry = kCoeffTokenLookup[column][zeros][next];
        if (entry == 0)
            return ParsedBlock { BlockSyntax::Broken, 0, 0 };
        bits.Skip(entry >> 8);
        total = entry & 31;
        ones = (entry >> 5) & 3;
    }
    if (total == 0)
        return ParsedBlock { BlockSyntax::Valid, 0, 0 };

    if (ones > 0) {
        // The sign bits of the trailing ones in one read, the first sign in the highest bit.
        const uint32_t signs = bits.Read(ones);
        for (int32_t i = 0; i < ones; ++i)
            levels[i] = (signs >> (ones - 1 - i)) & 1 ? -1 : 1;
    }
    int32_t suffixLength = total > 10 && ones < 3 ? 1 : 0;
    // With fewer than three trailing ones the first level cannot be +-1: its code starts at 2.
    int32_t firstOffset = ones < 3 ? 2 : 0;
    for (int32_t i = ones; i < total; ++i) {
        const int32_t levelCode = ReadLevelCode(bits, suffixLength) + firstOffset;
        if (levelCode < firstOffset)
            return ParsedBlock { BlockSyntax::Broken, 0, 0 };
        firstOffset = 0;
        const int32_t magnitude = (levelCode + 2) >> 1;
        levels[i] = (levelCode & 1) ? -magnitude : magnitude;
        // The suffix grows by one bit at most per level, and never past six bits.
        static constexpr int32_t kGrowAbove[7] = { 3, 3, 6, 12, 24, 48, INT32_MAX };
        suffixLength = (suffixLength ? suffixLength : 1);
        suffixLength += magnitude > kGrowAbove[suffixLength];
    }

    int32_t zerosLeft = 0;
    bool valid = true;
    if (total < maxCoeff) {
        zerosLeft = static_cast<int32_t>(
            ReadZerosCode(bits, maxCoeff == 4 ? kChromaDCTotalZerosLookups[total] : kTotalZerosLookups[total], valid));
        if (!valid)
            return ParsedBlock { BlockSyntax::Broken, 0, 0 };
    }
    if (total > maxCoeff || total + zerosLeft > maxCoeff)
        return ParsedBlock { BlockSyntax::Empty, 0, 0 };

    const int32_t end = total + zerosLeft;
    int32_t position = end - 1;
    int32_t i = 0;
    for (; i + 1 < total && zerosLeft > 0; ++i) {
        sink.Put(position, levels[i]);
        const int32_t run = static_cast<int32_t>(ReadRunBefore(bits, zerosLeft, valid));
        if (!valid || run > zerosLeft) {
            sink.Clear();
            return ParsedBlock { valid ? BlockSyntax::Empty : BlockSyntax::Broken, 0, 0 };
        }
        zerosLeft -= run;
        position -= 1 + run;
    }
    // Once the zeros are used up, the rest lie side by side.
    for (; i < total; ++i, --position)
        sink.Put(position, levels[i]);
    return ParsedBlock { BlockSyntax::Valid, total, end };
}

// Scales each coefficient into its place in a 4x4 block; a DC block (`DcScale`) scales them all
// by one factor.
template<bool DcScale>
struct BlockSink {
    int16_t* block;
    const uint8_t* scan; // from the block's first position
    const int32_t* scaleRow;
    uint32_t shift;
    bool acBlock;

    void Put(int32_t position, int32_t level)
    {
        const uint8_t index = scan[position];
        const int32_t factor = scaleRow[DcScale ? 0 : index] << shift;
        block[index] = static_cast<int16_t>(level * factor);
    }

    // An AC block keeps its DC value, at index 0 in either layout.
    void Clear()
    {
        const int16_t dc = block[0];
        std::memset(block, 0, 16 * sizeof(int16_t));
        if (acBlock)
            block[0] = dc;
    }
};

struct ChromaDCSink {
    int16_t* levels;
    int32_t factor;

    void Put(int32_t position, int32_t level) { levels[position] = static_cast<int16_t>(level * factor); }
    void Clear() { std::memset(levels, 0, 4 * sizeof(int16_t)); }
};

int NeighbourColumn(uint32_t blockCode, const uint8_t* cacheEntry)
{
    const uint32_t stride = blockCode & kH264BlockStrideMask;
    const bool hasLeft = blockCode & (kH264BlockLeftInside | kH264BlockLeftMacroblock);
    const bool hasAbove = blockCode & (kH264BlockAboveInside | kH264BlockAboveMacroblock);
    int32_t nC = 0;
    if (hasLeft && hasAbove)
        nC = (cacheEntry[-1] + cacheEntry[-static_cast<int32_t>(stride)] + 1) >> 1;
    else if (hasLeft)
        nC = cacheEntry[-1];
    else if (hasAbove)
        nC = cacheEntry[-static_cast<int32_t>(stride)];
    // The decoder's counts are at most 16; a caller's larger one reads as 16.
    static constexpr uint8_t kColumns[17] = { 0, 0, 1, 1, 2, 2, 2, 2, kFixedLengthToken, kFixedLengthToken,
        kFixedLengthToken, kFixedLengthToken, kFixedLengthToken, kFixedLengthToken, kFixedLengthToken,
        kFixedLengthToken, kFixedLengthToken };
    return kColumns[nC < 16 ? nC : 16];
}

// One block on a reader the caller holds in registers; the answer of H264DecodeCavlcBlock.
[[gnu::always_inline]] inline int32_t DecodeBlockWith(H264BitReader& bits, uint32_t blockCode, uint8_t* cacheEntry,
    int16_t* block, const int32_t* scaleRow)
{
    const bool acBlock = (blockCode >> 24) == (kH264BlockAC >> 24);
    const bool dcScale = blockCode & kH264BlockDCScale;
    const int32_t start = acBlock ? 1 : 0;
    // QP / 6 is at most 8 for any QP the core sets.
    uint32_t shift = (blockCode >> kH264BlockQpShift) & 0xFF;
    shift = shift < 8 ? shift : 8;
    const int column = NeighbourColumn(blockCode, cacheEntry);
    ParsedBlock parsed;
    if (dcScale) {
        BlockSink<true> sink { block, kH264ZigzagRaster + start, scaleRow, shift, acBlock };
        sink.Clear();
        parsed = ParseBlockWith(bits, column, 16 - start, sink);
    } else {
        BlockSink<false> sink { block, kH264ZigzagTransposed + start, scaleRow, shift, acBlock };
        sink.Clear();
        parsed = ParseBlockWith(bits, column, 16 - start, sink);
    }
    if (parsed.syntax == BlockSyntax::Broken)
        bits.failed = true;
    *cacheEntry = static_cast<uint8_t>(parsed.total);
    return parsed.total ? parsed.end + start : 0;
}

// The sink's stores may alias the reader's words, which would send the window through memory
// after every store: the parse runs on a copy that stays in registers.
void TakeBack(H264BitReader& reader, const H264BitReader& bits)
{
    reader.window = bits.window;
    reader.position = bits.position;
    reader.valid = bits.valid;
    reader.failed = bits.failed;
}

} // namespace

int32_t H264DecodeCavlcBlock(H264BitReader& reader, uint32_t blockCode, uint8_t* cacheEntry, int16_t* block, const int32_t* scaleRow)
{
    H264BitReader bits = reader;
    const int32_t answer = DecodeBlockWith(bits, blockCode, cacheEntry, block, scaleRow);
    TakeBack(reader, bits);
    return answer;
}

void H264DecodeCavlcBlocks(H264BitReader& reader, const uint8_t* blocks, int32_t count, uint32_t blockCode,
    uint8_t* counts, int16_t* coefficients, const int32_t* scaleRow, int32_t* answers)
{
    const uint32_t stride = blockCode & kH264BlockStrideMask;
    const uint32_t width = stride - 1;
    H264BitReader bits = reader;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t block = blocks[i];
        const uint32_t x = block % width;
        const uint32_t y = block / width;
        const uint32_t code = blockCode | (x ? kH264BlockLeftInside : 0) | (y ? kH264BlockAboveInside : 0);
        answers[i] = DecodeBlockWith(bits, code, &counts[H264CacheIndex(x, y, stride)], coefficients + 16 * block, scaleRow);
    }
    TakeBack(reader, bits);
}

void H264DecodeCavlcChromaDC(H264BitReader& reader, int32_t factor, int16_t* levels)
{
    ChromaDCSink sink { levels, factor };
    sink.Clear();
    H264BitReader bits = reader;
    if (ParseBlockWith(bits, kChromaDCColumn, 4, sink).syntax == BlockSyntax::Broken)
        bits.failed = true;
    TakeBack(reader, bits);
}

} // namespace quellar
