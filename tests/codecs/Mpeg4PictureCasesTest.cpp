/*
 * Checks the decoder's picture layer in two ways: whole fixture streams run through
 * DecodeMpeg4Frame, and single routines (skipped runs, vector prediction, motion averaging,
 * concealment, transforms) called on a core set up by hand. Tests of the second kind that touch
 * macroblock records or frame sets allocate the tables and attach buffers first, since no header
 * has done it for them. Pictures are compared one macroblock at a time through MacroblockOf, or
 * with their borders through FrameArea. Exact equality is demanded for copies, concealment and the
 * plain/SIMD pairs; comparisons with stored reference pictures allow a small difference. Where a
 * damaged or shortened picture is needed, MacroblockEnds first records where the macroblocks of
 * the intact one end, and the cut or damage is placed from those bit positions.
 */
#include "Mpeg4PictureHarness.h"

#include "codecs/mpeg4/Mpeg4Headers.h"
#include "codecs/mpeg4/Mpeg4Idct.h"
#include "codecs/mpeg4/Mpeg4MacroblockCodes.h"
#include "codecs/mpeg4/Mpeg4Macroblocks.h"
#include "codecs/mpeg4/Mpeg4Reconstruction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <random>

namespace quellar {
namespace {

using test::BitWriter;
using test::LoadMpeg4Fixture;
using test::Mpeg4TestDecoder;

// The macroblock (luma 16x16, chroma 8x8 twice) of a picture cut out as planar 4:2:0.
std::vector<uint8_t> MacroblockOf(const std::vector<uint8_t>& yuv, int32_t width, int32_t height, int32_t index)
{
    // The index counts in raster order. At width 128 there are 8 macroblocks to a row, so index 10
    // gives x = 2, y = 1 and luma from row 16, column 32. The width must be a multiple of 16 for
    // this to address whole macroblocks.
    const int32_t mbw = width / 16;
    const int32_t x = index % mbw;
    const int32_t y = index / mbw;
    std::vector<uint8_t> out;
    // Luma rows go in first, then U, then V: 256 + 64 + 64 = 384 bytes, the size the callers use
    // when they build an expected macroblock.
    for (int32_t r = 0; r < 16; ++r)
        out.insert(out.end(), yuv.begin() + (16 * y + r) * width + 16 * x, yuv.begin() + (16 * y + r) * width + 16 * x + 16);
    for (int plane = 0; plane < 2; ++plane) {
        // Start of the chroma plane. For 128x96 the luma takes 12288 bytes and a chroma plane
        // 3072, so U starts at 12288 and V at 15360.
        const size_t base = size_t(width * height) + size_t(plane) * size_t(width * height / 4);
        for (int32_t r = 0; r < 8; ++r) {
            // Chroma rows are width / 2 apart and a macroblock covers 8x8 of them, so both the
            // step and the pitch are half those of luma.
            const size_t at = base + size_t((8 * y + r) * (width / 2) + 8 * x);
            out.insert(out.end(), yuv.begin() + long(at), yuv.begin() + long(at + 8));
        }
    }
    return out;
}

// The whole frame area of a buffer, borders included, slack excluded.
std::vector<uint8_t> FrameArea(const test::FrameBuffer& buffer, int32_t width, int32_t height)
{
    // The cast is there to call Data() on a const buffer; the bytes are read and copied out, so
    // the buffer stays as it was.
    auto* data = const_cast<test::FrameBuffer&>(buffer).Data();
    return std::vector<uint8_t>(data, data + Mpeg4FrameBytes(width, height));
}

// ---- Exact copies --------------------------------------------------------------------------------

TEST(Mpeg4Copies, AllSkippedPictureIsItsReference)
{
    const auto fixture = LoadMpeg4Fixture("m4v_static");
    const auto map = test::LoadMacroblockMap("m4v_static");
    Mpeg4TestDecoder decoder(test::FourccOf("MP4V"));
    std::shared_ptr<test::DecodedPicture> previous;
    int32_t allSkipped = 0;
    for (const auto& packet : fixture.packets) {
        ASSERT_EQ(decoder.Decode(packet.data(), int32_t(packet.size())), 0);
        const auto& current = decoder.Last();
        // Starts from the picture type and stays true while the macroblock labels end in 'S'; one
        // coded macroblock is enough to rule the picture out.
        bool skipped = current->type == PictureTypeP;
        for (const auto& mb : current->macroblocks)
            skipped = skipped && mb.back() == 'S';
        // The branch dereferences previous, which is null until one packet has been decoded. The
        // stream therefore has to open with a picture that is not a fully skipped P.
        if (skipped) {
            ++allSkipped;
            // Borders are compared too: a later picture may predict from them, so a copy of the
            // visible samples alone would not do.
            EXPECT_EQ(FrameArea(*current->buffer, 128, 96), FrameArea(*previous->buffer, 128, 96));
        }
        previous = current;
    }
    // Guards against an empty pass: if the stream held no fully skipped pictures, the comparison
    // above would not run at all.
    EXPECT_GE(allSkipped, 3);
}

// Copies chosen macroblocks from a random reference into a fresh buffer. The expected values rely
// on a new FrameBuffer being filled with 0x80, so a macroblock that was not asked for must still
// show that value.
TEST(Mpeg4Copies, SkippedRunsCopyTheirMacroblocksAndNothingElse)
{
    // Runs of one, two and three macroblocks, one that ends a row, one over a row end (two runs), and
    // a whole row.
    const std::vector<int32_t> skipped = { 0, 2, 3, 5, 6, 7, 15, 16, 24, 25, 26, 27, 28, 29, 30, 31, 40, 47 };
    test::ScopedMpeg4Core scoped(128, 96);
    Mpeg4DecoderCore& core = scoped.core;
    test::FrameBuffer reference(128, 96);
    test::FrameBuffer current(128, 96);
    // A fixed seed keeps the samples the same from run to run, so a failure can be repeated.
    std::mt19937 random(7);
    for (size_t i = 0; i < reference.Size(); ++i)
        reference.Data()[i] = uint8_t(random());
    ASSERT_EQ(AllocMacroblockTables(core, 128, 96), 0);
    core.tablesAllocated = true; // freed with the core
    // The first buffer becomes set A, the picture being written; the second becomes set B, its
    // past reference.
    SetFrameBuffers(core, current.Data(), reference.Data(), nullptr);
    {
        // Source set first, destination second. The inner scope ends the object before the buffers
        // are compared, so a run still pending when the loop stops has been dealt with by then.
        SkippedRun run(core.picture.sets[FrameSetB], core.picture.sets[FrameSetA]);
        // Eight macroblocks to a row: 15 becomes column 7 of row 1 and 16 becomes column 0 of row
        // 2. They follow each other in the list but are not neighbours in memory, so they can't be
        // one copy.
        for (const int32_t i : skipped)
            run.Add(i % 8, i / 8);
    }
    const auto copied = current.Picture();
    const auto original = reference.Picture();
    for (int32_t i = 0; i < 48; ++i) {
        const bool copy = std::find(skipped.begin(), skipped.end(), i) != skipped.end();
        EXPECT_EQ(MacroblockOf(copied, 128, 96, i), copy ? MacroblockOf(original, 128, 96, i) : std::vector<uint8_t>(384, 0x80))
            << "macroblock " << i;
    }
    // Borders and slack are left as they were.
    const auto changed = std::count_if(current.Data(), current.Data() + current.Size(), [](uint8_t v) { return v != 0x80; });
    // An upper bound, not an exact count: a copied random byte may itself be 0x80 and then doesn't
    // count as changed. With 18 macroblocks the limit is 6912; more than that means something
    // outside them was written.
    EXPECT_LE(size_t(changed), skipped.size() * 384);
}

TEST(Mpeg4Copies, NotCodedVopRepeatsThePreviousPictureOnce)
{
    const auto fixture = LoadMpeg4Fixture("m4v_base");
    Mpeg4TestDecoder decoder(test::FourccOf("MP4V"));
    ASSERT_EQ(decoder.Decode(fixture.packets[0].data(), int32_t(fixture.packets[0].size())), 0);
    // Held by value so that the first picture's buffer, used as the reference below, stays alive.
    const auto intra = decoder.Last();
    Mpeg4DecoderCore& core = decoder.Core();

    BitWriter w;
    // A hand-written P-VOP whose coded flag is 0: it has a time but no macroblock data.
    test::WriteVop(w, { .codingType = 1, .coded = 0 });
    w.AlignWithZeros();
    w.PutBytes("\0\0\0\0");
    std::vector<uint8_t> vop = w.Bytes();

    test::FrameBuffer repeat(176, 144);
    // Fills the target with a recognisable value, so that a decoder that returned 0 without
    // copying would be caught.
    std::memset(repeat.Data(), 0x55, repeat.Size());
    SetFrameBuffers(core, repeat.Data(), intra->buffer->Data(), nullptr);
    int32_t length = int32_t(vop.size());
    // The last argument, 1, asks for the picture and not just its header. The expected result
    // covers the borders as well, since the repeat can serve as a reference itself.
    ASSERT_EQ(DecodeMpeg4Frame(core, vop.data(), &length, 1), 0);
    EXPECT_EQ(FrameArea(repeat, 176, 144), FrameArea(*intra->buffer, 176, 144));

    // The same time again: set A is left alone.
    test::FrameBuffer untouched(176, 144);
    std::memset(untouched.Data(), 0x55, untouched.Size());
    // The first repeat is now the reference, and the same bytes are decoded again, so the time has
    // not advanced. The call still returns 0, but the 0x55 filling must survive.
    SetFrameBuffers(core, untouched.Data(), repeat.Data(), nullptr);
    // The length is passed by address and can come back changed, so it is set again before each
    // call.
    length = int32_t(vop.size());
    ASSERT_EQ(DecodeMpeg4Frame(core, vop.data(), &length, 1), 0);
    EXPECT_EQ(FrameArea(untouched, 176, 144), std::vector<uint8_t>(Mpeg4FrameBytes(176, 144), 0x55));
}

TEST(Mpeg4Copies, BMacroblockOverSkippedColocatedIsForwardCopy)
{
    const auto fixture = LoadMpeg4Fixture("m4v_bf2");
    Mpeg4TestDecoder decoder(test::FourccOf("MP4V"));
    std::shared_ptr<test::DecodedPicture> older;
    std::shared_ptr<test::DecodedPicture> newer;
    int32_t copies = 0;
    bool afterRounding1 = false;
    for (const auto& packet : fixture.packets) {
        ASSERT_EQ(decoder.Decode(packet.data(), int32_t(packet.size())), 0);
        const auto& current = decoder.Last();
        // The B-VOPs keep the last P-VOP's rounding type but predict with rounding 0; the pictures
        // checks against ffmpeg show it for the B-VOPs behind a P-VOP with rounding 1.
        afterRounding1 = afterRounding1 || (current->type == PictureTypeB && decoder.Core().stream.vopRoundingType == 1);
        // Non-B pictures move the window of two references along. When a B picture arrives in
        // coded order, newer is its future reference and older its past one; two references must
        // have been decoded by then, or older would be null.
        if (current->type != PictureTypeB) {
            older = newer;
            newer = current;
            continue;
        }
        // The records belong to the core and are reused by the next picture, so they are read
        // right after this decode.
        const Mpeg4MacroblockTables& tables = decoder.Core().tables;
        // The forward reference without its borders, in the same planar layout as current->yuv, so
        // one index addresses the same macroblock in both.
        const auto past = older->buffer->Picture();
        for (int32_t i = 0; i < tables.mbCount; ++i) {
            if (tables.records[i].notCoded == 0)
                continue;
            ++copies;
            EXPECT_EQ(current->macroblocks[size_t(i)].back(), 'S');
            // Equality is exact: a copy with a zero vector involves no interpolation, so no
            // rounding difference is possible.
            EXPECT_EQ(MacroblockOf(current->yuv, 128, 96, i), MacroblockOf(past, 128, 96, i)) << "macroblock " << i;
        }
    }
    // Both counters show that the stream really exercised the cases: enough copied macroblocks,
    // and at least one B picture decoded while the kept rounding type was 1.
    EXPECT_GT(copies, 20);
    EXPECT_TRUE(afterRounding1);
}

TEST(Mpeg4Copies, BDistances)
{
    struct Case {
        int64_t time, previous, last;
        int32_t trb, trd;
    };
    // In the plain case trb = 15 - 10 = 5 and trd = 20 - 10 = 10. A trb below 1 is raised to 1, as
    // for time 8, where the difference is -2. If trd is then not greater than trb, the pair
    // becomes 1 and 2: time 25 gives 15 against 10. So trd stays positive and above trb in these
    // cases, which matters for a value that scales vectors as a divisor.
    const Case cases[] = {
        { 15, 10, 20, 5, 10 },
        { 8, 10, 20, 1, 10 },  // not after the previous reference
        { 10, 10, 20, 1, 10 },
        { 12, 10, 10, 1, 2 },  // equal reference times
        { 10, 10, 10, 1, 2 },
        { 25, 10, 20, 1, 2 },  // TRD <= TRB
    };
    for (const Case& c : cases) {
        const auto d = ComputeBDistances(c.time, c.previous, c.last);
        EXPECT_EQ(d.trb, c.trb) << c.time << " " << c.previous << " " << c.last;
        EXPECT_EQ(d.trd, c.trd) << c.time << " " << c.previous << " " << c.last;
    }
}

// ---- Vectors -------------------------------------------------------------------------------------

TEST(Mpeg4Vectors, MotionCodesArePrefixFreeAndDecode)
{
    // Comparing over the length of a finds a when it is a prefix of b; the two loops try both
    // orders. Entries are told apart by address, so two entries with the same bits would also
    // fail.
    for (const auto& a : kMotionCodes) {
        for (const auto& b : kMotionCodes) {
            if (&a != &b) {
                EXPECT_NE(std::strncmp(a.bits, b.bits, std::strlen(a.bits)), 0) << a.bits << " " << b.bits;
            }
        }
    }
    // Every code with both signs, f_code 1 and 3 (two residual bits 10).
    for (const int32_t fcode : { 1, 3 }) {
        // Builds the bits of a vector by hand, the same code for both components, and checks the
        // values and the number of bits used.
        for (const auto& code : kMotionCodes) {
            for (const int sign : { 0, 1 }) {
                // The zero code carries no sign bit, so there is no second form of it to test.
                if (code.value == 0 && sign == 1)
                    continue;
                BitWriter w;
                for (int component = 0; component < 2; ++component) {
                    w.PutPattern(code.bits);
                    // Order in the stream: code, sign, then f_code - 1 residual bits. For f_code 3
                    // the residual is written as 10, which is 2; for f_code 1 there is none.
                    if (code.value != 0) {
                        w.Put(uint32_t(sign), 1);
                        if (fcode > 1)
                            w.Put(2, fcode - 1);
                    }
                }
                // Ones after the vector give the reader bits to look ahead into. They make up the
                // 32 that the position check takes off again.
                w.PutBytes("\xff\xff\xff\xff");
                test::ScopedMpeg4Core scoped;
                scoped.core.reader.Init(w.Bytes().data(), int32_t(w.Bytes().size()));
                // Starts at a value none of the codes yields here, so a component that was left
                // unwritten shows up, even for the zero code.
                int32_t x = 99;
                int32_t y = 99;
                ASSERT_EQ(ReadMotionVectorDelta(scoped.core, x, y, fcode), 0);
                // The code gives the coarse step and the residual the place within it. Value 3 at
                // f_code 3 is (2 << 2) + 2 + 1 = 11; at f_code 1 it is 2 + 0 + 1 = 3, the value
                // itself.
                const int32_t magnitude = code.value == 0 ? 0 : ((code.value - 1) << (fcode - 1)) + (fcode > 1 ? 2 : 0) + 1;
                EXPECT_EQ(x, sign != 0 ? -magnitude : magnitude) << code.bits;
                EXPECT_EQ(y, x);
                // Reading one bit too many or too few would leave the vector right but shift
                // everything after it, so the position is checked as well.
                EXPECT_EQ(scoped.core.reader.BitPosition(), int64_t(w.BitCount() - 32));
            }
        }
    }
    // Twelve bits below 2 start no code.
    BitWriter w;
    w.Put(1, 12);
    w.PutBytes("\xff\xff\xff");
    test::ScopedMpeg4Core scoped;
    scoped.core.reader.Init(w.Bytes().data(), int32_t(w.Bytes().size()));
    int32_t x = 0;
    int32_t y = 0;
    // An unmatched code has its own negative result, which a caller can tell from a decoded zero
    // vector.
    EXPECT_EQ(ReadMotionVectorDelta(scoped.core, x, y, 1), -5);
}

TEST(Mpeg4Vectors, WrapKeepsComponentsInRange)
{
    struct Case {
        int32_t prediction, difference, fcode, expected;
    };
    const Case cases[] = {
        { 30, 5, 1, -29 },   // 35 >= 32: minus 64
        { -30, -5, 1, 29 },  // -35 < -32: plus 64
        { 31, 0, 1, 31 },
        { -32, 0, 1, -32 },
        { 20, 12, 1, -32 },  // 32 is out of -32..31
        { 60, 10, 2, -58 },  // r = 64
        { -64, 0, 2, -64 },
        { 1000, 100, 7, 1100 }, // r = 2048
    };
    for (const Case& c : cases) {
        // The range is -r to r - 1 with r = 16 << f_code, and a sum outside it is moved by 2r. At
        // f_code 2, 60 + 10 = 70 is not below 64, so it becomes 70 - 128 = -58. The y component
        // stays at zero throughout.
        const Mpeg4Vector v = WrapMotionVector({ c.prediction, 0 }, c.difference, 0, c.fcode);
        EXPECT_EQ(v.x, c.expected) << c.prediction << " + " << c.difference << " at f_code " << c.fcode;
        EXPECT_GE(v.x, -(16 << c.fcode));
        EXPECT_LT(v.x, 16 << c.fcode);
    }
}

TEST(Mpeg4Vectors, FourVectorChromaRounding)
{
    // Indexed by the remainder of the sum of four vectors divided by 16. A sum of 30 gives 2 * 1 +
    // table[14] = 4; a sum of -20 gives -(2 * 1 + table[4]) = -3. The sign is taken off first, so
    // the rounding is the same in both directions.
    const int32_t table[16] = { 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2 };
    for (int32_t sum = -200; sum <= 200; ++sum) {
        const int32_t magnitude = std::abs(sum);
        const int32_t expected = (sum < 0 ? -1 : 1) * (2 * (magnitude / 16) + table[magnitude % 16]);
        EXPECT_EQ(ChromaFromSum(sum), expected) << sum;
    }
    // One vector: half of the luma vector, a fraction kept as a half sample.
    const int32_t luma[] = { -5, -4, -3, -1, 0, 1, 2, 3, 6, 7 };
    // The expected values match a halving that rounds down and then sets the lowest bit if the
    // luma value was odd: 3 gives 1, -3 gives -2 and then -1, -5 stays at -3. Negative values are
    // listed because a division that rounds towards zero would give -2 for -5.
    const int32_t chroma[] = { -3, -2, -1, -1, 0, 1, 1, 1, 3, 3 };
    for (size_t i = 0; i < std::size(luma); ++i)
        EXPECT_EQ(ChromaFromLuma(luma[i]), chroma[i]) << luma[i];
}

TEST(Mpeg4Vectors, ClippedForPredictionStoredUnclipped)
{
    test::ScopedMpeg4Core scoped(128, 96);
    Mpeg4DecoderCore& core = scoped.core;
    ASSERT_EQ(AllocMacroblockTables(core, 128, 96), 0);
    core.tablesAllocated = true; // freed with the core
    // The right and bottom limits come from these two fields, which are filled in by hand because
    // no picture is decoded here.
    core.picture.edgeWidth = 128;
    core.picture.edgeHeight = 96;
    // Macroblock 0 points 50 samples left and 40 up, far beyond the 16-sample border.
    const PredictionVectors clipped = OneVectorPrediction(core, 0, 0, { -100, -80 });
    // Vectors are in half samples, so -100 is 50 samples and the limit of -32 is the 16 samples of
    // the border. The chroma vector follows the clipped luma: -16, not -50.
    EXPECT_EQ(clipped.luma[0].x, -32);
    EXPECT_EQ(clipped.luma[0].y, -32);
    EXPECT_EQ(clipped.chroma.x, -16);
    // Bottom right: at most 16 samples beyond the picture.
    const PredictionVectors far = OneVectorPrediction(core, 7, 5, { 500, 500 });
    // Macroblock column 7 starts at 112, so 16 samples, or 32 half samples, bring its left edge to
    // the picture's right edge. The block then lies wholly in the border and still reads valid
    // memory.
    EXPECT_EQ(far.luma[0].x, 2 * (128 - 16 * 7));
    EXPECT_EQ(far.luma[0].y, 2 * (96 - 16 * 5));
    const Mpeg4Vector four[4] = { { -200, 0 }, { -200, 0 }, { -200, 0 }, { -200, 0 } };
    const PredictionVectors blocks = FourVectorPrediction(core, 0, 0, four);
    // The limit applies to each 8x8 block's own position: block 1 starts 8 samples further right
    // than block 0, so it may go 24 samples left, or -48. Chroma has a limit as well: the four
    // vectors sum to -800, which ChromaFromSum would turn into -100, yet -16 is expected.
    EXPECT_EQ(blocks.luma[0].x, -32);
    EXPECT_EQ(blocks.luma[1].x, -48);
    EXPECT_EQ(blocks.chroma.x, -16);

    // The next macroblock predicts from the stored, unclipped vector.
    for (auto& v : core.tables.records[0].vectors) {
        // Stands in for a decoded macroblock 0, with the same vector in its four blocks.
        v[0] = -100;
        v[1] = -80;
    }
    // A neighbour counts for prediction when its record is marked available; without this the
    // prediction below would not see the vector.
    core.tables.records[0].available = 1;
    // In the first row the left neighbour is the sole one, so its vector is the prediction itself,
    // whether or not video packet limits are taken into account. Storing the clipped vector would
    // make this and later predictions drift from the encoder's.
    for (const bool withPackets : { false, true }) {
        Mpeg4MacroblockRecord& next = core.tables.records[1];
        PredictMotionVector(core, next, 1, 0, withPackets);
        EXPECT_EQ(next.vectors[0][0], -100);
        EXPECT_EQ(next.vectors[0][1], -80);
    }
}

TEST(Mpeg4Vectors, GobRowPredictsFromTheLeftOnly)
{
    test::ScopedMpeg4Core scoped(128, 96);
    Mpeg4DecoderCore& core = scoped.core;
    ASSERT_EQ(AllocMacroblockTables(core, 128, 96), 0);
    core.tablesAllocated = true; // freed with the core
    // Gives a record one vector in its four blocks and marks it as a usable neighbour.
    auto set = [&](int32_t index, int16_t x, int16_t y) {
        for (auto& v : core.tables.records[index].vectors) {
            v[0] = x;
            v[1] = y;
        }
        core.tables.records[index].available = 1;
    };
    set(8 + 2, 20, 20); // above
    set(8 + 3, 20, 20); // above right
    set(16 + 1, 4, 6);  // left
    // Row 2, column 2 of a table with eight records to a row, so the three records set above are
    // its left, upper and upper-right neighbours.
    Mpeg4MacroblockRecord& record = core.tables.records[16 + 2];
    // The median of 4, 20 and 20 is 20, so here the upper row outvotes the left neighbour. This
    // has to be checked before the next call, which writes its prediction into the same record.
    PredictMotionVector(core, record, 2, 2, true);
    EXPECT_EQ(record.vectors[0][0], 20);
    // Same neighbours, but the row above is ignored, so the left vector (4, 6) comes through
    // unchanged.
    PredictH263MotionVector(core, record, 2, 2);
    EXPECT_EQ(record.vectors[0][0], 4);
    EXPECT_EQ(record.vectors[0][1], 6);
    // The first column has no left neighbour either, so the prediction is zero.
    PredictH263MotionVector(core, core.tables.records[16], 0, 2);
    EXPECT_EQ(core.tables.records[16].vectors[0][0], 0);
}

// ---- Motion routines -----------------------------------------------------------------------------

int32_t Formula(const uint8_t* s, int32_t pitch, int kind, int rounding)
{
    // Kind 0 copies, 1 averages with the right neighbour, 2 with the one below, 3 over the 2x2
    // square. Rounding 1 lowers the constant by one: 10 and 11 average to 11 with rounding 0 and
    // to 10 with rounding 1. Kinds 1 to 3 read one sample beyond the block, to the right, below or
    // both.
    switch (kind) {
    case 0:
        return s[0];
    case 1:
        return (s[0] + s[1] + 1 - rounding) >> 1;
    case 2:
        return (s[0] + s[pitch] + 1 - rounding) >> 1;
    default:
        return (s[0] + s[1] + s[pitch] + s[pitch + 1] + 2 - rounding) >> 2;
    }
}

TEST(Mpeg4MotionRoutines, EveryEntryFollowsItsFormula)
{
    std::mt19937 random(7);
    constexpr int32_t kPitch = 40;
    constexpr int32_t kOutPitch = 24;
    // Large enough for the worst case: offset 15 plus 17 columns is 32 of the 40, and 17 of the 20
    // rows are read.
    std::vector<uint8_t> source(kPitch * 20);
    // Both tables are held to the same scalar formula rather than to each other, so an error
    // common to the two would still be found.
    for (const Mpeg4MotionTable* table : { &kMpeg4PlainMotionTable, &kMpeg4Sse2MotionTable }) {
        for (const int32_t width : { 8, 16 }) {
            const auto& predict = width == 8 ? table->rounding : table->macroblockRounding;
            const auto& average = width == 8 ? table->averaging : table->macroblockAveraging;
            for (int trial = 0; trial < 20; ++trial) {
                for (auto& s : source)
                    s = uint8_t(random());
                // Sixteen successive start addresses cover each position relative to a 16-byte
                // boundary, wherever the vector's storage begins. Motion vectors can point at any
                // of them.
                for (int32_t alignment = 0; alignment < 16; ++alignment) {
                    const uint8_t* s = source.data() + alignment;
                    for (int kind = 0; kind < 4; ++kind) {
                        SCOPED_TRACE(::testing::Message() << "width " << width << " kind " << kind << " alignment "
                                                          << alignment);
                        for (int rounding = 0; rounding < 2; ++rounding) {
                            // The output is wider than the block, and for width 8 also taller. The
                            // zeros outside must remain, which catches a routine that stores more
                            // than its width.
                            uint8_t out[16 * kOutPitch] = {};
                            predict[rounding][kind](s, out, kPitch, kOutPitch);
                            for (int r = 0; r < 16; ++r) {
                                for (int c = 0; c < kOutPitch; ++c) {
                                    const int expected = r < width && c < width
                                        ? Formula(s + r * kPitch + c, kPitch, kind, rounding)
                                        : 0;
                                    ASSERT_EQ(out[r * kOutPitch + c], expected) << "rounding " << rounding;
                                }
                            }
                        }
                        uint8_t destination[16 * kOutPitch];
                        // Averaging reads and writes the destination in place, so its old contents
                        // are kept for working out the expected values.
                        uint8_t before[16 * kOutPitch];
                        for (auto& d : destination)
                            d = uint8_t(random());
                        std::memcpy(before, destination, sizeof destination);
                        average[kind](s, destination, kPitch, kOutPitch);
                        for (int r = 0; r < 16; ++r) {
                            for (int c = 0; c < kOutPitch; ++c) {
                                const int at = r * kOutPitch + c;
                                // Two roundings in a row, both upwards: the prediction is made
                                // with rounding 0, then averaged with what was there. A 10 in the
                                // destination and a prediction of 13 give (10 + 13 + 1) >> 1 = 12.
                                const int expected = r < width && c < width
                                    ? (before[at] + Formula(s + r * kPitch + c, kPitch, kind, 0) + 1) >> 1
                                    : before[at];
                                ASSERT_EQ(destination[at], expected);
                            }
                        }
                    }
                }
            }
        }
    }
    // Rounding 1 shares the copy: only the half-sample results change.
    for (const Mpeg4MotionTable* table : { &kMpeg4PlainMotionTable, &kMpeg4Sse2MotionTable }) {
        EXPECT_EQ(table->rounding[0][0], table->rounding[1][0]);
        EXPECT_EQ(table->macroblockRounding[0][0], table->macroblockRounding[1][0]);
    }
}

} // namespace
} // namespace quellar

