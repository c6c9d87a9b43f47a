/*
 * Combines shortage reports from three counters into one latched trigger that the controller
 * polls. AddLack1 to AddLack3 feed AddLack, which sets the trigger, and TakeDataLackTrigger reads
 * and clears it.
 */
#include "media/events/PlaybackStateObject.h"

namespace quellar {

InterfaceView* PlaybackStateObject::QueryInterface(InterfaceId id)
{
    if (id == DataLackStateInterface::kId || id == MediaStateInterface::kId || id == kAnyInterfaceId)
        return static_cast<DataLackStateInterface*>(this);
    return nullptr;
}

ResultCode PlaybackStateObject::SetState(int32_t state)
{
    ObjectLock guard(lock());
    state_ = state;
    return Result::Ok;
}

int32_t PlaybackStateObject::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

ResultCode PlaybackStateObject::AddLack(int32_t& counter, int32_t value)
{
    ObjectLock guard(lock());
    // Counters move by ±1 per report; wrapping arithmetic keeps a runaway reporter defined.
    counter = value == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(value));
    // All three counters must be positive at once: 1, 1, 0 does nothing, and AddLack3(1) then sets
    // the trigger. A later drop to 1, 1, 0 leaves it set until it is taken.
    if (counters_[0] > 0 && counters_[1] > 0 && counters_[2] > 0 && !ended_)
        trigger_ = true;
    return Result::Ok;
}

ResultCode PlaybackStateObject::AddLack1(int32_t value)
{
    // Takes no lock here, since AddLack does so before touching the counter.
    return AddLack(counters_[0], value);
}

ResultCode PlaybackStateObject::AddLack2(int32_t value)
{
    return AddLack(counters_[1], value);
}

ResultCode PlaybackStateObject::AddLack3(int32_t value)
{
    return AddLack(counters_[2], value);
}

ResultCode PlaybackStateObject::SetEnded(int32_t value)
{
    ObjectLock guard(lock());
    ended_ = value != 0;
    return Result::Ok;
}

int32_t PlaybackStateObject::TakeDataLackTrigger()
{
    ObjectLock guard(lock());
    const int32_t fired = trigger_ && enabled_ ? 1 : 0;
    // Cleared even while disabled, so a shortage polled then does not surface after
    // SetEnabled(true).
    trigger_ = false;
    return fired;
}

bool PlaybackStateObject::HasEnded()
{
    ObjectLock guard(lock());
    return ended_;
}

void PlaybackStateObject::SetEnabled(bool enabled)
{
    ObjectLock guard(lock());
    enabled_ = enabled;
}

} // namespace quellar
