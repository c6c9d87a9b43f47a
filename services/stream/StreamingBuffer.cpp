/*
 * Carries live bytes through a ring under one object lock: Write stores at the write index, Read
 * and PeekAt take from the read index. Both indexes are equal when the ring is empty and when it
 * is full, so stored_ tells the two apart. A side that cannot go on gives up the lock for one poll
 * and then tests its conditions afresh. A peek that returned bytes blocks Read and Resize until it
 * is released or the buffer is reset. Pacing compares the read and written totals and can hold the
 * writer back while there is still room. A capacity must be set first: at 0, Write fails unless it
 * is discarding or has nothing to store.
 */
#include "services/stream/StreamingBuffer.h"

#include "kernel/arith/Ticks.h"
#include "kernel/services/Create.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

constexpr int32_t kPollMs = 10;
constexpr int32_t kUnlimited = 0x7FFFFFFF;
// QuellarMemBlock adds slack to an int32 capacity: larger peek blocks could not be described.
constexpr int64_t kLargestPeekBlock = int64_t{1} << 30;

// Copies `n` bytes of the ring starting at `start` (wrapping at the capacity) to `out`.
void CopyOut(const QuellarMemBlock& ring, int32_t start, int32_t n, uint8_t* out)
{
    // The caller keeps start below the ring's size and n within it. In a ring of 10, start 7 and n
    // 5 copy three bytes from 7 to 9 and then two from 0 to 1; without a wrap the second copy has
    // length 0.
    const int32_t first = std::min(n, ring.size() - start);
    std::memcpy(out, ring.data() + start, static_cast<size_t>(first));
    std::memcpy(out + first, ring.data(), static_cast<size_t>(n - first));
}

} // namespace

StreamingBuffer::StreamingBuffer()
    : StreamingBufferInterface(ownRefBlock())
    , ReadStreamInterface(ownRefBlock())
    , WriteStreamInterface(ownRefBlock())
    , BufferLevelInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , signal_(Create<PlatformSignalInterface>())
    , writerSignal_(Create<PlatformSignalInterface>())
{
    // In the meter's units, 10,000 to the millisecond as in SetMeterWindow, this is 12 seconds.
    meter_.SetWindow(120'000'000);
    // The ring's contents never need to survive a new capacity: Resize copies them out first.
    ring_.Init(0, QuellarMemBlock::kContentsDisposable);
}

