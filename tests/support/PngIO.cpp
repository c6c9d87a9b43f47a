/*
 * Carries pictures between image surfaces and PNG files by way of a plain array of ARGB words,
 * using libpng's simplified API. The golden check captures the surface first, then either writes
 * it as the new golden or compares it with the stored one. A mismatch leaves the actual picture in
 * the failure folder, with a difference picture beside it when the sizes agree.
 */
#include "tests/support/PngIO.h"

#include "kernel/services/Create.h"
#include "tests/support/CheckoutPath.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace quellar::testing {

namespace {

// Pixels as 32-bit ARGB words, row 0 at the top.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    // Rows are packed without padding: pixel (x, y) is at y * width + x, and the size is width *
    // height.
    std::vector<uint32_t> pixels;
};

Picture Capture(ImageSurfaceInterface& surface)
{
    Picture picture;
    picture.width = surface.GetWidth();
    picture.height = surface.GetHeight();
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int32_t y = 0; y < picture.height; ++y) {
        // A row the surface gives no pointer for stays 0, transparent black, from the resize
        // above.
        if (const uint32_t* row = surface.GetScanline(y))
            std::copy_n(row, picture.width, picture.pixels.begin() + static_cast<ptrdiff_t>(y) * picture.width);
    }
    return picture;
}

bool WritePicture(const Picture& picture, const std::filesystem::path& path, PngAlpha alpha)
{
    png_image image;
    // libpng expects the structure zeroed, with its version set, before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    if (alpha == PngAlpha::Straight) {
        // The words' little-endian bytes are blue, green, red, alpha.
        image.format = PNG_FORMAT_BGRA;
        // The row stride of 0 tells libpng that the rows are packed.
        return png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), 0, nullptr) != 0;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (uint32_t p : picture.pixels) {
        const uint32_t a = p >> 24;
        // Red, green and blue, each scaled by alpha, which amounts to laying the picture over
        // black. Adding 127 rounds to the nearest value: 201 at alpha 128 gives (25728 + 127) /
        // 255 = 101, where plain division would give 100.
        for (int shift : {16, 8, 0})
            rgb.push_back(static_cast<uint8_t>((((p >> shift) & 0xFF) * a + 127) / 255));
    }
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

bool ReadPicture(const std::filesystem::path& path, Picture& picture)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Set only after the header is read, because that step stores the file's own format here;
    // libpng then converts whatever the file holds to the words Picture uses.
    image.format = PNG_FORMAT_BGRA;
    picture.width = static_cast<int32_t>(image.width);
    picture.height = static_cast<int32_t>(image.height);
    picture.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

// The largest difference in a single channel, alpha included, not their sum: 0xFF102030 against
// 0xFF10282E differs by 8 in green and 2 in blue, which gives 8.
int ChannelDifference(uint32_t a, uint32_t b)
{
    int largest = 0;
    for (int shift = 0; shift < 32; shift += 8)
        largest = std::max(largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return largest;
}

// Where golden checks that fail leave their pictures.
std::filesystem::path FailureFolder()
{
    return std::filesystem::path(QUELLAR_GOLDEN_FAILURES_DIR);
}

} // namespace

bool WritePng(ImageSurfaceInterface& surface, const std::filesystem::path& path, PngAlpha alpha)
{
    return WritePicture(Capture(surface), path, alpha);
}

// Gives an empty pointer when the file can't be read or the surface can't be created. The
// orientation goes only to the surface's Create; rows are copied by their scanline number, as
// Capture reads them.
QuellarPtr<ImageSurfaceInterface> ReadPng(const std::filesystem::path& path, int32_t orientation)
{
    Picture picture;
    if (!ReadPicture(path, picture))
        return {};
    QuellarPtr<ImageSurfaceInterface> image = Create<ImageSurfaceInterface>();
    if (!image || image->Create(picture.width, picture.height, orientation, nullptr, 0) < 0)
        return {};
    for (int32_t y = 0; y < picture.height; ++y)
        std::copy_n(picture.pixels.begin() + static_cast<ptrdiff_t>(y) * picture.width, picture.width,
            image->GetScanline(y));
    return image;
}

::testing::AssertionResult MatchesGolden(ImageSurfaceInterface& surface, const std::string& name,
    GoldenTolerance tolerance)
{
    const std::filesystem::path golden = CheckoutPath("tests/golden/ui") / (name + ".png");
    const Picture actual = Capture(surface);
    // Only the exact value 1 updates; such a run compares nothing and passes if the golden can be
    // written.
    const char* update = std::getenv("UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(golden.parent_path());
        if (!WritePicture(actual, golden, PngAlpha::Straight))
            return ::testing::AssertionFailure() << "cannot write the golden " << golden;
        return ::testing::AssertionSuccess() << "wrote the golden " << golden;
    }

    Picture expected;
    if (!ReadPicture(golden, expected))
        return ::testing::AssertionFailure() << "no golden picture " << golden << " (UPDATE_GOLDEN=1 writes it)";
    std::ostringstream problem;
    if (expected.width != actual.width || expected.height != actual.height) {
        problem << "size " << actual.width << "x" << actual.height << ", golden " << expected.width << "x"
                << expected.height;
    } else {
        // Equal sizes mean equally long pixel arrays, so one index serves both pictures.
        size_t differing = 0;
        int largest = 0;
        Picture difference = actual;
        for (size_t i = 0; i < actual.pixels.size(); ++i) {
            const int d = ChannelDifference(actual.pixels[i], expected.pixels[i]);
            differing += d != 0;
            largest = std::max(largest, d);
            // Black where equal, red as bright as the largest channel difference elsewhere.
            difference.pixels[i] = 0xFF000000 | (d ? static_cast<uint32_t>(std::max(d, 64)) << 16 : 0);
        }
        // An empty picture counts as 0 % instead of dividing by zero.
        const double percent = actual.pixels.empty() ? 0 : 100.0 * static_cast<double>(differing) / static_cast<double>(actual.pixels.size());
        // Both limits must hold, and each is inclusive: a single pixel too far off fails the check
        // however small its share, and so do too many pixels that are barely off.
        if (percent <= tolerance.differingPercent && largest <= tolerance.channelDifference)
            return ::testing::AssertionSuccess();
        problem << differing << " pixels (" << percent << " %) differ, by up to " << largest;
        std::filesystem::create_directories(FailureFolder());
        const std::filesystem::path differencePath = FailureFolder() / (name + "-difference.png");
        WritePicture(difference, differencePath, PngAlpha::Straight);
        problem << "; difference " << differencePath;
    }
    // Made here as well because a size mismatch arrives without having passed the call above.
    std::filesystem::create_directories(FailureFolder());
    const std::filesystem::path actualPath = FailureFolder() / (name + "-actual.png");
    WritePicture(actual, actualPath, PngAlpha::Straight);
    return ::testing::AssertionFailure() << name << ": " << problem.str() << "; actual " << actualPath << ", golden "
                                         << golden;
}

} // namespace quellar::testing
