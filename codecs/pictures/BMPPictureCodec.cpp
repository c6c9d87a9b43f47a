/*
 * Reads BMP files into 32-bit pixels and writes images out as 24-bit BMP files. Both job methods
 * start from ReadHeader, which checks the size fields against the data; DecodePixels then settles
 * palette, pixel start and 16-bit layout before it creates an image. BmpPixelWriter fills that
 * image, either row by row at a fixed stride or by following a run-length stream, and maps file
 * rows to image rows in one place. Encoding goes the other way: it lays out the whole file in one
 * data buffer and hands that to a new job. Decoding reports failure with an empty pointer, and
 * encoding by leaving `out` null.
 */
#include "codecs/pictures/BMPPictureCodec.h"

#include "codecs/pictures/PictureSurface.h"
#include "kernel/services/Create.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace quellar {

namespace {

constexpr int32_t kFileHeaderSize = 14;
constexpr int32_t kInfoHeaderSize = 40;
constexpr int32_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
// Where the three bit-field masks of a 16-bit file lie, after a 40-byte header or inside a V4/V5
// header alike.
constexpr int32_t kMasksOffset = kHeadersSize;
// The three masks take 4 bytes each, so they end at 54 + 12 = 66; a shorter file is never asked
// for them.
constexpr int32_t kMasksEnd = kMasksOffset + 12;

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitFields = 3;

uint16_t ReadLE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The build is little-endian (x86_64), so a plain load is the little-endian value.
static_assert(std::endian::native == std::endian::little);

// Copied rather than read through a cast pointer, because header fields and 3-byte pixels may lie
// at any alignment.
uint32_t ReadLE32(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void WriteLE16(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void WriteLE32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each argument must already be within 0 to 255, since nothing is masked here and a larger value
// would spill into the next channel. In memory the bytes lie as blue, green, red, alpha.
uint32_t Pixel(uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha)
{
    return blue | green << 8 | red << 16 | alpha << 24;
}

// The fields of the file and info headers that decoding uses, checked against the data.
struct BmpHeader {
    int32_t width;
    int32_t height;  // always positive
    bool topDown;    // the file's height was negative
    uint32_t infoSize;
    // Kept as the file gives it; DecodePixels decides whether it is usable.
    uint32_t pixelOffset;
    uint16_t bits;
    uint32_t compression;
    // 0 stands for the full palette of the depth, such as 16 entries at 4 bits.
    uint32_t coloursUsed;
};

std::optional<BmpHeader> ReadHeader(const uint8_t* data, int32_t size)
{
    // The 54-byte minimum covers every fixed offset read below, the last being the four bytes at
    // 46.
    if (size < kHeadersSize || data[0] != 'B' || data[1] != 'M')
        return std::nullopt;
    BmpHeader header;
    header.infoSize = ReadLE32(data + 14);
    // The sum is made in 64 bits because a header size near the top of the 32-bit range would
    // otherwise wrap and pass the check.
    if (header.infoSize < kInfoHeaderSize || int64_t(kFileHeaderSize) + header.infoSize > size)
        return std::nullopt;
    const int32_t width = static_cast<int32_t>(ReadLE32(data + 18));
    const int32_t height = static_cast<int32_t>(ReadLE32(data + 22));
    // Negated in 64 bits, since the lowest int32_t has no positive counterpart in 32 bits. The
    // narrowing to int32_t comes only after the size check.
    const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
    if (!IsPictureSizeSupported(width, rows))
        return std::nullopt;
    header.width = width;
    header.height = static_cast<int32_t>(rows);
    header.topDown = height < 0;
    header.pixelOffset = ReadLE32(data + 10);
    header.bits = ReadLE16(data + 28);
    header.compression = ReadLE32(data + 30);
    header.coloursUsed = ReadLE32(data + 46);
    return header;
}

// Bytes a stored row of `bits` per pixel occupies, padded to 4, and the bytes its pixels use.
int64_t StoredRowBytes(int64_t width, int32_t bits)
{
    // For example, 3 pixels of 24 bits are 72 bits: (72 + 31) / 32 = 3 words, so 12 bytes, of
    // which UsedRowBytes counts 9.
    return ((width * bits + 31) / 32) * 4;
}

int64_t UsedRowBytes(int64_t width, int32_t bits)
{
    return (width * bits + 7) / 8;
}

// Palette indexes beyond the palette are clipped to its last entry, so every byte value maps.
using PaletteTable = std::array<uint32_t, 256>;

class BmpPixelWriter {
public:
    BmpPixelWriter(ImageSurfaceInterface& image, const BmpHeader& header)
        : image_(image)
        , header_(header)
    {
    }

    // The image row that file row r (0 = first stored) fills, or null.
    uint32_t* Row(int64_t fileRow)
    {
        // In a bottom-up file of height 10, file row 0 fills image row 9; in a top-down file the
        // two numbers agree.
        const int64_t row = header_.topDown ? fileRow : header_.height - 1 - fileRow;
        return image_.GetScanline(static_cast<int32_t>(row));
    }

    bool DecodeRows(const uint8_t* pixels, int64_t stride, const PaletteTable& palette, bool rgb565);
    void DecodeRunLength(const uint8_t* pixels, const uint8_t* end, const PaletteTable& palette);

private:
    // Both are references, so the image and the header must outlive the writer.
    ImageSurfaceInterface& image_;
    const BmpHeader& header_;
};

// Relies on the caller having checked that all rows lie within the data, as no bound is tested
// here. A missing image row or an unknown depth gives false.
bool BmpPixelWriter::DecodeRows(const uint8_t* pixels, int64_t stride, const PaletteTable& palette, bool rgb565)
{
    const int32_t width = header_.width;
    for (int64_t r = 0; r < header_.height; ++r) {
        const uint8_t* in = pixels + r * stride;
        uint32_t* out = Row(r);
        if (!out)
            return false;
        switch (header_.bits) {
        case 32:
            // File and image share the same byte order here, so the fourth byte is carried over as
            // it stands.
            std::memcpy(out, in, size_t(width) * 4);
            break;
        case 24: {
            // Four bytes at a time, the fourth dropped; the last pixel alone, since its fourth
            // byte may lie past the data.
            const int32_t last = width - 1;
            for (int32_t x = 0; x < last; ++x)
                out[x] = ReadLE32(in + 3 * x) & 0x00FFFFFFu;
            in += 3 * last;
            out[last] = Pixel(in[0], in[1], in[2], 0);
            break;
        }
        case 16:
            for (int32_t x = 0; x < width; ++x, in += 2) {
                const uint32_t v = ReadLE16(in);
                // Each channel is moved to the top of its byte and its low bits stay 0. With 5-6-5
                // bits, 0xFFFF becomes blue 0xF8, green 0xFC, red 0xF8; otherwise the channels are
                // 5 bits each and the top bit is ignored.
                out[x] = rgb565 ? Pixel((v << 3) & 0xF8, (v >> 3) & 0xFC, (v >> 8) & 0xF8, 0)
                                : Pixel((v << 3) & 0xF8, (v >> 2) & 0xF8, (v >> 7) & 0xF8, 0);
            }
            break;
        case 8:
            for (int32_t x = 0; x < width; ++x)
                out[x] = palette[in[x]];
            break;
        case 4:
            // Two pixels share a byte, the left one in the high half.
            for (int32_t x = 0; x < width; ++x)
                out[x] = palette[(x & 1) ? in[x / 2] & 0x0F : in[x / 2] >> 4];
            break;
        case 1:
            // The leftmost pixel is the top bit: x = 0 shifts by 7 and x = 7 by 0.
            for (int32_t x = 0; x < width; ++x)
                out[x] = palette[(in[x / 8] >> (7 - (x & 7))) & 1];
            break;
        default:
            return false;
        }
    }
    return true;
}

// RLE8 and RLE4 as the format defines them. Runs and moves are clipped to the row and the
// picture, and the data ending early ends the picture; pixels no run covers keep their content.
void BmpPixelWriter::DecodeRunLength(const uint8_t* p, const uint8_t* end, const PaletteTable& palette)
{
    const bool nibbles = header_.bits == 4;
    const int32_t width = header_.width;
    int64_t fileRow = 0;
    int32_t x = 0;
    uint32_t* row = Row(fileRow);
    // Stops advancing at the right edge, so the rest of an overlong run is consumed without being
    // drawn. A null row still moves x.
    auto put = [&](uint32_t index) {
        if (x < width) {
            if (row)
                row[x] = palette[index];
            ++x;
        }
    };
    while (end - p >= 2 && fileRow < header_.height) {
        const uint8_t count = p[0];
        const uint8_t value = p[1];
        p += 2;
        if (count > 0) {
            // With 4 bits the two halves of the byte alternate: count 5 and value 0x12 give
            // indexes 1, 2, 1, 2, 1.
            for (int32_t i = 0; i < count; ++i)
                put(nibbles ? ((i & 1) ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of row
            x = 0;
            row = Row(++fileRow);
        } else if (value == 1) { // end of picture
            return;
        } else if (value == 2) { // move right and on
            if (end - p < 2)
                return;
            // The two bytes after the escape are the steps right and on. The column is kept when
            // the row changes, unlike at an end of row.
            x = static_cast<int32_t>(std::min<int64_t>(int64_t(x) + p[0], width));
            if (p[1] > 0) {
                fileRow += p[1];
                row = fileRow < header_.height ? Row(fileRow) : nullptr;
            }
            p += 2;
        } else { // absolute run of `value` indexes, padded to an even byte count
            // Five 4-bit indexes take 3 bytes and one of padding, so p moves on by 4. The test
            // below asks for the 3 index bytes alone.
            const int64_t bytes = nibbles ? (value + 1) / 2 : value;
            if (end - p < bytes)
                return;
            for (int32_t i = 0; i < value; ++i)
                put(nibbles ? ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]);
            p += bytes + (bytes & 1);
        }
    }
}

} // namespace

// Checks only what ReadHeader does: depth, compression and palette are left to DecodePixels, so a
// file accepted here can still fail there. The size members are untouched on failure.
ResultCode BMPPictureJob::ParseHeader(const uint8_t* data, int32_t size)
{
    const std::optional<BmpHeader> header = ReadHeader(data, size);
    if (!header)
        return Result::Failed;
    width_ = header->width;
    height_ = header->height;
    return Result::Ok;
}

QuellarPtr<ImageSurfaceInterface> BMPPictureJob::DecodePixels(const uint8_t* data, int32_t size)
{
    const std::optional<BmpHeader> found = ReadHeader(data, size);
    if (!found)
        return {};
    const BmpHeader& header = *found;
    const bool runLength = (header.bits == 8 && header.compression == kCompressionRle8)
        || (header.bits == 4 && header.compression == kCompressionRle4);
    // The compression field can rule out a file only at 4 and 8 bits, where a run-length method
    // must also match the depth.
    switch (header.bits) {
    case 1:
    case 16:
    case 24:
    case 32:
        break;
    case 4:
    case 8:
        if (header.compression != kCompressionNone && !runLength)
            return {};
        break;
    default:
        return {};
    }

    // The palette follows the info header, whatever its size.
    const int64_t paletteStart = kFileHeaderSize + int64_t(header.infoSize);
    int64_t paletteEnd = paletteStart;
    PaletteTable palette {};
    if (header.bits <= 8) {
        const uint32_t entries = header.coloursUsed ? header.coloursUsed : 1u << header.bits;
        // Entries are limited to 256 and must all lie within the data, since the loop below reads
        // them unchecked. They are at least 1 here, so `entries - 1` cannot wrap.
        if (entries > palette.size() || paletteStart + 4 * int64_t(entries) > size)
            return {};
        for (uint32_t i = 0; i < palette.size(); ++i) {
            const uint8_t* entry = data + paletteStart + 4 * std::min(i, entries - 1);
            palette[i] = Pixel(entry[0], entry[1], entry[2], entry[3]);
        }
        paletteEnd += 4 * int64_t(entries);
    }
    // An offset that points into the headers or palette, or past the data, is replaced by the
    // palette's end. With a 40-byte header and 256 entries that is 54 + 1024 = 1078.
    const int64_t pixelStart = header.pixelOffset >= paletteEnd && header.pixelOffset < uint32_t(size)
        ? header.pixelOffset
        : paletteEnd;
    const bool rgb565 = header.bits == 16 && header.compression == kCompressionBitFields && size >= kMasksEnd
        && ReadLE32(data + kMasksOffset) == 0xF800 && ReadLE32(data + kMasksOffset + 4) == 0x07E0
        && ReadLE32(data + kMasksOffset + 8) == 0x001F;

    const int64_t stride = StoredRowBytes(header.width, header.bits);
    // The last row needs only its used bytes, so a file without the final padding is accepted: 3 x
    // 2 pixels at 24 bits need 12 + 9 = 21 bytes. Run-length data has no size known beforehand, so
    // DecodeRunLength checks as it goes.
    if (!runLength && pixelStart + stride * (header.height - 1) + UsedRowBytes(header.width, header.bits) > size)
        return {};

    QuellarPtr<ImageSurfaceInterface> image = CreatePictureSurface(header.width, header.height, -1);
    if (!image)
        return {};
    BmpPixelWriter writer(*image, header);
    if (runLength) {
        writer.DecodeRunLength(data + pixelStart, data + size, palette);
        return image;
    }
    if (!writer.DecodeRows(data + pixelStart, stride, palette, rgb565))
        return {};
    return image;
}

InterfaceView* BMPPictureDecoder::QueryInterface(InterfaceId id)
{
    // The cast picks the PictureDecoder base, whose address within the object may differ from that
    // of the other bases.
    if (id == PictureDecoder::kId || id == kAnyInterfaceId)
        return static_cast<PictureDecoder*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<PictureJob>& BMPPictureDecoder::Open(QuellarPtr<PictureJob>& out, InterfaceView* stream)
{
    return OpenPictureJob<BMPPictureJob>(out, stream);
}

InterfaceView* BMPPictureEncoder::QueryInterface(InterfaceId id)
{
    if (id == PictureEncoder::kId || id == kBmpEncoderId || id == kAnyInterfaceId)
        return static_cast<PictureEncoder*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<PictureJob>& BMPPictureEncoder::Encode(QuellarPtr<PictureJob>& out, InterfaceView* imageView)
{
    // Cleared first, so that every early return below hands back null.
    out = nullptr;
    QuellarPtr<ImageSurfaceInterface> image = QueryAs<ImageSurfaceInterface>(imageView);
    QuellarPtr<DataBufferInterface> data = Create<DataBufferInterface>();
    BMPPictureJob* job = new (std::nothrow) BMPPictureJob;
    QuellarPtr<PictureJob> held(job);
    if (!image || !data || !job)
        return out;
    {
        ObjectLock guard(lock());
        const int32_t width = image->GetWidth();
        const int32_t height = image->GetHeight();
        if (width <= 0 || height <= 0)
            return out;
        const int64_t stride = StoredRowBytes(width, 24);
        const int64_t fileSize = kHeadersSize + stride * height;
        // The size is computed in 64 bits and refused above INT32_MAX before it is narrowed for
        // the buffer.
        if (fileSize > INT32_MAX || data->SetSize(static_cast<int32_t>(fileSize)) < 0 || !data->GetData())
            return out;
        uint8_t* file = data->GetData();
        // Fields not written below stay 0, among them compression, which means uncompressed, and
        // the colour count.
        std::memset(file, 0, kHeadersSize);
        file[0] = 'B';
        file[1] = 'M';
        WriteLE32(file + 2, static_cast<uint32_t>(fileSize));
        WriteLE32(file + 10, kHeadersSize);
        WriteLE32(file + 14, kInfoHeaderSize);
        WriteLE32(file + 18, static_cast<uint32_t>(width));
        WriteLE32(file + 22, static_cast<uint32_t>(height));
        WriteLE16(file + 26, 1);
        WriteLE16(file + 28, 24);
        for (int32_t y = 0; y < height; ++y) {
            const uint32_t* in = image->GetScanline(y);
            if (!in)
                return out;
            // The positive height written above means bottom-up, so image row 0 goes last in the
            // file.
            uint8_t* row = file + kHeadersSize + (height - 1 - y) * stride;
            uint8_t* cursor = row;
            for (int32_t x = 0; x < width; ++x) {
                *cursor++ = static_cast<uint8_t>(in[x]);
                *cursor++ = static_cast<uint8_t>(in[x] >> 8);
                *cursor++ = static_cast<uint8_t>(in[x] >> 16);
            }
            // Clears the row's padding, which the header memset does not reach; a width of 3
            // leaves 12 - 9 = 3 bytes.
            std::memset(cursor, 0, static_cast<size_t>(row + stride - cursor));
        }
        job->SetEncoded(data, width, height);
    }
    out = std::move(held);
    return out;
}

} // namespace quellar
