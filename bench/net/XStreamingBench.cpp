// The X-streaming client's pump: Step(1) moves the body into a StreamingBuffer that a reader
// thread drains, as the streaming manager's worker and the splitter do during playback. The pump
// copies bytes without looking at records, so the server's plain body serves as the stream.
// Measured beside curl in HttpBench.cpp, against the same server.
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "net/interfaces/StreamingHandlerInterface.h"
#include "services/stream/StreamingBuffer.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace quellar;

using DownloadFunction = std::function<int64_t(const std::string& url)>;
void RegisterDownloadCase(const char* name, const char* path, DownloadFunction download);

namespace {

constexpr int32_t kBufferBytes = 1 << 20;
constexpr int32_t kReadBytes = 64 * 1024;

int64_t PumpThroughXStreaming(const std::string& url)
{
    const QuellarPtr<StreamingHandlerInterface> handler = Create<StreamingHandlerInterface>();
    const QuellarPtr<StreamingBufferInterface> buffer = Create<StreamingBufferInterface>();
    if (!handler || !buffer || buffer->SetCapacity(kBufferBytes) != 0)
        return -1;
    handler->SetBuffer(buffer.get());
    const std::string xttpt = "xttpt" + url.substr(url.find("://"));
    if (handler->Open(0, DecodeUtf8(xttpt).c_str()) != 0 || handler->Connect() < 0)
        return -1;
    int64_t total = 0;
    std::thread reader([&] {
        const auto read = QueryAs<ReadStreamInterface>(buffer);
        std::vector<uint8_t> piece(kReadBytes);
        for (;;) {
            int32_t count = 0;
            const ResultCode result = read->Read(piece.data(), kReadBytes, &count);
            total += count;
            if (result < 0 || (count == 0 && buffer->IsEnd(0) == 1))
                return;
        }
    });
    const auto wait = QueryAs<ReadableWaitInterface>(handler);
    ResultCode result = 0;
    while (result >= 0 && result != StreamingHandlerInterface::kEnded) {
        result = handler->Step(StreamingHandlerInterface::kStepPump);
        if (result == StreamingHandlerInterface::kNoDataYet && wait->WaitReadable(5000) < 0)
            result = -1;
        else if (result == StreamingHandlerInterface::kBufferTooSmall)
            std::this_thread::yield();
    }
    buffer->SetEndOfStream();
    reader.join();
    return result < 0 ? -1 : total;
}

[[maybe_unused]] const bool registered = [] {
    RegisterDownloadCase("BM_XStreaming_Pump_xttpt_ContentLength", "/length", PumpThroughXStreaming);
    return true;
}();

} // namespace
