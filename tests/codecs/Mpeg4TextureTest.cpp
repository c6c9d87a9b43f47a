/*
 * Checks the texture layer of the MPEG-4 decoder with hand-written bits, from single coefficient
 * events up to whole intra macroblocks. TextureCore sets up a small core and Feed points its bit
 * reader at a BitWriter's bytes; the tests then call the block decoders, the DC and AC prediction
 * steps or the macroblock functions directly. Expected values are worked out in the tests from the
 * coding formulas, and bit positions are compared where the length of a code matters. Picture
 * receives the reconstructed samples, while the prediction row inside the core carries state from
 * one macroblock to the next.
 */
#include "Mpeg4TestSupport.h"

#include "codecs/mpeg4/Mpeg4Idct.h"
#include "codecs/mpeg4/Mpeg4Pictures.h"
#include "codecs/mpeg4/Mpeg4Texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace quellar {
namespace {

using test::BitWriter;
using test::ScopedMpeg4Core;

// A core with macroblock tables for a 32 x 32 picture and the given quantisation method.
struct TextureCore {
    ScopedMpeg4Core scoped { 32, 32 };
    // Refers into scoped, so it must stay declared after it: members are initialised in
    // declaration order.
    Mpeg4DecoderCore& core = scoped.core;
    // Owns the bytes whose raw pointer Feed hands to the reader, so they outlive the BitWriter,
    // which may be a temporary of the test.
    std::vector<uint8_t> bits;

    explicit TextureCore(int32_t quantType = 0, int32_t flv1Version = 0)
    {
        EXPECT_EQ(AllocMacroblockTables(core, 32, 32), 0);
        core.tablesAllocated = true;
        core.stream.quantType = quantType;
        core.stream.flv1Version = flv1Version;
        SelectMpeg4MotionTable(core, true);
        // The macroblock functions get their inverse quantisation through this pointer and the
        // matrices below, which stand in for what a stream header would select. It must agree with
        // quantType.
        core.stream.blockDecoder = quantType != 0 ? DecodeMpegQuantBlock : DecodeH263QuantBlock;
        std::memcpy(core.stream.intraMatrix, kDefaultIntraMatrix, 64);
        std::memcpy(core.stream.nonIntraMatrix, kDefaultNonIntraMatrix, 64);
    }

