/*
 * Exercises the BMP codec from both ends: pictures are encoded and their bytes checked, and files
 * are opened as jobs and decoded to pixels. BmpSpec describes a small file and BuildBmp turns it
 * into bytes, while fixture files supply larger pictures and run-length data. Pixels are compared
 * as 32-bit values with blue in the low byte and alpha in the high byte. Opening and decoding are
 * separate steps that can fail separately, so the tests for bad files tell a missing job from a
 * null image.
 */
#include "tests/codecs/PictureTestSupport.h"

#include <cstring>

namespace quellar::testing {
namespace {

// The copy takes four bytes in host order, so the expected values hold on a little-endian machine.
// Copying avoids an unaligned read, as header fields sit at offsets such as 2 and 10. The caller
// must make sure that offset + 4 is within the vector.
uint32_t LE32(const Bytes& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

void PutLE32(Bytes& bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

// A BMP file laid out field by field, set up with chained setters. The pixel offset field holds
// the true offset of the pixels unless set.
struct BmpSpec {
    BmpSpec(int32_t w, int32_t h, uint16_t b)
        : width(w)
        , height(h)
        , bits(b)
    {
    }
    // The setters work only on temporaries and return a reference to that same temporary. The
    // chain must therefore end in a BmpSpec that is moved out, or in a call that uses it, within
    // the same expression. A named spec has its fields assigned directly instead.
    BmpSpec&& Compression(uint32_t value) && { compression = value; return std::move(*this); }
    BmpSpec&& ColoursUsed(uint32_t value) && { coloursUsed = value; return std::move(*this); }
    BmpSpec&& Offset(int64_t value) && { pixelOffset = value; return std::move(*this); }
    BmpSpec&& Palette(Bytes value) && { palette = std::move(value); return std::move(*this); }
    BmpSpec&& Pixels(Bytes value) && { pixels = std::move(value); return std::move(*this); }

    int32_t width;
    int32_t height;
    uint16_t bits;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t infoSize = 40;
    // A negative value means unset. The wider type keeps that apart from 0, which tests write on
    // purpose, and still holds every 32-bit offset.
    int64_t pixelOffset = -1;
    Bytes palette;
    Bytes pixels;
};

Bytes BuildBmp(const BmpSpec& spec)
{
    // The palette follows the 14-byte file header and the info header directly. Two entries put
    // the pixels at 14 + 40 + 8 = 62, and sixteen at 14 + 40 + 64 = 118.
    const size_t pixelStart = 14 + spec.infoSize + spec.palette.size();
    // Header fields that are not written below stay 0.
    Bytes file(pixelStart, 0);
    file[0] = 'B';
    file[1] = 'M';
    PutLE32(file, 2, static_cast<uint32_t>(pixelStart + spec.pixels.size()));
    PutLE32(file, 10, spec.pixelOffset < 0 ? static_cast<uint32_t>(pixelStart) : static_cast<uint32_t>(spec.pixelOffset));
    PutLE32(file, 14, spec.infoSize);
    PutLE32(file, 18, static_cast<uint32_t>(spec.width));
    PutLE32(file, 22, static_cast<uint32_t>(spec.height));
    // The plane count, which the format fixes at 1.
    file[26] = 1;
    file[28] = static_cast<uint8_t>(spec.bits);
    file[29] = static_cast<uint8_t>(spec.bits >> 8);
    PutLE32(file, 30, spec.compression);
    PutLE32(file, 46, spec.coloursUsed);
    std::copy(spec.palette.begin(), spec.palette.end(), file.begin() + 14 + spec.infoSize);
    // Pixel bytes go in exactly as given, so a spec has to include its own row padding, or leave
    // data out to build a short file.
    file.insert(file.end(), spec.pixels.begin(), spec.pixels.end());
    return file;
}

// Entry i of the test palettes (and of the hand-made RLE files): blue 16i, green 8i + 1,
// red 255 - i, fourth byte i.
uint32_t PaletteColour(uint32_t i)
{
    // Entry 15 is blue 0xF0, green 0x79, red 0xF0 and fourth byte 0x0F, which gives 0x0FF079F0.
    // Blue repeats every sixteen entries, but the fourth byte differs for each index up to 255, so
    // a pixel that took the wrong entry shows up in a comparison.
    return (16 * i & 0xFF) | (8 * i + 1) << 8 | (255 - i) << 16 | i << 24;
}

Bytes TestPalette(uint32_t entries)
{
    Bytes palette;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t colour = PaletteColour(i);
        // Low byte first gives the file order of blue, green, red, fourth byte, so LE32 over an
        // entry returns PaletteColour again.
        for (int b = 0; b < 4; ++b)
            palette.push_back(static_cast<uint8_t>(colour >> (8 * b)));
    }
    return palette;
}

class BmpPictureCodecTest : public PictureCodecTest { };

// The layout rules of the format: row padding, file sizes, where the pixels start, alpha.
TEST_F(BmpPictureCodecTest, LayoutTable)
{
    {
        SCOPED_TRACE("2x1 encoded: 8-byte rows, 62 bytes");
        const Bytes file = JobBytes(Encode(kBmpIndex, MakeImage(2, 1, {0xFF010203, 0xFF040506}).get()));
        // Two pixels take 6 bytes, padded to 8, after 54 bytes of headers. The size is asserted
        // first because the reads and the slice below need those bytes.
        ASSERT_EQ(file.size(), 62u);
        EXPECT_EQ(LE32(file, 2), 62u);
        EXPECT_EQ(LE32(file, 10), 54u);
        EXPECT_EQ(LE32(file, 14), 40u);
        EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes {3, 2, 1, 6, 5, 4, 0, 0}));
    }
    {
        SCOPED_TRACE("3x2 encoded: 12-byte rows, 78 bytes, decodes with alpha 0");
        const std::vector<uint32_t> pixels = {0xFF112233, 0x80445566, 0x00778899, 0xFFAABBCC, 0xFFDDEEFF, 0xFF010101};
        QuellarPtr<PictureJob> job = Encode(kBmpIndex, MakeImage(3, 2, pixels, false).get());
        const Bytes file = JobBytes(job);
        ASSERT_EQ(file.size(), 78u);
        // The bottom picture row is stored first.
        EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 66), (Bytes {0xCC, 0xBB, 0xAA, 0xFF, 0xEE, 0xDD, 1, 1, 1, 0, 0, 0}));
        // This decodes the job the encoder returned, without opening its bytes again.
        QuellarPtr<ImageSurfaceInterface> image = Decode(job);
        ASSERT_TRUE(image);
        std::vector<uint32_t> expected;
        // Three bytes per pixel leave no room for alpha, so 0x80445566 comes back as 0x00445566.
        for (uint32_t pixel : pixels)
            expected.push_back(pixel & 0x00FFFFFF);
        EXPECT_EQ(Pixels(*image), expected);
    }
    {
        SCOPED_TRACE("1 bit, colours used 0: two entries, pixels at 62");
        // The highest bit is the leftmost pixel, so 0xA0 (1010 0000) gives indexes 1, 0, 1. The
        // offset field holds 0, so the start of the pixels has to follow from the header and
        // palette sizes.
        BmpSpec spec = BmpSpec(3, 1, 1).Offset(0).Palette(TestPalette(2)).Pixels(Bytes {0xA0, 0, 0, 0});
        const Bytes file = BuildBmp(spec);
        ASSERT_EQ(file.size(), 66u);
        QuellarPtr<ImageSurfaceInterface> image = OpenAndDecode(kBmpIndex, file);
        ASSERT_TRUE(image);
        EXPECT_EQ(Pixels(*image), (std::vector<uint32_t> {PaletteColour(1), PaletteColour(0), PaletteColour(1)}));
    }
    {
        SCOPED_TRACE("8 bits, colours used 16: pixels at 118");
        // A decoder that assumed a full palette of 256 entries would look for pixels at 1078, far
        // past the end of this 122-byte file.
        BmpSpec spec = BmpSpec(2, 1, 8).ColoursUsed(16).Offset(0).Palette(TestPalette(16)).Pixels(Bytes {15, 7, 0, 0});
        const Bytes file = BuildBmp(spec);
        ASSERT_EQ(file.size(), 122u);
        QuellarPtr<ImageSurfaceInterface> image = OpenAndDecode(kBmpIndex, file);
        ASSERT_TRUE(image);
        EXPECT_EQ(Pixels(*image), (std::vector<uint32_t> {PaletteColour(15), PaletteColour(7)}));
    }
    {
        SCOPED_TRACE("\"BA\" gives no job");
        Bytes file = BuildBmp(BmpSpec(1, 1, 24).Pixels(Bytes {1, 2, 3, 0}));
        file[1] = 'A';
        EXPECT_FALSE(Open(kBmpIndex, file));
    }
    {
        SCOPED_TRACE("24 bits: alpha 0; 32 bits: the fourth byte");
        QuellarPtr<ImageSurfaceInterface> image24 = OpenAndDecode(kBmpIndex, BuildBmp(BmpSpec(1, 1, 24).Pixels(Bytes {1, 2, 3, 0})));
        ASSERT_TRUE(image24);
        EXPECT_EQ(Pixels(*image24), (std::vector<uint32_t> {0x00030201}));
        QuellarPtr<ImageSurfaceInterface> image32 = OpenAndDecode(kBmpIndex, BuildBmp(BmpSpec(1, 1, 32).Pixels(Bytes {1, 2, 3, 0x7F})));
        ASSERT_TRUE(image32);
        EXPECT_EQ(Pixels(*image32), (std::vector<uint32_t> {0x7F030201}));
    }
    {
        SCOPED_TRACE("2 bits, or 8 bits with compression 2: opens, decodes to null");
        // Both files hold all their pixel data: five pixels pad to 4 bytes a row at 2 bits and 8
        // bytes at 8 bits, for three rows. The null image therefore comes from the unsupported
        // format and not from missing bytes, and the job still reports the size.
        const BmpSpec specs[] = {
            BmpSpec(5, 3, 2).Palette(TestPalette(4)).Pixels(Bytes(12, 0)),
            BmpSpec(5, 3, 8).Compression(2).Palette(TestPalette(256)).Pixels(Bytes(24, 0)),
        };
        for (const BmpSpec& spec : specs) {
            QuellarPtr<PictureJob> job = Open(kBmpIndex, BuildBmp(spec));
            ASSERT_TRUE(job);
            EXPECT_EQ(job->GetWidth(), 5);
            EXPECT_EQ(job->GetHeight(), 3);
            EXPECT_FALSE(Decode(job));
        }
    }
}

