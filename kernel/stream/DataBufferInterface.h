#pragma once

#include "kernel/stream/StreamInterfaces.h"

#include <cstdint>

namespace quellar {

// Interface 32: the system's growable byte buffer, read as a stream through the same view.
class DataBufferInterface : public RandomReadStreamInterface {
public:
    static constexpr InterfaceId kId = 32;

    virtual ResultCode SetSize(int32_t size) = 0;
    virtual ResultCode CopyIn(const void* bytes, int32_t size) = 0;
    // Presents another data buffer's bytes instead of its own.
    virtual ResultCode SetSourceObject(InterfaceView* buffer) = 0;
    // Replaces the contents with everything `stream` still holds.
    virtual ResultCode ReadAll(InterfaceView* stream) = 0;
    virtual int32_t GetDataSize() = 0;
    virtual uint8_t* GetData() = 0;
    virtual void SetGrowthFlags(uint32_t flags) = 0;

protected:
    using RandomReadStreamInterface::RandomReadStreamInterface;
    ~DataBufferInterface() = default;
};

} // namespace quellar
