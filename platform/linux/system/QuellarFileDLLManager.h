#pragma once

#include "kernel/clock/ReferenceClock.h"
#include "kernel/module/DllManagerInterfaces.h"
#include "kernel/module/ModuleCache.h"
#include "kernel/object/ClassInfo.h"
#include "platform/linux/system/DynamicLibrary.h"

namespace quellar {

// One shared library loaded by the system loader; unloads it when the last holder lets go.
class FileDLLModule final : public CachedModule {
public:
    FileDLLModule(QuellarUString* path, host::DynamicLibrary library, int64_t now);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    uintptr_t GetProcAddress(const char* name) override;
    // Shared libraries export by name only.
    uintptr_t GetProcAddressByOrdinal(uint32_t) override { return 0; }
    QuellarPtr<QuellarUString>& GetPath(QuellarPtr<QuellarUString>& out) override;

private:
    QuellarPtr<QuellarUString> path_;
    host::DynamicLibrary library_;
};

// The system loader behind interface 52 (implementation 1): one module per path, unloaded by the
// first sweep more than 10 s after the last sweep that saw it in use.
class QuellarFileDLLManager final
    : public LockableObjectBase
    , public DllManagerInterface
    , public ClassInfoView<"QuellarFileDLLManager", DllManagerInterface::kId, 1> {
public:
    QuellarFileDLLManager();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<LoadedModuleInterface>& GetModule(QuellarPtr<LoadedModuleInterface>& out, QuellarUString* path) override;
    ResultCode SweepIdle() override;

private:
    QuellarPtr<ReferenceClockInterface> clock_;
    ModuleCache cache_;
};

} // namespace quellar
