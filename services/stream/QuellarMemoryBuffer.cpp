#include "services/stream/QuellarMemoryBuffer.h"

#include "kernel/services/QuellarServices.h"

namespace quellar {

QuellarMemoryBuffer::QuellarMemoryBuffer()
    : MemoryBufferInterface(ownRefBlock())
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
    const int32_t n = size > dataSize_ - position_ ? dataSize_ - position_ : size;
    const ResultCode result = ReadAtLocked(buffer, n, position_);
    if (result < 0)
        return result;
    position_ += n;
    if (count)
        *count = n;
    return Result::Ok;
}

int32_t QuellarMemoryBuffer::GetPosition()
{
    ObjectLock guard(lock());
    return position_;
}

ResultCode QuellarMemoryBuffer::SeekBack(int32_t count)
{
    ObjectLock guard(lock());
    if (count < 0 || count > position_)
        return Result::Failed;
    position_ -= count;
    return Result::Ok;
}

ResultCode QuellarMemoryBuffer::SavePosition()
{
    ObjectLock guard(lock());
    savedPosition_ = position_;
    return Result::Ok;
}

int32_t QuellarMemoryBuffer::BytesSinceSaved()
{
    ObjectLock guard(lock());
    const int32_t since = position_ - savedPosition_;
    return since < 0 ? -1 : since;
}

ResultCode QuellarMemoryBuffer::ReadAt(void* buffer, int32_t size, int64_t position)
{
    ObjectLock guard(lock());
    return ReadAtLocked(buffer, size, position);
}

ResultCode QuellarMemoryBuffer::ReadAtLocked(void* buffer, int32_t size, int64_t position)
{
    if (size < 0 || position < 0 || position + size > dataSize_)
        return Result::Failed;
    if (buffer && size > 0)
        ProcessServices()->MoveMemory(buffer, data_ + position, size);
    return Result::Ok;
}

ResultCode QuellarMemoryBuffer::SetBlock(const void* data, int32_t size)
{
    if (size < 0 || (!data && size > 0))
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    data_ = static_cast<const uint8_t*>(data);
    dataSize_ = size;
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
    ObjectLock guard(lock());
    return data_;
}

int64_t QuellarMemoryBuffer::StreamSize()
{
    ObjectLock guard(lock());
    return dataSize_;
}

ResultCode QuellarMemoryBuffer::StreamSeek(int64_t position)
{
    ObjectLock guard(lock());
    if (position < 0 || position > dataSize_)
        return Result::Failed;
    position_ = static_cast<int32_t>(position);
    return Result::Ok;
}

int64_t QuellarMemoryBuffer::StreamPosition()
{
    ObjectLock guard(lock());
    return position_;
}

} // namespace quellar
