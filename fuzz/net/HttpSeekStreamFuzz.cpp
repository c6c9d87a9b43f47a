// The seek stream opening a URL whose socket plays the input as the server's bytes, then reading
// until a final result. Input: everything the "server" sends back; every socket of the run (each
// redirect, the seek) plays it again.

#include "fuzz/net/ScriptedSocket.h"
#include "kernel/services/Create.h"
#include "net/http/HttpSeekStream.h"

#include <cstdlib>
#include <vector>

using namespace quellar;

namespace {

bool IsOpenResult(ResultCode result)
{
    return result == Result::Ok || result == Result::Failed
        || (result >= HttpSeekStream::kMethodNotAllowed && result <= HttpSeekStream::kNoSocketUnit);
}

bool IsReadResult(ResultCode result)
{
    return result == Result::Ok || result == Result::PartialRead || result == Result::EndOfData
        || result == Result::Failed;
}

// Reads with changing sizes until a final result; the body never holds more than was delivered.
void ReadToEnd(HttpSeekStreamInterface& stream, size_t delivered)
{
    std::vector<uint8_t> buffer(4096);
    size_t body = 0;
    // Each read either takes bytes or uses up one step of the script.
    for (int32_t round = 0;; ++round) {
        if (round > 1'000'000)
            std::abort();
        int32_t count = -1;
        const int32_t size = 1 + (round * 977) % 4096;
        const ResultCode result = stream.Read(buffer.data(), size, &count);
        if (!IsReadResult(result) || count < 0 || count > size)
            std::abort();
        body += static_cast<size_t>(count);
        if (body > delivered)
            std::abort();
        if (result < 0)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::EnsureNetServices();
    const fuzzing::ScopedScriptedSockets sockets(data, size);
    const QuellarPtr<HttpSeekStreamInterface> stream = Create<HttpSeekStreamInterface>();
    if (!stream)
        std::abort();
    const ResultCode opened = stream->Open(u"http://127.0.0.1/fuzz", nullptr, 0);
    if (!IsOpenResult(opened))
        std::abort();
    if (opened < 0)
        return 0;
    ReadToEnd(*stream, size);
    // A seekable reply is asked for again from a later byte.
    const auto seek = QueryAs<RangeSeekInterface>(stream);
    if (seek && seek->SeekTo(1, -1) == 0)
        ReadToEnd(*stream, size);
    return 0;
}
