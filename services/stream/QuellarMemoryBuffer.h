#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/stream/BlockReadCursor.h"
#include "services/stream/StreamAdapterInterfaces.h"

namespace quellar {

// A read stream over a block of memory that its owner keeps alive and unchanged while the stream
// is in use; nothing is copied. Every operation takes the object's lock.
class QuellarMemoryBuffer final
    : public LockableObjectBase
    , public BlockReadCursor<MemoryBufferInterface, QuellarMemoryBuffer>
    , public ClassInfoView<"QuellarMemoryBuffer", MemoryBufferInterface::kId> {
public:
    QuellarMemoryBuffer();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // At the end: 0 with a count of 0 (not -4); -1 before a block is set.
    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    int32_t GetRewindLimit() override { return 0x7FFFFFFF; }
    ResultCode SetBlock(const void* data, int32_t size) override;
    int32_t GetDataSize() override;
    const uint8_t* GetData() override;

private:
    friend class BlockReadCursor<MemoryBufferInterface, QuellarMemoryBuffer>;

    int32_t SizeLocked() const { return dataSize_; }
    const uint8_t* DataLocked() const { return data_; }
    int32_t ReadableLocked() const { return dataSize_; }

    SeekableStreamAdapter<QuellarMemoryBuffer> seekable_;
    const uint8_t* data_ = nullptr;
    int32_t dataSize_ = 0;
};

} // namespace quellar
