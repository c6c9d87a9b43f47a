#pragma once

#include "kernel/object/InterfaceView.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Interface 53: one loaded library. The kernel's image loader answers 521 on the same view.
class LoadedModuleInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 53;
    static constexpr InterfaceId kImageModuleId = 521;

    // The address of an export, 0 when there is none.
    virtual uintptr_t GetProcAddress(const char* name) = 0;
    virtual uintptr_t GetProcAddressByOrdinal(uint32_t ordinal) = 0;
    virtual QuellarPtr<QuellarUString>& GetPath(QuellarPtr<QuellarUString>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~LoadedModuleInterface() = default;
};

// Interface 52: loads libraries by path, one shared module object per path, and unloads a module
// 10 s after nothing but the manager holds it.
class DllManagerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 52;

    // Null for a null path or a library that cannot be loaded.
    virtual QuellarPtr<LoadedModuleInterface>& GetModule(QuellarPtr<LoadedModuleInterface>& out, QuellarUString* path)
        = 0;
    virtual ResultCode SweepIdle() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DllManagerInterface() = default;
};

} // namespace quellar
