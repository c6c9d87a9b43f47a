#include "net/rudp/RudpReliableLink.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "os/Clocks.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

constexpr uint32_t kReliableFlag = 0x80000000u;
constexpr uint32_t kNumberMask = 0x7FFFFFFFu;
constexpr int32_t kAckFixedSize = 17;
constexpr int32_t kAckMaxOffset = 255;
constexpr int32_t kJobPriority = 4;
constexpr int32_t kStartWindow = 30;
constexpr int32_t kMinWindow = 4;
constexpr Ticks kStartWorld = 5'000'000;
constexpr Ticks kMaxWorld = 30'000'000;
constexpr Ticks kResendSlack = 2'500'000;
// How soon what arrived is reported at the latest.
constexpr Ticks kQuickAckDelay = 200'000;
// Resend timer after the first round-trip sample, as TCP's (RFC 6298): the smoothed round trip
// plus four times its variation, at least the clock granularity, within these bounds.
constexpr Ticks kTimerGranularity = 100'000;
constexpr Ticks kShortestResendTimer = 2'000'000;
constexpr Ticks kLongestResendTimer = 30'000'000;
// Each time-out resend of a message doubles its timer, up to this many times: loss here is mostly
// not congestion, and the pace already follows the rate the peer takes.
constexpr uint8_t kMostBackoffs = 2;
// The pace follows twice the rate the peer acknowledged over the last round trip (at least this
// often), so that it grows as fast as the peer takes the data and never falls below the least.
// A window much longer than a short round trip would hold a fresh link to its starting pace for
// most of a burst: on loopback and LANs the pace must double within milliseconds, as TCP's
// slow start does every round trip.
constexpr Ticks kShortestPaceWindow = 20'000;
constexpr int64_t kLeastPace = 20'000;
constexpr int64_t kMostPace = 2'000'000;
// Received bytes a link holds at most (out of order, or delivered and not read yet): past this it
// takes no further data, which the peer then resends once the reader made room.
constexpr int64_t kMostHeldBytes = 64 * 1024 * 1024;
// Message buffers kept for reuse beyond what is in flight.
constexpr size_t kFreeLimit = 64;
constexpr size_t kLargestKept = kLargestSpare;
// Datagrams a link keeps offered while another thread holds it: past this the reader waits for the
// holder, which is no worse than before offering existed, rather than buffer without bound.
constexpr size_t kMostOffered = 4096;
constexpr size_t kOfferedFreeLimit = 256;
// Bytes in flight (sent, not acknowledged) above which no further message may start: twice what
// the peer took in the shortest round trip, within these bounds; one message of any size still
// may start, so that the largest gets through. More would only wait in queues on the way (ours,
// a relay's, the peer's socket buffer, which a burst overflows) and lengthen every delivery. The
// least is what a loopback or LAN link needs, whose round trip is shorter than the scheduler's
// delays: the connections of a listener share one receive buffer, which a few thousand datagrams
// fill, and a reader kept from running for a moment must not find it overflowed.
constexpr int64_t kLeastInFlight = 512 * 1024;
constexpr int64_t kMostInFlight = 4 * 1024 * 1024;

// Bits 30-0 of a word, with the invalid number standing for "none".
int32_t NumberOrNone(uint32_t word)
{
    const uint32_t number = word & kNumberMask;
    return number == kNumberMask ? -1 : static_cast<int32_t>(number);
}

// The missing offsets an acknowledgement record of `length` bytes really holds, whatever count it
// claims.
int32_t HeldOffsets(const uint8_t* record, int32_t length)
{
    return std::min<int32_t>(record[9], length - kAckFixedSize);
}

// Calls `judge(index, lacking)` for each of the `count` pieces of `size` bytes that `told` tells
// about: it lists the lacking ranges lowest first; past the last one listed, when the list was cut
// short, it tells nothing, and a list out of order tells nothing at all.
template<typename Judge>
void JudgePieces(const RudpLacking& told, int32_t size, size_t count, Judge judge)
{
    int64_t listed = 0;
    int64_t end = 0;
    for (const auto& [offset, length] : told.ranges) {
        if (offset < end || length < 1)
            return;
        listed += length;
        end = static_cast<int64_t>(offset) + length;
    }
    const int64_t known = listed == told.bytes ? told.total : end;
    size_t range = 0;
    for (size_t index = 0; index < count; ++index) {
        const int64_t from = static_cast<int64_t>(index) * size;
        const int64_t to = std::min<int64_t>(from + size, told.total);
        if (to > known)
            return;
        while (range < told.ranges.size()
            && static_cast<int64_t>(told.ranges[range].first) + told.ranges[range].second <= from)
            ++range;
        judge(index, range < told.ranges.size() && told.ranges[range].first < to);
    }
}

void ConfigureMeter(ThroughputMeter& meter)
{
    meter.SetUseClock(true);
    meter.SetReportEarly(true);
}

} // namespace

