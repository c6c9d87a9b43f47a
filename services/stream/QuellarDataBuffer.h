#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "services/stream/BlockReadCursor.h"

#include <atomic>
#include <memory>

namespace quellar {

// The system's growable byte buffer, which is at the same time a seekable read and write stream,
// and compares as a byte string. Every operation takes the object's lock; ReadAll releases it
// around each read of its source.
class QuellarDataBuffer final
    : public LockableObjectBase
    , public BlockReadCursor<DataBufferInterface, QuellarDataBuffer>
    , public RandomWriteStreamInterface
    , public StreamInfoInterface
    , public CancelInterface
    , public StreamOriginInterface
    , public StreamOriginSetterInterface
    , public ComparatorInterface
    , public ClassInfoView<"QuellarDataBuffer", DataBufferInterface::kId> {
public:
    // QuellarMemBlock capacities are int32 and grow to powers of two: above 1 GB the next capacity
    // would not fit.
    static constexpr int32_t kLargestSize = 1 << 30;

    QuellarDataBuffer();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main view: the read stream.
    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    int32_t GetRewindLimit() override { return 0x7FFFFFFF; }
    // Main view: the buffer.
    ResultCode SetSize(int32_t size) override;
    ResultCode CopyIn(const void* bytes, int32_t size) override;
    ResultCode SetSourceObject(InterfaceView* buffer) override;
    ResultCode ReadAll(InterfaceView* stream) override;
    int32_t GetDataSize() override;
    uint8_t* GetData() override;
    void SetGrowthFlags(uint32_t flags) override;

    ResultCode Write(const void* data, int32_t size) override;
    ResultCode SetLength(int64_t length) override;
    ResultCode WriteAt(const void* data, int32_t size, int64_t position) override;

    int32_t GetKind() override { return kKindStored; }
    ResultCode Skip(int32_t count, int32_t* skipped) override { return Read(nullptr, count, skipped); }
    int32_t GetAvailable() override;
    int32_t IsEnd(int32_t count) override;
    ResultCode Peek(int32_t size, int32_t* count, uint8_t** pointer, int32_t alignMask) override;
    ResultCode ReleasePeek() override;
    int64_t GetPosition64() override { return GetPosition(); }

    // Permanent: every later ReadAll stops with -6 after its first read.
    ResultCode Cancel() override;

    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;
    ResultCode SetOrigin(InterfaceView* origin) override;

    // Shorter buffers order first; buffers of one size by their bytes.
    int32_t Compare(InterfaceView* a, InterfaceView* b) override;

private:
    friend class BlockReadCursor<DataBufferInterface, QuellarDataBuffer>;

    int32_t SizeLocked() const { return dataSize_; }
    ResultCode ReadLocked(void* buffer, int32_t size, int32_t* count);
    ResultCode SetSizeLocked(int32_t size);
    uint8_t* DataLocked();
    // The bytes that can be read at DataLocked(): a presented buffer may have shrunk since.
    int32_t ReadableLocked();
    // Before the contents change: copies a presented buffer's bytes into the own storage, so
    // writes are never lost behind it. The presented buffer goes to `released`, which the caller
    // drops after unlocking.
    bool DetachSourceLocked(QuellarPtr<DataBufferInterface>& released);
    // Extends the data to `end` bytes when it is shorter; false when that cannot be done.
    bool EnsureSizeLocked(int64_t end);
    ResultCode WriteAtLocked(const void* data, int32_t size, int64_t position);
    // ReadAll from a source that tells its remaining length.
    ResultCode ReadAllSized(ReadStreamInterface& stream, int32_t remaining);
    // ReadAll from a source that cannot tell its length.
    ResultCode ReadAllUnsized(ReadStreamInterface& stream);

    SeekableStreamAdapter<QuellarDataBuffer> seekable_;
    QuellarPtr<DataBufferInterface> source_;
    // Behind a pointer so SetGrowthFlags can swap in a block with other flags.
    std::unique_ptr<QuellarMemBlock> storage_;
    int32_t dataSize_ = 0;
    std::atomic<bool> cancelled_{false};
    QuellarMemBlock peek_;
    bool peekCreated_ = false;
    QuellarPtr<> origin_;
};

} // namespace quellar
