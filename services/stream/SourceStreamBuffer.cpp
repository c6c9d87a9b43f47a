/*
 * Serves pointers into one in-memory block that slides over a source. GetData compares the
 * requested range with the valid bytes and either answers at once or has the block loaded afresh,
 * shifted towards the start or extended towards the end. Each of these positions the source and
 * reads, and leaves validBytes_ at 0 on failure, so that the next request loads afresh. SetSource
 * must come before GetData, and SetBlockSize before SetSource. Without a seekable source, requests
 * before the block's start are refused.
 */
#include "services/stream/SourceStreamBuffer.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

// QuellarMemBlock adds slack to an int32 capacity: larger blocks could not be described.
constexpr int32_t kLargestBlock = 1 << 30;

int64_t RoundUp(int64_t value)
{
    return (value + SourceStreamBuffer::kUnit - 1) / SourceStreamBuffer::kUnit * SourceStreamBuffer::kUnit;
}

int64_t RoundDown(int64_t value)
{
    return value / SourceStreamBuffer::kUnit * SourceStreamBuffer::kUnit;
}

} // namespace

SourceStreamBuffer::SourceStreamBuffer()
    : SourceStreamBufferInterface(ownRefBlock())
    , SeekableStreamInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* SourceStreamBuffer::QueryInterface(InterfaceId id)
{
    switch (id) {
    case SourceStreamBufferInterface::kId:
    case StreamSourceInterface::kId:
    case kAnyInterfaceId:
        return static_cast<SourceStreamBufferInterface*>(this);
    case SeekableStreamInterface::kId:
        return static_cast<SeekableStreamInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode SourceStreamBuffer::SetSource(InterfaceView* stream)
{
    QuellarPtr<ReadStreamInterface> reader = QueryAs<ReadStreamInterface>(stream);
    if (!reader)
        return Result::InvalidArgument;
    QuellarPtr<RandomReadStreamInterface> randomReader = QueryAs<RandomReadStreamInterface>(stream);
    QuellarPtr<SeekableStreamInterface> seeker = QueryAs<SeekableStreamInterface>(stream);
    // The new stream is measured and rewound before the lock is taken, so these calls do not run
    // under it. A size of -1 means unknown, and GetData then skips its check against the end.
    const int64_t size = seeker ? seeker->GetSize() : -1;
    if (seeker)
        seeker->Seek(0);

    ObjectLock guard(lock());
    std::swap(source_, reader);
    std::swap(randomReader_, randomReader);
    std::swap(seeker_, seeker);
    sourceSize_ = size;
    sourcePosition_ = 0;
    blockStart_ = 0;
    validBytes_ = 0;
    // An existing block is reused for the next source, at whatever size earlier requests have
    // grown it to.
    if (block_.size() == 0 && !block_.Init(blockCapacity_, 0))
        return Result::Failed;
    return Result::Ok;
}

ResultCode SourceStreamBuffer::GetData(int64_t position, int32_t size, int32_t* available, const uint8_t** pointer)
{
    if (available)
        *available = 0;
    if (pointer)
        *pointer = nullptr;
    ObjectLock guard(lock());
    if (!source_)
        return Result::NotConfigured;
    // The size limit leaves one unit of room, so even an offset of 2047 into the first unit rounds
    // up to no more than kLargestBlock.
    if (position < 0 || size < 1 || size > kLargestBlock - kUnit || (sourceSize_ >= 0 && position >= sourceSize_)
        || !pointer)
        return Result::InvalidArgument;
    if (position < blockStart_ && !seeker_)
        return Result::NotThisDriver;

    const int64_t end = position + size;
    const int64_t validEnd = blockStart_ + validBytes_;
    ResultCode result = Result::Ok;
    // With valid bytes 4096 to 8191, position 5000 and size 100 is served as it is, 9000 loads
    // afresh, 3000 with size 2000 shifts back, and 8000 with size 1000 reads on. A range enclosing
    // the block, or an empty block, also loads afresh.
    if (position >= blockStart_ && end <= validEnd)
        result = Result::Ok;
    else if (end <= blockStart_ || position >= validEnd || (position <= blockStart_ && end >= validEnd))
        result = LoadFreshLocked(position, size);
    else if (position < blockStart_)
        result = ShiftBackLocked(position, size);
    else
        result = ReadOnLocked(position, size);
    if (result < 0)
        return result;
    return AnswerLocked(position, available, pointer);
}

ResultCode SourceStreamBuffer::AnswerLocked(int64_t position, int32_t* available, const uint8_t** pointer)
{
    const int64_t offset = position - blockStart_;
    // A source that ended before the position leaves nothing to point at.
    if (offset < 0 || offset >= validBytes_)
        return Result::EndOfData;
    *pointer = block_.data() + offset;
    if (available)
        *available = validBytes_ - static_cast<int32_t>(offset);
    return Result::Ok;
}

ResultCode SourceStreamBuffer::PositionSourceLocked(int64_t position)
{
    if (seeker_) {
        const ResultCode result = seeker_->Seek(position);
        if (result >= 0)
            sourcePosition_ = position;
        return result;
    }
    if (position < sourcePosition_)
        return Result::NotThisDriver;
    // Reading into a null buffer skips. A read may skip less than asked, so the loop repeats; one
    // that skips nothing counts as the end, or the loop might never finish.
    while (sourcePosition_ < position) {
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(position - sourcePosition_, 0x7FFFFFFF));
        int32_t skipped = 0;
        const ResultCode result = source_->Read(nullptr, chunk, &skipped);
        skipped = std::clamp(skipped, 0, chunk);
        sourcePosition_ += skipped;
        if (result < 0)
            return result;
        if (skipped == 0)
            return Result::EndOfData;
    }
    return Result::Ok;
}

ResultCode SourceStreamBuffer::ReadSourceLocked(int32_t offset, int32_t size, int32_t minimum, int32_t* count)
{
    int32_t got = 0;
    ResultCode result = Result::Ok;
    // Each read asks for all the room left, but the loop stops once the minimum is reached, so
    // extra bytes never cost another read.
    while (got < size) {
        int32_t delivered = 0;
        result = source_->Read(block_.data() + offset + got, size - got, &delivered);
        delivered = std::clamp(delivered, 0, size - got);
        got += delivered;
        sourcePosition_ += delivered;
        if (result == Result::EndOfData || delivered == 0 || got >= minimum)
            break;
        if (result < 0)
            break;
    }
    *count = got;
    // A failure is reported only when no bytes came. A caller that needs an exact amount must
    // check the count, as ShiftBackLocked does.
    if (result == Result::EndOfData || (result < 0 && got > 0))
        return Result::Ok;
    return result;
}

// The block starts at the unit holding the position: for position 5000 and size 3000 the offset is
// 904, and up to 4096 bytes are read from 4096 on, of which 3904 are required unless the source
// ends.
ResultCode SourceStreamBuffer::LoadFreshLocked(int64_t position, int32_t size)
{
    validBytes_ = 0;
    const int32_t offset = static_cast<int32_t>(position % kUnit);
    const int32_t needed = static_cast<int32_t>(RoundUp(int64_t{offset} + size));
    if (block_.size() < needed && !block_.Init(needed, 0))
        return Result::Failed;
    const int64_t start = position - offset;
    ResultCode result = PositionSourceLocked(start);
    if (result < 0)
        return result;
    int32_t count = 0;
    result = ReadSourceLocked(0, needed, offset + size, &count);
    if (result < 0)
        return result;
    blockStart_ = start;
    validBytes_ = count;
    return result;
}

ResultCode SourceStreamBuffer::ShiftBackLocked(int64_t position, int32_t size)
{
    // Whole units keep the block's start aligned: from a start of 8192, position 7000 gives a
    // shift of 2048 and a new start of 6144.
    const int64_t shift = RoundUp(blockStart_ - position);
    // Nothing of the block would stay: load afresh.
    if (shift >= validBytes_)
        return LoadFreshLocked(position, size);
    const int32_t distance = static_cast<int32_t>(shift);
    if (block_.size() < size && !block_.Resize(static_cast<int32_t>(RoundUp(size)))) {
        validBytes_ = 0;
        return Result::Failed;
    }
    // The ranges overlap, hence memmove. Until the gap in front is filled the bytes do not match
    // blockStart_, so a short or failed read has to empty the block.
    std::memmove(block_.data() + distance, block_.data(), static_cast<size_t>(validBytes_ - distance));
    const int64_t start = blockStart_ - shift;
    ResultCode result = PositionSourceLocked(start);
    int32_t count = 0;
    if (result >= 0)
        result = ReadSourceLocked(0, distance, distance, &count);
    if (result < 0 || count < distance) {
        validBytes_ = 0;
        return result < 0 ? result : Result::Failed;
    }
    blockStart_ = start;
    return Result::Ok;
}

ResultCode SourceStreamBuffer::ReadOnLocked(int64_t position, int32_t size)
{
    // Whole units ahead of the position are dropped: with a start of 0, 131072 valid bytes and
    // position 100000, 98304 go and 32768 stay.
    const int32_t keep = validBytes_ - static_cast<int32_t>(RoundDown(position - blockStart_));
    if (block_.size() < size && !block_.Resize(static_cast<int32_t>(RoundUp(size)))) {
        validBytes_ = 0;
        return Result::Failed;
    }
    const int32_t dropped = validBytes_ - keep;
    std::memmove(block_.data(), block_.data() + dropped, static_cast<size_t>(keep));
    blockStart_ += dropped;
    validBytes_ = keep;
    // The kept bytes end where a forward-only source already stands, so nothing is skipped for it
    // here.
    ResultCode result = PositionSourceLocked(blockStart_ + keep);
    int32_t count = 0;
    if (result >= 0) {
        const int32_t minimum = static_cast<int32_t>(position + size - (blockStart_ + keep));
        result = ReadSourceLocked(keep, block_.size() - keep, minimum, &count);
    }
    if (result < 0) {
        validBytes_ = 0;
        return result;
    }
    validBytes_ += count;
    return Result::Ok;
}

int32_t SourceStreamBuffer::GetSourceKind()
{
    ObjectLock guard(lock());
    if (!source_)
        return kNoSource;
    // randomReader_ serves only this answer; loading goes through source_ and seeker_.
    if (randomReader_)
        return kSourceReadsAtPositions;
    return seeker_ ? kSourceSeeks : kSourceForwardOnly;
}

ResultCode SourceStreamBuffer::Invalidate()
{
    ObjectLock guard(lock());
    // The source's position stays, so a forward-only source cannot supply again what it has
    // already delivered.
    validBytes_ = 0;
    return Result::Ok;
}

ResultCode SourceStreamBuffer::SetBlockSize(int32_t bytes)
{
    ObjectLock guard(lock());
    if (source_)
        return Result::NotConfigured;
    if (bytes < 1 || bytes > kLargestBlock)
        return Result::InvalidArgument;
    blockCapacity_ = static_cast<int32_t>(RoundUp(bytes));
    return Result::Ok;
}

int64_t SourceStreamBuffer::GetSize()
{
    // The source is asked after the lock is released, and anew on each call, while GetData checks
    // against the size recorded by SetSource.
    QuellarPtr<SeekableStreamInterface> seeker;
    {
        ObjectLock guard(lock());
        seeker = seeker_;
    }
    return seeker ? seeker->GetSize() : -1;
}

} // namespace quellar
