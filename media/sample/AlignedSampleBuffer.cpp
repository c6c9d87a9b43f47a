/*
 * Provides media samples whose payload starts at an aligned address inside one memory block. Both
 * Make functions check the size, allocate the object and let Place set up the block; Reallocate
 * goes through Place again for an existing buffer. Failure is reported by null or 0, not by an
 * exception.
 */
#include "media/sample/AlignedSampleBuffer.h"

#include "kernel/object/ClassInfo.h"
#include "media/stage/MediaStageInterfaces.h"

#include <limits>
#include <new>

namespace quellar {

AlignedSampleBuffer::AlignedSampleBuffer(int32_t baseline)
    : MediaSampleInterface(ownRefBlock())
    , baseline_(baseline)
{
}

bool AlignedSampleBuffer::SizeFits(int32_t size)
{
    // The upper limit keeps size + kSlack in Place from overflowing.
    return size >= 0 && size <= std::numeric_limits<int32_t>::max() - kSlack;
}

AlignedSampleBuffer* AlignedSampleBuffer::Make(int32_t size, int32_t baseline)
{
    if (!SizeFits(size))
        return nullptr;
    auto* buffer = new (std::nothrow) AlignedSampleBuffer(baseline);
    if (buffer && !buffer->Place(size, true)) {
        buffer->Destroy();
        return nullptr;
    }
    return buffer;
}

InterfaceView* AlignedSampleBuffer::QueryInterface(InterfaceId id)
{
    if (id == MediaSampleInterface::kId || id == kAnyInterfaceId)
        return static_cast<MediaSampleInterface*>(this);
    return nullptr;
}

int32_t AlignedSampleBuffer::Contains(const void* address) const
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    const auto begin = reinterpret_cast<uintptr_t>(bufferStart_);
    // The comparison with begin comes first, so the subtraction cannot wrap. The end is exclusive:
    // with a capacity of 100, offset 99 is inside and 100 is not.
    return bufferStart_ && at >= begin && at - begin < static_cast<uintptr_t>(capacity_) ? 1 : 0;
}

int32_t AlignedSampleBuffer::Reallocate(int32_t size)
{
    // A count other than the baseline refuses the resize, since the block may move and leave
    // another holder with a stale data pointer.
    if (referenceCount() != baseline_ || !SizeFits(size))
        return 0;
    return Place(size, false) ? 1 : 0;
}

bool AlignedSampleBuffer::Place(int32_t size, bool fresh)
{
    const int32_t needed = size + kSlack;
    const bool placed = fresh ? storage_.Init(needed, QuellarMemBlock::kContentsDisposable | QuellarMemBlock::kNoShrinkUpTo2MB)
                              : storage_.Resize(needed);
    if (!placed)
        return false;
    const auto base = reinterpret_cast<uintptr_t>(storage_.data());
    // Rounds up to the next multiple of kAlignment, which must be a power of two for the mask to
    // work. With an alignment of 16, base 40 would give 48 and an offset of 8.
    const uintptr_t aligned = (base + kAlignment - 1) & ~static_cast<uintptr_t>(kAlignment - 1);
    alignOffset_ = static_cast<int32_t>(aligned - base);
    bufferStart_ = storage_.data() + alignOffset_;
    // The offset is worked out anew and data and length are reset each time, as a resized block
    // may start at a different address.
    data_ = bufferStart_;
    length_ = size;
    capacity_ = size;
    return true;
}

PooledMediaSample* PooledMediaSample::Make(int32_t size, MediaFormatInterface* type)
{
    if (!SizeFits(size))
        return nullptr;
    auto* sample = new (std::nothrow) PooledMediaSample;
    if (!sample)
        return nullptr;
    if (!sample->Place(size, true)) {
        sample->Destroy();
        return nullptr;
    }
    sample->SetMediaType(type);
    return sample;
}

bool PooledMediaSample::HasTime() const
{
    // Either sign is enough to make the sample untimed: the flag, or a start equal to NoMediaTime.
    return (flags & SampleFlags::NoTime) == 0 && start != NoMediaTime;
}

} // namespace quellar