class RudpReliableLink::Hold {
public:
    explicit Hold(RudpReliableLink& link)
        : link_(link)
    {
        link_.lock_.Lock();
    }
    ~Hold() { link_.Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    RudpReliableLink& link_;
};

RudpReliableLink::RudpReliableLink(const RudpConfig& config, WorkerPoolInterface* pool)
    : channel_(std::make_unique<RudpMessageChannel>(config))
    , signal_(config.signal)
    , pool_(pool)
    , window_(config.FixedWindow != 0 ? config.FixedWindow : kStartWindow)
    , world_(config.FixedRoundTripMs != 0 ? static_cast<Ticks>(config.FixedRoundTripMs) * kTicksPerMs : kStartWorld)
    , stallTicks_(static_cast<Ticks>(config.StallTimeoutMs) * kTicksPerMs)
    , fixedWindow_(config.FixedWindow)
    , fixedRoundTripMs_(config.FixedRoundTripMs)
    , ackRepeatTicks_(static_cast<Ticks>(config.parameters[RudpSessionParameters::AckRepeatMs]) * kTicksPerMs)
    , ackDelayTicks_(static_cast<Ticks>(config.parameters[RudpSessionParameters::AckDelayMs]) * kTicksPerMs)
{
    ConfigureMeter(resendMeter_);
    ConfigureMeter(timeoutMeter_);
    ConfigureMeter(ackedMeter_);
    if (pool_) {
        pool_->AddClient(this);
        return;
    }
    thread_ = Create<SimpleThreadOnThread>();
    if (thread_) {
        thread_->SetPriority(kJobPriority);
        thread_->Start(this, "RUDP Sample");
    }
}

RudpReliableLink::~RudpReliableLink()
{
    // The job must have left before the channel goes; neither wait may find the lock taken.
    QuellarPtr<SimpleThreadOnThread> thread;
    {
        ScopedLock guard(lock_);
        thread = std::move(thread_);
    }
    if (pool_) {
        pool_->StopClient(this);
        pool_->RemoveClient(this);
    }
    thread = nullptr;
}

Ticks RudpReliableLink::Now() const
{
    // Finer than the kernel clock's millisecond: a round trip on loopback or a LAN takes less, and
    // the timers and the in-flight limit follow the measured round trip.
    return os::PreciseTicks();
}

RudpReliableLink::Buffer RudpReliableLink::TakeBuffer(size_t wanted)
{
    if (free_.empty())
        return {};
    // Growing a buffer costs the copy and the fresh pages that reusing one is for: the smallest
    // spare that holds `wanted`, else the largest.
    auto best = free_.begin();
    for (auto spare = free_.begin(); spare != free_.end(); ++spare) {
        const bool fits = spare->capacity() >= wanted;
        const bool bestFits = best->capacity() >= wanted;
        if (fits ? !bestFits || spare->capacity() < best->capacity() : !bestFits && spare->capacity() > best->capacity())
            best = spare;
    }
    Buffer buffer = std::move(*best);
    *best = std::move(free_.back());
    free_.pop_back();
    buffer.clear();
    return buffer;
}

void RudpReliableLink::Recycle(Buffer&& buffer)
{
    if (free_.size() < kFreeLimit && buffer.capacity() <= kLargestKept)
        free_.push_back(std::move(buffer));
}

ResultCode RudpReliableLink::SendMessage(const void* data, int32_t length, bool reliable)
{
    // The message's datagrams leave once the link is let go: a reader thread finding the link
    // held meanwhile would hand its arrivals over to this thread, which waits on the system
    // calls, instead of taking them in itself.
    const auto gather = channel_->Gather();
    Hold guard(*this);
    if (!data || length < 1)
        return Result::Failed;
    if (length > kMaxPayload)
        return Result::InvalidArgument;
    if (nextNumber_ > kLastNumber || failed_)
        return NetResult::Reset;
    uint8_t header[kHeaderSize];
    StoreLE32(header, (static_cast<uint32_t>(nextNumber_) & kNumberMask) | (reliable ? kReliableFlag : 0));
    StoreLE32(header + 4, static_cast<uint32_t>(lastReliableSent_) & kNumberMask);
    // Filled by copying, not zeroed first: a message is up to megabytes.
    Buffer message = TakeBuffer(static_cast<size_t>(length) + kHeaderSize);
    message.reserve(SpareSize(length + kHeaderSize));
    AppendBytes(message, header, kHeaderSize);
    AppendBytes(message, data, static_cast<size_t>(length));
    // Without parity a long message leaves in pieces from its first transmission on: the peer
    // then keeps what arrived of it, and a resend has only the lost pieces to bring, not all of
    // them at once. With parity the data stays in plain chunks: a piece's description follows
    // its terminating chunk header, and a datagram cut short inside it would still look whole to
    // the peer, whose parity sum would then rebuild a lost neighbour wrongly.
    placed_.clear();
    const ResultCode sent = channel_->HasParity()
        ? channel_->SendMessage(message.data(), static_cast<int32_t>(message.size()), RudpChannel::kPrimary)
        : channel_->SendPieces(message.data(), static_cast<int32_t>(message.size()), RudpChannel::kPrimary, 0,
            nullptr, &placed_);
    if (sent < 0) {
        Recycle(std::move(message));
        return sent;
    }
    const Ticks now = Now();
    if (sent_.empty())
        lastProgress_.Start();
    const auto size = static_cast<int64_t>(message.size());
    bytesInFlight_ += size;
    sent_.push_back({nextNumber_, reliable, std::move(message), now, now, 0, false, channel_->Ticket(RudpChannel::kPrimary),
        RudpChannel::kPrimary, {}, -1, size, 0, 0, {}, false, 0, 0});
    NotePlaced(sent_.back(), RudpChannel::kPrimary, placed_);
    if (reliable)
        lastReliableSent_ = nextNumber_;
    ++nextNumber_;
    return Result::Ok;
}

ResultCode RudpReliableLink::CanWrite(int32_t* amount)
{
    if (amount)
        *amount = 0;
    Hold guard(*this);
    if (const ResultCode engine = channel_->CanSend(); engine < 0)
        return engine;
    if (nextNumber_ > kLastNumber || failed_)
        return NetResult::Reset;
    bool blocked = bytesInFlight_ >= InFlightLimitLocked();
    if (lastReliableSent_ > 0) {
        const int32_t window = WindowLocked();
        blocked = blocked || window <= static_cast<int32_t>(sent_.size())
            || static_cast<int64_t>(lastReliableSent_) - peerInOrder_ > 3 * static_cast<int64_t>(window);
    }
    if (blocked) {
        // No further message comes to fill the partly filled datagram: waiting for the flush
        // timer would only hold back the end of the last message, and with it its report.
        channel_->CloseDatagram(true, RudpChannel::kPrimary);
        return Result::TimedOut;
    }
    if (amount)
        *amount = 0x7FFFFFFF;
    return Result::Ok;
}

ResultCode RudpReliableLink::PeekMessage(int32_t* length, int32_t* skipped)
{
    Hold guard(*this);
    if (received_.empty())
        return Result::NotReady;
    if (length)
        *length = static_cast<int32_t>(received_.front().message.size()) - kHeaderSize;
    if (skipped)
        *skipped = received_.front().skipped;
    return Result::Ok;
}

ResultCode RudpReliableLink::TakeMessage(void* destination, int32_t room, int32_t* length, int32_t* skipped)
{
    Hold guard(*this);
    int32_t size = 0;
    const ResultCode peeked = PeekMessage(&size, skipped);
    if (length)
        *length = size;
    if (peeked != Result::Ok)
        return peeked;
    if (size > room || (size > 0 && !destination))
        return Result::EndOfEnumeration;
    Buffer& message = received_.front().message;
    if (size > 0)
        std::memcpy(destination, message.data() + kHeaderSize, static_cast<size_t>(size));
    heldBytes_ -= static_cast<int64_t>(message.size());
    Recycle(std::move(message));
    received_.pop_front();
    return Result::Ok;
}

ResultCode RudpReliableLink::Receive(const uint8_t* data, int32_t length, uint32_t address, int32_t port, int32_t* loss)
{
    Hold guard(*this);
    return ReceiveLocked(data, length, address, port, loss);
}

ResultCode RudpReliableLink::ReceiveLocked(
    const uint8_t* data, int32_t length, uint32_t address, int32_t port, int32_t* loss)
{
    const ResultCode result = channel_->Receive(data, length, address, port, *this, loss);
    if (reportSoon_)
        SendAckIfDue();
    return result;
}

ResultCode RudpReliableLink::Offer(const uint8_t* data, int32_t length, uint32_t address, int32_t port, int32_t* loss)
{
    *loss += offeredLoss_.exchange(0, std::memory_order_relaxed);
    if (!lock_.TryLock()) {
        {
            std::lock_guard guard(offeredLock_);
            if (offered_.size() < kMostOffered) {
                Buffer copy;
                if (!offeredFree_.empty()) {
                    copy = std::move(offeredFree_.back());
                    offeredFree_.pop_back();
                }
                copy.clear();
                AppendBytes(copy, data, static_cast<size_t>(length));
                offered_.push_back({std::move(copy), address, port});
                data = nullptr;
            }
        }
        if (!data) {
            // The holder may have let go before the datagram was in: then nobody else takes it in.
            if (lock_.TryLock())
                Release();
            return RudpReceived::Data;
        }
        lock_.Lock();
    }
    // What was offered before came first.
    TakeOfferedLocked();
    const ResultCode result = ReceiveLocked(data, length, address, port, loss);
    Release();
    return result;
}

bool RudpReliableLink::Offered()
{
    std::lock_guard guard(offeredLock_);
    return !offered_.empty();
}

void RudpReliableLink::TakeOfferedLocked()
{
    {
        std::lock_guard guard(offeredLock_);
        taking_.swap(offered_);
    }
    if (taking_.empty())
        return;
    int32_t loss = 0;
    for (Arrival& arrival : taking_) {
        ReceiveLocked(arrival.datagram.data(), static_cast<int32_t>(arrival.datagram.size()), arrival.address,
            arrival.port, &loss);
    }
    if (loss > 0)
        offeredLoss_.fetch_add(loss, std::memory_order_relaxed);
    std::lock_guard guard(offeredLock_);
    for (Arrival& arrival : taking_) {
        if (offeredFree_.size() < kOfferedFreeLimit)
            offeredFree_.push_back(std::move(arrival.datagram));
    }
    taking_.clear();
}

void RudpReliableLink::Release()
{
    if (lock_.recursion() > 1) {
        lock_.Unlock();
        return;
    }
    for (;;) {
        TakeOfferedLocked();
        lock_.Unlock();
        // A datagram offered between the last look and the unlock found the lock taken: whoever
        // looks after the unlock takes it in. Offering looks too; either finds the other's work.
        if (!Offered() || !lock_.TryLock())
            return;
    }
}

ResultCode RudpReliableLink::SendRecord(const uint8_t* record, int32_t length)
{
    Hold guard(*this);
    return channel_->QueueRecord(record, length);
}

ResultCode RudpReliableLink::FlushNow()
{
    Hold guard(*this);
    const ResultCode flushed = channel_->FlushNow(RudpChannel::kPrimary);
    NoteDepartures(Now());
    return flushed;
}

void RudpReliableLink::StartSending()
{
    Hold guard(*this);
    channel_->StartSending();
}

void RudpReliableLink::StartWriter()
{
    Hold guard(*this);
    channel_->StartWriter();
}

void RudpReliableLink::SetParameters(const RudpSessionParameters& parameters)
{
    Hold guard(*this);
    channel_->SetParameters(parameters);
}

bool RudpReliableLink::Failed()
{
    Hold guard(*this);
    return failed_;
}

int32_t RudpReliableLink::ReceivedCount()
{
    Hold guard(*this);
    return static_cast<int32_t>(received_.size());
}

int32_t RudpReliableLink::PendingCount()
{
    Hold guard(*this);
    return static_cast<int32_t>(pending_.size());
}

int32_t RudpReliableLink::WaitingCount()
{
    Hold guard(*this);
    return channel_->WaitingCount();
}

void RudpReliableLink::OnMessage(Buffer& message, bool, int32_t)
{
    const uint8_t* data = message.data();
    const auto length = static_cast<int32_t>(message.size());
    if (length < kHeaderSize || (LoadLE32(data) & kNumberMask) == kNumberMask)
        return;
    // Datagrams carry no checksum: what no peer writes is a damaged header, dropped as a peer drops
    // a chunk it cannot place, before it acknowledges messages that never arrived or holds back
    // the messages behind one for a predecessor that was never sent.
    if (LoadLE32(data + 4) & kReliableFlag) {
        if (Readable(data, length))
            OnAcknowledgement(data, length);
    } else {
        const uint32_t number = LoadLE32(data) & kNumberMask;
        const uint32_t previous = LoadLE32(data + 4) & kNumberMask;
        if (number == 0 ? previous == 0 : previous < number)
            OnData(message);
    }
    JobLocked();
}

void RudpReliableLink::OnIncomplete(uint32_t number)
{
    const int32_t heard = NumberOrNone(number);
    // As far as messages are kept for later, no further: the number comes from the network.
    if (heard - static_cast<int64_t>(lastDelivered_) <= kPendingSpan)
        heardOf_ = std::max(heardOf_, heard);
    reportSoon_ = true;
}

void RudpReliableLink::OnPieceArrived(uint32_t)
{
    // A long message on a slow path goes on arriving long before it is whole.
    lastProgress_.Start();
    piecesSinceAck_ = true;
}

void RudpReliableLink::OnLacking(const RudpLacking& lacking)
{
    reportLacking_.push_back(lacking);
}

void RudpReliableLink::OnLackingListed()
{
    reportListed_ = true;
}

void RudpReliableLink::OnArrived(const RudpArrived& arrived)
{
    reportArrived_ = arrived;
}

void RudpReliableLink::NoteArrived(Sent& entry, Ticks now)
{
    if (reportArrived_.bytes <= entry.arrived || NumberOrNone(reportArrived_.number) != entry.number
        || reportArrived_.bytes >= static_cast<int32_t>(entry.message.size()))
        return;
    // With parity a long message travels in plain chunks, which the peer cannot keep apart from
    // the message: what arrived of it in order is its progress, and restarts the resend timer as
    // lacking bytes that shrink do.
    entry.arrived = reportArrived_.bytes;
    lastProgress_.Start();
    if (entry.ticket == 0)
        entry.lastSend = now;
}

const RudpLacking* RudpReliableLink::FindTold(const Sent& entry) const
{
    const auto told = std::find_if(reportLacking_.begin(), reportLacking_.end(), [&](const RudpLacking& lacking) {
        return NumberOrNone(lacking.number) == entry.number && lacking.total == static_cast<int32_t>(entry.message.size());
    });
    return told == reportLacking_.end() ? nullptr : &*told;
}

void RudpReliableLink::NotePlaced(Sent& entry, int32_t channel, const RudpMessageChannel::Placed& placed)
{
    const auto place = [channel](Piece& piece, uint64_t ticket) {
        piece.doubtful = piece.ticket != 0 && !piece.lost;
        piece.ticket = ticket;
        piece.channel = channel;
        piece.lost = false;
    };
    const int32_t size = channel_->PieceSize();
    const auto total = static_cast<int64_t>(entry.message.size());
    const size_t count = size > 0 ? static_cast<size_t>((total + size - 1) / size) : 0;
    const bool fits = !placed.empty() && size > 0 && (entry.pieceSize == size || entry.pieces.empty())
        && std::all_of(placed.begin(), placed.end(), [&](const auto& piece) {
               return piece.first % size == 0 && static_cast<size_t>(piece.first / size) < count;
           });
    if (!fits) {
        // Left whole (or cut otherwise than before): one piece, which earlier copies of any part
        // may still be on their way to complete.
        const bool earlier = !entry.pieces.empty()
            && (entry.pieceSize != 0 || !entry.pieces.front().lost);
        entry.pieceSize = 0;
        entry.pieces.resize(1);
        place(entry.pieces.front(), channel_->Ticket(channel));
        entry.pieces.front().doubtful = earlier;
        return;
    }
    if (entry.pieces.empty()) {
        entry.pieceSize = size;
        entry.pieces.resize(count);
    }
    for (const auto& [offset, ticket] : placed)
        place(entry.pieces[static_cast<size_t>(offset / size)], ticket);
}

void RudpReliableLink::NoteConfirmed(Sent& entry, const RudpLacking* told, uint64_t* confirmed)
{
    if (!entry.reliable)
        return;
    const auto take = [confirmed](Piece& piece) {
        if (piece.arrived)
            return;
        piece.arrived = true;
        if (!piece.doubtful && piece.ticket != 0)
            confirmed[piece.channel] = std::max(confirmed[piece.channel], piece.ticket);
    };
    if (!told) {
        for (Piece& piece : entry.pieces)
            take(piece);
        return;
    }
    const int32_t size = entry.pieceSize > 0 ? entry.pieceSize : told->total;
    JudgePieces(*told, size, entry.pieces.size(), [&](size_t index, bool lacking) {
        if (!lacking)
            take(entry.pieces[index]);
    });
}

void RudpReliableLink::NoteLost(Sent& entry, const RudpLacking* told, const uint64_t* confirmed)
{
    const auto judge = [&](Piece& piece, bool lacking) {
        if (!lacking)
            return;
        // Held once and dropped since by the peer: that shows no order.
        piece.arrived = false;
        if (piece.ticket != 0 && piece.ticket < confirmed[piece.channel]) {
            piece.lost = true;
            entry.sure = true;
            entry.missing = true;
        }
    };
    if (!told) {
        for (Piece& piece : entry.pieces)
            judge(piece, true);
        return;
    }
    const int32_t size = entry.pieceSize > 0 ? entry.pieceSize : told->total;
    JudgePieces(*told, size, entry.pieces.size(), [&](size_t index, bool lacking) { judge(entry.pieces[index], lacking); });
}

void RudpReliableLink::NoteLacking(Sent& entry, bool named, Ticks now, const uint64_t* confirmed)
{
    const RudpLacking* told = FindTold(entry);
    if (!entry.reliable)
        return;
    if (!told) {
        // The peer holds nothing of it (any more): a resend brings the whole of it. Blocks come
        // lowest number first, so a message beyond the last one named, when the room ran out
        // before the list did, keeps what an earlier report said.
        const bool unsaid = !reportListed_
            && (reportLacking_.empty() || entry.number > NumberOrNone(reportLacking_.back().number));
        if (named && !(unsaid && entry.lackingBytes >= 0)) {
            entry.lacking.clear();
            entry.lackingBytes = -1;
            NoteLost(entry, nullptr, confirmed);
        }
        return;
    }
    NoteLost(entry, told, confirmed);
    // As a gap seen in the peer's report makes TCP resend at once, bytes still lacking a round
    // trip after the transmission left are lost: no need to wait for the resend timer, which a
    // message whose last pieces were lost would otherwise need.
    if (told->bytes > 0 && entry.ticket == 0 && now - entry.lastSend > RepeatWaitLocked())
        entry.missing = true;
    if (entry.lackingBytes < 0 || told->bytes < entry.lackingBytes) {
        // The message advances at the peer: that is progress, and as TCP restarts its timer on
        // an acknowledgement of new data, the resend timer starts again.
        lastProgress_.Start();
        if (entry.ticket == 0)
            entry.lastSend = now;
    }
    entry.lacking = told->ranges;
    entry.lackingBytes = told->bytes;
    // What the peer holds is no longer on the way: only what it lacks counts in flight, as TCP
    // counts selectively acknowledged bytes out of its pipe.
    const int64_t inFlight = std::min(entry.inFlight, told->bytes);
    bytesInFlight_ -= entry.inFlight - inFlight;
    entry.inFlight = inFlight;
}

bool RudpReliableLink::Readable(const uint8_t* data, int32_t length) const
{
    // The peer's in-order point is a message we sent.
    if (NumberOrNone(LoadLE32(data + 4)) >= nextNumber_)
        return false;
    if (length < kAckFixedSize)
        return true;
    // A count smaller than the offsets that follow would claim that messages named missing
    // arrived; the offsets rise within the span.
    if (length - kAckFixedSize > data[9])
        return false;
    int32_t last = 0;
    for (int32_t i = 0; i < HeldOffsets(data, length); ++i) {
        const int32_t offset = data[10 + i];
        if (offset <= last || offset > data[8])
            return false;
        last = offset;
    }
    return true;
}

void RudpReliableLink::OnAcknowledgement(const uint8_t* data, int32_t length)
{
    // Numbers from the network: sums are taken in 64 bits, never in the 31 bits they arrive in.
    const int64_t point = NumberOrNone(LoadLE32(data + 4));
    int32_t span = 0;
    uint8_t map[kAckMaxOffset + 2] = {};
    if (length >= kAckFixedSize) {
        span = data[8];
        std::fill(map, map + span + 1, 1);
        for (int32_t i = 0; i < HeldOffsets(data, length); ++i)
            map[data[10 + i]] = 0;
    }
    peerInOrder_ = std::max<int64_t>(peerInOrder_, point);
    peerWaiting_ = std::max<int64_t>(peerWaiting_, point + span);

    const Ticks now = Now();
    NoteDepartures(now);
    const auto acknowledges = [&](const Sent& entry) {
        const int64_t distance = static_cast<int64_t>(entry.number) - point;
        return distance <= 0 || (distance <= span && map[distance]);
    };
    // First the latest datagram of each channel the report shows arrived, then what left before it
    // and is still lacking.
    uint64_t confirmed[RudpChannel::kCount] = {};
    for (Sent& entry : sent_) {
        if (acknowledges(entry))
            NoteConfirmed(entry, nullptr, confirmed);
        else if (const RudpLacking* told = FindTold(entry))
            NoteConfirmed(entry, told, confirmed);
    }
    Ticks sample = -1;
    for (auto entry = sent_.begin(); entry != sent_.end();) {
        const int64_t distance = static_cast<int64_t>(entry->number) - point;
        const bool acknowledged = acknowledges(*entry);
        bool named = false;
        if (!acknowledged && distance <= span && entry->reliable)
            entry->missing = named = true;
        if (!acknowledged) {
            NoteArrived(*entry, now);
            NoteLacking(*entry, named, now, confirmed);
            ++entry;
            continue;
        }
        ackedMeter_.Add(static_cast<int32_t>(entry->message.size()), false, NoMediaTime);
        // A departure noticed only now has no time of its own to measure from.
        // Nor does a message resent: unless every resend brought only pieces known lost, the
        // report may answer an earlier copy (Karn's rule). Under heavy loss few messages go once.
        if (entry->reliable && entry->ticket == 0) {
            const Ticks left = entry->resends == 0 ? entry->firstSend : entry->departed;
            const bool certain = entry->resends == 0
                || std::none_of(entry->pieces.begin(), entry->pieces.end(), [](const Piece& piece) { return piece.doubtful; });
            if (certain && left != now)
                sample = std::max(sample, now - left);
        }
        bytesInFlight_ -= entry->inFlight;
        ackedBytes_ += static_cast<int64_t>(entry->message.size());
        Recycle(std::move(entry->message));
        entry = sent_.erase(entry);
        lastProgress_.Start();
    }
    reportLacking_.clear();
    reportListed_ = false;
    reportArrived_ = {};
    if (sample >= 0)
        TakeRoundTripSample(sample);
    RecomputeWindow();
}

void RudpReliableLink::TakeRoundTripSample(Ticks sample)
{
    sample = std::min(sample, kMaxWorld);
    if (variation_ < 0) {
        world_ = sample;
        variation_ = sample / 2;
    } else {
        const Ticks difference = world_ > sample ? world_ - sample : sample - world_;
        variation_ = (3 * variation_ + difference) / 4;
        world_ = std::min((7 * world_ + sample) / 8, kMaxWorld);
    }
    closest_ = closest_ < 0 ? sample : std::min(closest_, sample);
}

Ticks RudpReliableLink::RepeatWaitLocked() const
{
    // A report of a message sent recently may predate that transmission's arrival; once a round
    // trip (as long as lately, at least twice the shortest plus the report's delay) has passed
    // since then, what a report still lacks of it was lost.
    const Ticks timer = ResendTimerLocked();
    return closest_ < 0 ? timer : std::min(timer, std::max(2 * closest_ + kQuickAckDelay, world_));
}

Ticks RudpReliableLink::ResendTimerLocked() const
{
    if (fixedRoundTripMs_ != 0 || variation_ < 0) {
        const Ticks roundTrip = fixedRoundTripMs_ != 0 ? static_cast<Ticks>(fixedRoundTripMs_) * kTicksPerMs : world_;
        return roundTrip + roundTrip / 4 + kResendSlack;
    }
    return std::clamp(world_ + std::max(kTimerGranularity, 4 * variation_), kShortestResendTimer, kLongestResendTimer);
}

void RudpReliableLink::RecomputeWindow()
{
    int64_t rate = 0;
    for (const ThroughputMeter* meter : {&resendMeter_, &timeoutMeter_, &ackedMeter_}) {
        int32_t samples256 = 0;
        meter->GetRates(&samples256, nullptr, nullptr, false, nullptr);
        rate += samples256;
    }
    rate = std::max<int64_t>(rate, 768);
    const int64_t scaled = ((rate * 3 / 2) * 5'000'000) >> 24;
    const int64_t window = 1 + ((scaled * 429 + 32768) >> 16);
    window_ = static_cast<int32_t>(std::clamp<int64_t>(window, 10, 80));
}

void RudpReliableLink::NoteReliableWaiting()
{
    ackRepeat_.Start();
}

void RudpReliableLink::OnData(Buffer& message)
{
    ++dataSinceAck_;
    const auto length = static_cast<int64_t>(message.size());
    const uint32_t word0 = LoadLE32(message.data());
    const int32_t number = NumberOrNone(word0);
    if (number <= lastDelivered_ || number - static_cast<int64_t>(lastDelivered_) > kPendingSpan
        || pending_.count(number) > 0 || heldBytes_ + length > kMostHeldBytes)
        return;
    // Arriving out of order, or filling a gap, is what the peer's resends wait to hear.
    reportSoon_ = reportSoon_ || !pending_.empty();
    // The channel puts the next message together in the spare it gets back.
    Buffer kept = TakeBuffer(message.capacity());
    kept.swap(message);
    heldBytes_ += length;
    const auto placed = pending_.emplace(number, std::move(kept)).first;
    if (std::next(placed) == pending_.end()) {
        highestReceived_ = std::max(highestReceived_, number);
        if (word0 & kReliableFlag)
            NoteReliableWaiting();
    }
    DeliverInOrder();
    reportSoon_ = reportSoon_ || !pending_.empty();
}

void RudpReliableLink::DeliverInOrder()
{
    while (!pending_.empty()) {
        auto first = pending_.begin();
        const int32_t number = first->first;
        const uint32_t word0 = LoadLE32(first->second.data());
        const bool reliable = (word0 & kReliableFlag) != 0;
        const int32_t previousReliable = NumberOrNone(LoadLE32(first->second.data() + 4));
        if (previousReliable > inOrderPoint_ && !(inOrderPoint_ == -1 && number == 0)) {
            if (reliable)
                NoteReliableWaiting();
            return;
        }
        Buffer message = std::move(first->second);
        pending_.erase(first);
        lastProgress_.Start();
        if (number <= lastDelivered_) {
            heldBytes_ -= static_cast<int64_t>(message.size());
            Recycle(std::move(message));
            continue;
        }
        if (reliable) {
            inOrderPoint_ = number;
            NoteReliableWaiting();
        }
        received_.push_back({std::move(message), number - lastDelivered_ - 1});
        lastDelivered_ = number;
        // Also when another thread took the datagram in for the reader.
        if (signal_)
            signal_->Set();
    }
}

bool RudpReliableLink::SendAckIfDue()
{
    if (highestReceived_ == -1 && inOrderPoint_ == -1 && heardOf_ == -1 && !piecesSinceAck_)
        return false;
    bool fired = false;
    if (ackRepeat_.Expired(ackRepeatTicks_)) {
        ackRepeat_.Start();
        fired = true;
    }
    // News (whatever arrived since the last report, or a message still waiting for a missing
    // one, or a message held in part) is reported soon after the last report, every second
    // message at once: the peer's window and resends follow the reports, and a sender whose
    // window is smaller than a burst would otherwise wait for the delay each round. A message
    // whose last pieces were lost shows nothing new here: only the peer, from what a report
    // lacks a round trip after it sent that, can tell.
    const bool news = dataSinceAck_ > 0 || !pending_.empty() || heardOf_ > inOrderPoint_ || piecesSinceAck_
        || !lacking_.empty();
    if (news && ackDelay_.Expired(std::min(ackDelayTicks_, kQuickAckDelay)))
        fired = true;
    if (!fired && dataSinceAck_ < kAckEvery && !reportSoon_)
        return false;
    ackDelay_.Start();

    bool noted[kAckMaxOffset + 1] = {};
    int32_t span = 0;
    for (const auto& [number, message] : pending_) {
        const int64_t offset = static_cast<int64_t>(number) - inOrderPoint_;
        if (offset < 1 || offset > kAckMaxOffset || !(LoadLE32(message.data()) & kReliableFlag))
            continue;
        noted[offset] = true;
        span = std::max(span, static_cast<int32_t>(offset));
    }
    if (heardOf_ > inOrderPoint_)
        span = std::max(span, static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(heardOf_) - inOrderPoint_, kAckMaxOffset)));
    // What we lack of the messages held in part travels behind the record, where peers that do
    // not read it look no further.
    channel_->Lacking(lacking_);
    int32_t held = lacking_.empty() ? -1 : NumberOrNone(lacking_.front().number);
    if (RudpArrived arrived; channel_->Arrived(arrived))
        held = std::max(held, NumberOrNone(arrived.number));
    uint8_t record[kHeaderSize + 2 + kAckMaxOffset + 7] = {};
    // A message that arrived in part (in pieces, or in plain chunks so far) counts as received
    // here: a peer ignores a record whose first word is the invalid number, as it would be
    // before anything arrived whole.
    StoreLE32(record, static_cast<uint32_t>(std::max({highestReceived_, heardOf_, held})) & kNumberMask);
    StoreLE32(record + 4, (static_cast<uint32_t>(inOrderPoint_) & kNumberMask) | kReliableFlag);
    record[8] = static_cast<uint8_t>(span);
    int32_t count = 0;
    for (int32_t offset = 1; offset <= span; ++offset) {
        if (!noted[offset])
            record[10 + count++] = static_cast<uint8_t>(offset);
    }
    record[9] = static_cast<uint8_t>(count);
    channel_->SendMessage(record, count + kAckFixedSize, RudpChannel::kSecondary);
    dataSinceAck_ = 0;
    piecesSinceAck_ = false;
    reportSoon_ = false;
    channel_->CloseDatagram(RudpChannel::kSecondary, lacking_);
    return true;
}

