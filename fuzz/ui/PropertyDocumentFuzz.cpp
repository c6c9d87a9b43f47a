// Any bytes as a property document: read with every name accepted, then written again.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/PropertyManagerInterface.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    quellar::fuzzing::EnsureServices();
    const auto document = quellar::fuzzing::ReadDocument(data, size);
    const auto manager = Create<PropertyManagerInterface>();
    if (!document || !manager)
        return 0;
    // The result is ignored, so SaveXML below runs on the manager's state even after a refused
    // document.
    manager->LoadXML(document.get(), 1);
    QuellarPtr<XMLTagInterface> saved;
    // The tag is used only when SaveXML reports success, as it starts out null.
    if (manager->SaveXML(saved)) {
        const auto bytes = Create<DataBufferInterface>();
        // 65001 is the UTF-8 code page; the written bytes are dropped with the buffer.
        if (bytes)
            saved->Save(bytes.get(), 65001, 0);
    }
    return 0;
}
