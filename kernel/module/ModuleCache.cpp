/*
 * Keeps loaded modules in a bank keyed by path and picks out the idle ones. A DLL manager looks a
 * path up, adds what it had to load, and sweeps from time to time; each sweep either renews a
 * module's time of last use or hands the module to the caller.
 */
#include "kernel/module/ModuleCache.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"

namespace quellar {

namespace {

// 10 s in 100-ns units.
constexpr int64_t kIdleLimit = 100'000'000;

} // namespace

ModuleCache::ModuleCache()
    : modules_(Create<BankInterface>())
{
    if (modules_) {
        auto comparator = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId);
        modules_->SetKeyComparator(comparator.get());
    }
}

QuellarPtr<LoadedModuleInterface> ModuleCache::Find(QuellarUString* path)
{
    QuellarPtr<> cached;
    if (modules_ && path)
        modules_->Get(cached, path);
    return QueryAs<LoadedModuleInterface>(cached);
}

bool ModuleCache::Add(QuellarUString* path, CachedModule* module)
{
    return modules_ && path && modules_->Set(path, static_cast<LoadedModuleInterface*>(module)) >= 0;
}

void ModuleCache::Sweep(int64_t now, std::vector<QuellarPtr<LoadedModuleInterface>>& unloaded)
{
    if (!modules_)
        return;
    // The caller's list may already hold modules; only those appended from here on are removed
    // below.
    const size_t first = unloaded.size();
    QuellarPtr<EnumeratorInterface> values;
    modules_->EnumerateValues(values, 0);
    while (values && values->MoveNext() > 0) {
        InterfaceView* current = nullptr;
        values->Current(current);
        auto* view = current ? static_cast<LoadedModuleInterface*>(current->QueryInterface(LoadedModuleInterface::kId))
                             : nullptr;
        if (!view)
            continue;
        // Every value was added through Add, so it is a CachedModule.
        auto* module = static_cast<CachedModule*>(view);
        // One reference is the bank's own, so two or more mean someone uses the module. With a
        // last use of 50,000,000, a sweep at 150,000,000 keeps an idle module and one at
        // 150,000,001 drops it.
        if (module->references() >= 2)
            module->setLastUse(now);
        else if (now > module->lastUse() + kIdleLimit)
            unloaded.emplace_back(view);
    }
    // The enumerator goes before the bank is changed.
    values = nullptr;
    for (size_t i = first; i < unloaded.size(); ++i) {
        QuellarPtr<QuellarUString> path;
        unloaded[i]->GetPath(path);
        modules_->Remove(path.get());
    }
}

} // namespace quellar
