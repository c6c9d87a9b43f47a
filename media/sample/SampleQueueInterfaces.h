#pragma once

#include "media/sample/AlignedSampleBuffer.h"
#include "media/stage/MediaStageInterfaces.h"

namespace quellar {

namespace MediaResult {
// A queue is full: the producer waits and pushes again.
constexpr ResultCode QueueFull = -20;
} // namespace MediaResult

// Interface 484: the first-in first-out queue of sample buffers between two stages. Its slots 6
// and 7 are the receiver's requests: Request4 lends the producer a buffer (out sample, size, an
// unused word, the caller's flags word or null, whose bits 0x700 are cleared), Request2 gives
// the free sample slots and the memory level (either out may be null).
class SampleQueueInterface : public MediaReceiverExInterface {
public:
    static constexpr InterfaceId kId = 484;
    // The queue class (485) answers its own id on this view.
    static constexpr bool IsAliasId(InterfaceId id) { return id == 485; }

    // Takes effect at the next push; the queue is not touched.
    virtual ResultCode SetLimits(int32_t maxCount, Ticks maxSpan) = 0;
    virtual ResultCode Clear() = 0;
    virtual ResultCode GetLevel(int32_t* bytes, int32_t* count, Ticks* span) = 0;
    virtual ResultCode GetTimes(Ticks* oldest, Ticks* newest) = 0;
    // The queued sample at index without removing it; -1 outside 0 .. count - 1. The start is
    // NoMediaTime for an untimed sample, and the flags carry ReferencePicture while somebody
    // besides the queue holds the buffer. Every out may be null.
    virtual ResultCode GetSampleAt(int32_t index, QuellarPtr<MediaSampleInterface>* sample,
        QuellarPtr<MediaFormatInterface>* type, Ticks* start, uint32_t* flags) = 0;
    // Exactly n bytes across the queued samples as one new sample; QueueFull while fewer are
    // queued, -1 for n below 1.
    virtual ResultCode ReadBytes(int32_t n, QuellarPtr<MediaSampleInterface>* sample,
        QuellarPtr<MediaFormatInterface>* type, Ticks* start, uint32_t* flags) = 0;
    // Removes the head; -1 when empty.
    virtual ResultCode PopFront() = 0;
    virtual ResultCode SetNoInterpolation(uint8_t off) = 0;
    // 0 once a limit is exceeded, so a queue holds one sample more than its count limit.
    virtual int32_t HasRoom() = 0;

protected:
    using MediaReceiverExInterface::MediaReceiverExInterface;
    ~SampleQueueInterface() = default;
};

// Interface 293: the memory figure that allocating stages ask before they allocate.
class MemoryLevelInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 293;

    virtual int32_t GetMemoryLevel() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MemoryLevelInterface() = default;
};

// Interface 45: a byte limit.
class ByteLimitInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 45;

    // Empties the queue first.
    virtual ResultCode SetMaxBytes(int32_t maxBytes) = 0;
    virtual int32_t GetMaxBytes() = 0;
    // The lengths of the queued samples, summed afresh.
    virtual int32_t GetQueuedBytes() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ByteLimitInterface() = default;
};

} // namespace quellar
