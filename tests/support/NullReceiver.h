#pragma once

// The end of the stages that fuzz entry points and benchmarks feed.

#include "kernel/object/ObjectBase.h"
#include "media/stage/MediaStageInterfaces.h"

namespace quellar::testing {

// Takes every sample and forgets it.
class NullReceiver final
    : public ObjectBase
    , public MediaReceiverInterface {
public:
    NullReceiver()
        : MediaReceiverInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MediaReceiverInterface::kId || id == kAnyInterfaceId ? static_cast<MediaReceiverInterface*>(this)
                                                                           : nullptr;
    }
    ResultCode SetInputType(MediaFormatInterface*) override { return Result::Ok; }
    ResultCode Receive(const uint8_t*, int32_t, Ticks, uint32_t) override { return Result::Ok; }
    ResultCode Flush() override { return Result::Ok; }
    ResultCode Disconnect() override { return Result::Ok; }
};

} // namespace quellar::testing
