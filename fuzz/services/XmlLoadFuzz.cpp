// The XML reader on any bytes, then the writer and the clone on whatever was read (a failed load
// keeps what it read, so that part is exercised too).

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/DataBufferInterface.h"
#include "platform/linux/PlatformClasses.h"
#include "services/ServicesClasses.h"
#include "services/xml/XMLInterfaces.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace quellar;

// One services object for the process, made at the first input and never torn down.
void EnsureServices()
{
    static QuellarServices* const services = [] {
        static const struct {
            void* window = nullptr;
            void* instance = nullptr;
            void* frame = nullptr;
        } startupRecord;
        auto* made = new QuellarServices(&startupRecord, size_t { 0 });
        SetProcessServices(made);
        RegisterServicesClasses(made->classRegistry());
        RegisterPlatformClasses(made->classRegistry());
        made->Initialize(0);
        return made;
    }();
    (void)services;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    EnsureServices();
    const auto source = Create<DataBufferInterface>();
    const auto tag = Create<XMLTagInterface>();
    if (!source || !tag)
        return 0;
    if (size > 0)
        source->CopyIn(data, static_cast<int32_t>(size));
    QuellarPtr<QuellarUString> error;
    tag->Load(source.get(), &error);

    for (const int32_t codePage : { 65001, -1 }) {
        const auto saved = Create<DataBufferInterface>();
        if (saved)
            tag->Save(saved.get(), codePage, static_cast<int32_t>(size % 3));
    }
    QuellarPtr<> copy;
    tag->Clone(copy, 0);
    const auto cloned = QueryAs<XMLTagInterface>(copy);
    const auto again = Create<DataBufferInterface>();
    if (cloned && again)
        cloned->Save(again.get(), 65001, 0);
    return 0;
}
