/*
 * Packs messages into datagram payloads as length-prefixed chunks and puts them together again
 * from what the engine delivers. Sending fills one datagram per channel, which leaves when full,
 * when forced or when the flush delay ran out; long messages may instead go as named pieces, one
 * to a datagram. Receiving drains the engine's ready datagrams through the chunk loop, while
 * pieces that come out of order or from another transmission gather in `pieces_`. The channels
 * share the lock and that store, so a message can be completed by pieces from both. The lock is
 * taken again by methods that already hold it and must stay re-entrant.
 */
#include "net/rudp/RudpMessageChannel.h"

#include <algorithm>

namespace quellar {

namespace {

// Little-endian 0xC000, a chunk header whose length is zero: the readers stop taking chunks there,
// so a tail can follow it.
constexpr uint8_t kEndOfPayload[RudpChunkHeader::kSize] = {0x00, 0xC0};
constexpr uint32_t kAcknowledgementFlag = 0x80000000u;
constexpr uint32_t kNumberMask = 0x7FFFFFFFu;

// Whether a message's second word marks it as an acknowledgement record, whose first word is no
// message number of its own.
bool IsAcknowledgement(const uint8_t* message, size_t length)
{
    // Fewer than 8 bytes count as an acknowledgement too, so callers that test this first can load
    // the message number without a length check of their own.
    return length < 8 || (LoadLE32(message + 4) & kAcknowledgementFlag) != 0;
}

} // namespace

RudpMessageChannel::RudpMessageChannel(const RudpConfig& config)
    : engine_(std::make_unique<RudpDatagramEngine>(config))
    , extensions_(config.Extensions)
    , payloadSize_(engine_->PayloadSize())
    , flushDelay_(static_cast<Ticks>(config.parameters[RudpSessionParameters::FlushDelayMs]) * kTicksPerMs)
{
}

ResultCode RudpMessageChannel::SendDatagramLocked(int32_t channel)
{
    Outgoing& out = outgoing_[channel];
    out.lastSent.Start();
    const ResultCode sent = engine_->SendPayload(out.datagram.data(), static_cast<int32_t>(out.datagram.size()), channel);
    // Cleared whatever the engine answered, so the next chunk starts an empty datagram.
    out.datagram.clear();
    return sent;
}

// Returns 1 when a datagram left, else 0. A forced call leaves nothing packed; an unforced one
// leaves room for a header and at least one byte, which SendMessage's loop relies on.
int32_t RudpMessageChannel::CloseDatagram(bool force, int32_t channel)
{
    ScopedLock guard(lock_);
    Outgoing& out = outgoing_[channel];
    const auto filled = static_cast<int32_t>(out.datagram.size());
    if (force && filled > 0 && filled + RudpChunkHeader::kSize <= payloadSize_) {
        out.datagram.insert(out.datagram.end(), std::begin(kEndOfPayload), std::end(kEndOfPayload));
        SendDatagramLocked(channel);
        return 1;
    }
    // Too full for another chunk, so it goes without an end marker. With a payload of 1000, 997
    // packed bytes stay (999 < 1000), 998 leave, and 999 leave unmarked even when forced.
    if (filled > 0 && filled + RudpChunkHeader::kSize >= payloadSize_) {
        SendDatagramLocked(channel);
        return 1;
    }
    return 0;
}

int32_t RudpMessageChannel::CloseDatagram(int32_t channel, const std::vector<RudpLacking>& list)
{
    ScopedLock guard(lock_);
    Outgoing& out = outgoing_[channel];
    const auto filled = static_cast<int32_t>(out.datagram.size());
    // Without extensions, packed bytes, or room for the marker and the shortest tail, this becomes
    // a plain forced close and the list is not sent.
    if (!extensions_ || filled < 1 || filled + RudpChunkHeader::kSize + RudpLackingTail::kEndSize > payloadSize_)
        return CloseDatagram(true, channel);
    out.datagram.insert(out.datagram.end(), std::begin(kEndOfPayload), std::end(kEndOfPayload));
    const auto end = out.datagram.size();
    // Grown to the full payload so that the tail can be written in place, then cut back to what
    // was written.
    out.datagram.resize(static_cast<size_t>(payloadSize_));
    RudpArrived arrived;
    const bool assembling = Arrived(arrived);
    const int32_t written = RudpLackingTail::WriteEach(
        out.datagram.data() + end, payloadSize_ - static_cast<int32_t>(end), list, assembling ? &arrived : nullptr);
    out.datagram.resize(end + static_cast<size_t>(written));
    SendDatagramLocked(channel);
    return 1;
}

bool RudpMessageChannel::Arrived(RudpArrived& arrived)
{
    ScopedLock guard(lock_);
    const Incoming& data = incoming_[RudpChannel::kPrimary];
    // Covers only a message growing from plain chunks; one opened by pieces is reported through
    // Lacking instead, with the ranges it misses.
    if (!data.open || data.inPieces || IsAcknowledgement(data.message.data(), data.message.size()))
        return false;
    arrived = {LoadLE32(data.message.data()), static_cast<int32_t>(data.message.size())};
    return true;
}

bool RudpMessageChannel::PeerReadsPieces()
{
    ScopedLock guard(lock_);
    return peerReadsPieces_;
}

void RudpMessageChannel::Lacking(std::vector<RudpLacking>& list)
{
    ScopedLock guard(lock_);
    pieces_.LackingOfEach(list, kMostLackingRanges);
    // The message being put together from its pieces in order is held in part as well.
    for (const Incoming& state : incoming_) {
        // Acknowledgements carry no message number, so they cannot be listed.
        if (!state.open || !state.inPieces || IsAcknowledgement(state.message.data(), state.message.size()))
            continue;
        const uint32_t number = LoadLE32(state.message.data()) & kNumberMask;
        // The search and insertion keep the list ascending by number without its top bit. A number
        // already listed is skipped, since its ranges come from the pieces kept apart.
        const auto at = std::find_if(list.begin(), list.end(),
            [&](const RudpLacking& held) { return (held.number & kNumberMask) >= number; });
        if (at != list.end() && (at->number & kNumberMask) == number)
            continue;
        const auto size = static_cast<int32_t>(state.message.size());
        // Bytes in order leave one gap, at the end: 3000 of 5000 held gives the range that starts
        // at 3000 and is 2000 long.
        list.insert(at, RudpLacking {number, state.total, state.total - size, {{size, state.total - size}}});
    }
}

ResultCode RudpMessageChannel::SendMessage(const uint8_t* data, int32_t length, int32_t channel)
{
    ScopedLock guard(lock_);
    if (!data || length < 1)
        return Result::Failed;
    // Asked once, before anything is packed; only a reset refuses the message.
    if (const ResultCode open = engine_->CanSend(); open == NetResult::Reset)
        return open;
    // Declared after the guard, so the gather ends, and its datagrams start to leave, while the
    // lock is still held.
    const RudpDatagramEngine::Gather gather(*engine_);
    Outgoing& out = outgoing_[channel];
    int32_t offset = 0;
    while (offset < length) {
        const auto filled = static_cast<int32_t>(out.datagram.size());
        // At least 1, because the last close left room. With a payload of 1000 and nothing packed,
        // 2500 bytes become chunks of 998, 998 and 504; the last stays packed with 506 bytes
        // filled, for the next message to join.
        const int32_t room = std::min<int32_t>(payloadSize_ - filled - RudpChunkHeader::kSize, RudpChunkHeader::kLengthMask);
        const int32_t chunk = std::min(length - offset, room);
        uint16_t header = static_cast<uint16_t>(chunk);
        if (offset == 0)
            header |= RudpChunkHeader::kFirst;
        if (offset + chunk == length)
            header |= RudpChunkHeader::kLast;
        out.datagram.resize(static_cast<size_t>(filled + RudpChunkHeader::kSize + chunk));
        StoreLE16(out.datagram.data() + filled, header);
        std::copy(data + offset, data + offset + chunk, out.datagram.data() + filled + RudpChunkHeader::kSize);
        offset += chunk;
        CloseDatagram(false, channel);
    }
    return Result::Ok;
}

ResultCode RudpMessageChannel::SendPieces(const uint8_t* data, int32_t length, int32_t channel, uint32_t turn,
    const std::vector<std::pair<int32_t, int32_t>>* only, Placed* placed)
{
    ScopedLock guard(lock_);
    const int32_t piece = PieceSize();
    // A message that fits one plain chunk gains nothing from pieces. SendMessage also turns down
    // null or empty data, and on this way `placed` gets no entries.
    if (!extensions_ || !data || length <= payloadSize_ - RudpChunkHeader::kSize || piece < 1)
        return SendMessage(data, length, channel);
    if (const ResultCode open = engine_->CanSend(); open == NetResult::Reset)
        return open;
    const RudpDatagramEngine::Gather gather(*engine_);
    // Pieces start a datagram of their own: what is being filled leaves first.
    CloseDatagram(true, channel);
    Outgoing& out = outgoing_[channel];
    const uint32_t number = LoadLE32(data);
    // Rounded up: 2500 bytes in pieces of 900 make 3, at offsets 0, 900 and 1800, the last 700
    // long.
    const int32_t count = (length + piece - 1) / piece;
    // Successive odd turns start at points spread over the message by the golden ratio.
    const auto spread = static_cast<uint32_t>(static_cast<uint64_t>(turn / 2 + 1) * 0x9E3779B9u);
    // Even turns start at the front. With 10 pieces, turn 1 starts at piece 6, turn 3 at 2 and
    // turn 5 at 8, and the loop wraps around to the pieces before the start.
    const int32_t start = turn % 2 == 0 ? 0 : static_cast<int32_t>((static_cast<uint64_t>(spread) * static_cast<uint64_t>(count)) >> 32);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t offset = (start + k) % count * piece;
        const int32_t chunk = std::min(piece, length - offset);
        // Keeps a piece when its half-open range overlaps a wanted one, and then sends it whole:
        // with pieces of 900, a wish for 100 bytes at 1000 sends bytes 900 to 1799.
        if (only && std::none_of(only->begin(), only->end(), [&](const std::pair<int32_t, int32_t>& range) {
                return range.first < offset + chunk && offset < range.first + range.second;
            }))
            continue;
        uint16_t header = static_cast<uint16_t>(chunk);
        if (offset == 0)
            header |= RudpChunkHeader::kFirst;
        if (offset + chunk == length)
            header |= RudpChunkHeader::kLast;
        // Header, chunk, end marker, then the tail that names message, offset and total length.
        // The datagram is empty before each piece, since every send clears it.
        out.datagram.resize(static_cast<size_t>(2 * RudpChunkHeader::kSize + chunk + RudpPieceTail::kSize));
        uint8_t* bytes = out.datagram.data();
        StoreLE16(bytes, header);
        std::copy(data + offset, data + offset + chunk, bytes + RudpChunkHeader::kSize);
        std::copy(std::begin(kEndOfPayload), std::end(kEndOfPayload), bytes + RudpChunkHeader::kSize + chunk);
        RudpPieceTail::Write(bytes + 2 * RudpChunkHeader::kSize + chunk, number, offset, length);
        SendDatagramLocked(channel);
        // Read after the send, so the count includes this piece: it has left once the engine's
        // departed count reaches that value.
        if (placed)
            placed->emplace_back(offset, engine_->Queued(channel));
    }
    return Result::Ok;
}

