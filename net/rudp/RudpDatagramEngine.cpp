#include "net/rudp/RudpDatagramEngine.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "net/rudp/RudpSender.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

using namespace RudpDatagramHeader;

constexpr uint32_t kConnectRecord = 0x80000001u;
constexpr uint32_t kConnectReplyRecord = 0xC0000001u;
constexpr uint32_t kCloseRecord = 0x80000002u;
constexpr int32_t kRecordSize = 88;
constexpr int32_t kWriterPriority = 4;
// Local choices, not negotiated: the peer's ReorderDepth of 10 datagrams is far below a link's
// bandwidth-delay product, so that jitter alone would give up gaps and cost whole messages.
constexpr uint32_t kReorderDatagrams = 2048;
// The reorder wait starts at the negotiated wait (without parity at most the starting one) and then
// follows what the link shows: jitter lengthens it, losses shorten it, within these bounds. The
// least is near a scheduler's delay: on a fast link without reordering every loss holds back all
// that follows it for the whole wait. The starting one is near a report's delay: on a lossy link
// the negotiated 200 ms for each of the first gaps held everything behind them back far longer
// than resending what was lost takes.
constexpr Ticks kShortestReorderWait = 20'000;
constexpr Ticks kStartingReorderWait = 250'000;
constexpr Ticks kLongestReorderWait = 10'000'000;
constexpr size_t kGivenUpKept = 16;
// Datagrams carry no checksum: one flipped bit of a number puts a datagram far from its place, and
// following it would drop every real datagram in front of it, a channel's reports and resends for
// thousands of numbers. A datagram more than this far past the last delivered one (or outside the
// window) counts only once another one at most this far behind it confirms its place; alone for
// its reorder wait, it is dropped rather than followed, and the next one within this span of it
// confirms both. Loss makes gaps this long only in a burst or an outage, after which the datagrams
// come in a run again.
constexpr uint32_t kConfirmSpan = 32;
// Buffers kept for reuse beyond what is queued or waiting.
constexpr size_t kFreeLimit = 256;
// The writer's pace until the link measures one, and what it may send at once after a pause: a
// large message leaves as a stream, not as a burst that overflows the receiver's buffer.
constexpr int64_t kStartPace = 20'000;
constexpr int64_t kLeastBurst = 64;
// Datagrams the writer takes off the queues at once, to send them with the engine's lock free.
constexpr size_t kWriterBatch = 32;

// Whether the chunks of a data datagram's payload stay within the bytes that arrived. A datagram
// cut short in transit would otherwise give the end of its last chunk as bytes nobody sent.
// `complete` tells whether the payload shows that nothing is missing at its end: a sender ends
// every datagram with a terminating chunk header unless its chunks fill it to within two bytes.
bool ChunksFit(const uint8_t* payload, int32_t length, int32_t payloadSize, bool& complete)
{
    const int32_t whole = length;
    complete = false;
    // No sender leaves a datagram without a chunk: one cut before its first chunk header would
    // pass for a datagram that arrived, and the message its lost chunk continued would go on
    // with the next one's bytes.
    if (length < RudpChunkHeader::kSize)
        return false;
    while (length >= RudpChunkHeader::kSize) {
        const int32_t chunk = LoadLE16(payload) & RudpChunkHeader::kLengthMask;
        if (chunk == 0) {
            complete = true;
            return true;
        }
        if (chunk > length - RudpChunkHeader::kSize)
            return false;
        payload += RudpChunkHeader::kSize + chunk;
        length -= RudpChunkHeader::kSize + chunk;
    }
    complete = length == 0 && whole >= payloadSize - RudpChunkHeader::kSize;
    return true;
}

Ticks Now()
{
    Stopwatch now;
    now.Start();
    return now.start();
}

} // namespace

void XorInto(uint8_t* target, const uint8_t* source, int32_t length)
{
    int32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        uint32_t a[4];
        uint32_t b[4];
        std::memcpy(a, target + i, sizeof a);
        std::memcpy(b, source + i, sizeof b);
        for (int k = 0; k < 4; ++k)
            a[k] ^= b[k];
        std::memcpy(target + i, a, sizeof a);
    }
    for (; i < length; ++i)
        target[i] ^= source[i];
}

