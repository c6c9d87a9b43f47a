#include "codecs/pictures/PNGPictureCodec.h"

#include "codecs/pictures/PictureSurface.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/services/Create.h"

#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>

#include <png.h>

namespace quellar {

namespace {

// libpng reports errors by jumping back to the recovery point of the function that called it.
// The functions below that set one keep only plain data in their frames (the structures live in
// the reader or writer record), so the jump skips no destructor.

[[noreturn]] void PngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) { }

// The read position over the job's bytes; a read past the end is a libpng error.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count)
{
    PngReader& reader = *static_cast<PngReader*>(png_get_io_ptr(png));
    if (count > reader.size - reader.position)
        png_error(png, "read past the end of the data");
    std::memcpy(out, reader.data + reader.position, count);
    reader.position += count;
}

// Makes the read structures over the reader's data; false when libpng could not.
bool CreateReadStructs(PngReader& reader)
{
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!reader.png)
        return false;
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) {
        png_destroy_read_struct(&reader.png, nullptr, nullptr);
        return false;
    }
    png_set_read_fn(reader.png, &reader, ReadFromMemory);
    return true;
}

// What the decoder needs of the picture after the transforms.
struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = 0;
    int bitDepth = 0;
    // For a palette picture, each index's 32-bit pixel; an index beyond the palette is opaque
    // black, as libpng's own expansion makes it.
    std::array<uint32_t, 256> palette {};
};

// Reads the header only. 0, or -1 on any libpng error.
int ReadPngHeader(PngReader& reader, PngLayout& layout)
{
    if (!CreateReadStructs(reader))
        return -1;
    if (setjmp(png_jmpbuf(reader.png))) {
        png_destroy_read_struct(&reader.png, &reader.info, nullptr);
        return -1;
    }
    png_set_user_limits(reader.png, kMaxPictureSide, kMaxPictureSide);
    png_read_info(reader.png, reader.info);
    layout.width = png_get_image_width(reader.png, reader.info);
    layout.height = png_get_image_height(reader.png, reader.info);
    png_destroy_read_struct(&reader.png, &reader.info, nullptr);
    return 0;
}

// The palette and its transparency as 32-bit pixels.
void ReadPalette(PngReader& reader, PngLayout& layout)
{
    layout.palette.fill(0xFF000000u);
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(reader.png, reader.info, &colours, &count);
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    if (png_get_valid(reader.png, reader.info, PNG_INFO_tRNS))
        png_get_tRNS(reader.png, reader.info, &alphas, &alphaCount, nullptr);
    for (int i = 0; i < count && i < 256; ++i) {
        const uint32_t alpha = alphas && i < alphaCount ? alphas[i] : 0xFFu;
        layout.palette[size_t(i)] = alpha << 24 | uint32_t(colours[i].red) << 16 | uint32_t(colours[i].green) << 8
            | colours[i].blue;
    }
}

// Decodes the whole picture into `rows`, one byte per sample: a palette picture as its indices
// (its colours go into `layout.palette`), anything else with 16-bit channels cut to their high
// byte and small grey depths expanded. The rows hold `maxWidth` 4-byte pixels each, and a header
// larger than maxWidth x maxHeight is refused, so libpng never writes outside them. 0, or -1 on
// any error.
int ReadPngRows(PngReader& reader, png_bytepp rows, png_uint_32 maxWidth, png_uint_32 maxHeight, PngLayout& layout)
{
    if (!CreateReadStructs(reader))
        return -1;
    if (setjmp(png_jmpbuf(reader.png))) {
        png_destroy_read_struct(&reader.png, &reader.info, nullptr);
        return -1;
    }
    png_set_user_limits(reader.png, maxWidth, maxHeight);
    png_read_info(reader.png, reader.info);
    if (png_get_color_type(reader.png, reader.info) == PNG_COLOR_TYPE_PALETTE) {
        // Looking the indices up here costs less than libpng's expansion to RGB(A) and our
        // reordering of that.
        ReadPalette(reader, layout);
        png_set_packing(reader.png);
    } else {
        png_set_expand(reader.png);
        png_set_strip_16(reader.png);
    }
    png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    png_read_image(reader.png, rows);
    png_read_end(reader.png, reader.info);
    layout.width = png_get_image_width(reader.png, reader.info);
    layout.height = png_get_image_height(reader.png, reader.info);
    layout.colourType = png_get_color_type(reader.png, reader.info);
    layout.bitDepth = png_get_bit_depth(reader.png, reader.info);
    png_destroy_read_struct(&reader.png, &reader.info, nullptr);
    return 0;
}

