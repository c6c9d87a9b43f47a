#include "tests/codecs/PictureTestSupport.h"

#include <png.h>

namespace quellar::testing {
namespace {

class PngPictureCodecTest : public PictureCodecTest { };

// The colour type byte of the IHDR chunk.
uint8_t ColourType(const Bytes& png)
{
    return png.size() > 25 ? png[25] : 0xFF;
}

TEST_F(PngPictureCodecTest, ColourTypeFollowsAlphaAndReadsBack)
{
    const std::vector<uint32_t> opaque = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFFD0E0F0, 0xFF000000};
    const std::vector<uint32_t> translucent = {0xFF102030, 0x80405060, 0x00708090, 0xFFA0B0C0, 0x01D0E0F0, 0xFE000000};
    struct Case {
        const std::vector<uint32_t>* pixels;
        uint8_t colourType;
    };
    for (const Case& c : {Case {&opaque, 2}, Case {&translucent, 6}}) {
        SCOPED_TRACE(int(c.colourType));
        QuellarPtr<PictureJob> job = Encode(kPngIndex, MakeImage(3, 2, *c.pixels, false).get());
        ASSERT_TRUE(job);
        EXPECT_EQ(ColourType(JobBytes(job)), c.colourType);
        QuellarPtr<ImageSurfaceInterface> image = Decode(job);
        ASSERT_TRUE(image);
        EXPECT_EQ(Pixels(*image), *c.pixels);
    }
}

// The write callback grows the buffer in many pieces; a large picture shows its bytes survive.
TEST_F(PngPictureCodecTest, LargePictureRoundTrips)
{
    QuellarPtr<ImageSurfaceInterface> picture = OpenAndDecode(kPngIndex, ReadPictureFixture("640x480-rgba.png"));
    ASSERT_TRUE(picture);
    QuellarPtr<PictureJob> job = Encode(kPngIndex, picture.get());
    ASSERT_TRUE(job);
    QuellarPtr<ImageSurfaceInterface> decoded = OpenAndDecode(kPngIndex, JobBytes(job));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(Pixels(*decoded), Pixels(*picture));
}

struct ReferenceCase {
    const char* name;
    bool alphaFromReference; // otherwise 0xFF
    bool sixteenBit = false;  // the reference keeps 16-bit channels (.bgra64)
};

// ffmpeg's raw bgra reference of a picture; of 16-bit references the high byte of each channel.
Bytes BgraReference(const ReferenceCase& c)
{
    if (!c.sixteenBit)
        return ReadPictureFixture(std::string(c.name) + ".bgra");
    const Bytes wide = ReadPictureFixture(std::string(c.name) + ".bgra64");
    Bytes high;
    for (size_t i = 1; i < wide.size(); i += 2)
        high.push_back(wide[i]);
    return high;
}

// ffmpeg's files decode to ffmpeg's colours: 16-bit channels by their high byte, grey expanded,
// the palette's transparency kept, a grey picture's alpha not used.
TEST_F(PngPictureCodecTest, DecodesLikeFfmpeg)
{
    const ReferenceCase cases[] = {
        {"rgba", true}, {"rgb24", false}, {"gray", false}, {"ya8", false},
        {"pal8", false}, {"pal8-trns", true}, {"rgb48be", false, true},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes reference = BgraReference(c);
        QuellarPtr<PictureJob> job = Open(kPngIndex, ReadPictureFixture(std::string(c.name) + ".png"));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->GetWidth(), 64);
        EXPECT_EQ(job->GetHeight(), 48);
        QuellarPtr<ImageSurfaceInterface> image = Decode(job);
        ASSERT_TRUE(image);
        const std::vector<uint32_t> pixels = Pixels(*image);
        ASSERT_EQ(pixels.size() * 4, reference.size());
        int mismatches = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint8_t* bgra = reference.data() + 4 * i;
            const uint32_t alpha = c.alphaFromReference ? bgra[3] : 0xFF;
            const uint32_t expected = uint32_t(bgra[0]) | uint32_t(bgra[1]) << 8 | uint32_t(bgra[2]) << 16 | alpha << 24;
            if (pixels[i] != expected && ++mismatches < 5)
                ADD_FAILURE() << "pixel " << i << ": " << std::hex << pixels[i] << " expected " << expected;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// A palette picture written by libpng: `depth` bits per index, four colours (two at one bit) of
// which the first two carry alpha, and the given indices row by row, interlaced when asked.
Bytes PalettePng(int depth, bool interlaced, png_uint_32 width, const std::vector<std::vector<png_byte>>& indices)
{
    Bytes bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &bytes, [](png_structp p, png_bytep data, size_t count) {
        auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + count);
    }, nullptr);
    const png_color colours[] = {{0x10, 0x20, 0x30}, {0x40, 0x50, 0x60}, {0x70, 0x80, 0x90}, {0xA0, 0xB0, 0xC0}};
    png_byte alphas[] = {0x00, 0x80};
    png_set_IHDR(png, info, width, static_cast<png_uint_32>(indices.size()), depth, PNG_COLOR_TYPE_PALETTE,
        interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, depth == 1 ? 2 : 4);
    png_set_tRNS(png, info, alphas, 2, nullptr);
    png_write_info(png, info);
    png_set_packing(png);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (const std::vector<png_byte>& row : indices) {
            std::vector<png_byte> copy(row);
            png_write_row(png, copy.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// Indices of every depth, plain or interlaced, become the palette's colours with their alphas;
// entries past the transparency chunk are opaque.
TEST_F(PngPictureCodecTest, PaletteIndicesOfEveryDepthBecomeTheirColours)
{
    const std::vector<uint32_t> colours = {0x00102030, 0x80405060, 0xFF708090, 0xFFA0B0C0};
    for (const auto& [depth, interlaced] : {std::pair {1, false}, {2, false}, {4, false}, {8, false}, {2, true}, {8, true}}) {
        SCOPED_TRACE(::testing::Message() << depth << (interlaced ? " interlaced" : ""));
        const png_byte top = depth == 1 ? 1 : 3;
        const std::vector<std::vector<png_byte>> indices = {{0, top, 1, 0, top}, {top, 0, 0, 1, 1}, {1, 1, top, 0, 0}};
        QuellarPtr<PictureJob> job = Open(kPngIndex, PalettePng(depth, interlaced, 5, indices));
        ASSERT_TRUE(job);
        QuellarPtr<ImageSurfaceInterface> image = Decode(job);
        ASSERT_TRUE(image);
        std::vector<uint32_t> expected;
        for (const auto& row : indices) {
            for (png_byte index : row)
                expected.push_back(colours[index]);
        }
        EXPECT_EQ(Pixels(*image), expected);
    }
}

TEST_F(PngPictureCodecTest, DataWithoutTheSignatureGivesNoJob)
{
    Bytes png = ReadPictureFixture("rgb24.png");
    png[1] = 'X';
    EXPECT_FALSE(Open(kPngIndex, png));
    EXPECT_FALSE(Open(kPngIndex, Bytes(png.begin(), png.begin() + 7)));
}

// Position of the first byte of a chunk's data.
size_t ChunkData(const Bytes& png, const char* kind)
{
    for (size_t i = 8; i + 8 <= png.size();) {
        const size_t length = size_t(png[i]) << 24 | size_t(png[i + 1]) << 16 | size_t(png[i + 2]) << 8 | png[i + 3];
        if (std::equal(kind, kind + 4, png.begin() + static_cast<ptrdiff_t>(i + 4)))
            return i + 8;
        i += 12 + length;
    }
    return 0;
}

// Errors inside libpng end the operation with a null image and destroyed structures (the leak
// sanitizer checks those); the read callback never reads past the data.
TEST_F(PngPictureCodecTest, BrokenDataGivesNullImage)
{
    const Bytes valid = ReadPictureFixture("rgb24.png");
    const size_t idat = ChunkData(valid, "IDAT");
    ASSERT_GT(idat, 0u);
    Bytes corrupted = valid;
    corrupted[idat + 10] ^= 0x55;
    const std::pair<const char*, Bytes> cases[] = {
        {"truncated in its IDAT", Bytes(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(idat + 40))},
        {"corrupted IDAT", corrupted},
        {"no IEND", Bytes(valid.begin(), valid.end() - 12)},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        QuellarPtr<PictureJob> job = Open(kPngIndex, file);
        ASSERT_TRUE(job);
        EXPECT_FALSE(Decode(job));
    }
    Bytes badHeader = valid;
    badHeader[ChunkData(valid, "IHDR")] ^= 0x40;
    EXPECT_FALSE(Open(kPngIndex, badHeader));
    EXPECT_FALSE(Open(kPngIndex, Bytes(valid.begin(), valid.begin() + 20)));
}

TEST_F(PngPictureCodecTest, PicturesBeyondTheLimitAreRefused)
{
    // A valid IHDR (with its CRC) of 16385 x 1 is refused by Open.
    QuellarPtr<ImageSurfaceInterface> wide = Create<ImageSurfaceInterface>();
    ASSERT_EQ(wide->Create(16385, 1, 1, nullptr, 0), 0);
    for (int32_t x = 0; x < 16385; ++x)
        wide->GetScanline(0)[x] = 0xFF000000u;
    QuellarPtr<PictureJob> encoded = Encode(kPngIndex, wide.get());
    ASSERT_TRUE(encoded);
    EXPECT_FALSE(Open(kPngIndex, JobBytes(encoded)));
}

TEST_F(PngPictureCodecTest, EncoderRefusesNullAndEmptyImages)
{
    EXPECT_FALSE(Encode(kPngIndex, nullptr));
    QuellarPtr<ImageSurfaceInterface> empty = Create<ImageSurfaceInterface>();
    ASSERT_EQ(empty->Create(5, 0, 1, nullptr, 0), 0);
    EXPECT_FALSE(Encode(kPngIndex, empty.get()));
}

} // namespace
} // namespace quellar::testing