uint64_t RudpMessageChannel::Ticket(int32_t channel)
{
    ScopedLock guard(lock_);
    // A datagram still being filled will take the next number: with 7 queued and bytes packed the
    // ticket is 8.
    return engine_->Queued(channel) + (outgoing_[channel].datagram.empty() ? 0 : 1);
}

int32_t RudpMessageChannel::FlushIfDue()
{
    ScopedLock guard(lock_);
    int32_t result = 1;
    for (int32_t channel = 0; channel < RudpChannel::kCount; ++channel) {
        // The delay runs from the channel's last send, not from the first packed byte. An empty
        // datagram closes as 0, so the result is 0 only when something left and 1 otherwise.
        if (outgoing_[channel].lastSent.Expired(flushDelay_) && CloseDatagram(true, channel) == 1)
            result = 0;
    }
    return result;
}

ResultCode RudpMessageChannel::FlushNow(int32_t channel)
{
    ScopedLock guard(lock_);
    // The packed bytes must reach the engine's queue first, or the flush would leave them behind.
    CloseDatagram(true, channel);
    return engine_->Flush();
}

ResultCode RudpMessageChannel::QueueRecord(const uint8_t* record, int32_t length)
{
    ScopedLock guard(lock_);
    return engine_->QueueRecord(record, length);
}

