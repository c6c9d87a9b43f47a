// A map-only load of the input as a 32-bit PE image, with a resolver that knows every symbol.

#include "kernel/module/PEImage.h"
#include "kernel/services/QuellarServices.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/support/MemoryReadStream.h"

#include <cstdint>
#include <cstring>

namespace {

using namespace quellar;

// Meets each lookup by name with a non-null number that is never real code, so import resolution
// does not stop for want of a symbol.
class AnySymbolLibrary final
    : public ObjectBase
    , public LoadedModuleInterface {
public:
    AnySymbolLibrary()
        : LoadedModuleInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == LoadedModuleInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    // The name's length plus 0x1000, so "abc" gives 0x1003 and even an empty name gives a non-null
    // 0x1000; names of equal length share an address.
    uintptr_t GetProcAddress(const char* name) override { return std::strlen(name) + 0x1000; }
    uintptr_t GetProcAddressByOrdinal(uint32_t ordinal) override { return ordinal + 0x1000; }
    QuellarPtr<QuellarUString>& GetPath(QuellarPtr<QuellarUString>& out) override { return out = nullptr; }
};

class AnyLibraryResolver final
    : public ObjectBase
    , public DllManagerInterface {
public:
    AnyLibraryResolver()
        : DllManagerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == DllManagerInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    // The module name is ignored and each call makes a new library, so asking twice for one name
    // gives two distinct objects.
    QuellarPtr<LoadedModuleInterface>& GetModule(QuellarPtr<LoadedModuleInterface>& out, QuellarUString*) override
    {
        return out = QuellarPtr<LoadedModuleInterface>(new AnySymbolLibrary);
    }
    ResultCode SweepIdle() override { return Result::Ok; }
};

QuellarServices& Services()
{
    // Built by the first call and never deleted, so later runs in the same process share it.
    static QuellarServices* services = [] {
        // Static, so that the pointer passed to the services object stays valid after the lambda
        // returns.
        static struct {
            void* window = nullptr;
            void* instance = nullptr;
            void* frame = nullptr;
        } record;
        auto* made = new QuellarServices(&record);
        SetProcessServices(made);
        RegisterPlatformClasses(made->classRegistry());
        made->Initialize(0);
        return made;
    }();
    return *services;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Services();
    auto stream = QuellarPtr<quellar::testing::MemoryReadStream>(new quellar::testing::MemoryReadStream(data, size));
    auto resolver = QuellarPtr<AnyLibraryResolver>(new AnyLibraryResolver);
    // Declared after the stream and the resolver, so it is destroyed before them.
    PEImage image;
    if (image.Load(*stream, resolver.get(), true) == Result::Ok) {
        // The results are dropped: the lookups are made only to run the export search over
        // whatever tables the input holds.
        image.FindExport("SetGlobalPointer");
        image.FindExport("CreateQuellarDLL");
    }
    return 0;
}
