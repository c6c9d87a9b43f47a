#pragma once

#include "platform/linux/display/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace quellar::testing {

struct RgbPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Read back through libpng; an empty picture when it is not a PNG.
inline RgbPicture ReadPng(const std::filesystem::path& path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    RgbPicture picture;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    picture.width = image.width;
    picture.height = image.height;
    return picture;
}

// The display's PNG written to `path` and read back.
inline RgbPicture Screenshot(const VirtualDisplay& display, const std::filesystem::path& path)
{
    EXPECT_EQ(display.WritePng(path.string()), 0) << path;
    return ReadPng(path);
}

} // namespace quellar::testing
