/*
 * Checks the constant coefficient, scan and DC scaler tables against properties they must have and
 * against values written out here. The coefficient codes are first shown to be prefix-free and
 * nearly complete, then each is looked up through the 12-bit table and must return its own event.
 * The limits by run and level, the scan orders and the rounded division by table follow.
 */
#include "codecs/mpeg4/Mpeg4Tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quellar {
namespace {

struct NamedCodes {
    const char* name;
    const TcoefCode* codes;
    const TcoefTable* table;
};

const NamedCodes kTables[] = {
    { "intra", kIntraTcoefCodes, &kIntraTcoefTable },
    { "inter", kInterTcoefCodes, &kInterTcoefTable },
};

TEST(Mpeg4Tables, TcoefCodesArePrefixFreeAndCompleteWithTheEscape)
{
    for (const NamedCodes& t : kTables) {
        SCOPED_TRACE(t.name);
        std::vector<std::string> codes;
        for (int i = 0; i < kTcoefCodeCount; ++i)
            codes.emplace_back(t.codes[i].bits);
        // The escape is not among the counted codes, yet it shares their code space, so the sum
        // below only works out with it included.
        codes.emplace_back(kTcoefEscapeBits);
        double kraft = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            // A code of n bits covers 1/2^n of all bit patterns, a 2-bit code a quarter. With no
            // code a prefix of another these shares do not overlap, so their sum tells how much of
            // the space is decodable.
            kraft += 1.0 / double(1u << codes[i].size());
            for (size_t j = 0; j < codes.size(); ++j) {
                if (i != j) {
                    EXPECT_NE(codes[j].rfind(codes[i], 0), 0u) << codes[i] << " prefixes " << codes[j];
                }
            }
        }
        // Everything but the patterns that start with nine zeros.
        EXPECT_DOUBLE_EQ(kraft, 1.0 - 1.0 / 512);
    }
}

TEST(Mpeg4Tables, EveryCodeDecodesToItsOwnEvent)
{
    for (const NamedCodes& t : kTables) {
        SCOPED_TRACE(t.name);
        for (int i = 0; i < kTcoefCodeCount; ++i) {
            const TcoefCode& code = t.codes[i];
            const std::string bits(code.bits);
            ASSERT_LE(bits.size(), 12u);
            uint32_t value = 0;
            for (const char c : bits)
                value = value << 1 | uint32_t(c - '0');
            // Any continuation after the code gives the same entry.
            for (const uint32_t tail : { 0u, 0xFFFu, 0x555u }) {
                // The code is aligned to the top of the 12-bit peek and the tail fills the rest.
                // For a 7-bit code five bits remain, so the tails become 0, 0x1F and 0x15.
                const uint32_t peek = (value << (12 - bits.size())) | (tail & ((1u << (12 - bits.size())) - 1));
                const uint16_t entry = t.table->lookup[peek];
                // The length counts the sign bit behind the code.
                EXPECT_EQ(entry >> 12, int(bits.size()) + 1) << bits;
                EXPECT_EQ(entry & 31, code.level) << bits;
                // An entry packs the length in the top 4 bits, run plus 64 for a last coefficient
                // in the middle 7, and the level in the low 5. Run 3 with last set reads as 67.
                EXPECT_EQ((entry >> 5) & 127, code.run + 64 * code.last) << bits;
            }
        }
        // The peek 0000 0110 0000 is the 7-bit escape 0000011 followed by zeros.
        const uint16_t escape = t.table->lookup[0x060];
        EXPECT_EQ(escape & 31, kTcoefEscapeLevel);
        EXPECT_EQ(escape >> 12, 7 + 1);
        // Nine leading zeros start no code; those peeks share the entries of 0001 1111 x.
        EXPECT_EQ(TcoefLookupIndex(0x000), TcoefLookupIndex(0x1E0));
        // The low three bits of such a peek move up by two: peek 5 must hold the same entry as
        // 0x1E0 + 20 = 0x1F4.
        for (uint32_t peek = 0; peek < 8; ++peek)
            EXPECT_EQ(t.table->lookup[peek], t.table->lookup[0x1E0 + 4 * peek]) << peek;
        // An entry of length 0 would consume no bits, so even a peek that starts no code must
        // carry a length.
        for (const uint16_t entry : t.table->lookup)
            EXPECT_GT(entry >> 12, 0);
    }
    // The two tables share their code words.
    std::vector<std::string> intra, inter;
    for (int i = 0; i < kTcoefCodeCount; ++i) {
        intra.emplace_back(kIntraTcoefCodes[i].bits);
        inter.emplace_back(kInterTcoefCodes[i].bits);
    }
    // Sorting leaves only the set of words to compare, as the same word may stand at different
    // indices in the two tables.
    std::sort(intra.begin(), intra.end());
    std::sort(inter.begin(), inter.end());
    EXPECT_EQ(intra, inter);
}

