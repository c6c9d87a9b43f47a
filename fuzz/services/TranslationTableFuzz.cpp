// The translation loaders on any bytes: the first byte picks the TTB or the STB format (the STB
// file over a fixed base table), the rest is the file, loaded through the Internationalizer.

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/InternationalizerInterface.h"
#include "platform/linux/PlatformClasses.h"
#include "services/ServicesClasses.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace quellar;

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

constexpr char kBaseTable[] = "a \"Hello\"\nb \"Bye\"\nc \"Hello\"\nd \"x|y\"\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    EnsureServices();
    const auto translator = Create<InternationalizerInterface>();
    const auto file = Create<DataBufferInterface>();
    const auto base = Create<DataBufferInterface>();
    if (!translator || !file || !base)
        return 0;
    if (size > 1)
        file->CopyIn(data + 1, static_cast<int32_t>(size - 1));
    const bool overBase = (data[0] & 1) != 0;
    if (overBase)
        base->CopyIn(kBaseTable, static_cast<int32_t>(sizeof kBaseTable - 1));
    translator->Load(0, file.get(), overBase ? base.get() : nullptr);
    QuellarPtr<QuellarUString> text;
    for (const char* key : { "a", "b", "hours", "" })
        translator->Translate(text, 0, key);
    translator->Clear();
    return 0;
}
