#pragma once

// Data buffers (32) holding given bytes, for the media tests and the media fuzz entry point.

#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"

#include <cstdint>
#include <vector>

namespace quellar::testing {

inline QuellarPtr<DataBufferInterface> BufferOf(const uint8_t* bytes, size_t size)
{
    QuellarPtr<DataBufferInterface> buffer = Create<DataBufferInterface>();
    if (buffer)
        buffer->CopyIn(bytes, static_cast<int32_t>(size));
    return buffer;
}

inline QuellarPtr<DataBufferInterface> BufferOf(const std::vector<uint8_t>& bytes)
{
    return BufferOf(bytes.data(), bytes.size());
}

} // namespace quellar::testing
