#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/platform/DisplayInterfaces.h"

namespace quellar {

// One display presented as a set of displays, for users of the set when no single display can
// be described. Not locked: the monitor is set once, before the adapter is shared.
class QuellarSingleToMultipleMonitors final
    : public ObjectBase
    , public MultipleMonitorsInterface
    , public ClassInfoView<"QuellarSingleToMultipleMonitors", 474> {
public:
    QuellarSingleToMultipleMonitors()
        : MultipleMonitorsInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == kPrimaryId || id == MultipleMonitorsInterface::kId || id == kAnyInterfaceId)
            return static_cast<MultipleMonitorsInterface*>(this);
        return AnswerClassInfo(id);
    }

    Rect* GetArea(Rect* out) override
    {
        if (!out)
            return out;
        *out = {};
        return monitor_ ? monitor_->GetDisplayRect(out) : out;
    }
    // The area and the index are not looked at: there is one display.
    ResultCode GetMonitor(const Rect*, QuellarPtr<SingleMonitorInterface>& out, int32_t) override
    {
        out = monitor_;
        return monitor_ ? Result::Ok : Result::Failed;
    }
    ResultCode SetMonitor(SingleMonitorInterface* monitor) override
    {
        monitor_ = QuellarPtr<SingleMonitorInterface>(monitor);
        return Result::Ok;
    }

private:
    QuellarPtr<SingleMonitorInterface> monitor_;
};

} // namespace quellar
