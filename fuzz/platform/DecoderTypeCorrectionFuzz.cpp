// The decoder media-type corrections over a media type whose format block is the input, as a
// stream header from the network would give it. The block goes in a heap copy of exactly its
// size, so any read past it is seen; every corrected type's block is read through to its end.
//
// Input: [row] [format type] then the format block.
//   row:         0 MP4A audio, 1 AAC0 audio, 2 XVID video, 3 MP4V video, 4 AVC1 video, 5 H264 video
//   format type: 0 VideoInfo, 1 VideoInfo2, 2 MPEGVideo, 3 MPEG2Video, 4 WaveFormatEx, 5 none

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace quellar;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::EnsureServices();
    static const auto corrector = Create<DShowDecoderTypeCorrectorInterface>();
    static const auto types = Create<DSTypeConstructorInterface>();
    if (size < 2 || !corrector || !types)
        return 0;
    static const Guid kMajors[] = {MediaGuids::MajorAudio, MediaGuids::MajorAudio, MediaGuids::MajorVideo,
        MediaGuids::MajorVideo, MediaGuids::MajorVideo, MediaGuids::MajorVideo};
    static const Guid kSubtypes[] = {FourCCGuid(FourCC("MP4A")), FourCCGuid(FourCC("AAC0")),
        FourCCGuid(FourCC("XVID")), FourCCGuid(FourCC("MP4V")), FourCCGuid(FourCC("AVC1")),
        FourCCGuid(FourCC("H264"))};
    static const Guid kFormats[] = {MediaGuids::FormatVideoInfo, MediaGuids::FormatVideoInfo2,
        MediaGuids::FormatMPEGVideo, MediaGuids::FormatMPEG2Video, MediaGuids::FormatWaveFormatEx,
        MediaGuids::FormatNone};
    MediaTypeRecord record {};
    record.majortype = kMajors[data[0] % 6];
    record.subtype = kSubtypes[data[0] % 6];
    record.formattype = kFormats[data[1] % 6];
    std::vector<uint8_t> block(data + 2, data + size);
    record.cbFormat = static_cast<uint32_t>(block.size());
    record.pbFormat = block.empty() ? nullptr : block.data();
    QuellarPtr<MediaTypeInterface> type;
    types->CopyMediaType(type, &record);
    if (!type)
        return 0;
    QuellarPtr<QuellarSmartArray> corrections;
    corrector->GetCorrections(corrections, type.get());
    for (int32_t n = 0; corrections && n < corrections->Count(); ++n) {
        QuellarPtr<> element;
        const auto corrected = QueryAs<MediaTypeInterface>(corrections->GetAt(element, n));
        if (!corrected)
            std::abort();
        const MediaTypeRecord* made = corrected->GetRecord();
        volatile uint8_t sum = 0;
        for (uint32_t at = 0; at < made->cbFormat; ++at)
            sum = sum + made->pbFormat[at];
    }
    return 0;
}
