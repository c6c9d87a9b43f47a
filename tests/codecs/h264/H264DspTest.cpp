// The routine table, transforms, intra prediction and motion compensation, each against a
// test-side evaluation written from the standard's equations.

#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264Dsp.h"
#include "codecs/h264/H264DspX86.h"
#include "codecs/h264/H264EdgeFilter.h"
#include "codecs/h264/H264IntraPred.h"
#include "codecs/h264/H264MotionComp.h"
#include "codecs/h264/H264Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace quellar {
namespace {

// Routines that take no pitch argument, such as addIdct4x4 and the predictors, step from row to
// row by this work-buffer stride. A buffer handed to them therefore holds whole rows of kPitch
// bytes, even for a block four samples wide.
constexpr int kPitch = kH264WorkPitch;

int Clip(int v)
{
    return std::clamp(v, 0, 255);
}

// ---- routine table ---------------------------------------------------------------------------

// The x86 routines the processor gets, and those of a processor with SSE2 alone: each is compared with the
// generic routines.
struct X86Sets {
    H264DspTable best;
    H264DspTable sse2;
};

// Builds both tables without touching the generic one. EXPECT_TRUE records a refusal against the
// calling test but doesn't stop it, so the returned sets are compared either way.
X86Sets MakeX86Sets()
{
    // best starts empty because InitH264DspTable fills in the whole table. sse2 starts as a copy
    // of the generic table, so an entry that H264FillX86Dsp leaves alone still points at a
    // callable routine.
    X86Sets sets { {}, H264GenericDsp() };
    InitH264DspTable(sets.best, 0, true);
    EXPECT_TRUE(H264FillX86Dsp(sets.sse2, false));
    return sets;
}

// Runs each flag word through InitH264DspTable without x86 and compares the reported set entry by
// entry, then repeats the check with x86 requested.
TEST(H264DspTable, SelectionRule)
{
    using S = H264DspSet;
    const S G = S::Generic, A = S::ArmV6, W = S::Wmmx;
    struct Case {
        uint32_t flags;
        std::array<S, 11> expected;
    };
    // 0x4000 selects ArmV6 everywhere but in entry 6, and 0x2000 selects Wmmx in entries 1 to 4,
    // 6, 8 and 9. With both set, Wmmx wins wherever it has an entry and ArmV6 takes 5, 7, 10 and
    // 11. The bits 0x800 and 0x1000 must not change the choice.
    const Case cases[] = {
        { 0, { G, G, G, G, G, G, G, G, G, G, G } },
        { 0x4000, { A, A, A, A, A, G, A, A, A, A, A } },
        { 0x2000, { W, W, W, W, G, W, G, W, W, G, G } },
        { 0x6000, { W, W, W, W, A, W, A, W, W, A, A } },
        { 0x800 | 0x1000, { G, G, G, G, G, G, G, G, G, G, G } },
        { 0x6000 | 0x1800, { W, W, W, W, A, W, A, W, W, A, A } },
        { 0x4000 | 0x800, { A, A, A, A, A, G, A, A, A, A, A } },
    };
    for (const Case& c : cases) {
        H264DspTable table {};
        const H264DspSelection selection = InitH264DspTable(table, c.flags, false);
        for (int i = 0; i < kH264DspEntries; ++i)
            EXPECT_EQ(selection.entry[i], c.expected[i]) << "flags " << std::hex << c.flags << " entry " << i + 1;
        // Whatever set the selection names, the addIdct4x4 pointer has to stay the generic one as
        // long as the x86 argument is false.
        EXPECT_EQ(table.addIdct4x4, H264GenericDsp().addIdct4x4);
    }
    H264DspTable table {};
    const H264DspSelection selection = InitH264DspTable(table, 0, true);
    // Where H264HasX86Dsp is false this test fails instead of being skipped, because the checks
    // below expect x86 routines in the table.
    ASSERT_TRUE(H264HasX86Dsp());
    for (int entry = 1; entry <= 11; ++entry) {
        const bool x86 = entry >= 1 && entry <= 9;
        EXPECT_EQ(selection.entry[entry - 1], x86 ? S::X86 : S::Generic) << entry;
    }
    // The report alone could be right with a table that never changed, so three pointers are
    // checked too: two must have moved away from the generic routines, and decodeBlock must still
    // be the generic one.
    EXPECT_NE(table.addIdct4x4, H264GenericDsp().addIdct4x4);
    EXPECT_NE(table.reconstructIntra4x4, H264GenericDsp().reconstructIntra4x4);
    EXPECT_EQ(table.decodeBlock, H264GenericDsp().decodeBlock);
}

// ---- transforms --------------------------------------------------------------------------------

// 8.5.12 with c[i][j] the coefficient of row i (vertical frequency), column j.
void ReferenceIdct(const int16_t* stored, uint8_t* block)
{
    int c[4][4];
    // Coefficients are stored column by column: stored[1] is row 1 of column 0, the lowest
    // vertical frequency above DC. Reading them row by row would transpose the residual.
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            c[y][x] = stored[4 * x + y];
    // Rows are transformed first and columns second, as the standard orders it. The halvings round
    // down, so swapping the passes could change the low bits. All sums are int: with coefficients
    // near 30000, e0 alone can reach 60000, which 16 bits wouldn't hold.
    int f[4][4], h[4][4];
    for (int i = 0; i < 4; ++i) {
        const int e0 = c[i][0] + c[i][2], e1 = c[i][0] - c[i][2];
        const int e2 = (c[i][1] >> 1) - c[i][3], e3 = c[i][1] + (c[i][3] >> 1);
        f[i][0] = e0 + e3; f[i][1] = e1 + e2; f[i][2] = e1 - e2; f[i][3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        const int g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
        const int g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
        h[0][j] = g0 + g3; h[1][j] = g1 + g2; h[2][j] = g1 - g2; h[3][j] = g0 - g3;
    }
    // The residual is added to the prediction already in the block. Adding 32 before the shift by
    // 6 rounds to nearest, and the clip comes after the addition, not before it.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            block[i * kPitch + j] = static_cast<uint8_t>(Clip(block[i * kPitch + j] + ((h[i][j] + 32) >> 6)));
}

TEST(H264Transform, AddIdctMatchesStandardForBothSets)
{
    // The fixed seed makes a failing round repeatable with the same standard library.
    // uniform_int_distribution may map the generator's output differently in another library, so
    // round numbers don't carry over between them.
    std::mt19937 random(7);
    H264DspTable x86 {};
    InitH264DspTable(x86, 0, true);
    const H264DspTable& generic = H264GenericDsp();
    for (int round = 0; round < 4000; ++round) {
        int16_t coefficients[16];
        // The range cycles with a period of three and equalRows with a period of two, so any six
        // successive rounds pair each range with both kinds of prediction.
        const int range = round % 3 == 0 ? 4000 : round % 3 == 1 ? 300 : 30000;
        for (auto& c : coefficients)
            c = static_cast<int16_t>(std::uniform_int_distribution<int>(-range, range)(random));
        uint8_t block[4 * kPitch];
        for (auto& b : block)
            b = static_cast<uint8_t>(random());
        const bool equalRows = round & 1;
        // The TopRow forms are compared with results computed from the full block, which is a fair
        // comparison just when all four rows of the prediction are the same. Copying row 0
        // downwards sets that up.
        if (equalRows)
            for (int y = 1; y < 4; ++y)
                std::memcpy(block + y * kPitch, block, 4);
        uint8_t expected[4 * kPitch];
        std::memcpy(expected, block, sizeof block);
        ReferenceIdct(coefficients, expected);
        for (const H264DspTable* table : std::array<const H264DspTable*, 2> { &generic, &x86 }) {
            uint8_t out[4 * kPitch];
            std::memcpy(out, block, sizeof block);
            // The same coefficients serve both tables, the TopRow form and the DC check that
            // follows. A routine that cleared or changed them would make the later comparisons
            // fail.
            table->addIdct4x4(coefficients, out);
            for (int y = 0; y < 4; ++y)
                ASSERT_EQ(0, std::memcmp(out + y * kPitch, expected + y * kPitch, 4)) << round;
            if (equalRows) {
                std::memcpy(out, block, sizeof block);
                table->addIdct4x4TopRow(coefficients, out);
                for (int y = 0; y < 4; ++y)
                    ASSERT_EQ(0, std::memcmp(out + y * kPitch, expected + y * kPitch, 4)) << round;
            }
            // DC only, both forms.
            const int32_t dc = coefficients[0];
            std::memcpy(out, block, sizeof block);
            // The routine receives the DC coefficient unrounded and does the (dc + 32) >> 6
            // itself, so callers must not round beforehand.
            table->addDC4x4(dc, out);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    ASSERT_EQ(out[y * kPitch + x], Clip(block[y * kPitch + x] + ((dc + 32) >> 6)));
            if (equalRows) {
                // A separate buffer keeps the result of the full form in out, which the TopRow
                // form is then measured against.
                uint8_t top[4 * kPitch];
                std::memcpy(top, block, sizeof block);
                table->addDC4x4TopRow(dc, top);
                for (int y = 0; y < 4; ++y)
                    ASSERT_EQ(0, std::memcmp(top + y * kPitch, out + y * kPitch, 4));
            }
        }
    }
}

// The whole-macroblock residual routines of the best x86 set and of the SSE2 one against the generic
// routines: random codes (so that pairs of full transforms, lone ones and DC-only blocks all meet), the
// whole coefficient range, on the work buffer's pitch and on a picture's.
TEST(H264Transform, X86ResidualEqualsGeneric)
{
    const auto [best, sse2] = MakeX86Sets();
    const H264DspTable& generic = H264GenericDsp();
    // If the best set still held the generic routine, the loop below would compare it with itself
    // and pass without testing anything.
    ASSERT_NE(best.addLumaResidual, generic.addLumaResidual);
    std::mt19937 random(11);
    for (const H264DspTable* x86 : { &best, &sse2 }) {
        for (int round = 0; round < 2000; ++round) {
            // Bit 0 of the round picks the plane kind, bit 1 the pitch and the remainder by 3 the
            // coefficient range, so all combinations come round every twelve rounds.
            const bool luma = round & 1;
            const intptr_t pitch = round & 2 ? kPitch : 1344;
            std::vector<int16_t> coefficients(256);
            const int range = round % 3 == 0 ? 600 : 32767;
            for (int16_t& c : coefficients)
                c = static_cast<int16_t>(std::uniform_int_distribution<int>(-range, range)(random));
            // Each 4x4 block takes two bits of the code word: 16 luma blocks fill 32 bits, and the
            // 4 blocks of one chroma plane fill the low 8. The mask keeps bits without a block at
            // zero.
            const uint32_t codes = static_cast<uint32_t>(random()) & (luma ? 0xFFFFFFFFu : 0xFFu);
            std::vector<uint8_t> before(16 * pitch);
            for (uint8_t& sample : before)
                sample = static_cast<uint8_t>(random());
            // Both routines start from identical samples, and the block sits 8 columns in. The
            // comparison covers the whole buffers, so a write to either side of the block is
            // caught as well as a wrong sample inside it.
            std::vector<uint8_t> a = before, b = before;
            const auto routine = [&](const H264DspTable& table) { return luma ? table.addLumaResidual : table.addChromaResidual; };
            routine(generic)(a.data() + 8, pitch, coefficients.data(), codes);
            routine(*x86)(b.data() + 8, pitch, coefficients.data(), codes);
            ASSERT_EQ(a, b) << (luma ? "luma" : "chroma") << " codes " << std::hex << codes << (x86 == &sse2 ? " (SSE2)" : "");
        }
    }
    // The generic routine is the block routines' sum.
    int16_t coefficients[64];
    // The ramp runs from -900 to 1431, so the blocks get different residuals of both signs. The DC
    // of block 2 is 37 * 32 - 900 = 284, which adds (284 + 32) >> 6 = 4 to its samples.
    for (int i = 0; i < 64; ++i)
        coefficients[i] = static_cast<int16_t>(37 * i - 900);
    uint8_t a[8 * kPitch], b[8 * kPitch];
    for (int i = 0; i < 8 * kPitch; ++i)
        a[i] = b[i] = static_cast<uint8_t>(i * 7);
    // Codes are read from the low bits up. Code 3 runs the full transform, 1 adds the DC alone and
    // 0 leaves the block as it is. Block n takes coefficients from 16 * n and lies at column 4 *
    // (n & 1), row 4 * (n >> 1), which the three calls below spell out.
    generic.addChromaResidual(a, kPitch, coefficients, 0x1F); // 3, 3, 1, 0
    AddIdct4x4(coefficients, b);
    AddIdct4x4(coefficients + 16, b + 4);
    AddDC4x4(coefficients[32], b + 4 * kPitch);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}

TEST(H264Transform, AddDCSteps)
{
    struct Case {
        int lo, hi, step;
    };
    // These are the edges of the rounding steps. A DC of 31 gives 63 >> 6 = 0 and 32 gives 64 >> 6
    // = 1; on the negative side -32 gives 0 and -33 gives -1 >> 6 = -1, because the shift rounds
    // towards minus infinity.
    for (const Case c : { Case { -32, 31, 0 }, Case { -96, -33, -1 }, Case { 32, 95, 1 } }) {
        for (int dc = c.lo; dc <= c.hi; ++dc) {
            uint8_t block[4 * kPitch];
            std::memset(block, 100, sizeof block);
            AddDC4x4(dc, block);
            EXPECT_EQ(block[3 * kPitch + 3], 100 + c.step) << dc;
        }
    }
    // Saturation at both ends: a DC of 640 adds 10, so 250 would become 260 and must stop at 255,
    // while -640 subtracts 10, so 5 must stop at 0.
    uint8_t block[4 * kPitch];
    std::memset(block, 250, sizeof block);
    AddDC4x4(64 * 10, block);
    EXPECT_EQ(block[0], 255);
    std::memset(block, 5, sizeof block);
    AddDC4x4(-64 * 10, block);
    EXPECT_EQ(block[0], 0);
}

TEST(H264Transform, ChromaQpTable)
{
    const uint8_t* table = H264ChromaQpMapping(-12) - 0; // entry 0 is qPI -12
    // The mapping is asked for its lowest input, so the pointer returned is the start of the table
    // and qPI q is found at index q + 12. Index 75 is thus qPI 63, the last entry checked.
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[75], 39);
    const int above29[] = { 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39 };
    for (int qpi = -12; qpi <= 63; ++qpi) {
        // Four stretches: negative inputs map to 0, 0 to 29 to themselves, 30 to 51 through the
        // list, whose first element belongs to 30, and everything above 51 stays at 39.
        const int expected = qpi < 0 ? 0 : qpi < 30 ? qpi : qpi <= 51 ? above29[qpi - 30] : 39;
        EXPECT_EQ(table[qpi + 12], expected) << qpi;
    }
}

TEST(H264Transform, DCPathsEqualStandardAtEveryQp)
{
    std::mt19937 random(11);
    for (int qp = 0; qp <= 51; ++qp) {
        // The factor 16 is the standard's flat scaling weight. Column 0 of the dequantisation
        // table is the one that applies to the DC position.
        const int levelScale = 16 * kH264DequantTable[qp % 6][0];
        for (int round = 0; round < 20; ++round) {
            int c[16];
            int16_t dequantised[16];
            for (int i = 0; i < 16; ++i) {
                // Levels whose DC values stay within the 16-bit coefficients.
                const int range = std::max(1, 400 >> (qp / 6));
                // The bound halves each time the scale doubles, every six QP steps: levels reach
                // 400 at QP 0 to 5 and 1 at QP 48 to 51.
                c[i] = std::uniform_int_distribution<int>(-range, range)(random);
                // The standard transforms the levels first and scales afterwards; the tested
                // routines receive levels already scaled. The transform just adds and subtracts,
                // so the order doesn't matter. With t as the table value, QP 0 gives (16 * f * t +
                // 32) >> 6, the same as (f * t + 2) >> 2 on scaled levels.
                dequantised[i] = static_cast<int16_t>(c[i] * (kH264DequantTable[qp % 6][0] << (qp / 6)));
            }
            int16_t luma[256] = {};
            InverseLumaDCTransform(dequantised, luma);
            // The matrix is symmetric, so it can stand on both sides of the product without being
            // transposed.
            const int m[4][4] = { { 1, 1, 1, 1 }, { 1, 1, -1, -1 }, { 1, -1, -1, 1 }, { 1, -1, 1, -1 } };
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    int f = 0;
                    for (int a = 0; a < 4; ++a)
                        for (int b = 0; b < 4; ++b)
                            f += m[i][a] * c[4 * a + b] * m[b][j];
                    // From QP 36 the scale is a plain left shift. Below it the shift goes right
                    // and needs half a unit of rounding: QP 35 adds 1 and shifts by 1. One
                    // expression can't serve both, because its shift count would turn negative.
                    const int dcY = qp >= 36 ? (f * levelScale) << (qp / 6 - 6)
                                             : (f * levelScale + (1 << (5 - qp / 6))) >> (6 - qp / 6);
                    // The DC of row i, column j goes to the first coefficient of block 4 * i + j.
                    // Blocks are numbered in raster order here, 16 coefficients apart.
                    ASSERT_EQ(luma[16 * (4 * i + j)], dcY) << qp;
                }
            }
            int16_t chromaLevels[4];
            for (int i = 0; i < 4; ++i)
                chromaLevels[i] = dequantised[i];
            int16_t plane[64] = {};
            InverseChromaDCTransform(chromaLevels, plane);
            const int f[4] = { c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3], c[0] - c[1] - c[2] + c[3] };
            // Chroma DC has no rounding term. At QP 0 the expression is (f * t) >> 1 with t the
            // table value, so a product of -3 gives -2; adding a rounding offset here would break
            // the match.
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ(plane[16 * i], ((f[i] * levelScale) << (qp / 6)) >> 5) << qp;
        }
    }
}

