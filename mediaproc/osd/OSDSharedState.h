#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// What the layers and placements of one OSD filter share: the sum of the layers' alpha values
// (0: nothing to draw), whether anything changed since the last frame, and when a placement last
// moved. Taken last in the lock order: stage, then layer or placement, then this.
class OSDSharedState final
    : public LockableObjectBase
    , public InterfaceView {
public:
    // Ticks after a move during which the OSD counts as moving (about 333 ms).
    static constexpr Ticks kMovingTicks = 3'333'332;

    OSDSharedState();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    void AddAlpha(int32_t delta);
    int32_t IsEmpty();
    void SetChanged();
    void ClearChanged();
    bool IsChanged();
    void RestartMoveStopwatch();
    int32_t IsMoving();

private:
    int32_t alphaSum_ = 0;
    uint8_t changed_ = 0;
    Stopwatch moveStopwatch_;
};

} // namespace quellar
