// Fuzz entry point of the PNG picture decoder: Open, then Decode through the job.
#include "fuzz/codecs/PictureFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::DecodePicture(2, data, size);
    return 0;
}
