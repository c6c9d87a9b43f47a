// Fuzz entry point of a downloaded picture's route: the decoder manager offers the bytes to every
// picture decoder in turn, and the job it gives is decoded. PNG chunk CRCs are made right first.
#include "fuzz/codecs/PictureFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes = quellar::fuzzing::WithPngChunkCrcs(data, size);
    quellar::fuzzing::OpenAnyPicture(bytes.data(), bytes.size());
    return 0;
}
