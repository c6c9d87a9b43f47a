// Fuzz entry point of the PNG picture decoder: Open, then Decode through the job, with the chunk
// CRCs made right first; a picture that decodes must come back the same through the PNG encoder.
#include "fuzz/codecs/PictureFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes = quellar::fuzzing::WithPngChunkCrcs(data, size);
    quellar::fuzzing::DecodePicture(2, bytes.data(), bytes.size(), true);
    return 0;
}