InterfaceView* StreamingBuffer::QueryInterface(InterfaceId id)
{
    switch (id) {
    case StreamingBufferInterface::kId:
    case StreamingBufferInterface::kAliasId:
    case StreamInfoInterface::kId:
    case StreamInfoInterface::kDataId:
    case kAnyInterfaceId:
        return static_cast<StreamingBufferInterface*>(this);
    case ReadStreamInterface::kId:
        return static_cast<ReadStreamInterface*>(this);
    case WriteStreamInterface::kId:
        return static_cast<WriteStreamInterface*>(this);
    case BufferLevelInterface::kId:
        return static_cast<BufferLevelInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

void StreamingBuffer::Raise()
{
    // Waiters test their own conditions again after waking, so a raise that changes nothing for
    // them costs one more pass of their loop.
    if (signal_)
        signal_->Set();
    if (writerSignal_)
        writerSignal_->Set();
}

void StreamingBuffer::WaitUnlocked(PlatformSignalInterface* signal)
{
    // Other threads may run any method while the lock is open, so a caller must read the members
    // again afterwards and keep no copies of them across this call.
    lock().Unlock();
    if (signal)
        signal->Wait(kPollMs);
    else if (ProcessServices())
        ProcessServices()->Sleep(kPollMs);
    lock().Lock();
}

int32_t StreamingBuffer::GetAvailable()
{
    ObjectLock guard(lock());
    return stored_;
}

int32_t StreamingBuffer::IsEnd(int32_t count)
{
    ObjectLock guard(lock());
    // Tells whether the stream ends within the next count bytes: with 100 stored and the end set,
    // a count of 40 gives 0 and a count of 100 gives 1.
    if (stored_ > count)
        return 0;
    return endOfStream_ ? 1 : 0;
}

ResultCode StreamingBuffer::ReleasePeek()
{
    ObjectLock guard(lock());
    // The read index does not move: the peeked bytes are still unread, and a Read or Skip has to
    // consume them.
    peeked_ = 0;
    peekBlock_.Resize(0);
    Raise();
    return Result::Ok;
}

int64_t StreamingBuffer::GetPosition64()
{
    ObjectLock guard(lock());
    return position_;
}

ResultCode StreamingBuffer::SetListener(StreamingBufferListener* listener)
{
    // After the swap this holds the old listener. Being declared before the guard, it is destroyed
    // after the lock is released, so the old listener's last release does not run under the lock.
    QuellarPtr<StreamingBufferListener> held(listener);
    ObjectLock guard(lock());
    std::swap(listener_, held);
    return Result::Ok;
}

ResultCode StreamingBuffer::SetEndOfStream()
{
    ObjectLock guard(lock());
    // Not final: the next store clears the flag and the stream goes on.
    endOfStream_ = true;
    if (listener_)
        listener_->OnData(0, 1);
    Raise();
    return Result::Ok;
}

void StreamingBuffer::ResetLocked()
{
    meter_.Reset();
    endOfStream_ = false;
    stored_ = 0;
    readIndex_ = 0;
    writeIndex_ = 0;
    // Pointers handed out by PeekAt must not be used after this, as the writer may now overwrite
    // those bytes.
    peeked_ = 0;
    written_ = 0;
    read_ = 0;
    peekBlock_.Resize(0);
    Raise();
}

ResultCode StreamingBuffer::Reset()
{
    ObjectLock guard(lock());
    ResetLocked();
    return Result::Ok;
}

ResultCode StreamingBuffer::GetState(int32_t* capacityOut, int32_t* stored, int32_t* peeked)
{
    ObjectLock guard(lock());
    if (capacityOut)
        *capacityOut = capacity();
    if (stored)
        *stored = stored_;
    if (peeked)
        *peeked = peeked_;
    return Result::Ok;
}

ResultCode StreamingBuffer::NotifyListener()
{
    ObjectLock guard(lock());
    if (listener_)
        listener_->OnData(0, 0);
    return Result::Ok;
}

ResultCode StreamingBuffer::SetDiscard(int32_t flag)
{
    ObjectLock guard(lock());
    // Bytes already stored stay readable. The raise wakes a writer waiting for room, which then
    // sees the flag and leaves.
    discard_ = flag != 0;
    Raise();
    return Result::Ok;
}

ResultCode StreamingBuffer::SetPosition(int64_t position)
{
    ObjectLock guard(lock());
    position_ = position;
    return Result::Ok;
}

bool StreamingBuffer::SetCapacityLocked(int32_t bytes)
{
    return ring_.Resize(bytes);
}

ResultCode StreamingBuffer::SetCapacity(int32_t bytes)
{
    if (bytes < 0)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    if (!SetCapacityLocked(bytes))
        return Result::Failed;
    // The ring does not keep its contents over a new size and the old indexes may lie beyond it,
    // so everything starts again from 0.
    ResetLocked();
    return Result::Ok;
}

ResultCode StreamingBuffer::Resize(int32_t bytes)
{
    if (bytes < 0)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    // Reading the bytes out is refused while a peek points at them.
    if (stored_ > bytes || peeked_ > 0)
        return Result::Failed;
    const int64_t read = read_;
    const int64_t written = written_;
    const bool end = endOfStream_;
    const int32_t count = stored_;
    // The unread bytes are copied out in order and stored back from index 0, which also
    // straightens a run that wrapped. The copy is made before the ring is touched, so failing to
    // get memory here leaves the buffer as it was.
    QuellarMemBlock unread;
    if (count > 0) {
        if (!unread.Init(count, QuellarMemBlock::kContentsDisposable))
            return Result::Failed;
        CopyOut(ring_, readIndex_, count, unread.data());
    }
    if (!SetCapacityLocked(bytes))
        return Result::Failed;
    ResetLocked();
    // With a new size of 0 the buffer can only be empty here, so this test also keeps StoreLocked
    // from taking a remainder by zero. The reset emptied the meter, so the kept bytes are counted
    // in again as one arrival.
    if (count > 0) {
        meter_.Add(count, true, NoMediaTime);
        StoreLocked(unread.data(), count);
    }
    // Must come last: the reset cleared the totals and the end flag, and StoreLocked counted the
    // kept bytes as newly written.
    read_ = read;
    written_ = written;
    endOfStream_ = end;
    return Result::Ok;
}

ResultCode StreamingBuffer::GetRates(int32_t* framesPerSecond256, int32_t* bytesPerSecond)
{
    ObjectLock guard(lock());
    int32_t bits = 0;
    meter_.GetRates(framesPerSecond256, &bits, nullptr, false, nullptr);
    if (bytesPerSecond)
        *bytesPerSecond = bits / 8;
    return Result::Ok;
}

QuellarPtr<QuellarUString>& StreamingBuffer::FormatRates(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    return meter_.ToUString(out);
}

ResultCode StreamingBuffer::SetPacing(int32_t lead, const int32_t* rate)
{
    if (!rate)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    // A *rate of 0x200 means 2.0 and 0x00FFFF00 becomes -256, or -1.0; the top byte is ignored.
    lead_ = lead;
    // The low 24 bits, sign-extended.
    rate_ = static_cast<int32_t>(static_cast<uint32_t>(*rate) << 8) >> 8;
    Raise();
    return Result::Ok;
}

ResultCode StreamingBuffer::GetTotals(int64_t* read, int64_t* written)
{
    ObjectLock guard(lock());
    if (read)
        *read = read_;
    if (written)
        *written = written_;
    return Result::Ok;
}

ResultCode StreamingBuffer::ResetTotals()
{
    ObjectLock guard(lock());
    // Pacing is computed from these totals, so clearing them restarts the rule; the raise lets a
    // waiting writer test it again.
    read_ = 0;
    written_ = 0;
    Raise();
    return Result::Ok;
}

ResultCode StreamingBuffer::AllowOneWrite()
{
    ObjectLock guard(lock());
    // Stays set until a store uses it up. A long Write that stores in several pieces spends it on
    // the first one.
    oneShot_ = true;
    Raise();
    return Result::Ok;
}

ResultCode StreamingBuffer::SetPacingEnabled(int32_t flag)
{
    ObjectLock guard(lock());
    pacingEnabled_ = flag != 0;
    Raise();
    return Result::Ok;
}

int32_t StreamingBuffer::GetFreeSpace()
{
    ObjectLock guard(lock());
    // Leaves pacing out of account; GetWritableBytes is the one that gives 0 while the rule holds
    // the writer back.
    return discard_ ? kUnlimited : capacity() - stored_;
}

ResultCode StreamingBuffer::SetMeterWindow(int32_t milliseconds)
{
    if (milliseconds < 0)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    // Widened before multiplying: 300,000 ms is 3,000,000,000 units, too many for 32 bits.
    meter_.SetWindow(int64_t{milliseconds} * 10'000);
    return Result::Ok;
}

ResultCode StreamingBuffer::SetTee(WriteStreamInterface* stream)
{
    QuellarPtr<WriteStreamInterface> held(stream);
    ObjectLock guard(lock());
    std::swap(tee_, held);
    return Result::Ok;
}

bool StreamingBuffer::PacingAllowsLocked() const
{
    if (oneShot_ || !pacingEnabled_ || rate_ == 0)
        return true;
    // With lead 1000, rate 512 (2.0) and 500 bytes read, the right side is 3000, so a store may
    // start while written_ is at most 2000. The size of the coming store is not counted, so it may
    // run past the limit.
    return written_ + lead_ <= ((read_ + lead_) * rate_) >> 8;
}

int32_t StreamingBuffer::GetWritableBytes()
{
    ObjectLock guard(lock());
    if (discard_)
        return kUnlimited;
    if (!PacingAllowsLocked())
        return 0;
    return capacity() - stored_;
}

void StreamingBuffer::StoreLocked(const uint8_t* data, int32_t n)
{
    // Needs n above 0 and no larger than the free space; Write and Resize see to both. Null data
    // still takes up n bytes: index, count and totals move on while the ring's contents stay.
    const int32_t size = capacity();
    if (data) {
        const int32_t first = std::min(n, size - writeIndex_);
        std::memcpy(ring_.data() + writeIndex_, data, static_cast<size_t>(first));
        std::memcpy(ring_.data(), data + first, static_cast<size_t>(n - first));
    }
    // The listener hears the index before it wraps.
    const int32_t end = writeIndex_ + n;
    writeIndex_ = static_cast<int32_t>((int64_t{writeIndex_} + n) % size);
    stored_ += n;
    written_ += n;
    endOfStream_ = false;
    oneShot_ = false;
    // In a ring of 10 with the write index at 8, storing 5 reports 13 while writeIndex_ becomes 3.
    // The call is made with the lock held.
    if (listener_)
        listener_->OnData(end, stored_);
    Raise();
}

ResultCode StreamingBuffer::Write(const void* data, int32_t size)
{
    if (size < 0)
        return Result::InvalidArgument;
    const auto* bytes = static_cast<const uint8_t*>(data);
    ResultCode result = Result::Ok;
    QuellarPtr<WriteStreamInterface> tee;
    {
        ObjectLock guard(lock());
        // Counted once and before storing, so a Write split over many waits is still one frame,
        // and discarded bytes count as arrived.
        meter_.Add(size, true, NoMediaTime);
        int32_t done = 0;
        // Discard and capacity are looked at again after every wait: either may change while the
        // writer waits, and it must then be let go.
        for (;;) {
            if (discard_)
                break;
            if (done == size)
                break;
            if (capacity() == 0) {
                result = Result::Failed;
                break;
            }
            // Stores whatever fits: with capacity 10 and 8 stored, a write of 5 puts in 2 bytes
            // and waits for the reader before the other 3.
            const int32_t n = std::min(size - done, capacity() - stored_);
            if (n > 0 && PacingAllowsLocked()) {
                StoreLocked(bytes ? bytes + done : nullptr, n);
                done += n;
                continue;
            }
            WaitUnlocked(writerSignal_.get());
        }
        // The reference taken under the lock keeps the tee alive if SetTee replaces it meanwhile.
        // The call itself is made unlocked, so a slow tee does not hold up the reader.
        tee = tee_;
    }
    if (tee && bytes && size > 0)
        tee->Write(bytes, size);
    return result;
}

ResultCode StreamingBuffer::Read(void* buffer, int32_t size, int32_t* count)
{
    if (count)
        *count = 0;
    if (size < 0)
        return Result::InvalidArgument;
    auto* out = static_cast<uint8_t*>(buffer);
    ObjectLock guard(lock());
    int32_t delivered = 0;
    for (;;) {
        // Tested on every pass, because a peek may begin while this read waits. Reading on would
        // free the peeked bytes for the writer to overwrite. Bytes delivered before that are
        // consumed and reported in count.
        if (peeked_ > 0) {
            if (count)
                *count = delivered;
            return Result::PeekOutstanding;
        }
        const int32_t n = std::min(size - delivered, stored_);
        if (n > 0) {
            // A null buffer consumes without copying, which is how Skip works.
            if (out)
                CopyOut(ring_, readIndex_, n, out + delivered);
            readIndex_ = static_cast<int32_t>((int64_t{readIndex_} + n) % capacity());
            stored_ -= n;
            read_ += n;
            // A negative position means unknown and must not be counted up: from -1, reading 100
            // bytes would give a false 99.
            if (position_ >= 0)
                position_ += n;
            delivered += n;
            Raise();
        }
        if (delivered == size || endOfStream_ || capacity() == 0)
            break;
        WaitUnlocked(signal_.get());
    }
    if (count)
        *count = delivered;
    // EndOfData marks a short read: 30 of 100 bytes at the end give it, but none at all give Ok
    // with a count of 0.
    return endOfStream_ && delivered > 0 && delivered < size ? Result::EndOfData : Result::Ok;
}

ResultCode StreamingBuffer::PeekAt(int32_t size, int32_t offset, int32_t* count, uint8_t** pointer, int32_t alignMask)
{
    if (count)
        *count = 0;
    if (pointer)
        *pointer = nullptr;
    ObjectLock guard(lock());
    if (peeked_ > 0)
        return Result::PeekOutstanding;
    // The limit keeps the size of the aligned copy, computed further down in 32 bits, from
    // overflowing.
    if (size < 0 || offset < 0 || alignMask < 0 || int64_t{size} + 2 * (int64_t{alignMask} + 1) > kLargestPeekBlock)
        return Result::InvalidArgument;
    int32_t available = 0;
    for (;;) {
        available = std::max(0, stored_ - offset);
        // A request that could never fit behind the offset stops waiting as well: it would
        // otherwise wait for ever.
        if (size <= available || endOfStream_ || int64_t{size} + offset > capacity())
            break;
        WaitUnlocked(signal_.get());
        // Another thread may have peeked while the lock was open, and there is one peek block for
        // all.
        if (peeked_ > 0)
            return Result::PeekOutstanding;
    }
    const int32_t ringSize = capacity();
    if (ringSize == 0)
        return Result::Failed;
    const int32_t n = std::min(size, available);
    const auto start = static_cast<int32_t>((int64_t{readIndex_} + offset) % ringSize);
    uint8_t* at = ring_.data() + start;
    // Points straight into the ring when the run neither wraps nor misses the alignment. In a ring
    // of 10 from index 7, 3 bytes can stay in place while 4 need the copy.
    if (start + n <= ringSize && (reinterpret_cast<uintptr_t>(at) & static_cast<uint32_t>(alignMask)) == 0) {
        peekBlock_.Resize(0);
    } else {
        if (!peekBlock_.Resize(n + 2 * (alignMask + 1)))
            return Result::Failed;
        // The next power of two above the mask is at most twice (mask + 1): the block's slack
        // always holds an address that satisfies it.
        const uintptr_t unit = std::bit_ceil(static_cast<uintptr_t>(alignMask) + 1);
        const uintptr_t base = reinterpret_cast<uintptr_t>(peekBlock_.data());
        // Rounds the base up to a multiple of unit. For alignMask 5 the unit is 8 and the slack
        // 12: a base of 0x1005 moves 3 bytes to 0x1008, which has no bit of the mask set.
        at = peekBlock_.data() + (((base + unit - 1) & ~(unit - 1)) - base);
        CopyOut(ring_, start, n, at);
    }
    // An empty peek leaves this at 0, so it blocks nothing and needs no release.
    peeked_ = n;
    if (count)
        *count = n;
    if (pointer)
        *pointer = at;
    return size > available ? Result::PartialRead : Result::Ok;
}

} // namespace quellar