struct ReferenceCase {
    const char* file;
    const char* reference;
    uint32_t colourMask; // bits of blue, green, red compared
};

// ffmpeg's files decode to ffmpeg's colours, rows from the top through GetScanline; alpha follows
// the format's rule: 0 for 16 and 24 bits, the palette's fourth byte, the file's own byte for 32.
TEST_F(BmpPictureCodecTest, DecodesLikeFfmpeg)
{
    const ReferenceCase cases[] = {
        {"bgr24.bmp", "bgr24.bgra", 0xFFFFFF},
        {"bgra.bmp", "bgra.bgra", 0xFFFFFF},
        {"rgb555le.bmp", "rgb555le.bgra", 0xF8F8F8},
        {"rgb565le.bmp", "rgb565le.bgra", 0xF8FCF8},
        {"pal8.bmp", "pal8.bgra", 0xFFFFFF},
        {"monob.bmp", "monob.bgra", 0xFFFFFF},
        // Hand-made from ffmpeg's files: a 124-byte header, and rows stored from the top.
        {"v5-bgr24.bmp", "bgr24.bgra", 0xFFFFFF},
        {"v5-pal8.bmp", "pal8.bgra", 0xFFFFFF},
        {"topdown-bgr24.bmp", "bgr24.bgra", 0xFFFFFF},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = ReadPictureFixture(c.file);
        const Bytes reference = ReadPictureFixture(c.reference);
        QuellarPtr<PictureJob> job = Open(kBmpIndex, file);
        ASSERT_TRUE(job);
        ASSERT_EQ(job->GetWidth(), 64);
        ASSERT_EQ(job->GetHeight(), 48);
        QuellarPtr<ImageSurfaceInterface> image = Decode(job);
        ASSERT_TRUE(image);
        const std::vector<uint32_t> pixels = Pixels(*image);
        ASSERT_EQ(pixels.size() * 4, reference.size());

        // The low byte of the bit count is enough, as the depths here end at 32.
        const uint32_t bits = file[28];
        const uint32_t infoSize = LE32(file, 14);
        const uint32_t pixelOffset = LE32(file, 10);
        int mismatches = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            // Only the reference is masked. For 5-bit and 6-bit channels the decoded pixel must
            // therefore have its low bits at 0: a full 5-bit channel is expected as 0xF8, even
            // where the reference holds 0xFF.
            const uint32_t expectedColour = LE32(reference, 4 * i) & c.colourMask;
            uint32_t expectedAlpha = 0;
            // The palette starts right behind the info header, and + 3 picks the fourth byte of
            // its first entry.
            if (bits <= 8)
                expectedAlpha = file[14 + infoSize + 3]; // ffmpeg gives every entry the same fourth byte
            if (bits == 32) {
                // The pixels run from the top, but this file stores the bottom row first. A row is
                // 64 x 4 = 256 bytes without padding, so pixel 0 has its alpha at pixelOffset + 47
                // x 256 + 3.
                const size_t x = i % 64;
                const size_t fileRow = 47 - i / 64;
                expectedAlpha = file[pixelOffset + fileRow * 256 + 4 * x + 3];
            }
            // The counter grows only on a mismatch. The first four are printed and the rest only
            // counted, which keeps a badly wrong picture from flooding the log.
            if (pixels[i] != (expectedColour | expectedAlpha << 24) && ++mismatches < 5)
                ADD_FAILURE() << "pixel " << i << ": " << std::hex << pixels[i] << " expected "
                              << (expectedColour | expectedAlpha << 24);
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// The hand-made RLE files: runs, end of row, moves, absolute runs with padding. Pixels no run
// covers keep the image's initial content.
TEST_F(BmpPictureCodecTest, RunLengthFiles)
{
    constexpr int U = -1;
    struct RleCase {
        const char* file;
        int32_t width;
        int32_t height;
        std::vector<int> indexes; // picture rows from the top; U untouched
    };
    const RleCase cases[] = {
        {"rle8.bmp", 8, 4,
            {U, 1, 1, 1, 1, U, U, U,
             U, U, U, U, U, U, U, U,
             2, 2, U, U, U, 3, 3, 3,
             1, 1, 1, 2, 3, 1, U, U}},
        {"rle4.bmp", 8, 2,
            {1, 2, 3, 4, 5, 6, U, U,
             1, 2, 1, 2, 1, 3, 4, 5}},
    };
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.file);
        QuellarPtr<ImageSurfaceInterface> image = OpenAndDecode(kBmpIndex, ReadPictureFixture(c.file));
        ASSERT_TRUE(image);
        ASSERT_EQ(image->GetWidth(), c.width);
        ASSERT_EQ(image->GetHeight(), c.height);
        std::vector<uint32_t> expected;
        // The marker is tested before the cast, since -1 is no palette index.
        for (int index : c.indexes)
            expected.push_back(index == U ? kUntouchedPixel : PaletteColour(static_cast<uint32_t>(index)));
        EXPECT_EQ(Pixels(*image), expected);
    }
}

