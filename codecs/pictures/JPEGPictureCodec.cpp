#include "codecs/pictures/JPEGPictureCodec.h"

#include "codecs/pictures/PictureSurface.h"
#include "kernel/memory/QuellarMemBlock.h"

#include <algorithm>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <optional>
#include <stdexcept>

#include <jpeglib.h>

namespace quellar {

namespace {

// The library's error exit must not return; it raises this, and every operation that calls the
// library catches it, so it never leaves the codec.
class JpegError : public std::runtime_error {
public:
    JpegError()
        : std::runtime_error("JPEG error")
    {
    }
};

[[noreturn]] void RaiseJpegError(j_common_ptr)
{
    throw JpegError();
}

// Warnings (a truncated file among them) are not printed: the result already tells the caller.
void IgnoreJpegMessage(j_common_ptr) { }

void InstallErrorHandler(jpeg_error_mgr& errors)
{
    jpeg_std_error(&errors);
    errors.error_exit = RaiseJpegError;
    errors.output_message = IgnoreJpegMessage;
}

// Supplied whenever the data is used up, so that a truncated file ends instead of being read
// past its end.
constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) { }

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr& source = *cinfo->src;
    if (count <= 0)
        return;
    const size_t skipped = std::min(static_cast<size_t>(count), source.bytes_in_buffer);
    source.next_input_byte += skipped;
    source.bytes_in_buffer -= skipped;
}

void TermSource(j_decompress_ptr) { }

// A decompression object over bytes in memory, destroyed on every path.
class JpegDecompressor {
public:
    JpegDecompressor(const uint8_t* data, int32_t size)
    {
        source_.next_input_byte = data;
        source_.bytes_in_buffer = static_cast<size_t>(size);
        source_.init_source = InitSource;
        source_.fill_input_buffer = FillInputBuffer;
        source_.skip_input_data = SkipInputData;
        source_.resync_to_restart = jpeg_resync_to_restart;
        source_.term_source = TermSource;
        std::memset(&cinfo_, 0, sizeof cinfo_);
    }
    ~JpegDecompressor() { jpeg_destroy_decompress(&cinfo_); }
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    // Creates the object and reads the header; raises JpegError.
    jpeg_decompress_struct& ReadHeader()
    {
        cinfo_.err = &errors_;
        InstallErrorHandler(errors_);
        jpeg_create_decompress(&cinfo_);
        cinfo_.src = &source_;
        jpeg_read_header(&cinfo_, TRUE);
        return cinfo_;
    }

private:
    jpeg_error_mgr errors_;
    jpeg_source_mgr source_;
    jpeg_decompress_struct cinfo_;
};

// Grey rows hold one byte per pixel at their start: widen them from the last pixel to the first
// so that the widening works in place.
void WidenGreyRow(uint32_t* row, int32_t width)
{
    const uint8_t* samples = reinterpret_cast<const uint8_t*>(row);
    for (int32_t x = width - 1; x >= 0; --x)
        row[x] = 0xFF000000u | samples[x] * 0x010101u;
}

// The destination writes into one block; once full it starts again at the block's beginning,
// still counting, so `written` ends as the size of the whole stream even when the block was
// too small.
struct MemoryDestination {
    jpeg_destination_mgr manager;
    JOCTET* block;
    size_t size;
    int64_t written;
};

MemoryDestination& DestinationOf(j_compress_ptr cinfo)
{
    return *reinterpret_cast<MemoryDestination*>(cinfo->dest);
}

void InitDestination(j_compress_ptr) { }

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    MemoryDestination& destination = DestinationOf(cinfo);
    destination.written += static_cast<int64_t>(destination.size);
    destination.manager.next_output_byte = destination.block;
    destination.manager.free_in_buffer = destination.size;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    MemoryDestination& destination = DestinationOf(cinfo);
    destination.written += static_cast<int64_t>(destination.size - destination.manager.free_in_buffer);
}

class JpegCompressor {
public:
    JpegCompressor() { std::memset(&cinfo_, 0, sizeof cinfo_); }
    ~JpegCompressor() { jpeg_destroy_compress(&cinfo_); }
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;

    // Compresses the image into `block`; the size of the whole stream, or nullopt when the
    // library failed. Raises nothing.
    std::optional<int64_t> Compress(ImageSurfaceInterface& image, int32_t width, int32_t height, int32_t quality,
        QuellarMemBlock& block)
    {
        try {
            cinfo_.err = &errors_;
            InstallErrorHandler(errors_);
            jpeg_create_compress(&cinfo_);
            auto* destination = static_cast<MemoryDestination*>(
                (*cinfo_.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo_), JPOOL_PERMANENT,
                    sizeof(MemoryDestination)));
            destination->block = block.data();
            destination->size = static_cast<size_t>(block.size());
            destination->written = 0;
            destination->manager.next_output_byte = block.data();
            destination->manager.free_in_buffer = destination->size;
            destination->manager.init_destination = InitDestination;
            destination->manager.empty_output_buffer = EmptyOutputBuffer;
            destination->manager.term_destination = TermDestination;
            cinfo_.dest = &destination->manager;

            cinfo_.in_color_space = JCS_EXT_BGRX;
            jpeg_set_defaults(&cinfo_);
            cinfo_.image_width = static_cast<JDIMENSION>(width);
            cinfo_.image_height = static_cast<JDIMENSION>(height);
            cinfo_.input_components = 4;
            jpeg_set_quality(&cinfo_, quality, FALSE);
            jpeg_start_compress(&cinfo_, TRUE);
            while (cinfo_.next_scanline < cinfo_.image_height) {
                JSAMPROW row = reinterpret_cast<JSAMPROW>(image.GetScanline(static_cast<int32_t>(cinfo_.next_scanline)));
                if (!row)
                    return std::nullopt;
                jpeg_write_scanlines(&cinfo_, &row, 1);
            }
            jpeg_finish_compress(&cinfo_);
            return destination->written;
        } catch (const JpegError&) {
            return std::nullopt;
        }
    }

