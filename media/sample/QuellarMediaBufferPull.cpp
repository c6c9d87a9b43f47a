#include "media/sample/QuellarMediaBufferPull.h"

#include "kernel/services/QuellarServices.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

constexpr uint32_t kLentFlagBits = 0x700;

void Report(PooledMediaSample* sample, bool inUse, QuellarPtr<MediaSampleInterface>* outSample,
    QuellarPtr<MediaFormatInterface>* outType, Ticks* outStart, uint32_t* outFlags)
{
    if (outSample)
        outSample->Assign(sample);
    if (outType)
        outType->Assign(sample->mediaType());
    if (outStart)
        *outStart = (sample->flags & SampleFlags::NoTime) ? NoMediaTime : sample->start;
    if (outFlags)
        *outFlags = sample->flags | (inUse ? SampleFlags::ReferencePicture : 0);
}

// Out-parameters are cleared before the lock is taken, so that what they held is never released
// under it.
void ClearOuts(QuellarPtr<MediaSampleInterface>* outSample, QuellarPtr<MediaFormatInterface>* outType)
{
    if (outSample)
        *outSample = nullptr;
    if (outType)
        *outType = nullptr;
}

} // namespace

QuellarMediaBufferPull::QuellarMediaBufferPull()
    : SampleQueueInterface(ownRefBlock())
    , MemoryLevelInterface(ownRefBlock())
    , ByteLimitInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

QuellarMediaBufferPull::~QuellarMediaBufferPull()
{
    DeferredRelease dropped;
    ObjectLock guard(lock());
    ClearLocked(dropped);
}

InterfaceView* QuellarMediaBufferPull::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kPrimaryId:
    case SampleQueueInterface::kId:
    case MediaReceiverInterface::kId:
    case MediaReceiverExInterface::kId:
    case MediaNodeInterface::kId:
    case kAnyInterfaceId:
        return static_cast<SampleQueueInterface*>(this);
    case MemoryLevelInterface::kId:
        return static_cast<MemoryLevelInterface*>(this);
    case ByteLimitInterface::kId:
        return static_cast<ByteLimitInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode QuellarMediaBufferPull::SetInputType(MediaFormatInterface* type)
{
    QuellarPtr<MediaFormatInterface> previous(type);
    ObjectLock guard(lock());
    std::swap(previous, currentType_);
    return Result::Ok;
}

Ticks QuellarMediaBufferPull::SpanLocked() const
{
    if (newestTime_ == NoMediaTime || oldestTime_ == NoMediaTime)
        return 0;
    // Times come from streams; a wild pair must not overflow the difference.
    Ticks span = 0;
    if (__builtin_sub_overflow(newestTime_, oldestTime_, &span))
        return newestTime_ > oldestTime_ ? INT64_MAX : 0;
    return std::max<Ticks>(span, 0);
}

int32_t QuellarMediaBufferPull::HasRoomLocked() const
{
    if (queue_.Count() > maxCount_ || SpanLocked() > maxSpan_ || queuedBytes_ > maxBytes_)
        return 0;
    return 1;
}

void QuellarMediaBufferPull::MeasureTimePerByte()
{
    const Ticks span = SpanLocked();
    if (queuedBytes_ <= 0 || span <= 0)
        return;
    const Ticks perByte = span / queuedBytes_;
    if (perByte > 0)
        timePerByte_ = static_cast<int32_t>(std::min<Ticks>(perByte, INT32_MAX));
}

PooledMediaSample* QuellarMediaBufferPull::AllocSample(int32_t size, bool keepInPool, DeferredRelease& dropped)
{
    for (int32_t i = 0; i < pool_.Count(); ++i) {
        PooledMediaSample* sample = pool_.At(i);
        if (!sample->Reallocate(size))
            continue;
        dropped.type = QuellarPtr<MediaFormatInterface>(sample->mediaType());
        sample->SetMediaType(currentType_.get());
        if (keepInPool)
            TakeReference(sample);
        else
            pool_.RemoveAt(i);
        return sample;
    }
    PooledMediaSample* sample = makeSample_(size, currentType_.get());
    if (!sample)
        return nullptr;
    TakeReference(sample);
    if (keepInPool) {
        // Without room in the pool the buffer is still lent; it is simply copied at the push.
        if (pool_.Prepend(sample))
            TakeReference(sample);
    }
    return sample;
}

PooledMediaSample* QuellarMediaBufferPull::TakeLentBuffer(const uint8_t* data, int32_t size, bool& overrun,
    DeferredRelease& dropped)
{
    PooledMediaSample* lent = nullptr;
    int32_t freeSeen = 0;
    for (int32_t i = 0; i < pool_.Count();) {
        PooledMediaSample* sample = pool_.At(i);
        if (!lent && !overrun && data && sample->Contains(data)) {
            // The whole sample must lie in the buffer, or a consumer would read past its end.
            if (size > sample->GetBufferStart() + sample->capacity() - data) {
                overrun = true;
                ++i;
                continue;
            }
            lent = sample;
            pool_.RemoveAt(i);
            continue;
        }
        if (sample->IsInUse() || ++freeSeen <= kFreeKept) {
            ++i;
            continue;
        }
        pool_.RemoveAt(i);
        dropped.Add(sample);
    }
    return lent;
}

