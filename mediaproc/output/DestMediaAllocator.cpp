/*
 * Forwards samples to one downstream stage and answers buffer requests from that stage or from a
 * pool. ConnectOutput sets the downstream pointer and the two cached views of it, which change
 * together under the lock. Request4 may add a buffer to the pool, and each Receive trims it again.
 * Most forwarding calls copy the pointer under the lock and call after releasing it, while
 * ConnectOutput, SetInputType and Request4 call downstream with the lock held.
 */
#include "mediaproc/output/DestMediaAllocator.h"

#include "mediaproc/output/FastLockGuard.h"

#include <limits>
#include <new>
#include <utility>

namespace quellar {

DestMediaAllocator::DestMediaAllocator()
    : MediaReceiverExInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , FilterReadyInterface(ownRefBlock())
    , MemoryLevelInterface(ownRefBlock())
    , StageObjectInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* DestMediaAllocator::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case MediaReceiverExInterface::kId:
    case MediaInterfaceIds::DestMediaAllocator:
        return static_cast<MediaReceiverExInterface*>(this);
    case MediaOutputConnectInterface::kId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case FilterReadyInterface::kId:
        return static_cast<FilterReadyInterface*>(this);
    case MemoryLevelInterface::kId:
        return static_cast<MemoryLevelInterface*>(this);
    case StageObjectInterface::kId:
        return static_cast<StageObjectInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode DestMediaAllocator::ConnectOutput(MediaReceiverInterface* downstream)
{
    // These locals stand before the guard because destruction runs in reverse: the lock is
    // released first, and only then do the old stage, its views and the pool buffers go.
    QuellarPtr<MediaReceiverInterface> next(downstream);
    Pool dropped;
    QuellarPtr<MediaReceiverInterface> old;
    QuellarPtr<MediaReceiverExInterface> oldEx;
    QuellarPtr<FilterReadyInterface> oldReady;
    ObjectLock guard(lock());
    ResultCode result = Result::Ok;
    if (downstream_)
        result = downstream_->Disconnect();
    // A failed Disconnect of the old stage decides the returned code, but the new stage is
    // installed all the same. If Disconnect gives -1 and the new stage takes the type, the caller
    // gets -1 and is connected.
    const bool disconnectFailed = result < 0;
    old = std::exchange(downstream_, next);
    oldEx = std::move(downstreamEx_);
    oldReady = std::move(downstreamReady_);
    if (next) {
        if (inputType_) {
            const ResultCode typed = next->SetInputType(inputType_.get());
            if (!disconnectFailed)
                result = typed;
        }
        // Both views are looked up once here, so Request4 and IsReady need no query per call. They
        // must always belong to the stage in downstream_.
        downstreamEx_ = QueryAs<MediaReceiverExInterface>(next.get());
        downstreamReady_ = QueryAs<FilterReadyInterface>(next.get());
    }
    dropped.swap(pool_);
    return result;
}

ResultCode DestMediaAllocator::SetInputType(MediaFormatInterface* type)
{
    // Holds the new type until the swap and the old one after it, so the old type is released
    // after the lock. The new type is stored even if the downstream refuses it, and ConnectOutput
    // hands it to a stage connected later.
    QuellarPtr<MediaFormatInterface> previous(type);
    Pool dropped;
    ObjectLock guard(lock());
    std::swap(previous, inputType_);
    if (downstream_)
        return downstream_->SetInputType(type);
    dropped.swap(pool_);
    return Result::Ok;
}

ResultCode DestMediaAllocator::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    // Lives until the downstream call below has returned, so `data` stays valid even when it
    // points into a pool buffer that is trimmed here.
    Pool dropped;
    QuellarPtr<MediaReceiverInterface> next;
    {
        FastLockGuard guard(lock());
        next = downstream_;
        if (!next)
            return Result::NotConfigured;
        int32_t free = 0;
        Pool kept;
        kept.reserve(pool_.size());
        for (QuellarPtr<AlignedSampleBuffer>& buffer : pool_) {
            // A sample lying in one of the pool's own buffers goes on without the reference flag.
            if (data && buffer->Contains(data))
                flags &= ~SampleFlags::ReferencePicture;
            // Only free buffers are counted, since the increment is skipped for one in use. With
            // one buffer in use and four free, three are kept and two dropped.
            if (!buffer->IsInUse() && ++free > kFreeBuffersKept)
                dropped.push_back(std::move(buffer));
            else
                kept.push_back(std::move(buffer));
        }
        pool_.swap(kept);
    }
    return next->Receive(data, size, start, flags);
}

