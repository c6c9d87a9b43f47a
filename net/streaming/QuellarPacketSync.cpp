/*
 * Paces queued packets: Arrived stores a time stamp, WaitMs tells how long the next packet should
 * still wait, and Release drops the oldest stamp and moves the release clock on. The queue holds
 * only times, so the caller keeps the packets and calls Arrived and Release once for each.
 */
#include "net/streaming/QuellarPacketSync.h"

#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

Ticks KernelNow()
{
    QuellarServices* services = ProcessServices();
    return services ? services->GetTime() : 0;
}

Ticks FromWords(uint32_t low, uint32_t high) { return Ticks((uint64_t(high) << 32) | low); }

} // namespace

QuellarPacketSync::QuellarPacketSync()
    : PacketSyncInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarPacketSync::QueryInterface(InterfaceId id)
{
    if (id == PacketSyncInterface::kId || id == kAnyInterfaceId)
        return static_cast<PacketSyncInterface*>(this);
    return AnswerClassInfo(id);
}

Ticks QuellarPacketSync::OldestLocked() const
{
    Ticks oldest;
    // The block stores raw bytes, hence the copy; callers check first that a stamp is queued.
    std::memcpy(&oldest, arrivals_.data(), sizeof oldest);
    return oldest;
}

ResultCode QuellarPacketSync::Release()
{
    const Ticks now = KernelNow();
    ObjectLock guard(lock());
    if (QueuedLocked() == 0)
        return Result::Ok;
    arrivals_.Erase(0, int32_t(sizeof(Ticks)));
    if (releaseTime_ == kUnset)
        releaseTime_ = now;
    // Far off either way: no smoothing, but never back in time.
    const Ticks distance = releaseTime_ > now ? releaseTime_ - now : now - releaseTime_;
    // Example: release time 1,000,000 and now 1,400,000 are 400,000 apart, within the default
    // limit, so the time becomes 1,200,000 and with the step 1,300,000. A clock that is ahead by
    // less than the limit is not pulled back.
    if (distance > lateness_)
        releaseTime_ = std::max(releaseTime_, now);
    else
        releaseTime_ = std::max(releaseTime_, (releaseTime_ + now) / 2);
    releaseTime_ += step_;
    return Result::Ok;
}

int32_t QuellarPacketSync::IsEmpty()
{
    ObjectLock guard(lock());
    return QueuedLocked() == 0 ? 1 : 0;
}

int32_t QuellarPacketSync::WaitMs()
{
    const Ticks now = KernelNow();
    ObjectLock guard(lock());
    // Before the first Release there is no release time, so nothing waits.
    if (QueuedLocked() == 0 || releaseTime_ == kUnset || now >= releaseTime_)
        return 0;
    // Capped to 31 bits so that the product below fits 64 bits; a wait of 100,000 gives 9 ms.
    const uint64_t wait = uint64_t(std::min<Ticks>(releaseTime_ - now, 0x7FFFFFFF));
    // wait / 10,000 by multiply and shift, one short at exact multiples.
    const int32_t ms = int32_t((wait * 429'496) >> 32);
    if (ms > 0 && now - OldestLocked() > lateness_)
        return 0;
    return ms;
}

ResultCode QuellarPacketSync::Reset()
{
    ObjectLock guard(lock());
    // The lateness limit survives a reset.
    step_ = kStep;
    arrivals_.Resize(0);
    releaseTime_ = kUnset;
    return Result::Ok;
}

// The second value has no reader: it is taken and not kept.
ResultCode QuellarPacketSync::SetLimits(uint32_t latenessLow, uint32_t latenessHigh, uint32_t, uint32_t)
{
    ObjectLock guard(lock());
    lateness_ = FromWords(latenessLow, latenessHigh);
    return Result::Ok;
}

ResultCode QuellarPacketSync::Arrived()
{
    const Ticks now = KernelNow();
    ObjectLock guard(lock());
    return arrivals_.Append(&now, int32_t(sizeof now)) ? Result::Ok : Result::Failed;
}

} // namespace quellar