ResultCode QuellarMediaBufferPull::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    DeferredRelease dropped;
    ObjectLock guard(lock());
    if (!HasRoomLocked())
        return MediaResult::QueueFull;
    if (flags & SampleFlags::EndOfStream)
        return Result::Ok;
    if (size < 0 || (size > 0 && !data))
        return Result::InvalidArgument;

    bool overrun = false;
    PooledMediaSample* sample = TakeLentBuffer(data, size, overrun, dropped);
    if (overrun)
        return Result::InvalidArgument;
    if (sample) {
        sample->SetLength(size);
        sample->SetData(const_cast<uint8_t*>(data));
    } else {
        sample = AllocSample(size, false, dropped);
        if (!sample)
            return Result::Failed;
        if (size > 0)
            std::memcpy(sample->GetData(), data, static_cast<size_t>(size));
    }
    if (!queue_.Append(sample)) {
        dropped.Add(sample);
        return Result::Failed;
    }
    sample->start = start;
    sample->flags = flags & ~SampleFlags::ReferencePicture;
    queuedBytes_ += size;

    if (sample->HasTime())
        newestTime_ = start;
    if (oldestTime_ == NoMediaTime)
        oldestTime_ = newestTime_;
    if (timePerByte_ == kNotMeasured)
        MeasureTimePerByte();
    return Result::Ok;
}

ResultCode QuellarMediaBufferPull::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks*, uint32_t* flags)
{
    outBuffer = nullptr;
    DeferredRelease dropped;
    ObjectLock guard(lock());
    if (flags)
        *flags &= ~kLentFlagBits;
    PooledMediaSample* sample = AllocSample(size, true, dropped);
    if (!sample)
        return Result::Failed;
    outBuffer = QuellarPtr<>::Adopt(static_cast<MediaSampleInterface*>(sample));
    return Result::Ok;
}

ResultCode QuellarMediaBufferPull::Request2(int32_t* freeSlots, int32_t* memoryLevel)
{
    ObjectLock guard(lock());
    if (freeSlots)
        *freeSlots = maxCount_ - queue_.Count();
    if (memoryLevel)
        *memoryLevel = GetMemoryLevel();
    return Result::Ok;
}

ResultCode QuellarMediaBufferPull::SetLimits(int32_t maxCount, Ticks maxSpan)
{
    ObjectLock guard(lock());
    maxCount_ = maxCount;
    maxSpan_ = maxSpan;
    return Result::Ok;
}

void QuellarMediaBufferPull::ClearLocked(DeferredRelease& dropped)
{
    for (int32_t i = 0; i < pool_.Count(); ++i)
        dropped.Add(pool_.At(i));
    for (int32_t i = 0; i < queue_.Count(); ++i)
        dropped.Add(queue_.At(i));
    pool_.Empty();
    queue_.Empty();
    newestTime_ = NoMediaTime;
    oldestTime_ = NoMediaTime;
    queuedBytes_ = 0;
    timePerByte_ = kNotMeasured;
}

ResultCode QuellarMediaBufferPull::Clear()
{
    DeferredRelease dropped;
    ObjectLock guard(lock());
    ClearLocked(dropped);
    return Result::Ok;
}

ResultCode QuellarMediaBufferPull::GetLevel(int32_t* bytes, int32_t* count, Ticks* span)
{
    ObjectLock guard(lock());
    if (bytes)
        *bytes = queuedBytes_;
    if (count)
        *count = queue_.Count();
    if (span)
        *span = SpanLocked();
    return Result::Ok;
}

ResultCode QuellarMediaBufferPull::GetTimes(Ticks* oldest, Ticks* newest)
{
    ObjectLock guard(lock());
    if (oldest)
        *oldest = oldestTime_;
    if (newest)
        *newest = newestTime_;
    return Result::Ok;
}

ResultCode QuellarMediaBufferPull::GetSampleAt(int32_t index, QuellarPtr<MediaSampleInterface>* sample,
    QuellarPtr<MediaFormatInterface>* type, Ticks* start, uint32_t* flags)
{
    ClearOuts(sample, type);
    ObjectLock guard(lock());
    if (index < 0 || index >= queue_.Count())
        return Result::Failed;
    PooledMediaSample* queued = queue_.At(index);
    Report(queued, queued->IsInUse() != 0, sample, type, start, flags);
    return Result::Ok;
}

