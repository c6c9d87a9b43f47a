#pragma once

// The body shared by the picture fuzz entry points: open the bytes with one decoder and decode
// whatever job it gives. The services object and the classes are made once, at the first call.

#include "kernel/services/Create.h"
#include "services/PictureCodecInterfaces.h"
#include "tests/codecs/PictureTestClasses.h"

#include <cstddef>
#include <cstdint>

namespace quellar::fuzzing {

inline void DecodePicture(int32_t decoderIndex, const uint8_t* data, size_t size)
{
    testing::InstallPictureServicesOnce();
    QuellarPtr<PictureDecoder> decoder = Create<PictureDecoder>(PictureDecoder::kId, decoderIndex);
    QuellarPtr<DataBufferInterface> stream = testing::MakeByteStream(data, size);
    QuellarPtr<PictureJob> job;
    if (!decoder || !decoder->Open(job, stream.get()))
        return;
    QuellarPtr<ImageSurfaceInterface> image;
    job->Decode(image);
    if (image && (image->GetWidth() != job->GetWidth() || image->GetHeight() != job->GetHeight()))
        __builtin_trap();
}

} // namespace quellar::fuzzing