    // Each call replaces the previous bits and restarts the reader, but leaves the rest of the
    // core alone, so prediction state survives between macroblocks.
    void Feed(const BitWriter& w)
    {
        bits = w.Bytes();
        core.reader.Init(bits.data(), int32_t(bits.size()));
    }
};

using BlockDecoder = int32_t (*)(Mpeg4DecoderCore&, const TcoefTable&, const uint8_t*, int32_t, int16_t*, int32_t);

struct EscapeCase {
    const char* what;
    BlockDecoder decoder;
    int32_t flv1Version;
    const char* pattern;
    int32_t position; // scan position of the single coefficient
    int32_t level;    // the event's level before inverse quantisation
    int32_t bitsRead;
};

// One event each, ending the block (LAST set), through the inter table at quantiser 1 so that the
// value is 2 x level + sign: the level can be read back.
TEST(Mpeg4Blocks, EscapeFormsDecodeToTheirEvents)
{
    // The first form adds the largest level of the table for that run: run 0 with LAST has 3, so
    // code level 1 becomes 4. The second form adds the largest run for that level plus one: 0 + 40
    // + 1 = 41. The third form spells out LAST, six run bits and a twelve-bit level between
    // markers, 7 + 2 + 1 + 6 + 1 + 12 + 1 = 30 bits. In the FLV1 version 2 cases, the bit after
    // the escape picks a 7-bit or 11-bit level.
    const EscapeCase cases[] = {
        { "plain code", DecodeH263QuantBlock, 0, "0111 1", 0, -1, 5 },
        { "MPEG-4 first form", DecodeH263QuantBlock, 0, "0000011 0 0111 0", 0, 1 + 3, 13 },
        { "MPEG-4 first form, run 1", DecodeH263QuantBlock, 0, "0000011 0 001111 1", 1, -(1 + 2), 15 },
        { "MPEG-4 second form", DecodeH263QuantBlock, 0, "0000011 10 0111 0", 41, 1, 14 },
        { "MPEG-4 second form, level 2", DecodeH263QuantBlock, 0, "0000011 10 000011001 1", 2, -2, 19 },
        { "MPEG-4 third form", DecodeH263QuantBlock, 0, "0000011 11 1 000101 1 111110000011 1", 5, -125, 30 },
        { "H.263 escape", DecodeShortHeaderBlock, 1, "0000011 1 000011 00010111", 3, 23, 22 },
        { "H.263 escape, negative", DecodeShortHeaderBlock, 1, "0000011 1 000000 11111110", 0, -2, 22 },
        { "H.263 escape, level -128 then 11 bits", DecodeShortHeaderBlock, 1, "0000011 1 000001 10000000 01111101000",
            1, 1000, 33 },
        { "FLV1 version 1", DecodeShortHeaderBlock, 1, "0000011 1 000010 10000001", 2, -127, 22 },
        { "FLV1 version 2, 7-bit level", DecodeShortHeaderBlock, 2, "0000011 0 1 000100 1000000", 4, -64, 22 },
        { "FLV1 version 2, 11-bit level", DecodeShortHeaderBlock, 2, "0000011 1 1 000110 01111101000", 6, 1000, 26 },
        { "FLV1 version 2, negative 11-bit", DecodeShortHeaderBlock, 2, "0000011 1 1 000000 11011010100", 0, -300, 26 },
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TextureCore t(0, c.flv1Version);
        BitWriter w;
        w.PutPattern(c.pattern);
        w.PutPattern("10 0 10 0 10 0"); // would be more coefficients if the block went on
        t.Feed(w);
        // Left uninitialised on purpose of the check below: the zeros expected around the single
        // coefficient have to come from the decoder.
        int16_t block[64];
        const int32_t count = c.decoder(t.core, kInterTcoefTable, kScanTables[ScanZigzag], 0, block, 1);
        EXPECT_EQ(count, c.position + 1);
        EXPECT_EQ(t.core.reader.BitPosition(), c.bitsRead);
        // With quantiser 1 the third-form level -125 comes back as 2 x -125 - 1 = -251.
        const int32_t expected = c.level > 0 ? 2 * c.level + 1 : 2 * c.level - 1;
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(block[i], i == kScanTables[ScanZigzag][c.position] ? expected : 0) << i;
    }
}

TEST(Mpeg4Blocks, EventsAccumulateUntilLast)
{
    TextureCore t;
    BitWriter w;
    // (0,0,1) +, (0,1,1) -, (0,2,1) +, then LAST (1,0,1) -.
    w.PutPattern("10 0  110 1  1110 0  0111 1");
    t.Feed(w);
    int16_t block[64];
    // A marker value in the DC place, which a decode starting at index 1 must not touch.
    block[0] = 77;
    const int32_t count = DecodeH263QuantBlock(t.core, kInterTcoefTable, kScanTables[ScanZigzag], 1, block, 2);
    // Q 2: 2 x 2 x level -/+ 1.
    // Positions 1, 1 + 1 + 1, 4 + 2, 7.
    EXPECT_EQ(count, 8);
    EXPECT_EQ(block[0], 77); // first index 1 keeps coefficient 0
    const uint8_t* zigzag = kScanTables[ScanZigzag];
    EXPECT_EQ(block[zigzag[1]], 5);
    EXPECT_EQ(block[zigzag[2]], 0);
    EXPECT_EQ(block[zigzag[3]], -5);
    EXPECT_EQ(block[zigzag[6]], 5);
    EXPECT_EQ(block[zigzag[7]], -5);
    EXPECT_EQ(block[zigzag[8]], 0);
    // No event landed on position 0, so there is no DC level to report.
    EXPECT_EQ(t.core.dcLevel, 0);
}

// A corrupt last event can run past position 63; it lands where its position wraps to, and the count
// stays the highest position written plus one.
TEST(Mpeg4Blocks, LastEventPastTheBlockWrapsAround)
{
    struct WrapCase {
        const char* what;
        int32_t leading; // (0,0,1) + events from position 0
        const char* run; // the LAST escape's six run bits, level +2
        int32_t at;
        int32_t count;
        int32_t dcLevel;
    };
    // In the first case one event fills position 0, and a run of 63 from position 1 gives 64,
    // which wraps to 0; the raw level 2 replaces the DC level 1. In the second, six events fill 0
    // to 5, and a run of 60 from position 6 gives 66, which wraps to 2. The count stays 6 because
    // position 5 is still the highest written.
    const WrapCase cases[] = {
        { "onto position 0", 1, "111111", 0, 1, 2 },
        { "below earlier positions", 6, "111100", 2, 6, 1 },
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.what);
        TextureCore t;
        BitWriter w;
        for (int32_t i = 0; i < c.leading; ++i)
            w.PutPattern("10 0");
        // Third escape form with LAST set, which can state a run of up to 63 whatever position the
        // block has reached.
        w.PutPattern("0000011 11 1");
        w.PutPattern(c.run);
        w.PutPattern("1 000000000010 1");
        t.Feed(w);
        int16_t block[64];
        const int32_t count = DecodeH263QuantBlock(t.core, kInterTcoefTable, kScanTables[ScanZigzag], 0, block, 1);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(t.core.dcLevel, c.dcLevel);
        // Q 1: 2 x level + 1.
        EXPECT_EQ(block[kScanTables[ScanZigzag][c.at]], 5);
    }
}