private:
    jpeg_error_mgr errors_;
    jpeg_compress_struct cinfo_;
};

} // namespace

ResultCode JPEGPictureJob::ParseHeader(const uint8_t* data, int32_t size)
{
    // A JFIF APP0 segment must come first; its tag lies at bytes 6 to 9.
    if (size < 10 || std::memcmp(data + 6, "JFIF", 4) != 0)
        return Result::Failed;
    JpegDecompressor jpeg(data, size);
    try {
        const jpeg_decompress_struct& header = jpeg.ReadHeader();
        if (!IsPictureSizeSupported(header.image_width, header.image_height))
            return Result::Failed;
        width_ = static_cast<int32_t>(header.image_width);
        height_ = static_cast<int32_t>(header.image_height);
        return Result::Ok;
    } catch (const JpegError&) {
        return Result::Failed;
    }
}

QuellarPtr<ImageSurfaceInterface> JPEGPictureJob::DecodePixels(const uint8_t* data, int32_t size)
{
    QuellarPtr<ImageSurfaceInterface> image;
    int32_t rows = 0;
    JpegDecompressor jpeg(data, size);
    try {
        jpeg_decompress_struct& cinfo = jpeg.ReadHeader();
        if (!IsPictureSizeSupported(cinfo.image_width, cinfo.image_height))
            return {};
        const int32_t width = static_cast<int32_t>(cinfo.image_width);
        image = CreatePictureSurface(width, static_cast<int32_t>(cinfo.image_height), 1);
        if (!image)
            return {};
        // Colour comes out as blue, green, red and an alpha of 0xFF, which the library writes
        // itself (with JCS_EXT_BGRX it leaves that byte undefined, and a pass to set it would
        // cost a fifth of the decoding time).
        const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
        if (!grey)
            cinfo.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            uint32_t* row = image->GetScanline(static_cast<int32_t>(cinfo.output_scanline));
            JSAMPROW samples = reinterpret_cast<JSAMPROW>(row);
            if (!row || jpeg_read_scanlines(&cinfo, &samples, 1) != 1)
                break;
            if (grey)
                WidenGreyRow(row, width);
            ++rows;
        }
        if (cinfo.output_scanline == cinfo.output_height)
            jpeg_finish_decompress(&cinfo);
    } catch (const JpegError&) {
        // The picture stays as far as it was decoded.
    }
    // Without a single decoded row the image would hold nothing but its initial content.
    if (rows == 0)
        return {};
    return image;
}

InterfaceView* JPEGPictureDecoder::QueryInterface(InterfaceId id)
{
    if (id == PictureDecoder::kId || id == kAnyInterfaceId)
        return static_cast<PictureDecoder*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<PictureJob>& JPEGPictureDecoder::Open(QuellarPtr<PictureJob>& out, InterfaceView* stream)
{
    return OpenPictureJob<JPEGPictureJob>(out, stream);
}

InterfaceView* JPEGPictureEncoder::QueryInterface(InterfaceId id)
{
    if (id == PictureEncoder::kId || id == JPEGPictureEncoderInterface::kId || id == kAnyInterfaceId)
        return static_cast<JPEGPictureEncoderInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode JPEGPictureEncoder::SetQuality(const int32_t* quality)
{
    if (quality) {
        ObjectLock guard(lock());
        quality_ = *quality;
    }
    return Result::Failed;
}

QuellarPtr<PictureJob>& JPEGPictureEncoder::Encode(QuellarPtr<PictureJob>& out, InterfaceView* imageView)
{
    out = nullptr;
    QuellarPtr<ImageSurfaceInterface> image = QueryAs<ImageSurfaceInterface>(imageView);
    if (!image)
        return out;
    int32_t quality;
    {
        ObjectLock guard(lock());
        quality = quality_;
    }
    const int32_t width = image->GetWidth();
    const int32_t height = image->GetHeight();
    // The library refuses an empty picture; it is not retried.
    if (width <= 0 || height <= 0)
        return out;

    QuellarMemBlock block;
    int64_t blockBytes = kFirstBlockBytes;
    // The second pass gets a block of exactly the reported size, so it always fits; a third
    // pass would mean the library is not deterministic and is not tried.
    for (int pass = 0; pass < 2; ++pass) {
        if (blockBytes > INT32_MAX - 64 || !block.Init(static_cast<int32_t>(blockBytes), QuellarMemBlock::kExactFirst))
            return out;
        const std::optional<int64_t> written = JpegCompressor().Compress(*image, width, height, quality, block);
        if (!written)
            return out;
        if (*written <= blockBytes) {
            JPEGPictureJob* job = new (std::nothrow) JPEGPictureJob;
            QuellarPtr<PictureJob> held(job);
            if (job && job->SetEncoded(block.data(), static_cast<int32_t>(*written), width, height) >= 0)
                out = std::move(held);
            return out;
        }
        blockBytes = *written;
        block.Free();
    }
    return out;
}

} // namespace quellar
