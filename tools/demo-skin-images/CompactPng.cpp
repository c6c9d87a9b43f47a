/*
 * Turns a surface into a PNG in three steps: Lay copies the pixels and picks palette, RGB or RGBA
 * samples, WriteCompactPng points one row pointer at each line of them, and Write hands it all to
 * libpng. The samples are one contiguous block owned by the PngLayout, which has to outlive the
 * write because the row pointers lead into it. A libpng error comes back as a false result through
 * a long jump.
 */
#include "tools/demo-skin-images/CompactPng.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quellar {

namespace {

// The picture as libpng takes it: one row of samples per line, in the chosen form.
struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = PNG_COLOR_TYPE_PALETTE;
    int channels = 1;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas; // up to the last palette entry that is not opaque
    std::vector<png_byte> samples;
};

PngLayout Lay(ImageSurfaceInterface& surface)
{
    PngLayout layout;
    layout.width = static_cast<png_uint_32>(surface.GetWidth());
    layout.height = static_cast<png_uint_32>(surface.GetHeight());
    std::vector<uint32_t> pixels;
    pixels.reserve(size_t(layout.width) * layout.height);
    for (int32_t y = 0; y < surface.GetHeight(); ++y) {
        // A line the surface does not give counts as transparent black, which keeps the pixel
        // count at width * height.
        const uint32_t* row = surface.GetScanline(y);
        for (png_uint_32 x = 0; x < layout.width; ++x)
            pixels.push_back(row ? row[x] : 0);
    }

    // Colours are numbered in the order they first appear, so runs agree byte for byte.
    // Counting stops at 257: one more than a palette holds.
    std::unordered_map<uint32_t, uint32_t> index;
    // Needed for the choice between RGB and RGBA; a palette carries its alphas separately.
    bool opaque = true;
    for (uint32_t pixel : pixels) {
        opaque &= pixel >> 24 == 0xFF;
        // The size is read before the insertion, so a new colour gets the next free number, and
        // emplace leaves a known colour's number alone. The 257th colour is still added, which is
        // what makes the test below fail.
        if (index.size() <= 256)
            index.emplace(pixel, static_cast<uint32_t>(index.size()));
    }
    if (index.size() <= 256) {
        layout.palette.resize(index.size());
        std::vector<png_byte> alphas(index.size(), 0xFF);
        // The map's iteration order does not matter, because `entry` fixes each colour's place.
        for (const auto& [pixel, entry] : index) {
            layout.palette[entry] = {static_cast<png_byte>(pixel >> 16), static_cast<png_byte>(pixel >> 8),
                static_cast<png_byte>(pixel)};
            alphas[entry] = static_cast<png_byte>(pixel >> 24);
        }
        // PNG takes palette entries beyond the transparency chunk as opaque, so trailing 0xFF
        // alphas are dropped: {0x00, 0xFF, 0x80, 0xFF} keeps three. A fully opaque palette keeps
        // none, and Write then leaves the chunk out.
        size_t used = alphas.size();
        while (used > 0 && alphas[used - 1] == 0xFF)
            --used;
        layout.alphas.assign(alphas.begin(), alphas.begin() + static_cast<ptrdiff_t>(used));
        layout.samples.reserve(pixels.size());
        for (uint32_t pixel : pixels)
            layout.samples.push_back(static_cast<png_byte>(index.at(pixel)));
        return layout;
    }

    layout.colourType = opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    layout.channels = opaque ? 3 : 4;
    layout.samples.reserve(pixels.size() * layout.channels);
    for (uint32_t pixel : pixels) {
        // Pixels are 0xAARRGGBB words and PNG wants red first: 0x80FF2010 becomes FF 20 10, then
        // 80 when alpha is kept.
        for (int shift : {16, 8, 0})
            layout.samples.push_back(static_cast<png_byte>(pixel >> shift));
        if (!opaque)
            layout.samples.push_back(static_cast<png_byte>(pixel >> 24));
    }
    return layout;
}

// libpng requires that an error handler does not return, so this one jumps to the setjmp in Write.
[[noreturn]] void PngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) { }

// libpng's errors jump back here; the frame holds only plain data, so the jump skips no destructor.
bool Write(std::FILE* file, PngLayout& layout, png_bytepp rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        // Also reached with a null `png`, which libpng's destroy function accepts.
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Has to come before the calls below, whose errors jump here. `png` and `info` are not changed
    // after this point, so their values still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, layout.width, layout.height, 8, layout.colourType, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
        // Filters rarely help indexed samples, and unfiltered rows decode fastest.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
        if (!layout.alphas.empty())
            png_set_tRNS(png, info, layout.alphas.data(), static_cast<int>(layout.alphas.size()), nullptr);
    }
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool WriteCompactPng(ImageSurfaceInterface& surface, const std::filesystem::path& path)
{
    PngLayout layout = Lay(surface);
    // PNG allows no zero dimension; leaving here also means that no file is created.
    if (layout.width == 0 || layout.height == 0)
        return false;
    std::vector<png_bytep> rows(layout.height);
    // Rows are packed without padding: at 3 pixels of RGB the stride is 9 bytes, and row 2 starts
    // at byte 18.
    const size_t stride = size_t(layout.width) * layout.channels;
    for (png_uint_32 y = 0; y < layout.height; ++y)
        rows[y] = layout.samples.data() + y * stride;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    // Closing flushes buffered bytes and can itself fail, so its result counts. release() keeps
    // the pointer from closing the file a second time; if Write fails, the pointer still closes
    // it.
    return file && Write(file.get(), layout, rows.data()) && std::fclose(file.release()) == 0;
}

} // namespace quellar