ResultCode DestMediaAllocator::Flush()
{
    Pool dropped;
    QuellarPtr<MediaReceiverInterface> next;
    {
        ObjectLock guard(lock());
        dropped.swap(pool_);
        next = downstream_;
    }
    return next ? next->Flush() : Result::Ok;
}

// Passes the call on but keeps downstream_ set; only ConnectOutput replaces or removes the stage.
ResultCode DestMediaAllocator::Disconnect()
{
    Pool dropped;
    QuellarPtr<MediaReceiverInterface> next;
    {
        ObjectLock guard(lock());
        dropped.swap(pool_);
        next = downstream_;
    }
    return next ? next->Disconnect() : Result::Ok;
}

ResultCode DestMediaAllocator::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags)
{
    // Lets go of the caller's former buffer before the lock is taken, and makes sure a failing
    // return leaves the pointer null.
    outBuffer = nullptr;
    Pool dropped;
    ObjectLock guard(lock());
    if (!downstream_)
        return Result::Failed;
    if (downstreamEx_) {
        const ResultCode lent = downstreamEx_->Request4(outBuffer, size, start, flags);
        if (lent >= 0) {
            // While the downstream lends its own buffers, the pool is not needed and is given up
            // after the lock.
            dropped.swap(pool_);
            return lent;
        }
        outBuffer = nullptr;
    }
    AlignedSampleBuffer* chosen = nullptr;
    for (QuellarPtr<AlignedSampleBuffer>& buffer : pool_) {
        // The first buffer that accepts the size is taken; a new one is made only when all refuse.
        if (buffer->Reallocate(size)) {
            chosen = buffer.get();
            break;
        }
    }
    if (!chosen) {
        AlignedSampleBuffer* made = AlignedSampleBuffer::Make(size, 1);
        if (!made)
            return Result::Failed;
        pool_.emplace_back(made);
        chosen = made;
    }
    outBuffer = QuellarPtr<>(static_cast<MediaSampleInterface*>(chosen));
    // Clears bits 0x700 and keeps the rest: 0x701 becomes 0x001. `start` is left alone on this
    // path.
    if (flags)
        *flags &= ~kLentBufferFlags;
    return Result::Ok;
}

ResultCode DestMediaAllocator::Request2(int32_t* first, int32_t* second)
{
    QuellarPtr<MediaReceiverExInterface> downstreamEx;
    bool connected = false;
    {
        ObjectLock guard(lock());
        downstreamEx = downstreamEx_;
        connected = static_cast<bool>(downstream_);
    }
    if (downstreamEx && downstreamEx->Request2(first, second) >= 0)
        return Result::Ok;
    // Without an answer from downstream, a connected stage reports no limit and an unconnected one
    // reports 0 with a failure. Either output pointer may be null here.
    const int32_t limit = connected ? std::numeric_limits<int32_t>::max() : 0;
    if (first)
        *first = limit;
    if (second)
        *second = limit;
    return connected ? Result::Ok : Result::Failed;
}

int32_t DestMediaAllocator::IsReady()
{
    QuellarPtr<FilterReadyInterface> ready;
    {
        FastLockGuard guard(lock());
        ready = downstreamReady_;
    }
    return ready ? ready->IsReady() : NotImplementedStub();
}

int32_t DestMediaAllocator::GetMemoryLevel()
{
    QuellarPtr<MemoryLevelInterface> level;
    {
        ObjectLock guard(lock());
        level = QueryAs<MemoryLevelInterface>(downstream_.get());
    }
    if (level) {
        const int32_t answer = level->GetMemoryLevel();
        if (answer >= 0)
            return answer;
    }
    // The result can be ignored: when Request2 fails it has still written 0 to both values.
    int32_t first = 0, second = 0;
    Request2(&first, &second);
    return second;
}

QuellarPtr<>& DestMediaAllocator::GetStageObject(QuellarPtr<>& out)
{
    out = nullptr;
    QuellarPtr<StageObjectInterface> stage;
    {
        ObjectLock guard(lock());
        stage = QueryAs<StageObjectInterface>(downstream_.get());
    }
    if (stage)
        stage->GetStageObject(out);
    return out;
}

int32_t DestMediaAllocator::PoolCount()
{
    ObjectLock guard(lock());
    return static_cast<int32_t>(pool_.size());
}

} // namespace quellar