namespace quellar {
namespace {

using test::BitWriter;
using test::LoadMpeg4Fixture;
using test::Mpeg4TestDecoder;

// ---- Short-header pictures that end early --------------------------------------------------------

struct MacroblockEnds {
    // Not owned. It has to be set before the observer is called, since Report reads the position
    // from this core.
    Mpeg4DecoderCore* core = nullptr;
    std::vector<int64_t> bits; // the bit position after each macroblock

    // Matches the observer's callback form: a plain function plus a context pointer, which here is
    // the MacroblockEnds object. That object must stay in place while the core can still call it.
    static void Report(void* context, int32_t index, Mpeg4MacroblockClass, bool, int32_t)
    {
        auto* self = static_cast<MacroblockEnds*>(context);
        // Grows with the highest index reported. Macroblocks that were passed over get position 0,
        // which therefore means not reported.
        if (size_t(index) >= self->bits.size())
            self->bits.resize(size_t(index) + 1);
        self->bits[size_t(index)] = self->core->reader.BitPosition();
    }
};

// The frame's bits up to bit end, then zeros to the byte boundary and a picture start code.
std::vector<uint8_t> CutBeforeStartCode(const std::vector<uint8_t>& frame, int64_t end)
{
    // Macroblocks end at arbitrary bits, so the frame is copied bit by bit, highest bit first: bit
    // 10 is in byte 1 and is shifted down by 5.
    BitWriter w;
    for (int64_t i = 0; i < end; ++i)
        w.PutBit((frame[size_t(i / 8)] >> (7 - i % 8)) & 1);
    w.AlignWithZeros();
    w.PutPattern("0000 0000 0000 0000 1000 00");
    w.AlignWithZeros();
    // More bytes after the start code, so that the data doesn't end right at the point the decoder
    // has to recognise.
    w.PutBytes("\x01\x02\x03\x04");
    return w.Bytes();
}

struct ShortHeaderCase {
    const char* name;
    const char* fourcc;
};

class Mpeg4ShortHeaderEnd : public ::testing::TestWithParam<ShortHeaderCase> { };

TEST_P(Mpeg4ShortHeaderEnd, StartCodeInTheMiddleOfARow)
{
    const ShortHeaderCase& c = GetParam();
    const auto fixture = LoadMpeg4Fixture(c.name);
    constexpr int32_t kWidth = 176;
    constexpr int32_t kHeight = 144;
    constexpr int32_t kLast = 16; // row 1, column 5
    test::ScopedMpeg4Core scoped;
    Mpeg4DecoderCore& core = scoped.core;
    ASSERT_EQ(OpenMpeg4Core(core, fixture.packets[0].data(), int32_t(fixture.packets[0].size()), test::FourccOf(c.fourcc)), 0);
    MacroblockEnds ends { &core, {} };
    // Set on the core itself, so it stays in force for the four decodes below, and they all report
    // into the same list.
    core.picture.observer = { &MacroblockEnds::Report, &ends };

    auto decode = [&](const std::vector<uint8_t>& frame, test::FrameBuffer& into, test::FrameBuffer* reference) {
        if (reference == nullptr)
            SetFrameBuffers(core, into.Data(), into.Data(), into.Data());
        else
            SetFrameBuffers(core, into.Data(), reference->Data(), nullptr);
        int32_t length = int32_t(frame.size());
        return DecodeMpeg4Frame(core, frame.data(), &length, 1);
    };

    // The I picture: whole, then cut after macroblock kLast.
    test::FrameBuffer intra(kWidth, kHeight);
    ASSERT_EQ(decode(fixture.packets[0], intra, nullptr), 0);
    // The position is used at once, because decoding the cut picture reports into the same list.
    const auto cutIntra = CutBeforeStartCode(fixture.packets[0], ends.bits[kLast]);
    test::FrameBuffer partial(kWidth, kHeight);
    ASSERT_EQ(decode(cutIntra, partial, nullptr), 0);
    const auto whole = intra.Picture();
    const auto part = partial.Picture();
    const std::vector<uint8_t> untouched(384, 0x80);
    // 176x144 is 11 by 9 macroblocks, 99 in all; index 16 is the last one before the cut.
    for (int32_t i = 0; i < 99; ++i) {
        if (i <= kLast)
            EXPECT_EQ(MacroblockOf(part, kWidth, kHeight, i), MacroblockOf(whole, kWidth, kHeight, i)) << i;
        else
            EXPECT_EQ(MacroblockOf(part, kWidth, kHeight, i), untouched) << i;
    }

    // The P picture: the rest is concealed from the reference.
    ASSERT_EQ(fixture.types[1], PictureTypeP);
    test::FrameBuffer inter(kWidth, kHeight);
    ends.bits.clear();
    ASSERT_EQ(decode(fixture.packets[1], inter, &intra), 0);
    ASSERT_GT(ends.bits.size(), size_t(kLast));
    const auto cutInter = CutBeforeStartCode(fixture.packets[1], ends.bits[kLast]);
    test::FrameBuffer concealed(kWidth, kHeight);
    ASSERT_EQ(decode(cutInter, concealed, &intra), 0);
    const auto wholeInter = inter.Picture();
    const auto partInter = concealed.Picture();
    for (int32_t i = 0; i < 99; ++i) {
        const auto& expected = i <= kLast ? wholeInter : whole;
        EXPECT_EQ(MacroblockOf(partInter, kWidth, kHeight, i), MacroblockOf(expected, kWidth, kHeight, i)) << i;
    }
}

// The stream's name becomes part of the test's name, so it may hold letters, digits and
// underscores but no other characters.
INSTANTIATE_TEST_SUITE_P(Kinds, Mpeg4ShortHeaderEnd,
    ::testing::Values(ShortHeaderCase { "h263_base", "H263" }, ShortHeaderCase { "flv_base", "FLV1" }),
    [](const ::testing::TestParamInfo<ShortHeaderCase>& info) { return std::string(info.param.name); });

// ---- Error resilience ----------------------------------------------------------------------------

TEST(Mpeg4ErrorResilience, DamagedPacketIsConcealedAndTheNextOneDecodes)
{
    const auto fixture = LoadMpeg4Fixture("m4v_ps300");
    const auto reference = test::LoadReferencePictures("m4v_ps300");
    constexpr int32_t kWidth = 128;
    constexpr int32_t kHeight = 96;
    constexpr size_t kPictureSize = kWidth * kHeight * 3 / 2;
    constexpr size_t kDamaged = 2; // coded and display position of a P-VOP
    ASSERT_EQ(fixture.types[kDamaged], PictureTypeP);

    // Where the P-VOP's video packets start, by byte, their first macroblocks, and where each
    // macroblock ends.
    std::vector<int32_t> packetBytes;
    std::vector<int32_t> packetMacroblocks;
    MacroblockEnds ends;
    {
        // A first decoder runs over the undamaged stream just to find positions. It is gone after
        // this scope, so from then on ends.bits may be used but ends.core may not.
        Mpeg4TestDecoder clean(test::FourccOf("MP4V"));
        for (size_t i = 0; i < kDamaged; ++i)
            ASSERT_EQ(clean.Decode(fixture.packets[i].data(), int32_t(fixture.packets[i].size())), 0);
        Mpeg4DecoderCore& core = clean.Core();
        ends.core = &core;
        core.picture.observer = { &MacroblockEnds::Report, &ends };
        const auto& packet = fixture.packets[kDamaged];
        ASSERT_EQ(clean.Decode(packet.data(), int32_t(packet.size())), 0);
        // The decode above left the reader at the end of the picture, so it is set to the start
        // again for the marker search. The search uses the same core because reading packet
        // headers depends on the stream settings it has parsed.
        core.reader.Init(packet.data(), int32_t(packet.size()));
        core.reader.SeekToBit(64); // past the VOP start code and header
        while (FindResyncMarker(core) == 1) {
            // Taken before the header is parsed, as parsing moves the reader on.
            const int32_t at = int32_t(core.reader.BitPosition() / 8);
            int32_t found = 0;
            if (ParseVideoPacketHeader(core, found) == 0 && found == 1) {
                packetBytes.push_back(at);
                packetMacroblocks.push_back(core.stream.macroblockNumber);
            }
        }
    }
    // The first packet begins with the VOP header and has no marker, so entry 0 is the second
    // packet. That leaves intact macroblocks both before and after the damaged one.
    ASSERT_GE(packetBytes.size(), 3u);
    const int32_t firstDamaged = packetMacroblocks[0];
    SCOPED_TRACE("damaged packet: macroblocks " + std::to_string(packetMacroblocks[0]) + " to "
        + std::to_string(packetMacroblocks[1]));
    const int32_t firstAfter = packetMacroblocks[1];

    Mpeg4TestDecoder decoder(test::FourccOf("MP4V"));
    for (size_t i = 0; i < kDamaged; ++i)
        ASSERT_EQ(decoder.Decode(fixture.packets[i].data(), int32_t(fixture.packets[i].size())), 0);
    // Copied before the damaged picture is decoded, since Last() refers to another picture
    // afterwards.
    const auto previous = decoder.Last()->yuv;
    auto damaged = fixture.packets[kDamaged];
    // Zero bits where a macroblock code is due match no code, so the damage is found inside the packet.
    const size_t from = size_t(ends.bits[size_t(firstDamaged + 3)] / 8) + 1;
    // Keeps the damage in front of the next packet's marker, where decoding has to resume.
    ASSERT_LT(from + 3, size_t(packetBytes[1]));
    for (size_t i = from; i < from + 3; ++i)
        damaged[i] = 0;
    const auto copy = damaged;
    // The error is reported, yet the picture is finished and handed out; the checks below look at
    // that picture.
    EXPECT_EQ(decoder.Decode(damaged.data(), int32_t(damaged.size())), -4);
    // The caller's data must come back unchanged, even when decoding fails.
    EXPECT_EQ(damaged, copy);

    const auto& picture = *decoder.Last();
    const std::vector<uint8_t> expected(reference.begin() + long(kDamaged * kPictureSize),
        reference.begin() + long((kDamaged + 1) * kPictureSize));
    int32_t concealed = 0;
    for (int32_t i = 0; i < 48; ++i) {
        const auto ours = MacroblockOf(picture.yuv, kWidth, kHeight, i);
        if (i >= firstDamaged && i < firstAfter) {
            // An empty label means the macroblock was not reported as decoded, so it has to be an
            // exact copy from the previous picture. Others in the packet may have been decoded
            // from damaged bits, so their samples are not checked.
            if (picture.macroblocks[size_t(i)].empty()) {
                ++concealed;
                EXPECT_EQ(ours, MacroblockOf(previous, kWidth, kHeight, i)) << "concealed macroblock " << i;
            }
            continue;
        }
        // Outside the damaged packet each macroblock must have been decoded, not concealed.
        // Concealment could pass the sample check by chance in a still area, so the label is
        // tested too.
        EXPECT_FALSE(picture.macroblocks[size_t(i)].empty()) << i;
        const auto theirs = MacroblockOf(expected, kWidth, kHeight, i);
        EXPECT_LE(test::Compare(ours.data(), theirs.data(), ours.size()).peak, 6) << "macroblock " << i;
    }
    EXPECT_GT(concealed, 0);
}

// ---- Padding and packed frames -------------------------------------------------------------------

// Inserts user data in front of the first VOP of a frame.
std::vector<uint8_t> WithUserData(const std::vector<uint8_t>& frame, std::string_view text)
{
    const uint8_t vop[4] = { 0, 0, 1, 0xB6 };
    // Start codes lie on byte boundaries, so a byte search is enough and the insertion doesn't
    // disturb the bits after it. Without a VOP in the frame, the user data would go at the end.
    const auto at = std::search(frame.begin(), frame.end(), vop, vop + 4);
    std::vector<uint8_t> out(frame.begin(), at);
    const uint8_t start[4] = { 0, 0, 1, 0xB2 };
    out.insert(out.end(), start, start + 4);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), at, frame.end());
    return out;
}

