/*
 * Covers plug-ins from the folder scan to the unloading of their libraries. Fakes come first: a
 * manager records the paths the scan offers, and libraries with chosen exports show which of them
 * join the module manager. The real loaders follow, with a host library, a Windows image and a
 * check of the interfaces' slot numbers. The last tests bring up a whole services object on a
 * plug-in folder and watch through dlopen when each library leaves the process. Several tests
 * change process-wide state (environment, working folder, current services), so they must put it
 * back and cannot share a process in parallel.
 */
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/module/ModuleFileSource.h"
#include "kernel/module/ModuleManagerJoin.h"
#include "kernel/module/PELoader.h"
#include "kernel/services/Create.h"
#include "platform/linux/PlatformClasses.h"
#include "services/ServicesClasses.h"
#include "os/testing/ManualClock.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/FakeClass.h"
#include "tests/support/StringFixture.h"
#include "tests/support/TestModule.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <dlfcn.h>

using namespace quellar;
using quellar::testing::RunTool;
using quellar::testing::TempFolder;
using quellar::testing::TestModule;

namespace {

std::u16string Wide(const std::string& text)
{
    return { text.begin(), text.end() };
}

bool IsLoaded(const char* path)
{
    // The lookup never loads anything, but a handle it finds adds a reference, which must be given
    // back or the library could not be unloaded.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// What the fake entries saw.
struct EntryCalls {
    static inline void* services = nullptr;
    static inline int factories = 0;
};

void RecordServices(void* services)
{
    EntryCalls::services = services;
}

ModuleInterface* MakeClasses()
{
    ++EntryCalls::factories;
    auto* module = new TestModule;
    // The number is the one the protocol test counts afterwards to see whether this module joined.
    module->Add(5002, &MakeObject<quellar::testing::FakeClass<"ScannedWidget", 5002>>);
    return module;
}

// Counts the call before giving null, so that a factory that was called in vain can be told from
// one that was never reached.
ModuleInterface* MakeNothing()
{
    ++EntryCalls::factories;
    return nullptr;
}

// A library with the exports a table row gives it.
class FakeLibrary final
    : public ObjectBase
    , public LoadedModuleInterface {
public:
    // Exports are held as plain numbers, as the interface returns them. A name or ordinal missing
    // from its map gives 0, so a table row controls both kinds of lookup separately.
    FakeLibrary(std::map<std::string, uintptr_t> names, std::map<uint32_t, uintptr_t> ordinals)
        : LoadedModuleInterface(ownRefBlock())
        , names_(std::move(names))
        , ordinals_(std::move(ordinals))
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == LoadedModuleInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    uintptr_t GetProcAddress(const char* name) override
    {
        auto found = names_.find(name);
        return found == names_.end() ? 0 : found->second;
    }
    uintptr_t GetProcAddressByOrdinal(uint32_t ordinal) override
    {
        auto found = ordinals_.find(ordinal);
        return found == ordinals_.end() ? 0 : found->second;
    }
    QuellarPtr<QuellarUString>& GetPath(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }

private:
    std::map<std::string, uintptr_t> names_;
    std::map<uint32_t, uintptr_t> ordinals_;
};

// Records the paths offered and hands out one fake library for each.
class FakeManager final
    : public ObjectBase
    , public DllManagerInterface {
public:
    explicit FakeManager(QuellarPtr<LoadedModuleInterface> library = nullptr)
        : DllManagerInterface(ownRefBlock())
        , library_(std::move(library))
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == DllManagerInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    // Each request is recorded, whether or not there is a library to give. With the default null
    // library the caller gets an empty pointer, which is enough for tests that look only at the
    // paths. The path itself must not be null.
    QuellarPtr<LoadedModuleInterface>& GetModule(QuellarPtr<LoadedModuleInterface>& out, QuellarUString* path) override
    {
        offered.emplace_back(path->text(), static_cast<size_t>(path->length()));
        return out = library_;
    }
    ResultCode SweepIdle() override { return Result::Ok; }

    std::vector<std::u16string> offered;

private:
    QuellarPtr<LoadedModuleInterface> library_;
};

class PlugInModules : public quellar::testing::StringFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterServicesClasses(registry);
        RegisterPlatformClasses(registry);
    }

    void Touch(const std::string& name) { std::ofstream(folder.path() / name) << "x"; }
    // The closing slash makes the offered paths equal to the folder text followed by the file
    // name, which is what the scan test expects.
    UStringPtr FolderText() { return Make16(Wide(folder.path().string() + "/").c_str()); }

