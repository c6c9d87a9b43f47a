#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/stream/StreamAdapterInterfaces.h"

namespace quellar {

// Holds a block of a source in memory and hands out pointers into it for any position. The block
// stays aligned to 2048-byte units and is shifted, refilled or reloaded as requests move through
// the source; a source that can only read forward is advanced by skipping. Every operation takes
// the object's lock.
class SourceStreamBuffer final
    : public LockableObjectBase
    , public SourceStreamBufferInterface
    , public SeekableStreamInterface
    , public ClassInfoView<"SourceStreamBuffer", SourceStreamBufferInterface::kId> {
public:
    static constexpr int32_t kUnit = 2'048;
    static constexpr int32_t kDefaultBlockSize = 0x20000;

    SourceStreamBuffer();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetSource(InterfaceView* stream) override;
    ResultCode GetData(int64_t position, int32_t size, int32_t* available, const uint8_t** pointer) override;
    int32_t GetSourceKind() override;
    ResultCode Invalidate() override;
    ResultCode SetBlockSize(int32_t bytes) override;

    // The source's size; the adapter itself cannot seek and has no position.
    int64_t GetSize() override;
    ResultCode Seek(int64_t) override { return Result::NotThisDriver; }
    int64_t GetPosition() override { return -1; }

private:
    // Moves the source to `position`: by seeking, else by skipping forward.
    ResultCode PositionSourceLocked(int64_t position);
    // Reads at most `size` bytes into the block at `offset`, reading again after short reads until
    // `minimum` bytes came; the bytes read go to `count`. The end of the source is no failure.
    ResultCode ReadSourceLocked(int32_t offset, int32_t size, int32_t minimum, int32_t* count);
    ResultCode LoadFreshLocked(int64_t position, int32_t size);
    ResultCode ShiftBackLocked(int64_t position, int32_t size);
    ResultCode ReadOnLocked(int64_t position, int32_t size);
    ResultCode AnswerLocked(int64_t position, int32_t* available, const uint8_t** pointer);

    QuellarPtr<ReadStreamInterface> source_;
    QuellarPtr<RandomReadStreamInterface> randomReader_;
    QuellarPtr<SeekableStreamInterface> seeker_;
    QuellarMemBlock block_;
    // The capacity of the block made at the next SetSource; the block's own size is its capacity.
    int32_t blockCapacity_ = kDefaultBlockSize;
    int64_t blockStart_ = 0;
    int32_t validBytes_ = 0;
    // Where the next read of the source starts; -1 before a source is attached.
    int64_t sourcePosition_ = -1;
    int64_t sourceSize_ = -1;
};

} // namespace quellar
