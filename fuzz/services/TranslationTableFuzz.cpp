// The translation loaders on any bytes: the first byte picks the TTB or the STB format (the STB
// file over a fixed base table), the rest is the file, loaded through the Internationalizer.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/text/InternationalizerInterface.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace quellar;

constexpr char kBaseTable[] = "a \"Hello\"\nb \"Bye\"\nc \"Hello\"\nd \"x|y\"\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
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