RudpDatagramEngine::RudpDatagramEngine(const RudpConfig& config)
    : parameters_(config.parameters)
    , peerAddress_(config.peerAddress)
    , peerPort_(config.peerPort)
    , sender_(config.sender)
{
    parameters_.Clamp(parameters_[RudpSessionParameters::DatagramSize]);
    capacity_ = static_cast<int32_t>(parameters_[RudpSessionParameters::DatagramSize]);
    sendQueueLimit_ = static_cast<int32_t>(std::min<uint32_t>(parameters_[RudpSessionParameters::SendQueueLimit], 1u << 20));
    reorderDepth_ = static_cast<int32_t>(
        std::clamp<uint32_t>(parameters_[RudpSessionParameters::ReorderDepth], kReorderDatagrams, 1u << 16));
    quietWait_ = std::clamp<Ticks>(static_cast<Ticks>(parameters_[RudpSessionParameters::ReorderWaitMs]) * kTicksPerMs,
        kShortestReorderWait, kLongestReorderWait);
    reorderWait_ = StartingReorderWaitLocked();
    pace_ = kStartPace;
    groupLeft_ = parameters_[RudpSessionParameters::ParityGroup];
    sendParity_.assign(static_cast<size_t>(capacity_ - 4), 0);
    receiveParity_.assign(static_cast<size_t>(capacity_ - 4), 0);
    if (config.StartWriter)
        StartWriter();
}

void RudpDatagramEngine::StartSending()
{
    ScopedLock guard(lock_);
    sendsData_ = true;
}

void RudpDatagramEngine::StartWriter()
{
    ScopedLock guard(lock_);
    sendsData_ = true;
    writerAllowed_ = true;
    if (NextQueueLocked() >= 0)
        WakeWriterLocked();
}

void RudpDatagramEngine::WakeWriterLocked()
{
    // Made at the first datagram the sending threads leave behind, not with the link: most of
    // an idle connection's datagrams (reports, replies) leave from the thread that queues them,
    // and a server holding many quiet connections would otherwise keep a thread for each.
    if (!writer_ && writerAllowed_) {
        writer_ = Create<SimpleThreadOnThread>();
        if (writer_) {
            writer_->SetPriority(kWriterPriority);
            writer_->Start(this, "RUDP writer");
        }
    }
    if (writer_)
        writer_->Wake();
}

RudpDatagramEngine::~RudpDatagramEngine()
{
    // Releasing the thread waits for it, so it must not find the lock taken; meanwhile its last
    // round may still queue a datagram, which must not start another writer on this engine.
    QuellarPtr<SimpleThreadOnThread> writer;
    {
        ScopedLock guard(lock_);
        writerAllowed_ = false;
        writer = std::move(writer_);
    }
    writer = nullptr;
}

RudpDatagramEngine::Buffer RudpDatagramEngine::TakeBuffer()
{
    if (free_.empty()) {
        Buffer made;
        made.reserve(static_cast<size_t>(capacity_));
        return made;
    }
    Buffer buffer = std::move(free_.back());
    free_.pop_back();
    buffer.clear();
    return buffer;
}

void RudpDatagramEngine::Recycle(Buffer&& buffer)
{
    if (free_.size() < kFreeLimit)
        free_.push_back(std::move(buffer));
}

void RudpDatagramEngine::QueueLocked(uint32_t header, const uint8_t* payload, int32_t length, int32_t channel)
{
    Buffer buffer = TakeBuffer();
    buffer.resize(static_cast<size_t>(length) + 4);
    StoreLE32(buffer.data(), header);
    if (length > 0)
        std::memcpy(buffer.data() + 4, payload, static_cast<size_t>(length));
    EnqueueLocked(std::move(buffer), channel);
}

void RudpDatagramEngine::EnqueueLocked(Buffer&& datagram, int32_t channel)
{
    queues_[channel].push_back(std::move(datagram));
    ++queued_[channel];
    // The gather's end sends it with the others.
    if (gathering_ > 0)
        return;
    // A datagram that finds nothing ahead of it leaves from the calling thread, without waiting
    // for the writer to be scheduled (as a stream socket's send does): each hand-over to another
    // thread adds a scheduling delay to the round trip. Only while no send is under way, so that
    // the channel's datagrams still leave in their order; data only once it may leave.
    const bool direct = channel == RudpChannel::kSecondary || (sendsData_ && queues_[RudpChannel::kSecondary].empty());
    if (direct && queues_[channel].size() == 1 && sending_.try_lock()) {
        const int64_t cost = CostLocked(queues_[channel].front());
        bool sent = false;
        if (TakeCreditLocked(queues_[channel].front())) {
            sent = SendFirstLocked(channel) >= 0;
            // The writer sends it later, on the credit it then takes.
            if (!sent)
                credit_ += cost;
        }
        sending_.unlock();
        if (sent)
            return;
    }
    WakeWriterLocked();
}