void RudpReliableLink::Resend(Sent& entry, ThroughputMeter& meter)
{
    placed_.clear();
    if (channel_->PeerReadsPieces())
        ResendPieces(entry);
    else
        // Whole and from its start, as the first transmission: a peer that reads plain chunks
        // alone appends each channel's chunks in the order they come, so a resend that began
        // elsewhere or left pieces out would reach it as another message's bytes.
        channel_->SendPieces(entry.message.data(), static_cast<int32_t>(entry.message.size()), RudpChannel::kSecondary,
            0, nullptr, &placed_);
    NotePlaced(entry, RudpChannel::kSecondary, placed_);
    entry.sure = false;
    entry.ticket = channel_->Ticket(RudpChannel::kSecondary);
    entry.channel = RudpChannel::kSecondary;
    entry.lastSend = Now();
    entry.missing = false;
    if (entry.resends < 255)
        ++entry.resends;
    meter.Add(static_cast<int32_t>(entry.message.size()), false, NoMediaTime);
    window_ = std::max(window_ - 1, kMinWindow);
}

void RudpReliableLink::ResendPieces(Sent& entry)
{
    // In pieces that name their place, so that the peer keeps what arrives of each resend: a
    // long message then needs each datagram once, not all of them in one transmission. Resends
    // stay out of parity groups: a piece cut right behind its chunk still looks whole, and a sum
    // taken over it would rebuild another datagram of its group without the piece's name. Once
    // the peer said what it lacks, only that goes again.
    // Pieces known lost go on their own: what else the peer lacks may still be on its way.
    lostRanges_.clear();
    for (size_t index = 0; entry.sure && entry.pieceSize > 0 && index < entry.pieces.size(); ++index) {
        if (!entry.pieces[index].lost)
            continue;
        const auto offset = static_cast<int32_t>(index) * entry.pieceSize;
        const int32_t length = std::min(entry.pieceSize, static_cast<int32_t>(entry.message.size()) - offset);
        if (!lostRanges_.empty() && lostRanges_.back().first + lostRanges_.back().second == offset)
            lostRanges_.back().second += length;
        else
            lostRanges_.emplace_back(offset, length);
    }
    const auto* only = !lostRanges_.empty() ? &lostRanges_ : entry.lacking.empty() ? nullptr : &entry.lacking;
    channel_->SendPieces(entry.message.data(), static_cast<int32_t>(entry.message.size()), RudpChannel::kSecondary,
        entry.resends, only, &placed_);
}

