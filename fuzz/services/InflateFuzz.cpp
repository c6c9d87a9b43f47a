// The zlib service's inflation on any bytes: the first byte picks the wrapper (0 raw, 1 zlib,
// 2 gzip), the rest goes through InflateStream and Uncompress with the output limit lowered to
// 1 MiB so that a run stays short.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "services/zlib/ZLibInterface.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace quellar;

constexpr int64_t kLimit = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto zlib = Create<ZLibInterface>();
    const auto source = Create<DataBufferInterface>();
    if (!zlib || !source)
        return 0;
    const int32_t mode = data[0] % 3;
    const uint8_t* body = data + 1;
    const auto bodySize = static_cast<uint32_t>(size - 1);
    if (bodySize > 0)
        source->CopyIn(body, static_cast<int32_t>(bodySize));
    zlib->SetInflateLimit(kLimit);

    QuellarPtr<DataBufferInterface> inflated;
    const ResultCode code = zlib->InflateStream(inflated, source.get(), mode);
    // Damage must never come back as data.
    if (!inflated || (code != 0 && inflated->GetDataSize() != 0) || inflated->GetDataSize() > kLimit)
        std::abort();

    std::vector<uint8_t> destination(64 * 1024);
    uint32_t length = static_cast<uint32_t>(destination.size());
    if (zlib->Uncompress(destination.data(), &length, body, bodySize, mode) == 0 && length > destination.size())
        std::abort();
    return 0;
}
