// Media types arrive from the network inside X-stream stream records: the bytes are read as a
// serialised media type, and whatever type they give goes through every reader of format blocks.

#include "fuzz/media/MediaTypeChecks.h"
#include "tests/media/TestDataBuffer.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::EnsureServices();
    auto ops = Create<MediaOpsInterface>();
    if (!ops)
        __builtin_trap();
    QuellarPtr<MediaTypeInterface> type;
    ops->DeserializeMediaType(type, testing::BufferOf(data, size).get());
    if (type)
        quellar::fuzzing::ExerciseMediaType(type.get());
    return 0;
}