// Four bytes as a little-endian word: the build is little-endian (x86_64).
static_assert(std::endian::native == std::endian::little);

uint32_t Load32(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Turns one decoded row into 32-bit pixels in place. Wider results are written from the last
// pixel to the first, so they never overwrite samples not yet read; a 3-byte pixel is read with
// its neighbour's first byte, which stays inside the row of 4 * width bytes.
bool ConvertRow(uint32_t* row, png_uint_32 width, const PngLayout& layout)
{
    const uint8_t* samples = reinterpret_cast<const uint8_t*>(row);
    switch (layout.colourType) {
    case PNG_COLOR_TYPE_PALETTE:
        for (png_uint_32 i = width; i-- > 0;)
            row[i] = layout.palette[samples[i]];
        return true;
    case PNG_COLOR_TYPE_RGB_ALPHA: { // R G B A -> B G R A, two pixels a step
        uint8_t* bytes = reinterpret_cast<uint8_t*>(row);
        png_uint_32 i = 0;
        for (; i + 2 <= width; i += 2) {
            uint64_t v;
            std::memcpy(&v, bytes + 4 * i, sizeof v);
            v = (v & 0xFF00FF00FF00FF00u) | (v >> 16 & 0x000000FF000000FFu) | (v & 0x000000FF000000FFu) << 16;
            std::memcpy(bytes + 4 * i, &v, sizeof v);
        }
        if (i < width)
            row[i] = (row[i] & 0xFF00FF00u) | (row[i] >> 16 & 0xFFu) | (row[i] & 0xFFu) << 16;
        return true;
    }
    case PNG_COLOR_TYPE_RGB: // R G B -> B G R 0xFF
        for (png_uint_32 i = width; i-- > 0;)
            row[i] = __builtin_bswap32(Load32(samples + 3 * i)) >> 8 | 0xFF000000u;
        return true;
    case PNG_COLOR_TYPE_GRAY_ALPHA: // the grey picture's alpha is not used
        for (png_uint_32 i = width; i-- > 0;)
            row[i] = 0xFF000000u | samples[2 * i] * 0x010101u;
        return true;
    case PNG_COLOR_TYPE_GRAY:
        for (png_uint_32 i = width; i-- > 0;)
            row[i] = 0xFF000000u | samples[i] * 0x010101u;
        return true;
    default:
        return false;
    }
}

// The data buffer the encoder writes into and the write position.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    DataBufferInterface* data = nullptr;
    int32_t position = 0;
};

void WriteToBuffer(png_structp png, png_bytep bytes, size_t count)
{
    PngWriter& writer = *static_cast<PngWriter*>(png_get_io_ptr(png));
    if (count > size_t(INT32_MAX - writer.position))
        png_error(png, "picture too large");
    const int32_t end = writer.position + static_cast<int32_t>(count);
    if (end > writer.data->GetDataSize() && writer.data->SetSize(end) < 0)
        png_error(png, "out of memory");
    uint8_t* target = writer.data->GetData();
    if (!target)
        png_error(png, "out of memory");
    std::memcpy(target + writer.position, bytes, count);
    writer.position = end;
}

void FlushBuffer(png_structp) { }

// Writes rows of 4-byte RGBA pixels as an RGBA PNG, or as RGB with the fourth byte dropped.
// 0, or -1 on any libpng error.
int WritePng(PngWriter& writer, png_bytepp rows, png_uint_32 width, png_uint_32 height, bool alpha)
{
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!writer.png)
        return -1;
    writer.info = png_create_info_struct(writer.png);
    if (!writer.info) {
        png_destroy_write_struct(&writer.png, nullptr);
        return -1;
    }
    if (setjmp(png_jmpbuf(writer.png))) {
        png_destroy_write_struct(&writer.png, &writer.info);
        return -1;
    }
    png_set_write_fn(writer.png, &writer, WriteToBuffer, FlushBuffer);
    png_set_rows(writer.png, writer.info, rows);
    png_set_compression_level(writer.png, 9);
    png_set_IHDR(writer.png, writer.info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_png(writer.png, writer.info, alpha ? PNG_TRANSFORM_IDENTITY : PNG_TRANSFORM_STRIP_FILLER_AFTER, nullptr);
    png_destroy_write_struct(&writer.png, &writer.info);
    return 0;
}

} // namespace