// Encoders predict from references padded from the macroblock edge, whatever user data they write.
TEST(Mpeg4Padding, FromTheMacroblockEdgeWithOrWithoutDivXUserData)
{
    const auto fixture = LoadMpeg4Fixture("m4v_168x136");
    const auto map = test::LoadMacroblockMap("m4v_168x136");
    const auto reference = test::LoadReferencePictures("m4v_168x136");
    constexpr size_t kPictureSize = 168 * 136 * 3 / 2;

    for (const bool divx : { false, true }) {
        SCOPED_TRACE(divx ? "with DivX user data" : "plain");
        Mpeg4TestDecoder decoder(test::FourccOf("MP4V"));
        for (size_t i = 0; i < fixture.packets.size(); ++i) {
            // User data goes into the first packet alone; what the decoder took from it must hold
            // for the rest of the stream.
            const auto packet = divx && i == 0 ? WithUserData(fixture.packets[0], "DivX503b1393p") : fixture.packets[i];
            ASSERT_EQ(decoder.Decode(packet.data(), int32_t(packet.size())), 0);
            if (i == 0) {
                // Shows that the user data was noticed and changed the tag, so the two runs really
                // differ in what the padding might depend on.
                EXPECT_EQ(std::memcmp(decoder.Core().stream.tag, divx ? "dx50" : "MP4V", 4), 0);
                const test::FrameBuffer& buffer = *decoder.Last()->buffer;
                // The width 168 rounded up to whole macroblocks: 11 * 16 = 176. The border has to
                // repeat column 175, not column 167.
                const int32_t edge = 176;
                bool kept = false;
                for (int32_t r = 0; r < 136; ++r) {
                    const uint8_t* row = buffer.Origin(0) + r * buffer.LumaPitch();
                    for (int32_t x = edge; x < edge + 16; ++x)
                        ASSERT_EQ(row[x], row[edge - 1]) << "row " << r << " column " << x;
                    // Columns 168 to 175 hold decoded samples outside the visible picture. Padding
                    // from column 167 would make 170 equal to 167 in each row, so one row where
                    // they differ shows that they were kept.
                    kept = kept || row[170] != row[167];
                }
                EXPECT_TRUE(kept);
                // The same check for the first chroma plane at half the size: the edge is at 88,
                // the border is 8 wide and 136 / 2 = 68 rows are visible.
                for (int32_t r = 0; r < 68; ++r) {
                    const uint8_t* row = buffer.Origin(1) + r * buffer.ChromaPitch();
                    for (int32_t x = edge / 2; x < edge / 2 + 8; ++x)
                        ASSERT_EQ(row[x], row[edge / 2 - 1]);
                }
            }
        }
        // Comes before the pictures are counted, so that one still held back for display order is
        // included.
        decoder.Finish();
        const auto& pictures = decoder.Output();
        ASSERT_EQ(pictures.size(), reference.size() / kPictureSize);
        for (size_t k = 0; k < pictures.size(); ++k) {
            // The map may cover fewer pictures than the stream; those beyond it are checked by
            // their samples alone.
            if (k < map.size()) {
                EXPECT_EQ(pictures[k]->macroblocks, map[k].macroblocks) << k;
            }
            const auto d = test::Compare(pictures[k]->yuv.data(), reference.data() + k * kPictureSize, kPictureSize);
            // Wrong padding would spread from picture to picture through prediction, so the whole
            // stream is compared and not just the first picture.
            EXPECT_GE(d.psnr, 50.0) << k;
            EXPECT_LE(d.peak, 6) << k;
        }
    }
}

