#pragma once

#include "kernel/object/QuellarPtr.h"

namespace quellar {

// Interface 18: a source of classes. The built-in module, plug-in modules, the module join and
// heap, and the services object all answer it. Index 0 of an id is what callers get by default.
class ModuleInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 18;

    virtual int32_t GetClassCount() = 0;
    // The id at `position`; 0 outside 0 .. count - 1.
    virtual InterfaceId GetClassId(int32_t position) = 0;
    // How many classes implement `id`; 0 when none does.
    virtual int32_t GetImplementationCount(InterfaceId id) = 0;
    // Stores a new object (its class-information view, one reference) or null in `out`.
    virtual QuellarPtr<>& CreateInstance(QuellarPtr<>& out, InterfaceId id, int32_t index) = 0;
    virtual ResultCode Refresh() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ModuleInterface() = default;
};

} // namespace quellar
