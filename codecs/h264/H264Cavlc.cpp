#include "codecs/h264/H264CavlcTables.h"
#include "codecs/h264/H264Residual.h"
#include "codecs/h264/H264Transform.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quellar {

namespace {

// coeff_token is looked up by its count of leading zeros (17 standing for any longer run) and the
// (up to) three bits after the first one; an entry holds length << 8 | TrailingOnes << 5 |
// TotalCoeff, 0 for no code. The nC >= 8 column, a fixed six bits, has a table of its own by those
// bits, so that picking either is a selection rather than a branch.
constexpr int kCoeffTokenRows = 18;
using CoeffTokenLookup = std::array<std::array<std::array<uint16_t, 8>, kCoeffTokenRows>, 4>;
using FixedTokenLookup = std::array<uint16_t, 64>;

constexpr uint32_t CodeBits(std::string_view code)
{
    uint32_t value = 0;
    for (char bit : code)
        value = value << 1 | (bit == '1');
    return value;
}

constexpr uint16_t TokenEntry(size_t length, int ones, int total)
{
    return static_cast<uint16_t>(length << 8 | ones << 5 | total);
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
                const size_t one = code.find('1');
                if (one == std::string_view::npos) {
                    // The nC = -1 column's all-zero code owns its seven zeros whatever follows.
                    for (size_t row = code.size(); row < kCoeffTokenRows; ++row)
                        lookup[column][row].fill(TokenEntry(code.size(), ones, total));
                    continue;
                }
                const std::string_view rest = code.substr(one + 1);
                const uint32_t spare = 3 - static_cast<uint32_t>(rest.size());
                const uint32_t first = CodeBits(rest) << spare;
                for (uint32_t fill = 0; fill < (1u << spare); ++fill)
                    lookup[column][one][first | fill] = TokenEntry(code.size(), ones, total);
            }
        }
    }
    return lookup;
}

