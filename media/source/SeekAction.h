#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/object/StatusInterfaces.h"

namespace quellar {

// Interface 760: one repositioning, prepared by whoever asked for it and run by the playback
// controller once the graph is held and flushed, so the controller need not know what it moves.
class SeekActionInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 760;

    virtual ResultCode Run() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SeekActionInterface() = default;
};

// Moves a position target (the source URL manager) to one time. Made directly, not through the
// class table: only the controller builds it, and only for its own source URL manager.
class SeekAction final
    : public ObjectBase
    , public SeekActionInterface {
public:
    // A negative time is asked for as 0: nothing can play before the start.
    SeekAction(MediaPositionInterface* target, Ticks time, int32_t flags);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // The target's SetPosition result; -1 without a target.
    ResultCode Run() override;

private:
    QuellarPtr<MediaPositionInterface> target_;
    Ticks time_;
    int32_t flags_;
};

} // namespace quellar
