// The seek stream's download path: a player's source reads the body 64 KiB at a time and waits for
// the socket whenever nothing is ready. Measured beside the client's own cases and curl in
// HttpBench.cpp, against the same server.
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/StringFunctions.h"
#include "net/interfaces/HttpSeekStreamInterface.h"

#include <functional>
#include <string>
#include <vector>

using namespace quellar;

using DownloadFunction = std::function<int64_t(const std::string& url)>;
void RegisterDownloadCase(const char* name, const char* path, DownloadFunction download);

namespace {

constexpr int32_t kPiece = 64 * 1024;

int64_t ReadThroughSeekStream(const std::string& url)
{
    const QuellarPtr<HttpSeekStreamInterface> stream = Create<HttpSeekStreamInterface>();
    if (!stream || stream->Open(DecodeUtf8(url).c_str(), nullptr, 0) < 0)
        return -1;
    std::vector<uint8_t> buffer(kPiece);
    int64_t total = 0;
    for (;;) {
        int32_t count = 0;
        const ResultCode result = stream->Read(buffer.data(), kPiece, &count);
        total += count;
        if (result == Result::EndOfData)
            return total;
        if (result < 0)
            return -1;
        if (result == Result::PartialRead && count == 0 && stream->WaitReadable(5000) != 0)
            return -1;
    }
}

[[maybe_unused]] const bool registered = [] {
    RegisterDownloadCase("BM_HttpSeekStream_Read64K_ContentLength", "/length", ReadThroughSeekStream);
    return true;
}();

} // namespace