    // The manager must be a FakeManager, as the cast at the end is unchecked. The result is a copy
    // of every path that manager was ever offered, so a second scan with the same one would add to
    // the first. A null join is allowed and suits tests that care only about the paths.
    std::vector<std::u16string> Scan(const QuellarUString* where, DllManagerInterface& manager, ModuleJoinInterface* join)
    {
        auto fileSystem = Create<FileSystemInterface>();
        EXPECT_TRUE(fileSystem);
        auto source = QuellarPtr<ModuleFileSourceInterface>(new ModuleFileSource(services()));
        EXPECT_EQ(source->LoadModules(where, join, &manager, fileSystem.get()), Result::Ok);
        return static_cast<FakeManager&>(manager).offered;
    }

    TempFolder folder;
};

} // namespace

TEST_F(PlugInModules, ScanOffersOnlyLibrariesOfTheGivenFolder)
{
    // Only the first two should be offered. The upper-case d.DLL shows that case counts, and
    // e.dylib.txt that the ending must be last in the name.
    for (const char* name : { "a.dll", "b.dylib", "c.exe", "d.DLL", "e.dylib.txt" })
        Touch(name);
    auto manager = QuellarPtr<FakeManager>(new FakeManager);
    std::vector<std::u16string> offered = Scan(FolderText().get(), *manager, nullptr);
    // A folder lists its files in no fixed order.
    std::sort(offered.begin(), offered.end());
    const std::u16string base = Wide(folder.path().string() + "/");
    EXPECT_EQ(offered, (std::vector<std::u16string> { base + u"a.dll", base + u"b.dylib" }));
}

TEST_F(PlugInModules, WithoutAFolderOnlyTheApplicationFolderIsScanned)
{
    // The working folder gets a library of its own, so a scan that looked there as well would
    // offer two paths and fail the size check.
    TempFolder working;
    std::ofstream(working.path() / "planted.dll") << "x";
    Touch("app.dylib");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(working.path());
    setenv("QUELLAR_APP_DIR", folder.path().c_str(), 1);
    auto manager = QuellarPtr<FakeManager>(new FakeManager);
    const std::vector<std::u16string> offered = Scan(nullptr, *manager, nullptr);
    // Both settings belong to the whole process and are put back before the first ASSERT, which
    // could otherwise leave the test early with them still changed. The working folder must also
    // be left before its temporary folder is removed.
    unsetenv("QUELLAR_APP_DIR");
    std::filesystem::current_path(before);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_NE(offered[0].find(u"app.dylib"), std::u16string::npos);
}

TEST_F(PlugInModules, ExportProtocolDecidesWhatJoins)
{
    const auto setPointer = reinterpret_cast<uintptr_t>(&RecordServices);
    const auto classes = reinterpret_cast<uintptr_t>(&MakeClasses);
    const auto nothing = reinterpret_cast<uintptr_t>(&MakeNothing);
    // A row gives a library's exports and the expected outcome. joined says whether class 5002 is
    // found afterwards, and factoryCalls whether the factory was reached at all, which differs
    // where a factory gives null.
    struct Case {
        const char* what;
        std::map<std::string, uintptr_t> names;
        std::map<uint32_t, uintptr_t> ordinals;
        bool joined;
        int factoryCalls;
    };
    // Complete names win and ordinals are then ignored. Without names, 138 takes the services and
    // 137 is the factory, but the presence of 136 or 139 turns the library down before its factory
    // is called. The value 1 only marks an ordinal as present; it is no address that could be
    // called.
    const Case cases[] = {
        { "names, whatever the ordinals", { { "SetGlobalPointer", setPointer }, { "CreateQuellarDLL", classes } },
            { { 136, 1 }, { 139, 1 } }, true, 1 },
        { "ordinals 137 and 138 only", {}, { { 138, setPointer }, { 137, classes } }, true, 1 },
        { "ordinals with 136", {}, { { 138, setPointer }, { 137, classes }, { 136, 1 } }, false, 0 },
        { "ordinals with 139", {}, { { 138, setPointer }, { 137, classes }, { 139, 1 } }, false, 0 },
        { "one name, no ordinals", { { "SetGlobalPointer", setPointer } }, {}, false, 0 },
        { "a factory that gives nothing", { { "SetGlobalPointer", setPointer }, { "CreateQuellarDLL", nothing } }, {},
            false, 1 },
    };
    Touch("plugin.dll");
    for (const Case& c : cases) {
        EntryCalls::services = nullptr;
        EntryCalls::factories = 0;
        // Library, manager and join are new for every row, so a count of 1 can come only from this
        // row's factory.
        auto library = QuellarPtr<LoadedModuleInterface>(new FakeLibrary(c.names, c.ordinals));
        auto manager = QuellarPtr<FakeManager>(new FakeManager(library));
        QuellarPtr<ModuleJoinInterface> join(new QuellarModuleManagerJoin);
        Scan(FolderText().get(), *manager, join.get());
        EXPECT_EQ(join->GetImplementationCount(5002), c.joined ? 1 : 0) << c.what;
        EXPECT_EQ(EntryCalls::factories, c.factoryCalls) << c.what;
        // The services pointer is checked only where a factory ran; for a library turned down
        // earlier, the row makes no claim about it.
        if (c.factoryCalls) {
            EXPECT_EQ(EntryCalls::services, &services()) << c.what;
        }
    }
}

