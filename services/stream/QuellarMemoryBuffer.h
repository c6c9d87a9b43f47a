#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/stream/StreamAdapterInterfaces.h"

namespace quellar {

// A read stream over a block of memory that its owner keeps alive and unchanged while the stream
// is in use; nothing is copied. Every operation takes the object's lock.
class QuellarMemoryBuffer final
    : public LockableObjectBase
    , public MemoryBufferInterface
    , public ClassInfoView<"QuellarMemoryBuffer", MemoryBufferInterface::kId> {
public:
    QuellarMemoryBuffer();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // At the end: 0 with a count of 0 (not -4); -1 before a block is set.
    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    int32_t GetPosition() override;
    int32_t GetRewindLimit() override { return 0x7FFFFFFF; }
    ResultCode SeekBack(int32_t count) override;
    ResultCode SavePosition() override;
    int32_t BytesSinceSaved() override;
    ResultCode ReadAt(void* buffer, int32_t size, int64_t position) override;
    ResultCode SetBlock(const void* data, int32_t size) override;
    int32_t GetDataSize() override;
    const uint8_t* GetData() override;

    // The 206 view.
    int64_t StreamSize();
    ResultCode StreamSeek(int64_t position);
    int64_t StreamPosition();

private:
    ResultCode ReadAtLocked(void* buffer, int32_t size, int64_t position);

    SeekableStreamAdapter<QuellarMemoryBuffer> seekable_;
    const uint8_t* data_ = nullptr;
    int32_t dataSize_ = 0;
    // -1 until a block is set.
    int32_t position_ = -1;
    int32_t savedPosition_ = 0;
};

} // namespace quellar