ResultCode RudpDatagramEngine::SendPayload(const uint8_t* data, int32_t length, int32_t channel)
{
    ScopedLock guard(lock_);
    if (!open_)
        return NetResult::Reset;
    length = std::clamp(length, 0, PayloadLocked());
    if (channel == RudpChannel::kSecondary) {
        QueueLocked(kSecondaryIndex << kIndexShift | (nextSequence_[1]++ & kSequenceMask), data, length,
            RudpChannel::kSecondary);
        return Result::Ok;
    }
    const uint32_t group = parameters_[RudpSessionParameters::ParityGroup];
    if (group > 0)
        XorInto(sendParity_.data(), data, length);
    QueueLocked(((group - groupLeft_) << kIndexShift & 0x7F000000u) | (nextSequence_[0]++ & kSequenceMask), data, length,
        RudpChannel::kPrimary);
    if (group > 0 && --groupLeft_ == 0) {
        QueueLocked((nextSequence_[0]++ & kSequenceMask) | (group & kIndexMask) << kIndexShift | kParity,
            sendParity_.data(), PayloadLocked(), RudpChannel::kPrimary);
        std::fill(sendParity_.begin(), sendParity_.end(), 0);
        groupLeft_ = group;
    }
    return Result::Ok;
}

ResultCode RudpDatagramEngine::QueueRecord(const uint8_t* record, int32_t length)
{
    ScopedLock guard(lock_);
    if (!record || length < 4 || length > capacity_)
        return Result::Failed;
    Buffer buffer = TakeBuffer();
    buffer.assign(record, record + length);
    // Records are not numbered: they go with the reports, ahead of the data.
    EnqueueLocked(std::move(buffer), RudpChannel::kSecondary);
    return Result::Ok;
}

int32_t RudpDatagramEngine::NextQueueLocked() const
{
    if (!queues_[RudpChannel::kSecondary].empty())
        return RudpChannel::kSecondary;
    return queues_[RudpChannel::kPrimary].empty() ? -1 : RudpChannel::kPrimary;
}

void RudpDatagramEngine::NoteDepartureLocked(Buffer&& datagram, int32_t channel)
{
    sentMeter_.Add(static_cast<int32_t>(datagram.size()), false, NoMediaTime);
    Recycle(std::move(datagram));
    ++departed_[channel];
}

ResultCode RudpDatagramEngine::SendFirstLocked(int32_t channel)
{
    if (channel < 0 || queues_[channel].empty())
        return Result::NotReady;
    const Buffer& first = queues_[channel].front();
    const ResultCode sent = sender_
        ? sender_->SendTo(first.data(), static_cast<int32_t>(first.size()), peerAddress_, peerPort_)
        : Result::Failed;
    if (sent < 0)
        return sent;
    Buffer datagram = std::move(queues_[channel].front());
    queues_[channel].pop_front();
    NoteDepartureLocked(std::move(datagram), channel);
    return Result::Ok;
}

ResultCode RudpDatagramEngine::Flush()
{
    std::lock_guard sending(sending_);
    ScopedLock guard(lock_);
    ResultCode result;
    while ((result = SendFirstLocked(NextQueueLocked())) >= 0) { }
    return result;
}

void RudpDatagramEngine::SetPace(int64_t datagramsPerSecond)
{
    ScopedLock guard(lock_);
    pace_ = std::max<int64_t>(datagramsPerSecond, 1);
}

int64_t RudpDatagramEngine::CostLocked(const Buffer& datagram) const
{
    // Pace counts bytes, in full datagrams: a report costs what it weighs, not a datagram's share.
    return std::max<int64_t>(kTicksPerSecond * static_cast<int64_t>(datagram.size()) / capacity_, kTicksPerSecond / 64);
}

