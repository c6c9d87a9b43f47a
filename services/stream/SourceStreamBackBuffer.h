#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/stream/StreamAdapterInterfaces.h"

namespace quellar {

// Keeps the most recent bytes of a forward-only source in a ring, so its reader can step back and
// read them again. Without a ring (the state after construction) it passes reads through.
// Every operation takes the object's lock.
class SourceStreamBackBuffer final
    : public LockableObjectBase
    , public SourceStreamBackBufferInterface
    , public BufferSizeInterface
    , public StreamSourceInterface
    , public StreamOriginInterface
    , public ClassInfoView<"SourceStreamBackBuffer", SourceStreamBackBufferInterface::kId> {
public:
    static constexpr int32_t kSmallestRing = 8'192;

    SourceStreamBackBuffer();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Replays from the ring first, then reads the source. A null buffer skips through both.
    ResultCode Read(void* buffer, int32_t size, int32_t* count) override;
    // The bytes held for stepping back.
    int32_t GetPosition() override;
    int32_t GetRewindLimit() override;
    ResultCode SeekBack(int32_t count) override;
    ResultCode SavePosition() override;
    int32_t BytesSinceSaved() override;

    // Frees the ring and, for a size above 0, makes one of at least kSmallestRing bytes.
    ResultCode SetBufferSize(int32_t bytes) override;
    int32_t GetBufferSize() override;
    int32_t GetBufferedBytes() override;

    ResultCode SetSource(InterfaceView* stream) override;
    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override;

private:
    // Copies up to `size` of the bytes between the read and the write index to `buffer` (null:
    // skips them); how many.
    int32_t ReplayLocked(uint8_t* buffer, int32_t size);
    // Appends `count` bytes that came from the source to the ring; the reader is then live.
    void StoreLocked(const uint8_t* bytes, int32_t count);
    // Skips up to `size` bytes of the source by reading them into the ring; the source's result.
    ResultCode SkipSourceLocked(int32_t size, int32_t* count);
    void CountLocked(int32_t delivered);

    QuellarPtr<ReadStreamInterface> source_;
    QuellarMemBlock ring_;
    int32_t capacity_ = 0;
    // Both indices run 0..capacity_, where capacity_ is the same place as 0.
    int32_t readIndex_ = 0;
    int32_t writeIndex_ = 0;
    int32_t history_ = 0;
    // -1 once it went negative or overflowed.
    int32_t sinceSaved_ = 0;
};

} // namespace quellar