TEST(Mpeg4Tables, LmaxAndRmaxOfTheStandard)
{
    const int intraLmax0[] = { 27, 10, 5, 4, 3, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1 };
    const int intraLmax1[] = { 8, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    const int interLmax0[] = { 12, 6, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    // Entries from 64 on are for the last coefficient, and a run without any code must hold 0.
    for (int run = 0; run < 64; ++run) {
        EXPECT_EQ(kIntraTcoefTable.lmax[size_t(run)], run < 15 ? intraLmax0[run] : 0) << run;
        EXPECT_EQ(kIntraTcoefTable.lmax[size_t(64 + run)], run < 21 ? intraLmax1[run] : 0) << run;
        EXPECT_EQ(kInterTcoefTable.lmax[size_t(run)], run < 27 ? interLmax0[run] : 0) << run;
        EXPECT_EQ(kInterTcoefTable.lmax[size_t(64 + run)], run == 0 ? 3 : run == 1 ? 2 : run < 41 ? 1 : 0) << run;
    }
    // RMAX + 1 by level 1..11.
    const int intraRmax0[] = { 15, 10, 8, 4, 3, 2, 2, 2, 2, 2, 1 };
    const int intraRmax1[] = { 21, 7, 2, 1, 1, 1, 1, 1, 1, 1, 1 };
    const int interRmax0[] = { 27, 11, 7, 3, 2, 2, 1, 1, 1, 1, 1 };
    const int interRmax1[] = { 41, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    for (int level = 1; level <= 11; ++level) {
        EXPECT_EQ(kIntraTcoefTable.rmaxPlusOne[size_t(level)], intraRmax0[level - 1]) << level;
        EXPECT_EQ(kIntraTcoefTable.rmaxPlusOne[size_t(16 + level)], intraRmax1[level - 1]) << level;
        EXPECT_EQ(kInterTcoefTable.rmaxPlusOne[size_t(level)], interRmax0[level - 1]) << level;
        EXPECT_EQ(kInterTcoefTable.rmaxPlusOne[size_t(16 + level)], interRmax1[level - 1]) << level;
    }
}

TEST(Mpeg4Tables, ScansArePermutationsAndTheAlternatesAreTransposes)
{
    for (const auto& scan : kScanTables) {
        bool seen[64] = {};
        for (const uint8_t index : scan) {
            // This has to stop the test, since the value indexes seen on the next line.
            ASSERT_LT(index, 64);
            EXPECT_FALSE(seen[index]);
            seen[index] = true;
        }
    }
    for (int i = 0; i < 64; ++i) {
        const int v = kScanTables[ScanAlternateVertical][i];
        // Position v is row * 8 + column, so swapping the two turns 8 into 1.
        EXPECT_EQ(kScanTables[ScanAlternateHorizontal][i], (v % 8) * 8 + v / 8) << i;
    }
    // The zigzag walks anti-diagonals.
    for (int i = 1; i < 64; ++i) {
        const int a = kScanTables[ScanZigzag][i - 1], b = kScanTables[ScanZigzag][i];
        // Row plus column numbers the anti-diagonal. A step may stay on it, as from 1 to 8, or
        // move on to the next, as from 0 to 1, but never go back or skip one.
        EXPECT_GE((b / 8 + b % 8) - (a / 8 + a % 8), 0) << i;
        EXPECT_LE((b / 8 + b % 8) - (a / 8 + a % 8), 1) << i;
    }
}

TEST(Mpeg4Tables, DcScalersAndReciprocals)
{
    // The quantisers sit at both ends of each piece of the scale: 8 up to 4, 2q up to 8, q + 8 up
    // to 24, then 2q - 16.
    const std::pair<int, int> luma[] = { { 1, 8 }, { 4, 8 }, { 5, 10 }, { 8, 16 }, { 9, 17 }, { 24, 32 }, { 25, 34 },
        { 31, 46 } };
    for (const auto& [q, scaler] : luma)
        EXPECT_EQ(kLumaDcScaler[size_t(q)], scaler) << q;
    const std::pair<int, int> chroma[] = { { 1, 8 }, { 4, 8 }, { 5, 9 }, { 6, 9 }, { 24, 18 }, { 25, 19 }, { 31, 25 } };
    for (const auto& [q, scaler] : chroma)
        EXPECT_EQ(kChromaDcScaler[size_t(q)], scaler) << q;
    EXPECT_EQ(kDcScalerReciprocal[0], kDcScalerReciprocal[1]);
    // The range ends at 46, the largest scaler, reached by luma at quantiser 31. The expected
    // quotient rounds halves up: 12 / 8 gives 32 / 16 = 2, while 11 / 8 gives 30 / 16 = 1.
    for (int n = 1; n <= 46; ++n) {
        for (int x = 0; x < 4096; ++x)
            ASSERT_EQ(DivideByDcScaler(x, n), (2 * x + n) / (2 * n)) << x << " / " << n;
    }
}

} // namespace
} // namespace quellar