void RudpMessageChannel::SetParameters(const RudpSessionParameters& parameters)
{
    ScopedLock guard(lock_);
    // Whatever was packed for the old size leaves first.
    for (int32_t channel = 0; channel < RudpChannel::kCount; ++channel)
        CloseDatagram(true, channel);
    engine_->SetParameters(parameters);
    // Read back from the engine, which caps the size at its creation size; the closes above still
    // need the old value.
    payloadSize_ = engine_->PayloadSize();
}

void RudpMessageChannel::DropMessageLocked(Incoming& state, RudpMessageSink& sink)
{
    // Must come before the clear: bytes that came as pieces stay usable for a later transmission
    // to complete.
    KeepPiecesLocked(state);
    if (state.open && !IsAcknowledgement(state.message.data(), state.message.size()))
        sink.OnIncomplete(LoadLE32(state.message.data()));
    state.message.clear();
    state.kept = 0;
    state.open = false;
    // Set even when nothing was open: the channel's next completed message carries it to the sink,
    // which so learns that something before it was lost.
    state.damaged = true;
}

ResultCode RudpMessageChannel::Receive(const uint8_t* data, int32_t length, uint32_t address, int32_t port,
    RudpMessageSink& sink, int32_t* loss)
{
    ScopedLock guard(lock_);
    const ResultCode result = engine_->Receive(data, length, address, port);
    TakeReadyLocked(sink, loss);
    return result;
}