bool RudpDatagramEngine::TakeCreditLocked(const Buffer& datagram)
{
    // Credit counts datagrams x ticks per second, so that no fraction is lost between calls.
    const int64_t burst = std::max(kLeastBurst, pace_ / 50) * kTicksPerSecond;
    const Ticks elapsed = refill_.Elapsed(true);
    if (elapsed == NoMediaTime || elapsed > kTicksPerSecond)
        credit_ = burst;
    else if (elapsed > 0)
        credit_ = std::min(burst, credit_ + elapsed * pace_);
    const int64_t cost = CostLocked(datagram);
    // A report or record never waits for credit: the peer's window and round trip wait for it,
    // and what it borrows is paid back by the data behind it, at most one burst.
    const bool small = static_cast<int32_t>(datagram.size()) <= capacity_ / 4;
    if (credit_ < cost && !(small && credit_ > -burst))
        return false;
    credit_ -= cost;
    return true;
}

Ticks RudpDatagramEngine::CreditWaitLocked() const
{
    return std::max<Ticks>((kTicksPerSecond - credit_) / std::max<int64_t>(pace_, 1), 0);
}

void RudpDatagramEngine::OpenGather()
{
    ScopedLock guard(lock_);
    ++gathering_;
}

void RudpDatagramEngine::CloseGather()
{
    {
        ScopedLock guard(lock_);
        if (--gathering_ > 0 || NextQueueLocked() < 0)
            return;
    }
    SendQueued();
}

void RudpDatagramEngine::Push()
{
    {
        ScopedLock guard(lock_);
        if (writer_ || gathering_ > 0 || NextQueueLocked() < 0)
            return;
    }
    SendQueued();
}

void RudpDatagramEngine::SendQueued()
{
    // From the calling thread, as a single datagram leaves (see QueueLocked): only while no
    // other send is under way, and data only once it may leave.
    bool more = true;
    if (std::unique_lock sending(sending_, std::try_to_lock); sending) {
        for (;;) {
            {
                ScopedLock guard(lock_);
                if (!open_)
                    return;
                TakeBatchLocked(sendsData_);
            }
            if (batch_.empty() || SendBatch() < 0)
                break;
        }
        ScopedLock guard(lock_);
        more = NextQueueLocked() >= 0;
    }
    ScopedLock guard(lock_);
    if (more)
        WakeWriterLocked();
}

Ticks RudpDatagramEngine::TakeBatchLocked(bool data)
{
    for (int32_t channel; batch_.size() < kWriterBatch && (channel = NextQueueLocked()) >= 0;) {
        if (channel == RudpChannel::kPrimary && !data)
            break;
        if (!TakeCreditLocked(queues_[channel].front()))
            return CreditWaitLocked();
        batch_.push_back({std::move(queues_[channel].front()), channel});
        queues_[channel].pop_front();
    }
    return 0;
}

ResultCode RudpDatagramEngine::SendBatch()
{
    outgoing_.clear();
    for (const Leaving& leaving : batch_)
        outgoing_.push_back({leaving.datagram.data(), static_cast<int32_t>(leaving.datagram.size())});
    int32_t count = 0;
    const ResultCode result = sender_
        ? sender_->SendEach(outgoing_.data(), static_cast<int32_t>(outgoing_.size()), peerAddress_, peerPort_, &count)
        : Result::Failed;
    const auto sent = static_cast<size_t>(count);
    ScopedLock guard(lock_);
    for (size_t k = 0; k < sent; ++k)
        NoteDepartureLocked(std::move(batch_[k].datagram), batch_[k].channel);
    // What did not leave goes back to the front of its queue, in its order, with its credit.
    for (size_t k = batch_.size(); k > sent; --k) {
        credit_ += CostLocked(batch_[k - 1].datagram);
        queues_[batch_[k - 1].channel].push_front(std::move(batch_[k - 1].datagram));
    }
    batch_.clear();
    return result;
}

