// The codec set-up data the libavcodec decoders read from a compressed type's format block, as a
// stream header from the network would give it. The block goes in a heap copy of exactly its size,
// so any read past it is seen; what comes out is read through.
//
// Input: [row] [format type] then the format block (the layout of DecoderTypeCorrection).
//   row:         0 MP4A, 1 AAC0, 2 XVID, 3 MP4V, 4 AVC1, 5 H264, 6 the device's AVC, 7 the device's AAC
//   format type: 0 VideoInfo, 1 VideoInfo2, 2 MPEGVideo, 3 MPEG2Video, 4 WaveFormatEx, 5 none

#include "media/types/MediaGuid.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"
#include "platform/linux/dshow/LibavDecoders.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const Guid kSubtypes[] = {FourCCGuid(FourCC("MP4A")), FourCCGuid(FourCC("AAC0")),
        FourCCGuid(FourCC("XVID")), FourCCGuid(FourCC("MP4V")), MediaGuids::SubtypeAVC1, FourCCGuid(FourCC("H264")),
        DecoderCorrection::AvcSubtype, DecoderCorrection::AacSubtype};
    static const Guid kFormats[] = {MediaGuids::FormatVideoInfo, MediaGuids::FormatVideoInfo2,
        MediaGuids::FormatMPEGVideo, MediaGuids::FormatMPEG2Video, MediaGuids::FormatWaveFormatEx,
        MediaGuids::FormatNone};
    const uint8_t row = data[0] % 8;
    MediaTypeRecord record {};
    record.majortype = row == 0 || row == 1 || row == 7 ? MediaGuids::MajorAudio : MediaGuids::MajorVideo;
    record.subtype = kSubtypes[row];
    record.formattype = kFormats[data[1] % 6];
    std::vector<uint8_t> block(data + 2, data + size);
    record.cbFormat = static_cast<uint32_t>(block.size());
    record.pbFormat = block.empty() ? nullptr : block.data();
    std::vector<uint8_t> out;
    volatile uint8_t sum = 0;
    const bool found = record.majortype == MediaGuids::MajorAudio
        ? AudioSetupData(record, out)
        : VideoSetupData(record, row >= 4 && row <= 6, out);
    if (found) {
        for (const uint8_t byte : out)
            sum = sum + byte;
    }
    return 0;
}