TEST(Mpeg4PackedFrames, SecondVopFollowsTheReportedPosition)
{
    const auto fixture = LoadMpeg4Fixture("m4v_bf2");
    ASSERT_EQ(fixture.types[1], PictureTypeP);
    ASSERT_EQ(fixture.types[2], PictureTypeB);
    Mpeg4TestDecoder plain(test::FourccOf("MP4V"));
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(plain.Decode(fixture.packets[i].data(), int32_t(fixture.packets[i].size())), 0);
    // The B picture decoded from separate packets, as the expected result for the packed form.
    const auto expectedB = plain.Last()->yuv;

    Mpeg4TestDecoder packed(test::FourccOf("MP4V"));
    ASSERT_EQ(packed.Decode(fixture.packets[0].data(), int32_t(fixture.packets[0].size())), 0);
    // Two pictures in one buffer, in coded order: the P-VOP, then the B-VOP that refers to it.
    std::vector<uint8_t> both = fixture.packets[1];
    both.insert(both.end(), fixture.packets[2].begin(), fixture.packets[2].end());
    int32_t consumed = 0;
    ASSERT_EQ(packed.Decode(both.data(), int32_t(both.size()), &consumed), 0);
    EXPECT_EQ(packed.Last()->type, PictureTypeP);
    // The reported position must lie within the first picture's bytes. Zero would decode the P-VOP
    // again, and anything beyond its size would cut into the B-VOP's start.
    EXPECT_GT(consumed, 0);
    EXPECT_LE(consumed, int32_t(fixture.packets[1].size()));
    // The caller moves the pointer on and shortens the length by the same amount, so the end of
    // the data stays where it was.
    ASSERT_EQ(packed.Decode(both.data() + consumed, int32_t(both.size()) - consumed), 0);
    EXPECT_EQ(packed.Last()->type, PictureTypeB);
    EXPECT_EQ(packed.Last()->yuv, expectedB);
}

} // namespace
} // namespace quellar