int32_t RudpDatagramEngine::OnThread(SimpleThreadOnThread* thread, int32_t phase)
{
    if (phase == kPhaseFinal)
        return kStop;
    Ticks creditWait = 0;
    // The batch leaves with the engine's lock free, so that queueing and receiving go on
    // meanwhile; holding `sending_` keeps every other send behind it.
    std::lock_guard sending(sending_);
    {
        ScopedLock guard(lock_);
        if (!open_)
            return kStop;
        creditWait = TakeBatchLocked(true);
        if (batch_.empty() && NextQueueLocked() < 0)
            return kWaitForWake;
    }
    if (batch_.empty()) {
        // Only as long as the next datagram's credit takes, not the thread's 10 ms sleep: a
        // report queued meanwhile wakes the writer, and leaves without credit.
        QuellarPtr<PlatformSignalInterface> wake;
        if (!thread || !thread->GetWakeSignal(wake))
            return kSleep;
        wake->Wait(static_cast<int32_t>(std::clamp<Ticks>((creditWait + kTicksPerMs - 1) / kTicksPerMs, 1, 10)));
        return kAgain;
    }
    const ResultCode failure = SendBatch();
    if (failure >= 0)
        return kAgain;
    if (failure == Result::TimedOut)
        return kSleep;
    ScopedLock guard(lock_);
    open_ = false;
    return kStop;
}

ResultCode RudpDatagramEngine::Receive(const uint8_t* data, int32_t length, uint32_t address, int32_t port)
{
    ScopedLock guard(lock_);
    if (address != peerAddress_ || port != peerPort_ || !data || length < 4)
        return RudpReceived::Ignored;
    const uint32_t header = LoadLE32(data);
    if (!(header & kControl)) {
        const int32_t size = static_cast<int32_t>(parameters_[RudpSessionParameters::DatagramSize]);
        if (length > size)
            return RudpReceived::Ignored;
        // A parity datagram always carries a whole payload; a data datagram cut short is taken
        // as lost, so that its gap counts and parity can still rebuild it. Parity needs every
        // byte of its group: one cut right behind a chunk would rebuild another datagram with
        // wrong bytes, so there a datagram must show its end too.
        const bool primary = Index(header) != kSecondaryIndex;
        bool complete = false;
        const bool fits = (header & kParity) ? length == size
                                             : ChunksFit(data + 4, length - 4, size - 4, complete)
                && (complete || !primary || parameters_[RudpSessionParameters::ParityGroup] == 0);
        if (!fits)
            return RudpReceived::Ignored;
        Buffer buffer = TakeBuffer();
        buffer.assign(data, data + length);
        Reorder(std::move(buffer), Index(header) == kSecondaryIndex ? RudpChannel::kSecondary : RudpChannel::kPrimary);
        return RudpReceived::Data;
    }
    if (length < kRecordSize)
        return RudpReceived::Ignored;
    switch (header) {
    case kConnectRecord:
        return RudpReceived::Connect;
    case kConnectReplyRecord:
        return RudpReceived::ConnectReply;
    case kCloseRecord:
        return RudpReceived::Close;
    default:
        return RudpReceived::Ignored;
    }
}

void RudpDatagramEngine::Reorder(Buffer&& datagram, int32_t channel)
{
    ReceiveState& state = receive_[channel];
    const uint32_t number = Sequence(LoadLE32(datagram.data()));
    if (!state.started) {
        state.started = true;
        state.lastDelivered = (number - 1) & kSequenceMask;
    }
    // A number outside the window around the last delivered one is not the peer's (a spoofed,
    // damaged or stale datagram): taking it would give up every gap in front of it. Only a channel
    // that delivered nothing for the negotiated reorder wait follows it, as after a long outage,
    // and only once the next datagram confirms it.
    const uint32_t window = static_cast<uint32_t>(reorderDepth_) * 2;
    const uint32_t ahead = (number - state.lastDelivered) & kSequenceMask;
    const uint32_t behind = (state.lastDelivered - number) & kSequenceMask;
    if (ahead > window && behind > window) {
        const bool confirmed = ConfirmsLone(state, number);
        NoteLone(state, number);
        if (!confirmed || !state.waiting.empty() || !state.lastDelivery.Expired(quietWait_)) {
            Recycle(std::move(datagram));
            return;
        }
        state.loneSeen = false;
        state.carried += 1;
        state.lastDelivered = (number - 1) & kSequenceMask;
    } else if (ahead == 0 || ahead > window) {
        NoteLateArrival(state, number);
        Recycle(std::move(datagram));
        return;
    }
    // Most datagrams arrive in order: the search runs from the back.
    auto at = state.waiting.end();
    while (at != state.waiting.begin()) {
        const uint32_t waiting = Sequence(LoadLE32(std::prev(at)->data()));
        // A second copy of a waiting datagram would later be taken for a gap of its own.
        if (waiting == number) {
            Recycle(std::move(datagram));
            return;
        }
        if (!IsAfter(waiting, number))
            break;
        --at;
    }
    const Ticks now = Now();
    // Coming in front of datagrams that already wait shows how late a datagram can be.
    if (at == state.waiting.begin() && !state.waiting.empty())
        reorderWait_ = std::clamp(2 * (now - state.arrived.front()), reorderWait_, kLongestReorderWait);
    state.arrived.insert(state.arrived.begin() + (at - state.waiting.begin()), now);
    state.waiting.insert(at, std::move(datagram));
    DeliverInOrder(state, channel);
    GiveUpGaps(state, channel);
}

