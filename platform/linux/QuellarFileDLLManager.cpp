/*
 * Loads shared libraries by path and caches one module object for each, so repeated requests share
 * a handle. GetModule fills the cache; SweepIdle, which runs only when called, takes out modules
 * that have gone unused. A module closes its handle when its last reference goes, so a library
 * still in use elsewhere cannot be closed by a sweep. The manager's lock covers the cache in both
 * methods.
 */
#include "platform/linux/QuellarFileDLLManager.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringConverterInterface.h"

#include <vector>

#include <dlfcn.h>

namespace quellar {

namespace {

constexpr uint32_t kUtf8CodePage = 65001;
// A module nothing else holds is unloaded once it has been idle this long (100-ns units).
constexpr int64_t kIdleLimit = 100'000'000;

} // namespace

FileDLLModule::FileDLLModule(QuellarUString* path, void* handle, int64_t now)
    : LoadedModuleInterface(ownRefBlock())
    , path_(path)
    , handle_(handle)
    , lastUse_(now)
{
}

FileDLLModule::~FileDLLModule()
{
    dlclose(handle_);
}

InterfaceView* FileDLLModule::QueryInterface(InterfaceId id)
{
    if (id == LoadedModuleInterface::kId || id == LoadedModuleInterface::kImageModuleId || id == kAnyInterfaceId)
        return static_cast<LoadedModuleInterface*>(this);
    return nullptr;
}

uintptr_t FileDLLModule::GetProcAddress(const char* name)
{
    if (!name)
        return 0;
    ObjectLock guard(lock());
    // The address is good only while the library stays loaded, so the caller must hold its module
    // reference for as long as it uses it. An unknown name gives 0, as a null one does.
    return reinterpret_cast<uintptr_t>(dlsym(handle_, name));
}

QuellarPtr<QuellarUString>& FileDLLModule::GetPath(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    out = path_;
    return out;
}

int32_t FileDLLModule::references() const
{
    return referenceCount();
}

QuellarFileDLLManager::QuellarFileDLLManager()
    : DllManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , clock_(Create<ReferenceClockInterface>())
    , cache_(Create<BankInterface>())
{
    if (cache_) {
        auto comparator = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId);
        cache_->SetKeyComparator(comparator.get());
    }
}

InterfaceView* QuellarFileDLLManager::QueryInterface(InterfaceId id)
{
    if (id == DllManagerInterface::kId || id == kAnyInterfaceId)
        return static_cast<DllManagerInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<LoadedModuleInterface>& QuellarFileDLLManager::GetModule(
    QuellarPtr<LoadedModuleInterface>& out, QuellarUString* path)
{
    // Cleared first, so that the early returns below leave null as the sign of failure.
    out = nullptr;
    if (!path || !cache_)
        return out;
    auto converter = Create<StringConverterInterface>();
    QuellarPtr<QuellarString> utf8;
    if (converter)
        converter->ToString(utf8, kUtf8CodePage, path);
    if (!utf8)
        return out;

    // Held from lookup to insertion, so two threads asking for the same path cannot both load it
    // and store two modules.
    ObjectLock guard(lock());
    QuellarPtr<> cached;
    cache_->Get(cached, path);
    if (cached) {
        out = QueryAs<LoadedModuleInterface>(cached);
        return out;
    }
    // RTLD_NOW makes a library with unresolved functions fail here rather than at a later call.
    // RTLD_LOCAL keeps its symbols from being used to resolve libraries loaded afterwards.
    void* handle = dlopen(utf8->text(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return out;
    auto* module = new (std::nothrow) FileDLLModule(path, handle, clock_ ? clock_->GetTime() : 0);
    if (!module) {
        dlclose(handle);
        return out;
    }
    QuellarPtr<LoadedModuleInterface> made(static_cast<LoadedModuleInterface*>(module));
    if (cache_->Set(path, made.get()) < 0)
        return out; // `made` dies here with no other holder, and no container lock is held
    out = std::move(made);
    return out;
}

ResultCode QuellarFileDLLManager::SweepIdle()
{
    // Declared outside the lock's scope, so that these references outlast the guard.
    std::vector<QuellarPtr<LoadedModuleInterface>> unloaded;
    {
        ObjectLock guard(lock());
        if (!cache_)
            return Result::Ok;
        const int64_t now = clock_ ? clock_->GetTime() : 0;
        QuellarPtr<EnumeratorInterface> values;
        cache_->EnumerateValues(values, 0);
        while (values && values->MoveNext() > 0) {
            InterfaceView* current = nullptr;
            values->Current(current);
            auto* view = current ? static_cast<LoadedModuleInterface*>(current->QueryInterface(LoadedModuleInterface::kId)) : nullptr;
            if (!view)
                continue;
            // Every value was made by GetModule, so it is a FileDLLModule.
            auto* module = static_cast<FileDLLModule*>(view);
            // One reference is the cache's own, so two or more mean an outside holder. Idle time
            // counts from the last sweep that saw one, or from loading. The limit is ten seconds:
            // a module idle for exactly 100'000'000 units stays, one unit more and it goes.
            // Without a clock both times are 0 and nothing expires.
            if (module->references() >= 2)
                module->setLastUse(now);
            else if (now > module->lastUse() + kIdleLimit)
                unloaded.emplace_back(view);
        }
        // The enumerator is let go before entries are removed, so the cache does not change
        // underneath it.
        values = nullptr;
        for (const QuellarPtr<LoadedModuleInterface>& module : unloaded) {
            QuellarPtr<QuellarUString> path;
            module->GetPath(path);
            cache_->Remove(path.get());
        }
    }
    // The libraries close here, outside the lock.
    unloaded.clear();
    return Result::Ok;
}

} // namespace quellar
