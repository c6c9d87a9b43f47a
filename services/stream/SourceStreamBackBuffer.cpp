/*
 * Lets the reader of a forward-only stream step back by keeping the latest bytes in a ring. Read
 * first replays what lies between the read and the write index, then takes the rest from the
 * source, storing those bytes in the ring as well. SeekBack only moves the read index, so the next
 * Read replays; equal indices mean the reader is live. SetBufferSize has to make a ring before
 * stepping back works, and both it and SetSource discard the history.
 */
#include "services/stream/SourceStreamBackBuffer.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

// QuellarMemBlock adds slack to an int32 capacity: larger rings could not be described.
constexpr int32_t kLargestRing = 1 << 30;

void CopyBytes(uint8_t* destination, const uint8_t* source, int32_t count)
{
    if (destination && count > 0)
        std::memcpy(destination, source, static_cast<size_t>(count));
}

} // namespace

SourceStreamBackBuffer::SourceStreamBackBuffer()
    : SourceStreamBackBufferInterface(ownRefBlock())
    , BufferSizeInterface(ownRefBlock())
    , StreamSourceInterface(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* SourceStreamBackBuffer::QueryInterface(InterfaceId id)
{
    switch (id) {
    case SourceStreamBackBufferInterface::kId:
    case ReadStreamInterface::kId:
    case RewindableStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<SourceStreamBackBufferInterface*>(this);
    case BufferSizeInterface::kId:
        return static_cast<BufferSizeInterface*>(this);
    case StreamSourceInterface::kId:
        return static_cast<StreamSourceInterface*>(this);
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode SourceStreamBackBuffer::Read(void* buffer, int32_t size, int32_t* count)
{
    if (count)
        *count = 0;
    if (size < 0)
        return Result::Failed;
    ObjectLock guard(lock());
    // Without a ring the source's count and result go straight to the caller; neither the history
    // nor the count since SavePosition advances.
    if (capacity_ == 0) {
        if (!source_)
            return Result::NotConfigured;
        return source_->Read(buffer, size, count);
    }

    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    const int32_t replayed = ReplayLocked(bytes, size);
    const int32_t wanted = size - replayed;
    int32_t delivered = 0;
    ResultCode result = Result::Ok;
    // ReplayLocked falls short of the size only when it has caught up with the write index, so the
    // reader is live before the source is read. StoreLocked depends on that, as it moves both
    // indices to the same place.
    if (wanted > 0 && !source_) {
        result = Result::NotConfigured;
    } else if (wanted > 0 && bytes) {
        result = source_->Read(bytes + replayed, wanted, &delivered);
        delivered = std::clamp(delivered, 0, wanted);
        StoreLocked(bytes + replayed, delivered);
    } else if (wanted > 0) {
        // One call skips no further than the end of the ring, so fewer bytes than asked can come
        // with a good result.
        result = SkipSourceLocked(wanted, &delivered);
    }
    const int32_t total = replayed + delivered;
    CountLocked(total);
    // Replayed bytes were delivered: the source's end or failure shows on the next read.
    if (replayed > 0 && result < 0)
        result = Result::Ok;
    if (count)
        *count = total;
    return result;
}

// A read index above the write index means the pending bytes wrap. With a ring of 8192, read index
// 8000 and write index 308, a request for 400 takes 192 bytes up to the end, then 208 from the
// start.
int32_t SourceStreamBackBuffer::ReplayLocked(uint8_t* buffer, int32_t size)
{
    int32_t replayed = 0;
    if (readIndex_ > writeIndex_) {
        const int32_t take = std::min(size, capacity_ - readIndex_);
        CopyBytes(buffer, ring_.data() + readIndex_, take);
        readIndex_ += take;
        replayed += take;
        if (readIndex_ == capacity_)
            readIndex_ = 0;
    }
    if (replayed < size && readIndex_ < writeIndex_) {
        const int32_t take = std::min(size - replayed, writeIndex_ - readIndex_);
        CopyBytes(buffer ? buffer + replayed : nullptr, ring_.data() + readIndex_, take);
        readIndex_ += take;
        replayed += take;
    }
    return replayed;
}

void SourceStreamBackBuffer::StoreLocked(const uint8_t* bytes, int32_t count)
{
    if (count <= 0)
        return;
    if (count > capacity_) {
        CopyBytes(ring_.data(), bytes + (count - capacity_), capacity_);
        writeIndex_ = readIndex_ = history_ = capacity_;
        return;
    }
    const int32_t start = writeIndex_ == capacity_ ? 0 : writeIndex_;
    const int32_t first = std::min(count, capacity_ - start);
    CopyBytes(ring_.data() + start, bytes, first);
    CopyBytes(ring_.data(), bytes + first, count - first);
    int32_t end = start + count;
    // An end equal to capacity_ is not folded to 0, so a write index of 0 means that nothing has
    // been stored yet.
    if (end > capacity_)
        end -= capacity_;
    writeIndex_ = readIndex_ = end;
    history_ = std::min(capacity_, history_ + count);
}

ResultCode SourceStreamBackBuffer::SkipSourceLocked(int32_t size, int32_t* count)
{
    // The skipped bytes land in the ring itself, so stepping back over them still works.
    const int32_t start = writeIndex_ == capacity_ ? 0 : writeIndex_;
    const int32_t chunk = std::min(size, capacity_ - start);
    int32_t delivered = 0;
    const ResultCode result = source_->Read(ring_.data() + start, chunk, &delivered);
    delivered = std::clamp(delivered, 0, chunk);
    if (delivered > 0) {
        writeIndex_ = readIndex_ = start + delivered;
        history_ = std::min(capacity_, history_ + delivered);
    }
    *count = delivered;
    return result;
}

void SourceStreamBackBuffer::CountLocked(int32_t delivered)
{
    if (sinceSaved_ < 0)
        return;
    // Summed in 64 bits, since the int32 count could overflow. Once it is -1 it stays so until
    // SavePosition, SetBufferSize or SetSource sets it to 0.
    const int64_t since = int64_t{sinceSaved_} + delivered;
    sinceSaved_ = since > 0x7FFFFFFF ? -1 : static_cast<int32_t>(since);
}

int32_t SourceStreamBackBuffer::GetPosition()
{
    ObjectLock guard(lock());
    return history_;
}

int32_t SourceStreamBackBuffer::GetRewindLimit()
{
    ObjectLock guard(lock());
    return capacity_;
}

ResultCode SourceStreamBackBuffer::SeekBack(int32_t count)
{
    ObjectLock guard(lock());
    if (count < 0 || count > history_)
        return Result::Failed;
    int32_t remaining = count;
    int32_t index = readIndex_;
    // In a full ring of 8192 with both indices at 308, a step of 500 goes back 308 to index 0,
    // then continues from 8192 down to 8000.
    if (index <= writeIndex_) {
        const int32_t step = std::min(remaining, index);
        index -= step;
        remaining -= step;
        // Across the start of the ring only when it has wrapped, i.e. is full.
        if (remaining > 0 && history_ == capacity_)
            index = capacity_;
    }
    if (remaining > 0 && index > writeIndex_) {
        // The byte at the write index is the oldest; the read index stops one past it, since
        // meeting the write index would mean "live".
        const int32_t step = std::min(remaining, index - (writeIndex_ + 1));
        index -= step;
        remaining -= step;
    }
    readIndex_ = index;
    const int32_t stepped = count - remaining;
    // Stepping back past the saved position gives -1: with 100 bytes since the save, 40 back
    // leaves 60 and 150 back leaves -1.
    if (sinceSaved_ >= 0)
        sinceSaved_ = sinceSaved_ >= stepped ? sinceSaved_ - stepped : -1;
    return remaining == 0 ? Result::Ok : Result::Failed;
}

ResultCode SourceStreamBackBuffer::SavePosition()
{
    ObjectLock guard(lock());
    sinceSaved_ = 0;
    return Result::Ok;
}

int32_t SourceStreamBackBuffer::BytesSinceSaved()
{
    ObjectLock guard(lock());
    return sinceSaved_;
}

ResultCode SourceStreamBackBuffer::SetBufferSize(int32_t bytes)
{
    if (bytes > kLargestRing)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    // The old ring goes first, so its bytes are lost even if the new one cannot be made; capacity_
    // is then 0 and reads pass through.
    ring_.Free();
    capacity_ = readIndex_ = writeIndex_ = history_ = sinceSaved_ = 0;
    if (bytes <= 0)
        return Result::Ok;
    const int32_t capacity = std::max(bytes, kSmallestRing);
    if (!ring_.Init(capacity, 0))
        return Result::Failed;
    capacity_ = capacity;
    return Result::Ok;
}

int32_t SourceStreamBackBuffer::GetBufferSize()
{
    ObjectLock guard(lock());
    return capacity_;
}

int32_t SourceStreamBackBuffer::GetBufferedBytes()
{
    ObjectLock guard(lock());
    return history_;
}

ResultCode SourceStreamBackBuffer::SetSource(InterfaceView* stream)
{
    // Declared ahead of the guard, so the previous source, swapped into it, is released after the
    // lock. A null stream detaches the source. The ring keeps its size, but its bytes came from
    // the old source and are forgotten.
    QuellarPtr<ReadStreamInterface> replaced = QueryAs<ReadStreamInterface>(stream);
    if (stream && !replaced)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    std::swap(source_, replaced);
    readIndex_ = writeIndex_ = history_ = sinceSaved_ = 0;
    return Result::Ok;
}

QuellarPtr<>& SourceStreamBackBuffer::GetOrigin(QuellarPtr<>& out)
{
    // The source is asked for its origin outside the lock, through a reference that keeps it alive
    // if SetSource replaces it meanwhile.
    QuellarPtr<ReadStreamInterface> source;
    {
        ObjectLock guard(lock());
        source = source_;
    }
    out = nullptr;
    if (const auto origin = QueryAs<StreamOriginInterface>(source))
        origin->GetOrigin(out);
    return out;
}

} // namespace quellar