namespace quellar {
namespace {

// ---- Bounds --------------------------------------------------------------------------------------

TEST(Mpeg4Bounds, ConcealmentStopsAtTheLastMacroblock)
{
    test::ScopedMpeg4Core scoped(128, 96);
    Mpeg4DecoderCore& core = scoped.core;
    test::FrameBuffer reference(128, 96);
    test::FrameBuffer current(128, 96);
    // Different fillings for reference and target, so that a macroblock's value tells where it
    // came from.
    std::memset(reference.Data(), 7, reference.Size());
    std::memset(current.Data(), 9, current.Size());
    ASSERT_EQ(AllocMacroblockTables(core, 128, 96), 0);
    core.tablesAllocated = true; // freed with the core
    SetFrameBuffers(core, current.Data(), reference.Data(), nullptr);
    // Starts at row 5, column 6, which is index 5 * 8 + 6 = 46, with a count far above what is
    // left. Just 46 and 47 may be copied; going on would write past the picture.
    ConcealMacroblocks(core.picture.sets[FrameSetB], core.picture.sets[FrameSetA], 8, 5, 6, 1000);
    const auto picture = current.Picture();
    for (int32_t i = 0; i < 48; ++i)
        EXPECT_EQ(MacroblockOf(picture, 128, 96, i), std::vector<uint8_t>(384, i >= 46 ? 7 : 9)) << i;
}

TEST(Mpeg4Bounds, PicturesWithoutTheirReferencesAreRefused)
{
    const auto fixture = LoadMpeg4Fixture("m4v_bf2");
    test::ScopedMpeg4Core scoped;
    Mpeg4DecoderCore& core = scoped.core;
    const auto& intra = fixture.packets[0];
    // Opening supplies the stream's settings, but no picture is decoded, so the reference sets are
    // exactly what is attached below.
    ASSERT_EQ(OpenMpeg4Core(core, intra.data(), int32_t(intra.size()), test::FourccOf("MP4V")), 0);
    test::FrameBuffer a(128, 96);
    test::FrameBuffer b(128, 96);
    // A P-VOP with no past picture, a B-VOP with one reference only.
    for (size_t index : { size_t(1), size_t(2) }) {
        const auto& packet = fixture.packets[index];
        if (index == 1)
            SetFrameBuffers(core, a.Data(), nullptr, nullptr);
        else
            SetFrameBuffers(core, a.Data(), b.Data(), nullptr);
        int32_t length = int32_t(packet.size());
        // A stream joined in the middle or missing a picture leads here. The missing set must give
        // an error before prediction reads from it.
        EXPECT_EQ(DecodeMpeg4Frame(core, packet.data(), &length, 1), -4) << index;
    }
}

} // namespace
} // namespace quellar

