/*
 * Holds bytes in memory as a stream that can be read, written, peeked into and filled from another
 * stream. The bytes lie in the buffer's own storage or in another data buffer presented through
 * SetSourceObject; a write or resize first copies the presented bytes into the storage and lets
 * the source go. Reads and writes share one position, which is pulled back when the size drops
 * below it. Methods ending in Locked expect the object's lock to be held by their caller.
 */
#include "services/stream/QuellarDataBuffer.h"

#include "kernel/geometry/PixelBuffer.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"

#include <algorithm>
#include <new>

namespace quellar {

namespace {

// Room added for each read of a stream that cannot tell its length.
constexpr int32_t kUnsizedPiece = 4'096;
constexpr int32_t kRetryWaitMs = 10;
// One below the largest int32_t, so SetLength can narrow any length that passes its check.
constexpr int64_t kLargestLength = 0x7FFFFFFE;

QuellarServices& Services()
{
    return *ProcessServices();
}

// A source's count, trusted only within what was asked.
int32_t DeliveredCount(int32_t count, int32_t asked)
{
    // With 4,096 asked, 5,000 becomes 4,096 and -1 becomes 0, so a total never runs past the room
    // made for it.
    return std::clamp(count, 0, asked);
}

bool IsPowerOfTwoMinusOne(int32_t mask)
{
    // 7 passes (0111 & 1000 is 0), 5 does not (0101 & 0110 is 0100), and 0 passes, meaning no
    // alignment. The unsigned sum keeps the largest mask from overflowing.
    return mask >= 0 && (static_cast<uint32_t>(mask) & (static_cast<uint32_t>(mask) + 1)) == 0;
}

// Unlocks a held lock for a scope.
class ScopedUnlock {
public:
    // The caller must hold the lock and has it again when the scope ends. Other threads may change
    // the buffer in between.
    explicit ScopedUnlock(QuellarLock& lock)
        : lock_(lock)
    {
        lock_.Unlock();
    }
    ~ScopedUnlock() { lock_.Lock(); }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    QuellarLock& lock_;
};

} // namespace

// A failed allocation leaves storage_ null: no size can then be set, not even 0, and no source can
// be detached.
QuellarDataBuffer::QuellarDataBuffer()
    : BlockReadCursor(ownRefBlock(), 0)
    , RandomWriteStreamInterface(ownRefBlock())
    , StreamInfoInterface(ownRefBlock())
    , CancelInterface(ownRefBlock())
    , StreamOriginInterface(ownRefBlock())
    , StreamOriginSetterInterface(ownRefBlock())
    , ComparatorInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , seekable_(*this, ownRefBlock())
    , storage_(new (std::nothrow) QuellarMemBlock)
{
    // Exact first, then power-of-two capacities from the first growth on; contents are always
    // kept, so a SetSize between writes never loses data.
    if (storage_)
        storage_->Init(0, QuellarMemBlock::kExactFirst);
}

InterfaceView* QuellarDataBuffer::QueryInterface(InterfaceId id)
{
    switch (id) {
    case DataBufferInterface::kId:
    case ReadStreamInterface::kId:
    case RewindableStreamInterface::kId:
    case RandomReadStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<DataBufferInterface*>(this);
    // A member rather than a base; it is given the buffer's own reference block.
    case SeekableStreamInterface::kId:
        return &seekable_;
    case WriteStreamInterface::kId:
    case RandomWriteStreamInterface::kId:
        return static_cast<RandomWriteStreamInterface*>(this);
    case StreamInfoInterface::kId:
    case StreamInfoInterface::kDataId:
        return static_cast<StreamInfoInterface*>(this);
    case CancelInterface::kId:
        return static_cast<CancelInterface*>(this);
    case StreamOriginInterface::kId:
        return static_cast<StreamOriginInterface*>(this);
    case StreamOriginSetterInterface::kId:
        return static_cast<StreamOriginSetterInterface*>(this);
    case ComparatorInterface::kId:
        return static_cast<ComparatorInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

uint8_t* QuellarDataBuffer::DataLocked()
{
    if (source_)
        return source_->GetData();
    return storage_ ? storage_->data() : nullptr;
}

int32_t QuellarDataBuffer::ReadableLocked()
{
    // The source may have shrunk since it was presented: with 100 bytes recorded and 60 left
    // there, 60 can be read.
    if (source_)
        return std::min(dataSize_, source_->GetDataSize());
    return dataSize_;
}

ResultCode QuellarDataBuffer::Read(void* buffer, int32_t size, int32_t* count)
{
    ObjectLock guard(lock());
    return ReadLocked(buffer, size, count);
}

// Asked for 10 bytes with 4 left, it gives 4 and Ok. A null buffer skips bytes: ReadAtLocked then
// only checks the range, and the position still moves. At the end the answer is EndOfData, even
// for a size of 0. A failed read leaves the position alone.
ResultCode QuellarDataBuffer::ReadLocked(void* buffer, int32_t size, int32_t* count)
{
    if (count)
        *count = 0;
    if (size < 0)
        return Result::Failed;
    if (position_ >= dataSize_)
        return Result::EndOfData;
    const int32_t n = std::min(size, dataSize_ - position_);
    const ResultCode result = ReadAtLocked(buffer, n, position_);
    if (result < 0)
        return result;
    position_ += n;
    if (count)
        *count = n;
    return Result::Ok;
}

ResultCode QuellarDataBuffer::SetSize(int32_t size)
{
    QuellarPtr<DataBufferInterface> released;
    ObjectLock guard(lock());
    if (!DetachSourceLocked(released))
        return Result::Failed;
    return SetSizeLocked(size);
}

// Sizes the buffer's own storage, so a source must be detached first. On failure the recorded size
// and the position stay as they were.
ResultCode QuellarDataBuffer::SetSizeLocked(int32_t size)
{
    if (size < 0 || size > kLargestSize || !storage_ || !storage_->Resize(size))
        return Result::Failed;
    dataSize_ = size;
    position_ = std::min(position_, size);
    return Result::Ok;
}

// Makes the bytes the buffer's own before a change. If the storage cannot be sized, the source
// stays in place. Its reference moves to `released`, which the callers declare before their lock
// guard: it is destroyed after the guard, so the source is let go with the lock free.
bool QuellarDataBuffer::DetachSourceLocked(QuellarPtr<DataBufferInterface>& released)
{
    if (!source_)
        return true;
    const int32_t size = ReadableLocked();
    if (!storage_ || !storage_->Resize(size))
        return false;
    if (size > 0)
        Services().MoveMemory(storage_->data(), source_->GetData(), size);
    dataSize_ = size;
    position_ = std::min(position_, size);
    released = std::move(source_);
    return true;
}

ResultCode QuellarDataBuffer::CopyIn(const void* bytes, int32_t size)
{
    QuellarPtr<DataBufferInterface> released;
    ObjectLock guard(lock());
    // Null bytes are accepted with size 0, which empties the buffer.
    if (size > 0 && !bytes)
        return Result::InvalidArgument;
    if (!DetachSourceLocked(released))
        return Result::Failed;
    const ResultCode result = SetSizeLocked(size);
    if (result >= 0 && size > 0)
        Services().MoveMemory(DataLocked(), bytes, size);
    return result;
}

ResultCode QuellarDataBuffer::SetSourceObject(InterfaceView* buffer)
{
    QuellarPtr<DataBufferInterface> presented = QueryAs<DataBufferInterface>(buffer);
    // Presenting itself would make every GetData call itself.
    if (presented.get() == static_cast<DataBufferInterface*>(this))
        return Result::InvalidArgument;
    // Asked before this buffer's lock is taken, so the call into the other buffer is not made
    // under it. Null, or an object that is no data buffer, ends the presentation and leaves size
    // 0.
    const int32_t size = presented ? presented->GetDataSize() : 0;
    ObjectLock guard(lock());
    // `presented` now holds the former source and lets it go after the guard has unlocked.
    std::swap(source_, presented);
    dataSize_ = size;
    position_ = std::min(position_, size);
    return Result::Ok;
}

int32_t QuellarDataBuffer::GetDataSize()
{
    ObjectLock guard(lock());
    return dataSize_;
}

// The pointer is used after the lock is gone, so it is good only until a call that resizes or
// replaces the block behind it.
uint8_t* QuellarDataBuffer::GetData()
{
    ObjectLock guard(lock());
    return DataLocked();
}

void QuellarDataBuffer::SetGrowthFlags(uint32_t flags)
{
    // Contents are kept whatever the flags say (see the constructor).
    flags &= ~QuellarMemBlock::kContentsDisposable;
    ObjectLock guard(lock());
    if (!storage_ || storage_->flags() == flags)
        return;
    // The flags are given at Init, so new ones need a new block and a copy. If the new block
    // cannot be made, the old one stays with its flags.
    std::unique_ptr<QuellarMemBlock> replacement(new (std::nothrow) QuellarMemBlock);
    const int32_t size = storage_->size();
    if (!replacement || !replacement->Init(size, flags))
        return;
    if (size > 0)
        Services().MoveMemory(replacement->data(), storage_->data(), size);
    storage_ = std::move(replacement);
}

bool QuellarDataBuffer::EnsureSizeLocked(int64_t end)
{
    // Never shrinks: with 40 bytes, an end of 30 changes nothing and an end of 50 makes the size
    // 50.
    if (end <= dataSize_)
        return true;
    return end <= kLargestSize && SetSizeLocked(static_cast<int32_t>(end)) >= 0;
}

ResultCode QuellarDataBuffer::WriteAtLocked(const void* data, int32_t size, int64_t position)
{
    if (!data || size < 1 || position < 0)
        return Result::Failed;
    const int64_t end = position + size;
    if (!EnsureSizeLocked(end))
        return Result::Failed;
    // storage_ needs no null check here: end is at least 1, so the block either holds data already
    // or has just been sized.
    Services().MoveMemory(storage_->data() + position, data, size);
    // WriteAt moves the shared position too: 10 bytes written at 100 leave it at 110, where the
    // next Read or Write goes on.
    position_ = static_cast<int32_t>(end);
    return Result::Ok;
}

ResultCode QuellarDataBuffer::Write(const void* data, int32_t size)
{
    QuellarPtr<DataBufferInterface> released;
    ObjectLock guard(lock());
    if (!DetachSourceLocked(released))
        return Result::Failed;
    return WriteAtLocked(data, size, position_);
}

ResultCode QuellarDataBuffer::SetLength(int64_t length)
{
    QuellarPtr<DataBufferInterface> released;
    ObjectLock guard(lock());
    if (length < 0 || length > kLargestLength || !DetachSourceLocked(released))
        return Result::Failed;
    return SetSizeLocked(static_cast<int32_t>(length));
}

ResultCode QuellarDataBuffer::WriteAt(const void* data, int32_t size, int64_t position)
{
    QuellarPtr<DataBufferInterface> released;
    ObjectLock guard(lock());
    if (!DetachSourceLocked(released))
        return Result::Failed;
    return WriteAtLocked(data, size, position);
}

int32_t QuellarDataBuffer::GetAvailable()
{
    ObjectLock guard(lock());
    return dataSize_ - position_;
}

int32_t QuellarDataBuffer::IsEnd(int32_t count)
{
    ObjectLock guard(lock());
    // With 10 bytes and the position at 6, a count of 4 gives 1 and a count of 3 gives 0. The sum
    // is taken in 64 bits, so a large count cannot overflow it.
    return int64_t{position_} + count >= dataSize_ ? 1 : 0;
}

ResultCode QuellarDataBuffer::Peek(int32_t size, int32_t* count, uint8_t** pointer, int32_t alignMask)
{
    if (count)
        *count = 0;
    if (pointer)
        *pointer = nullptr;
    if (size < 0 || !IsPowerOfTwoMinusOne(alignMask))
        return Result::InvalidArgument;
    // Leaves two alignment units of slack: 100 bytes with mask 15 take 132, of which aligning uses
    // at most 15. Size 0 with mask 0 still gives 2, so a held peek never has a block of size 0.
    const int64_t blockSize = int64_t{size} + (int64_t{alignMask} + 1) * 2;
    if (blockSize > kLargestSize)
        return Result::InvalidArgument;

    ObjectLock guard(lock());
    // A size above 0 marks a peek not yet released. Sizing the block for another could move the
    // bytes its holder still reads.
    if (peek_.size() > 0)
        return Result::Failed;
    // Init runs until it has succeeded once, which peekCreated_ records; from then on the block is
    // resized.
    const bool sized = peekCreated_
        ? peek_.Resize(static_cast<int32_t>(blockSize))
        : peek_.Init(static_cast<int32_t>(blockSize), QuellarMemBlock::kContentsDisposable | QuellarMemBlock::kNoShrinkUpTo2MB);
    peekCreated_ = peekCreated_ || sized;
    if (!sized)
        return Result::Failed;
    const uintptr_t mask = static_cast<uintptr_t>(alignMask);
    // Rounds up to the next aligned address: 0x1003 with mask 15 becomes 0x1010.
    uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(peek_.data()) + mask) & ~mask);

    const int32_t start = position_;
    int32_t read = 0;
    const ResultCode result = ReadLocked(aligned, size, &read);
    // ReadLocked has moved the position; putting it back makes the peek consume nothing.
    position_ = start;
    // At the end of data or on a failure no pointer is handed out, so the block is given up here
    // and the next Peek is not refused.
    if (result < 0) {
        peek_.Resize(0);
        return result;
    }
    if (count)
        *count = read;
    if (pointer)
        *pointer = aligned;
    return result;
}

ResultCode QuellarDataBuffer::ReleasePeek()
{
    ObjectLock guard(lock());
    peek_.Resize(0);
    return Result::Ok;
}

ResultCode QuellarDataBuffer::Cancel()
{
    // Without the lock: a ReadAll holds it while it reads a source that cannot tell its length.
    cancelled_.store(true, std::memory_order_release);
    return Result::Ok;
}

QuellarPtr<>& QuellarDataBuffer::GetOrigin(QuellarPtr<>& out)
{
    {
        ObjectLock guard(lock());
        out = origin_;
    }
    // Without an origin the answer is an empty string, made with the lock free; null comes back if
    // there is no factory to make it.
    if (!out) {
        UStringPtr empty;
        if (auto factory = Create<StringConstructorInterface>())
            factory->Empty16(empty);
        out = std::move(empty);
    }
    return out;
}

ResultCode QuellarDataBuffer::SetOrigin(InterfaceView* origin)
{
    QuellarPtr<> replaced(origin);
    ObjectLock guard(lock());
    // The former origin is now in `replaced`, which is destroyed after the guard, so its release
    // runs without the lock.
    std::swap(origin_, replaced);
    return Result::Ok;
}

// Orders by size before content: a one-byte buffer comes before a two-byte one whatever their
// bytes. Two objects that are no data buffers both count as -1 and are equal. The bytes of the
// buffer asked play no part unless it is passed in.
int32_t QuellarDataBuffer::Compare(InterfaceView* a, InterfaceView* b)
{
    const QuellarPtr<DataBufferInterface> first = QueryAs<DataBufferInterface>(a);
    const QuellarPtr<DataBufferInterface> second = QueryAs<DataBufferInterface>(b);
    // Something that is no data buffer orders before every buffer.
    const int32_t firstSize = first ? first->GetDataSize() : -1;
    const int32_t secondSize = second ? second->GetDataSize() : -1;
    if (firstSize != secondSize)
        return firstSize < secondSize ? -1 : 1;
    if (firstSize <= 0)
        return 0;
    return CompareBytes(first->GetData(), second->GetData(), firstSize);
}

ResultCode QuellarDataBuffer::ReadAll(InterfaceView* stream)
{
    const QuellarPtr<ReadStreamInterface> reader = QueryAs<ReadStreamInterface>(stream);
    if (!reader)
        return Result::Failed;
    if (const auto seekable = QueryAs<SeekableStreamInterface>(stream)) {
        const int64_t size = seekable->GetSize();
        const int64_t position = seekable->GetPosition();
        // A stream at 200 of 1,000 has 800 bytes to come. A negative size or position counts as an
        // unknown length and leads to ReadAllUnsized.
        if (size >= 0 && position >= 0) {
            const int64_t remaining = std::max<int64_t>(size - position, 0);
            return ReadAllSized(*reader, static_cast<int32_t>(std::min<int64_t>(remaining, 0x7FFFFFFF)));
        }
    }
    return ReadAllUnsized(*reader);
}

// Reads straight into the storage, sized beforehand to the announced length. Unlike
// ReadAllUnsized, it keeps the bytes that came before a failure or a cancel, and still returns the
// error.
ResultCode QuellarDataBuffer::ReadAllSized(ReadStreamInterface& stream, int32_t remaining)
{
    QuellarPtr<DataBufferInterface> released;
    ObjectLock guard(lock());
    // The announced length may come from a network reply: a size that cannot be stored leaves
    // the buffer as it was.
    if (!DetachSourceLocked(released) || SetSizeLocked(remaining) < 0)
        return Result::Failed;
    int32_t total = 0;
    ResultCode result = Result::Ok;
    if (remaining == 0) {
        // Nothing announced is no proof of an empty resource: the stream's own answer at its end
        // tells an empty one from one that failed (a damaged archive member, say).
        uint8_t probe = 0;
        int32_t count = 0;
        {
            ScopedUnlock unlocked(lock());
            result = stream.Read(&probe, 1, &count);
        }
        return result < 0 && result != Result::EndOfData && result != Result::NotReady ? result : Result::Ok;
    }
    while (total < remaining) {
        uint8_t* target = DataLocked() + total;
        int32_t count = 0;
        {
            ScopedUnlock unlocked(lock());
            result = stream.Read(target, remaining - total, &count);
        }
        count = DeliveredCount(count, remaining - total);
        total += count;
        if (cancelled_.load(std::memory_order_acquire)) {
            result = Result::Refused;
            break;
        }
        // A live end answers 0 with nothing; any other failure but "not ready" ends as well.
        if ((result == Result::Ok && count == 0) || (result < 0 && result != Result::NotReady))
            break;
        // Nothing has come yet, but the stream has not ended: wait with the lock open, so that
        // other callers get their turn.
        if (count == 0) {
            ScopedUnlock unlocked(lock());
            Services().Sleep(kRetryWaitMs);
        }
    }
    // Only the bytes really read are data, never the rest of an announced length.
    SetSizeLocked(total);
    // A stream that ends before its announced length is a success with fewer bytes.
    return result == Result::EndOfData ? Result::Ok : result;
}

// Collects into a block of its own and fills the buffer once the stream has ended well. The lock
// stays held during the reads and is opened for the pauses between them.
ResultCode QuellarDataBuffer::ReadAllUnsized(ReadStreamInterface& stream)
{
    QuellarMemBlock collected;
    if (!collected.Init(0, QuellarMemBlock::kExactFirst))
        return Result::Failed;
    QuellarPtr<DataBufferInterface> released;
    ObjectLock guard(lock());
    int32_t total = 0;
    ResultCode result = Result::Ok;
    for (;;) {
        // The limit is tested by subtraction, so total + kUnsizedPiece cannot overflow. Reading
        // fails as soon as a full piece no longer fits, even if fewer bytes were still to come.
        if (total > kLargestSize - kUnsizedPiece || !collected.Resize(total + kUnsizedPiece)) {
            result = Result::Failed;
            break;
        }
        int32_t count = 0;
        result = stream.Read(collected.data() + total, kUnsizedPiece, &count);
        count = DeliveredCount(count, kUnsizedPiece);
        if (result >= 0 || result == Result::NotReady)
            total += count;
        if (cancelled_.load(std::memory_order_acquire)) {
            result = Result::Refused;
            break;
        }
        if ((result == Result::Ok && count == 0) || (result < 0 && result != Result::NotReady))
            break;
        if (count == 0) {
            ScopedUnlock unlocked(lock());
            Services().Sleep(kRetryWaitMs);
        }
    }
    if (result == Result::EndOfData)
        result = Result::Ok;
    // After a failure the bytes read so far are dropped and the buffer stays as it was.
    if (result < 0)
        return result;
    if (!DetachSourceLocked(released) || SetSizeLocked(total) < 0)
        return Result::Failed;
    if (total > 0)
        Services().MoveMemory(DataLocked(), collected.data(), total);
    return result;
}

} // namespace quellar
