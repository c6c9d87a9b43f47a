// The X-streaming client connecting to a server whose socket plays the input as its reply (head
// and stream), then stepping through the header phase and pumping a while. Input: everything the
// "server" sends back.

#include "fuzz/net/ScriptedSocket.h"
#include "kernel/services/Create.h"
#include "net/interfaces/StreamingHandlerInterface.h"
#include "services/stream/StreamingBuffer.h"

#include <cstdlib>

using namespace quellar;

namespace {

constexpr int32_t kCapacity = 0x8000;
constexpr int32_t kMostCapacity = 16 * kCapacity;

bool IsStepResult(ResultCode result)
{
    return (result >= -3 && result <= 7 && result != -1) || result == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::EnsureNetServices();
    const fuzzing::ScopedScriptedSockets sockets(data, size);
    const QuellarPtr<StreamingHandlerInterface> handler = Create<StreamingHandlerInterface>();
    const QuellarPtr<StreamingBufferInterface> buffer = Create<StreamingBufferInterface>();
    if (!handler || !buffer || buffer->SetCapacity(kCapacity) != 0)
        std::abort();
    handler->SetBuffer(buffer.get());
    if (handler->Open(0, u"xttp://127.0.0.1/fuzz") != 0)
        std::abort();
    if (handler->Connect() < 0)
        return 0;
    int32_t capacity = kCapacity;
    ResultCode result = StreamingHandlerInterface::kProgress;
    // Each step takes a record or uses up one step of the script, so the header phase ends.
    for (int32_t round = 0; result != StreamingHandlerInterface::kHeaderComplete && result >= 0; ++round) {
        if (round > 1'000'000)
            std::abort();
        result = handler->Step(StreamingHandlerInterface::kStepHeader);
        if (!IsStepResult(result))
            std::abort();
        if (result == StreamingHandlerInterface::kEnded)
            return 0;
        if (result == StreamingHandlerInterface::kBufferTooSmall) {
            if (capacity >= kMostCapacity)
                return 0;
            capacity += kCapacity;
            if (buffer->Resize(capacity) != 0)
                std::abort();
        }
    }
    for (int32_t round = 0; round < 8 && result >= 0 && result != StreamingHandlerInterface::kEnded; ++round) {
        result = handler->Step(StreamingHandlerInterface::kStepPump);
        if (!IsStepResult(result))
            std::abort();
        int32_t stored = 0;
        buffer->GetState(nullptr, &stored, nullptr);
        buffer->Skip(stored, nullptr);
    }
    return 0;
}