void RudpMessageChannel::ExpireGaps(RudpMessageSink& sink, int32_t* loss)
{
    ScopedLock guard(lock_);
    engine_->ExpireGaps();
    TakeReadyLocked(sink, loss);
}

void RudpMessageChannel::ForgetPiecesBelow(uint32_t number)
{
    ScopedLock guard(lock_);
    pieces_.ForgetBelow(number);
}

void RudpMessageChannel::TakeReadyLocked(RudpMessageSink& sink, int32_t* loss)
{
    int32_t datagramLoss = 0;
    int32_t channel = 0;
    // The peek names the channel first, because the datagram is taken into that channel's own
    // buffer. Losses are added to `*loss`, so the caller sets its starting value.
    while (engine_->PeekReady(&datagramLoss, &channel) == Result::Ok) {
        Incoming& state = incoming_[channel];
        engine_->TakeReady(state.datagram, &datagramLoss, &channel);
        if (loss)
            *loss += datagramLoss;
        ReassembleLocked(datagramLoss, channel, sink);
    }
}

void RudpMessageChannel::ReassembleLocked(int32_t loss, int32_t channel, RudpMessageSink& sink)
{
    Incoming& state = incoming_[channel];
    // The missing datagrams may have held chunks of the open message, so it cannot go on.
    if (loss > 0)
        DropMessageLocked(state, sink);
    RudpPieceTail::Piece piece {};
    bool named = false;
    if (extensions_) {
        ReadLackingLocked(state, sink);
        named = RudpPieceTail::Read(state.payload(), state.payloadLength(), kMaxMessage, piece);
    }
    // A piece right behind a loss shows which message lost a part, whether or not one was open.
    if (named && loss > 0)
        sink.OnIncomplete(piece.number);
    // False means the chunk does not extend this channel's open message; the piece was dealt with
    // there, and the chunk loop must not see it.
    if (named && !TakePieceLocked(state, piece, channel, sink)) {
        if (state.open)
            DropMessageLocked(state, sink);
        return;
    }
    // The pieces of a message leave one right after another: a message opened by pieces goes on
    // with pieces only. A datagram that reads otherwise lost its name in transit (cut short
    // behind its chunk), and that chunk may belong to any message.
    if (!named && state.open && state.inPieces)
        DropMessageLocked(state, sink);
    // Set only after the drops above, since keeping the dropped message's pieces depends on how
    // that message was opened.
    state.inPieces = named;
    // A first piece tells the message's length: it is put together in place, not by growing.
    if (named && !state.open && piece.offset == 0)
        state.message.reserve(SpareSize(piece.total));
    const uint8_t* bytes = state.payload();
    int32_t remaining = state.payloadLength();
    while (remaining >= RudpChunkHeader::kSize) {
        const uint16_t header = LoadLE16(bytes);
        const int32_t chunk = header & RudpChunkHeader::kLengthMask;
        if (chunk == 0)
            break;
        // Bytes past the end of what arrived were never sent: the message they belong to is lost.
        if (chunk > remaining - RudpChunkHeader::kSize) {
            DropMessageLocked(state, sink);
            break;
        }
        const uint8_t* piece = bytes + RudpChunkHeader::kSize;
        bytes += RudpChunkHeader::kSize + chunk;
        remaining -= RudpChunkHeader::kSize + chunk;
        const bool first = (header & RudpChunkHeader::kFirst) != 0;
        // A first chunk while a message is open, or a later one while none is, does not fit: the
        // chunk is skipped and an open message dropped. After a loss, the rest of a cut message is
        // passed over this way until a first chunk comes.
        if (first == state.open
            || static_cast<int64_t>(state.message.size()) + chunk > kMaxMessage) {
            DropMessageLocked(state, sink);
            continue;
        }
        state.open = true;
        AppendBytes(state.message, piece, static_cast<size_t>(chunk));
        if (header & RudpChunkHeader::kLast) {
            CompleteLocked(state, channel, sink);
            continue;
        }
        // Named pieces tell their news where they are kept; plain chunks (with parity) here.
        if (!named && !IsAcknowledgement(state.message.data(), state.message.size()))
            sink.OnPieceArrived(LoadLE32(state.message.data()));
    }
}