void QuellarMediaBufferPull::PopFrontLocked(DeferredRelease& dropped)
{
    PooledMediaSample* head = queue_.At(0);
    queue_.RemoveAt(0);
    queuedBytes_ -= head->GetLength();
    // The queue's reference moves to the pool. Should the pool not grow, the buffer is given up
    // instead; a leak would be worse than the lost reuse.
    if (!pool_.Append(head))
        dropped.Add(head);

    if (queue_.Count() == 0) {
        oldestTime_ = NoMediaTime;
    } else {
        PooledMediaSample* next = queue_.At(0);
        if (next->HasTime()) {
            oldestTime_ = next->start;
        } else if (!noInterpolation_ && head->HasTime()) {
            if (timePerByte_ == kNotMeasured) {
                MeasureTimePerByte();
                return;
            }
            next->start = head->start + static_cast<Ticks>(timePerByte_) * head->GetLength();
            next->flags = head->flags & ~SampleFlags::NoTime;
            oldestTime_ = next->start;
        }
    }
    if (timePerByte_ == kNotMeasured)
        MeasureTimePerByte();
}

ResultCode QuellarMediaBufferPull::PopFront()
{
    DeferredRelease dropped;
    ObjectLock guard(lock());
    if (queue_.Count() == 0)
        return Result::Failed;
    PopFrontLocked(dropped);
    return Result::Ok;
}

ResultCode QuellarMediaBufferPull::ReadBytes(int32_t n, QuellarPtr<MediaSampleInterface>* sample,
    QuellarPtr<MediaFormatInterface>* type, Ticks* start, uint32_t* flags)
{
    ClearOuts(sample, type);
    if (n < 1)
        return Result::Failed;
    DeferredRelease dropped;
    ObjectLock guard(lock());
    MeasureTimePerByte();
    if (queue_.Count() == 0 || queuedBytes_ < n)
        return MediaResult::QueueFull;

    PooledMediaSample* head = queue_.At(0);
    Ticks t = (head->flags & SampleFlags::NoTime) ? NoMediaTime : head->start;
    PooledMediaSample* result = makeSample_(n, head->mediaType());
    if (!result)
        return Result::Failed;
    TakeReference(result);
    dropped.Add(result);
    result->start = t;
    result->flags = head->flags;

    // The copy of the bytes left in the last head read is made before the queue changes: without
    // memory for it, the queue stays as it was and no byte is lost.
    int32_t last = 0;
    int32_t before = 0;
    while (last < queue_.Count() && before + queue_.At(last)->GetLength() < n)
        before += queue_.At(last++)->GetLength();
    if (last == queue_.Count())
        return Result::Failed;
    PooledMediaSample* lastRead = queue_.At(last);
    const int32_t rest = before + lastRead->GetLength() - n;
    PooledMediaSample* remainder = rest > 0 ? makeSample_(rest, lastRead->mediaType()) : nullptr;
    if (rest > 0 && !remainder)
        return Result::Failed;
    if (remainder)
        std::memcpy(remainder->GetData(), lastRead->GetData() + (n - before), static_cast<size_t>(rest));

    int32_t offset = 0;
    while (offset < n) {
        head = queue_.At(0);
        const int32_t taken = std::min(head->GetLength(), n - offset);
        if (taken > 0)
            std::memcpy(result->GetData() + offset, head->GetData(), static_cast<size_t>(taken));
        offset += taken;
        if (t >= 0 && timePerByte_ != kNotMeasured)
            t += static_cast<Ticks>(timePerByte_) * taken;
        if (taken == head->GetLength()) {
            PopFrontLocked(dropped);
            continue;
        }
        remainder->start = t;
        remainder->flags = (head->flags & ~SampleFlags::NoTime) | (t < 0 ? SampleFlags::NoTime : 0);
        TakeReference(remainder);
        queue_.SetAt(0, remainder);
        dropped.Add(head);
        oldestTime_ = t;
        queuedBytes_ -= taken;
    }
    Report(result, false, sample, type, start, flags);
    return Result::Ok;
}

ResultCode QuellarMediaBufferPull::SetNoInterpolation(uint8_t off)
{
    ObjectLock guard(lock());
    noInterpolation_ = off;
    return Result::Ok;
}

int32_t QuellarMediaBufferPull::HasRoom()
{
    ObjectLock guard(lock());
    return HasRoomLocked();
}

int32_t QuellarMediaBufferPull::GetMemoryLevel()
{
    return services()->GetAvailablePhysical();
}

ResultCode QuellarMediaBufferPull::SetMaxBytes(int32_t maxBytes)
{
    DeferredRelease dropped;
    ObjectLock guard(lock());
    ClearLocked(dropped);
    maxBytes_ = maxBytes;
    return Result::Ok;
}

int32_t QuellarMediaBufferPull::GetMaxBytes()
{
    ObjectLock guard(lock());
    return maxBytes_;
}

int32_t QuellarMediaBufferPull::GetQueuedBytes()
{
    ObjectLock guard(lock());
    int64_t total = 0;
    for (int32_t i = 0; i < queue_.Count(); ++i)
        total += queue_.At(i)->GetLength();
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

} // namespace quellar