void RudpReliableLink::NoteDepartures(Ticks now)
{
    const uint64_t departed[RudpChannel::kCount] = {
        channel_->Departed(RudpChannel::kPrimary), channel_->Departed(RudpChannel::kSecondary)};
    for (Sent& entry : sent_) {
        if (entry.ticket == 0 || departed[entry.channel] < entry.ticket)
            continue;
        entry.ticket = 0;
        entry.lastSend = now;
        entry.departed = now;
        if (entry.resends == 0)
            entry.firstSend = now;
    }
}

void RudpReliableLink::UpdatePace()
{
    if (!paceWindow_.started()) {
        paceWindow_.Start();
        return;
    }
    if (!paceWindow_.Expired(std::max(world_, kShortestPaceWindow)))
        return;
    const Ticks elapsed = paceWindow_.Elapsed(true);
    const int64_t acked = std::exchange(ackedBytes_, 0);
    // A link with little to send says nothing about the rate the peer could take.
    if (sent_.empty() || elapsed <= 0)
        return;
    const int64_t datagrams = acked / std::max(channel_->PayloadSize(), 1) + 1;
    const int64_t rate = datagrams * kTicksPerSecond / elapsed;
    // The best recent rate, fading while the link delivers less.
    deliveryRate_ = std::max(acked * kTicksPerSecond / elapsed, deliveryRate_ - deliveryRate_ / 4);
    channel_->SetPace(std::clamp(2 * rate, kLeastPace, kMostPace));
}

