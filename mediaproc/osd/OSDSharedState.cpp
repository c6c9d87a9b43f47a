/*
 * Gathers under one lock what layers and placements report, and answers whether the OSD is empty,
 * changed or moving.
 */
#include "mediaproc/osd/OSDSharedState.h"

namespace quellar {

OSDSharedState::OSDSharedState()
    : InterfaceView(ownRefBlock())
{
    // A new state therefore counts as moving for its first kMovingTicks.
    moveStopwatch_.Start();
}

void OSDSharedState::AddAlpha(int32_t delta)
{
    ObjectLock guard(lock());
    // Takes differences, not values: a layer going from 255 to 100 has to pass -155 for IsEmpty to
    // stay right.
    alphaSum_ += delta;
    if (delta != 0)
        changed_ = 1;
}

int32_t OSDSharedState::IsEmpty()
{
    ObjectLock guard(lock());
    return alphaSum_ == 0 ? 1 : 0;
}

void OSDSharedState::SetChanged()
{
    ObjectLock guard(lock());
    changed_ = 1;
}

void OSDSharedState::ClearChanged()
{
    ObjectLock guard(lock());
    changed_ = 0;
}

bool OSDSharedState::IsChanged()
{
    ObjectLock guard(lock());
    return changed_ != 0;
}

void OSDSharedState::RestartMoveStopwatch()
{
    ObjectLock guard(lock());
    moveStopwatch_.Start();
}

int32_t OSDSharedState::IsMoving()
{
    ObjectLock guard(lock());
    return moveStopwatch_.Elapsed() <= kMovingTicks ? 1 : 0;
}

} // namespace quellar
