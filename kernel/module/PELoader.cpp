#include "kernel/module/PELoader.h"

#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"

#include <vector>

namespace quellar {

namespace {

constexpr int32_t kSystemLoaderIndex = 1;

} // namespace

PEModule::PEModule(QuellarUString* path, int64_t now)
    : CachedModule(now)
    , path_(path)
{
}

InterfaceView* PEModule::QueryInterface(InterfaceId id)
{
    if (id == LoadedModuleInterface::kId || id == LoadedModuleInterface::kImageModuleId || id == kAnyInterfaceId)
        return static_cast<LoadedModuleInterface*>(this);
    return nullptr;
}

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

QuellarPtr<QuellarUString>& PEModule::GetPath(QuellarPtr<QuellarUString>& out)
{
    out = path_;
    return out;
}

PELoader::PELoader()
    : DllManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , clock_(Create<ReferenceClockInterface>())
{
    CreateInstance(systemManager_, DllManagerInterface::kId, kSystemLoaderIndex);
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
    if (!path)
        return out;
    QuellarPtr<LoadedModuleInterface> failed; // released after the lock
    ObjectLock guard(lock());
    if ((out = cache_.Find(path)))
        return out;
    auto* module = new (std::nothrow) PEModule(path, clock_ ? clock_->GetTime() : 0);
    if (!module)
        return out;
    QuellarPtr<LoadedModuleInterface> made(static_cast<LoadedModuleInterface*>(module));
    if (!module->Load(systemManager_.get(), mapOnly_.load(std::memory_order_relaxed)) || !cache_.Add(path, module)) {
        failed = std::move(made);
        return out;
    }
    out = std::move(made);
    return out;
}

ResultCode PELoader::SweepIdle()
{
    std::vector<QuellarPtr<LoadedModuleInterface>> unloaded;
    {
        ObjectLock guard(lock());
        cache_.Sweep(clock_ ? clock_->GetTime() : 0, unloaded);
    }
    // The modules die here, outside the lock; then the system loader sweeps the libraries it
    // loaded for modules that were never accepted.
    unloaded.clear();
    if (systemManager_)
        systemManager_->SweepIdle();
    return Result::Ok;
}

} // namespace quellar