ResultCode PNGPictureJob::ParseHeader(const uint8_t* data, int32_t size)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return Result::Failed;
    PngReader reader;
    reader.data = data;
    reader.size = static_cast<size_t>(size);
    PngLayout layout;
    if (ReadPngHeader(reader, layout) < 0 || !IsPictureSizeSupported(layout.width, layout.height))
        return Result::Failed;
    width_ = static_cast<int32_t>(layout.width);
    height_ = static_cast<int32_t>(layout.height);
    return Result::Ok;
}

QuellarPtr<ImageSurfaceInterface> PNGPictureJob::DecodePixels(const uint8_t* data, int32_t size)
{
    QuellarPtr<ImageSurfaceInterface> image = CreatePictureSurface(width_, height_, 0);
    // The job's size passed the decoders' limit, so the row table is small.
    std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[static_cast<size_t>(height_)]);
    if (!image || !rows)
        return {};
    for (int32_t y = 0; y < height_; ++y) {
        rows[y] = reinterpret_cast<png_bytep>(image->GetScanline(y));
        if (!rows[y])
            return {};
    }
    PngReader reader;
    reader.data = data;
    reader.size = static_cast<size_t>(size);
    PngLayout layout;
    if (ReadPngRows(reader, rows.get(), static_cast<png_uint_32>(width_), static_cast<png_uint_32>(height_), layout) < 0
        || layout.bitDepth != 8)
        return {};
    for (png_uint_32 y = 0; y < layout.height; ++y) {
        if (!ConvertRow(reinterpret_cast<uint32_t*>(rows[y]), layout.width, layout))
            return {};
    }
    return image;
}

InterfaceView* PNGPictureDecoder::QueryInterface(InterfaceId id)
{
    if (id == PictureDecoder::kId || id == kAnyInterfaceId)
        return static_cast<PictureDecoder*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<PictureJob>& PNGPictureDecoder::Open(QuellarPtr<PictureJob>& out, InterfaceView* stream)
{
    return OpenPictureJob<PNGPictureJob>(out, stream);
}

InterfaceView* PNGPictureEncoder::QueryInterface(InterfaceId id)
{
    if (id == PictureEncoder::kId || id == kAnyInterfaceId)
        return static_cast<PictureEncoder*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<PictureJob>& PNGPictureEncoder::Encode(QuellarPtr<PictureJob>& out, InterfaceView* imageView)
{
    out = nullptr;
    QuellarPtr<ImageSurfaceInterface> image = QueryAs<ImageSurfaceInterface>(imageView);
    if (!image)
        return out;
    const int32_t width = image->GetWidth();
    const int32_t height = image->GetHeight();
    if (width <= 0 || height <= 0)
        return out;
    // One block: the row table, then the rows of 4-byte pixels. Checked so that neither product
    // overflows.
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    size_t pixelBytes = 0;
    size_t tableBytes = 0;
    size_t blockBytes = 0;
    if (__builtin_mul_overflow(rowBytes, static_cast<size_t>(height), &pixelBytes)
        || __builtin_mul_overflow(sizeof(png_bytep), static_cast<size_t>(height), &tableBytes)
        || __builtin_add_overflow(pixelBytes, tableBytes, &blockBytes))
        return out;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockBytes]);
    if (!block)
        return out;
    png_bytepp rows = reinterpret_cast<png_bytepp>(block.get());
    uint8_t* pixels = block.get() + tableBytes;
    bool alpha = false;
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* in = image->GetScanline(y);
        if (!in)
            return out;
        uint8_t* row = pixels + y * rowBytes;
        rows[y] = row;
        for (int32_t x = 0; x < width; ++x, row += 4) {
            const uint32_t pixel = in[x];
            row[0] = static_cast<uint8_t>(pixel >> 16);
            row[1] = static_cast<uint8_t>(pixel >> 8);
            row[2] = static_cast<uint8_t>(pixel);
            row[3] = static_cast<uint8_t>(pixel >> 24);
            alpha |= row[3] != 0xFF;
        }
    }

    QuellarPtr<DataBufferInterface> data = Create<DataBufferInterface>();
    PNGPictureJob* job = new (std::nothrow) PNGPictureJob;
    QuellarPtr<PictureJob> held(job);
    if (!data || !job)
        return out;
    // The write callback grows the buffer piece by piece: its contents must survive each growth.
    data->SetGrowthFlags(QuellarMemBlock::kPowerOfTwo);
    if (data->SetSize(1) < 0)
        return out;
    PngWriter writer;
    writer.data = data.get();
    if (WritePng(writer, rows, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), alpha) < 0
        || data->SetSize(writer.position) < 0)
        return out;
    job->SetEncoded(std::move(data), width, height);
    out = std::move(held);
    return out;
}

} // namespace quellar