// ---- intra prediction --------------------------------------------------------------------------

// A work area with a top line at row 0 and the block at (8, 1).
struct IntraArea {
    // One row for the top line and 16 for the tallest block fit in the 20 rows. The zero
    // initialisation matters: ChromaDCWithZeroLeft relies on a left column that it never writes.
    uint8_t buffer[20 * kPitch] = {};
    uint8_t* block() { return buffer + kPitch + 8; }
    uint8_t* top() { return buffer + 8; }
    // The left column is addressed downwards in steps of kPitch. left()[-kPitch] and top()[-1] are
    // the same byte, the corner sample, so writing one sets the other.
    uint8_t* left() { return buffer + kPitch + 7; }
};

TEST(H264Intra, NoNeighboursGive128)
{
    IntraArea area;
    // Neighbours of 77 would pull the result away from 128 if a predictor read them although no
    // availability flag is set.
    std::memset(area.buffer, 77, sizeof area.buffer);
    PredIntra4x4DC(area.block(), area.top(), area.left(), 0);
    EXPECT_EQ(area.block()[3 * kPitch + 3], 128);
    PredIntra16x16(area.block(), area.top(), area.left(), 2);
    EXPECT_EQ(area.block()[15 * kPitch + 15], 128);
    uint8_t dc[4];
    // PredChromaDC writes no samples. It returns one value for each 4x4 quarter of the chroma
    // block in dc.
    PredChromaDC(area.top(), area.left(), dc, 0);
    EXPECT_EQ(dc[0] + dc[1] + dc[2] + dc[3], 4 * 128);
}