namespace quellar {
namespace {

// Random blocks of small and extreme values (a corrupt stream reaches the extremes) through both
// forms, with and without a prediction; `fill` places the coefficients of one block.
template<typename Fill>
void ExpectSameSamples(Mpeg4Transform plain, Mpeg4Transform simd, uint32_t seed, Fill fill)
{
    std::mt19937 random(seed);
    // The ranges go from small values to nearly the full 16 bits, where sums inside the transform
    // can overflow or saturate. The two forms must agree there as well.
    const int32_t ranges[] = { 4, 300, 2048, 32767 };
    for (const int32_t range : ranges) {
        std::uniform_int_distribution<int32_t> value(-range, range);
        for (int trial = 0; trial < 4000; ++trial) {
            // SIMD code may use aligned loads, which need a 16-byte boundary.
            alignas(16) int16_t a[64];
            alignas(16) int16_t b[64];
            fill(a, trial, random, [&] { return int16_t(value(random)); });
            // A transform may use its input block as working space, so each form gets its own
            // copy.
            std::memcpy(b, a, sizeof(a));
            uint8_t prediction[64];
            for (auto& p : prediction)
                p = uint8_t(random());
            // Odd trials add to a prediction; even ones pass null and write the block by itself.
            const bool predicted = trial % 2 == 1;
            // Rows are 16 apart but the block is 8 wide. The comparison takes in the gap, so a
            // store that is too wide in one form shows up.
            uint8_t plainOut[8 * 16] = {};
            uint8_t simdOut[8 * 16] = {};
            plain(a, plainOut, 16, predicted ? prediction : nullptr);
            simd(b, simdOut, 16, predicted ? prediction : nullptr);
            ASSERT_EQ(std::memcmp(plainOut, simdOut, sizeof(plainOut)), 0) << "range " << range << " trial " << trial;
        }
    }
}

TEST(Mpeg4Transforms, SimdFormEqualsThePlainTransform)
{
    EXPECT_EQ(SelectMpeg4Transform(false), &InverseDct8x8);
    // Sparse and dense blocks.
    ExpectSameSamples(&InverseDct8x8, SelectMpeg4Transform(true), 11,
        [](int16_t* block, int, std::mt19937& random, auto value) {
            // Each coefficient is kept with a chance of keep in 64: about one per block when keep
            // is 1, the full block when it is 64. Transforms often have shortcuts for empty rows
            // or columns, which the sparse blocks reach.
            const int keep = 1 + int(random() % 64);
            for (int i = 0; i < 64; ++i)
                block[i] = int(random() % 64) < keep ? value() : 0;
        });
}

// The left-four-columns transform reads columns 0-3 only; coefficients elsewhere must not matter.
TEST(Mpeg4Transforms, SimdLeft4FormEqualsThePlainLeft4Transform)
{
    EXPECT_EQ(SelectMpeg4Left4Transform(false), &InverseDct8x8Left4);
    ExpectSameSamples(&InverseDct8x8Left4, SelectMpeg4Left4Transform(true), 12,
        [](int16_t* block, int trial, std::mt19937& random, auto value) {
            const int keep = 1 + int(random() % 32);
            // In every third trial the right half is filled too. As 3 is odd, these trials fall
            // both with and without a prediction: trial 3 has one, trial 6 has none.
            const bool strayRight = trial % 3 == 0;
            for (int i = 0; i < 64; ++i)
                block[i] = ((i & 7) < 4 || strayRight) && int(random() % 32) < keep ? value() : 0;
        });
}

} // namespace
} // namespace quellar
