// The MPEG-4 family decoder stage over arbitrary format blocks and samples; the mode byte chooses
// the FOURCC, and a sample may pack several pictures.

#include "fuzz/codecs/DecoderFilterFuzzTarget.h"

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::DecoderFilterInput input;
    if (!fuzzing::SplitDecoderFilterInput(data, size, &input))
        return 0;
    const uint32_t fourccs[] = { FourCC("MP4V"), FourCC("XVID"), FourCC("DX50"), FourCC("H263"), FourCC("FLV1"),
        FourCC("DIVX"), FourCC("3IVX") };
    const Guid subtype = FourCCGuid(fourccs[input.mode % 7]);
    fuzzing::RunDecoderFilter(1, subtype, MediaGuids::FormatVideoInfo, input);
    return 0;
}
