/*
 * Turns the libraries of a folder into class sources for the module join. LoadModules picks the
 * folder, ScanFolder filters its entries by extension and loads them through the DLL manager, and
 * Accept checks the plug-in entries, hands over the services and joins the classes. Accepted
 * libraries are also kept in a list, because the manager unloads a module that nobody else holds.
 */
#include "kernel/module/ModuleFileSource.h"

#include "kernel/fs/ApplicationPathInterface.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/ExtensionParserInterface.h"

#include <string_view>

namespace quellar {

namespace {

// The plug-in entries: by name, or by ordinal when a name is missing.
constexpr const char* kSetPointerName = "SetGlobalPointer";
constexpr const char* kFactoryName = "CreateQuellarDLL";
constexpr uint32_t kSetPointerOrdinal = 138;
constexpr uint32_t kFactoryOrdinal = 137;
// A library exporting either of these by ordinal is some other kind of module.
constexpr uint32_t kForeignOrdinals[] = { 136, 139 };

using SetPointerEntry = void (*)(void*);
using FactoryEntry = ModuleInterface* (*)();

// The comparison is exact and expects no dot: "dll" matches, while "DLL" and ".dll" do not.
bool IsLibraryExtension(const UStringPtr& extension)
{
    if (!extension)
        return false;
    const std::u16string_view text(extension->text(), static_cast<size_t>(extension->length()));
    return text == u"dll" || text == u"dylib";
}

} // namespace

ModuleFileSource::ModuleFileSource(QuellarServices& services)
    : ModuleFileSourceInterface(ownRefBlock())
    , services_(services)
{
}

InterfaceView* ModuleFileSource::QueryInterface(InterfaceId id)
{
    if (id == ModuleFileSourceInterface::kId || id == kAnyInterfaceId)
        return static_cast<ModuleFileSourceInterface*>(this);
    return nullptr;
}

ResultCode ModuleFileSource::LoadModules(const QuellarUString* folder, ModuleJoinInterface* join,
    DllManagerInterface* manager, FileSystemInterface* fileSystem)
{
    {
        // The lock covers only the creation of the list. It is free again before the scan, where
        // Accept takes it for each library it records.
        ObjectLock guard(lock());
        if (!loaded_)
            loaded_ = Create<QuellarSmartArray>();
    }
    if (!manager || !fileSystem)
        return Result::Ok;
    if (folder) {
        ScanFolder(folder, join, manager, fileSystem);
        return Result::Ok;
    }
    // Only the program's own folder: a library planted in the working folder must never run.
    UStringPtr applicationFolder;
    if (auto paths = QueryAs<ApplicationPathInterface>(fileSystem))
        paths->GetApplicationFolder(applicationFolder);
    if (applicationFolder)
        ScanFolder(applicationFolder.get(), join, manager, fileSystem);
    return Result::Ok;
}

void ModuleFileSource::ScanFolder(const QuellarUString* folder, ModuleJoinInterface* join,
    DllManagerInterface* manager, FileSystemInterface* fileSystem)
{
    auto lister = QueryAs<DirectoryEnumInterface>(fileSystem);
    auto extensions = Create<ExtensionParserInterface>();
    if (!lister || !extensions)
        return;
    QuellarPtr<EnumeratorInterface> entries;
    lister->Enumerate(entries, folder, nullptr);
    // An entry that is no directory entry, has no path or has another extension is skipped, and
    // the scan goes on. A library that fails to load is passed over in the same way.
    while (entries && entries->MoveNext() > 0) {
        InterfaceView* current = nullptr;
        entries->Current(current);
        auto entry = QueryAs<DirectoryEntryInterface>(current);
        UStringPtr path;
        if (!entry || !entry->GetURL(path))
            continue;
        UStringPtr extension;
        if (!IsLibraryExtension(extensions->GetExtension(extension, path.get())))
            continue;
        QuellarPtr<LoadedModuleInterface> module;
        if (manager->GetModule(module, path.get()))
            Accept(*module, join);
    }
}

void ModuleFileSource::Accept(LoadedModuleInterface& module, ModuleJoinInterface* join)
{
    uintptr_t setPointer = module.GetProcAddress(kSetPointerName);
    uintptr_t factory = module.GetProcAddress(kFactoryName);
    // One missing name discards both named entries, so the pair always comes from the same lookup:
    // both by name or both by ordinal. The foreign ordinals are tested only on this fallback path;
    // a library exporting both names is accepted without that test.
    if (!setPointer || !factory) {
        for (uint32_t ordinal : kForeignOrdinals) {
            if (module.GetProcAddressByOrdinal(ordinal))
                return;
        }
        setPointer = module.GetProcAddressByOrdinal(kSetPointerOrdinal);
        factory = module.GetProcAddressByOrdinal(kFactoryOrdinal);
    }
    if (!setPointer || !factory)
        return;
    // The services pointer goes in before the factory runs, so the plug-in already has it when it
    // builds its module object.
    reinterpret_cast<SetPointerEntry>(setPointer)(&services_);
    const QuellarPtr<ModuleInterface> classes(reinterpret_cast<FactoryEntry>(factory)());
    if (!classes)
        return;
    if (join)
        join->AddModule(classes.get());
    // This reference keeps the library's code mapped while the join can still call into it.
    ObjectLock guard(lock());
    if (loaded_)
        loaded_->Add(&module);
}

} // namespace quellar
