// Pictures of every kind the skin decodes, made by ImageMagick: each decodes at its size, and its
// pixel (3, 4) is what ImageMagick itself reads there (recorded by tools/make-ui-fixtures.sh).

#include "tests/codecs/PictureTestSupport.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/ImageMagickProbes.h"

#include <gtest/gtest.h>

#include <string>

namespace quellar::testing {
namespace {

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
    const auto probes = ReadImageMagickProbes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(probes.count(c.file), 1u);
        const auto image = OpenAndDecode(c.decoder, ReadFileBytes(CheckoutPath(std::string("tests/ui/fixtures/") + c.file)));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetWidth(), c.width);
        EXPECT_EQ(image->GetHeight(), c.height);
        ExpectProbePixel(Pixels(*image)[4 * c.width + 3], probes.at(c.file), c.tolerance, c.bytes);
    }
}

} // namespace
} // namespace quellar::testing
