#pragma once

// The downstream of the decoder benchmarks.

#include "kernel/object/ObjectBase.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/stage/MediaStageInterfaces.h"

#include <benchmark/benchmark.h>

#include <array>

namespace quellar {

// An output path that lends buffers from a small pool, as the destination allocator does, and
// drops every sample.
class NullLender final
    : public ObjectBase
    , public MediaReceiverExInterface {
public:
    NullLender()
        : MediaReceiverExInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == MediaReceiverInterface::kId || id == MediaReceiverExInterface::kId
            || id == MediaInterfaceIds::DestMediaAllocator)
            return static_cast<MediaReceiverExInterface*>(this);
        return nullptr;
    }

    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks, uint32_t) override
    {
        if (data)
            ++pictures;
        benchmark::DoNotOptimize(data);
        benchmark::DoNotOptimize(size);
        return 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode Request4(QuellarPtr<>& out, int32_t size, Ticks*, uint32_t*) override
    {
        for (Slot& slot : pool_) {
            if (!slot.buffer) {
                slot.buffer = AlignedSampleBuffer::Make(size, 1);
                if (!slot.buffer)
                    return -1;
                slot.owner = QuellarPtr<MediaSampleInterface>(slot.buffer);
            }
            if (!slot.buffer->IsInUse() && slot.buffer->capacity() >= size) {
                out.Assign(slot.owner.get());
                return 0;
            }
        }
        return -1;
    }
    ResultCode Request2(int32_t*, int32_t*) override { return -2; }

    // The samples with data received so far.
    int64_t pictures = 0;

private:
    struct Slot {
        AlignedSampleBuffer* buffer = nullptr;
        QuellarPtr<MediaSampleInterface> owner;
    };
    // Enough for the reference pictures and the output queue of an H.264 core.
    std::array<Slot, 24> pool_;
};

} // namespace quellar
