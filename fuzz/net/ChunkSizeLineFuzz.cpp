// The chunk-size line reader on any line. Input: the line without its CR LF.

#include "net/http/HttpBody.h"

#include <cstdlib>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int64_t chunk = -1;
    const ResultCode result = http::ParseChunkSizeLine(std::string_view(reinterpret_cast<const char*>(data), size), &chunk);
    // Every line ends in a size that fits a signed 32-bit count, or in -1 with no size.
    if ((result != 0 && result != -1) || chunk < 0 || chunk > http::kLargestBody || (result < 0 && chunk != 0))
        std::abort();
    return 0;
}
