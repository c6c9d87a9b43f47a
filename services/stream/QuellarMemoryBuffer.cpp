/*
 * Lets a caller's memory block be read as a stream. SetBlock must come first: it stores the
 * pointer and size and rewinds, and Read then copies from the current position and moves it on.
 */
#include "services/stream/QuellarMemoryBuffer.h"

namespace quellar {

QuellarMemoryBuffer::QuellarMemoryBuffer()
    // The read position is -1 until a block is set.
    : BlockReadCursor(ownRefBlock(), -1)
    , ClassInfoView(ownRefBlock())
    , seekable_(*this, ownRefBlock())
{
}

InterfaceView* QuellarMemoryBuffer::QueryInterface(InterfaceId id)
{
    switch (id) {
    case MemoryBufferInterface::kId:
    case RandomReadStreamInterface::kId:
    case RewindableStreamInterface::kId:
    case ReadStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<MemoryBufferInterface*>(this);
    case SeekableStreamInterface::kId:
        return &seekable_;
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode QuellarMemoryBuffer::Read(void* buffer, int32_t size, int32_t* count)
{
    // The family's contract: a failure delivers a count of 0.
    if (count)
        *count = 0;
    ObjectLock guard(lock());
    if (size < 0 || position_ < 0)
        return Result::Failed;
    // Subtracting cannot overflow, as position_ + size could. With 10 bytes and position 8, a
    // request for 5 becomes 2.
    const int32_t n = size > dataSize_ - position_ ? dataSize_ - position_ : size;
    const ResultCode result = ReadAtLocked(buffer, n, position_);
    if (result < 0)
        return result;
    // Moves only after a successful copy, so a failed read leaves the position unchanged.
    position_ += n;
    if (count)
        *count = n;
    return Result::Ok;
}

ResultCode QuellarMemoryBuffer::SetBlock(const void* data, int32_t size)
{
    // Null is accepted with size 0, as an empty block.
    if (size < 0 || (!data && size > 0))
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    data_ = static_cast<const uint8_t*>(data);
    dataSize_ = size;
    // An old position beyond a smaller new block would make Read's clamped count negative.
    position_ = 0;
    savedPosition_ = 0;
    return Result::Ok;
}

int32_t QuellarMemoryBuffer::GetDataSize()
{
    ObjectLock guard(lock());
    return dataSize_;
}

const uint8_t* QuellarMemoryBuffer::GetData()
{
    // The lock covers fetching the pointer, not the caller's later use of the bytes.
    ObjectLock guard(lock());
    return data_;
}

} // namespace quellar