TEST(H264Intra, ChromaDCWithZeroLeft)
{
    IntraArea area;
    // Quarters 0 and 3 average four top samples with four left ones. The left ones are zero, so
    // the sums are 101 and 461 and the results are 105 >> 3 = 13 and 465 >> 3 = 58.
    const uint8_t top[8] = { 10, 20, 30, 41, 100, 110, 120, 131 };
    std::memcpy(area.top(), top, 8);
    uint8_t dc[4];
    PredChromaDC(area.top(), area.left(), dc, kH264LeftAvailable | kH264TopAvailable);
    EXPECT_EQ(dc[0], (101 + 4) >> 3);
    EXPECT_EQ(dc[3], (461 + 4) >> 3);
}

TEST(H264Intra, PlaneClips)
{
    for (const bool topBright : { false, true }) {
        IntraArea area;
        // Seventeen bytes from one before the top line cover the corner as well, so the corner
        // takes the brightness of the top and not of the left column.
        std::memset(area.top() - 1, topBright ? 255 : 0, 17);
        for (int y = 0; y < 16; ++y)
            area.left()[y * kPitch] = topBright ? 0 : 255;
        PredIntra16x16(area.block(), area.top(), area.left(), 0xC0 | 3);
        PredIntraChroma(area.block(), area.top(), area.left(), 0xC0 | 3); // exercises the clip too
        // Compare with the unclipped formula.
        IntraArea fresh;
        // The copy is made for its neighbours; the predicted block that comes along with them is
        // overwritten by the next call.
        std::memcpy(fresh.buffer, area.buffer, sizeof fresh.buffer);
        PredIntra16x16(fresh.block(), fresh.top(), fresh.left(), 0xC0 | 3);
        // Takes coordinates relative to the block, as the standard writes them. For x = -1 and y =
        // -1 it reads one row above the left column, which is the corner; the last term of both
        // sums needs it.
        auto p = [&](int x, int y) { return x < 0 ? fresh.left()[y * kPitch] : fresh.top()[x]; };
        int h = 0, v = 0;
        for (int i = 0; i < 8; ++i) {
            h += (i + 1) * (p(8 + i, -1) - p(6 - i, -1));
            v += (i + 1) * (p(-1, 8 + i) - p(-1, 6 - i));
        }
        // With a dark top line and a bright left column, equal samples cancel and h is 0, while v
        // keeps just the pair that involves the corner: 8 * 255 = 2040. That gives c = (10200 +
        // 32) >> 6 = 159, a brightness rising downwards.
        const int a = 16 * (p(-1, 15) + p(15, -1)), b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(fresh.block()[y * kPitch + x], Clip((a + b * (x - 7) + c * (y - 7) + 16) >> 5));
    }
}