void RudpMessageChannel::ReadLackingLocked(const Incoming& state, RudpMessageSink& sink)
{
    const uint8_t* bytes = state.payload();
    int32_t remaining = state.payloadLength();
    while (remaining >= RudpChunkHeader::kSize) {
        const int32_t chunk = LoadLE16(bytes) & RudpChunkHeader::kLengthMask;
        bytes += RudpChunkHeader::kSize;
        remaining -= RudpChunkHeader::kSize;
        if (chunk == 0) {
            std::vector<RudpLacking> list;
            bool complete = false;
            RudpArrived arrived;
            RudpLackingTail::ReadEach(bytes, remaining, kMaxMessage, list, complete, arrived);
            // Stays true once set: one readable tail is enough to show that the peer knows pieces.
            peerReadsPieces_ = peerReadsPieces_ || complete || !list.empty() || arrived.bytes > 0;
            if (arrived.bytes > 0)
                sink.OnArrived(arrived);
            for (const RudpLacking& lacking : list)
                sink.OnLacking(lacking);
            // Comes after the single entries, so the sink can take the list as finished.
            if (complete)
                sink.OnLackingListed();
            return;
        }
        if (chunk > remaining)
            return;
        bytes += chunk;
        remaining -= chunk;
    }
}

void RudpMessageChannel::CompleteLocked(Incoming& state, int32_t channel, RudpMessageSink& sink)
{
    if (!IsAcknowledgement(state.message.data(), state.message.size())) {
        // The stored pieces, and a copy still growing on the other channel, go before the sink is
        // told, so that the message is not completed from them again.
        pieces_.Forget(LoadLE32(state.message.data()));
        CloseOthersLocked(state, LoadLE32(state.message.data()));
    }
    sink.OnMessage(state.message, state.damaged, channel);
    state.message.clear();
    state.kept = 0;
    state.open = false;
    state.damaged = false;
}

