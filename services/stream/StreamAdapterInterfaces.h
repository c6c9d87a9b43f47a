#pragma once

#include "kernel/stream/StreamInterfaces.h"

#include <cstdint>

namespace quellar {

// Interface 509: a read stream over memory that somebody else owns and keeps unchanged while the
// stream is in use.
class MemoryBufferInterface : public RandomReadStreamInterface {
public:
    static constexpr InterfaceId kId = 509;

    // Presents a new block; the read position becomes 0.
    virtual ResultCode SetBlock(const void* data, int32_t size) = 0;
    virtual int32_t GetDataSize() = 0;
    virtual const uint8_t* GetData() = 0;

protected:
    using RandomReadStreamInterface::RandomReadStreamInterface;
    ~MemoryBufferInterface() = default;
};

// Interface 191: a forward-only source made rewindable by a ring of its most recent bytes. It adds
// no operation: its size comes through BufferSizeInterface (45) and its source through 210.
class SourceStreamBackBufferInterface : public RewindableStreamInterface {
public:
    static constexpr InterfaceId kId = 191;

protected:
    using RewindableStreamInterface::RewindableStreamInterface;
    ~SourceStreamBackBufferInterface() = default;
};

// Interface 194: a block of a source held in memory, handing out pointers for any position.
class SourceStreamBufferInterface : public StreamSourceInterface {
public:
    static constexpr InterfaceId kId = 194;

    static constexpr int32_t kSourceReadsAtPositions = 0;
    static constexpr int32_t kSourceSeeks = 1;
    static constexpr int32_t kSourceForwardOnly = 2;
    static constexpr int32_t kNoSource = 3;

    // At least the bytes at `position`, at `pointer`; `available` (may be null) receives how many
    // valid bytes follow it, fewer than `size` near the end of the source. The bytes stay valid
    // until the next call.
    virtual ResultCode GetData(int64_t position, int32_t size, int32_t* available, const uint8_t** pointer) = 0;
    virtual int32_t GetSourceKind() = 0;
    // Forgets the block's contents.
    virtual ResultCode Invalidate() = 0;
    // The block capacity from the next SetSource on; -11 once a source is attached.
    virtual ResultCode SetBlockSize(int32_t bytes) = 0;

protected:
    using StreamSourceInterface::StreamSourceInterface;
    ~SourceStreamBufferInterface() = default;
};

} // namespace quellar