// Modes 3-8 from 8.3.1.2.4-9, with P(x, -1) and P(-1, y) as the standard writes them.
uint8_t Reference4x4(int mode, int x, int y, const int* top, const int* left, int corner)
{
    // Valid for positions on the border alone, with px or py equal to -1. Any other px with py >=
    // 0 would silently return a left sample.
    auto P = [&](int px, int py) { return py == -1 ? (px == -1 ? corner : top[px]) : left[py]; };
    switch (mode) {
    case 3:
        // At (3, 3) the general form would need top sample 8, which doesn't exist, so sample 7 is
        // counted three times instead.
        return x == 3 && y == 3 ? (P(6, -1) + 3 * P(7, -1) + 2) >> 2 : (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
    case 4:
        if (x > y) return (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
        if (x < y) return (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
        return (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
    case 5: {
        // Even z averages two samples and odd z filters three. z = -1 filters across the corner,
        // and lower values occur in column 0 at rows 2 and 3, where the filter runs down the left
        // column and at row 2 still includes the corner.
        const int z = 2 * x - y;
        if (z >= 0 && z % 2 == 0) return (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
        if (z >= 0) return (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
        if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
        return (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
    }
    case 6: {
        // This is mode 5 with x and y, and with them the top line and the left column, exchanged.
        // A change to one of the two cases needs the mirrored change in the other.
        const int z = 2 * y - x;
        if (z >= 0 && z % 2 == 0) return (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
        if (z >= 0) return (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
        if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
        return (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
    }
    case 7:
        // Even rows average two samples and odd rows filter three, moving one sample right every
        // two rows. The furthest read is top sample 6, at (3, 3), so this mode depends on the
        // top-right samples too.
        if (y == 0 || y == 2) return (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1;
        return (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
        // The tests for z must come in this order. At (1, 2), z is 5 and the general odd form
        // would read left sample 4, past the end, so left sample 3 is weighted by three instead;
        // beyond that point the block is flat.
        const int z = x + 2 * y;
        if (z > 5) return P(-1, 3);
        if (z == 5) return (P(-1, 2) + 3 * P(-1, 3) + 2) >> 2;
        if (z % 2 == 0) return (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
        return (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
    }
    }
}

TEST(H264Intra, Modes3To8MatchStandard)
{
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        for (int mode = 3; mode <= 8; ++mode) {
            for (const bool topRight : { false, true }) {
                IntraArea area;
                for (auto& b : area.buffer)
                    b = static_cast<uint8_t>(random());
                int top[8], left[4];
                // Without top-right samples, the reference repeats top sample 3 in places 4 to 7.
                // The buffer still holds random bytes there, so a predictor that reads them in
                // spite of the flag won't match.
                for (int i = 0; i < 8; ++i)
                    top[i] = area.top()[i < 4 || topRight ? i : 3];
                for (int i = 0; i < 4; ++i)
                    left[i] = area.left()[i * kPitch];
                const int corner = area.left()[-kPitch];
                // The lowest bit of the fourth argument tells the predictor whether top samples 4
                // to 7 may be used. It must agree with how top was built above.
                kIntra4x4PredictorTable[mode](area.block(), area.top(), area.left(), 0x110 | (topRight ? 1 : 0));
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        ASSERT_EQ(area.block()[y * kPitch + x], Reference4x4(mode, x, y, top, left, corner)) << mode;
            }
        }
    }
}

// Which blocks of an Intra_4x4 macroblock see their top-right samples, by running mode 3 with a
// top line whose samples 4-7 differ from sample 3.
TEST(H264Intra, TopRightAvailability)
{
    struct Case {
        uint32_t flags;
        // Each hex digit is one row of blocks, lowest digit first, with block 0 in its lowest bit.
        // 0x5757 gives blocks 0 to 2 in rows 0 and 2, and blocks 0 and 2 in rows 1 and 3; 0x575F
        // adds block 3 of row 0, whose top-right samples belong to the next macroblock above.
        uint16_t withTopRight; // bit 4r + k
    };
    // Last macroblock of a row: top available, top-right not.
    const Case cases[] = { { 0xC0, 0x5757 }, { 0x1C0, 0x575F } };
    for (const Case& c : cases) {
        uint8_t buffer[20 * kPitch];
        // Neighbouring samples differ by 37 modulo 256, so within a top line samples 4 to 7 always
        // differ from sample 3, which is what lets the two predictions be told apart.
        for (int i = 0; i < 20 * kPitch; ++i)
            buffer[i] = static_cast<uint8_t>(i * 37 + 11);
        uint8_t* luma = buffer + 4 * kPitch + 8;
        uint8_t modes[32];
        std::memset(modes, 3, sizeof modes);
        int16_t coefficients[256] = {};
        // A residual code word of 0 leaves the pure prediction in the picture, so it can be
        // compared directly with predictions made again afterwards.
        ReconstructIntra4x4Macroblock(luma, coefficients, c.flags, modes, 0, luma - kPitch, luma - 1);
        // Redo each block alone with both forms of the top line and see which one it matches.
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k) {
                // Repeating a block from the finished macroblock works because the samples above
                // it, and those above right where they count as available, were final before it
                // was predicted.
                uint8_t* dst = luma + 4 * kPitch * r + 4 * k;
                const uint8_t* top = dst - kPitch;
                uint8_t with[4 * kPitch], without[4 * kPitch];
                PredIntra4x4DiagonalDownLeft(with, top, dst - 1, 1);
                PredIntra4x4DiagonalDownLeft(without, top, dst - 1, 0);
                bool matchesWith = true, matchesWithout = true;
                for (int y = 0; y < 4; ++y) {
                    matchesWith &= std::memcmp(with + y * kPitch, dst + y * kPitch, 4) == 0;
                    matchesWithout &= std::memcmp(without + y * kPitch, dst + y * kPitch, 4) == 0;
                }
                const bool expected = (c.withTopRight >> (4 * r + k)) & 1;
                if (expected)
                    EXPECT_TRUE(matchesWith) << r << " " << k;
                else
                    EXPECT_TRUE(matchesWithout) << r << " " << k;
            }
        }
    }
}

// The Intra 4x4 reconstruction of the best x86 set and of the SSE2 one against the generic routine: random modes,
// every availability of the left, top and top-right neighbours, random residual codes (whole transforms, DC-only
// blocks and uncoded ones side by side) and coefficients up to the ends of their range, on random neighbours.
TEST(H264Intra, X86Reconstruct4x4EqualsGeneric)
{
    const auto [best, sse2] = MakeX86Sets();
    const H264DspTable& generic = H264GenericDsp();
    std::mt19937 random(17);
    for (const H264DspTable* x86 : { &best, &sse2 }) {
        for (int round = 0; round < 1500; ++round) {
            // The flags are the three bits 0x40, 0x80 and 0x100, so eight successive rounds go
            // through every mix of neighbours, and 24 rounds combine each mix with each
            // coefficient range.
            const uint32_t flags = (static_cast<uint32_t>(round) & 7) << 6;
            uint8_t modes[32];
            // Modes are drawn without regard to the flags, so one may ask for a neighbour marked
            // unavailable. The two routines have to agree in that case as well.
            for (uint8_t& mode : modes)
                mode = static_cast<uint8_t>(random() % 9);
            const int range = round % 3 == 0 ? 400 : round % 3 == 1 ? 4000 : 32767;
            std::vector<int16_t> coefficients(256);
            for (int16_t& c : coefficients)
                c = static_cast<int16_t>(std::uniform_int_distribution<int>(-range, range)(random));
            const uint32_t codes = static_cast<uint32_t>(random());
            // The macroblock one row and one column into the buffer, its top line running on to the top-right samples.
            std::vector<uint8_t> before(17 * kPitch);
            for (uint8_t& sample : before)
                sample = static_cast<uint8_t>(random());
            std::vector<uint8_t> a = before, b = before;
            const auto run = [&](const H264DspTable& table, std::vector<uint8_t>& buffer) {
                // The top and left pointers lead into the buffer being reconstructed. Later blocks
                // predict from the routine's own earlier output, so one wrong block can spread,
                // and the first differing sample need not lie in the block whose code or mode is
                // at fault.
                uint8_t* luma = buffer.data() + kPitch + 1;
                table.reconstructIntra4x4(luma, coefficients.data(), flags, modes, codes, luma - kPitch, luma - 1);
            };
            run(generic, a);
            run(*x86, b);
            ASSERT_EQ(a, b) << "flags " << std::hex << flags << " codes " << codes << (x86 == &sse2 ? " (SSE2)" : "");
        }
    }
}

// ---- motion compensation -----------------------------------------------------------------------

// 8.4.2.2.1 on a plane, directly from its equations.
struct ReferencePlane {
    const uint8_t* base;
    int pitch;
    int G(int x, int y) const { return base[y * pitch + x]; }
    // The unrounded six-tap sum. It reads from 2 samples before to 3 after the position, so blocks
    // must stay that far inside the plane. The weights add up to 32, which is why b and h round
    // with 16 and shift by 5.
    int b1(int x, int y) const { return G(x - 2, y) - 5 * G(x - 1, y) + 20 * G(x, y) + 20 * G(x + 1, y) - 5 * G(x + 2, y) + G(x + 3, y); }
    int h1(int x, int y) const { return G(x, y - 2) - 5 * G(x, y - 1) + 20 * G(x, y) + 20 * G(x, y + 1) - 5 * G(x, y + 2) + G(x, y + 3); }
    int b(int x, int y) const { return Clip((b1(x, y) + 16) >> 5); }
    int h(int x, int y) const { return Clip((h1(x, y) + 16) >> 5); }
    int j(int x, int y) const
    {
        // From the vertical intermediates this time; the standard says both give the same.
        const int j1 = h1(x - 2, y) - 5 * h1(x - 1, y) + 20 * h1(x, y) + 20 * h1(x + 1, y) - 5 * h1(x + 2, y) + h1(x + 3, y);
        // Two passes multiply the gain to 32 * 32 = 1024, hence 512 and a shift by 10. Rounding
        // once at the end matters: filtering the already clipped h values would give different
        // samples.
        return Clip((j1 + 512) >> 10);
    }
    int Sample(int xFrac, int yFrac, int x, int y) const
    {
        auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
        // The half samples on the far side of the cell: s is b one row down, m is h one column to
        // the right. Positions with a fraction of 3 average towards them.
        const int s = b(x, y + 1), m = h(x + 1, y);
        // Quarter positions average two samples that have been rounded and clipped already, so the
        // averaging must come last.
        switch (xFrac + 4 * yFrac) {
        case 0: return G(x, y);
        case 1: return avg(G(x, y), b(x, y));
        case 2: return b(x, y);
        case 3: return avg(b(x, y), G(x + 1, y));
        case 4: return avg(G(x, y), h(x, y));
        case 5: return avg(b(x, y), h(x, y));
        case 6: return avg(b(x, y), j(x, y));
        case 7: return avg(b(x, y), m);
        case 8: return h(x, y);
        case 9: return avg(h(x, y), j(x, y));
        case 10: return j(x, y);
        case 11: return avg(j(x, y), m);
        case 12: return avg(h(x, y), G(x, y + 1));
        case 13: return avg(h(x, y), s);
        case 14: return avg(j(x, y), s);
        default: return avg(m, s);
        }
    }
};

struct McBuffers {
    std::vector<uint8_t> source = std::vector<uint8_t>(64 * 64);
    // Not initialised by the constructor. A test has to fill it before calling an averaging
    // routine, which reads what is there.
    uint8_t destination[16 * kPitch];
    static constexpr int kPitchSource = 64;
    const uint8_t* At(int x, int y) const { return source.data() + y * kPitchSource + x; }
};

TEST(H264Motion, LumaPositionsMatchStandard)
{
    std::mt19937 random(5);
    McBuffers mc;
    for (int round = 0; round < 6; ++round) {
        // The first two rounds use just 0 and 255, which drives the filter sums to their extremes
        // and makes the clipping matter.
        for (auto& s : mc.source)
            s = static_cast<uint8_t>(round < 2 ? (random() & 1) * 255 : random());
        const ReferencePlane plane { mc.source.data(), McBuffers::kPitchSource };
        // The 16x16 table after the 64 routines of 4x4 and 8x8 units.
        for (int index = 0; index < 64 + 32; ++index) {
            // Bits 0 and 1 of the index are the horizontal fraction, bits 2 and 3 the vertical
            // one, bit 4 averages with the destination and bit 5 selects 8x8 units. Index 41 = 32
            // + 8 + 1 is an 8x8 copy at fractions (1, 2). The 16x16 table starts at 64, which
            // leaves the low five bits with the same meaning.
            const int size = index >= 64 ? 16 : index & 32 ? 8 : 4;
            const bool averaging = index & 16;
            const int ox = 8 + round, oy = 8 + round * 2;
            uint8_t before[16 * kPitch];
            for (auto& d : before)
                d = static_cast<uint8_t>(random());
            std::memcpy(mc.destination, before, sizeof before);
            const H264LumaMotionRoutine routine = index >= 64 ? kH264LumaMotion16x16Table[index - 64] : kH264LumaMotionTable[index];
            routine(mc.destination, mc.At(ox, oy), McBuffers::kPitchSource);
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const int p = plane.Sample(index & 3, (index >> 2) & 3, ox + x, oy + y);
                    const int expected = averaging ? (before[y * kPitch + x] + p + 1) >> 1 : p;
                    ASSERT_EQ(mc.destination[y * kPitch + x], expected) << index << " " << x << "," << y;
                }
            }
        }
    }
}

TEST(H264Motion, ChromaAndFullSample)
{
    std::mt19937 random(9);
    McBuffers mc;
    for (auto& s : mc.source)
        s = static_cast<uint8_t>(random());
    // 2x2: fraction 0 copies, (7,7) is the bilinear formula.
    kH264ChromaMotionTable[0](mc.destination, mc.At(5, 5), McBuffers::kPitchSource, 0);
    EXPECT_EQ(mc.destination[kPitch + 1], *mc.At(6, 6));
    // The fraction packs x in the low three bits and y in the next three, so 7 + 8 * 7 is the
    // largest value, 63.
    kH264ChromaMotionTable[0](mc.destination, mc.At(5, 5), McBuffers::kPitchSource, 7 + 8 * 7);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const int a = *mc.At(5 + x, 5 + y), b = *mc.At(6 + x, 5 + y), c = *mc.At(5 + x, 6 + y), d = *mc.At(6 + x, 6 + y);
            // With both fractions at 7, the weights are 1 * 1, 7 * 1, 1 * 7 and 7 * 7. They add up
            // to 64, which the shift by 6 divides out again.
            EXPECT_EQ(mc.destination[y * kPitch + x], (1 * a + 7 * b + 7 * c + 49 * d + 32) >> 6);
        }
    // Bi-predicted full-sample 16x16: copy, then average rounding up.
    H264DspTable dsp = H264GenericDsp();
    // PredictLumaPartitions is given no count, so the zeroed record after the two in use marks the
    // end of the list.
    MotionPartitionRecord records[3] = {};
    records[0] = { kH264LumaFull16x16, 8, 0, mc.At(4, 4), mc.At(4, 4), mc.At(4, 4), 0 };
    // This record averages onto what the first one has written, so the order of the two matters:
    // run the other way round, the copy would wipe out the average.
    records[1] = { kH264LumaFull16x16 | kH264LumaAverage, 9, 0, mc.At(20, 30), mc.At(20, 30), mc.At(20, 30), 0 };
    uint8_t work[16 * kPitch];
    PredictLumaPartitions(dsp, records, work, McBuffers::kPitchSource);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(work[y * kPitch + x], (*mc.At(4 + x, 4 + y) + *mc.At(20 + x, 30 + y) + 1) >> 1);
}

// A 16x8 partition: two 8x8 luma units side by side, and chroma 4x4 units side by side.
TEST(H264Motion, PartitionRecordsWalkTheirUnits)
{
    std::mt19937 random(17);
    McBuffers mc;
    for (auto& s : mc.source)
        s = static_cast<uint8_t>(random());
    const H264DspTable& dsp = H264GenericDsp();
    MotionPartitionRecord records[2] = {};
    // The low six bits are an index into the motion table: 0x20 for 8x8 units plus fractions (1,
    // 2), so 41. Bit 0x40 adds a second unit to the right, which the expected result draws with a
    // separate call 8 columns on.
    const uint8_t lumaType = 0x20 | 0x40 | (1 + 4 * 2);
    const uint8_t chromaType = 0x40 | 1 << 1;
    const uint32_t offset = 8 * kPitch;
    // The offset of 8 luma rows places the partition in the lower half of the macroblock. The
    // third field is the chroma fraction, x = 3 and y = 5.
    records[0] = { lumaType, chromaType, 3 + 8 * 5, mc.At(10, 12), mc.At(5, 40), mc.At(30, 40), offset };
    uint8_t work[30 * kPitch] = {};
    uint8_t expected[30 * kPitch] = {};
    PredictLumaPartitions(dsp, records, work, McBuffers::kPitchSource);
    PredictChromaPartitions(dsp, records, work + 16 * kPitch, McBuffers::kPitchSource);
    kH264LumaMotionTable[lumaType & 63](expected + offset, mc.At(10, 12), McBuffers::kPitchSource);
    kH264LumaMotionTable[lumaType & 63](expected + offset + 8, mc.At(18, 12), McBuffers::kPitchSource);
    // Chroma has half the height, so the luma offset is halved: 8 rows become 4. U and V share the
    // same rows, with V starting 16 columns to the right of U.
    uint8_t* u = expected + 16 * kPitch + offset / 2;
    for (int unit = 0; unit < 2; ++unit) {
        kH264ChromaMotionTable[2](u + 4 * unit, mc.At(5 + 4 * unit, 40), McBuffers::kPitchSource, 3 + 8 * 5);
        kH264ChromaMotionTable[2](u + 16 + 4 * unit, mc.At(30 + 4 * unit, 40), McBuffers::kPitchSource, 3 + 8 * 5);
    }
    // Both buffers start as zeros and are compared in full, so samples written outside the
    // partition show up too.
    EXPECT_EQ(0, std::memcmp(work, expected, sizeof work));
}

// Must return void, because the ASSERT macros leave the function with a plain return. That ends
// this call alone: the calling test still goes on to its next set.
void ExpectMotionEqualsGeneric(const H264DspTable& x86)
{
    const H264DspTable& generic = H264GenericDsp();
    std::mt19937 random(13);
    McBuffers mc;
    for (int round = 0; round < 8; ++round) {
        for (auto& s : mc.source)
            s = static_cast<uint8_t>(round & 1 ? random() : (random() & 1) * 255);
        for (int align = 0; align < 4; ++align) {
            // Four neighbouring start columns give the source pointer different alignments, which
            // vector loads must cope with. The distance of 16 from the edges leaves room for the
            // reach of the filters.
            const uint8_t* source = mc.At(16 + align, 16 + round);
            uint8_t before[16 * kPitch];
            for (auto& d : before)
                d = static_cast<uint8_t>(random());
            struct LumaTable {
                const char* name;
                const H264LumaMotionRoutine* ours;
                const H264LumaMotionRoutine* theirs;
                int count;
            };
            const LumaTable lumaTables[] = {
                { "luma", x86.lumaMotion, generic.lumaMotion, 64 },
                { "luma 16x16", x86.lumaMotion16x16, generic.lumaMotion16x16, 32 },
            };
            for (const LumaTable& table : lumaTables) {
                for (int index = 0; index < table.count; ++index) {
                    uint8_t a[16 * kPitch], b[16 * kPitch];
                    // Both copies are restored from before for each routine. The averaging entries
                    // read their destination, so leftovers of the previous index would enter the
                    // result.
                    std::memcpy(a, before, sizeof a);
                    std::memcpy(b, before, sizeof b);
                    table.theirs[index](a, source, McBuffers::kPitchSource);
                    table.ours[index](b, source, McBuffers::kPitchSource);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << table.name << " " << index << " align " << align;
                }
            }
            for (int index = 0; index < 6; ++index) {
                // All 64 pairs of x and y fractions are run, including those with a zero fraction,
                // which a vector routine may handle on a separate path.
                for (uint32_t fraction = 0; fraction < 64; ++fraction) {
                    uint8_t a[16 * kPitch], b[16 * kPitch];
                    std::memcpy(a, before, sizeof a);
                    std::memcpy(b, before, sizeof b);
                    generic.chromaMotion[index](a, source, McBuffers::kPitchSource, fraction);
                    x86.chromaMotion[index](b, source, McBuffers::kPitchSource, fraction);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "chroma " << index << " fraction " << fraction;
                    // Both planes at once, V from another part of the source.
                    const uint8_t* v = mc.At(align, 40 + round);
                    std::memcpy(a, before, sizeof a);
                    std::memcpy(b, before, sizeof b);
                    generic.chromaMotionPair[index](a, source, v, McBuffers::kPitchSource, fraction);
                    x86.chromaMotionPair[index](b, source, v, McBuffers::kPitchSource, fraction);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "chroma pair " << index << " fraction " << fraction;
                }
            }
            uint8_t a[16 * kPitch], b[16 * kPitch];
            std::memcpy(a, before, sizeof a);
            std::memcpy(b, before, sizeof b);
            generic.copyLuma16x16(a, source, McBuffers::kPitchSource);
            x86.copyLuma16x16(b, source, McBuffers::kPitchSource);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
            std::memcpy(a, before, sizeof a);
            std::memcpy(b, before, sizeof b);
            generic.averageLuma16x16(a, source, McBuffers::kPitchSource);
            x86.averageLuma16x16(b, source, McBuffers::kPitchSource);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
        }
    }
}

// The x86 routines the processor gets, and those of a processor with SSE2 alone.
TEST(H264Motion, X86EntriesEqualGeneric)
{
    const auto [best, sse2] = MakeX86Sets();
    ExpectMotionEqualsGeneric(best);
    ExpectMotionEqualsGeneric(sse2);
}

// Weighted bi-prediction: every block width and height (and six rows, which the four-row form leaves two of),
// the extreme implicit weights, where 16-bit lanes would overflow or a weight leaves a signed byte, and a pair
// that does not add up to 64, on samples at both ends of the range; in place in the work buffer and into a
// picture of another pitch from sources of either pitch; the best x86 set and the SSE2 one.
TEST(H264Motion, X86WeightEqualsGeneric)
{
    const auto [best, sse2] = MakeX86Sets();
    const H264DspTable& generic = H264GenericDsp();
    ASSERT_NE(best.weightBlock, generic.weightBlock);
    std::mt19937 random(21);
    for (const H264DspTable* x86 : { &best, &sse2 }) {
        // Every pair but the last adds up to 64. Both orders of the lopsided weights appear, so a
        // routine that exchanged the two sources would be noticed.
        for (const auto& [w0, w1] : { std::pair { 128, -64 }, { 65, -1 }, { 64, 0 }, { 43, 21 }, { 21, 43 }, { 0, 64 },
                 { -63, 127 }, { -64, 128 }, { 40, 30 } }) {
            for (const int32_t width : { 2, 4, 8, 16 }) {
                for (const int32_t height : { width, 2 * width, 6 }) {
                    uint8_t other[32 * kPitch], before[32 * kPitch];
                    for (int i = 0; i < 32 * kPitch; ++i) {
                        // The two sources use different bits of i, so four successive samples
                        // cover each combination of a random value and an extreme one in either
                        // source.
                        other[i] = static_cast<uint8_t>(i & 1 ? random() : (random() & 1) * 255);
                        before[i] = static_cast<uint8_t>(i & 2 ? random() : (random() & 1) * 255);
                    }
                    // In place, as the work buffer takes it, and into a picture of another pitch.
                    uint8_t a[32 * kPitch], b[32 * kPitch];
                    std::memcpy(a, before, sizeof a);
                    std::memcpy(b, before, sizeof b);
                    // The second source is the destination itself. A routine therefore has to read
                    // a group of samples before it writes over them.
                    generic.weightBlock(a + 2, kPitch, other + 2, a + 2, kPitch, width, height, w0, w1);
                    x86->weightBlock(b + 2, kPitch, other + 2, b + 2, kPitch, width, height, w0, w1);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a))
                        << "w0 " << w0 << " w1 " << w1 << " width " << width << " height " << height << (x86 == &sse2 ? " (SSE2)" : "");
                    // Into a picture of another pitch, from the work buffer's rows or from pictures' rows (every
                    // other row of the sources here, an even count as many as they hold).
                    for (const intptr_t sourcePitch : { intptr_t { kPitch }, intptr_t { 2 * kPitch } }) {
                        constexpr intptr_t kPicturePitch = 3 * kPitch + 8;
                        // At double pitch the 32 source rows hold 16 usable ones, so taller blocks
                        // are cut to 14 rows to stay inside the buffers.
                        const int32_t rows = sourcePitch == kPitch ? height : std::min(height, 14);
                        uint8_t c[32 * kPicturePitch], d[32 * kPicturePitch];
                        // The same filler in both pictures makes the untouched bytes equal, so any
                        // write outside the block stands out in the full comparison.
                        std::memset(c, 0x5A, sizeof c);
                        std::memset(d, 0x5A, sizeof d);
                        generic.weightBlock(c + 3, kPicturePitch, other + 2, before + 2, sourcePitch, width, rows, w0, w1);
                        x86->weightBlock(d + 3, kPicturePitch, other + 2, before + 2, sourcePitch, width, rows, w0, w1);
                        ASSERT_EQ(0, std::memcmp(c, d, sizeof c)) << "into a picture: w0 " << w0 << " w1 " << w1 << " width " << width
                                                                  << " rows " << rows << " source pitch " << sourcePitch
                                                                  << (x86 == &sse2 ? " (SSE2)" : "");
                    }
                }
            }
        }
    }
}

// ---- deblocking edge filters ---------------------------------------------------------------------

constexpr int kEdgeStride = 40;
// Four rows lie above the 16 luma rows and four below. The strong luma filter reads four samples
// on each side of an edge, so the first horizontal edge needs exactly the rows above.
constexpr int kEdgeRows = 24;
constexpr intptr_t kEdgeLumaAt = 4 * kEdgeStride + 8;
// U at column 6 and V at column 22 of the same rows.
constexpr intptr_t kEdgeUAt = 4 * kEdgeStride + 6;
constexpr intptr_t kEdgeVAt = kEdgeUAt + 16;

// The edges of a whole macroblock in each direction, luma and chroma, against the generic edge by edge: every
// mix of skipped, normal and strong edges on the samples `fill(samples, trial)` gives, each edge's output feeding
// the next. Trial t filters luma where bit 0 is set, vertical edges where bit 1 is. Samples outside the
// macroblock's columns (vertical edges) or rows (horizontal ones) -3 .. 15 (luma) or -1 .. 7 (chroma) must stay.
template<typename Fill>
void ExpectMacroblockEdgesEqualGeneric(std::mt19937& random, Fill fill)
{
    const auto [best, sse2] = MakeX86Sets();
    const H264DspTable& generic = H264GenericDsp();
    ASSERT_NE(best.filterLumaVerticalEdges, generic.filterLumaVerticalEdges);
    ASSERT_NE(best.filterChromaVerticalEdges, generic.filterChromaVerticalEdges);
    ASSERT_NE(best.filterLumaHorizontalEdges, generic.filterLumaHorizontalEdges);
    ASSERT_NE(best.filterChromaHorizontalEdges, generic.filterChromaHorizontalEdges);
    for (const H264DspTable* x86 : { &best, &sse2 }) {
        for (int trial = 0; trial < 6000; ++trial) {
            std::vector<uint8_t> a(kEdgeStride * kEdgeRows);
            // fill normally draws from the same generator as the edge parameters below. Moving
            // this call, or adding a draw to it, changes every later trial.
            fill(a, trial);
            std::vector<uint8_t> b = a;
            H264EdgeStep steps[4];
            // Every fourth trial filters the first edge alone, which the x86 routines take apart.
            const bool firstAlone = (trial & 12) == 0;
            for (H264EdgeStep& step : steps) {
                // The ranges follow the standard's tables: alpha up to 255, beta up to 18 and tc0
                // up to 25. The tc0 draw also includes -1, one below the smallest value in those
                // tables.
                step.alpha = static_cast<int32_t>(random() % 256);
                step.beta = static_cast<int32_t>(random() % 19);
                for (int8_t& value : step.tc0)
                    value = static_cast<int8_t>(static_cast<int>(random() % 27) - 1);
                step.kind = static_cast<H264EdgeKind>(random() % 3);
                // Trials 0 to 3 of every 16 keep just the first edge. Those four go through both
                // planes and both directions, since these are chosen by the two lowest bits.
                if (firstAlone && &step != steps)
                    step.kind = kH264EdgeSkipped;
            }
            const bool luma = trial & 1;
            const bool vertical = trial & 2;
            if (luma) {
                const auto ours = vertical ? x86->filterLumaVerticalEdges : x86->filterLumaHorizontalEdges;
                const auto theirs = vertical ? generic.filterLumaVerticalEdges : generic.filterLumaHorizontalEdges;
                // The x86 routine works on a and the generic one on b, the other way round from
                // the tests above; keep that in mind when reading the values of a failed
                // comparison.
                ours(a.data() + kEdgeLumaAt, kEdgeStride, steps);
                theirs(b.data() + kEdgeLumaAt, kEdgeStride, steps);
            } else {
                const auto ours = vertical ? x86->filterChromaVerticalEdges : x86->filterChromaHorizontalEdges;
                const auto theirs = vertical ? generic.filterChromaVerticalEdges : generic.filterChromaHorizontalEdges;
                // U and V are filtered in one call with the same four steps, unlike luma, which
                // takes a single pointer.
                ours(a.data() + kEdgeUAt, a.data() + kEdgeVAt, kEdgeStride, steps);
                theirs(b.data() + kEdgeUAt, b.data() + kEdgeVAt, kEdgeStride, steps);
            }
            ASSERT_EQ(a, b) << (luma ? "luma" : "chroma") << (vertical ? " vertical" : " horizontal") << " trial " << trial
                            << (x86 == &sse2 ? " (SSE2)" : "") << " kinds " << int(steps[0].kind) << int(steps[1].kind)
                            << int(steps[2].kind) << int(steps[3].kind);
        }
    }
}

// Samples that vary little around a base per macroblock, so that the filters act often.
TEST(H264Deblock, X86MacroblockEdgesEqualGeneric)
{
    std::mt19937 random(11);
    ExpectMacroblockEdgesEqualGeneric(random, [&](std::vector<uint8_t>& samples, int) {
        const int spread = 1 + static_cast<int>(random() % 24);
        const int base = static_cast<int>(random() % 256);
        // The remainder minus spread lies in -spread to spread: a spread of 24 draws 0 to 48 and
        // shifts it to -24 to 24. Near the ends of the range the clip flattens part of the noise.
        for (uint8_t& sample : samples)
            sample = static_cast<uint8_t>(Clip(base + static_cast<int>(random() % (2 * spread + 1)) - spread));
    });
}

// Blocks of four samples across the edges alternating between two levels, each with a little noise: steps of any
// height across every edge, which a large alpha lets filter, up to the ends of the range.
TEST(H264Deblock, X86MacroblockEdgesEqualGenericAcrossSteps)
{
    std::mt19937 random(12);
    ExpectMacroblockEdgesEqualGeneric(random, [&](std::vector<uint8_t>& samples, int trial) {
        const bool luma = trial & 1;
        const bool vertical = trial & 2;
        const int spread = static_cast<int>(random() % 10);
        // Half the levels near either end of the range, where the sums are largest.
        auto level = [&]() {
            const int anywhere = static_cast<int>(random() % 256);
            const int nearEnd = static_cast<int>(random() % 16);
            // One level in two may lie anywhere, one in four lies in 0 to 15 and one in four in
            // 240 to 255.
            return random() % 2 != 0 ? anywhere : random() % 2 != 0 ? nearEnd : 255 - nearEnd;
        };
        const int levels[2] = { level(), level() };
        for (int y = 0; y < kEdgeRows; ++y) {
            for (int x = 0; x < kEdgeStride; ++x) {
                // Luma edges lie at columns 8 + 4 e, chroma ones at 6 + 4 e (U) and 22 + 4 e (V), all at rows 4 + 4 e.
                const int block = vertical ? (luma ? x : x + 2) >> 2 : y >> 2;
                // The parity of block flips exactly at an edge, so the two sides get different
                // levels. For chroma, column 5 gives 7 >> 2 = 1 and column 6 gives 8 >> 2 = 2;
                // without the added 2 the steps would fall between the edges.
                samples[y * kEdgeStride + x] =
                    static_cast<uint8_t>(Clip(levels[block & 1] + static_cast<int>(random() % (2 * spread + 1)) - spread));
            }
        }
    });
}

} // namespace
} // namespace quellar