struct QuantCase {
    BlockDecoder decoder;
    bool intra;
    int32_t quantiser;
    int32_t level;
    int32_t position;
};

// Sends one third-form escape per case, since that form can carry any twelve-bit level, and
// recomputes the result independently. Position 63 is added for the MPEG method because mismatch
// control changes that coefficient.
TEST(Mpeg4Blocks, InverseQuantisationFormulas)
{
    std::vector<QuantCase> cases;
    // Odd and even quantisers are mixed because the H.263 method offsets them differently; 1 and
    // 31 are the ends of the range.
    for (const int32_t q : { 1, 2, 7, 12, 31 }) {
        for (const int32_t level : { 1, -1, 5, -37, 2047, -2048, 0 }) {
            for (const bool intra : { false, true }) {
                cases.push_back({ DecodeH263QuantBlock, intra, q, level, 9 });
                cases.push_back({ DecodeMpegQuantBlock, intra, q, level, 9 });
                cases.push_back({ DecodeMpegQuantBlock, intra, q, level, 63 });
            }
        }
    }
    for (const QuantCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "q " << c.quantiser << " level " << c.level << " intra " << c.intra
                                        << " mpeg " << (c.decoder == DecodeMpegQuantBlock) << " at " << c.position);
        TextureCore t(c.decoder == DecodeMpegQuantBlock ? 1 : 0);
        BitWriter w;
        w.PutPattern("0000011 11 1");
        w.Put(uint32_t(c.position), 6);
        w.Put(1, 1);
        // Keeps the twelve-bit two's complement form: -37 is sent as 0xFDB.
        w.Put(uint32_t(c.level) & 0xFFF, 12);
        w.Put(1, 1);
        t.Feed(w);
        int16_t block[64];
        // The table handed in is the only difference between the intra and inter calls here, so it
        // decides whether levels or finished coefficients come back.
        const TcoefTable& table = c.intra ? kIntraTcoefTable : kInterTcoefTable;
        const int32_t count = c.decoder(t.core, table, kScanTables[ScanZigzag], 0, block, c.quantiser);
        const int raster = kScanTables[ScanZigzag][c.position];
        const int32_t q = c.quantiser;
        const int32_t magnitude = c.level < 0 ? -c.level : c.level;
        // An even quantiser uses the next lower odd offset, which keeps nonzero H.263 results odd:
        // quantiser 12 and level 5 give 2 x 12 x 5 + 11 = 131.
        const int32_t qOdd = (q & 1) != 0 ? q : q - 1;
        const bool mpeg = c.decoder == DecodeMpegQuantBlock;
        int32_t expected;
        if (c.intra) {
            // Intra blocks are read as levels; their inverse quantisation leaves 0 as it is.
            EXPECT_EQ(block[raster], c.level);
            // Done as a second step because AC prediction works on levels, before they are scaled.
            DequantiseIntraCoefficients(t.core.stream, block, q);
            const int32_t scaled = mpeg ? (2 * magnitude * q * kDefaultIntraMatrix[raster]) >> 4
                : c.level == 0          ? 0
                                        : 2 * q * magnitude + qOdd;
            expected = c.level < 0 ? -scaled : scaled;
        } else if (!mpeg) {
            // An escaped level of 0 takes the negative branch: quantiser 12 gives -11, not 0.
            expected = c.level > 0 ? 2 * q * c.level + qOdd : 2 * q * c.level - qOdd;
        } else {
            const int32_t scaled = ((2 * magnitude + 1) * q * kDefaultNonIntraMatrix[raster]) >> 4;
            expected = c.level < 0 ? -scaled : scaled;
        }
        // Mismatch control of MPEG inter blocks: an even sum flips the lowest bit of coefficient 63.
        const bool flipped = mpeg && !c.intra && expected % 2 == 0;
        // Large products are compared as they wrap in 16 bits: level 2047 at quantiser 31 gives
        // 126945, stored as -4127.
        EXPECT_EQ(block[raster], int16_t(flipped && raster == 63 ? expected ^ 1 : expected));
        if (raster != 63) {
            EXPECT_EQ(block[63], flipped ? 1 : 0);
        }
        EXPECT_EQ(count, flipped ? 64 : c.position + 1);
    }
}

