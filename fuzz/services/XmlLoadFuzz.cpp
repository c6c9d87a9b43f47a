// The XML reader on any bytes, then the writer and the clone on whatever was read (a failed load
// keeps what it read, so that part is exercised too), and last the first part of the document
// written again after the document itself is gone.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/xml/XMLInterfaces.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto source = Create<DataBufferInterface>();
    auto tag = Create<XMLTagInterface>();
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

    QuellarPtr<> first;
    tag->PopFirst(first);
    tag = nullptr;
    const auto part = QueryAs<XMLTagInterface>(first);
    const auto last = Create<DataBufferInterface>();
    if (part && last)
        part->Save(last.get(), 65001, 0);
    return 0;
}
