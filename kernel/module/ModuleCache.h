#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "kernel/module/DllManagerInterfaces.h"
#include "kernel/object/ObjectBase.h"

#include <atomic>
#include <vector>

namespace quellar {

// A library module a DLL manager caches by path: when it was last seen in use.
class CachedModule
    : public LockableObjectBase
    , public LoadedModuleInterface {
public:
    int64_t lastUse() const { return lastUse_.load(std::memory_order_relaxed); }
    void setLastUse(int64_t time) { lastUse_.store(time, std::memory_order_relaxed); }
    int32_t references() const { return referenceCount(); }

protected:
    explicit CachedModule(int64_t now)
        : LoadedModuleInterface(ownRefBlock())
        , lastUse_(now)
    {
    }

private:
    std::atomic<int64_t> lastUse_;
};

// One module per path (exact text), and the idle rule: a module nothing but the cache holds is
// dropped by the first sweep more than 10 s after the last sweep that saw it in use. Not locked:
// its DLL manager serialises the calls.
class ModuleCache {
public:
    ModuleCache();

    QuellarPtr<LoadedModuleInterface> Find(QuellarUString* path);
    bool Add(QuellarUString* path, CachedModule* module);
    // Moves the idle modules into `unloaded`; the caller releases them after its lock.
    void Sweep(int64_t now, std::vector<QuellarPtr<LoadedModuleInterface>>& unloaded);

private:
    QuellarPtr<BankInterface> modules_;
};

} // namespace quellar
