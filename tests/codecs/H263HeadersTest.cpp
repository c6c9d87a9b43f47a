/*
 * Builds H.263 and FLV1 picture headers and H.263 GOB headers bit by bit and checks what the
 * header parsers make of them. The two builders turn an options struct into bytes, and the tests
 * change a few fields of a default that parses. A known bit pattern follows each built header, so
 * reading it back shows that the parser consumed exactly the header's bits. A refused header gives
 * -1, a full picture parse gives 0, and a probe gives the coding type. One test goes through the
 * core's open and decode calls, and another walks the GOB headers of a fixture picture.
 */
#include "Mpeg4TestSupport.h"

#include "codecs/mpeg4/ShortHeaders.h"

#include <gtest/gtest.h>

namespace quellar {
namespace {

using test::BitWriter;
using test::LoadMpeg4Fixture;
using test::ScopedMpeg4Core;

// The defaults describe a plain QCIF intra picture that the parser accepts, so a test names only
// what differs. Values must fit the widths used in H263Picture: 3 bits for format, 1 bit for the
// rest.
struct H263Options {
    uint32_t format = 2;
    uint32_t inter = 0;
    uint32_t umv = 0;
    uint32_t sac = 0;
    uint32_t ap = 0;
    uint32_t pb = 0;
    uint32_t cpm = 0;
    uint32_t ptype2 = 0; // must be 0
};

// Writes the fields in bitstream order, so no Put may be moved. Without leading bytes and CPM the
// bits add up to 22 + 8 + 13 + 5 + 1 + 19 + 6 + 24 = 98.
std::vector<uint8_t> H263Picture(const H263Options& o, int leadingBytes = 0)
{
    BitWriter w;
    // Leading bytes make the parser search for the start code. 0x5A is 01011010, which has no long
    // run of zeros that could pass for one.
    for (int i = 0; i < leadingBytes; ++i)
        w.Put(0x5A, 8);
    // The picture start code is 22 bits: 16 zeros and a 1, as in a GOB header, then a GOB number
    // of 0 that marks it as a picture.
    w.PutPattern("0000 0000 0000 0000 1000 00");
    w.Put(7, 8); // TR
    w.Put(1, 1);
    w.Put(o.ptype2, 1);
    w.Put(0, 3);
    w.Put(o.format, 3);
    w.Put(o.inter, 1);
    w.Put(o.umv, 1);
    w.Put(o.sac, 1);
    w.Put(o.ap, 1);
    w.Put(o.pb, 1);
    w.Put(13, 5); // PQUANT
    w.Put(o.cpm, 1);
    // The 2-bit PSBI is present only when CPM is 1. A parser that ignored CPM would be two bits
    // off at the marker below.
    if (o.cpm != 0)
        w.Put(2, 2);
    // A 1 announces a further byte and a 0 ends the list, so the parser has to loop twice before
    // it stops.
    w.PutPattern("1 10101010 1 01010101 0"); // two PSUPP bytes
    w.Put(0x2A, 6);
    w.Put(0, 24);
    return w.Bytes();
}

int32_t Parse(const std::vector<uint8_t>& bytes, Mpeg4StreamState& stream, bool probe = false)
{
    Mpeg4BitReader reader;
    reader.Init(bytes.data(), int32_t(bytes.size()));
    const int32_t result = ParseH263PictureHeader(stream, reader, probe);
    // A probe may stop in the middle of the header, so the marker is only checked after a full
    // parse. 0x2A is the 6-bit value H263Picture puts right after the insertion bytes.
    if (result == 0 && !probe) {
        EXPECT_EQ(reader.Read(6), 0x2Au); // the position after the extra insertion
    }
    return result;
}

TEST(H263PictureHeader, FieldsAndRefusals)
{
    struct Case {
        const char* what;
        H263Options options;
        int32_t result;
    };
    // Applies one change to a copy of the defaults, so each refusal can be traced to the single
    // field its case names.
    auto with = [](auto change) {
        H263Options o;
        change(o);
        return o;
    };
    const Case cases[] = {
        { "QCIF intra", {}, 0 },
        { "unrestricted vectors", with([](auto& o) { o.umv = 1; }), 0 },
        { "advanced prediction", with([](auto& o) { o.ap = 1; }), 0 },
        { "CPM with PSBI", with([](auto& o) { o.cpm = 1; }), 0 },
        { "PB-frames", with([](auto& o) { o.pb = 1; }), -1 },
        { "arithmetic coding", with([](auto& o) { o.sac = 1; }), -1 },
        { "PTYPE bit 2", with([](auto& o) { o.ptype2 = 1; }), -1 },
        { "format 0", with([](auto& o) { o.format = 0; }), -1 },
        { "format 6", with([](auto& o) { o.format = 6; }), -1 },
        { "format 7 (extended)", with([](auto& o) { o.format = 7; }), -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mpeg4StreamState stream;
        // Three leading bytes put the start code at byte 3, so the search for it is exercised in
        // each case too.
        EXPECT_EQ(Parse(H263Picture(c.options, 3), stream), c.result);
        if (c.result == 0) {
            EXPECT_EQ(stream.width, 176);
            EXPECT_EQ(stream.height, 144);
            EXPECT_EQ(stream.vopQuant, 13);
            EXPECT_EQ(stream.cpm, int32_t(c.options.cpm));
        }
    }
    // Twenty bytes of ones hold no start code, so the search has to end with a refusal instead of
    // running past the data.
    Mpeg4StreamState stream;
    EXPECT_EQ(Parse(std::vector<uint8_t>(20, 0xFF), stream), -1);
}

TEST(H263PictureHeader, SourceFormatsAndProbe)
{
    // Indexed by format - 1, as source format codes start at 1: format 3 takes row 2, 352 x 288.
    const int32_t sizes[][2] = { { 128, 96 }, { 176, 144 }, { 352, 288 }, { 704, 576 }, { 1408, 1152 } };
    for (uint32_t format = 1; format <= 5; ++format) {
        Mpeg4StreamState stream;
        ASSERT_EQ(Parse(H263Picture({ .format = format }), stream), 0);
        EXPECT_EQ(stream.width, sizes[format - 1][0]);
        EXPECT_EQ(stream.height, sizes[format - 1][1]);
        EXPECT_EQ(stream.vopCodingType, 0);
    }
    Mpeg4StreamState stream;
    // With probe set, the result is the picture type and not a status, so 1 means inter here.
    EXPECT_EQ(Parse(H263Picture({ .inter = 1 }), stream, true), 1);
    EXPECT_EQ(stream.width, 0); // the probe stops at the picture type
    // The probe answers the type even for pictures the decoder refuses.
    EXPECT_EQ(Parse(H263Picture({ .inter = 1, .pb = 1 }), stream, true), 1);
}

// The core keeps the size it was opened with. A picture of another size or with a refused mode
// fails only its own call, and the next good picture still decodes.
TEST(H263PictureHeader, PictureOfAnotherSizeFailsTheFrame)
{
    ScopedMpeg4Core scoped(0, 0);
    const auto qcif = H263Picture({});
    ASSERT_EQ(OpenMpeg4Core(scoped.core, qcif.data(), int32_t(qcif.size()), Mpeg4Fourcc("H263")), 0);
    const auto cif = H263Picture({ .format = 3, .inter = 1 });
    // The length goes in by address, so it is set again before each decode call.
    int32_t length = int32_t(cif.size());
    EXPECT_EQ(DecodeMpeg4Frame(scoped.core, cif.data(), &length, 0), -5);
    EXPECT_EQ(scoped.core.stream.width, 176);
    const auto refused = H263Picture({ .inter = 1, .sac = 1 });
    length = int32_t(refused.size());
    EXPECT_EQ(DecodeMpeg4Frame(scoped.core, refused.data(), &length, 0), -5);
    const auto inter = H263Picture({ .inter = 1 });
    length = int32_t(inter.size());
    EXPECT_EQ(DecodeMpeg4Frame(scoped.core, inter.data(), &length, 0), 0);
    EXPECT_EQ(scoped.core.stream.vopCodingType, 1);
    EXPECT_EQ(scoped.core.stream.vopCoded, 1);
}

TEST(H263GobHeader, AlignedAndAfterStuffing)
{
    for (const uint32_t cpm : { 0u, 1u }) {
        for (const int misalign : { 0, 3, 7 }) {
            SCOPED_TRACE(::testing::Message() << "cpm " << cpm << " misalign " << misalign);
            Mpeg4StreamState stream;
            stream.cpm = int32_t(cpm);
            BitWriter w;
            // Puts the reader in the middle of a byte: misalign 3 writes 110, and five stuffing
            // zeros follow before the GOB start code. With misalign 0 no bits are written here.
            w.Put(0x6, misalign);
            w.AlignWithZeros();
            w.PutPattern("0000 0000 0000 0000 1");
            w.Put(3, 5); // GN
            if (cpm != 0)
                w.Put(1, 2); // GSBI
            w.Put(2, 2);     // GFID
            w.Put(21, 5);    // GQUANT
            w.Put(0x15, 5);
            w.Put(0, 16);
            Mpeg4BitReader reader;
            reader.Init(w.Bytes().data(), int32_t(w.Bytes().size()));
            reader.Skip(misalign);
            // The header is 17 + 5 + 2 + 5 = 29 bits, or 31 with GSBI. The result is GQUANT, and
            // the 5-bit marker 0x15 must come next.
            EXPECT_EQ(ReadGobHeader(stream, reader), 21);
            EXPECT_EQ(reader.Read(5), 0x15u);
        }
    }
    // No GBSC, neither here nor after the stuffing: -1, nothing read.
    Mpeg4StreamState stream;
    // After the skipped bit come 17 zeros and then a 1 at bit 18, so a start code could only be
    // matched from bit 2. That is neither the current position nor the next byte boundary, and it
    // must not be found.
    const uint8_t data[] = { 0x80, 0x00, 0x20, 0x00, 0x00 };
    Mpeg4BitReader reader;
    reader.Init(data, 5);
    reader.Skip(1);
    EXPECT_EQ(ReadGobHeader(stream, reader), -1);
    EXPECT_EQ(reader.BitPosition(), 1);
}

// The GOB fixture's headers, found at byte boundaries, count up with a valid quantiser.
TEST(H263GobHeader, FixtureGobsCountUp)
{
    const auto fixture = LoadMpeg4Fixture("h263_ps300");
    const auto& picture = fixture.packets[0];
    Mpeg4StreamState stream;
    Mpeg4BitReader reader;
    reader.Init(picture.data(), int32_t(picture.size()));
    // The picture header is parsed first because ReadGobHeader uses the stream's CPM state to know
    // whether GSBI follows.
    ASSERT_EQ(ParseH263PictureHeader(stream, reader, false), 0);
    int32_t gobs = 0;
    int32_t lastNumber = 0;
    // Starts at byte 3 to pass over the picture start code, which has the same first 17 bits as a
    // GOB start code.
    for (int32_t at = 3; at + 3 < int32_t(picture.size()); ++at) {
        if (picture[size_t(at)] != 0 || picture[size_t(at) + 1] != 0 || (picture[size_t(at) + 2] & 0x80) == 0)
            continue;
        reader.SeekToBit(int64_t(at) * 8);
        // The 22 peeked bits are the 17-bit start code and the 5-bit GOB number, so the mask
        // leaves the number. Peeking leaves the position for ReadGobHeader.
        const int32_t number = int32_t(reader.PeekLong(22) & 31);
        const int32_t quantiser = ReadGobHeader(stream, reader);
        ASSERT_GE(quantiser, 1);
        ASSERT_LE(quantiser, 31);
        // lastNumber starts at 0, so the first GOB header found must carry at least 1; the picture
        // header itself opens GOB 0.
        EXPECT_GT(number, lastNumber);
        lastNumber = number;
        ++gobs;
    }
    EXPECT_GE(gobs, 2);
    EXPECT_LT(lastNumber, 6); // SQCIF has six GOB rows
}

struct FlvOptions {
    uint32_t version = 1; // the 5-bit field
    uint32_t sizeCode = 3;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t type = 0;
};

// Only size codes 0 and 1 carry explicit sides, of 8 and 16 bits. For other codes width and height
// are left out of the stream.
std::vector<uint8_t> FlvPicture(const FlvOptions& o)
{
    BitWriter w;
    w.PutPattern("0000 0000 0000 0000 1");
    w.Put(o.version, 5);
    w.Put(9, 8);
    w.Put(o.sizeCode, 3);
    if (o.sizeCode == 0) {
        w.Put(o.width, 8);
        w.Put(o.height, 8);
    } else if (o.sizeCode == 1) {
        w.Put(o.width, 16);
        w.Put(o.height, 16);
    }
    w.Put(o.type, 2);
    w.Put(1, 1);
    w.Put(17, 5);
    w.PutPattern("1 11111111 0");
    w.Put(0x2A, 6);
    w.Put(0, 24);
    return w.Bytes();
}

TEST(Flv1PictureHeader, SizeCodesVersionsAndBounds)
{
    struct Case {
        const char* what;
        FlvOptions options;
        int32_t result;
        int32_t width;
        int32_t height;
    };
    const Case cases[] = {
        { "8-bit sides", { .sizeCode = 0, .width = 200, .height = 100 }, 0, 200, 100 },
        { "16-bit sides", { .sizeCode = 1, .width = 1920, .height = 1080 }, 0, 1920, 1080 },
        { "CIF", { .sizeCode = 2 }, 0, 352, 288 },
        { "QCIF", { .sizeCode = 3 }, 0, 176, 144 },
        { "SQCIF", { .sizeCode = 4 }, 0, 128, 96 },
        { "QVGA", { .sizeCode = 5 }, 0, 320, 240 },
        { "QQVGA", { .sizeCode = 6 }, 0, 160, 120 },
        { "version 1", { .version = 0 }, 0, 176, 144 },
        { "size code 7", { .sizeCode = 7 }, -1, 0, 0 },
        { "version 3", { .version = 2 }, -1, 0, 0 },
        { "width 0", { .sizeCode = 0, .width = 0, .height = 16 }, -1, 0, 0 },
        { "height 0", { .sizeCode = 1, .width = 16, .height = 0 }, -1, 0, 0 },
        { "65535 x 65535", { .sizeCode = 1, .width = 65535, .height = 65535 }, -1, 0, 0 },
        { "3072 x 3072", { .sizeCode = 1, .width = 3072, .height = 3072 }, 0, 3072, 3072 },
        { "3073 x 3072", { .sizeCode = 1, .width = 3073, .height = 3072 }, -1, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = FlvPicture(c.options);
        Mpeg4StreamState stream;
        Mpeg4BitReader reader;
        reader.Init(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(ParseFlv1PictureHeader(stream, reader, false), c.result);
        // Refused cases expect 0 x 0 even when one side was valid, so the parser must not store a
        // side before both have passed.
        EXPECT_EQ(stream.width, c.width);
        EXPECT_EQ(stream.height, c.height);
        if (c.result == 0) {
            // The 5-bit field holds the version less one: field 0 is version 1 and field 1 is
            // version 2.
            EXPECT_EQ(stream.flv1Version, int32_t(c.options.version) + 1);
            EXPECT_EQ(stream.vopQuant, 17);
            EXPECT_EQ(reader.Read(6), 0x2Au);
        }
    }
}

// Type 2 must come out as 1 from both the probe and the full parse, so later code sees just intra
// and inter.
TEST(Flv1PictureHeader, DisposableInterIsInter)
{
    for (const auto& [type, expected] : { std::pair { 0u, 0 }, { 1u, 1 }, { 2u, 1 } }) {
        const auto bytes = FlvPicture({ .type = type });
        Mpeg4StreamState stream;
        Mpeg4BitReader reader;
        reader.Init(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(ParseFlv1PictureHeader(stream, reader, true), expected);
        EXPECT_EQ(stream.width, 176); // the probe sees the size
        // Init is called again to go back to the first bit, since the probe has moved the reader.
        reader.Init(bytes.data(), int32_t(bytes.size()));
        ASSERT_EQ(ParseFlv1PictureHeader(stream, reader, false), 0);
        EXPECT_EQ(stream.vopCodingType, expected);
    }
    // 0x11 repeated has at most three zeros in a row, far short of the 16 a start code needs.
    const std::vector<uint8_t> noStart(16, 0x11);
    Mpeg4StreamState stream;
    Mpeg4BitReader reader;
    reader.Init(noStart.data(), 16);
    EXPECT_EQ(ParseFlv1PictureHeader(stream, reader, false), -1);
}

} // namespace
} // namespace quellar
