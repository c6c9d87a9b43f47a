#pragma once

// Our XML reader's whole load of a document, the side the benchmarks set against libxml2's
// xmlReadMemory.

#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "services/xml/XMLInterfaces.h"

#include <cstddef>

namespace quellar {

// Loads the document from the start of the buffer that holds it (its first `size` bytes) into a
// tag tree; null when the load fails.
inline QuellarPtr<XMLTagInterface> LoadTagTree(DataBufferInterface& source, size_t size)
{
    source.SetSize(static_cast<int32_t>(size));
    QueryAs<SeekableStreamInterface>(&source)->Seek(0);
    auto tag = Create<XMLTagInterface>();
    return tag && tag->Load(&source, nullptr) == 0 ? tag : nullptr;
}

} // namespace quellar