void RudpDatagramEngine::GiveUpGaps(ReceiveState& state, int32_t channel)
{
    while (!state.waiting.empty()) {
        // Counted in numbers, not in datagrams that wait: under heavy loss few of them arrive, and
        // the peer's next ones would leave the window while the gap waited for its time.
        const uint32_t behind = (Sequence(LoadLE32(state.waiting.back().data())) - state.lastDelivered - 1) & kSequenceMask;
        const bool full = behind > static_cast<uint32_t>(reorderDepth_);
        const Ticks waited = Now() - state.arrived.front();
        if (!full && !state.lastDelivery.Expired(reorderWait_) && waited < reorderWait_)
            return;
        const uint32_t first = Sequence(LoadLE32(state.waiting.front().data()));
        const uint32_t missing = ((first - state.lastDelivered) & kSequenceMask) - 1;
        if (missing > kConfirmSpan && !Confirmed(state, first)) {
            // Alone behind a long gap: either its number has a flipped bit or it is the first to
            // come after an outage. It waits the reorder wait from its own arrival for a
            // neighbour, at least the negotiated one (the peer may resend no faster after an
            // outage); then it goes, but the next one within the span still confirms its place.
            if (!full && waited < std::max(reorderWait_, quietWait_))
                return;
            NoteLone(state, first);
            Recycle(std::move(state.waiting.front()));
            state.waiting.pop_front();
            state.arrived.pop_front();
            continue;
        }
        state.givenUp.push_back({(state.lastDelivered + 1) & kSequenceMask, missing, state.arrived.front()});
        if (state.givenUp.size() > kGivenUpKept)
            state.givenUp.pop_front();
        // A gap that waited its time is most likely a loss: the next one is waited for less.
        if (!full)
            reorderWait_ = std::max(kShortestReorderWait, reorderWait_ - reorderWait_ / 16);
        state.carried += static_cast<int32_t>(missing);
        state.lastDelivered = (first - 1) & kSequenceMask;
        DeliverInOrder(state, channel);
    }
}

bool RudpDatagramEngine::ConfirmsLone(const ReceiveState& state, uint32_t number)
{
    return state.loneSeen && ((number - state.lone - 1) & kSequenceMask) < kConfirmSpan;
}

bool RudpDatagramEngine::Confirmed(const ReceiveState& state, uint32_t number) const
{
    const bool neighbour = state.waiting.size() > 1
        && ((Sequence(LoadLE32(state.waiting[1].data())) - number - 1) & kSequenceMask) < kConfirmSpan;
    return neighbour || ConfirmsLone(state, number);
}

void RudpDatagramEngine::NoteLone(ReceiveState& state, uint32_t number)
{
    state.lone = number;
    state.loneSeen = true;
}

void RudpDatagramEngine::NoteLateArrival(ReceiveState& state, uint32_t number)
{
    for (const GivenUp& gap : state.givenUp) {
        if (((number - gap.first) & kSequenceMask) < gap.count) {
            // At once as long as the datagram was late, as for one that comes in front of others
            // still waiting: a link that starts with the least wait learns its jitter in one step.
            reorderWait_ = std::clamp(2 * (Now() - gap.seen), 2 * reorderWait_, kLongestReorderWait);
            state.givenUp.clear();
            return;
        }
    }
}

void RudpDatagramEngine::ExpireGaps()
{
    ScopedLock guard(lock_);
    for (int32_t channel = 0; channel < RudpChannel::kCount; ++channel)
        GiveUpGaps(receive_[channel], channel);
}

