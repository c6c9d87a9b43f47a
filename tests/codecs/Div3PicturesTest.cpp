#include "Mpeg4PictureHarness.h"

#include "codecs/mpeg4/Div3Pictures.h"
#include "codecs/mpeg4/Div3VectorTables.h"
#include "codecs/mpeg4/Mpeg4Texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace quellar {
namespace {

using test::BitWriter;
using test::LoadMpeg4Fixture;
using test::Mpeg4TestDecoder;

// As for the MPEG-4 pictures: a wrong table entry or prediction rule drops far below this.
constexpr double kMinimumPsnr = 50.0;
constexpr int32_t kMaximumDifference = 6;
constexpr size_t kPictureSize = 176 * 144 * 3 / 2;

struct CodeCase {
    std::string bits;
    int32_t value;
};

// One table as listed: every code with the value it stands for.
struct ListedTable {
    const char* name;
    Div3Vlc vlc;
    std::vector<CodeCase> codes;
};

template <size_t N>
std::vector<CodeCase> Indexed(const char* const (&codes)[N])
{
    std::vector<CodeCase> out;
    for (size_t i = 0; i < N; ++i)
        out.push_back({ codes[i], int32_t(i) });
    return out;
}

template <size_t N>
std::vector<CodeCase> Events(const TcoefCode (&codes)[N], const char* escape)
{
    std::vector<CodeCase> out;
    for (const TcoefCode& code : codes)
        out.push_back({ code.bits, TcoefEntry(code.last, code.run, code.level, 0) });
    out.push_back({ escape, kTcoefEscapeLevel });
    return out;
}

template <size_t N>
std::vector<CodeCase> Vectors(const Div3VectorCode (&codes)[N], const char* escape)
{
    std::vector<CodeCase> out;
    for (const Div3VectorCode& code : codes)
        out.push_back({ code.bits, (code.x & 63) | (code.y & 63) << 6 });
    out.push_back({ escape, kDiv3VectorEscape });
    return out;
}

std::vector<ListedTable> AllTables()
{
    const auto& c = kDiv3CoefficientTables;
    return {
        { "intra macroblocks", kDiv3IntraMacroblockVlc, Indexed(kDiv3IntraMacroblockCodes) },
        { "P macroblocks", kDiv3PMacroblockVlc, Indexed(kDiv3PMacroblockCodes) },
        { "DC 0 luma", kDiv3DcVlcs[0][0], Indexed(kDiv3DcLuma0Codes) },
        { "DC 0 chroma", kDiv3DcVlcs[0][1], Indexed(kDiv3DcChroma0Codes) },
        { "DC 1 luma", kDiv3DcVlcs[1][0], Indexed(kDiv3DcLuma1Codes) },
        { "DC 1 chroma", kDiv3DcVlcs[1][1], Indexed(kDiv3DcChroma1Codes) },
        { "set 0 luma", c[0].vlc, Events(kDiv3IntraLuma0Codes, kDiv3IntraLuma0Escape) },
        { "set 1 luma", c[1].vlc, Events(kDiv3IntraLuma1Codes, kDiv3IntraLuma1Escape) },
        { "set 2 luma", c[2].vlc, Events(kIntraTcoefCodes, kTcoefEscapeBits) },
        { "set 0 chroma", c[3].vlc, Events(kDiv3Chroma0Codes, kDiv3Chroma0Escape) },
        { "set 1 chroma", c[4].vlc, Events(kDiv3Chroma1Codes, kDiv3Chroma1Escape) },
        { "set 2 chroma", c[5].vlc, Events(kInterTcoefCodes, kTcoefEscapeBits) },
        { "vectors 0", kDiv3VectorVlcs[0], Vectors(kDiv3VectorCodes0, kDiv3VectorEscape0) },
        { "vectors 1", kDiv3VectorVlcs[1], Vectors(kDiv3VectorCodes1, kDiv3VectorEscape1) },
    };
}

Mpeg4BitReader ReaderOver(const std::vector<uint8_t>& bytes)
{
    Mpeg4BitReader reader;
    reader.Init(bytes.data(), int32_t(bytes.size()));
    return reader;
}

// Every table is a prefix code, and the reader finds each listed code, with its value and length,
// whatever bits follow it.
TEST(Div3Tables, PrefixFreeAndEveryCodeDecodes)
{
    for (const ListedTable& table : AllTables()) {
        SCOPED_TRACE(table.name);
        ASSERT_EQ(table.vlc.codeCount, int32_t(table.codes.size()));
        std::vector<std::string> sorted;
        for (const CodeCase& code : table.codes)
            sorted.push_back(code.bits);
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); ++i)
            EXPECT_NE(sorted[i].rfind(sorted[i - 1], 0), 0u) << sorted[i - 1] << " is a prefix of " << sorted[i];
        for (const CodeCase& code : table.codes) {
            for (const uint32_t tail : { 0u, 0xFFFFFFFFu, 0x5A5A5A5Au }) {
                BitWriter w;
                w.PutPattern(code.bits);
                w.Put(tail, 32);
                const auto bytes = w.Bytes();
                Mpeg4BitReader reader = ReaderOver(bytes);
                ASSERT_EQ(ReadDiv3Vlc(reader, table.vlc), code.value) << code.bits;
                EXPECT_EQ(reader.BitPosition(), int64_t(code.bits.size())) << code.bits;
            }
        }
    }
}

