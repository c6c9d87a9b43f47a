#pragma once

// libpng reading a picture held in memory, for the benchmarks whose peer is libpng itself.

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quellar {

// The bytes and the read position; a read past the end is a libpng error.
struct PngMemory {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// The read function to give png_set_read_fn with a PngMemory.
inline void ReadPngMemory(png_structp png, png_bytep out, size_t count)
{
    auto* memory = static_cast<PngMemory*>(png_get_io_ptr(png));
    if (count > memory->size - memory->position)
        png_error(png, "past the end");
    std::memcpy(out, memory->data + memory->position, count);
    memory->position += count;
}

} // namespace quellar
