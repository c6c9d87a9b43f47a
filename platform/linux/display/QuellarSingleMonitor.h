#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/platform/DisplayInterfaces.h"

namespace quellar {

// The description of the platform context's virtual display; one instance for the process.
class QuellarSingleMonitor final
    : public LockableObjectBase
    , public SingleMonitorInterface
    , public ClassInfoView<"QuellarSingleMonitor", SingleMonitorInterface::kId, 2> {
public:
    // The dots per inch of the device the display stands in for, whatever the index.
    static constexpr int32_t kDpi = 240;

    QuellarSingleMonitor();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    Rect* GetDisplayRect(Rect* out) override;
    int32_t Reserved3() override { return 0; }
    // The display settings that could turn the screen are never bound on this host.
    int32_t GetOrientation() override { return 0; }
    int32_t GetDpi(int32_t) override { return kDpi; }
};

} // namespace quellar
