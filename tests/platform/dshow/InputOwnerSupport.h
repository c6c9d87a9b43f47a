/*
 * Plays the owner of a receiving pin in tests. Calls from the pin are stored or counted in public
 * fields that a test reads afterwards, and buffer requests are answered according to `lendLength`.
 */
#pragma once

#include "platform/linux/dshow/DShowInputFilter.h"

#include <functional>
#include <vector>

namespace quellar::testing {

// Records what the receiving pin hands its owner, and lends buffers of a given length.
class RecordingInputOwner final : public DShowInputPinOwner {
public:
    struct Delivered {
        // The caller's address, good for comparing only; `bytes` is a copy that outlives the call.
        const uint8_t* data;
        std::vector<uint8_t> bytes;
        Ticks time;
        uint32_t flags;
    };

    ResultCode Deliver(uint32_t cookie, const uint8_t* data, int32_t size, Ticks time, uint32_t flags) override
    {
        cookies.push_back(cookie);
        delivered.push_back({data, std::vector<uint8_t>(data, data + size), time, flags});
        // Runs after the record is stored, so the hook already sees this delivery.
        if (onDeliver)
            onDeliver();
        return 0;
    }
    ResultCode Flush(uint32_t) override
    {
        ++flushes;
        return 0;
    }
    ResultCode EndOfStream(uint32_t) override
    {
        ++endsOfStream;
        return 0;
    }
    ResultCode SetOutputType(uint32_t, MediaTypeInterface* type) override
    {
        outputTypes.push_back(QuellarPtr<MediaTypeInterface>(type));
        return 0;
    }
    ResultCode RequestBuffer(uint32_t, QuellarPtr<>& out, int32_t size, Ticks*, uint32_t) override
    {
        requested.push_back(size);
        // The request is recorded first, so refused ones appear in `requested` too.
        if (lendLength < 0)
            return -1;
        // The requested `size` is ignored here, which lets a test lend a buffer shorter or longer
        // than was asked for.
        AlignedSampleBuffer* buffer = AlignedSampleBuffer::Make(lendLength, 0);
        buffer->SetLength(lendLength);
        out.Assign(static_cast<MediaSampleInterface*>(buffer));
        lent.push_back(QuellarPtr<MediaSampleInterface>(buffer));
        return 0;
    }

    std::vector<uint32_t> cookies;
    std::vector<Delivered> delivered;
    std::function<void()> onDeliver;
    int32_t flushes = 0;
    int32_t endsOfStream = 0;
    std::vector<QuellarPtr<MediaTypeInterface>> outputTypes;
    std::vector<int32_t> requested;
    // The length of each lent buffer; negative refuses.
    int32_t lendLength = 256;
    std::vector<QuellarPtr<MediaSampleInterface>> lent;
};

} // namespace quellar::testing
