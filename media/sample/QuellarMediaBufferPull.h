#pragma once

#include "kernel/object/ClassInfo.h"
#include "media/sample/SampleList.h"
#include "media/sample/SampleQueueInterfaces.h"

#include <functional>

namespace quellar {

// The sample queue between two stages (485). The producer pushes through Receive, preferably
// into buffers it borrowed with Request4 so that nothing is copied; the consumer reads, pops and
// releases. Consumed buffers return to a small pool and are reused. Every operation holds the
// object's lock; a consumer may release a sample it holds without it.
class QuellarMediaBufferPull final
    : public LockableObjectBase
    , public SampleQueueInterface
    , public MemoryLevelInterface
    , public ByteLimitInterface
    , public ClassInfoView<"QuellarMediaBufferPull", 485> {
public:
    // Free buffers kept in the pool after a push.
    static constexpr int32_t kFreeKept = 3;

    QuellarMediaBufferPull();
    ~QuellarMediaBufferPull() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override { return Result::Ok; }
    ResultCode Disconnect() override { return Result::Ok; }
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* unused, uint32_t* flags) override;
    ResultCode Request2(int32_t* freeSlots, int32_t* memoryLevel) override;

    ResultCode SetLimits(int32_t maxCount, Ticks maxSpan) override;
    ResultCode Clear() override;
    ResultCode GetLevel(int32_t* bytes, int32_t* count, Ticks* span) override;
    ResultCode GetTimes(Ticks* oldest, Ticks* newest) override;
    ResultCode GetSampleAt(int32_t index, QuellarPtr<MediaSampleInterface>* sample,
        QuellarPtr<MediaFormatInterface>* type, Ticks* start, uint32_t* flags) override;
    ResultCode ReadBytes(int32_t n, QuellarPtr<MediaSampleInterface>* sample, QuellarPtr<MediaFormatInterface>* type,
        Ticks* start, uint32_t* flags) override;
    ResultCode PopFront() override;
    ResultCode SetNoInterpolation(uint8_t off) override;
    int32_t HasRoom() override;

    int32_t GetMemoryLevel() override;

    // How the queue makes its buffers: PooledMediaSample::Make unless a test puts in one that
    // runs out of memory.
    using SampleMaker = std::function<PooledMediaSample*(int32_t size, MediaFormatInterface* type)>;
    void SetSampleMaker(SampleMaker maker) { makeSample_ = std::move(maker); }

    ResultCode SetMaxBytes(int32_t maxBytes) override;
    int32_t GetMaxBytes() override;
    int32_t GetQueuedBytes() override;

private:
    static constexpr int32_t kNotMeasured = INT32_MIN;

    Ticks SpanLocked() const;
    int32_t HasRoomLocked() const;
    void MeasureTimePerByte();
    // A free pool buffer resized to `size`, or a new one, holding one reference for the caller.
    // With `keepInPool` a new buffer also joins the pool's front (with the pool's own reference);
    // otherwise a reused buffer leaves the pool and the caller's reference is the pool's.
    PooledMediaSample* AllocSample(int32_t size, bool keepInPool, DeferredRelease& dropped);
    // The pool's walk at a push: the buffer holding `data` (taken out of the pool), else null;
    // free buffers beyond the first kFreeKept are dropped. `overrun` is set, and the buffer left
    // in the pool, when the sample starts in a buffer but runs past its end.
    PooledMediaSample* TakeLentBuffer(const uint8_t* data, int32_t size, bool& overrun, DeferredRelease& dropped);
    void PopFrontLocked(DeferredRelease& dropped);
    void ClearLocked(DeferredRelease& dropped);

    Ticks newestTime_ = NoMediaTime;
    Ticks oldestTime_ = NoMediaTime;
    int32_t queuedBytes_ = 0;
    int32_t maxCount_ = INT32_MAX;
    Ticks maxSpan_ = INT64_MAX;
    int32_t maxBytes_ = INT32_MAX;
    int32_t timePerByte_ = kNotMeasured;
    uint8_t noInterpolation_ = 0;
    SampleList pool_;
    SampleList queue_;
    QuellarPtr<MediaFormatInterface> currentType_;
    SampleMaker makeSample_ = &PooledMediaSample::Make;
};

} // namespace quellar
