#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// Interface 473: the description of the one display. The platform layer supplies the class, a
// shared instance.
class SingleMonitorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 473;

    // {0, 0, width, height} in pixels; all zero when the display cannot be asked. Returns out.
    virtual Rect* GetDisplayRect(Rect* out) = 0;
    // Unused query: 0.
    virtual int32_t Reserved3() = 0;
    // Quarter turns: 0, 1 (90°), 2 (180°) or -1 (270°).
    virtual int32_t GetOrientation() = 0;
    virtual int32_t GetDpi(int32_t index) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SingleMonitorInterface() = default;
};

// Interface 452: a set of displays, asked when no single display can be described.
class MultipleMonitorsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 452;
    // The adapter that presents one display as a set (474) answers its own id on this view.
    static constexpr bool IsAliasId(InterfaceId id) { return id == 474; }

    // The displays' rectangle; all zero without a display. Returns out.
    virtual Rect* GetArea(Rect* out) = 0;
    // The display showing `area` (index counts the displays there): 0, or -1 and null without.
    virtual ResultCode GetMonitor(const Rect* area, QuellarPtr<SingleMonitorInterface>& out, int32_t index) = 0;
    virtual ResultCode SetMonitor(SingleMonitorInterface* monitor) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MultipleMonitorsInterface() = default;
};

} // namespace quellar