// Six bits: TotalCoeff - 1 in the top four, TrailingOnes in the low two; 000011 is the empty block.
constexpr FixedTokenLookup MakeFixedTokenLookup()
{
    FixedTokenLookup lookup {};
    for (int code = 0; code < 64; ++code) {
        const int total = code == 3 ? 0 : (code >> 2) + 1;
        const int ones = code == 3 ? 0 : code & 3;
        if (ones <= total)
            lookup[code] = TokenEntry(6, ones, total);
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

// run_before by zerosLeft (0 .. 6, 7 for more) and the next three bits: length << 4 | value. With no
// zeros left the run is 0 and takes no bits; only the longer codes of more than six zeros need
// more than three bits, and their entries are kLongRun.
using RunLookup = std::array<uint8_t, 8>;
constexpr uint8_t kLongRun = 0x80;

constexpr std::array<RunLookup, 8> MakeRunLookups()
{
    std::array<RunLookup, 8> lookups {};
    for (size_t zeros = 1; zeros < lookups.size(); ++zeros) {
        lookups[zeros].fill(kLongRun);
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

// Two run_before codes at once, by zerosLeft (0 .. 14, the most a block with a run to read can have)
// and the next six bits: second run << 4 | first run | length of the first << 8 | length of both
// << 11, the second read with the zeros the first left. Short codes, of three bits at most, are
// always valid; an entry where either code is a longer one is kLongPair, for the single reader.
using RunPairLookup = std::array<uint16_t, 64>;
constexpr uint16_t kLongPair = 0x8000;
constexpr size_t kRunPairRows = 15;

// The short code at the top of six bits for `zerosLeft`, as length << 4 | run; 0 with no zeros
// left, kLongRun for a longer code.
constexpr uint32_t ShortRunAt(size_t zerosLeft, uint32_t bits)
{
    if (zerosLeft == 0)
        return 0;
    const size_t table = zerosLeft < 7 ? zerosLeft : 7;
    for (size_t value = 0; value < std::size(kH264RunBeforeCodes[table]); ++value) {
        const std::string_view code = kH264RunBeforeCodes[table][value];
        const uint32_t size = static_cast<uint32_t>(code.size());
        if (!code.empty() && size <= 3 && (bits >> (6 - size)) == CodeBits(code))
            return size << 4 | static_cast<uint32_t>(value);
    }
    return kLongRun;
}

constexpr std::array<RunPairLookup, kRunPairRows> MakeRunPairLookups()
{
    std::array<RunPairLookup, kRunPairRows> lookups {};
    for (size_t zeros = 0; zeros < kRunPairRows; ++zeros) {
        for (uint32_t bits = 0; bits < 64; ++bits) {
            const uint32_t first = ShortRunAt(zeros, bits);
            if (first == kLongRun) {
                lookups[zeros][bits] = kLongPair;
                continue;
            }
            const uint32_t firstLength = first >> 4;
            const uint32_t second = ShortRunAt(zeros - (first & 15), (bits << firstLength) & 63);
            lookups[zeros][bits] = second == kLongRun
                ? kLongPair
                : static_cast<uint16_t>((firstLength + (second >> 4)) << 11 | firstLength << 8 | (second & 15) << 4 | (first & 15));
        }
    }
    return lookups;
}

// Built at start-up: the tables they come from are constants, so the order is safe.
const CoeffTokenLookup kCoeffTokenLookup = MakeCoeffTokenLookup();
const FixedTokenLookup kFixedTokenLookup = MakeFixedTokenLookup();
const auto kTotalZerosLookups = MakeZerosLookups(kH264TotalZerosCodes);
const auto kChromaDCTotalZerosLookups = MakeZerosLookups(kH264ChromaDCTotalZerosCodes);
const auto kRunBeforeLookups = MakeZerosLookups(kH264RunBeforeCodes);
const auto kRunLookups = MakeRunLookups();
const auto kRunPairLookups = MakeRunPairLookups();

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

// total_zeros or a long run_before, from a window of at least 32 bits. Inlined, as every reader of
// the block, so that the window stays in registers.
[[gnu::always_inline]] inline uint32_t ReadZerosCode(H264BitReader& bits, const ZerosLookup& lookup, bool& valid)
{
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

// One run_before, -1 for no code. Only a long code, of more than six zeros left, can give a run
// longer than the zeros left. The short codes take at most three bits: a window topped up before
// total_zeros (nine bits at most) holds every one of a block's fourteen runs, and a long code tops
// it up again.
[[gnu::always_inline]] inline int32_t ReadRunBefore(H264BitReader& bits, int32_t zerosLeft)
{
    const int32_t table = zerosLeft < 7 ? zerosLeft : 7;
    const uint8_t entry = kRunLookups[table][bits.Peek32() >> 29];
    if (!(entry & kLongRun)) [[likely]] {
        bits.Skip(entry >> 4);
        return entry & 15;
    }
    bits.TopUp();
    bool valid = true;
    const int32_t run = static_cast<int32_t>(ReadZerosCode(bits, kRunBeforeLookups[table], valid));
    return valid ? run : -1;
}

// levelCode before the first level's adjustment, -1 for a prefix too long for a 16-bit level.
// Most levels are one group: prefix, stop bit and suffix in one read.
[[gnu::always_inline]] inline int32_t ReadLevelCode(H264BitReader& bits, int32_t suffixLength)
{
    bits.TopUp();
    const uint32_t top = bits.Peek32();
    // An all-zero window reads as 31 zeros: too long a prefix either way.
    const int32_t zeros = __builtin_clz(top | 1);
    if (zeros < 14) [[likely]] {
        // The group read holds the stop bit above the suffix, worth one prefix step: no mask needed.
        const uint32_t code = bits.Read(zeros + 1 + suffixLength);
        return static_cast<int32_t>((static_cast<uint32_t>(zeros - 1) << suffixLength) + code);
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
// again when a later code of the block shows it broken. The branches left are those the data
// decides: an empty block, the count of levels and of runs.
template<typename Sink>
[[gnu::always_inline]] inline ParsedBlock ParseBlockWith(H264BitReader& bits, int column, int32_t maxCoeff, Sink& sink)
{
    // Only the first `total` levels are read; the three trailing-one slots are always written.
    int32_t levels[16];
    // coeff_token and the trailing ones' signs: at most 19 bits.
    bits.TopUp();
    const uint32_t top = bits.Peek32();
    const int32_t zeros = std::min(__builtin_clz(top | 1), kCoeffTokenRows - 1);
    const uint32_t next = (top << zeros << 1) >> 29;
    const uint16_t entry = column == kFixedLengthToken ? kFixedTokenLookup[top >> 26] : kCoeffTokenLookup[column][zeros][next];
    if (entry == 0) [[unlikely]]
        return ParsedBlock { BlockSyntax::Broken, 0, 0 };
    bits.Skip(entry >> 8);
    const int32_t total = entry & 31;
    if (total == 0)
        return ParsedBlock { BlockSyntax::Valid, 0, 0 };
    const int32_t ones = (entry >> 5) & 3;

    // The trailing ones' signs, the first in the highest of the next three bits.
    const uint32_t signs = bits.Peek32() >> 29;
    levels[0] = 1 - static_cast<int32_t>((signs >> 1) & 2);
    levels[1] = 1 - static_cast<int32_t>(signs & 2);
    levels[2] = 1 - static_cast<int32_t>((signs << 1) & 2);
    bits.Skip(ones);
    int32_t suffixLength = total > 10 && ones < 3 ? 1 : 0;
    // With fewer than three trailing ones the first level cannot be +-1: its code starts at 2.
    int32_t firstOffset = ones < 3 ? 2 : 0;
    for (int32_t i = ones; i < total; ++i) {
        const int32_t levelCode = ReadLevelCode(bits, suffixLength) + firstOffset;
        if (levelCode < firstOffset) [[unlikely]]
            return ParsedBlock { BlockSyntax::Broken, 0, 0 };
        firstOffset = 0;
        const int32_t magnitude = (levelCode + 2) >> 1;
        levels[i] = (levelCode & 1) ? -magnitude : magnitude;
        // The suffix grows by one bit at most per level, and never past six bits; after the first
        // level it has at least one, which a comparison adds rather than a branch.
        static constexpr int32_t kGrowAbove[7] = { 3, 3, 6, 12, 24, 48, INT32_MAX };
        suffixLength += (suffixLength == 0) + (magnitude > kGrowAbove[suffixLength]);
    }

    int32_t zerosLeft = 0;
    bool valid = true;
    bits.TopUp();
    if (total < maxCoeff) {
        zerosLeft = static_cast<int32_t>(
            ReadZerosCode(bits, maxCoeff == 4 ? kChromaDCTotalZerosLookups[total] : kTotalZerosLookups[total], valid));
        if (!valid) [[unlikely]]
            return ParsedBlock { BlockSyntax::Broken, 0, 0 };
    }
    if (total > maxCoeff || total + zerosLeft > maxCoeff) [[unlikely]]
        return ParsedBlock { BlockSyntax::Empty, 0, 0 };

    // A run_before follows every level but the last, two read at a time: once the zeros are used up,
    // each run reads as 0 from no bits, and the rest lie side by side. The loop's count and its one
    // rare branch do not depend on the runs, as branches the data decides would cost more than the
    // look-ups they save. With an odd count the last pair's second code is not the block's: its
    // level is the block's last, placed after the first run, and placed again below.
    const int32_t end = total + zerosLeft;
    const int32_t runs = total - 1;
    int32_t position = end - 1;
    for (int32_t i = 0; i < runs;) {
        const uint32_t pair = kRunPairLookups[zerosLeft][bits.Peek32() >> 26];
        if (pair & kLongPair) [[unlikely]] {
            sink.Put(position, levels[i]);
            const int32_t run = ReadRunBefore(bits, zerosLeft);
            if (static_cast<uint32_t>(run) > static_cast<uint32_t>(zerosLeft)) [[unlikely]] {
                sink.Clear();
                return ParsedBlock { run < 0 ? BlockSyntax::Broken : BlockSyntax::Empty, 0, 0 };
            }
            zerosLeft -= run;
            position -= 1 + run;
            ++i;
            continue;
        }
        const bool lastOnly = i + 1 == runs;
        const int32_t first = static_cast<int32_t>(pair & 15);
        const int32_t second = static_cast<int32_t>((pair >> 4) & 15);
        sink.Put(position, levels[i]);
        position -= 1 + first;
        sink.Put(position, levels[i + 1]);
        bits.Skip(static_cast<int>(lastOnly ? (pair >> 8) & 7 : pair >> 11));
        zerosLeft -= first + second;
        position -= lastOnly ? 0 : 1 + second;
        i += 2;
    }
    sink.Put(position, levels[total - 1]);
    return ParsedBlock { BlockSyntax::Valid, total, end };
}

// Scales each coefficient into its place in a 4x4 block, by factors laid out in scan order so that
// a coefficient's factor does not wait for its place.
template<bool AcBlock>
struct BlockSink {
    int16_t* block;
    const uint8_t* scan;    // from the block's first position
    const int32_t* factors; // likewise

    void Put(int32_t position, int32_t level) { block[scan[position]] = static_cast<int16_t>(level * factors[position]); }

    // An AC block keeps its DC value, at index 0 in either layout.
    void Clear()
    {
        const int16_t dc = block[0];
        std::memset(block, 0, 16 * sizeof(int16_t));
        if (AcBlock)
            block[0] = dc;
    }
};

struct ChromaDCSink {
    int16_t* levels;
    int32_t factor;

    void Put(int32_t position, int32_t level) { levels[position] = static_cast<int16_t>(level * factor); }
    void Clear() { std::memset(levels, 0, 4 * sizeof(int16_t)); }
};

// The coeff_token column of nC: the mean of the left and above counts where both are there, the
// one that is there, else 0, computed without a branch. A cache entry always has its row above and
// its column to the left (H264CacheIndex), so both are read and masked.
[[gnu::always_inline]] inline int NeighbourColumn(const uint8_t* cacheEntry, int32_t stride, bool hasLeft, bool hasAbove)
{
    const int32_t left = cacheEntry[-1] & -static_cast<int32_t>(hasLeft);
    const int32_t above = cacheEntry[-stride] & -static_cast<int32_t>(hasAbove);
    const int32_t both = hasLeft & hasAbove;
    const int32_t nC = (left + above + both) >> both;
    // The decoder's counts are at most 16; a caller's larger one reads as 16.
    static constexpr uint8_t kColumns[17] = { 0, 0, 1, 1, 2, 2, 2, 2, kFixedLengthToken, kFixedLengthToken,
        kFixedLengthToken, kFixedLengthToken, kFixedLengthToken, kFixedLengthToken, kFixedLengthToken,
        kFixedLengthToken, kFixedLengthToken };
    return kColumns[nC < 16 ? nC : 16];
}

// What a block's code says about it, taken apart once.
struct BlockPlace {
    uint8_t* cacheEntry;
    int32_t stride;
    bool hasLeft;
    bool hasAbove;
};

BlockPlace PlaceOf(uint32_t blockCode, uint8_t* cacheEntry)
{
    return BlockPlace { cacheEntry, static_cast<int32_t>(blockCode & kH264BlockStrideMask),
        (blockCode & (kH264BlockLeftInside | kH264BlockLeftMacroblock)) != 0,
        (blockCode & (kH264BlockAboveInside | kH264BlockAboveMacroblock)) != 0 };
}

// The factors of the residual reader's QPs in scan order, by QP % 6 + 6 * (QP / 6): those rows are
// read as they are, where laying out any other row's factors would cost a macroblock more than a
// tenth of its block parse.
constexpr int32_t kMaxQpShift = 8; // QP / 6 for any QP the core sets
using ScanFactorRows = std::array<std::array<int32_t, 16>, 6 * (kMaxQpShift + 1)>;

ScanFactorRows MakeScanFactorRows()
{
    ScanFactorRows rows {};
    for (int32_t shift = 0; shift <= kMaxQpShift; ++shift) {
        for (int32_t row = 0; row < 6; ++row) {
            for (int position = 0; position < 16; ++position)
                rows[6 * shift + row][position] = kH264DequantTable[row][kH264ZigzagTransposed[position]] << shift;
        }
    }
    return rows;
}

const ScanFactorRows kScanFactorRows = MakeScanFactorRows();

// The scan order and each position's factor of the blocks a code describes: a DC block (DC scale)
// takes one factor for all, in raster zigzag.
struct BlockScale {
    const uint8_t* scan;
    const int32_t* factors; // own, or a row of kScanFactorRows
    alignas(16) int32_t own[16];
};

void ScaleOf(uint32_t blockCode, const int32_t* scaleRow, BlockScale& scale)
{
    const bool dcScale = blockCode & kH264BlockDCScale;
    uint32_t shift = (blockCode >> kH264BlockQpShift) & 0xFF;
    shift = shift < kMaxQpShift ? shift : kMaxQpShift;
    scale.scan = dcScale ? kH264ZigzagRaster : kH264ZigzagTransposed;
    scale.factors = scale.own;
    // The row is found from its address, as a search would be a branch the QP decides.
    const uintptr_t offset = reinterpret_cast<uintptr_t>(scaleRow) - reinterpret_cast<uintptr_t>(kH264DequantTable.data());
    const uintptr_t row = offset / sizeof(kH264DequantTable[0]);
    if (!dcScale && row < kH264DequantTable.size() && offset % sizeof(kH264DequantTable[0]) == 0) {
        scale.factors = kScanFactorRows[6 * shift + row].data();
        return;
    }
    for (int position = 0; position < 16; ++position)
        scale.own[position] = scaleRow[dcScale ? 0 : scale.scan[position]] << shift;
}

// One block on a reader the caller holds in registers; the answer of H264DecodeCavlcBlock.
template<bool AcBlock>
[[gnu::always_inline]] inline int32_t DecodeBlockWith(H264BitReader& bits, const BlockPlace& place, const BlockScale& scale,
    int16_t* block)
{
    constexpr int32_t start = AcBlock ? 1 : 0;
    const int column = NeighbourColumn(place.cacheEntry, place.stride, place.hasLeft, place.hasAbove);
    BlockSink<AcBlock> sink { block, scale.scan + start, scale.factors + start };
    sink.Clear();
    const ParsedBlock parsed = ParseBlockWith(bits, column, 16 - start, sink);
    if (parsed.syntax == BlockSyntax::Broken) [[unlikely]]
        bits.failed = true;
    *place.cacheEntry = static_cast<uint8_t>(parsed.total);
    return parsed.total ? parsed.end + start : 0;
}

// The blocks of one macroblock's luma or chroma planes, `Width` blocks to a row; the blocks from
// Width * Width on belong to the next plane, whose cache follows this one's.
template<uint32_t Width, bool AcBlock>
uint32_t DecodeBlocksOf(H264BitReader& bits, const uint8_t* blocks, int32_t count, uint32_t blockCode, uint8_t* counts,
    int16_t* coefficients, const int32_t* scaleRow)
{
    constexpr uint32_t stride = Width + 1;
    constexpr uint32_t rowShift = Width == 4 ? 2 : 1;
    const BlockPlace shared = PlaceOf(blockCode, counts);
    BlockScale scale;
    ScaleOf(blockCode, scaleRow, scale);
    uint32_t codes = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t block = blocks[i];
        const uint32_t x = block & (Width - 1);
        const uint32_t y = (block >> rowShift) & (Width - 1);
        const uint32_t plane = block >> (2 * rowShift);
        const BlockPlace place { &counts[plane * stride * stride + H264CacheIndex(x, y, stride)], static_cast<int32_t>(stride),
            x > 0 || shared.hasLeft, y > 0 || shared.hasAbove };
        const int32_t answer = DecodeBlockWith<AcBlock>(bits, place, scale, coefficients + 16 * block);
        codes |= static_cast<uint32_t>((answer != 0) | (answer > 1) << 1) << (2 * block);
    }
    return codes;
}

// The sink's stores may alias the reader's words, which would send the window through memory
// after every store: the parse runs on a copy that stays in registers.
void TakeBack(H264BitReader& reader, const H264BitReader& bits)
{
    reader.window = bits.window;
    reader.valid = bits.valid;
    reader.end = bits.end;
    reader.failed = bits.failed;
}

} // namespace

int32_t H264DecodeCavlcBlock(H264BitReader& reader, uint32_t blockCode, uint8_t* cacheEntry, int16_t* block, const int32_t* scaleRow)
{
    H264BitReader bits = reader;
    const BlockPlace place = PlaceOf(blockCode, cacheEntry);
    BlockScale scale;
    ScaleOf(blockCode, scaleRow, scale);
    const bool acBlock = (blockCode >> 24) == (kH264BlockAC >> 24);
    const int32_t answer = acBlock ? DecodeBlockWith<true>(bits, place, scale, block) : DecodeBlockWith<false>(bits, place, scale, block);
    TakeBack(reader, bits);
    return answer;
}

uint32_t H264DecodeCavlcBlocks(H264BitReader& reader, const uint8_t* blocks, int32_t count, uint32_t blockCode,
    uint8_t* counts, int16_t* coefficients, const int32_t* scaleRow)
{
    const bool acBlock = (blockCode >> 24) == (kH264BlockAC >> 24);
    const bool luma = (blockCode & kH264BlockStrideMask) == kH264LumaCacheStride;
    assert(luma || (blockCode & kH264BlockStrideMask) == kH264ChromaCacheStride);
    H264BitReader bits = reader;
    uint32_t codes;
    if (luma && acBlock)
        codes = DecodeBlocksOf<4, true>(bits, blocks, count, blockCode, counts, coefficients, scaleRow);
    else if (luma)
        codes = DecodeBlocksOf<4, false>(bits, blocks, count, blockCode, counts, coefficients, scaleRow);
    else if (acBlock)
        codes = DecodeBlocksOf<2, true>(bits, blocks, count, blockCode, counts, coefficients, scaleRow);
    else
        codes = DecodeBlocksOf<2, false>(bits, blocks, count, blockCode, counts, coefficients, scaleRow);
    TakeBack(reader, bits);
    return codes;
}

void H264DecodeCavlcChromaDC(H264BitReader& reader, int32_t factor, int16_t* levels)
{
    H264DecodeCavlcChromaDCPlanes(reader, 1, factor, levels);
}

void H264DecodeCavlcChromaDCPlanes(H264BitReader& reader, int32_t planes, int32_t factor, int16_t* levels)
{
    H264BitReader bits = reader;
    for (int32_t plane = 0; plane < planes; ++plane) {
        ChromaDCSink sink { levels + 4 * plane, factor };
        sink.Clear();
        if (ParseBlockWith(bits, kChromaDCColumn, 4, sink).syntax == BlockSyntax::Broken)
            bits.failed = true;
    }
    TakeBack(reader, bits);
}

} // namespace quellar