// NoJob means that opening already refuses the file, NullImage that it opens but decoding gives
// nothing, and Image that decoding succeeds. The table of hostile headers does not look at the
// pixels of such an image.
enum class Outcome { NoJob, NullImage, Image };

struct HostileCase {
    const char* name;
    Bytes file;
    Outcome outcome;
};

// Headers that lie: none of them makes the decoder read or write outside the data or the image.
TEST_F(BmpPictureCodecTest, HostileHeadersTable)
{
    const Bytes valid = ReadPictureFixture("bgr24.bmp");
    // Each call patches a fresh copy, so one case never carries the damage of another. The offsets
    // used are 10 for the pixel offset, 14 for the info header size, 18 for the width and 22 for
    // the height.
    auto patched = [&](size_t offset, uint32_t value) {
        Bytes file = valid;
        PutLE32(file, offset, value);
        return file;
    };
    const BmpSpec rle8 = BmpSpec(4, 2, 8).Compression(1).ColoursUsed(4).Palette(TestPalette(4));
    // The bytes are run-length commands for a 4x2 picture. For example, 200, 1 is a run of 200
    // pixels of index 1, and 0, 9 announces nine literal indexes of which only three follow.
    auto withRle = [&](Bytes data) {
        BmpSpec spec = rle8;
        spec.pixels = std::move(data);
        return BuildBmp(spec);
    };
    // Impossible sizes and headers are refused on opening, missing pixel or palette data on
    // decoding, and stray indexes or runs are tolerated. A width of 1000 needs 3000 bytes a row,
    // where the picture has 192. The lowest height has no positive counterpart in 32 bits, and 53
    // bytes is one short of the two headers.
    const HostileCase cases[] = {
        {"rows wider than the data", patched(18, 1000), Outcome::NullImage},
        {"more rows than the data", patched(22, 1000), Outcome::NullImage},
        {"more rows than the data, top-down", patched(22, static_cast<uint32_t>(-1000)), Outcome::NullImage},
        {"palette beyond the data",
            BuildBmp(BmpSpec(2, 1, 8).ColoursUsed(200).Palette(TestPalette(2)).Pixels(Bytes {0, 0, 0, 0})),
            Outcome::NullImage},
        {"more than 256 entries",
            BuildBmp(BmpSpec(2, 1, 8).ColoursUsed(257).Palette(TestPalette(257)).Pixels(Bytes {0, 0, 0, 0})),
            Outcome::NullImage},
        {"index beyond the palette",
            BuildBmp(BmpSpec(2, 1, 8).ColoursUsed(2).Palette(TestPalette(2)).Pixels(Bytes {200, 1, 0, 0})),
            Outcome::Image},
        {"run past the row", withRle({200, 1, 0, 0, 3, 2, 0, 1}), Outcome::Image},
        {"move past the row and the picture", withRle({0, 2, 250, 0, 2, 1, 0, 2, 0, 250, 1, 1}), Outcome::Image},
        {"absolute run past the row and the data", withRle({0, 9, 1, 2, 3}), Outcome::Image},
        {"rows past the picture", withRle({1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1, 3, 0, 0}), Outcome::Image},
        {"width 0", patched(18, 0), Outcome::NoJob},
        {"negative width", patched(18, static_cast<uint32_t>(-64)), Outcome::NoJob},
        {"height 0", patched(22, 0), Outcome::NoJob},
        {"lowest height", patched(22, 0x80000000u), Outcome::NoJob},
        {"width x height x 4 overflowing", [&] {
             // Two fields have to change together, so the file is built by a lambda called on the
             // spot. The product is 2^62, which wraps to 0 in 32 bits and would look like a tiny
             // picture.
             Bytes file = patched(18, 0x40000000);
             PutLE32(file, 22, 0x40000000);
             return file;
         }(),
            Outcome::NoJob},
        {"more than 16384 a side", patched(18, 16385), Outcome::NoJob},
        {"info header under 40 bytes", patched(14, 12), Outcome::NoJob},
        {"info header beyond the data", patched(14, 100000), Outcome::NoJob},
        {"shorter than the headers", Bytes(valid.begin(), valid.begin() + 53), Outcome::NoJob},
        {"pixel offset beyond the data", patched(10, 100000), Outcome::Image},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        QuellarPtr<PictureJob> job = Open(kBmpIndex, c.file);
        // Without a job there is nothing to decode, so the case ends here.
        if (c.outcome == Outcome::NoJob) {
            EXPECT_FALSE(job);
            continue;
        }
        ASSERT_TRUE(job);
        QuellarPtr<ImageSurfaceInterface> image = Decode(job);
        EXPECT_EQ(static_cast<bool>(image), c.outcome == Outcome::Image);
    }
}

