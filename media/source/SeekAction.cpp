/*
 * Stores a target, time and flags at construction, so that a later Run can make the one
 * SetPosition call.
 */
#include "media/source/SeekAction.h"

#include <algorithm>

namespace quellar {

SeekAction::SeekAction(MediaPositionInterface* target, Ticks time, int32_t flags)
    : SeekActionInterface(ownRefBlock())
    , target_(target)
    , time_(std::max<Ticks>(time, 0))
    , flags_(flags)
{
}

InterfaceView* SeekAction::QueryInterface(InterfaceId id)
{
    if (id == kAnyInterfaceId || id == SeekActionInterface::kId)
        return static_cast<SeekActionInterface*>(this);
    return nullptr;
}

ResultCode SeekAction::Run()
{
    if (!target_)
        return Result::Failed;
    // The stored flags become SetPosition's direction argument in the source URL manager.
    return target_->SetPosition(time_, flags_);
}

} // namespace quellar