// The format's own tables are complete (their code lengths fill the code space), so any bits decode
// as some code; set 2's standard tables leave out the patterns of nine leading zeros, which are
// refused without consuming bits.
TEST(Div3Tables, CodeSpace)
{
    for (const ListedTable& table : AllTables()) {
        SCOPED_TRACE(table.name);
        double space = 0;
        for (const CodeCase& code : table.codes)
            space += std::ldexp(1.0, -int(code.bits.size()));
        const bool standard = table.vlc.entries == kDiv3CoefficientTables[2].vlc.entries
            || table.vlc.entries == kDiv3CoefficientTables[5].vlc.entries;
        EXPECT_EQ(space, standard ? 1.0 - 1.0 / 512 : 1.0);
        if (standard) {
            const std::vector<uint8_t> zeros(8, 0);
            Mpeg4BitReader reader = ReaderOver(zeros);
            EXPECT_EQ(ReadDiv3Vlc(reader, table.vlc), -1);
            EXPECT_EQ(reader.BitPosition(), 0);
        }
    }
}

// The DC of the first block from a DC escape over the unavailable neighbours' prediction (1024 / 8):
// a result below 0 or above 256 fails the macroblock; blocks without coefficients are filled flat.
TEST(Div3Macroblocks, DcRange)
{
    struct Case {
        const char* what;
        const char* escape; // magnitude and sign
        int32_t result;
        int32_t sample;
    };
    const Case cases[] = {
        { "in range", "01100100 0", 0, 228 },
        { "highest", "10000000 0", 0, 255 },
        { "negative", "11001000 1", -5, 0 },
        { "above 256", "10000001 0", -5, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedMpeg4Core scoped(16, 16);
        Mpeg4DecoderCore& core = scoped.core;
        ASSERT_EQ(AllocMacroblockTables(core, 16, 16), 0);
        core.tablesAllocated = true;
        SelectMpeg4MotionTable(core, false);
        BitWriter w;
        w.Put(0, 1); // ac_pred
        w.PutPattern(kDiv3DcLuma0Codes[kDiv3DcEscape]);
        w.PutPattern(c.escape);
        for (int b = 1; b < 6; ++b)
            w.PutPattern(b < 4 ? kDiv3DcLuma0Codes[0] : kDiv3DcChroma0Codes[0]);
        w.Put(0, 32);
        const auto bytes = w.Bytes();
        core.reader.Init(bytes.data(), int32_t(bytes.size()));
        uint8_t luma[16 * 16] {};
        uint8_t cb[8 * 8] {};
        uint8_t cr[8 * 8] {};
        uint8_t* const destinations[6] = { luma, luma + 8, luma + 128, luma + 136, cb, cr };
        const int32_t pitches[6] = { 16, 16, 16, 16, 8, 8 };
        ASSERT_EQ(DecodeDiv3IntraMacroblock(core, 0, 0, 4, destinations, pitches), c.result);
        if (c.result == 0) {
            EXPECT_EQ(luma[0], c.sample);
            EXPECT_EQ(luma[7 * 16 + 7], c.sample);
        }
    }
}

// Left a, top-left b, top c: the prediction is a when b equals c, else c; the code bit flips it.
TEST(Div3Macroblocks, CodedBlockPrediction)
{
    test::ScopedMpeg4Core scoped(32, 32);
    ASSERT_EQ(AllocMacroblockTables(scoped.core, 32, 32), 0);
    scoped.core.tablesAllocated = true;
    Mpeg4MacroblockTables& tables = scoped.core.tables;
    const int32_t stride = 2 * tables.mbWidth + 1;
    struct Case {
        uint8_t a, b, c;
        uint32_t codeBit;
        uint32_t coded;
    };
    const Case cases[] = {
        { 0, 0, 0, 0, 0 }, { 1, 0, 0, 0, 1 }, { 1, 1, 1, 0, 1 }, { 0, 1, 0, 0, 0 },
        { 0, 0, 1, 0, 1 }, { 1, 0, 1, 0, 1 }, { 1, 1, 0, 0, 0 }, { 0, 0, 1, 1, 0 }, { 1, 1, 1, 1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.a) << int(c.b) << int(c.c) << " bit " << c.codeBit);
        std::fill(tables.codedFlags, tables.codedFlags + 3 * stride, uint8_t(0));
        // Block 0 of the macroblock in column 1: a at row 1 column 2, b and c in row 0.
        tables.codedFlags[stride + 2] = c.a;
        tables.codedFlags[2] = c.b;
        tables.codedFlags[3] = c.c;
        const uint32_t pattern = PredictDiv3CodedBlocks(tables, 1, c.codeBit << 5 | 0x3);
        EXPECT_EQ(pattern >> 5 & 1, c.coded);
        EXPECT_EQ(tables.codedFlags[stride + 3], c.coded);
        EXPECT_EQ(pattern & 3, 3u); // chroma as coded
    }
    // A code whose luma bits are all 0 still codes blocks the neighbours predict: all four here.
    std::fill(tables.codedFlags, tables.codedFlags + 3 * stride, uint8_t(1));
    for (int32_t row = 0; row < 3; ++row)
        tables.codedFlags[row * stride] = 0;
    EXPECT_EQ(PredictDiv3CodedBlocks(tables, 1, 0), 0x3Cu);
}