int64_t RudpReliableLink::InFlightLimitLocked() const
{
    if (closest_ < 0 || deliveryRate_ <= 0)
        return kLeastInFlight;
    const int64_t product = 2 * deliveryRate_ * closest_ / kTicksPerSecond;
    return std::clamp(product, kLeastInFlight, kMostInFlight);
}

void RudpReliableLink::NoteStall()
{
    const bool waiting = !pending_.empty()
        || std::any_of(sent_.begin(), sent_.end(), [](const Sent& entry) { return entry.reliable; });
    if (!waiting) {
        lastProgress_.Start();
        return;
    }
    if (failed_ || stallTicks_ <= 0 || !lastProgress_.Expired(stallTicks_))
        return;
    failed_ = true;
    // Readers waiting without limit learn of it.
    if (signal_)
        signal_->Set();
}

int32_t RudpReliableLink::JobLocked()
{
    int32_t result = kSleep;
    NoteStall();
    UpdatePace();
    if (SendAckIfDue())
        result = kAgain;
    const Ticks now = Now();
    NoteDepartures(now);
    const Ticks timer = ResendTimerLocked();
    const Ticks repeat = RepeatWaitLocked();
    for (Sent& entry : sent_) {
        // A transmission still waiting to leave is not asked for again: repeating it would only
        // queue another copy of a long message behind the first.
        if (entry.missing && entry.ticket == 0 && (entry.resends == 0 || entry.sure || now - entry.lastSend > repeat)) {
            Resend(entry, resendMeter_);
            result = kAgain;
        }
    }
    const int64_t reach = std::max<int64_t>(
        0, std::min<int64_t>(WindowLocked() + std::max<int64_t>(peerInOrder_, 0), peerWaiting_ + 1));
    for (Sent& entry : sent_) {
        const Ticks backedOff = std::min(timer << std::min(entry.timeouts, kMostBackoffs), kLongestResendTimer);
        if (!entry.reliable || entry.ticket != 0 || now - entry.lastSend <= backedOff)
            continue;
        if (entry.number > reach)
            break;
        if (entry.timeouts < 255)
            ++entry.timeouts;
        Resend(entry, timeoutMeter_);
        result = kAgain;
    }
    if (channel_->FlushIfDue() == 0)
        result = kAgain;
    return result;
}

