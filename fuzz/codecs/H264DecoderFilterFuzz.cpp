// The H.264 decoder stage over arbitrary format blocks and samples. Mode bit 0 chooses "AVC1"
// (length-prefixed units) or "H264" (start codes); bits 1-2 the format type: VIDEOINFOHEADER,
// MPEG-1 or MPEG-2 video block (the latter two with a sequence header).

#include "fuzz/codecs/DecoderFilterFuzzTarget.h"

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::DecoderFilterInput input;
    if (!fuzzing::SplitDecoderFilterInput(data, size, &input))
        return 0;
    const Guid subtype = FourCCGuid(FourCC(input.mode & 1 ? "AVC1" : "H264"));
    const Guid formats[] = { MediaGuids::FormatVideoInfo, MediaGuids::FormatMPEGVideo, MediaGuids::FormatMPEG2Video };
    fuzzing::RunDecoderFilter(0, subtype, formats[(input.mode >> 1) % 3], input);
    return 0;
}