TEST(Div3Macroblocks, DcDifferences)
{
    struct Case {
        const char* what;
        int32_t table;
        bool luma;
        uint32_t index;
        const char* after; // bits behind the code
        int32_t difference;
        int64_t length; // bits read behind the code
    };
    const Case cases[] = {
        { "zero reads no sign", 0, true, 0, "1", 0, 0 },
        { "positive", 1, false, 5, "0", 5, 1 },
        { "negative", 0, false, 7, "1", -7, 1 },
        { "escape", 1, true, 119, "11001000 1", -200, 9 },
        { "escape of magnitude 0 reads no sign", 0, true, 119, "00000000 1", 0, 8 },
    };
    const char* const* codes[2][2] = { { kDiv3DcLuma0Codes, kDiv3DcChroma0Codes },
        { kDiv3DcLuma1Codes, kDiv3DcChroma1Codes } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string code = codes[c.table][c.luma ? 0 : 1][c.index];
        BitWriter w;
        w.PutPattern(code);
        w.PutPattern(c.after);
        w.Put(0, 32);
        const auto bytes = w.Bytes();
        Mpeg4BitReader reader = ReaderOver(bytes);
        int32_t difference = 99;
        ASSERT_EQ(ReadDiv3DcDifference(reader, c.table, c.luma, difference), 0);
        EXPECT_EQ(difference, c.difference);
        EXPECT_EQ(reader.BitPosition(), int64_t(code.size()) + c.length);
    }
}