TEST(Mpeg4Blocks, ShortHeaderValuesUseOddQuantiserOffsets)
{
    for (const int32_t q : { 1, 2, 3, 30, 31 }) {
        TextureCore t;
        BitWriter w;
        w.PutPattern("10 0  10 1"); // +1, -1
        // The short header escape has no form bits: LAST, six run bits and an eight-bit level
        // follow the prefix directly.
        w.PutPattern("0000011 1 000000 00000011"); // LAST, level 3
        t.Feed(w);
        int16_t block[64];
        DecodeShortHeaderBlock(t.core, kInterTcoefTable, kScanTables[ScanZigzag], 0, block, q);
        const int32_t qOdd = (q & 1) != 0 ? q : q - 1;
        const uint8_t* zigzag = kScanTables[ScanZigzag];
        EXPECT_EQ(block[zigzag[0]], 2 * q + qOdd) << q;
        EXPECT_EQ(block[zigzag[1]], -2 * q - qOdd) << q;
        // Level 3 at quantiser 30 gives 180 + 29 = 209.
        EXPECT_EQ(block[zigzag[2]], 6 * q + qOdd) << q;
    }
}

// Whatever the bits, each decoder stops within the block and within bounded input.
TEST(Mpeg4Blocks, ArbitraryBitsEndWithin64Positions)
{
    // The fixed seed makes each run use the same bits, so a failing round can be repeated.
    std::mt19937 random(1180);
    const BlockDecoder decoders[] = { DecodeMpegQuantBlock, DecodeH263QuantBlock, DecodeShortHeaderBlock };
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 299 bytes, so empty input and blocks cut off by the end of the
        // data are covered too.
        std::vector<uint8_t> bytes(size_t(random() % 300));
        for (auto& b : bytes)
            b = uint8_t(round % 7 == 0 ? 0xFF : round % 11 == 0 ? 0 : random());
        // The block decoder is called directly below, so the quantisation method chosen here
        // matters only for the core's own settings. The FLV1 version alternates to reach both
        // escape layouts.
        TextureCore t(1, 1 + round % 2);
        t.core.reader.Init(bytes.data(), int32_t(bytes.size()));
        int16_t block[64];
        const int32_t count = decoders[round % 3](t.core, round % 2 != 0 ? kIntraTcoefTable : kInterTcoefTable,
            kScanTables[round % 3], round % 2, block, 1 + round % 31);
        EXPECT_GE(count, 0);
        EXPECT_LE(count, 64);
        // Allows 40 bits for each of 64 positions, 2560 in total. The longest buffer has 2392
        // bits, so this also bounds how far decoding may go on after the data ends.
        EXPECT_LE(t.core.reader.BitPosition(), 64 * 40);
    }
}