void RudpDatagramEngine::DeliverInOrder(ReceiveState& state, int32_t channel)
{
    while (!state.waiting.empty()
        && Sequence(LoadLE32(state.waiting.front().data())) == ((state.lastDelivered + 1) & kSequenceMask)) {
        Buffer datagram = std::move(state.waiting.front());
        state.waiting.pop_front();
        state.arrived.pop_front();
        state.lastDelivered = (state.lastDelivered + 1) & kSequenceMask;
        state.lastDelivery.Start();
        const int32_t loss = std::exchange(state.carried, 0);
        Deliver(std::move(datagram), loss, channel);
    }
}

void RudpDatagramEngine::Deliver(Buffer&& datagram, int32_t loss, int32_t channel)
{
    if (channel == RudpChannel::kSecondary) {
        ready_.push_back({std::move(datagram), loss, channel});
        return;
    }
    ParityStep(std::move(datagram), loss);
}

void RudpDatagramEngine::MakeReady(Buffer&& datagram, int32_t channel)
{
    ready_.push_back({std::move(datagram), std::exchange(groupCarried_, 0), channel});
}

void RudpDatagramEngine::ParityStep(Buffer&& datagram, int32_t loss)
{
    const uint32_t group = parameters_[RudpSessionParameters::ParityGroup];
    const int32_t payload = PayloadLocked();
    // Datagrams taken in before the parameters changed may be longer than the payload now.
    if (static_cast<int32_t>(datagram.size()) > payload + 4)
        datagram.resize(static_cast<size_t>(payload) + 4);
    const uint32_t header = LoadLE32(datagram.data());
    const bool parity = (header & kParity) != 0;
    const size_t index = Index(header);
    if (group == 0) {
        groupCarried_ += loss;
        if (parity)
            Recycle(std::move(datagram));
        else
            MakeReady(std::move(datagram), RudpChannel::kPrimary);
        return;
    }
    // Indexes past the group (or a parity datagram of another size) come from a broken peer.
    if ((parity && index != group) || (!parity && index >= group)) {
        groupCarried_ += loss;
        Recycle(std::move(datagram));
        return;
    }
    bool flushed = false;
    if (loss > 1) {
        FlushGroup();
        groupCarried_ += loss;
        flushed = true;
        // The loss already counts the datagrams in front of this one: their slots are not empty
        // slots of a new group.
        if (!parity)
            nextSlot_ = index;
    }
    if (!parity && index < slots_.size()) {
        const auto had = static_cast<int32_t>(slots_.size());
        FlushGroup();
        groupCarried_ += static_cast<int32_t>(group) - had;
        flushed = true;
    }
    if (!parity) {
        if (slots_.size() < index + 1) {
            slots_.resize(index + 1);
            slotFilled_.resize(index + 1, false);
        }
        // The bytes past its end count as zeros, as the sender summed them.
        XorInto(receiveParity_.data(), datagram.data() + 4, static_cast<int32_t>(datagram.size()) - 4);
        ++groupSummed_;
        slots_[index] = std::move(datagram);
        slotFilled_[index] = true;
    } else if (flushed) {
        Recycle(std::move(datagram));
    } else {
        slots_.resize(group);
        slotFilled_.resize(group, false);
        size_t empty = 0;
        size_t hole = 0;
        for (size_t j = nextSlot_; j < slots_.size(); ++j) {
            if (!slotFilled_[j]) {
                ++empty;
                hole = j;
            }
        }
        // The sum must hold every datagram of the group but the hole: slots given up in front of
        // the ones still waiting (a loss that began in the group before) were never added to it.
        if (empty == 1 && groupSummed_ + 1 == group) {
            // A rebuilt datagram keeps the whole payload: the lost one's length is unknown, and
            // its zeros past the last chunk end the payload as a terminating chunk does.
            Buffer rebuilt = TakeBuffer();
            rebuilt.assign(datagram.begin(), datagram.end());
            rebuilt.resize(static_cast<size_t>(payload) + 4, 0);
            XorInto(rebuilt.data() + 4, receiveParity_.data(), payload);
            const uint32_t number = (Sequence(header) - Index(header) + static_cast<uint32_t>(hole)) & kSequenceMask;
            StoreLE32(rebuilt.data(), number | static_cast<uint32_t>(hole) << kIndexShift);
            slots_[hole] = std::move(rebuilt);
            slotFilled_[hole] = true;
        }
        FlushGroup();
        Recycle(std::move(datagram));
        return;
    }
    while (nextSlot_ < slots_.size() && slotFilled_[nextSlot_]) {
        slotFilled_[nextSlot_] = false;
        MakeReady(std::move(slots_[nextSlot_]), RudpChannel::kPrimary);
        ++nextSlot_;
    }
}

