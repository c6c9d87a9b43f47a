// The X-stream splitter over the input as a stored file: Open, ReadNext until a negative result,
// a seek to a time taken from the input's last bytes, and reading again.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "net/xstream/QuellarXSplitter.h"

#include <cstdlib>
#include <cstring>

using namespace quellar;

namespace {

bool IsReadResult(ResultCode result)
{
    return result == Result::Ok || result == QuellarXSplitter::kTimeRecord || result == QuellarXSplitter::kEndRecord
        || result == Result::Failed || result == Result::EndOfData || result == QuellarXSplitter::kNotYet;
}

void ReadUntilNegative(XSplitterInterface& splitter)
{
    // Every non-negative result consumes at least one byte, so the input bounds the rounds.
    for (int32_t round = 0;; ++round) {
        if (round > 10'000'000)
            std::abort();
        const ResultCode result = splitter.ReadNext(nullptr);
        if (!IsReadResult(result))
            std::abort();
        if (result < 0)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::EnsureServices();
    const auto source = Create<DataBufferInterface>();
    const auto splitter = Create<XSplitterInterface>();
    if (!source || !splitter)
        std::abort();
    if (size > 0 && source->CopyIn(data, int32_t(size)) < 0)
        return 0;
    QueryAs<SeekableStreamInterface>(source)->Seek(0);
    const ResultCode opened = splitter->Open(source.get());
    if (opened != Result::Ok && opened != Result::Failed && opened != Result::EndOfData)
        std::abort();
    if (opened < 0)
        return 0;
    ReadUntilNegative(*splitter);
    int32_t ms = 0;
    if (size >= 4)
        std::memcpy(&ms, data + size - 4, 4);
    QueryAs<MediaPositionInterface>(splitter)->SetPosition(Ticks(ms) * 10'000, ms & 1);
    ReadUntilNegative(*splitter);
    splitter->Open(nullptr);
    return 0;
}