TEST(Div3Macroblocks, CoefficientEscapes)
{
    const Div3CoefficientTable& table = kDiv3CoefficientTables[0];
    const std::string escape = kDiv3IntraLuma0Escape;
    // LAST 0, run 1, level 2 in set 0's intra-luma table.
    const std::string run1level2 = kDiv3IntraLuma0Codes[17].bits;
    ASSERT_EQ(kDiv3IntraLuma0Codes[17].run, 1);
    ASSERT_EQ(kDiv3IntraLuma0Codes[17].level, 2);
    struct Case {
        const char* what;
        std::string bits;
        int32_t runOffset;
        int32_t run;
        int32_t level;
    };
    const Case cases[] = {
        { "plain code and sign", run1level2 + "1", 0, 1, -2 },
        { "level offset", escape + "1" + run1level2 + "0", 0, 1, 2 + table.maxLevel[1] },
        { "run offset, intra", escape + "01" + run1level2 + "0", 0, 1 + table.maxRun[2], 2 },
        { "run offset, inter", escape + "01" + run1level2 + "1", 1, 2 + table.maxRun[2], -2 },
        { "fixed length: LAST, run, level, no sign", escape + "00" + "1000101" + "11111110", 0, 64 + 5, -2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        w.PutPattern(c.bits);
        w.PutPattern("1010");
        w.Put(0, 32);
        const auto bytes = w.Bytes();
        Mpeg4BitReader reader = ReaderOver(bytes);
        int32_t run = 0;
        int32_t level = 0;
        ASSERT_EQ(ReadDiv3RunLevel(run, level, reader, table, c.runOffset), 0);
        EXPECT_EQ(run, c.run);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(reader.Read(4), 0xAu);
    }
}

// Bits past the end read as zeros, which in some tables repeat an event without LAST: the block
// ends as corrupt instead of looping, and writes stay inside it.
TEST(Div3Macroblocks, BlockWithoutLastIsCorrupt)
{
    test::ScopedMpeg4Core scoped(16, 16);
    const std::string run0level1 = kDiv3IntraLuma0Codes[0].bits;
    BitWriter w;
    for (int i = 0; i < 70; ++i)
        w.PutPattern(run0level1 + "0");
    const auto bytes = w.Bytes();
    scoped.core.reader.Init(bytes.data(), int32_t(bytes.size()));
    alignas(16) int16_t block[64] {};
    EXPECT_EQ(DecodeDiv3Block(scoped.core, kDiv3CoefficientTables[0], kScanTables[ScanZigzag], 0, block, 4, false),
        -1);
    for (const auto& table : kDiv3CoefficientTables) {
        const std::vector<uint8_t> zeros(64, 0);
        scoped.core.reader.Init(zeros.data(), int32_t(zeros.size()));
        const int32_t result =
            DecodeDiv3Block(scoped.core, table, kScanTables[ScanZigzag], 1, block, 4, true);
        EXPECT_LE(result, 64);
    }
    // With LAST the block ends where the event lands, and inverse quantisation is 2Q x level for
    // intra and 2Q x level +- Q' for inter blocks.
    const TcoefCode& last = kDiv3IntraLuma0Codes[85];
    ASSERT_EQ(last.last, 1);
    ASSERT_EQ(last.run, 0);
    for (const bool inter : { false, true }) {
        BitWriter one;
        one.PutPattern(std::string(run0level1) + "1" + last.bits + "0");
        one.Put(0, 32);
        const auto data = one.Bytes();
        scoped.core.reader.Init(data.data(), int32_t(data.size()));
        EXPECT_EQ(DecodeDiv3Block(scoped.core, kDiv3CoefficientTables[0], kScanTables[ScanZigzag], 0, block, 4, inter),
            2);
        EXPECT_EQ(block[0], inter ? -11 : -8);
        EXPECT_EQ(block[1], inter ? 11 : 8);
    }
}

// Every picture of ffmpeg's DIV3 streams, also as "MP43", with both motion routine sets. The base
// stream uses coefficient sets 1 and 2, the bars all three in P pictures; the encoder always picks
// DC pair 1 and vector table 1.
class Div3Pictures : public ::testing::TestWithParam<const char*> { };

TEST_P(Div3Pictures, MatchFfmpeg)
{
    const auto fixture = LoadMpeg4Fixture(GetParam());
    const auto reference = test::LoadReferencePictures(GetParam());
    ASSERT_EQ(reference.size(), fixture.packets.size() * kPictureSize);
    for (const char* fourcc : { "DIV3", "MP43" }) {
        for (const bool simd : { true, false }) {
            SCOPED_TRACE(std::string(fourcc) + (simd ? " SSE2" : " plain"));
            Mpeg4TestDecoder decoder(test::FourccOf(fourcc), simd, 176, 144);
            for (const auto& packet : fixture.packets)
                EXPECT_EQ(decoder.Decode(packet.data(), int32_t(packet.size())), 0);
            decoder.Finish();
            const auto& pictures = decoder.Output();
            ASSERT_EQ(pictures.size(), fixture.packets.size());
            double lowest = 99;
            int32_t largest = 0;
            for (size_t k = 0; k < pictures.size(); ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(pictures[k]->type, fixture.types[k]);
                const auto difference =
                    test::Compare(pictures[k]->yuv.data(), reference.data() + k * kPictureSize, kPictureSize);
                EXPECT_GE(difference.psnr, kMinimumPsnr);
                EXPECT_LE(difference.peak, kMaximumDifference);
                lowest = std::min(lowest, difference.psnr);
                largest = std::max(largest, difference.peak);
            }
            RecordProperty(std::string("lowest_psnr_") + fourcc + (simd ? "_sse2" : "_plain"), std::to_string(lowest));
            RecordProperty(std::string("largest_difference_") + fourcc + (simd ? "_sse2" : "_plain"),
                std::to_string(largest));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Div3Pictures, ::testing::Values("div3_base", "div3_bars"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A P picture whose skip bits are all 1 is its reference.
TEST(Div3PPictures, SkippedMacroblocksCopyTheReference)
{
    const auto fixture = LoadMpeg4Fixture("div3_base");
    Mpeg4TestDecoder decoder(test::FourccOf("DIV3"), true, 176, 144);
    ASSERT_EQ(decoder.Decode(fixture.packets[0].data(), int32_t(fixture.packets[0].size())), 0);
    const auto intra = decoder.Last()->yuv;
    BitWriter w;
    w.PutPattern("01 00101 1 0 0 0"); // P, quantiser 5, skip bits, sets 0, DC pair 0, vector table 0
    for (int i = 0; i < 99; ++i)
        w.PutBit(1);
    w.Put(0, 32);
    const auto bytes = w.Bytes();
    ASSERT_EQ(decoder.Decode(bytes.data(), int32_t(bytes.size())), 0);
    EXPECT_EQ(decoder.Last()->yuv, intra);
}

struct VectorCase {
    const char* what;
    int32_t prediction;
    int32_t difference; // one listed in table 0 for x and y alike, or 99 for the escape of -32
    int32_t result;
    int32_t vector;
};

std::string VectorBits(int32_t dx, int32_t dy)
{
    for (const Div3VectorCode& code : kDiv3VectorCodes0) {
        if (code.x == dx && code.y == dy)
            return code.bits;
    }
    ADD_FAILURE() << "no code for " << dx << "," << dy;
    return {};
}

// x and y alike: the sum wraps by 64 into -63..63, and one that stays outside is refused.
TEST(Div3Macroblocks, MotionVectorWrap)
{
    const VectorCase cases[] = {
        { "plain", 10, -3, 0, 7 },
        { "wraps down", 55, 15, 0, 6 },
        { "wraps up", -60, -29, 0, -25 },
        { "highest kept", 48, 15, 0, 63 },
        { "lowest kept", -52, -11, 0, -63 },
        { "escape", 40, 99, 0, 8 },
        { "cannot wrap", 120, 11, -5, 0 },
    };
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedMpeg4Core scoped(16, 16);
        scoped.core.stream.div3MotionVectorTable = 0;
        BitWriter w;
        if (c.difference == 99) {
            w.PutPattern(kDiv3VectorEscape0);
            w.Put(0, 6);
            w.Put(0, 6);
        } else {
            w.PutPattern(VectorBits(c.difference, c.difference));
        }
        w.Put(0, 32);
        const auto bytes = w.Bytes();
        scoped.core.reader.Init(bytes.data(), int32_t(bytes.size()));
        Mpeg4Vector v { c.prediction, c.prediction };
        ASSERT_EQ(DecodeDiv3MotionVector(scoped.core, v), c.result);
        if (c.result == 0) {
            EXPECT_EQ(v.x, c.vector);
            EXPECT_EQ(v.y, c.vector);
        }
    }
}

// Truncated and corrupted frames decode inside their buffers (the sanitizer builds check the reads)
// and fail as pictures; no frame loops forever.
TEST(Div3Frames, BrokenFramesFailCleanly)
{
    const auto fixture = LoadMpeg4Fixture("div3_base");
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        Mpeg4TestDecoder decoder(test::FourccOf("DIV3"), true, 176, 144);
        int32_t failures = 0;
        for (size_t i = 0; i < fixture.packets.size(); ++i) {
            std::vector<uint8_t> packet = fixture.packets[i];
            if (i > 0 && variant == 0)
                packet.resize(packet.size() / 3);
            else if (i > 0)
                for (size_t at = 7 + size_t(variant); at < packet.size(); at += 97 * size_t(variant))
                    packet[at] ^= uint8_t(0x5A + variant);
            const int32_t result = decoder.Decode(packet.data(), int32_t(packet.size()));
            EXPECT_TRUE(result == 0 || result == -4 || result == -5) << result;
            failures += result != 0;
        }
        EXPECT_GT(failures, 0);
    }
}

} // namespace
} // namespace quellar