void RudpDatagramEngine::FlushGroup()
{
    for (size_t j = nextSlot_; j < slots_.size(); ++j) {
        if (slotFilled_[j])
            MakeReady(std::move(slots_[j]), RudpChannel::kPrimary);
        else
            ++groupCarried_;
    }
    for (Buffer& slot : slots_) {
        if (slot.capacity() > 0)
            Recycle(std::move(slot));
    }
    slots_.clear();
    slotFilled_.clear();
    nextSlot_ = 0;
    groupSummed_ = 0;
    std::fill(receiveParity_.begin(), receiveParity_.end(), 0);
}

ResultCode RudpDatagramEngine::PeekReady(int32_t* loss, int32_t* channel)
{
    ScopedLock guard(lock_);
    if (!open_)
        return NetResult::Reset;
    if (ready_.empty())
        return Result::NotReady;
    if (loss)
        *loss = ready_.front().loss;
    if (channel)
        *channel = ready_.front().channel;
    return Result::Ok;
}

ResultCode RudpDatagramEngine::TakeReady(Buffer& destination, int32_t* loss, int32_t* channel)
{
    ScopedLock guard(lock_);
    const ResultCode peeked = PeekReady(loss, channel);
    if (peeked != Result::Ok)
        return peeked;
    Buffer& datagram = ready_.front().datagram;
    datagram.resize(std::min<size_t>(datagram.size(), static_cast<size_t>(PayloadLocked()) + 4));
    // Handed over, not copied: the buffer the caller held before comes back for reuse.
    destination.swap(datagram);
    if (datagram.capacity() > 0)
        Recycle(std::move(datagram));
    ready_.pop_front();
    return Result::Ok;
}

ResultCode RudpDatagramEngine::CanSend()
{
    ScopedLock guard(lock_);
    if (!open_)
        return NetResult::Reset;
    const size_t queued = queues_[RudpChannel::kPrimary].size() + queues_[RudpChannel::kSecondary].size();
    return static_cast<int32_t>(queued) < sendQueueLimit_ ? Result::Ok : Result::TimedOut;
}

uint64_t RudpDatagramEngine::Queued(int32_t channel)
{
    ScopedLock guard(lock_);
    return queued_[channel];
}

uint64_t RudpDatagramEngine::Departed(int32_t channel)
{
    ScopedLock guard(lock_);
    return departed_[channel];
}

void RudpDatagramEngine::SetParameters(const RudpSessionParameters& parameters)
{
    ScopedLock guard(lock_);
    parameters_ = parameters;
    parameters_.Clamp(static_cast<uint32_t>(capacity_));
    groupLeft_ = parameters_[RudpSessionParameters::ParityGroup];
    std::fill(sendParity_.begin(), sendParity_.end(), 0);
    FlushGroup();
    if (!receive_[RudpChannel::kPrimary].started && !receive_[RudpChannel::kSecondary].started)
        reorderWait_ = StartingReorderWaitLocked();
}

Ticks RudpDatagramEngine::StartingReorderWaitLocked() const
{
    // Without parity every long message travels in pieces that name their place: a gap given up
    // too soon costs the one datagram's resend, and the wait grows at once to what the late one
    // showed, whereas a gap held too long holds back all that follows it and the report that
    // would ask for its resend. With parity a gap given up costs the whole message its datagram
    // was part of.
    return parameters_[RudpSessionParameters::ParityGroup] > 0 ? quietWait_ : std::min(quietWait_, kStartingReorderWait);
}

int32_t RudpDatagramEngine::PayloadSize()
{
    ScopedLock guard(lock_);
    return PayloadLocked();
}

bool RudpDatagramEngine::HasParity()
{
    ScopedLock guard(lock_);
    return parameters_[RudpSessionParameters::ParityGroup] > 0;
}

int32_t RudpDatagramEngine::WaitingCount()
{
    ScopedLock guard(lock_);
    return static_cast<int32_t>(receive_[0].waiting.size() + receive_[1].waiting.size());
}

void RudpDatagramEngine::Status(QuellarUStringBuilder& out)
{
    ScopedLock guard(lock_);
    sentMeter_.Format(out, false);
}

} // namespace quellar
