/*
 * Loads shared libraries by path and hands out one cached module per path. GetModule converts the
 * path to UTF-8 for the loader, then searches the cache and loads on a miss under a single hold of
 * the manager's lock, so two callers cannot load the same path twice. SweepIdle has the cache
 * collect the modules to drop and lets go of them after the lock is released.
 */
#include "platform/linux/system/QuellarFileDLLManager.h"

#include "kernel/services/Create.h"
#include "kernel/string/StringConverterInterface.h"

#include <vector>

namespace quellar {

namespace {

constexpr uint32_t kUtf8CodePage = 65001;

} // namespace

FileDLLModule::FileDLLModule(QuellarUString* path, host::DynamicLibrary library, int64_t now)
    : CachedModule(now)
    , path_(path)
    , library_(std::move(library))
{
}

InterfaceView* FileDLLModule::QueryInterface(InterfaceId id)
{
    if (id == LoadedModuleInterface::kId || id == LoadedModuleInterface::kImageModuleId || id == kAnyInterfaceId)
        return static_cast<LoadedModuleInterface*>(this);
    return nullptr;
}

uintptr_t FileDLLModule::GetProcAddress(const char* name)
{
    ObjectLock guard(lock());
    return reinterpret_cast<uintptr_t>(library_.GetProc(name));
}

QuellarPtr<QuellarUString>& FileDLLModule::GetPath(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    out = path_;
    return out;
}

QuellarFileDLLManager::QuellarFileDLLManager()
    : DllManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , clock_(Create<ReferenceClockInterface>())
{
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
    // Cleared first, so the early returns below all report failure as null.
    out = nullptr;
    if (!path)
        return out;
    auto converter = Create<StringConverterInterface>();
    QuellarPtr<QuellarString> utf8;
    if (converter)
        converter->ToString(utf8, kUtf8CodePage, path);
    if (!utf8)
        return out;

    ObjectLock guard(lock());
    // The assignment is intended: a hit leaves the module in `out`, a miss leaves it null for the
    // failure returns below.
    if ((out = cache_.Find(path)))
        return out;
    host::DynamicLibrary library = host::DynamicLibrary::Load(utf8->text());
    if (!library.IsLoaded())
        return out;
    // Without a clock the time is 0 here and in SweepIdle alike, so both stay on one scale.
    auto* module = new (std::nothrow) FileDLLModule(path, std::move(library), clock_ ? clock_->GetTime() : 0);
    if (!module)
        return out;
    QuellarPtr<LoadedModuleInterface> made(static_cast<LoadedModuleInterface*>(module));
    if (!cache_.Add(path, module))
        return out; // `made` dies here with no other holder, and no container lock is held
    out = std::move(made);
    return out;
}

ResultCode QuellarFileDLLManager::SweepIdle()
{
    // Declared outside the locked block so the references outlive the lock; closing a library can
    // run its own cleanup code.
    std::vector<QuellarPtr<LoadedModuleInterface>> unloaded;
    {
        ObjectLock guard(lock());
        cache_.Sweep(clock_ ? clock_->GetTime() : 0, unloaded);
    }
    // The libraries close here, outside the lock.
    unloaded.clear();
    return Result::Ok;
}

} // namespace quellar