TEST_F(PlugInModules, LoaderSharesModulesAndFallsBackToTheSystemLoader)
{
    auto loader = Create<DllManagerInterface>();
    ASSERT_TRUE(loader);
    const UStringPtr plugin = Make16(Wide(QUELLAR_TEST_PLUGIN).c_str());
    QuellarPtr<LoadedModuleInterface> first;
    QuellarPtr<LoadedModuleInterface> second;
    loader->GetModule(first, plugin.get());
    loader->GetModule(second, plugin.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(first->GetProcAddress("CreateQuellarDLL"), 0u); // an ELF library: the system loader's

    // A PE file is never entered here: the image load fails, and the system loader refuses it.
    QUELLAR_REQUIRE_TOOL("i686-w64-mingw32-as", "binutils-mingw-w64-i686");
    RunTool(std::string(QUELLAR_SOURCE_DIR) + "/tests/kernel/pe/make-pe-images.sh " + folder.path().string());
    const UStringPtr pe = Make16(Wide((folder.path() / "plugin.dll").string()).c_str());
    QuellarPtr<LoadedModuleInterface> refused;
    EXPECT_FALSE(loader->GetModule(refused, pe.get()));

    // Mapped only, it serves its exports by name and none by ordinal.
    auto* mapOnlyLoader = new PELoader;
    const QuellarPtr<DllManagerInterface> mapping(static_cast<DllManagerInterface*>(mapOnlyLoader));
    // Has to come before GetModule, since the mode decides whether the 32-bit image can be loaded
    // at all.
    mapOnlyLoader->SetMapOnly(true);
    QuellarPtr<LoadedModuleInterface> mapped;
    // helper.dll imports nothing, so no library has to resolve anything for it.
    const UStringPtr helper = Make16(Wide((folder.path() / "helper.dll").string()).c_str());
    mapping->GetModule(mapped, helper.get());
    ASSERT_TRUE(mapped);
    EXPECT_NE(mapped->GetProcAddress("HelperValue"), 0u);
    EXPECT_EQ(mapped->GetProcAddress("Missing"), 0u);
    EXPECT_EQ(mapped->GetProcAddressByOrdinal(1), 0u);
}

// Ties each operation to its place in the virtual table. Separately built plug-ins call by that
// place, so inserting or reordering a virtual method would make them call the wrong one. In all
// three interfaces the listed operations start at 2.
TEST(PlugInModuleSlots, OperationsKeepTheirNumbers)
{
    using quellar::testing::Slot;
    quellar::testing::ExpectSlots({
        Slot("52 GetModule", &DllManagerInterface::GetModule, 2),
        Slot("52 SweepIdle", &DllManagerInterface::SweepIdle, 3),
        Slot("53 GetProcAddress", &LoadedModuleInterface::GetProcAddress, 2),
        Slot("53 GetProcAddressByOrdinal", &LoadedModuleInterface::GetProcAddressByOrdinal, 3),
        Slot("53 GetPath", &LoadedModuleInterface::GetPath, 4),
        Slot("50 LoadModules", &ModuleFileSourceInterface::LoadModules, 2),
    });
}

namespace {

// A services object initialised with a plug-in folder, on a manual clock.
class FolderServices {
public:
    // The order matters: the process-wide pointer is set first, the classes are registered next,
    // and only then can the registry supply the string factory that builds the folder text for
    // Initialize. The plug-in scan has run by the time the constructor returns.
    explicit FolderServices(const std::string& folder)
        : services_(&record_, 0)
    {
        SetProcessServices(&services_);
        RegisterServicesClasses(services_.classRegistry());
        RegisterPlatformClasses(services_.classRegistry());
        // Before Initialize no module answers: the string factory comes from the registry itself.
        QuellarPtr<StringConstructorInterface> strings(static_cast<StringConstructorInterface*>(
            services_.classRegistry().Find(StringConstructorInterface::kId, 0)()->QueryInterface(
                StringConstructorInterface::kId)));
        // Initialize receives this as a bare integer, which holds no reference, so the string has
        // to stay alive across that call.
        UStringPtr folderText;
        const std::u16string wide = Wide(folder);
        strings->FromText16(folderText, wide.data(), static_cast<int32_t>(wide.size()));
        strings = nullptr;
        services_.Initialize(reinterpret_cast<intptr_t>(folderText.get()));
    }
    // The process-wide pointer is cleared only after Uninitialize, so code that runs during the
    // shutdown can still reach the services.
    ~FolderServices()
    {
        services_.Uninitialize(0);
        SetProcessServices(nullptr);
    }

    QuellarServices& operator*() { return services_; }

    // Declared ahead of services_, so it is built earlier and destroyed later than the services
    // that run while it exists.
    os::testing::ManualClock clock;

private:
    // services_ is constructed with this record's address, so the record must be declared before
    // it.
    struct {
        void* window = nullptr;
        void* instance = nullptr;
        void* frame = nullptr;
    } record_;
    QuellarServices services_;
};

// Keeps the slash: "/a/b.so" gives "/a/". Without a slash rfind gives npos, npos + 1 wraps to 0,
// and the result is empty.
std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

// A library the scan loaded but turned down is unloaded by a later housekeeping pass: the
// loader's sweep reaches the system loader's.
TEST(PlugInSweeps, RejectedLibrariesAreUnloadedByHousekeeping)
{
    FolderServices services(FolderOf(QUELLAR_REJECTED_PLUGIN));
    // Being turned down does not unload a library at once; it is still mapped after the scan in
    // the constructor.
    EXPECT_TRUE(IsLoaded(QUELLAR_REJECTED_PLUGIN));
    for (int i = 0; i < 2; ++i) { // 8 s after loading: kept
        // Each step adds 4,001 ms: the clock stands at 8,002 after these two passes, at 24,006
        // after the next four and at 28,007 after the last. The two idle periods follow one
        // another, so the passes are spread over time and not made in one jump.
        services.clock.Advance(4'001);
        (*services).RunHousekeeping();
    }
    EXPECT_TRUE(IsLoaded(QUELLAR_REJECTED_PLUGIN));
    for (int i = 0; i < 4; ++i) { // the module goes after 10 s idle, its library 10 s later
        services.clock.Advance(4'001);
        (*services).RunHousekeeping();
    }
    services.clock.Advance(4'001);
    (*services).RunHousekeeping();
    EXPECT_FALSE(IsLoaded(QUELLAR_REJECTED_PLUGIN));
}

// A real plug-in, end to end: its classes join ahead of the built-in ones, and its library is
// unloaded only after everything it made is gone.
TEST(PlugInEndToEnd, PlugInClassesJoinAndTheLibraryIsUnloadedLast)
{
    const std::string path = QUELLAR_TEST_PLUGIN;
    {
        // The inner scope ends the services before the last check, which needs their shutdown to
        // be complete.
        FolderServices holder(FolderOf(path));
        QuellarServices& services = *holder;
        EXPECT_TRUE(IsLoaded(path.c_str()));

        // This call returns a bare pointer, so Adopt puts it under a smart pointer's care; the
        // by-name call fills one directly.
        QuellarPtr<> widget = QuellarPtr<>::Adopt(services.CreateInstance(5000));
        ASSERT_TRUE(widget);
        QuellarPtr<> byName;
        services.CreateInstanceByName(byName, 5000, "PluginWidget");
        ASSERT_TRUE(byName);
        // Both sides ask for the same interface, because two views of one object can have
        // different addresses.
        EXPECT_EQ(byName->QueryInterface(kAnyInterfaceId), widget->QueryInterface(kAnyInterfaceId)); // shared
        auto modules = services.CurrentModuleManager();
        EXPECT_EQ(modules->GetImplementationCount(90), 7);
        QuellarPtr<> first;
        // Index 0 is the first implementation in line. Finding the plug-in's class there shows
        // that it stands ahead of the built-in ones, which the count alone would not.
        modules->CreateInstance(first, 90, 0);
        ASSERT_TRUE(first);
        EXPECT_STREQ(QueryAs<ClassInfoInterface>(first)->GetClassName(), "PluginFS");
        // The code of these objects lies in the plug-in's library, so the last reference must go
        // before the library does; a release after unloading would call into unmapped memory.
        first = nullptr;
        byName = nullptr;
        widget = nullptr; // the module heap still holds the shared instance
        modules = nullptr;
    }
    // No clock is moved here: the shutdown unloads the library without waiting for an idle period.
    EXPECT_FALSE(IsLoaded(path.c_str()));
}