int32_t RudpReliableLink::RunJob()
{
    int32_t result;
    {
        Hold guard(*this);
        // Not from OnMessage: the channel is then still taking a datagram apart.
        channel_->ExpireGaps(*this, nullptr);
        channel_->ForgetPiecesBelow(static_cast<uint32_t>(lastDelivered_ + 1));
        result = JobLocked();
    }
    // Without a writer thread, what the pace held back leaves from here, with the link let go.
    channel_->Push();
    return result;
}

int32_t RudpReliableLink::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase == kPhaseFinal)
        return kStop;
    return RunJob();
}

void RudpReliableLink::Status(QuellarUStringBuilder& out)
{
    Hold guard(*this);
    out.AppendFormat(u"out: ");
    channel_->Status(out);
    out.AppendFormat(u", window: %i, world: %i ms, queue: %i, distance: %i", window_,
        static_cast<int32_t>(world_ / kTicksPerMs), static_cast<int32_t>(sent_.size()),
        static_cast<int32_t>(static_cast<int64_t>(lastReliableSent_) - peerInOrder_));
    if (fixedWindow_ != 0)
        out.AppendFormat(u", fwindow: %i", fixedWindow_);
    if (fixedRoundTripMs_ != 0)
        out.AppendFormat(u", fworld: %i", fixedRoundTripMs_);
    out.AppendFormat(u", resend: ");
    resendMeter_.Format(out, false);
    out.AppendFormat(u", resend-timeout: ");
    timeoutMeter_.Format(out, false);
    if (failed_)
        out.AppendFormat(u", stalled");
}

} // namespace quellar
