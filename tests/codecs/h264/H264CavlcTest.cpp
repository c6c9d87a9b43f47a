// CAVLC residual: a test-side writer built from the transcribed tables, the residual reader's
// rules, corrupt blocks, and a walk over the I slices that x264 wrote.

#include "H264TestSupport.h"

#include "codecs/h264/H264CavlcTables.h"
#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264Residual.h"
#include "codecs/h264/H264Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string_view>

namespace quellar {
namespace {

using testing::BitWriter;
using testing::Bytes;

// Writes a code given as a string of '0' and '1'. An empty string is a table position that has no
// code; the assertion then leaves only this function, and the caller goes on writing.
void PutCode(BitWriter& w, std::string_view code)
{
    ASSERT_FALSE(code.empty());
    for (char c : code)
        w.Bit(c == '1');
}

// One past the four string columns 0 to 3, so WriteBlock must branch on it before indexing
// kH264CoeffTokenCodes. It selects the six-bit fixed-length coeff_token.
constexpr int kFlc = 4;

// What the writer has used, so the tests can show which codes they reached.
struct WriterCoverage {
    std::set<int> suffixLengths;
    std::set<int> levelPrefixes;
};

// One instance for the whole process: WriteBlock adds to it in whichever test calls it, and
// LevelEscapes reads it at the end.
WriterCoverage& Coverage()
{
    static WriterCoverage coverage;
    return coverage;
}

// Encodes one block from its coefficients in scan order (`count` positions).
void WriteBlock(BitWriter& w, const int* scan, int count, int column)
{
    // CAVLC sends levels and runs from the highest frequency down, so both lists are filled by
    // walking the scan backwards and share their indices.
    std::vector<int> levels; // highest frequency first
    std::vector<int> positions;
    for (int i = count - 1; i >= 0; --i) {
        if (scan[i] != 0) {
            levels.push_back(scan[i]);
            positions.push_back(i);
        }
    }
    const int total = static_cast<int>(levels.size());
    int ones = 0;
    // Up to three leading entries of magnitude 1 are the trailing ones. The token carries their
    // number, and only a sign bit follows for each.
    while (ones < total && ones < 3 && (levels[ones] == 1 || levels[ones] == -1))
        ++ones;
    // With 5 coefficients and 2 trailing ones the fixed code is 4 << 2 | 2 = 18. An empty block
    // takes 3, which would otherwise mean one coefficient with three trailing ones and so is free.
    if (column == kFlc)
        w.Bits(total == 0 ? 3 : (total - 1) << 2 | ones, 6);
    else
        PutCode(w, kH264CoeffTokenCodes[column][total][ones]);
    if (total == 0)
        return;
    for (int i = 0; i < ones; ++i)
        w.Bit(levels[i] < 0);
    // Blocks with more than ten coefficients are expected to hold larger levels and start with one
    // suffix bit, unless all three trailing ones are present.
    int suffixLength = total > 10 && ones < 3 ? 1 : 0;
    for (int i = ones; i < total; ++i) {
        const int level = levels[i];
        // Interleaves the signs: 1, -1, 2, -2 become 0, 1, 2, 3. If fewer than three trailing ones
        // were counted, the next level cannot be 1 or -1, so the codes move down by two and 2
        // becomes 0.
        int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
        if (i == ones && ones < 3)
            levelCode -= 2;
        int prefix;
        int suffix = 0;
        int suffixSize = 0;
        // Without a suffix, the prefix alone covers codes 0 to 13. Prefix 14 with four suffix bits
        // covers 14 to 29, and anything above needs the escape below.
        if (suffixLength == 0 && levelCode < 14) {
            prefix = levelCode;
        } else if (suffixLength == 0 && levelCode < 30) {
            prefix = 14;
            suffix = levelCode - 14;
            suffixSize = 4;
        } else if (suffixLength > 0 && levelCode < (15 << suffixLength)) {
            prefix = levelCode >> suffixLength;
            suffix = levelCode & ((1 << suffixLength) - 1);
            suffixSize = suffixLength;
        } else {
            // The escape starts where the regular codes stop: at 30 for suffixLength 0, otherwise
            // at 15 << suffixLength. Prefix 15 has 12 suffix bits, and each further prefix adds
            // one bit and begins after the ranges before it. Level 4200 as the only coefficient
            // has levelCode 8396, less 30 is 8366; that exceeds 4095, so prefix 16 takes it with
            // suffix 8366 - 4096 = 4270.
            const int base = (15 << suffixLength) + (suffixLength == 0 ? 15 : 0);
            prefix = 15;
            while (levelCode - base - (prefix >= 16 ? (1 << (prefix - 3)) - 4096 : 0) >= (1 << (prefix - 3)))
                ++prefix;
            suffix = levelCode - base - (prefix >= 16 ? (1 << (prefix - 3)) - 4096 : 0);
            suffixSize = prefix - 3;
        }
        Coverage().suffixLengths.insert(suffixLength);
        Coverage().levelPrefixes.insert(prefix);
        // level_prefix is unary: that many zeros, then a one.
        w.Bits(0, prefix).Bit(1);
        if (suffixSize)
            w.Bits(static_cast<uint64_t>(suffix), suffixSize);
        // The two steps are separate on purpose: a first level above 3 coded with suffixLength 0
        // goes to 1 and then straight on to 2. The reader adapts in the same way, so a change in
        // their order would put the two out of step.
        if (suffixLength == 0)
            suffixLength = 1;
        if (std::abs(level) > (3 << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }
    // Zeros below the highest coefficient. With coefficients at positions 0, 2 and 5 this is 5 + 1
    // - 3 = 3.
    int zerosLeft = positions[0] + 1 - total;
    // A full block has no room for zeros, so no code is written. AC blocks with 15 positions share
    // the table of the 16-position ones.
    if (total < count)
        PutCode(w, count == 4 ? kH264ChromaDCTotalZerosCodes[total][zerosLeft] : kH264TotalZerosCodes[total][zerosLeft]);
    // The lowest coefficient's run is whatever zeros remain, so it is not written, and nothing
    // more is sent once no zeros are left. Row 7 serves every count above six.
    for (int i = 0; i + 1 < total && zerosLeft > 0; ++i) {
        const int run = positions[i] - positions[i + 1] - 1;
        PutCode(w, kH264RunBeforeCodes[std::min(zerosLeft, 7)][run]);
        zerosLeft -= run;
    }
}

// An RBSP with the reader's zero slack behind it.
struct Rbsp {
    Bytes bytes;
    H264BitReader reader;
    explicit Rbsp(const BitWriter& w)
        : bytes(w.Rbsp())
    {
        // Taken before the slack is added, so the slack can be read but does not count as data.
        // The reader works on this buffer, so the buffer must not be resized afterwards.
        const int32_t bits = static_cast<int32_t>(bytes.size() * 8);
        bytes.resize(bytes.size() + kH264RbspSlack);
        H264InitBitReader(reader, bytes.data(), bits, static_cast<uint32_t>(bytes.size()));
    }
};

TEST(H264CavlcTables, PrefixFreeAndComplete)
{
    auto check = [](std::vector<std::string_view> codes, const char* name) {
        for (size_t i = 0; i < codes.size(); ++i) {
            for (size_t j = 0; j < codes.size(); ++j) {
                if (i != j) {
                    // True when code i begins code j. As only i == j is skipped, two equal codes
                    // fail as well.
                    EXPECT_FALSE(codes[j].substr(0, codes[i].size()) == codes[i]) << name << " " << codes[i] << " / " << codes[j];
                }
            }
        }
    };
    for (int column = 0; column < 4; ++column) {
        std::vector<std::string_view> codes;
        for (const auto& row : kH264CoeffTokenCodes[column])
            for (std::string_view code : row)
                if (!code.empty())
                    codes.push_back(code);
        // Trailing ones cannot exceed the total or three. That gives 1 + 2 + 3 codes for totals 0
        // to 2 and four for each later total: 6 + 14 * 4 = 62 up to 16, and 6 + 2 * 4 = 14 up to 4
        // for chroma DC.
        EXPECT_EQ(codes.size(), column == 3 ? 14u : 62u);
        check(codes, "coeff_token");
    }
    for (int total = 1; total < 16; ++total) {
        std::vector<std::string_view> codes;
        for (std::string_view code : kH264TotalZerosCodes[total])
            if (!code.empty())
                codes.push_back(code);
        // With total coefficients in 16 positions the zeros range from 0 to 16 - total.
        EXPECT_EQ(codes.size(), static_cast<size_t>(17 - total));
        check(codes, "total_zeros");
    }
    for (int total = 1; total < 4; ++total)
        check({ std::begin(kH264ChromaDCTotalZerosCodes[total]), std::begin(kH264ChromaDCTotalZerosCodes[total]) + 5 - total }, "chroma total_zeros");
    // Rows 1 to 6 hold runs 0 to zeros. Row 7 holds runs up to 14, the longest possible between
    // two coefficients in 16 positions.
    for (int zeros = 1; zeros < 8; ++zeros)
        check({ std::begin(kH264RunBeforeCodes[zeros]), std::begin(kH264RunBeforeCodes[zeros]) + (zeros < 7 ? zeros + 1 : 15) }, "run_before");
    for (const uint8_t* table : { kH264CodedBlockPatternIntra, kH264CodedBlockPatternInter }) {
        const std::set<int> values(table, table + 48);
        // 48 distinct unsigned values with a maximum of 47 can only be a permutation of 0 to 47.
        EXPECT_EQ(values.size(), 48u);
        EXPECT_EQ(*values.rbegin(), 47);
    }
}

// A block decoded with unit scales, so the output holds the levels themselves.
struct BlockDecode {
    std::array<uint8_t, 25> cache {};
    int16_t block[16] = {};
    int32_t answer = 0;
};

constexpr int32_t kUnitScale[16] = { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };

BlockDecode Decode(H264BitReader& reader, int nC, bool ac)
{
    BlockDecode out;
    // Both neighbours are given the count nC, so their rounded average (nC + nC + 1) >> 1 is nC
    // again and selects the wanted table.
    const uint32_t entry = H264CacheIndex(0, 0, kH264LumaCacheStride);
    out.cache[entry - 1] = static_cast<uint8_t>(nC);
    out.cache[entry - kH264LumaCacheStride] = static_cast<uint8_t>(nC);
    out.answer = H264DecodeCavlcBlock(reader,
        kH264LumaCacheStride | kH264BlockLeftMacroblock | kH264BlockAboveMacroblock | (ac ? kH264BlockAC : kH264BlockFull),
        &out.cache[entry], out.block, kUnitScale);
    return out;
}

// Maps nC to the writer's column: -1 gives the chroma DC column 3, 0 and 1 give 0, 2 and 3 give 1,
// 4 to 7 give 2, and 8 or more the fixed-length code.
int ColumnOf(int nC)
{
    return nC < 0 ? 3 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : kFlc;
}

// Writes random blocks, reads each one back and compares levels, counts and the final bit
// position. The seed is fixed, so a failing round can be repeated.
TEST(H264Cavlc, RoundTrip)
{
    std::mt19937 random(21);
    const int magnitudes[] = { 1, 1, 1, 2, 3, 5, 9, 16, 40, 200, 1500, 2100, 6000, 15000, 30000 };
    const int nCs[] = { -1, 0, 1, 2, 3, 4, 7, 8, 16 };
    std::set<int> totals[3]; // chroma DC, AC, 16-coefficient blocks
    for (int round = 0; round < 6000; ++round) {
        const int nC = nCs[round % 9];
        // Each sweep over the nine nC values switches between full and AC blocks: rounds 0 to 8
        // are full, 9 to 17 are AC. Chroma DC has no AC form.
        const bool ac = nC >= 0 && (round / 9) % 2;
        const int count = nC < 0 ? 4 : ac ? 15 : 16;
        int scan[16] = {};
        const int wanted = std::uniform_int_distribution<int>(0, count)(random);
        // Limits how far into magnitudes this block may reach. Classes 0 to 2 give blocks of ones
        // only, which exercise the trailing ones, while 14 allows levels up to 30000.
        const int magnitudeClass = std::uniform_int_distribution<int>(0, 14)(random);
        std::array<int, 16> order;
        for (int i = 0; i < 16; ++i)
            order[i] = i;
        // Only the first count entries are shuffled, so the positions picked from them stay inside
        // the block.
        std::shuffle(order.begin(), order.begin() + count, random);
        for (int i = 0; i < wanted; ++i) {
            const int at = order[i];
            const int limit = magnitudes[std::uniform_int_distribution<int>(0, magnitudeClass)(random)];
            const int value = std::uniform_int_distribution<int>(1, limit)(random);
            scan[at] = random() & 1 ? value : -value;
        }
        totals[nC < 0 ? 0 : ac ? 1 : 2].insert(wanted);
        BitWriter w;
        WriteBlock(w, scan, count, ColumnOf(nC));
        // Reading this value back as 5 shows that the block's reader stopped at exactly the right
        // bit.
        w.Ue(5); // something after the block
        Rbsp rbsp(w);
        if (nC < 0) {
            int16_t levels[4];
            H264DecodeCavlcChromaDC(rbsp.reader, 1, levels);
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ(levels[i], scan[i]) << round;
        } else {
            const BlockDecode out = Decode(rbsp.reader, nC, ac);
            int last = 0;
            int total = 0;
            for (int i = 0; i < count; ++i) {
                // An AC block's first coefficient belongs at scan position 1, since position 0 is
                // the DC. The answer is one past the last nonzero position, so an AC block with
                // only scan[4] set gives 4 + 1 + 1 = 6.
                const int start = ac ? 1 : 0;
                ASSERT_EQ(out.block[kH264ZigzagTransposed[i + start]], scan[i]) << round << " at " << i;
                if (scan[i]) {
                    last = i + start + 1;
                    ++total;
                }
            }
            EXPECT_EQ(out.answer, last);
            // The reader leaves the number of coefficients in the block's own cache entry, where
            // later blocks find it as a neighbour count.
            EXPECT_EQ(out.cache[H264CacheIndex(0, 0, kH264LumaCacheStride)], total);
        }
        ASSERT_FALSE(rbsp.reader.failed) << round;
        ASSERT_EQ(H264ReadUe(rbsp.reader), 5u) << round;
        ASSERT_EQ(H264BitsLeft(rbsp.reader), 0) << round;
    }
    // Sizes 5, 16 and 17 mean that every count from 0 to 4, 0 to 15 and 0 to 16 came up.
    EXPECT_EQ(totals[0].size(), 5u);
    EXPECT_EQ(totals[1].size(), 16u);
    EXPECT_EQ(totals[2].size(), 17u);
}

// Levels whose codes need each escape: level_prefix 14, 15 and 16 to 18 with suffixLength 0,
// and every suffixLength through a rising sequence.
TEST(H264Cavlc, LevelEscapes)
{
    // These lie around the limits: 8 and -8 stay below prefix 14, -16 is its last code (29), and
    // 4200 needs prefix 16. 12000 needs 17, and 30700 nearly fills prefix 18 with suffix 32694 of
    // at most 32767.
    for (const int level : { 8, -8, 15, -16, 2000, -2063, 2064, 4200, -6000, 12000, 20000, -30000, 30700 }) {
        int scan[16] = { level };
        BitWriter w;
        WriteBlock(w, scan, 16, 0);
        Rbsp rbsp(w);
        const BlockDecode out = Decode(rbsp.reader, 0, false);
        EXPECT_EQ(out.block[0], level);
        EXPECT_EQ(H264BitsLeft(rbsp.reader), 0) << level;
    }
    // Written from the end: 4, -2, 2, 2, 3, 5, -9, 20, -40, 100, and so on. Fourteen coefficients
    // without trailing ones start at suffixLength 1; then 4, -9, 20, -40 and 100 each exceed the
    // current limit and raise it by one, up to 6.
    int scan[16] = { 3000, -1500, 700, -300, 100, -40, 20, -9, 5, 3, 2, 2, -2, 4 };
    BitWriter w;
    WriteBlock(w, scan, 16, 2);
    Rbsp rbsp(w);
    const BlockDecode out = Decode(rbsp.reader, 5, false);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out.block[kH264ZigzagTransposed[i]], scan[i]);
    for (int length = 0; length <= 6; ++length)
        EXPECT_TRUE(Coverage().suffixLengths.count(length)) << length;
    for (int prefix = 14; prefix <= 18; ++prefix)
        EXPECT_TRUE(Coverage().levelPrefixes.count(prefix)) << prefix;
}

// The second token, 000001, is (1 - 1) << 2 | 1: one coefficient that is a trailing one.
TEST(H264Cavlc, FixedLengthTokenAtNC8)
{
    BitWriter w;
    w.Bits(3, 6).Bits(0b000001, 6).Bit(1); // empty, then one trailing one of sign -1
    PutCode(w, kH264TotalZerosCodes[1][0]);
    Rbsp rbsp(w);
    EXPECT_EQ(Decode(rbsp.reader, 8, false).answer, 0);
    // An empty block consists of its token alone.
    EXPECT_EQ(H264BitPosition(rbsp.reader), 6);
    const BlockDecode out = Decode(rbsp.reader, 8, false);
    EXPECT_EQ(out.block[0], -1);
    EXPECT_EQ(H264BitsLeft(rbsp.reader), 0);
}

TEST(H264Cavlc, CorruptBlocksAreEmpty)
{
    // total_zeros past the AC block's 15 positions; then run_before past the zeros left.
    BitWriter w;
    // One trailing one with 15 zeros below it would sit at index 15. That is valid in a
    // 16-position block, but an AC block ends at index 14.
    PutCode(w, kH264CoeffTokenCodes[0][1][1]);
    w.Bit(0);
    PutCode(w, kH264TotalZerosCodes[1][15]);
    PutCode(w, kH264CoeffTokenCodes[0][2][2]);
    w.Bit(0).Bit(0);
    // Seven zeros are left, yet row 7 also has codes for longer runs, so a run of 8 can be written
    // although it does not fit.
    PutCode(w, kH264TotalZerosCodes[2][7]);
    PutCode(w, kH264RunBeforeCodes[7][8]);
    w.Ue(9);
    Rbsp rbsp(w);
    const BlockDecode first = Decode(rbsp.reader, 0, true);
    EXPECT_EQ(first.answer, 0);
    EXPECT_EQ(std::count(first.block + 1, first.block + 16, 0), 15);
    const BlockDecode second = Decode(rbsp.reader, 0, false);
    EXPECT_EQ(second.answer, 0);
    EXPECT_EQ(std::count(second.block, second.block + 16, 0), 16);
    EXPECT_EQ(second.cache[H264CacheIndex(0, 0, kH264LumaCacheStride)], 0);
    // Both blocks are dropped without marking the reader, and their bits are consumed, so the 9
    // that follows still reads correctly.
    EXPECT_FALSE(rbsp.reader.failed);
    EXPECT_EQ(H264ReadUe(rbsp.reader), 9u);

    // level_prefix 19 fits no 16-bit level: the block is empty and the reader is marked.
    BitWriter big;
    PutCode(big, kH264CoeffTokenCodes[0][1][0]);
    big.Bits(0, 19).Bit(1).Bits(0, 16);
    Rbsp broken(big);
    EXPECT_EQ(Decode(broken.reader, 0, false).answer, 0);
    EXPECT_TRUE(broken.reader.failed);
}

// ---- the residual reader ----------------------------------------------------------------------

struct ResidualCase : ::testing::Test {
    testing::CorePtr core { H264CreateDecoder(0) };
    Bytes bytes;

    // Points the core's reader at a fresh payload and resets the macroblock state. The bytes live
    // in the fixture because the core goes on reading them after this returns.
    void Start(const BitWriter& w, int qp, uint32_t mbType, uint32_t flags = 0)
    {
        bytes = w.Rbsp();
        const int32_t bits = static_cast<int32_t>(bytes.size() * 8);
        bytes.resize(bytes.size() + kH264RbspSlack);
        H264InitBitReader(core->reader, bytes.data(), bits, static_cast<uint32_t>(bytes.size()));
        // Must come before H264SetQp, which is handed this mapping.
        core->slice.chromaQp = H264ChromaQpMapping(0);
        H264SetQp(core->qp, core->slice.chromaQp, qp);
        // Clears coefficients and neighbour counts of an earlier run; the type and flags have to
        // be set after it.
        core->residual = {};
        core->residual.mbType = mbType;
        core->residual.flags = flags;
    }
};

constexpr uint32_t kIntra16x16 = 0x4000000;
constexpr uint32_t kIntra4x4 = 0x2000000;
constexpr uint32_t kInter = 0x4;

// The quantiser wraps modulo 52: 0 - 1 gives 51 and 51 + 1 gives 0. An Intra 16x16 macroblock
// carries the delta and a DC block even when its pattern is 0, which makes it the shortest
// carrier.
TEST_F(ResidualCase, QpDeltaWraps)
{
    struct Case {
        int qp, delta, expected;
    };
    for (const Case c : { Case { 1, -1, 0 }, Case { 51, 1, 0 }, Case { 0, -1, 51 }, Case { 30, 0, 30 }, Case { 20, 25, 45 } }) {
        BitWriter w;
        w.Se(c.delta);
        PutCode(w, kH264CoeffTokenCodes[0][0][0]); // an empty DC block
        Start(w, c.qp, kIntra16x16);
        EXPECT_EQ(H264DecodeResidual(core.get()), 0);
        EXPECT_EQ(core->qp.qp, c.expected) << c.qp << " " << c.delta;
        EXPECT_EQ(core->qp.qpDiv6 * 6 + core->qp.qpMod6, c.expected);
    }
}

TEST_F(ResidualCase, CodedBlockPatternRange)
{
    BitWriter w;
    // codeNum runs from 0 to 47, so 48 is the first invalid value.
    w.Ue(48);
    Start(w, 26, kInter);
    EXPECT_EQ(H264DecodeResidual(core.get()), -3);
    BitWriter ok;
    ok.Ue(47).Se(0);
    // Pattern 41: luma quadrants 0 and 3, then both chroma DC blocks and the eight AC blocks.
    for (int i = 0; i < 8 + 2 + 8; ++i)
        PutCode(ok, kH264CoeffTokenCodes[i == 8 || i == 9 ? 3 : 0][0][0]);
    Start(ok, 26, kInter);
    EXPECT_EQ(H264DecodeResidual(core.get()), 0);
    EXPECT_EQ(core->residual.codedBlockPattern, 41u);
    EXPECT_EQ(H264BitsLeft(core->reader), 0);
}

TEST_F(ResidualCase, Intra16x16DCOnlyFlagsEveryBlock)
{
    BitWriter w;
    w.Se(0);
    // A single nonzero DC level is enough, as the inverse DC transform spreads it over all sixteen
    // blocks.
    int dc[16] = { 0, 0, 3 };
    WriteBlock(w, dc, 16, 0);
    Start(w, 28, kIntra16x16);
    ASSERT_EQ(H264DecodeResidual(core.get()), 0);
    EXPECT_EQ(core->residual.lumaCodes, 0x55555555u);
    EXPECT_EQ(core->residual.chromaCodes, 0u);
    EXPECT_EQ(H264BitsLeft(core->reader), 0);
    // Every block got a DC value, and none of them left a neighbour count.
    for (int block = 0; block < 16; ++block)
        EXPECT_NE(core->residual.coefficients[16 * block], 0);
    EXPECT_EQ(core->residual.lumaCount[H264CacheIndex(0, 0, kH264LumaCacheStride)], 0);
}

TEST_F(ResidualCase, ChromaPatternOneReadsNoAC)
{
    BitWriter w;
    w.Ue(1).Se(0); // Inter codeNum 1: chroma pattern 1, no luma
    // The 2x2 transform of 1, 1, 0, 0 gives the sums 2, 0, 2, 0, which is why only blocks 0 and 2
    // end up with a DC.
    int u[4] = { 1, 1, 0, 0 };
    int v[4] = {};
    WriteBlock(w, u, 4, 3);
    WriteBlock(w, v, 4, 3);
    Start(w, 26, kInter, 0xC0);
    ASSERT_EQ(H264DecodeResidual(core.get()), 0);
    EXPECT_EQ(core->residual.codedBlockPattern, 16u);
    EXPECT_EQ(core->residual.lumaCodes, 0u);
    // U blocks 0 and 2 have a DC; blocks 1 and 3 and all of V do not.
    EXPECT_EQ(core->residual.chromaCodes, 0x11u);
    EXPECT_EQ(H264BitsLeft(core->reader), 0);
}

TEST_F(ResidualCase, PcmIsReadAlikeInEverySlice)
{
    for (const int32_t sliceType : { kH264SliceI, kH264SliceP, kH264SliceB }) {
        BitWriter w;
        w.Bits(0b101, 3).Bits(0, 5); // what precedes, then the alignment bits
        // 256 luma samples, then 64 for each chroma plane. The step of 7 makes neighbouring
        // samples differ, so a shifted read shows up.
        for (int i = 0; i < 384; ++i)
            w.Bits(static_cast<uint64_t>(i * 7 + 1) & 0xFF, 8);
        w.Ue(12);
        Start(w, 26, 0x6000000);
        core->slice.sliceType = sliceType;
        // Leaves the reader inside a byte, so H264ReadPcm has to skip the five alignment bits
        // itself.
        H264ReadBits(core->reader, 3);
        H264ReadPcm(core.get());
        EXPECT_EQ(H264ReadUe(core->reader), 12u);
        EXPECT_EQ(H264BitsLeft(core->reader), 0);
        // PCM blocks count as 16 coefficients for their neighbours' table choice.
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(core->residual.lumaCount[H264CacheIndex(x, y, kH264LumaCacheStride)], 16);
        for (const auto& plane : core->residual.chromaCount)
            for (uint32_t i = 0; i < 4; ++i)
                EXPECT_EQ(plane[H264CacheIndex(i & 1, i >> 1, kH264ChromaCacheStride)], 16);
        uint8_t work[30 * 32] = {};
        // Rows are 32 bytes apart. Chroma starts at row 20, with the second plane 16 bytes to the
        // right of the first, so samples 256 and 320 are the first of each.
        H264ReconstructPcm(core.get(), work, work + 20 * 32);
        EXPECT_EQ(work[0], 1);
        EXPECT_EQ(work[15 * 32 + 15], static_cast<uint8_t>(255 * 7 + 1));
        EXPECT_EQ(work[20 * 32], static_cast<uint8_t>(256 * 7 + 1));
        EXPECT_EQ(work[20 * 32 + 16], static_cast<uint8_t>(320 * 7 + 1));
    }
}

// ---- against x264 -------------------------------------------------------------------------------

// Walks the macroblocks of the I slice whose header the core has just read, keeping every
// block's TotalCoeff for the neighbours.
class IntraSliceWalker {
public:
    explicit IntraSliceWalker(H264DecoderCore* core)
        : core_(core)
        , luma_(static_cast<size_t>(core->mbCount) * 16)
        , chroma_(static_cast<size_t>(core->mbCount) * 8)
    {
    }

    // The number of macroblocks read before the walk went wrong, or mbCount.
    int Walk()
    {
        H264BitReader& reader = core_->reader;
        for (int mb = 0; mb < core_->mbCount; ++mb) {
            const int mbX = mb % core_->widthMbs;
            const int mbY = mb / core_->widthMbs;
            // Availability follows from the position in the picture alone, and the walk starts at
            // macroblock 0, so the slice has to cover the whole picture.
            const uint32_t flags = (mbX > 0 ? 0x40u : 0) | (mbY > 0 ? 0x80u : 0);
            Load(mbX, mbY);
            const uint32_t mbType = H264ReadUe(reader);
            if (mbType > 25 || reader.failed)
                return mb;
            H264ResidualState& state = core_->residual;
            state.flags = flags;
            if (mbType == 25) {
                H264ReadPcm(core_);
            } else {
                if (mbType == 0) {
                    state.mbType = 0x2000000;
                    // Each of the 16 blocks has a flag; when it is 0, a three-bit prediction mode
                    // follows.
                    for (int block = 0; block < 16; ++block)
                        if (!H264ReadBit(reader))
                            H264ReadBits(reader, 3);
                } else {
                    const uint32_t index = mbType - 1;
                    // Types 1 to 24 pack prediction mode, chroma pattern and luma pattern. For
                    // mbType 20 the index is 19: mode 3, chroma 4 % 3 = 1, luma 15, so the pattern
                    // is 31.
                    const uint32_t pattern = (index >= 12 ? 15u : 0u) | ((index / 4) % 3) << 4;
                    state.mbType = 0x4000000 | (index % 4) << 5 | pattern << 15;
                }
                // The chroma prediction mode, which has only the values 0 to 3.
                if (H264ReadUe(reader) > 3)
                    return mb;
                if (H264DecodeResidual(core_) != 0)
                    return mb;
            }
            Save(mbX, mbY);
        }
        return core_->mbCount;
    }

private:
    uint8_t& Luma(int mbX, int mbY, int x, int y) { return luma_[static_cast<size_t>((mbY * core_->widthMbs + mbX) * 16 + 4 * y + x)]; }
    uint8_t& Chroma(int mbX, int mbY, int plane, int x, int y)
    {
        return chroma_[static_cast<size_t>((mbY * core_->widthMbs + mbX) * 8 + 4 * plane + 2 * y + x)];
    }

    // Puts the neighbours' counts around the current macroblock: the bottom row of the one above
    // and the right column of the one to the left. The index -1u wraps to the row or column just
    // before the first. It must run before the residual is read, and Save after it.
    void Load(int mbX, int mbY)
    {
        H264ResidualState& state = core_->residual;
        for (int i = 0; i < 4; ++i) {
            state.lumaCount[H264CacheIndex(i, -1u, kH264LumaCacheStride)] = mbY > 0 ? Luma(mbX, mbY - 1, i, 3) : 0;
            state.lumaCount[H264CacheIndex(-1u, i, kH264LumaCacheStride)] = mbX > 0 ? Luma(mbX - 1, mbY, 3, i) : 0;
        }
        for (int plane = 0; plane < 2; ++plane) {
            for (int i = 0; i < 2; ++i) {
                state.chromaCount[plane][H264CacheIndex(i, -1u, kH264ChromaCacheStride)] = mbY > 0 ? Chroma(mbX, mbY - 1, plane, i, 1) : 0;
                state.chromaCount[plane][H264CacheIndex(-1u, i, kH264ChromaCacheStride)] = mbX > 0 ? Chroma(mbX - 1, mbY, plane, 1, i) : 0;
            }
        }
    }

    void Save(int mbX, int mbY)
    {
        const H264ResidualState& state = core_->residual;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                Luma(mbX, mbY, x, y) = state.lumaCount[H264CacheIndex(x, y, kH264LumaCacheStride)];
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    Chroma(mbX, mbY, plane, x, y) = state.chromaCount[plane][H264CacheIndex(x, y, kH264ChromaCacheStride)];
    }

    H264DecoderCore* core_;
    std::vector<uint8_t> luma_;
    std::vector<uint8_t> chroma_;
};

TEST(H264CavlcAgainstX264, IntraSlicesEndAtTheirStopBit)
{
    struct Case {
        const char* file;
        int slices; // I slices to walk, 0 for all
    };
    for (const Case c : { Case { "baseline-keyint_1.h264", 0 }, Case { "baseline.h264", 1 }, Case { "baseline-qp_10.h264", 1 },
             Case { "baseline-qp_40.h264", 1 }, Case { "baseline-qp_1.h264", 1 }, Case { "baseline-busy.h264", 1 } }) {
        const Bytes stream = testing::ReadFile(testing::FixturePath(c.file));
        ASSERT_FALSE(stream.empty()) << c.file;
        testing::CorePtr core(H264CreateDecoder(0));
        testing::PictureRecorder recorder;
        recorder.Attach(core.get());
        H264SetInput(core.get(), stream.data(), static_cast<uint32_t>(stream.size()));
        int walked = 0;
        int intraSlices = 0;
        for (int step = 0; step < 10000; ++step) {
            int32_t result = H264DecodeNal(core.get(), true, false);
            const bool last = result == kH264StepNeedData;
            // The last unit has no successor to mark its end, so finishing the input releases it.
            // If that also yields nothing, the stream is done.
            if (last)
                result = H264FinishInput(core.get());
            if (result == kH264StepNeedData)
                break;
            const int type = core->nalUnitType;
            if ((type == 1 || type == 5) && (c.slices == 0 || walked < c.slices)) {
                // Read the header again; the reader then stands at the slice data.
                ASSERT_EQ(H264ParseSliceHeader(core.get()), 0) << c.file;
                if (core->slice.sliceType == kH264SliceI) {
                    ++intraSlices;
                    IntraSliceWalker walker(core.get());
                    EXPECT_EQ(walker.Walk(), core->mbCount) << c.file << " slice " << walked;
                    // CAVLC has no resynchronisation inside a slice, so a single misread code
                    // would almost surely move the end away from the stop bit.
                    EXPECT_EQ(H264BitsLeft(core->reader), 0) << c.file << " slice " << walked;
                }
                // Counts P slices too, so a limit of 1 looks at the stream's first slice only.
                ++walked;
            }
            if (last)
                break;
        }
        EXPECT_GT(intraSlices, 0) << c.file;
        if (c.slices == 0) {
            EXPECT_EQ(intraSlices, 10) << c.file;
        }
    }
}

} // namespace
} // namespace quellar
