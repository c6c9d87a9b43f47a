#include "Mpeg4PictureHarness.h"

#include "codecs/mpeg4/Mpeg4MacroblockCodes.h"
#include "codecs/mpeg4/Mpeg4Macroblocks.h"
#include "codecs/mpeg4/Mpeg4Reconstruction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace quellar {
namespace {

using test::BitWriter;
using test::LoadMpeg4Fixture;
using test::Mpeg4TestDecoder;

// The macroblock (luma 16x16, chroma 8x8 twice) of a picture cut out as planar 4:2:0.
std::vector<uint8_t> MacroblockOf(const std::vector<uint8_t>& yuv, int32_t width, int32_t height, int32_t index)
{
    const int32_t mbw = width / 16;
    const int32_t x = index % mbw;
    const int32_t y = index / mbw;
    std::vector<uint8_t> out;
    for (int32_t r = 0; r < 16; ++r)
        out.insert(out.end(), yuv.begin() + (16 * y + r) * width + 16 * x, yuv.begin() + (16 * y + r) * width + 16 * x + 16);
    for (int plane = 0; plane < 2; ++plane) {
        const size_t base = size_t(width * height) + size_t(plane) * size_t(width * height / 4);
        for (int32_t r = 0; r < 8; ++r) {
            const size_t at = base + size_t((8 * y + r) * (width / 2) + 8 * x);
            out.insert(out.end(), yuv.begin() + long(at), yuv.begin() + long(at + 8));
        }
    }
    return out;
}

// The whole frame area of a buffer, borders included, slack excluded.
std::vector<uint8_t> FrameArea(const test::FrameBuffer& buffer, int32_t width, int32_t height)
{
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
        bool skipped = current->type == PictureTypeP;
        for (const auto& mb : current->macroblocks)
            skipped = skipped && mb.back() == 'S';
        if (skipped) {
            ++allSkipped;
            EXPECT_EQ(FrameArea(*current->buffer, 128, 96), FrameArea(*previous->buffer, 128, 96));
        }
        previous = current;
    }
    EXPECT_GE(allSkipped, 3);
}

TEST(Mpeg4Copies, NotCodedVopRepeatsThePreviousPictureOnce)
{
    const auto fixture = LoadMpeg4Fixture("m4v_base");
    Mpeg4TestDecoder decoder(test::FourccOf("MP4V"));
    ASSERT_EQ(decoder.Decode(fixture.packets[0].data(), int32_t(fixture.packets[0].size())), 0);
    const auto intra = decoder.Last();
    Mpeg4DecoderCore& core = decoder.Core();

    BitWriter w;
    test::WriteVop(w, { .codingType = 1, .coded = 0 });
    w.AlignWithZeros();
    w.PutBytes("\0\0\0\0");
    std::vector<uint8_t> vop = w.Bytes();

    test::FrameBuffer repeat(176, 144);
    std::memset(repeat.Data(), 0x55, repeat.Size());
    SetFrameBuffers(core, repeat.Data(), intra->buffer->Data(), nullptr);
    int32_t length = int32_t(vop.size());
    ASSERT_EQ(DecodeMpeg4Frame(core, vop.data(), &length, 1), 0);
    EXPECT_EQ(FrameArea(repeat, 176, 144), FrameArea(*intra->buffer, 176, 144));

    // The same time again: set A is left alone.
    test::FrameBuffer untouched(176, 144);
    std::memset(untouched.Data(), 0x55, untouched.Size());
    SetFrameBuffers(core, untouched.Data(), repeat.Data(), nullptr);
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
    for (const auto& packet : fixture.packets) {
        ASSERT_EQ(decoder.Decode(packet.data(), int32_t(packet.size())), 0);
        const auto& current = decoder.Last();
        if (current->type != PictureTypeB) {
            older = newer;
            newer = current;
            continue;
        }
        const Mpeg4MacroblockTables& tables = decoder.Core().tables;
        const auto past = older->buffer->Picture();
        for (int32_t i = 0; i < tables.mbCount; ++i) {
            if (tables.records[i].notCoded == 0)
                continue;
            ++copies;
            EXPECT_EQ(current->macroblocks[size_t(i)].back(), 'S');
            EXPECT_EQ(MacroblockOf(current->yuv, 128, 96, i), MacroblockOf(past, 128, 96, i)) << "macroblock " << i;
        }
    }
    EXPECT_GT(copies, 20);
}

