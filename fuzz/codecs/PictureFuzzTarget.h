#pragma once

// The body shared by the picture fuzz entry points: open the bytes with one decoder and decode
// whatever job it gives. The services object and the classes are made once, at the first call.

#include "codecs/CodecsClasses.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "services/PictureCodecInterfaces.h"
#include "tests/codecs/PictureTestClasses.h"

#include <cstddef>
#include <cstdint>

namespace quellar::fuzzing {

inline void EnsurePictureServices()
{
    static QuellarServices* const services = [] {
        static const int startupRecord = 0;
        auto* made = new QuellarServices(&startupRecord, 0);
        SetProcessServices(made);
        testing::RegisterPictureTestClasses(made->classRegistry());
        RegisterCodecsClasses(made->classRegistry());
        made->Initialize(0);
        return made;
    }();
    (void)services;
}

inline void DecodePicture(int32_t decoderIndex, const uint8_t* data, size_t size)
{
    EnsurePictureServices();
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
