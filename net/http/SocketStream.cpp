/*
 * Puts buffered reads, peeks and writes on top of a socket. Received bytes land in readBuffer_,
 * where position_ marks the next unread byte, peek_ the next byte to peek and end_ the end of the
 * data, with position_ <= peek_ <= end_. Reads use up buffered bytes before asking the socket, and
 * peeks fill the buffer without consuming it. Written bytes go to the socket or wait in pending_,
 * depending on threshold_. SetSocket resets the read state and these settings, so read-ahead and
 * the threshold have to be set after it.
 */
#include "net/http/SocketStream.h"

#include "kernel/arith/Stopwatch.h"
#include "kernel/services/QuellarServices.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quellar {

SocketStream::SocketStream()
    : SocketStreamInterface(ownRefBlock())
    , OutputStreamInterface(ownRefBlock())
    , FlushInterface(ownRefBlock())
    , StreamInfoInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* SocketStream::QueryInterface(InterfaceId id)
{
    switch (id) {
    case SocketStreamInterface::kId:
    case ReadStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<SocketStreamInterface*>(this);
    case WriteStreamInterface::kId:
    case OutputStreamInterface::kId:
        return static_cast<OutputStreamInterface*>(this);
    case FlushInterface::kId:
        return static_cast<FlushInterface*>(this);
    case StreamInfoInterface::kId:
    case StreamInfoInterface::kDataId:
        return static_cast<StreamInfoInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Unread bytes of the old socket are dropped with the offsets. After the swaps the locals hold the
// old pointers, which are therefore released once the lock is gone.
ResultCode SocketStream::SetSocket(SocketInterface* socket)
{
    QuellarPtr<SocketInterface> replaced(socket);
    QuellarPtr<ReliableUdpSocketInterface> messages = QueryAs<ReliableUdpSocketInterface>(socket);
    {
        ObjectLock guard(lock());
        std::swap(replaced, socket_);
        std::swap(messages, messageSocket_);
        position_ = end_ = peek_ = 0;
        total_ = 0;
        sourceAddress_ = 0;
        sourcePort_ = 0;
        readAheadSize_ = kDefaultReadAhead;
        readAhead_ = false;
        threshold_ = 0;
        lastWrite_ = 0;
    }
    return Result::Ok;
}

QuellarPtr<SocketInterface>& SocketStream::GetSocket(QuellarPtr<SocketInterface>& out)
{
    ObjectLock guard(lock());
    out = socket_;
    return out;
}

// With read-ahead on and a size of 4096, a wish for 1 byte asks the socket for 4096 and a wish for
// 10000 asks for 10000.
int32_t SocketStream::AskLocked(int32_t wanted) const
{
    return readAhead_ ? std::max(readAheadSize_, wanted) : wanted;
}

// Appends at end_, behind the unread bytes; the caller has checked socket_. Growing the buffer may
// move it, which ends pointers handed out by the pointer form of Peek.
ResultCode SocketStream::ReceiveLocked(int32_t wanted, int32_t* received)
{
    *received = 0;
    const int32_t ask = AskLocked(wanted);
    // Added in 64 bits, because end_ + ask could overflow before the comparison.
    if (ask < 1 || static_cast<int64_t>(end_) + ask > std::numeric_limits<int32_t>::max())
        return Result::Failed;
    if (readBuffer_.size() < end_ + ask && !readBuffer_.Resize(end_ + ask))
        return Result::Failed;
    const ResultCode result = ReceiveIntoLocked(readBuffer_.data() + end_, ask, received);
    // Counted even when the result is an error, so bytes that came with it are kept.
    end_ += *received;
    return result;
}

ResultCode SocketStream::ReceiveIntoLocked(uint8_t* destination, int32_t size, int32_t* received)
{
    *received = 0;
    uint32_t address = 0;
    int32_t port = 0;
    int32_t count = 0;
    const ResultCode result = socket_->Receive(destination, size, &count, &address, &port);
    if (count > 0) {
        // A socket never claims more than it was given room for; a broken one is cut back.
        *received = std::min(count, size);
        // Kept until bytes arrive again, so a read served from the buffer still reports a sender.
        sourceAddress_ = address;
        sourcePort_ = port;
    }
    return result;
}

ResultCode SocketStream::Read(void* buffer, int32_t size, int32_t* count)
{
    return ReadFrom(buffer, size, count, nullptr, nullptr);
}

ResultCode SocketStream::ReadLocked(void* buffer, int32_t size, int32_t* count)
{
    // ReadFrom takes the same lock again, so this relies on a lock that one thread can take twice.
    ObjectLock guard(lock());
    return Read(buffer, size, count);
}

// Hands out buffered bytes first and then makes at most one receive. With 10 wanted, 4 buffered
// and 3 arriving, it delivers 7 and answers PartialRead. A null buffer discards the bytes but
// still counts them.
ResultCode SocketStream::ReadFrom(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port)
{
    if (count)
        *count = 0;
    ObjectLock guard(lock());
    if (!socket_)
        return Result::Failed;
    if (size < 0)
        return Result::InvalidArgument;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t delivered = 0;
    bool received = false;
    ResultCode receiveResult = Result::Ok;
    while (delivered < size) {
        if (BufferedLocked() == 0) {
            // One receive per call: a caller that wants more asks again.
            if (received)
                break;
            // Nothing is unread here, so the offsets go back to 0 and the space is used again.
            position_ = end_ = peek_ = 0;
            received = true;
            int32_t got = 0;
            const int32_t wanted = size - delivered;
            if (out && AskLocked(wanted) == wanted) {
                // Nothing would stay buffered: large reads skip the copy through the stream.
                receiveResult = ReceiveIntoLocked(out + delivered, wanted, &got);
                delivered += got;
                break;
            }
            receiveResult = ReceiveLocked(wanted, &got);
            if (receiveResult == NetResult::Reset)
                break;
            if (got == 0)
                break;
        }
        const int32_t take = std::min(size - delivered, BufferedLocked());
        if (out) {
            if (take == 1)
                out[delivered] = readBuffer_.data()[position_];
            else
                std::memcpy(out + delivered, readBuffer_.data() + position_, static_cast<size_t>(take));
        }
        position_ += take;
        peek_ = std::max(peek_, position_);
        delivered += take;
    }
    total_ += delivered;
    if (count)
        *count = delivered;
    if (address)
        *address = sourceAddress_;
    if (port)
        *port = sourcePort_;
    // An error is held back when bytes were delivered: 4 buffered bytes followed by EndOfData give
    // PartialRead with a count of 4. A size of 0 gives Ok without a receive.
    if (!received || receiveResult == Result::Ok || receiveResult == Result::PartialRead
        || (receiveResult < 0 && delivered > 0))
        return delivered == size ? Result::Ok : Result::PartialRead;
    return receiveResult;
}

// Repeats ReadFrom until size bytes are in. An error ends it at once, and the bytes read up to
// then have left the stream although their number is not reported.
ResultCode SocketStream::ReadAll(void* buffer, int32_t size, uint32_t* address, int32_t* port)
{
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < size) {
        int32_t count = 0;
        const ResultCode result = ReadFrom(out ? out + done : nullptr, size - done, &count, address, port);
        if (result < 0)
            return result;
        // A socket that neither delivers nor fails would keep this loop going for ever.
        if (count == 0)
            return Result::EndOfData;
        done += count;
    }
    return Result::Ok;
}

// Goes on after PartialRead alone; other codes, positive ones included, end the loop. The lock is
// taken per ReadFrom, so two threads reading at once would split the bytes between them.
ResultCode SocketStream::ReadExact(void* buffer, int32_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    for (;;) {
        int32_t count = 0;
        const ResultCode result = ReadFrom(out ? out + done : nullptr, size - done, &count, nullptr, nullptr);
        done += count;
        if (result == Result::Ok)
            return done == size ? Result::Ok : Result::Failed;
        if (result != Result::PartialRead)
            return result;
        if (count == 0)
            return Result::EndOfData;
    }
}

// Makes wanted unread bytes available without consuming them, over several receives if need be.
// When it falls short it returns the socket's error, or PartialRead if there was none.
ResultCode SocketStream::BufferLocked(int32_t wanted)
{
    if (wanted < 0)
        return Result::Failed;
    if (BufferedLocked() >= wanted)
        return Result::Ok;
    // Receives append at end_, so a buffer that does not run empty would go on growing without
    // this. With position_ 5000, peek_ 5100 and end_ 5200, the 200 unread bytes move to the front
    // and the offsets become 0, 100 and 200.
    if (position_ >= kCompactAfter) {
        const int32_t shift = position_;
        std::memmove(readBuffer_.data(), readBuffer_.data() + shift, static_cast<size_t>(BufferedLocked()));
        position_ -= shift;
        end_ -= shift;
        peek_ -= shift;
    }
    int32_t got = 1;
    ResultCode result = Result::Ok;
    while (BufferedLocked() < wanted && got > 0 && result >= 0)
        result = ReceiveLocked(wanted - BufferedLocked(), &got);
    if (BufferedLocked() >= wanted)
        return Result::Ok;
    return result < 0 ? result : Result::PartialRead;
}

ResultCode SocketStream::Peek(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port,
    int32_t rewind)
{
    if (count)
        *count = 0;
    ObjectLock guard(lock());
    if (!socket_)
        return Result::Failed;
    if (size < 0)
        return Result::InvalidArgument;
    // Bytes already peeked count too: with position_ 10, peek_ 14 and size 6, 10 bytes from
    // position_ on must be buffered.
    const int64_t wanted = static_cast<int64_t>(peek_ - position_) + size;
    const ResultCode buffered = wanted > std::numeric_limits<int32_t>::max()
        ? Result::Failed
        : BufferLocked(static_cast<int32_t>(wanted));
    const int32_t copied = std::min(size, end_ - peek_);
    if (buffer && copied > 0)
        std::memcpy(buffer, readBuffer_.data() + peek_, static_cast<size_t>(copied));
    peek_ += copied;
    // After a rewind the next Peek starts at the first unread byte again; otherwise it goes on
    // behind this one.
    if (rewind)
        peek_ = position_;
    if (count)
        *count = copied;
    if (address)
        *address = sourceAddress_;
    if (port)
        *port = sourcePort_;
    if (copied == size)
        return Result::Ok;
    // The error shows when no byte could be copied; a short copy is PartialRead.
    if (copied == 0 && buffered < 0)
        return buffered == Result::EndOfData ? Result::EndOfData : buffered;
    return Result::PartialRead;
}

// Without rewind the peeked bytes become read: they are added to total_ and the next read starts
// behind them.
ResultCode SocketStream::EndPeek(int32_t rewind)
{
    ObjectLock guard(lock());
    if (rewind) {
        peek_ = position_;
    } else {
        total_ += peek_ - position_;
        position_ = peek_;
    }
    return Result::Ok;
}

ResultCode SocketStream::ResetTotal()
{
    ObjectLock guard(lock());
    total_ = 0;
    return Result::Ok;
}

int32_t SocketStream::GetTotal()
{
    ObjectLock guard(lock());
    return total_;
}

ResultCode SocketStream::Available(int32_t* count, int32_t noWait)
{
    ObjectLock guard(lock());
    if (!socket_)
        return Result::Failed;
    // Without a count to fill in, buffered bytes are answer enough and the socket is not polled.
    if (!count && BufferedLocked() > 0)
        return NetResult::DataReady;
    int32_t waiting = 0;
    const ResultCode result = socket_->Poll(&waiting, noWait);
    const int32_t total = std::max(waiting, 0) + BufferedLocked();
    if (count)
        *count = total;
    // Unread bytes outrank the poll result, so a closed connection is reported after the buffer
    // has been read out.
    return total > 0 ? NetResult::DataReady : result;
}

ResultCode SocketStream::SetReadAheadSize(int32_t size)
{
    ObjectLock guard(lock());
    readAheadSize_ = size;
    return Result::Ok;
}

ResultCode SocketStream::SetReadAhead(int32_t size)
{
    ObjectLock guard(lock());
    // A size below 1 switches read-ahead off and keeps the old size. SetReadAheadSize changes the
    // size without switching.
    readAhead_ = size > 0;
    if (size > 0)
        readAheadSize_ = size;
    return Result::Ok;
}

// Above 0, writes just collect in pending_; otherwise they go to the socket directly. The change
// itself sends nothing that is already pending.
ResultCode SocketStream::SetWriteThreshold(int32_t threshold, int32_t unused)
{
    ObjectLock guard(lock());
    threshold_ = threshold;
    thresholdExtra_ = unused;
    return Result::Ok;
}

int32_t SocketStream::PendingWriteBytes()
{
    ObjectLock guard(lock());
    return pending_.size();
}

// With a threshold of 100 and 250 bytes pending, an unforced call sends 100 twice and keeps 50,
// while a forced one sends the 50 too, if the socket takes them. Ok can leave bytes behind;
// PendingWriteBytes tells whether it did.
ResultCode SocketStream::SendPendingLocked(bool forced)
{
    if (!socket_)
        return Result::Failed;
    while (pending_.size() > 0) {
        int32_t chunk = pending_.size();
        if (threshold_ > 0) {
            if (!forced && pending_.size() < threshold_)
                break;
            chunk = std::min(threshold_, pending_.size());
        } else {
            int32_t writable = 0;
            if (const ResultCode result = socket_->WaitWritable(&writable); result < 0)
                return result;
        }
        int32_t sent = 0;
        const ResultCode result = socket_->Send(pending_.data(), chunk, &sent);
        if (result < 0)
            return result;
        sent = std::clamp(sent, 0, chunk);
        pending_.Erase(0, sent);
        // A socket that takes nothing now is asked again by the next call, not in a busy loop.
        if (sent == 0)
            break;
    }
    return Result::Ok;
}

void SocketStream::KeepPendingLocked(const uint8_t* data, int32_t length)
{
    if (length > 0)
        pending_.Append(data, length);
}

// Ok means that the stream has taken the data over, not that it was sent, so the caller must not
// write it again. The reliable flag matters to a message socket alone.
ResultCode SocketStream::WriteLocked(const void* data, int32_t length, int32_t reliable)
{
    if (!socket_)
        return Result::NotConfigured;
    if (length < 0 || (length > 0 && !data))
        return Result::InvalidArgument;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (threshold_ > 0) {
        if (length > 0 && !pending_.Append(bytes, length))
            return Result::Failed;
        lastWrite_ = length;
        return Result::Ok;
    }
    // Older bytes are offered to the socket before the new ones.
    ResultCode result = SendPendingLocked(true);
    int32_t sent = 0;
    if (result >= 0 && length > 0) {
        int32_t writable = 0;
        result = socket_->WaitWritable(&writable);
        if (result >= 0 && messageSocket_) {
            result = messageSocket_->SendMessage(bytes, length, reliable);
            // A message goes as a whole, so it counts as sent completely or not at all.
            sent = result >= 0 ? length : 0;
        } else if (result >= 0) {
            result = socket_->Send(bytes, length, &sent);
        }
        sent = std::clamp(sent, 0, length);
        // Of 100 bytes with 60 sent, the last 40 wait in pending_ for a later write or flush.
        if (result >= 0)
            KeepPendingLocked(bytes + sent, length - sent);
    }
    // A socket without room is no failure here: what it did not take is kept.
    if (result == Result::TimedOut) {
        KeepPendingLocked(bytes + sent, length - sent);
        result = Result::Ok;
    }
    if (result < 0)
        return result;
    lastWrite_ = length;
    return Result::Ok;
}

ResultCode SocketStream::Write(const void* data, int32_t length, int32_t reliable)
{
    ObjectLock guard(lock());
    return WriteLocked(data, length, reliable);
}

ResultCode SocketStream::CanWriteLocked()
{
    if (!socket_)
        return Result::NotConfigured;
    // Sending full chunks first may make the room that is being asked for.
    if (const ResultCode result = SendPendingLocked(false); result < 0)
        return result;
    // The limit is two thresholds: with 1000, 1999 pending bytes still give Ok and 2000 give
    // TimedOut. The product is 64-bit so that a large threshold does not overflow it.
    if (threshold_ > 0 && !messageSocket_)
        return pending_.size() >= 2 * static_cast<int64_t>(threshold_) ? Result::TimedOut : Result::Ok;
    int32_t writable = 0;
    return socket_->WaitWritable(&writable);
}

ResultCode SocketStream::CanWrite()
{
    ObjectLock guard(lock());
    return CanWriteLocked();
}

// Waits for room, writes and pushes out, one chunk after the other; a chunk below 1 means the
// whole length. The time limit starts anew for each chunk and covers its three steps together. A
// negative limit waits without end.
ResultCode SocketStream::WriteAll(const void* data, int32_t length, int32_t timeoutMs, int32_t chunk)
{
    if (length < 0 || (length > 0 && !data))
        return Result::InvalidArgument;
    if (chunk < 1)
        chunk = std::max(length, 1);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Converts milliseconds to ticks of 100 ns: 250 ms are 2,500,000 ticks.
    const Ticks timeout = static_cast<Ticks>(timeoutMs) * 10'000;
    for (int32_t offset = 0; offset < length; offset += chunk) {
        const int32_t size = std::min(chunk, length - offset);
        Stopwatch watch;
        watch.Start();
        // Each step repeats while the socket is not ready, one millisecond apart.
        auto retry = [&](auto step) {
            // A step takes the lock for itself and gives it back before the sleep, so other
            // threads can use the stream in between.
            ResultCode result;
            while ((result = step()) == Result::TimedOut) {
                if (timeoutMs >= 0 && watch.Expired(timeout))
                    return Result::TimedOut;
                if (services())
                    services()->Sleep(1);
            }
            return result;
        };
        ResultCode result = retry([&] { return CanWrite(); });
        if (result >= 0)
            result = retry([&] { return static_cast<OutputStreamInterface*>(this)->Write(bytes + offset, size); });
        if (result >= 0) {
            // The write may have left the chunk in pending_. Forcing sends it even when it is
            // shorter than the threshold.
            result = retry([&] {
                ObjectLock guard(lock());
                return SendPendingLocked(true);
            });
        }
        if (result < 0)
            return result;
    }
    const ResultCode flushed = Flush();
    return flushed == 1 ? Result::Ok : flushed;
}

// Answers 1 when the socket has a flush of its own that answered 1, otherwise the result of
// sending pending_.
ResultCode SocketStream::Flush()
{
    QuellarPtr<FlushInterface> target;
    ResultCode result;
    {
        ObjectLock guard(lock());
        if (!socket_)
            return Result::Failed;
        result = SendPendingLocked(true);
        if (result == Result::Ok)
            target = QueryAs<FlushInterface>(socket_);
    }
    // Called without the lock; target holds its own reference in case SetSocket swaps the socket
    // meanwhile.
    if (target && target->Flush() == 1)
        return 1;
    return result;
}

int32_t SocketStream::GetAvailable()
{
    int32_t count = 0;
    Available(&count, 1);
    return count;
}

// Tells whether the stream ends before count more bytes. With 3 bytes left on a closed connection,
// a count of 1 gives 0 and a count of 4 gives 1. Asking may receive data, which stays buffered for
// the next read.
int32_t SocketStream::IsEnd(int32_t count)
{
    ObjectLock guard(lock());
    if (!socket_)
        return 1;
    return BufferLocked(count) == Result::EndOfData ? 1 : 0;
}

// Gives a pointer instead of a copy, starting at position_ and leaving peek_ alone. It points into
// readBuffer_, so it must not be used after a later call that receives, compacts or resets the
// buffer.
ResultCode SocketStream::Peek(int32_t size, int32_t* count, uint8_t** pointer, int32_t)
{
    if (count)
        *count = 0;
    if (pointer)
        *pointer = nullptr;
    ObjectLock guard(lock());
    if (!socket_ || size < 0)
        return Result::Failed;
    const ResultCode result = BufferLocked(size);
    if (count)
        *count = std::min(std::max(size, 0), BufferedLocked());
    if (pointer)
        *pointer = readBuffer_.data() ? readBuffer_.data() + position_ : nullptr;
    return BufferedLocked() >= size ? Result::Ok : result;
}

} // namespace quellar