TEST(Mpeg4Copies, BDistances)
{
    struct Case {
        int64_t time, previous, last;
        int32_t trb, trd;
    };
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
    for (const auto& a : kMotionCodes) {
        for (const auto& b : kMotionCodes) {
            if (&a != &b) {
                EXPECT_NE(std::strncmp(a.bits, b.bits, std::strlen(a.bits)), 0) << a.bits << " " << b.bits;
            }
        }
    }
    // Every code with both signs, f_code 1 and 3 (two residual bits 10).
    for (const int32_t fcode : { 1, 3 }) {
        for (const auto& code : kMotionCodes) {
            for (const int sign : { 0, 1 }) {
                if (code.value == 0 && sign == 1)
                    continue;
                BitWriter w;
                for (int component = 0; component < 2; ++component) {
                    w.PutPattern(code.bits);
                    if (code.value != 0) {
                        w.Put(uint32_t(sign), 1);
                        if (fcode > 1)
                            w.Put(2, fcode - 1);
                    }
                }
                w.PutBytes("\xff\xff\xff\xff");
                test::ScopedMpeg4Core scoped;
                scoped.core.reader.Init(w.Bytes().data(), int32_t(w.Bytes().size()));
                int32_t x = 99;
                int32_t y = 99;
                ASSERT_EQ(ReadMotionVectorDelta(scoped.core, x, y, fcode), 0);
                const int32_t magnitude = code.value == 0 ? 0 : ((code.value - 1) << (fcode - 1)) + (fcode > 1 ? 2 : 0) + 1;
                EXPECT_EQ(x, sign != 0 ? -magnitude : magnitude) << code.bits;
                EXPECT_EQ(y, x);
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
        const Mpeg4Vector v = WrapMotionVector({ c.prediction, 0 }, c.difference, 0, c.fcode);
        EXPECT_EQ(v.x, c.expected) << c.prediction << " + " << c.difference << " at f_code " << c.fcode;
        EXPECT_GE(v.x, -(16 << c.fcode));
        EXPECT_LT(v.x, 16 << c.fcode);
    }
}

TEST(Mpeg4Vectors, FourVectorChromaRounding)
{
    const int32_t table[16] = { 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2 };
    for (int32_t sum = -200; sum <= 200; ++sum) {
        const int32_t magnitude = std::abs(sum);
        const int32_t expected = (sum < 0 ? -1 : 1) * (2 * (magnitude / 16) + table[magnitude % 16]);
        EXPECT_EQ(ChromaFromSum(sum), expected) << sum;
    }
    // One vector: half of the luma vector, a fraction kept as a half sample.
    const int32_t luma[] = { -5, -4, -3, -1, 0, 1, 2, 3, 6, 7 };
    const int32_t chroma[] = { -3, -2, -1, -1, 0, 1, 1, 1, 3, 3 };
    for (size_t i = 0; i < std::size(luma); ++i)
        EXPECT_EQ(ChromaFromLuma(luma[i]), chroma[i]) << luma[i];
}

TEST(Mpeg4Vectors, ClippedForPredictionStoredUnclipped)
{
    test::ScopedMpeg4Core scoped(128, 96);
    Mpeg4DecoderCore& core = scoped.core;
    ASSERT_EQ(AllocMacroblockTables(core, 128, 96), 0);
    core.picture.width = 128;
    core.picture.height = 96;
    // Macroblock 0 points 50 samples left and 40 up, far beyond the 16-sample border.
    const PredictionVectors clipped = OneVectorPrediction(core, 0, 0, { -100, -80 });
    EXPECT_EQ(clipped.luma[0].x, -32);
    EXPECT_EQ(clipped.luma[0].y, -32);
    EXPECT_EQ(clipped.chroma.x, -16);
    // Bottom right: at most 16 samples beyond the picture.
    const PredictionVectors far = OneVectorPrediction(core, 7, 5, { 500, 500 });
    EXPECT_EQ(far.luma[0].x, 2 * (128 - 16 * 7));
    EXPECT_EQ(far.luma[0].y, 2 * (96 - 16 * 5));
    const Mpeg4Vector four[4] = { { -200, 0 }, { -200, 0 }, { -200, 0 }, { -200, 0 } };
    const PredictionVectors blocks = FourVectorPrediction(core, 0, 0, four);
    EXPECT_EQ(blocks.luma[0].x, -32);
    EXPECT_EQ(blocks.luma[1].x, -48);
    EXPECT_EQ(blocks.chroma.x, -16);

    // The next macroblock predicts from the stored, unclipped vector.
    for (auto& v : core.tables.records[0].vectors) {
        v[0] = -100;
        v[1] = -80;
    }
    core.tables.records[0].available = 1;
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
    Mpeg4MacroblockRecord& record = core.tables.records[16 + 2];
    PredictMotionVector(core, record, 2, 2, true);
    EXPECT_EQ(record.vectors[0][0], 20);
    PredictH263MotionVector(core, record, 2, 2);
    EXPECT_EQ(record.vectors[0][0], 4);
    EXPECT_EQ(record.vectors[0][1], 6);
    PredictH263MotionVector(core, core.tables.records[16], 0, 2);
    EXPECT_EQ(core.tables.records[16].vectors[0][0], 0);
}

// ---- Motion routines -----------------------------------------------------------------------------

int32_t Formula(const uint8_t* s, int32_t pitch, int kind, int rounding)
{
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
    std::vector<uint8_t> source(kPitch * 12);
    for (const Mpeg4MotionTable* table : { &kMpeg4PlainMotionTable, &kMpeg4Sse2MotionTable }) {
        for (int trial = 0; trial < 20; ++trial) {
            for (auto& s : source)
                s = uint8_t(random());
            for (int32_t alignment = 0; alignment < 16; ++alignment) {
                const uint8_t* s = source.data() + alignment;
                for (int kind = 0; kind < 4; ++kind) {
                    for (int rounding = 0; rounding < 2; ++rounding) {
                        uint8_t out[8 * 24] = {};
                        table->rounding[rounding][kind](s, out, kPitch, 24);
                        for (int r = 0; r < 8; ++r) {
                            for (int c = 0; c < 8; ++c)
                                ASSERT_EQ(out[r * 24 + c], Formula(s + r * kPitch + c, kPitch, kind, rounding))
                                    << "kind " << kind << " rounding " << rounding << " alignment " << alignment;
                        }
                    }
                    uint8_t destination[64];
                    uint8_t before[64];
                    for (auto& d : destination)
                        d = uint8_t(random());
                    std::memcpy(before, destination, 64);
                    table->averaging[kind](s, destination, kPitch);
                    for (int r = 0; r < 8; ++r) {
                        for (int c = 0; c < 8; ++c)
                            ASSERT_EQ(destination[r * 8 + c],
                                (before[r * 8 + c] + Formula(s + r * kPitch + c, kPitch, kind, 0) + 1) >> 1);
                    }
                }
            }
        }
    }
    // Rounding 1 shares the copy: only the half-sample results change.
    EXPECT_EQ(kMpeg4PlainMotionTable.rounding[0][0], kMpeg4PlainMotionTable.rounding[1][0]);
    EXPECT_EQ(kMpeg4Sse2MotionTable.rounding[0][0], kMpeg4Sse2MotionTable.rounding[1][0]);
}

} // namespace
} // namespace quellar
