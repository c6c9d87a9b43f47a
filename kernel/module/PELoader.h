#pragma once

#include "kernel/clock/ReferenceClock.h"
#include "kernel/module/DllManagerInterfaces.h"
#include "kernel/module/ModuleCache.h"
#include "kernel/module/PEImage.h"
#include "kernel/object/ClassInfo.h"

#include <atomic>

namespace quellar {

// One library: an image mapped by the loader itself, or a module of the system loader.
class PEModule final : public CachedModule {
public:
    PEModule(QuellarUString* path, int64_t now);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    uintptr_t GetProcAddress(const char* name) override;
    // The system loader's answer; an image mapped here serves names only.
    uintptr_t GetProcAddressByOrdinal(uint32_t ordinal) override;
    QuellarPtr<QuellarUString>& GetPath(QuellarPtr<QuellarUString>& out) override;

    // Maps the file through the file system, else asks the system loader; true when either worked.
    bool Load(DllManagerInterface* systemManager, bool mapOnly);

private:
    const QuellarPtr<QuellarUString> path_;
    PEImage image_;
    QuellarPtr<LoadedModuleInterface> systemModule_;
};

// Interface 52, implementation 0: the kernel's own image loader, with the system loader
// (implementation 1) behind it. One module per path; a module nothing but the cache holds is
// unloaded by the first sweep more than 10 s after the last sweep that saw it in use.
class PELoader final
    : public LockableObjectBase
    , public DllManagerInterface
    , public ClassInfoView<"PELoader", DllManagerInterface::kId, 2> {
public:
    PELoader();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<LoadedModuleInterface>& GetModule(QuellarPtr<LoadedModuleInterface>& out, QuellarUString* path) override;
    ResultCode SweepIdle() override;

    // Maps images without ever entering them; only tests set it. A loader in this mode
    // must not serve the plug-in scan, which calls the modules' entries.
    void SetMapOnly(bool mapOnly) { mapOnly_.store(mapOnly, std::memory_order_relaxed); }

private:
    QuellarPtr<DllManagerInterface> systemManager_;
    QuellarPtr<ReferenceClockInterface> clock_;
    ModuleCache cache_;
    std::atomic<bool> mapOnly_ { false };
};

} // namespace quellar