TEST(Mpeg4Texture, IntraDcDifferentialCodes)
{
    struct Case {
        bool luma;
        const char* pattern;
        int32_t difference;
        int32_t bits;
    };
    // The first group of bits gives the size, the second the value. A value whose top bit is 0 is
    // negative, with 2^size - 1 subtracted: size 2 and bits 00 give 0 - 3 = -3. Sizes above 8 are
    // followed by a marker bit, so size 10 takes 9 + 10 + 1 = 20 bits. An all-zero size code
    // consumes its 11 luma or 12 chroma bits and yields 0.
    const Case cases[] = {
        { true, "011", 0, 3 },
        { true, "11 1", 1, 3 },
        { true, "11 0", -1, 3 },
        { true, "10 00", -3, 4 },
        { true, "10 11", 3, 4 },
        { true, "010 101", 5, 6 },
        { true, "001 0000", -15, 7 },
        { true, "0001 10000", 16, 9 },
        { true, "00001 000000", -63, 11 },
        { true, "000000001 0000000001 1", -1022, 20 },
        { true, "00000000001 111111111111 1", 4095, 24 },
        { true, "00000000000 1111", 0, 11 },
        { false, "11", 0, 2 },
        { false, "10 1", 1, 3 },
        { false, "01 01", -2, 4 },
        { false, "001 111", 7, 6 },
        { false, "0001 0000", -15, 8 },
        { false, "000000000001 100000000000 1", 2048, 25 },
        { false, "000000000000 1", 0, 12 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        TextureCore t;
        BitWriter w;
        w.PutPattern(c.pattern);
        t.Feed(w);
        int16_t block[64] = {};
        ReadIntraDcDifferential(t.core, block, c.luma);
        EXPECT_EQ(block[0], c.difference);
        EXPECT_EQ(t.core.reader.BitPosition(), c.bits);
    }
}

TEST(Mpeg4Texture, AcPredictionAddsTheNeighboursFirstRowOrColumn)
{
    // row holds coefficients 1 to 7 of the first row and column those at 8, 16 up to 56; the DC is
    // kept apart from both.
    Mpeg4BlockPrediction predictor {};
    for (int i = 0; i < 7; ++i) {
        predictor.row[i] = int16_t(10 + i);
        predictor.column[i] = int16_t(-20 - i);
    }
    // Equal to the quantiser passed below, so the values are added without rescaling.
    predictor.quantiser = 6;
    int16_t block[64] = {};
    block[1] = 5;
    block[8] = 7;
    Mpeg4BlockPrediction own {};
    // The return value is the bitwise OR of the predicted coefficients after the addition, so
    // nonzero means some of them are set. Here 5 + 10 = 15 comes first, then 11 to 16 from the
    // neighbour alone.
    EXPECT_EQ(PredictAcCoefficients(true, AcFromTop, &predictor, 6, own, block), 15 | 11 | 12 | 13 | 14 | 15 | 16);
    EXPECT_EQ(block[1], 15);
    EXPECT_EQ(block[7], 16);
    EXPECT_EQ(block[8], 7);
    // The block's own record is taken after prediction, so later blocks predict from the full
    // levels and not from the coded differences.
    EXPECT_EQ(own.row[0], 15);
    EXPECT_EQ(own.column[0], 7);
    EXPECT_EQ(own.quantiser, 6);

    int16_t left[64] = {};
    EXPECT_NE(PredictAcCoefficients(true, AcFromLeft, &predictor, 6, own, left), 0);
    EXPECT_EQ(left[8], -20);
    EXPECT_EQ(left[56], -26);
    EXPECT_EQ(own.column[6], -26);
    // The record is rewritten by each call; the 15 stored before is gone.
    EXPECT_EQ(own.row[0], 0);

    int16_t none[64] = {};
    none[2] = 9;
    // Returns 0 although coefficient 2 is 9: without prediction the OR is not formed. The record
    // is still filled in, as own.row[1] shows below, because later neighbours may need it.
    EXPECT_EQ(PredictAcCoefficients(false, AcFromTop, &predictor, 6, own, none), 0);
    // A null predictor stands for a missing neighbour and leaves the coefficients unchanged.
    EXPECT_EQ(PredictAcCoefficients(true, AcFromTop, nullptr, 6, own, none), 0);
    EXPECT_EQ(none[1], 0);
    EXPECT_EQ(own.row[1], 9);
}

// A neighbour quantised otherwise predicts its levels rescaled to this block's quantiser, rounded
// half away from zero: x 6 / 4 for 10..16 and -20..-26.
TEST(Mpeg4Texture, AcPredictionRescalesFromTheNeighboursQuantiser)
{
    Mpeg4BlockPrediction predictor {};
    for (int i = 0; i < 7; ++i) {
        predictor.row[i] = int16_t(i - 3);
        predictor.column[i] = int16_t(-20 - i);
    }
    predictor.quantiser = 6;
    int16_t top[64] = {};
    Mpeg4BlockPrediction own {};
    PredictAcCoefficients(true, AcFromTop, &predictor, 4, own, top);
    const int16_t rescaledRow[7] = { -5, -3, -2, 0, 2, 3, 5 }; // -4.5, -3, -1.5, 0, 1.5, 3, 4.5
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(top[i], rescaledRow[i - 1]) << i;
    // Stores the block's own quantiser, not the neighbour's, since the recorded levels are now on
    // that scale.
    EXPECT_EQ(own.quantiser, 4);
    int16_t left[64] = {};
    PredictAcCoefficients(true, AcFromLeft, &predictor, 4, own, left);
    // -21 x 6 / 4 = -31.5 becomes -32, away from zero.
    const int16_t rescaledColumn[7] = { -30, -32, -33, -35, -36, -38, -39 };
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(left[8 * i], rescaledColumn[i - 1]) << i;
}

// Six separate 8 x 8 buffers, four luma and then two chroma, each with a pitch of 8. The
// destination pointers refer to this object's own samples, so a copy would still write into the
// original.
struct Picture {
    uint8_t samples[6][64];
    uint8_t* destinations[6];
    int32_t pitches[6];
    Picture()
    {
        // Prefilled so that a block left unwritten does not pass for a flat result.
        std::memset(samples, 0xEE, sizeof(samples));
        for (int b = 0; b < 6; ++b) {
            destinations[b] = samples[b];
            pitches[b] = 8;
        }
    }
    bool Flat(int b, int value) const
    {
        for (const uint8_t s : samples[b]) {
            if (s != value)
                return false;
        }
        return true;
    }
};

// A DC-only intra block gives the flat (DC + 4) >> 3 both through the fill (quant_type 0) and through
// the transform (quant_type 1).
TEST(Mpeg4Texture, DcOnlyIntraBlockIsFlatThroughFillAndTransform)
{
    for (const int32_t quantType : { 0, 1 }) {
        SCOPED_TRACE(quantType);
        TextureCore t(quantType);
        BitWriter w;
        for (int b = 0; b < 6; ++b)
            w.PutPattern(b < 4 ? "0001 10101" : "0001 0101"); // luma +21, chroma -10
        t.Feed(w);
        Picture picture;
        ASSERT_EQ(DecodeMpeg4IntraMacroblock(t.core, 0, 0, 3, true, false, picture.destinations, picture.pitches), 0);
        // Predictor 1024 everywhere at first; scaler 8: (128 + 21) x 8 = 1192.
        EXPECT_TRUE(picture.Flat(0, (1192 + 4) >> 3));
        // Block 1 predicts from block 0 (|A - B| = |1192 - 1024| >= |C - B| = 0): from the left.
        EXPECT_TRUE(picture.Flat(1, ((1192 / 8 + 21) * 8 + 4) >> 3));
        EXPECT_TRUE(picture.Flat(4, ((128 - 10) * 8 + 4) >> 3));
        // Entries for one macroblock precede column 0 as its left neighbour, so column n starts at
        // (n + 1) x 6. The stored dc is the scaled value: 118 x 8 = 944 for the first chroma
        // block.
        const Mpeg4BlockPrediction* row = t.core.tables.predictionRow + kMpeg4BlocksPerMacroblock;
        EXPECT_EQ(row[0].dc, 1192);
        EXPECT_EQ(row[4].dc, 944);
    }
}

TEST(Mpeg4Texture, IntraDcIsClampedTo2043)
{
    TextureCore t;
    BitWriter w;
    for (int b = 0; b < 6; ++b)
        w.PutPattern("00000000001 111111111111 1 00000000000"); // luma size 12, +4095
    t.Feed(w);
    Picture picture;
    ASSERT_EQ(DecodeMpeg4IntraMacroblock(t.core, 1, 0, 1, true, false, picture.destinations, picture.pitches), 0);
    const Mpeg4BlockPrediction* row = t.core.tables.predictionRow + 2 * kMpeg4BlocksPerMacroblock;
    // Unclamped, the value would be (128 + 4095) x 8 = 33784. 2043 is the largest DC whose flat
    // sample still fits: (2043 + 4) >> 3 = 255, while 2044 would give 256.
    EXPECT_EQ(row[0].dc, 2043);
    EXPECT_TRUE(picture.Flat(0, 255));
}

TEST(Mpeg4Texture, DcLevelWithoutIntraDcCodesIsTheRawDifference)
{
    // Q 5 (odd), quant_type 0: the DC event's level 1 is the difference, not 2Q + Q'.
    TextureCore t;
    BitWriter w;
    w.PutPattern("10 0  0111 0"); // block 0: DC level +1, LAST level +1 at position 1
    t.Feed(w);
    Picture picture;
    // 0x20 marks block 0 alone as coded, since the pattern's bit 5 belongs to the first block. The
    // other five read no bits because DC codes are switched off.
    ASSERT_EQ(DecodeMpeg4IntraMacroblock(t.core, 0, 0x20, 5, false, false, picture.destinations, picture.pitches), 0);
    // Luma scaler at Q 5 is 10: (round(1024 / 10) + 1) x 10.
    EXPECT_EQ(t.core.tables.predictionRow[kMpeg4BlocksPerMacroblock].dc, 1030);
    EXPECT_FALSE(picture.Flat(0, (1030 + 4) >> 3)); // the AC coefficient shows
    EXPECT_TRUE(picture.Flat(1, (1030 + 4) >> 3)); // predicted from block 0 with no difference
}

TEST(Mpeg4Texture, H263IntraMacroblock)
{
    TextureCore t;
    BitWriter w;
    w.Put(255, 8); // block 0: INTRADC 255 stands for 128, not coded
    w.Put(17, 8);  // block 1: coded, one coefficient
    w.PutPattern("0111 0");
    for (int b = 2; b < 6; ++b)
        w.Put(200, 8);
    t.Feed(w);
    Picture picture;
    // 0x10 selects block 1. Each block has its eight-bit INTRADC whether or not it is coded, so
    // only block 1 reads an event as well.
    ASSERT_EQ(DecodeH263IntraMacroblock(t.core, 0x10, 4, picture.destinations, picture.pitches), 0);
    EXPECT_TRUE(picture.Flat(0, 128));
    EXPECT_FALSE(picture.Flat(1, 17));
    EXPECT_TRUE(picture.Flat(5, 200));

    // The two INTRADC codes that H.263 forbids.
    for (const uint32_t invalid : { 0u, 128u }) {
        BitWriter bad;
        bad.Put(invalid, 8);
        // Padding keeps the reader supplied, so the failure comes from the code value and not from
        // the end of the data.
        bad.Put(0, 56);
        t.Feed(bad);
        EXPECT_EQ(DecodeH263IntraMacroblock(t.core, 0, 4, picture.destinations, picture.pitches), -5);
    }
}

TEST(Mpeg4Texture, PredictionFollowsTheNeighboursAcrossMacroblocksAndRows)
{
    // Two macroblocks per row: the top-left neighbour of row 1, column 1 is row 0, column 0.
    TextureCore t;
    // Decodes one macroblock at column mbx on the shared core. The bits are fresh for each call,
    // while the prediction row carries over, so the order of the calls below forms the picture's
    // scan order.
    auto decode = [&](int32_t mbx, const char* lumaPattern) {
        BitWriter w;
        for (int b = 0; b < 6; ++b)
            w.PutPattern(b < 4 ? lumaPattern : "11");
        t.Feed(w);
        Picture picture;
        return DecodeMpeg4IntraMacroblock(t.core, mbx, 0, 1, true, false, picture.destinations, picture.pitches);
    };
    // Starts the picture without neighbours, so the first prediction is the default 1024, or 128
    // at scaler 8.
    ResetBlockPredictionRow(t.core);
    ASSERT_EQ(decode(0, "010 111"), 0); // +7 on each luma block
    ASSERT_EQ(decode(1, "011"), 0);
    const Mpeg4BlockPrediction* row = t.core.tables.predictionRow;
    EXPECT_EQ(row[6 + 0].dc, (128 + 7) * 8);
    EXPECT_EQ(row[12 + 0].dc, (128 + 7 + 7) * 8); // from the left: block 1 of macroblock 0
    // Starts the second row without a reset. The same table entries are then overwritten, so
    // row[6] now describes the lower macroblock.
    ASSERT_EQ(decode(0, "011"), 0);
    // Row 1, column 0: from the top (macroblock 0's block 2).
    EXPECT_EQ(row[6 + 0].dc, (128 + 7 + 7) * 8);
    MarkBlockPredictionUnavailable(t.core, 1);
    // A negative dc marks an entry as unavailable. Column 1 starts at index 12, after the left
    // border and column 0.
    EXPECT_LT(row[12 + 0].dc, 0);
}

} // namespace
} // namespace quellar
