// The stream type analysers over arbitrary codec data, through their manager. The first byte
// chooses the announced type (its value modulo 5: PCM, MPEG audio, AAC, MPEG-4 visual, H.264; bit
// 7 the lower-case FOURCC); the rest is the codec data. Whatever type comes back is described and
// given filler data too.

#include "codecs/analysers/MediaTypeAnalizer.h"
#include "codecs/analysers/MediaTypeAnalizerManager.h"
#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "media/types/MediaGuid.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const bool lowerCase = (data[0] & 0x80) != 0;
    Guid major = MediaGuids::MajorAudio;
    Guid subtype {};
    switch (data[0] % 5) {
    case 0:
        subtype = MediaGuids::SubtypePCM;
        break;
    case 1:
        subtype = FourCCGuid(85);
        break;
    case 2:
        subtype = FourCCGuid(lowerCase ? FourCC("mp4a") : FourCC("MP4A"));
        break;
    case 3:
        major = MediaGuids::MajorVideo;
        subtype = FourCCGuid(lowerCase ? FourCC("mp4v") : FourCC("MP4V"));
        break;
    default:
        major = MediaGuids::MajorVideo;
        subtype = FourCCGuid(lowerCase ? FourCC("avc1") : FourCC("H264"));
        break;
    }
    // A copy of exactly the codec data, so that a read past it is caught.
    const std::vector<uint8_t> codecData(data + 1, data + size);
    const AnalyserInput input {major, subtype, codecData.empty() ? nullptr : codecData.data(),
        static_cast<uint32_t>(codecData.size()), 0, 1};

    auto manager = QueryAs<MediaTypeAnalizer>(Create<InterfaceView>(MediaTypeAnalizerManager::kManagerId));
    if (!manager)
        __builtin_trap();
    QuellarPtr<MediaTypeInterface> type;
    manager->Analyse(type, input);
    if (!type)
        return 0;
    QuellarPtr<QuellarUString> name;
    int32_t number = 0;
    manager->Describe(type.get(), &name, &number, &number, &number, &number);
    QuellarPtr<DataBufferInterface> filler;
    manager->CreateFillerData(filler, type.get());
    return 0;
}
