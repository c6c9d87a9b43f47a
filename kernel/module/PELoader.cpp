/*
 * Hands out one cached module per path, backed by an image mapped here or, if that fails, by a
 * module of the system loader. GetModule looks up, loads and stores under a single lock, so two
 * threads asking for the same path cannot load it twice. SweepIdle picks the idle modules under
 * that lock but lets them die after it is released.
 */
#include "kernel/module/PELoader.h"

#include "kernel/container/Comparators.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"

#include <vector>

namespace quellar {

namespace {

// A module nothing else holds is unloaded once it has been idle this long (100-ns units).
constexpr int64_t kIdleLimit = 100'000'000;
constexpr int32_t kSystemLoaderIndex = 1;

} // namespace

PEModule::PEModule(QuellarUString* path, int64_t now)
    : LoadedModuleInterface(ownRefBlock())
    , path_(path)
    , lastUse_(now)
{
}

InterfaceView* PEModule::QueryInterface(InterfaceId id)
{
    if (id == LoadedModuleInterface::kId || id == LoadedModuleInterface::kImageModuleId || id == kAnyInterfaceId)
        return static_cast<LoadedModuleInterface*>(this);
    return nullptr;
}

// The system manager has two roles: it resolves the imports of an image mapped here, and it is the
// fallback when mapping fails. It may be null; then only an image that maps by itself succeeds.
bool PEModule::Load(DllManagerInterface* systemManager, bool mapOnly)
{
    if (auto fileSystem = Create<FileSystemInterface>()) {
        QuellarPtr<ReadStreamInterface> stream;
        fileSystem->Open(stream, path_.get(), 0);
        if (auto file = QueryAs<RandomReadStreamInterface>(stream.get()))
            image_.Load(*file, systemManager, mapOnly);
    }
    if (image_.loaded())
        return true;
    if (systemManager)
        systemManager->GetModule(systemModule_, path_.get());
    return systemModule_ != nullptr;
}

uintptr_t PEModule::GetProcAddress(const char* name)
{
    ObjectLock guard(lock());
    if (systemModule_)
        return systemModule_->GetProcAddress(name);
    return image_.FindExport(name);
}

uintptr_t PEModule::GetProcAddressByOrdinal(uint32_t ordinal)
{
    ObjectLock guard(lock());
    return systemModule_ ? systemModule_->GetProcAddressByOrdinal(ordinal) : 0;
}

// Needs no lock, since path_ is const and set in the constructor.
QuellarPtr<QuellarUString>& PEModule::GetPath(QuellarPtr<QuellarUString>& out)
{
    out = path_;
    return out;
}

PELoader::PELoader()
    : DllManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , clock_(Create<ReferenceClockInterface>())
    , cache_(Create<BankInterface>())
{
    // Index 1 is the implementation behind this one; index 0 is this class itself.
    CreateInstance(systemManager_, DllManagerInterface::kId, kSystemLoaderIndex);
    // The comparator is set before any path is stored, so all entries are compared by the same
    // rule.
    if (cache_) {
        auto comparator = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId);
        cache_->SetKeyComparator(comparator.get());
    }
}

InterfaceView* PELoader::QueryInterface(InterfaceId id)
{
    if (id == DllManagerInterface::kId || id == kAnyInterfaceId)
        return static_cast<DllManagerInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<LoadedModuleInterface>& PELoader::GetModule(QuellarPtr<LoadedModuleInterface>& out, QuellarUString* path)
{
    out = nullptr;
    if (!path || !cache_)
        return out;
    QuellarPtr<LoadedModuleInterface> failed; // released after the lock
    ObjectLock guard(lock());
    QuellarPtr<> cached;
    cache_->Get(cached, path);
    if (cached) {
        out = QueryAs<LoadedModuleInterface>(cached);
        return out;
    }
    auto* module = new (std::nothrow) PEModule(path, clock_ ? clock_->GetTime() : 0);
    if (!module)
        return out;
    QuellarPtr<LoadedModuleInterface> made(static_cast<LoadedModuleInterface*>(module));
    // A module enters the cache only after it has loaded, so a failed path is tried afresh on the
    // next request.
    if (!module->Load(systemManager_.get(), mapOnly_.load(std::memory_order_relaxed))
        || cache_->Set(path, made.get()) < 0) {
        failed = std::move(made);
        return out;
    }
    out = std::move(made);
    return out;
}

ResultCode PELoader::SweepIdle()
{
    // These references keep the chosen modules alive when the cache drops its own, so none is
    // destroyed while the lock is held.
    std::vector<QuellarPtr<LoadedModuleInterface>> unloaded;
    {
        ObjectLock guard(lock());
        if (cache_) {
            const int64_t now = clock_ ? clock_->GetTime() : 0;
            QuellarPtr<EnumeratorInterface> values;
            cache_->EnumerateValues(values, 0);
            while (values && values->MoveNext() > 0) {
                InterfaceView* current = nullptr;
                values->Current(current);
                auto* view = current ? static_cast<LoadedModuleInterface*>(current->QueryInterface(LoadedModuleInterface::kId))
                                     : nullptr;
                if (!view)
                    continue;
                // Every value was made by GetModule, so it is a PEModule.
                auto* module = static_cast<PEModule*>(view);
                // One reference is the cache's own, so two or more mean that someone else is using
                // the module. An idle one last seen at 50,000,000 goes once now exceeds
                // 150,000,000. Without a clock both times stay 0 and nothing is unloaded.
                if (module->references() >= 2)
                    module->setLastUse(now);
                else if (now > module->lastUse() + kIdleLimit)
                    unloaded.emplace_back(view);
            }
            // The enumerator is released before the first Remove, so the cache is not changed
            // during the walk.
            values = nullptr;
            for (const QuellarPtr<LoadedModuleInterface>& module : unloaded) {
                QuellarPtr<QuellarUString> path;
                module->GetPath(path);
                cache_->Remove(path.get());
            }
        }
    }
    // The modules die here, outside the lock; then the system loader sweeps the libraries it
    // loaded for modules that were never accepted.
    unloaded.clear();
    if (systemManager_)
        systemManager_->SweepIdle();
    return Result::Ok;
}

} // namespace quellar
