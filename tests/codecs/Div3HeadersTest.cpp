/*
 * Checks how DIV3 picture headers are read, first with headers written bit by bit and then with
 * the packets of a real stream. Div3Options holds the field values, Div3Picture writes them in
 * stream order, and Parse runs the parser and checks where it stopped. Results land in an
 * Mpeg4StreamState, which also carries the rounding type from one picture to the next, so the
 * rounding test keeps one state throughout. The last two tests go through the probe and the open
 * call, where the picture size comes from the media type.
 */
#include "Mpeg4TestSupport.h"

#include "codecs/mpeg4/Div3Headers.h"

#include <gtest/gtest.h>

namespace quellar {
namespace {

using test::BitWriter;
using test::LoadMpeg4Fixture;
using test::ScopedMpeg4Core;

struct Div3Options {
    uint32_t type = 0;
    uint32_t quantiser = 9;
    uint32_t sliceCode = 23;
    // The sets are bit patterns because their codes differ in length: "0" is set 0, "10" set 1 and
    // "11" set 2.
    const char* chromaSet = "0"; // I pictures; P pictures use lumaSet alone
    const char* lumaSet = "0";
    uint32_t dcTable = 0;
    uint32_t skipMbCode = 0;
    uint32_t mvTable = 0;
};

// The header, then a marker byte that shows where it ended.
std::vector<uint8_t> Div3Picture(const Div3Options& o)
{
    BitWriter w;
    w.Put(o.type, 2);
    w.Put(o.quantiser, 5);
    if (o.type == 0) {
        w.Put(o.sliceCode, 5);
        w.PutPattern(o.chromaSet);
        w.PutPattern(o.lumaSet);
        w.Put(o.dcTable, 1);
    } else {
        w.Put(o.skipMbCode, 1);
        w.PutPattern(o.lumaSet);
        w.Put(o.dcTable, 1);
        w.Put(o.mvTable, 1);
    }
    w.Put(0xA5, 8);
    // Zeros behind the marker let the reader look ahead without reaching the end of the data.
    w.Put(0, 32);
    return w.Bytes();
}

int32_t Parse(const std::vector<uint8_t>& bytes, Mpeg4StreamState& stream)
{
    Mpeg4BitReader reader;
    reader.Init(bytes.data(), int32_t(bytes.size()));
    const int32_t result = ParseDiv3PictureHeader(stream, reader, false);
    // A field read one bit too long or too short shifts the marker, and the 8 bits no longer read
    // 0xA5. A refused header may stop anywhere, so its position is not checked.
    if (result == 0) {
        EXPECT_EQ(reader.Read(8), 0xA5u);
    }
    return result;
}

TEST(Div3PictureHeader, FieldsAndRefusals)
{
    struct Case {
        const char* what;
        Div3Options options;
        int32_t result;
        int32_t lumaSet;
        int32_t chromaSet;
    };
    const Case cases[] = {
        { "I, sets 0", { .chromaSet = "0", .lumaSet = "0" }, 0, 0, 0 },
        { "I, chroma 1, luma 2", { .chromaSet = "10", .lumaSet = "11" }, 0, 2, 1 },
        { "I, chroma 2, luma 1", { .chromaSet = "11", .lumaSet = "10", .dcTable = 1 }, 0, 1, 2 },
        { "P, set 0", { .type = 1, .lumaSet = "0" }, 0, 0, 0 },
        { "P, set 1", { .type = 1, .lumaSet = "10", .skipMbCode = 1 }, 0, 1, 1 },
        { "P, set 2", { .type = 1, .lumaSet = "11", .dcTable = 1, .mvTable = 1 }, 0, 2, 2 },
        { "slice code 22", { .sliceCode = 22 }, -1, 0, 0 },
        { "slice code 24", { .sliceCode = 24 }, -1, 0, 0 },
        { "picture type 2", { .type = 2 }, -1, 0, 0 },
        { "picture type 3", { .type = 3 }, -1, 0, 0 },
        { "I with quantiser 0", { .quantiser = 0 }, -1, 0, 0 },
        { "P with quantiser 0", { .type = 1, .quantiser = 0 }, -1, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mpeg4StreamState stream;
        ASSERT_EQ(Parse(Div3Picture(c.options), stream), c.result);
        // The expected sets of refused cases are only fillers and are not compared.
        if (c.result != 0)
            continue;
        EXPECT_EQ(stream.vopCodingType, int32_t(c.options.type));
        EXPECT_EQ(stream.vopQuant, int32_t(c.options.quantiser));
        EXPECT_EQ(stream.div3LumaCoefficientSet, c.lumaSet);
        EXPECT_EQ(stream.div3ChromaCoefficientSet, c.chromaSet);
        EXPECT_EQ(stream.div3DcTable, int32_t(c.options.dcTable));
        if (c.options.type == 1) {
            EXPECT_EQ(stream.useSkipMbCode, int32_t(c.options.skipMbCode));
            EXPECT_EQ(stream.div3MotionVectorTable, int32_t(c.options.mvTable));
        }
    }
}

// An I picture rounds with 1; its extension header decides whether the P pictures behind it toggle
// from there or all round with 0.
TEST(Div3PictureHeader, ExtensionHeaderTurnsOnFlipFlopRounding)
{
    for (const uint32_t flipFlop : { 0u, 1u }) {
        SCOPED_TRACE(flipFlop);
        Mpeg4StreamState stream;
        ASSERT_EQ(Parse(Div3Picture({}), stream), 0);
        EXPECT_EQ(stream.vopRoundingType, 1);
        BitWriter extension;
        // The sixteen bits ahead of the flag are all 1, so a flag read too early would come out as
        // 1 in the round that expects 0.
        extension.Put(0xFFFF, 16);
        extension.Put(flipFlop, 1);
        extension.Put(0, 31);
        const auto bytes = extension.Bytes();
        Mpeg4BitReader reader;
        reader.Init(bytes.data(), int32_t(bytes.size()));
        ParseDiv3ExtensionHeader(stream, reader);
        EXPECT_EQ(stream.flipFlopRounding, int32_t(flipFlop));
        const int32_t expected[] = { 0, 1, 0 };
        for (const int32_t rounding : expected) {
            ASSERT_EQ(Parse(Div3Picture({ .type = 1 }), stream), 0);
            EXPECT_EQ(stream.vopRoundingType, flipFlop != 0 ? rounding : 0);
        }
    }
}

// Every picture of ffmpeg's DIV3 stream: its type as ffprobe reports it, under both FOURCCs, with the
// media type's size; and every header parses (one slice per I picture).
TEST(Div3PictureHeader, FixtureAgainstFfprobe)
{
    const auto fixture = LoadMpeg4Fixture("div3_base");
    ASSERT_EQ(fixture.packets.size(), 20u);
    ScopedMpeg4Core scoped(176, 144);
    for (size_t i = 0; i < fixture.packets.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& packet = fixture.packets[i];
        for (const uint32_t fourcc : { Mpeg4Fourcc("DIV3"), Mpeg4Fourcc("MP43") }) {
            EXPECT_EQ(ProbeMpeg4Frame(scoped.core, fourcc, packet.data(), int32_t(packet.size())),
                fixture.types[i]);
            // The size comes from the core, which was set up with 176x144.
            EXPECT_EQ(scoped.core.probedWidth, 176);
            EXPECT_EQ(scoped.core.probedHeight, 144);
        }
        // A new state for each packet shows that its header parses without the pictures before it.
        Mpeg4StreamState stream;
        Mpeg4BitReader reader;
        reader.Init(packet.data(), int32_t(packet.size()));
        EXPECT_EQ(ParseDiv3PictureHeader(stream, reader, false), 0);
        EXPECT_EQ(stream.vopCodingType, fixture.types[i]);
    }
}

// The size is the media type's, whatever the first frame holds; without one the open fails.
TEST(Div3PictureHeader, OpenTakesTheMediaTypeSize)
{
    const auto fixture = LoadMpeg4Fixture("div3_base");
    for (const uint32_t fourcc : { Mpeg4Fourcc("DIV3"), Mpeg4Fourcc("MP43") }) {
        // This size differs on purpose from the 176x144 used for the same stream above, so 320x240
        // can only have come from the media type.
        ScopedMpeg4Core scoped(320, 240);
        const auto& first = fixture.packets[0];
        ASSERT_EQ(OpenMpeg4Core(scoped.core, first.data(), int32_t(first.size()), fourcc), 0);
        EXPECT_EQ(scoped.core.tables.width, 320);
        EXPECT_EQ(scoped.core.tables.height, 240);
        EXPECT_EQ(scoped.core.stream.flipFlopRounding, 0);
        // The same packet and FOURCC fail here, so the missing size is the only cause.
        ScopedMpeg4Core unsized(0, 0);
        EXPECT_EQ(OpenMpeg4Core(unsized.core, first.data(), int32_t(first.size()), fourcc), -1);
    }
}

} // namespace
} // namespace quellar
