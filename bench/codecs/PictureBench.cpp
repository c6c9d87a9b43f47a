// Pictures per second of the picture codecs against two peers on the same bytes: the bare
// library (libjpeg-turbo, libpng), which shows what the wrapper costs, and ffmpeg's decoders
// through libavcodec. Decoding includes the job, the image and Open from memory.

#include "bench/support/PngMemory.h"
#include "kernel/services/Create.h"
#include "services/PictureCodecInterfaces.h"
#include "tests/codecs/PictureTestClasses.h"
#include "tests/support/CheckoutPath.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace quellar;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kJpeg = 0;
constexpr int32_t kBmp = 1;
constexpr int32_t kPng = 2;

// Reads in binary mode so no byte is translated. A file that can't be opened gives an empty
// vector, not an error.
Bytes ReadFixture(const char* name)
{
    std::ifstream file(testing::CheckoutPath(std::string("tests/codecs/fixtures/pictures/") + name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Installs the services before the first Create, and returns whatever job Open left in the
// pointer. DecodeBytes tests that pointer and so needs no separate status.
QuellarPtr<PictureJob> OpenBytes(int32_t format, const Bytes& bytes)
{
    testing::InstallPictureServicesOnce();
    QuellarPtr<PictureDecoder> decoder = Create<PictureDecoder>(PictureDecoder::kId, format);
    QuellarPtr<DataBufferInterface> stream = testing::MakeByteStream(bytes.data(), bytes.size());
    QuellarPtr<PictureJob> job;
    decoder->Open(job, stream.get());
    return job;
}

QuellarPtr<ImageSurfaceInterface> DecodeBytes(int32_t format, const Bytes& bytes)
{
    QuellarPtr<ImageSurfaceInterface> image;
    if (QuellarPtr<PictureJob> job = OpenBytes(format, bytes))
        job->Decode(image);
    return image;
}

// Gives an empty vector when either encoding or fetching the data fails. It installs no services
// itself and relies on an earlier OpenBytes, which Inputs ensures by decoding `picture` first.
Bytes EncodeImage(int32_t format, ImageSurfaceInterface* image)
{
    QuellarPtr<PictureEncoder> encoder = Create<PictureEncoder>(PictureEncoder::kId, format);
    QuellarPtr<PictureJob> job;
    QuellarPtr<DataBufferInterface> data;
    if (!encoder->Encode(job, image) || !job->GetData(data))
        return {};
    // Copied out because the job and its data buffer are released when this function returns.
    return Bytes(data->GetData(), data->GetData() + data->GetDataSize());
}

// The benchmark inputs: the 640x480 fixtures, and a 24-bit BMP of the same picture made by the
// BMP encoder (too large to commit).
struct Inputs {
    Bytes jpeg = ReadFixture("cjpeg-640x480.jpg");
    Bytes pngRgb = ReadFixture("640x480-rgb24.png");
    Bytes pngRgba = ReadFixture("640x480-rgba.png");
    // Members are initialised in the order they are declared: `picture` needs pngRgb, and `bmp`
    // needs `picture`. Moving one of them up would read a member that isn't constructed yet.
    QuellarPtr<ImageSurfaceInterface> picture = DecodeBytes(kPng, pngRgb);
    Bytes bmp = EncodeImage(kBmp, picture.get());
};

const Inputs& GetInputs()
{
    // Built on the first call and kept until the program ends. The benchmarks make that call ahead
    // of their timed loops, so reading, decoding and encoding the fixtures stays out of the
    // measurements.
    static const Inputs inputs;
    return inputs;
}

// The number is the benchmark argument, and it also indexes kFormatOfInput, kInputNames and the
// codec ids of the ffmpeg benchmark, so all four must keep the same order. For example, 2 selects
// pngRgba, kPng, "png-rgba" and AV_CODEC_ID_PNG.
const Bytes& InputOf(int64_t which)
{
    const Inputs& inputs = GetInputs();
    switch (which) {
    case 0:
        return inputs.jpeg;
    case 1:
        return inputs.pngRgb;
    case 2:
        return inputs.pngRgba;
    default:
        return inputs.bmp;
    }
}

constexpr int32_t kFormatOfInput[] = {kJpeg, kPng, kPng, kBmp};
const char* const kInputNames[] = {"jpeg", "png-rgb24", "png-rgba", "bmp-bgr24"};

// Each iteration handles one picture, so the iteration count is the picture count, and kIsRate
// makes the library divide it by the measured time: 300 iterations in 2 seconds show as 150. Call
// it after the loop, when the count is complete.
void CountPictures(benchmark::State& state)
{
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PictureDecode_Ours(benchmark::State& state)
{
    const int64_t which = state.range(0);
    // Fetching the input also installs the picture services, through GetInputs and OpenBytes, so
    // it stays ahead of the Create below.
    const Bytes& bytes = InputOf(which);
    QuellarPtr<PictureDecoder> decoder = Create<PictureDecoder>(PictureDecoder::kId, kFormatOfInput[which]);
    QuellarPtr<DataBufferInterface> stream = testing::MakeByteStream(bytes.data(), bytes.size());
    for (auto _ : state) {
        // One stream serves all passes. Stepping back by the current position returns it to the
        // start; without this the second Open would begin where the first decode stopped reading.
        stream->SeekBack(stream->GetPosition());
        // Declared inside the loop, so releasing the job and the image is part of each measured
        // pass.
        QuellarPtr<PictureJob> job;
        QuellarPtr<ImageSurfaceInterface> image;
        if (!decoder->Open(job, stream.get()) || !job->Decode(image)) {
            // The library allows leaving the loop early only once an error has been reported, so
            // SkipWithError comes before the break.
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(image.get());
    }
    state.SetLabel(kInputNames[which]);
    CountPictures(state);
}
BENCHMARK(BM_PictureDecode_Ours)->DenseRange(0, 3);

// The output of a bare-library decode: the same allocation and fill as the test image, so that
// only the wrapper's work differs.
std::vector<uint32_t> NewPixels(size_t count)
{
    return std::vector<uint32_t>(count, testing::kUntouchedPixel);
}

void BM_PictureDecode_Libjpeg(benchmark::State& state)
{
    const Bytes& bytes = GetInputs().jpeg;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr errors;
        // Set before jpeg_create_decompress, which may already report errors through it.
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        // jpeg_read_header fills in a default output colour space, so this choice must follow it,
        // and it must come before jpeg_start_decompress, which fixes the conversion. BGRX gives
        // four bytes per pixel, which is what lets a row be addressed as uint32_t.
        cinfo.out_color_space = JCS_EXT_BGRX;
        std::vector<uint32_t> pixels = NewPixels(size_t(cinfo.image_width) * cinfo.image_height);
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out again
            // each time: at scanline 2 of a 640-wide picture it starts at pixel 1280.
            JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels.data() + size_t(cinfo.output_scanline) * cinfo.output_width);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetLabel("jpeg");
    CountPictures(state);
}
BENCHMARK(BM_PictureDecode_Libjpeg);

void BM_PictureDecode_Libpng(benchmark::State& state)
{
    const Bytes& bytes = InputOf(state.range(0));
    for (auto _ : state) {
        PngMemory memory {bytes.data(), bytes.size()};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &memory, ReadPngMemory);
        // The size is fixed, so this benchmark fits only 640x480 inputs. Row pointers lie 2560
        // bytes apart; an RGB row of three bytes per pixel fills 1920 of them and leaves the rest
        // at the fill value, while an RGBA row takes all 2560.
        std::vector<uint32_t> pixels = NewPixels(640 * 480);
        std::vector<png_bytep> rows(480);
        for (size_t y = 0; y < rows.size(); ++y)
            rows[y] = reinterpret_cast<png_bytep>(pixels.data() + y * 640);
        // With rows set beforehand, png_read_png decodes into them instead of allocating its own.
        // They stay owned by the vectors here, and png_destroy_read_struct doesn't free them.
        png_set_rows(png, info, rows.data());
        png_read_png(png, info, PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_EXPAND, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetLabel(kInputNames[state.range(0)]);
    CountPictures(state);
}
// Only inputs 1 and 2 are PNG files.
BENCHMARK(BM_PictureDecode_Libpng)->Arg(1)->Arg(2);

// ffmpeg's decoder of the same bytes, one thread, frames unreferenced after each picture.
void BM_PictureDecode_Ffmpeg(benchmark::State& state)
{
    const int64_t which = state.range(0);
    const Bytes& bytes = InputOf(which);
    const AVCodecID ids[] = {AV_CODEC_ID_MJPEG, AV_CODEC_ID_PNG, AV_CODEC_ID_PNG, AV_CODEC_ID_BMP};
    const AVCodec* codec = avcodec_find_decoder(ids[which]);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // av_new_packet adds the zeroed padding that libavcodec's readers may run into past the end of
    // the data. It also makes the packet reference-counted, so sending it takes a reference
    // instead of copying the bytes on every pass.
    if (avcodec_open2(context, codec, nullptr) < 0 || av_new_packet(packet, static_cast<int>(bytes.size())) < 0) {
        state.SkipWithError("ffmpeg decoder unavailable");
    } else {
        std::copy(bytes.begin(), bytes.end(), packet->data);
        for (auto _ : state) {
            // Each packet holds one whole picture, so one send must be answered by one frame. A
            // decoder that asks for more input also returns a negative code and counts as a
            // failure.
            if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, frame) < 0) {
                state.SkipWithError("ffmpeg decoding failed");
                break;
            }
            benchmark::DoNotOptimize(frame->data[0]);
            av_frame_unref(frame);
        }
    }
    // Reached from both branches, so the frame, packet and context are released even when the
    // decoder didn't open.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    state.SetLabel(kInputNames[which]);
    CountPictures(state);
}
BENCHMARK(BM_PictureDecode_Ffmpeg)->DenseRange(0, 3);

void BM_PictureEncode_Ours(benchmark::State& state)
{
    // Here the argument is the format itself, not an input number as in the decoding benchmarks.
    const int32_t format = static_cast<int32_t>(state.range(0));
    ImageSurfaceInterface* picture = GetInputs().picture.get();
    QuellarPtr<PictureEncoder> encoder = Create<PictureEncoder>(PictureEncoder::kId, format);
    for (auto _ : state) {
        QuellarPtr<PictureJob> job;
        // Only Encode is timed; the encoded bytes are not fetched from the job.
        if (!encoder->Encode(job, picture)) {
            state.SkipWithError("encoding failed");
            break;
        }
        benchmark::DoNotOptimize(job.get());
    }
    state.SetLabel(format == kJpeg ? "jpeg" : "png");
    CountPictures(state);
}
BENCHMARK(BM_PictureEncode_Ours)->Arg(kJpeg)->Arg(kPng);

void BM_PictureEncode_Libjpeg(benchmark::State& state)
{
    ImageSurfaceInterface* picture = GetInputs().picture.get();
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr errors;
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        // A null buffer and zero size make jpeg_mem_dest allocate the output and enlarge it as
        // needed. Both variables are updated by jpeg_finish_compress, and the buffer belongs to
        // the caller: jpeg_destroy_compress leaves it, hence the free below.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &out, &size);
        // jpeg_set_defaults derives the file's colour space from this value, so it must be set
        // first.
        cinfo.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&cinfo);
        cinfo.image_width = 640;
        cinfo.image_height = 480;
        cinfo.input_components = 4;
        // Follows jpeg_set_defaults, which would otherwise reset the quality. Quality 80 scales
        // the standard quantisation tables to 40%, so their largest entry, 121, becomes 48, and
        // the 255 limit that FALSE leaves off is never reached.
        jpeg_set_quality(&cinfo, 80, FALSE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = reinterpret_cast<JSAMPROW>(picture->GetScanline(static_cast<int32_t>(cinfo.next_scanline)));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetLabel("jpeg");
    CountPictures(state);
}
BENCHMARK(BM_PictureEncode_Libjpeg);

// libpng calls this many times for one picture, so each piece is appended to the vector handed to
// png_set_write_fn.
void WritePngMemory(png_structp png, png_bytep bytes, size_t count)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + count);
}

// Empty but needed: given a null flush function, libpng falls back to one that treats the io
// pointer as a FILE*, and here it points to a vector.
void FlushPngMemory(png_structp) { }

void BM_PictureEncode_Libpng(benchmark::State& state)
{
    ImageSurfaceInterface* picture = GetInputs().picture.get();
    for (auto _ : state) {
        Bytes out;
        std::vector<uint8_t> pixels(640 * 480 * 4);
        std::vector<png_bytep> rows(480);
        for (int32_t y = 0; y < 480; ++y) {
            const uint32_t* in = picture->GetScanline(y);
            uint8_t* row = pixels.data() + size_t(y) * 640 * 4;
            rows[size_t(y)] = row;
            for (int32_t x = 0; x < 640; ++x, row += 4) {
                // Turns an ARGB word into the byte order red, green, blue, alpha: 0xFF102030
                // becomes 10 20 30 FF. This runs inside the timed loop and counts towards the
                // rate.
                row[0] = static_cast<uint8_t>(in[x] >> 16);
                row[1] = static_cast<uint8_t>(in[x] >> 8);
                row[2] = static_cast<uint8_t>(in[x]);
                row[3] = static_cast<uint8_t>(in[x] >> 24);
            }
        }
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_write_fn(png, &out, WritePngMemory, FlushPngMemory);
        png_set_rows(png, info, rows.data());
        png_set_compression_level(png, 9);
        // The file is declared as RGB although the rows hold four bytes per pixel.
        // PNG_TRANSFORM_STRIP_FILLER_AFTER below drops the fourth; the two must change together,
        // or the rows would be read at the wrong pixel size.
        png_set_IHDR(png, info, 640, 480, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        png_write_png(png, info, PNG_TRANSFORM_STRIP_FILLER_AFTER, nullptr);
        png_destroy_write_struct(&png, &info);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("png");
    CountPictures(state);
}
BENCHMARK(BM_PictureEncode_Libpng);

} // namespace