// The table above only asks whether an image comes out; here two of its files are checked pixel by
// pixel.
TEST_F(BmpPictureCodecTest, ClippedIndexesAndRunsKeepToThePictureAndPalette)
{
    QuellarPtr<ImageSurfaceInterface> clipped = OpenAndDecode(kBmpIndex,
        BuildBmp(BmpSpec(2, 1, 8).ColoursUsed(2).Palette(TestPalette(2)).Pixels(Bytes {200, 0, 0, 0})));
    ASSERT_TRUE(clipped);
    // Index 200 lies beyond the two entries and is taken as the last one, 1.
    EXPECT_EQ(Pixels(*clipped), (std::vector<uint32_t> {PaletteColour(1), PaletteColour(0)}));

    // A run of 200 fills the 4-pixel row and stops; the next row starts at its own beginning.
    QuellarPtr<ImageSurfaceInterface> runs = OpenAndDecode(kBmpIndex,
        BuildBmp(BmpSpec(4, 2, 8).Compression(1).ColoursUsed(4).Palette(TestPalette(4)).Pixels(Bytes {200, 1, 0, 0, 3, 2, 0, 1})));
    ASSERT_TRUE(runs);
    const uint32_t one = PaletteColour(1);
    const uint32_t two = PaletteColour(2);
    // The first run belongs to the bottom row, so the ones come last here. The second row gets
    // three pixels before the end of the picture and keeps its fourth untouched.
    EXPECT_EQ(Pixels(*runs), (std::vector<uint32_t> {two, two, two, kUntouchedPixel, one, one, one, one}));
}

// Rows stored from the top are marked by a negative height in the file, which callers must not
// see.
TEST_F(BmpPictureCodecTest, TopDownFileReportsItsHeightAsPositive)
{
    QuellarPtr<PictureJob> job = Open(kBmpIndex, ReadPictureFixture("topdown-bgr24.bmp"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->GetHeight(), 48);
}

TEST_F(BmpPictureCodecTest, EncoderRefusesAnEmptyImage)
{
    QuellarPtr<ImageSurfaceInterface> empty = Create<ImageSurfaceInterface>();
    // Creating the empty surface has to succeed, so that the missing job below is the encoder's
    // own refusal.
    ASSERT_EQ(empty->Create(0, 0, 1, nullptr, 0), 0);
    EXPECT_FALSE(Encode(kBmpIndex, empty.get()));
}

} // namespace
} // namespace quellar::testing
