/*
 * Adds one offset, chosen at the first time after a reset, to the times it is given, and remembers
 * the last result as the next starting point.
 */
#include "media/decode/MediaDecoderManagerSync.h"

namespace quellar {

InterfaceView* MediaDecoderManagerSync::QueryInterface(InterfaceId id)
{
    if (id == kAnyInterfaceId || id == DecoderSyncInterface::kId)
        return static_cast<DecoderSyncInterface*>(this);
    return AnswerClassInfo(id);
}

Ticks MediaDecoderManagerSync::MapTime(Ticks time)
{
    ObjectLock guard(lock());
    // With base 0, a first time of 500 sets the offset to -500 and maps to 0; 540 then maps to 40.
    if (offset_ == NoMediaTime)
        offset_ = base_ - time;
    lastOutput_ = time + offset_;
    return lastOutput_;
}

ResultCode MediaDecoderManagerSync::Reset()
{
    ObjectLock guard(lock());
    offset_ = NoMediaTime;
    // In that example the next first time maps to 40. With nothing mapped since SetBase, the base
    // stays.
    if (lastOutput_ != NoMediaTime)
        base_ = lastOutput_;
    return Result::Ok;
}

ResultCode MediaDecoderManagerSync::SetBase(Ticks base)
{
    ObjectLock guard(lock());
    base_ = base;
    offset_ = NoMediaTime;
    lastOutput_ = NoMediaTime;
    return Result::Ok;
}

} // namespace quellar