void RudpMessageChannel::KeepPiecesLocked(Incoming& state)
{
    const auto size = static_cast<int32_t>(state.message.size());
    // `kept` counts the leading bytes already in the store: with 3000 bytes and 1800 kept, only
    // the 1200 from offset 1800 are added.
    if (!state.open || !state.inPieces || state.kept >= size || IsAcknowledgement(state.message.data(), state.message.size()))
        return;
    // Never the whole: the open message would have been completed by its last chunk, and pieces
    // of its number kept apart take the way that moves the open messages' bytes first.
    std::unique_ptr<uint8_t[]> whole;
    pieces_.Add(LoadLE32(state.message.data()), state.kept, state.message.data() + state.kept, size - state.kept,
        state.total, whole);
    state.kept = size;
}

void RudpMessageChannel::CloseOthersLocked(const Incoming& delivered, uint32_t number)
{
    for (Incoming& state : incoming_) {
        // The XOR under the mask compares numbers without their top bit. The copy is closed
        // without OnIncomplete or the damaged mark, since its message was delivered.
        if (&state == &delivered || !state.open || !state.inPieces || state.message.size() < 4
            || ((LoadLE32(state.message.data()) ^ number) & kNumberMask) != 0)
            continue;
        state.message.clear();
        state.kept = 0;
        state.open = false;
    }
}

bool RudpMessageChannel::TakePieceLocked(
    Incoming& state, const RudpPieceTail::Piece& piece, int32_t channel, RudpMessageSink& sink)
{
    // A piece continues when it starts exactly where the open message of its number ends, or at 0
    // when none is open.
    const bool continues = state.open
        ? state.message.size() >= 4 && LoadLE32(state.message.data()) == piece.number
            && static_cast<int32_t>(state.message.size()) == piece.offset
        : piece.offset == 0;
    // A first piece shows the message's header; acknowledgements are never sent in pieces.
    if (piece.offset == 0 && IsAcknowledgement(piece.bytes, static_cast<size_t>(piece.length)))
        return continues;
    // Pieces that arrive in order (as a first transmission's do) are put together once, by the
    // chunks that carry them; the pieces kept apart take only what another transmission brings.
    if (continues && (piece.offset == 0 || piece.total == state.total) && !pieces_.Holds(piece.number)) {
        state.total = piece.total;
        // The last piece is not announced, since the chunk loop hands over the whole message right
        // after.
        if (piece.offset + piece.length < piece.total)
            sink.OnPieceArrived(piece.number);
        return true;
    }
    // The open messages of both channels move into the store first, so that this piece can
    // complete what they hold together.
    for (Incoming& each : incoming_)
        KeepPiecesLocked(each);
    if (continues) {
        // The chunk loop appends what the pieces kept apart then hold.
        state.total = piece.total;
        // Counts this piece as kept before the chunk loop appends it: a piece of 900 at offset
        // 1800 sets 2700, the size the message then reaches, so it is not stored twice.
        state.kept = piece.offset + piece.length;
    }
    std::unique_ptr<uint8_t[]> whole;
    const int64_t arrived = pieces_.Arrived();
    if (!pieces_.Add(piece.number, piece.offset, piece.bytes, piece.length, piece.total, whole)) {
        // Only a piece that moved the store's count is news to the sink.
        if (pieces_.Arrived() != arrived)
            sink.OnPieceArrived(piece.number);
        return continues;
    }
    // A transmission that arrived whole so far completes the message chunk by chunk right after.
    const bool assembled = continues && state.open && piece.offset + piece.length == piece.total;
    // Handing it over here as well would deliver the message twice when the chunk loop is about to
    // complete it.
    if (!assembled) {
        CloseOthersLocked(state, piece.number);
        RudpMessageBuffer message;
        AppendBytes(message, whole.get(), static_cast<size_t>(piece.total));
        sink.OnMessage(message, false, channel);
    }
    return continues;
}

} // namespace quellar
