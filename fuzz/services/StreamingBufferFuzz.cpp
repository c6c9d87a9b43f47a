// A script of operations on a StreamingBuffer, checked against a plain model of its bytes. One
// thread plays writer and reader, so no operation is allowed to wait: writes stay within what
// GetWritableBytes grants, reads and peeks within what is stored unless the stream has ended.
//
// Input: a sequence of [operation] [argument] [argument] bytes.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "services/stream/StreamingBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

using namespace quellar;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::EnsureServices();
    QuellarPtr<StreamingBufferInterface> buffer = Create<StreamingBufferInterface>();
    QuellarPtr<ReadStreamInterface> reader = QueryAs<ReadStreamInterface>(buffer);
    QuellarPtr<WriteStreamInterface> writer = QueryAs<WriteStreamInterface>(buffer);
    QuellarPtr<BufferLevelInterface> level = QueryAs<BufferLevelInterface>(buffer);
    if (!buffer || !reader || !writer || !level)
        return 0;
    std::deque<uint8_t> model;
    bool ended = false;
    bool discarding = false;
    bool peeking = false;
    uint8_t next = 0;
    std::vector<uint8_t> bytes(1 << 12);
    for (size_t at = 0; at + 3 <= size; at += 3) {
        const uint8_t operation = data[at] % 12;
        const int32_t argument = data[at + 1] * 16 + (data[at + 2] >> 4);
        const int32_t small = data[at + 2];
        int32_t capacity = 0;
        buffer->GetState(&capacity, nullptr, nullptr);
        const auto stored = static_cast<int32_t>(model.size());
        int32_t count = 0;
        switch (operation) {
        case 0: {
            const int32_t n = std::min(argument, level->GetWritableBytes());
            for (int32_t i = 0; i < n; ++i)
                bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(next + i);
            const ResultCode result = writer->Write(bytes.data(), n);
            if (discarding) {
                Check(result == 0);
            } else if (capacity > 0) {
                Check(result == 0);
                for (int32_t i = 0; i < n; ++i)
                    model.push_back(next++);
                if (n > 0)
                    ended = false;
            }
            break;
        }
        case 1:
        case 2: {
            const int32_t n = ended || capacity == 0 ? argument : std::min(argument, stored);
            const ResultCode result = reader->Read(operation == 1 ? bytes.data() : nullptr, n, &count);
            if (peeking) {
                Check(result == Result::PeekOutstanding);
                break;
            }
            Check(result == 0 || result == Result::EndOfData);
            Check(count == std::min(n, stored));
            for (int32_t i = 0; i < count; ++i) {
                Check(operation == 2 || bytes[static_cast<size_t>(i)] == model.front());
                model.pop_front();
            }
            break;
        }
        case 3: {
            const int32_t offset = small & 0x3F;
            const int32_t alignMask = (small & 0xC0) == 0xC0 ? -1 - small : (1 << (small >> 6)) - 1;
            int32_t n = argument;
            if (!ended && capacity > 0 && int64_t{n} + offset <= capacity)
                n = std::min(n, std::max(0, stored - offset));
            uint8_t* pointer = nullptr;
            const ResultCode result = buffer->PeekAt(n, offset, &count, &pointer, alignMask);
            if (result >= 0) {
                Check(((reinterpret_cast<uintptr_t>(pointer)) & static_cast<uint32_t>(alignMask)) == 0);
                for (int32_t i = 0; i < count; ++i)
                    Check(pointer[i] == model[static_cast<size_t>(offset + i)]);
                peeking = count > 0;
            }
            break;
        }
        case 4:
            buffer->ReleasePeek();
            peeking = false;
            break;
        case 5:
            if (buffer->Resize(argument) == 0)
                Check(static_cast<int32_t>(model.size()) <= argument);
            break;
        case 6:
            if (buffer->SetCapacity(argument) == 0) {
                model.clear();
                ended = false;
                peeking = false;
            }
            break;
        case 7:
            buffer->Reset();
            model.clear();
            ended = false;
            peeking = false;
            break;
        case 8:
            buffer->SetEndOfStream();
            ended = true;
            break;
        case 9:
            discarding = (small & 1) != 0;
            buffer->SetDiscard(discarding ? 1 : 0);
            break;
        case 10: {
            const int32_t rate = argument * 4;
            buffer->SetPacing(small * 16, &rate);
            buffer->SetPacingEnabled(small & 1);
            break;
        }
        default:
            buffer->AllowOneWrite();
            break;
        }
        Check(buffer->GetAvailable() == static_cast<int32_t>(model.size()));
    }
    return 0;
}
