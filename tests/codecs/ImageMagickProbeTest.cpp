// Pictures of every kind the skin decodes, made by ImageMagick: each decodes at its size, and its
// pixel (3, 4) is what ImageMagick itself reads there (recorded by tools/make-ui-fixtures.sh).

#include "tests/codecs/PictureTestSupport.h"
#include "tests/support/CheckoutPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace quellar::testing {
namespace {

// "file: srgb(r,g,b)" or "file: srgba(r,g,b,a)" with a from 0 to 1, as 0xAARRGGBB.
std::map<std::string, uint32_t> ReadProbes()
{
    std::map<std::string, uint32_t> probes;
    std::ifstream in(CheckoutPath("tests/ui/fixtures/probes.txt"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        unsigned r = 0;
        unsigned g = 0;
        unsigned b = 0;
        double a = 1;
        const std::string value = line.substr(colon + 2);
        const bool read = std::sscanf(value.c_str(), "srgba(%u,%u,%u,%lf)", &r, &g, &b, &a) == 4
            || std::sscanf(value.c_str(), "srgb(%u,%u,%u)", &r, &g, &b) == 3;
        EXPECT_TRUE(read) << line;
        const auto alpha = static_cast<uint32_t>(std::lround(a * 255));
        probes[line.substr(0, colon)] = alpha << 24 | r << 16 | g << 8 | b;
    }
    return probes;
}

class ImageMagickProbeTest : public PictureCodecTest {};

TEST_F(ImageMagickProbeTest, EachPictureDecodesAtItsSizeWithImageMagicksProbePixel)
{
    struct Case {
        const char* file;
        int32_t decoder;
        int32_t width;
        int32_t height;
        int32_t tolerance;
        // The BMP decoder gives pictures without an alpha channel alpha 0: colours only.
        int32_t bytes;
    };
    const Case cases[] = {
        {"probe-alpha-16x8.png", kPngIndex, 16, 8, 0, 4},
        {"probe-interlaced-24x12.png", kPngIndex, 24, 12, 0, 4},
        {"probe-q95-32x16.jpg", kJpegIndex, 32, 16, 2, 4},
        {"probe-palette-20x10.bmp", kBmpIndex, 20, 10, 0, 3},
    };
    const auto probes = ReadProbes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(probes.count(c.file), 1u);
        const auto image = OpenAndDecode(c.decoder, ReadFileBytes(CheckoutPath(std::string("tests/ui/fixtures/") + c.file)));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetWidth(), c.width);
        EXPECT_EQ(image->GetHeight(), c.height);
        const uint32_t pixel = Pixels(*image)[4 * c.width + 3];
        const uint32_t expected = probes.at(c.file);
        for (int shift = 0; shift < 8 * c.bytes; shift += 8) {
            const int32_t got = static_cast<int32_t>((pixel >> shift) & 0xFF);
            const int32_t want = static_cast<int32_t>((expected >> shift) & 0xFF);
            EXPECT_LE(std::abs(got - want), c.tolerance) << "byte " << shift / 8 << ": " << std::hex << pixel
                                                         << " against " << expected;
        }
    }
}

} // namespace
} // namespace quellar::testing
