/*
 * Checks how MPEG-4, short-header and FLV1 stream headers are parsed, how the probe reports
 * picture types and how resync markers are found, using stream fixtures and headers written bit by
 * bit. Many tests construct a core with a media type size, open it on a first packet, run
 * header-only decodes and read the outcome from the core's stream and tables. Others call a single
 * parser on a reader and a fresh stream state. Refusals arrive as return codes: here -3 answers an
 * unsupported kind, -4 a refused header and -8 a core that is not open. A frame refused with -4
 * leaves an open core usable.
 */
#include "Mpeg4TestSupport.h"

#include "codecs/mpeg4/Mpeg4Headers.h"
#include "codecs/mpeg4/Mpeg4Tables.h"
#include "codecs/mpeg4/Mpeg4Texture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quellar {
namespace {

using test::BitWriter;
using test::LoadMpeg4Fixture;
using test::ScopedMpeg4Core;

constexpr uint32_t kMp4v = Mpeg4Fourcc("MP4V");

// Passes on OpenMpeg4Core's code unchanged, so a test can compare it with 0 or with one particular
// refusal.
int32_t Open(Mpeg4DecoderCore& core, const std::vector<uint8_t>& bytes, uint32_t fourcc = kMp4v)
{
    return OpenMpeg4Core(core, bytes.data(), int32_t(bytes.size()), fourcc);
}

// DecodeMpeg4Frame takes the length by pointer and writes back the position it reached. This
// helper drops that position, so tests that need it call DecodeMpeg4Frame themselves.
int32_t DecodeHeaders(Mpeg4DecoderCore& core, const std::vector<uint8_t>& bytes)
{
    int32_t length = int32_t(bytes.size());
    return DecodeMpeg4Frame(core, bytes.data(), &length, 0);
}

// The lookup is case-sensitive: XVID gives 2, while xvid is as unknown as H264 and gives -1.
TEST(Mpeg4StreamKind, ExactUpperCaseFourccs)
{
    EXPECT_EQ(StreamKindFromFourcc(Mpeg4Fourcc("H263")), 1);
    for (const uint32_t fourcc : { Mpeg4Fourcc("DX50"), Mpeg4Fourcc("XVID"), Mpeg4Fourcc("3IVX"),
             Mpeg4Fourcc("DIVX"), Mpeg4Fourcc("MP4V") })
        EXPECT_EQ(StreamKindFromFourcc(fourcc), 2);
    EXPECT_EQ(StreamKindFromFourcc(Mpeg4Fourcc("DIV3")), 3);
    EXPECT_EQ(StreamKindFromFourcc(Mpeg4Fourcc("MP43")), 3);
    EXPECT_EQ(StreamKindFromFourcc(Mpeg4Fourcc("FLV1")), 5);
    EXPECT_EQ(StreamKindFromFourcc(Mpeg4Fourcc("xvid")), -1);
    EXPECT_EQ(StreamKindFromFourcc(Mpeg4Fourcc("H264")), -1);
}

// The steps build on each other: neither open succeeds, so the core is still closed when the
// decode and the close are tried, and both answer -8. Null data is refused with -7 even though the
// length passed with it is 10.
TEST(Mpeg4Open, RefusesUnknownKindsAndMissingData)
{
    const auto fixture = LoadMpeg4Fixture("m4v_base");
    ScopedMpeg4Core scoped(176, 144);
    EXPECT_EQ(Open(scoped.core, fixture.packets[0], Mpeg4Fourcc("xvid")), -3);
    EXPECT_FALSE(scoped.core.open);
    EXPECT_EQ(OpenMpeg4Core(scoped.core, nullptr, 10, kMp4v), -7);
    EXPECT_EQ(DecodeHeaders(scoped.core, fixture.packets[1]), -8);
    EXPECT_EQ(Mpeg4DecoderCore::Close(scoped.core), -8);
}

TEST(Mpeg4Fixtures, BaseVolAgainstFfmpeg)
{
    const auto fixture = LoadMpeg4Fixture("m4v_base");
    // The core starts from 320 x 240, so the 176 x 144 expected below can only have come from the
    // VOL.
    ScopedMpeg4Core scoped(320, 240);
    ASSERT_EQ(Open(scoped.core, fixture.packets[0]), 0);
    const Mpeg4StreamState& stream = scoped.core.stream;
    EXPECT_EQ(stream.width, 176);
    EXPECT_EQ(stream.height, 144);
    EXPECT_EQ(stream.vopTimeIncrementResolution, 25);
    // The increment runs from 0 to 24 at 25 ticks a second, and 24 needs 5 bits.
    EXPECT_EQ(stream.vopTimeIncrementBits, 5);
    EXPECT_EQ(stream.quantType, 0);
    EXPECT_EQ(std::memcmp(stream.tag, "MP4V", 4), 0);
    // 176 / 16 = 11 and 144 / 16 = 9 give 99 macroblocks. Their numbers 0..98 fit in 7 bits, the
    // width in which a video packet header carries macroblock_number.
    EXPECT_EQ(scoped.core.tables.mbWidth, 11);
    EXPECT_EQ(scoped.core.tables.mbHeight, 9);
    EXPECT_EQ(scoped.core.tables.mbNumberBits, 7);
    EXPECT_EQ(Mpeg4DecoderCore::Close(scoped.core), 0);
    // The first Close ended the open state, so a second one is refused and not silently accepted.
    EXPECT_EQ(Mpeg4DecoderCore::Close(scoped.core), -8);
}

TEST(Mpeg4Fixtures, LibxvidAndMpegQuantVolsParse)
{
    // With a media type size of 0 x 0, the streams themselves have to supply the dimensions.
    ScopedMpeg4Core scoped(0, 0);
    const auto xvid = LoadMpeg4Fixture("libxvid");
    ASSERT_EQ(Open(scoped.core, xvid.packets[0], Mpeg4Fourcc("XVID")), 0);
    EXPECT_EQ(scoped.core.stream.width, 128);
    EXPECT_EQ(scoped.core.stream.height, 96);

    const auto mpegQuant = LoadMpeg4Fixture("m4v_mpegquant");
    // The core is still open from the first stream. Opening it again without a Close is allowed
    // and replaces the stream state.
    ASSERT_EQ(Open(scoped.core, mpegQuant.packets[0]), 0);
    EXPECT_EQ(scoped.core.stream.quantType, 1);
    // The block decoder is picked from quantType, here 1. The stream selects the MPEG quantiser
    // and ends up with the default matrices, compared over all 64 entries.
    EXPECT_EQ(scoped.core.stream.blockDecoder, &DecodeMpegQuantBlock);
    EXPECT_EQ(std::memcmp(scoped.core.stream.intraMatrix, kDefaultIntraMatrix, 64), 0);
    EXPECT_EQ(std::memcmp(scoped.core.stream.nonIntraMatrix, kDefaultNonIntraMatrix, 64), 0);
}

// One fixture with the size its stream declares. The name serves both as the fixture to load and
// as the suffix of the generated test name, so it has to be unique and may hold only letters,
// digits and underscores.
struct TypeCase {
    const char* name;
    const char* fourcc;
    int32_t width;
    int32_t height;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TypeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TypeCase& c, std::ostream* out)
{
    *out << c.name;
}

class Mpeg4FixtureTypes : public ::testing::TestWithParam<TypeCase> { };

// Every frame's picture type as ffprobe reports it, through the probe and through the header-only
// decode, in decode order.
TEST_P(Mpeg4FixtureTypes, ProbeMatchesFfprobe)
{
    const TypeCase& c = GetParam();
    const auto fixture = LoadMpeg4Fixture(c.name);
    ASSERT_EQ(fixture.packets.size(), 12u);
    const uint32_t fourcc = test::FourccOf(c.fourcc);
    // No fixture in the list is 640 x 480, so a size left over from the media type would show up
    // below.
    ScopedMpeg4Core scoped(640, 480);
    // Before the open the probe works from a clear state.
    EXPECT_EQ(ProbeMpeg4Frame(scoped.core, fourcc, fixture.packets[0].data(), int32_t(fixture.packets[0].size())), 0);
    ASSERT_EQ(Open(scoped.core, fixture.packets[0], fourcc), 0);
    EXPECT_EQ(scoped.core.tables.width, c.width);
    EXPECT_EQ(scoped.core.tables.height, c.height);
    // Packet 0 goes through the decode as well, although the open has already read its headers:
    // opening does not consume the first frame.
    for (size_t i = 0; i < fixture.packets.size(); ++i) {
        const auto& packet = fixture.packets[i];
        SCOPED_TRACE(i);
        // The probe answers -1 for a frame it refuses. Ruling out negative fixture types first
        // keeps a missing type from matching such a refusal.
        ASSERT_GE(fixture.types[i], 0);
        // The probe runs on the open core ahead of each decode, so the decode that follows also
        // shows that probing does not disturb the decoding state.
        EXPECT_EQ(ProbeMpeg4Frame(scoped.core, fourcc, packet.data(), int32_t(packet.size())), fixture.types[i]);
        int32_t length = int32_t(packet.size());
        ASSERT_EQ(DecodeMpeg4Frame(scoped.core, packet.data(), &length, 0), 0);
        EXPECT_EQ(scoped.core.stream.vopCodingType, fixture.types[i]);
        EXPECT_EQ(scoped.core.stream.width, c.width);
        // The position reached and the quantiser are checked only for the streams with MPEG-4 VOP
        // headers. The position must lie past the start of the packet and not beyond its end.
        if (std::string_view(c.fourcc) != "H263" && std::string_view(c.fourcc) != "FLV1") {
            EXPECT_GT(length, 0);
            EXPECT_LE(length, int32_t(packet.size()));
            EXPECT_GE(scoped.core.stream.vopQuant, 1);
        }
    }
    EXPECT_EQ(scoped.core.probedWidth, c.width);
    EXPECT_EQ(scoped.core.probedHeight, c.height);
}

// The last argument turns each case's name into the test suffix, replacing the default running
// index.
INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4FixtureTypes,
    ::testing::Values(TypeCase { "m4v_base", "MP4V", 176, 144 }, TypeCase { "m4v_g1", "MP4V", 128, 96 },
        TypeCase { "m4v_bf2", "MP4V", 128, 96 }, TypeCase { "m4v_mv4", "MP4V", 128, 96 },
        TypeCase { "m4v_ps300", "MP4V", 128, 96 }, TypeCase { "m4v_mpegquant", "MP4V", 128, 96 },
        TypeCase { "xvid_base", "XVID", 176, 144 }, TypeCase { "xvid_bf2", "XVID", 128, 96 },
        TypeCase { "dx50_base", "DX50", 176, 144 }, TypeCase { "dx50_bf2", "DX50", 128, 96 },
        TypeCase { "libxvid", "XVID", 128, 96 }, TypeCase { "h263_base", "H263", 176, 144 },
        TypeCase { "h263_ps300", "H263", 128, 96 }, TypeCase { "flv_base", "FLV1", 176, 144 }),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(Mpeg4Fixtures, ShortHeaderSizesAndFlvVersion)
{
    ScopedMpeg4Core scoped(0, 0);
    const auto h263 = LoadMpeg4Fixture("h263_base");
    ASSERT_EQ(Open(scoped.core, h263.packets[0], Mpeg4Fourcc("H263")), 0);
    EXPECT_EQ(scoped.core.stream.width, 176);
    EXPECT_EQ(scoped.core.stream.height, 144);
    // The block decoder depends on the stream kind as well: H263 selects the short-header one.
    EXPECT_EQ(scoped.core.stream.blockDecoder, &DecodeShortHeaderBlock);

    const auto flv = LoadMpeg4Fixture("flv_base");
    // This reuses the core that still holds the H263 stream, so the FLV1 open has to set the size
    // and version anew.
    ASSERT_EQ(Open(scoped.core, flv.packets[0], Mpeg4Fourcc("FLV1")), 0);
    EXPECT_EQ(scoped.core.stream.flv1Version, 2);
    EXPECT_EQ(scoped.core.stream.width, 176);
    EXPECT_EQ(scoped.core.stream.height, 144);
}

class Mpeg4RefusedFixture : public ::testing::TestWithParam<const char*> { };

// A refused open must not leave a half-open core. The open returns -4 for a coding tool that is
// not supported, and each later packet then gets -8, the answer of a closed core, not a parse
// result.
TEST_P(Mpeg4RefusedFixture, OpenFailsAndLaterFramesAreRefused)
{
    const auto fixture = LoadMpeg4Fixture(GetParam());
    ScopedMpeg4Core scoped(128, 96);
    EXPECT_EQ(Open(scoped.core, fixture.packets[0]), -4);
    EXPECT_FALSE(scoped.core.open);
    for (size_t i = 1; i < fixture.packets.size(); ++i)
        EXPECT_EQ(DecodeHeaders(scoped.core, fixture.packets[i]), -8);
}

INSTANTIATE_TEST_SUITE_P(Tools, Mpeg4RefusedFixture,
    ::testing::Values("refuse_ildct", "refuse_qpel", "refuse_partitioned"));

// The refusal comes after volVerid has been stored, so the field can be read although
// ParseVolHeader returns -4. The stream starts with verid 1, and a different value afterwards must
// come from the VOL itself. In the standard the quarter_sample bit is present only when the verid
// is not 1.
TEST(Mpeg4Fixtures, QpelVolCarriesVerid)
{
    const auto fixture = LoadMpeg4Fixture("refuse_qpel");
    Mpeg4StreamState stream;
    stream.visualObjectVerid = 1;
    Mpeg4BitReader reader;
    reader.Init(fixture.packets[0].data(), int32_t(fixture.packets[0].size()));
    // Walk to the VOL start code.
    for (;;) {
        ASSERT_EQ(reader.NextStartCode(), 1);
        // VOL start codes run from 0x20 to 0x2F, so only the upper four bits are compared. The
        // reader stands on the code byte here, and other codes are skipped by that one byte.
        if ((reader.Peek(8) & 0xF0) == 0x20)
            break;
        reader.Skip(8);
    }
    // Going back 32 bits and forward 8 puts the reader 24 bits before the code byte, on the 00 00
    // 01 prefix, because ParseVolHeader reads the start code itself.
    reader.Rewind32();
    reader.Skip(8);
    EXPECT_EQ(ParseVolHeader(stream, reader), -4);
    EXPECT_NE(stream.volVerid, 1);
}

// Hand-made headers.

std::vector<uint8_t> VolAndVop(const test::VolOptions& vol, const test::VopOptions& vop = {})
{
    BitWriter w;
    test::WriteVol(w, vol);
    test::WriteVop(w, vop);
    // Sixteen one bits follow the VOP header, so the buffer does not end right where the
    // macroblock data would begin.
    w.Put(0xFFFF, 16);
    return w.Bytes();
}

TEST(Mpeg4VolHeader, RefusalsAndBounds)
{
    struct Case {
        const char* what;
        test::VolOptions vol;
        int32_t result;
    };
    // Each case starts from the default options and changes only the fields it names, so a refusal
    // can be traced to those fields.
    auto with = [](auto change) {
        test::VolOptions o;
        change(o);
        return o;
    };
    // The size limit counts macroblocks, not samples. 3072 x 3072 is 192 x 192 = 36864 macroblocks
    // and passes, while 16 more lines make 192 x 193 = 37056 and are refused.
    const Case cases[] = {
        { "plain", {}, 0 },
        { "verid 2", with([](auto& o) { o.verid = 2; }), 0 },
        { "verid 3", with([](auto& o) { o.verid = 3; }), -4 },
        { "chroma 4:2:2", with([](auto& o) { o.chromaFormat = 2; }), -4 },
        { "interlaced", with([](auto& o) { o.interlaced = 1; }), -4 },
        { "obmc", with([](auto& o) { o.obmcDisable = 0; }), -4 },
        { "quarter sample", with([](auto& o) { o.verid = 5, o.quarterSample = 1; }), -4 },
        { "complexity estimation", with([](auto& o) { o.complexityEstimationDisable = 0; }), -4 },
        { "data partitioned", with([](auto& o) { o.dataPartitioned = 1; }), -4 },
        { "width 0", with([](auto& o) { o.width = 0; }), -4 },
        { "height 0", with([](auto& o) { o.height = 0; }), -4 },
        { "8191 x 8191", with([](auto& o) { o.width = 8191, o.height = 8191; }), -4 },
        { "3072 x 3072 (36864 macroblocks)", with([](auto& o) { o.width = 3072, o.height = 3072; }), 0 },
        { "3072 x 3088", with([](auto& o) { o.width = 3072, o.height = 3088; }), -4 },
        { "resolution 0", with([](auto& o) { o.resolution = 0; }), -4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        test::WriteVol(w, c.vol);
        Mpeg4StreamState stream;
        // No visual object header is parsed before this VOL, so the verid it would have supplied
        // is set by hand.
        stream.visualObjectVerid = 1;
        Mpeg4BitReader reader;
        reader.Init(w.Bytes().data(), int32_t(w.Bytes().size()));
        EXPECT_EQ(ParseVolHeader(stream, reader), c.result);
    }
}

// Resolution 16 has 15 as its highest increment and needs 4 bits, while 17 reaches 16 and needs 5.
// Resolution 1 would need no bits at all, but the width never drops below 1. A wrong width would
// shift every VOP field after the increment.
TEST(Mpeg4VolHeader, TimeIncrementBitsAreTheBitLengthOfResolutionMinusOne)
{
    const std::pair<uint32_t, int32_t> cases[] = { { 1, 1 }, { 2, 1 }, { 16, 4 }, { 17, 5 }, { 25, 5 },
        { 30000, 15 }, { 65535, 16 } };
    for (const auto& [resolution, bits] : cases) {
        BitWriter w;
        test::VolOptions o;
        o.resolution = resolution;
        test::WriteVol(w, o);
        Mpeg4StreamState stream;
        stream.visualObjectVerid = 1;
        Mpeg4BitReader reader;
        reader.Init(w.Bytes().data(), int32_t(w.Bytes().size()));
        ASSERT_EQ(ParseVolHeader(stream, reader), 0);
        EXPECT_EQ(stream.vopTimeIncrementBits, bits) << resolution;
    }
}

TEST(Mpeg4Headers, VisualObjectOfAnotherTypeIsRefusedWithMinus3)
{
    BitWriter w;
    w.StartCode(0xB0);
    w.Put(8, 8);
    w.StartCode(0xB5);
    w.Put(0, 1);
    w.Put(2, 4); // still texture
    w.Put(0, 1);
    w.Stuff();
    test::WriteVol(w, {});
    ScopedMpeg4Core scoped(176, 144);
    // The VOL after the visual object is a plain valid one, so -3 comes from the object type
    // alone. That code differs from the -4 for a bad verid below.
    EXPECT_EQ(Open(scoped.core, w.Bytes()), -3);

    Mpeg4StreamState stream;
    Mpeg4BitReader reader;
    const uint8_t object[] = { 0x08, 0x00, 0x00, 0x00 }; // no identifier, type 1, no signal type
    reader.Init(object, 4);
    EXPECT_EQ(ParseVisualObject(stream, reader), 0);
    // In bits 0x98 is 1 0011 000: the identifier flag, verid 3 and the priority. The verid is
    // therefore refused here just as in a VOL.
    const uint8_t badVerid[] = { 0x98, 0x00, 0x00, 0x00 }; // identifier with verid 3
    reader.Init(badVerid, 4);
    EXPECT_EQ(ParseVisualObject(stream, reader), -4);
}

// The tag starts as the fourcc passed to the open and changes when user data names DivX. The user
// data here comes in a later packet ahead of its VOP, so it has to be looked at during decoding
// and not only at the open. The new tag is lower-case dx50, unlike the DX50 fourcc.
TEST(Mpeg4Headers, DivxUserDataSwitchesTheTagAlsoAfterTheFirstFrame)
{
    BitWriter first;
    test::WriteVol(first, {});
    test::WriteVop(first, {});
    first.Put(0xFFFF, 16);
    ScopedMpeg4Core scoped(176, 144);
    ASSERT_EQ(Open(scoped.core, first.Bytes(), Mpeg4Fourcc("XVID")), 0);
    EXPECT_EQ(std::memcmp(scoped.core.stream.tag, "XVID", 4), 0);

    BitWriter later;
    later.StartCode(0xB2);
    later.PutBytes("DivX503b1393p");
    test::WriteVop(later, { .codingType = 1 });
    later.Put(0xFFFF, 16);
    ASSERT_EQ(DecodeHeaders(scoped.core, later.Bytes()), 0);
    EXPECT_EQ(std::memcmp(scoped.core.stream.tag, "dx50", 4), 0);

    // Other user data leaves it.
    ScopedMpeg4Core other(176, 144);
    BitWriter lavc;
    lavc.StartCode(0xB2);
    lavc.PutBytes("Lavc59");
    test::WriteVol(lavc, {});
    test::WriteVop(lavc, {});
    lavc.Put(0xFFFF, 16);
    ASSERT_EQ(Open(other.core, lavc.Bytes()), 0);
    // The same bytes are read twice, by the open and by the decode, and neither pass may change
    // the tag.
    ASSERT_EQ(DecodeHeaders(other.core, lavc.Bytes()), 0);
    EXPECT_EQ(std::memcmp(other.core.stream.tag, "MP4V", 4), 0);
}

// The time code is turned into ticks: 1 h 2 min 3 s is 3723 s, and at 25 ticks a second that makes
// 93075. The resolution therefore has to be known before a GOV header is parsed.
TEST(Mpeg4Headers, GovTimeIsInTimeIncrementUnits)
{
    BitWriter w;
    w.Put(1, 5);  // hours
    w.Put(2, 6);  // minutes
    // The marker bit between minutes and seconds has to be 1.
    w.Put(1, 1);
    w.Put(3, 6);  // seconds
    w.Put(1, 1);  // closed
    w.Put(0, 1);
    w.Put(0, 12);
    Mpeg4StreamState stream;
    stream.vopTimeIncrementResolution = 25;
    Mpeg4BitReader reader;
    reader.Init(w.Bytes().data(), int32_t(w.Bytes().size()));
    ASSERT_EQ(ParseGovHeader(stream, reader), 0);
    EXPECT_EQ(stream.govTime, 93075);
    EXPECT_EQ(stream.closedGov, 1);

    // With all bits zero the marker is 0 too, and the header is refused although its time fields
    // are valid.
    BitWriter noMarker;
    noMarker.Put(0, 32);
    reader.Init(noMarker.Bytes().data(), 4);
    EXPECT_EQ(ParseGovHeader(stream, reader), -4);
}

TEST(Mpeg4Headers, ReadQuantMatrixRepeatsTheLastValue)
{
    const uint8_t* zigzag = kScanTables[ScanZigzag];
    {
        // Values arrive in zigzag order and a zero ends the list. The last value before it, 16,
        // fills positions 2 to 63, and the two bytes of 99 are never read: three bytes are
        // consumed, so the position is 24. The 0xAA fill would expose entries left unwritten.
        const uint8_t values[] = { 8, 16, 0, 99, 99 };
        Mpeg4BitReader reader;
        reader.Init(values, 5);
        uint8_t matrix[64];
        std::memset(matrix, 0xAA, 64);
        ReadQuantMatrix(reader, matrix);
        EXPECT_EQ(matrix[zigzag[0]], 8);
        EXPECT_EQ(matrix[zigzag[1]], 16);
        for (int i = 2; i < 64; ++i)
            EXPECT_EQ(matrix[zigzag[i]], 16) << i;
        EXPECT_EQ(reader.BitPosition(), 24);
    }
    {
        // A zero in first place has no earlier value to repeat, so the whole matrix becomes 0.
        const uint8_t values[] = { 0, 5, 5, 5 };
        Mpeg4BitReader reader;
        reader.Init(values, 4);
        uint8_t matrix[64];
        std::memset(matrix, 0xAA, 64);
        ReadQuantMatrix(reader, matrix);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(matrix[i], 0) << i;
    }
    {
        // A full list has no terminator. The values start at 1 because a zero would end the list
        // early.
        uint8_t values[64];
        for (int i = 0; i < 64; ++i)
            values[i] = uint8_t(i + 1);
        Mpeg4BitReader reader;
        reader.Init(values, 64);
        uint8_t matrix[64];
        ReadQuantMatrix(reader, matrix);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(matrix[zigzag[i]], i + 1);
    }
}

TEST(Mpeg4VopHeader, FieldsAndRefusals)
{
    ScopedMpeg4Core scoped(176, 144);
    ASSERT_EQ(Open(scoped.core, VolAndVop({})), 0);
    // This refers to the core's own state, so it shows the outcome of each decode below.
    const Mpeg4StreamState& stream = scoped.core.stream;

    BitWriter b;
    test::WriteVop(b, { .codingType = 2, .quant = 9, .fcodeForward = 2, .fcodeBackward = 3 });
    b.Put(0xFFFF, 16);
    ASSERT_EQ(DecodeHeaders(scoped.core, b.Bytes()), 0);
    EXPECT_EQ(stream.vopCodingType, 2);
    // The options for this VOP do not set a time increment, so 3 is what WriteVop writes by
    // default.
    EXPECT_EQ(stream.vopTimeIncrement, 3);
    EXPECT_EQ(stream.vopQuant, 9);
    EXPECT_EQ(stream.vopFcodeForward, 2);
    EXPECT_EQ(stream.vopFcodeBackward, 3);

    BitWriter notCoded;
    test::WriteVop(notCoded, { .codingType = 1, .coded = 0 });
    notCoded.Put(0, 16);
    // A VOP that is not coded is still a success. Callers have to look at vopCoded to learn that
    // no picture data follows.
    ASSERT_EQ(DecodeHeaders(scoped.core, notCoded.Bytes()), 0);
    EXPECT_EQ(stream.vopCoded, 0);

    BitWriter sprite;
    test::WriteVop(sprite, { .codingType = 3 });
    sprite.Put(0xFFFF, 16);
    // Coding type 3, the sprite VOP, is refused by both paths, but the decode says -4 and the
    // probe -1.
    EXPECT_EQ(DecodeHeaders(scoped.core, sprite.Bytes()), -4);
    EXPECT_EQ(ProbeMpeg4Frame(scoped.core, kMp4v, sprite.Bytes().data(), int32_t(sprite.Bytes().size())), -1);

    BitWriter zeroFcode;
    test::WriteVop(zeroFcode, { .codingType = 1, .fcodeForward = 0 });
    zeroFcode.Put(0xFFFF, 16);
    EXPECT_EQ(DecodeHeaders(scoped.core, zeroFcode.Bytes()), -4);

    // No VOP start code at all.
    const std::vector<uint8_t> noStart(16, 0x55);
    EXPECT_EQ(DecodeHeaders(scoped.core, noStart), -4);
    int32_t tooShort = 3;
    // Lengths too short to hold a start code get -5, which sets them apart from the -4 for data in
    // which none is found.
    EXPECT_EQ(DecodeMpeg4Frame(scoped.core, noStart.data(), &tooShort, 0), -5);
    EXPECT_EQ(DecodeMpeg4Frame(scoped.core, nullptr, &tooShort, 0), -5);
}

// One buffer holds two VOPs and one call decodes only the first. The length comes back as the
// position reached, which may not lie past the second start code, or the caller would lose that
// VOP. The next call starts at that position and skips leftover bytes while looking for a start
// code.
TEST(Mpeg4VopHeader, PackedVopsReportThePositionReached)
{
    ScopedMpeg4Core scoped(176, 144);
    ASSERT_EQ(Open(scoped.core, VolAndVop({})), 0);
    BitWriter w;
    test::WriteVop(w, { .codingType = 1, .coded = 0 });
    w.AlignWithZeros();
    const size_t second = w.Bytes().size();
    test::WriteVop(w, { .codingType = 2, .coded = 0 });
    w.Put(0, 32);
    int32_t length = int32_t(w.Bytes().size());
    ASSERT_EQ(DecodeMpeg4Frame(scoped.core, w.Bytes().data(), &length, 0), 0);
    EXPECT_GT(length, 0);
    EXPECT_LE(size_t(length), second);
    const std::vector<uint8_t> rest(w.Bytes().begin() + length, w.Bytes().end());
    ASSERT_EQ(DecodeHeaders(scoped.core, rest), 0);
    EXPECT_EQ(scoped.core.stream.vopCodingType, 2);
}

// A VOL inside the stream is taken over whole or not at all. The refused one also changes the
// resolution to 30, yet the stream keeps 25 along with its old size, since tables sized for 176 x
// 144 remain in use.
TEST(Mpeg4VolInStream, AnotherSizeFailsTheFrameAndKeepsTheStream)
{
    ScopedMpeg4Core scoped(176, 144);
    ASSERT_EQ(Open(scoped.core, VolAndVop({})), 0);
    test::VolOptions bigger;
    bigger.width = 352;
    bigger.height = 288;
    bigger.resolution = 30;
    EXPECT_EQ(DecodeHeaders(scoped.core, VolAndVop(bigger)), -4);
    EXPECT_EQ(scoped.core.stream.width, 176);
    EXPECT_EQ(scoped.core.stream.vopTimeIncrementResolution, 25);
    EXPECT_EQ(scoped.core.tables.width, 176);
    EXPECT_EQ(ProbeMpeg4Frame(scoped.core, kMp4v, VolAndVop(bigger).data(), int32_t(VolAndVop(bigger).size())), -1);

    // The same size with other fields replaces them.
    test::VolOptions same;
    same.resolution = 30;
    // The highest increment at resolution 30 is 29, which needs 5 bits, so the VOP is written with
    // that width.
    EXPECT_EQ(DecodeHeaders(scoped.core, VolAndVop(same, { .timeBits = 5 })), 0);
    EXPECT_EQ(scoped.core.stream.vopTimeIncrementResolution, 30);
}

TEST(Mpeg4Open, FirstFrameWithoutVolSizesTablesFromTheMediaType)
{
    BitWriter w;
    test::WriteVop(w, {});
    w.Put(0xFFFF, 16);
    ScopedMpeg4Core scoped(320, 240);
    ASSERT_EQ(Open(scoped.core, w.Bytes()), 0);
    // 320 x 240 gives 20 x 15 = 300 macroblocks, and the numbers 0..299 need 9 bits.
    EXPECT_EQ(scoped.core.tables.mbWidth, 20);
    EXPECT_EQ(scoped.core.tables.mbHeight, 15);
    EXPECT_EQ(scoped.core.tables.mbNumberBits, 9);

    // A media type with no usable size and no VOL gives nothing to size the tables by.
    ScopedMpeg4Core unsized(0, 0);
    EXPECT_EQ(Open(unsized.core, w.Bytes()), -1);
    // No start code at all.
    const std::vector<uint8_t> noise(32, 0x5A);
    EXPECT_EQ(Open(scoped.core, noise), -4);
}

// Resync markers.

struct PacketCore {
    ScopedMpeg4Core scoped { 176, 144 };
    // Sets up only what the packet header parser reads, without an open: tables for 99
    // macroblocks, the VOP type and f-codes that fix the marker length, and a 5-bit time increment
    // for header extensions. The allocation is checked with EXPECT because the ASSERT macros
    // return from the function and cannot be used in a constructor.
    PacketCore(int32_t codingType, int32_t forward, int32_t backward)
    {
        EXPECT_EQ(AllocMacroblockTables(scoped.core, 176, 144), 0);
        scoped.core.tablesAllocated = true;
        scoped.core.stream.vopCodingType = codingType;
        scoped.core.stream.vopFcodeForward = forward;
        scoped.core.stream.vopFcodeBackward = backward;
        scoped.core.stream.vopTimeIncrementBits = 5;
    }
};

// Some macroblock bits, stuffing, a marker of markerBits, macroblock_number 42, quant_scale 7, no HEC.
std::vector<uint8_t> PacketBytes(int leadingBits, int markerBits, size_t& boundaryBit)
{
    BitWriter w;
    w.Put(0x2D, 8);
    w.Put(0x5, leadingBits);
    // The boundary is recorded before the stuffing, the point where a decoder stands after its
    // last macroblock.
    boundaryBit = w.BitCount();
    w.Stuff();
    // Writing the value 1 in markerBits bits gives markerBits - 1 zeros and a closing one.
    w.Put(1, markerBits);
    w.Put(42, 7);
    w.Put(7, 5);
    w.Put(0, 1);
    w.Put(0xABCD, 16);
    return w.Bytes();
}

// The length is 17 for type 0 and 16 plus the forward f-code for type 1. For type 2 it is 16 plus
// the larger f-code but at least 18: f-codes 1 and 4 give 20, 1 and 1 give 18.
TEST(Mpeg4VideoPacket, MarkerLengthFollowsTheVopType)
{
    struct Case {
        int32_t type, forward, backward, length;
    };
    const Case cases[] = { { 0, 1, 1, 17 }, { 1, 1, 1, 17 }, { 1, 3, 1, 19 }, { 2, 1, 1, 18 }, { 2, 1, 4, 20 },
        { 2, 3, 1, 19 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.forward << " " << c.backward);
        PacketCore pc(c.type, c.forward, c.backward);
        Mpeg4DecoderCore& core = pc.scoped.core;
        EXPECT_EQ(ResyncMarkerLength(core.stream), c.length);
        // Three leading bits leave the boundary inside a byte. With 0 or 8 it is already aligned,
        // and the standard then asks for a whole stuffing byte, 0x7F.
        for (const int leading : { 3, 0, 8 }) {
            // One zero too few or too many must not pass for a marker. That is no error: the
            // parser returns 0 with found set to 0 and leaves the reader at the boundary, so
            // macroblock decoding can go on there.
            for (const int markerBits : { c.length - 1, c.length, c.length + 1 }) {
                size_t boundary = 0;
                const auto bytes = PacketBytes(leading, markerBits, boundary);
                core.reader.Init(bytes.data(), int32_t(bytes.size()));
                core.reader.Skip(int(boundary));
                int32_t found = -1;
                ASSERT_EQ(ParseVideoPacketHeader(core, found), 0);
                EXPECT_EQ(found, markerBits == c.length ? 1 : 0) << leading << " " << markerBits;
                if (found == 1) {
                    EXPECT_EQ(core.stream.macroblockNumber, 42);
                    EXPECT_EQ(core.stream.quantScale, 7);
                    EXPECT_EQ(core.reader.Read(16), 0xABCDu);
                } else {
                    EXPECT_EQ(core.reader.BitPosition(), int64_t(boundary));
                }

                // The error search from the start finds the same marker.
                core.reader.Init(bytes.data(), int32_t(bytes.size()));
                const int32_t searched = FindResyncMarker(core);
                EXPECT_EQ(searched, markerBits == c.length ? 1 : 0);
                if (searched == 1) {
                    ASSERT_EQ(ParseVideoPacketHeader(core, found), 0);
                    EXPECT_EQ(found, 1);
                    EXPECT_EQ(core.stream.macroblockNumber, 42);
                }
            }
        }
    }
}

// The search accepts a stuffing byte of 0xFF and leaves the reader on it, at bit 32 after the four
// leading bytes. The header parser then has to let the same byte pass, which relies on what the
// search remembered and not on patching the input.
TEST(Mpeg4VideoPacket, FullStuffingByteIsAcceptedWithoutWritingTheInput)
{
    PacketCore pc(0, 1, 1);
    Mpeg4DecoderCore& core = pc.scoped.core;
    BitWriter w;
    w.Put(0x3C5A9612, 32);
    w.Put(0xFF, 8); // a stuffing byte without its 0 bit
    w.Put(1, 17);
    w.Put(42, 7);
    w.Put(7, 5);
    w.Put(0, 1);
    w.Put(0xABCD, 16);
    const std::vector<uint8_t> original = w.Bytes();
    std::vector<uint8_t> input = original;
    core.reader.Init(input.data(), int32_t(input.size()));
    ASSERT_EQ(FindResyncMarker(core), 1);
    EXPECT_EQ(core.reader.BitPosition(), 32);
    int32_t found = 0;
    ASSERT_EQ(ParseVideoPacketHeader(core, found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(core.stream.macroblockNumber, 42);
    EXPECT_EQ(core.reader.Read(16), 0xABCDu);
    EXPECT_EQ(input, original);

    // Only right after the search, and only at that byte.
    core.reader.Init(input.data(), int32_t(input.size()));
    // This is the same bit position, reached without a search, so the 0xFF byte is not taken as
    // stuffing.
    core.reader.Skip(32);
    ASSERT_EQ(ParseVideoPacketHeader(core, found), 0);
    EXPECT_EQ(found, 0);
}

TEST(Mpeg4VideoPacket, SearchStopsAtStartCodesAndRefusesLargeMacroblockNumbers)
{
    PacketCore pc(0, 1, 1);
    Mpeg4DecoderCore& core = pc.scoped.core;
    BitWriter w;
    w.Put(0x11223344, 32);
    // The marker behind this start code is well formed but belongs to another unit, so the search
    // has to stop before it.
    w.StartCode(0xB6);
    w.Put(0x7F, 8);
    w.Put(1, 17);
    w.Put(0, 32);
    core.reader.Init(w.Bytes().data(), int32_t(w.Bytes().size()));
    EXPECT_EQ(FindResyncMarker(core), 0);

    BitWriter big;
    big.Put(0x7F, 8);
    big.Put(1, 17);
    big.Put(99, 7); // the picture has 99 macroblocks: 0..98
    big.Put(0, 16);
    core.reader.Init(big.Bytes().data(), int32_t(big.Bytes().size()));
    int32_t found = 0;
    EXPECT_EQ(ParseVideoPacketHeader(core, found), -4);

    // The search repeated after a refused header goes on to the next marker instead of finding the
    // refused one again.
    BitWriter two;
    two.Put(0x42, 8);
    two.Put(0x7F, 8);
    two.Put(1, 17);
    two.Put(99, 7);
    two.Put(3, 5);
    two.Put(0, 1);
    two.Stuff();
    two.Put(1, 17);
    two.Put(5, 7);
    two.Put(3, 5);
    two.Put(0, 1);
    // Alternating bits contain no run of zeros, so the last search below cannot hit a marker by
    // accident.
    two.Put(0x55555555, 32);
    core.reader.Init(two.Bytes().data(), int32_t(two.Bytes().size()));
    ASSERT_EQ(FindResyncMarker(core), 1);
    EXPECT_EQ(ParseVideoPacketHeader(core, found), -4);
    ASSERT_EQ(FindResyncMarker(core), 1);
    ASSERT_EQ(ParseVideoPacketHeader(core, found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(core.stream.macroblockNumber, 5);
    EXPECT_EQ(FindResyncMarker(core), 0);
}

// A header extension repeats VOP fields, and its f-codes 2 and 4 replace the 1 and 1 set up here.
// The marker length depends on the f-codes, so it grows from 18 to 20 for the packets that follow.
TEST(Mpeg4VideoPacket, HeaderExtensionReplacesTheFcodes)
{
    PacketCore pc(2, 1, 1);
    Mpeg4DecoderCore& core = pc.scoped.core;
    BitWriter w;
    w.Put(0x7F, 8);
    w.Put(1, 18);
    w.Put(5, 7);
    w.Put(3, 5);
    w.Put(1, 1);  // header_extension_code
    // Each 1 before the closing 0 counts one second, so 110 gives a modulo_time_base of 2.
    w.PutPattern("110"); // modulo_time_base
    w.Put(1, 1);
    w.Put(17, 5);
    w.Put(1, 1);
    // In five bits 0x12 is 10 010: coding type 2, then intra_dc_vlc_thr 2.
    w.Put(0x12, 5);
    w.Put(2, 3);
    w.Put(4, 3);
    w.Put(0, 16);
    core.reader.Init(w.Bytes().data(), int32_t(w.Bytes().size()));
    int32_t found = 0;
    ASSERT_EQ(ParseVideoPacketHeader(core, found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(core.stream.vopFcodeForward, 2);
    EXPECT_EQ(core.stream.vopFcodeBackward, 4);
    EXPECT_EQ(core.stream.vopTimeIncrement, 17);
    EXPECT_EQ(core.stream.moduloTimeBase, 2);
}

// The packet fixture really carries markers where the search finds them.
TEST(Mpeg4VideoPacket, FixtureMarkersAreFound)
{
    const auto fixture = LoadMpeg4Fixture("m4v_ps300");
    ScopedMpeg4Core scoped(128, 96);
    ASSERT_EQ(Open(scoped.core, fixture.packets[0]), 0);
    Mpeg4DecoderCore& core = scoped.core;
    ASSERT_EQ(core.stream.resyncMarkerDisable, 0);
    int32_t length = int32_t(fixture.packets[0].size());
    // The header-only decode leaves the reader after the VOP header, and the search walks on from
    // there.
    ASSERT_EQ(DecodeMpeg4Frame(core, fixture.packets[0].data(), &length, 0), 0);
    int32_t packets = 0;
    int32_t lastNumber = 0;
    while (FindResyncMarker(core) == 1) {
        int32_t found = 0;
        ASSERT_EQ(ParseVideoPacketHeader(core, found), 0);
        ASSERT_EQ(found, 1);
        // The first packet of a picture follows the VOP header and has no marker, so even the
        // first number found must be above 0. Later numbers must keep rising.
        EXPECT_GT(core.stream.macroblockNumber, lastNumber);
        lastNumber = core.stream.macroblockNumber;
        ++packets;
    }
    EXPECT_GE(packets, 2);
    EXPECT_LT(lastNumber, core.tables.mbCount);
}

} // namespace
} // namespace quellar
