#pragma once

// The body shared by the picture fuzz entry points: open the bytes with one decoder, or with
// every decoder in turn as a downloaded picture is, and decode whatever job that gives. The
// services object and the classes are made once, at the first call.

#include "kernel/services/Create.h"
#include "services/PictureCodecInterfaces.h"
#include "services/pictures/PictureDecoderManagerInterface.h"
#include "tests/codecs/PictureTestClasses.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellar::fuzzing {

// PNG bytes with the CRC of every whole chunk made right. libpng refuses a chunk whose CRC is
// wrong, so without this nearly every mutation would stop there, before any of our own code.
inline std::vector<uint8_t> WithPngChunkCrcs(const uint8_t* data, size_t size)
{
    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> bytes(data, data + size);
    if (size < sizeof kSignature || !std::equal(kSignature, kSignature + sizeof kSignature, data))
        return bytes;
    size_t at = sizeof kSignature;
    while (at + 12 <= size) {
        const uint64_t length = (uint32_t {data[at]} << 24) | (uint32_t {data[at + 1]} << 16)
            | (uint32_t {data[at + 2]} << 8) | data[at + 3];
        if (length > size - at - 12)
            break;
        const size_t crcAt = at + 8 + static_cast<size_t>(length);
        const auto crc = static_cast<uint32_t>(crc32(0, data + at + 4, static_cast<uInt>(length + 4)));
        for (size_t i = 0; i < 4; ++i)
            bytes[crcAt + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at = crcAt + 4;
    }
    return bytes;
}

// Decodes the job; an image must have the size the job announced.
inline QuellarPtr<ImageSurfaceInterface> DecodeJob(PictureJob& job)
{
    QuellarPtr<ImageSurfaceInterface> image;
    job.Decode(image);
    if (image && (image->GetWidth() != job.GetWidth() || image->GetHeight() != job.GetHeight()))
        __builtin_trap();
    return image;
}

inline bool SamePixels(ImageSurfaceInterface& a, ImageSurfaceInterface& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return false;
    for (int32_t y = 0; y < a.GetHeight(); ++y) {
        const uint32_t* left = a.GetScanline(y);
        const uint32_t* right = b.GetScanline(y);
        if (!left || !right || !std::equal(left, left + a.GetWidth(), right))
            return false;
    }
    return true;
}

// A decoded picture encoded again by the same (lossless) format and decoded once more must give
// the same pixels: the encoder and the job's bytes are our code around the library too. Small
// pictures only, so that a run stays quick.
inline void CheckRoundTrip(int32_t index, ImageSurfaceInterface& image)
{
    if (int64_t {image.GetWidth()} * image.GetHeight() > 65'536)
        return;
    QuellarPtr<PictureEncoder> encoder = Create<PictureEncoder>(PictureEncoder::kId, index);
    QuellarPtr<PictureDecoder> decoder = Create<PictureDecoder>(PictureDecoder::kId, index);
    QuellarPtr<PictureJob> encoded;
    QuellarPtr<DataBufferInterface> bytes;
    if (!encoder || !decoder || !encoder->Encode(encoded, static_cast<InterfaceView*>(&image)) || !encoded->GetData(bytes))
        __builtin_trap();
    QuellarPtr<PictureJob> reopened;
    QuellarPtr<ImageSurfaceInterface> again;
    if (!decoder->Open(reopened, bytes.get()) || !(again = DecodeJob(*reopened)) || !SamePixels(image, *again))
        __builtin_trap();
}

// `roundTrip`: the format is lossless, and what decodes must encode and decode to the same pixels.
inline void DecodePicture(int32_t decoderIndex, const uint8_t* data, size_t size, bool roundTrip = false)
{
    testing::InstallPictureServicesOnce();
    QuellarPtr<PictureDecoder> decoder = Create<PictureDecoder>(PictureDecoder::kId, decoderIndex);
    QuellarPtr<DataBufferInterface> stream = testing::MakeByteStream(data, size);
    QuellarPtr<PictureJob> job;
    if (!decoder || !decoder->Open(job, stream.get()))
        return;
    const QuellarPtr<ImageSurfaceInterface> image = DecodeJob(*job);
    if (image && roundTrip)
        CheckRoundTrip(decoderIndex, *image);
}

// The route of a downloaded picture: the manager offers the bytes to every decoder in turn.
inline void OpenAnyPicture(const uint8_t* data, size_t size)
{
    testing::InstallPictureServicesOnce();
    static const QuellarPtr<PictureDecoderManagerInterface> manager = Create<PictureDecoderManagerInterface>();
    QuellarPtr<DataBufferInterface> stream = testing::MakeByteStream(data, size);
    QuellarPtr<PictureJob> job;
    if (!manager || !stream)
        __builtin_trap();
    if (!manager->OpenPicture(job, static_cast<ReadStreamInterface*>(stream.get())))
        return;
    // The manager decodes the job the way the picture's user asks for it; an image is its own.
    QuellarPtr<ImageSurfaceInterface> image;
    manager->GetImage(image, static_cast<InterfaceView*>(job.get()));
    if (!image)
        return;
    QuellarPtr<ImageSurfaceInterface> same;
    manager->GetCachedImage(same, static_cast<InterfaceView*>(image.get()));
    if (image->GetWidth() != job->GetWidth() || image->GetHeight() != job->GetHeight() || same.get() != image.get())
        __builtin_trap();
}

} // namespace quellar::fuzzing
