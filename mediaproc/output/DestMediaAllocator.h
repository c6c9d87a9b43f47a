#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/sample/SampleQueueInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"
#include "mediaproc/output/OutputInterfaces.h"

#include <vector>

namespace quellar {

// The output path of a producing stage: passes its samples to the downstream stage and lends it
// output buffers, the downstream's own first (so that pictures are written straight into the
// next stage's frames or display memory), else buffers of a small pool of its own.
class DestMediaAllocator final
    : public LockableObjectBase
    , public MediaReceiverExInterface
    , public MediaOutputConnectInterface
    , public FilterReadyInterface
    , public MemoryLevelInterface
    , public StageObjectInterface
    , public ClassInfoView<"DestMediaAllocator", MediaInterfaceIds::DestMediaAllocator> {
public:
    // Free own buffers kept after each sample.
    static constexpr int32_t kFreeBuffersKept = 2;
    // The flags a buffer of the own pool never carries out.
    static constexpr uint32_t kLentBufferFlags = 0x700;

    DestMediaAllocator();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    // GetBuffer: a buffer of at least `size` bytes.
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    // GetLimits.
    ResultCode Request2(int32_t* first, int32_t* second) override;

    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override;
    // The downstream's readiness (interface 487, which filters answer too); -2 without one.
    int32_t IsReady() override;
    int32_t GetMemoryLevel() override;
    QuellarPtr<>& GetStageObject(QuellarPtr<>& out) override;

    // Own buffers in the pool (tests and status).
    int32_t PoolCount();

private:
    using Pool = std::vector<QuellarPtr<AlignedSampleBuffer>>;

    QuellarPtr<FilterReadyInterface> downstreamReady_;
    QuellarPtr<MediaReceiverExInterface> downstreamEx_;
    QuellarPtr<MediaReceiverInterface> downstream_;
    QuellarPtr<MediaFormatInterface> inputType_;
    Pool pool_;
};

} // namespace quellar
