#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/lock/QuellarLock.h"
#include "net/rudp/RudpDatagramEngine.h"
#include "net/rudp/RudpPartialMessages.h"

#include <memory>
#include <vector>

namespace quellar {

// Where the channel hands every reassembled message.
class RudpMessageSink {
public:
    // The sink may take the message's bytes, leaving an empty buffer (perhaps one of its own
    // spares) in their place: a message is handed on, not copied.
    virtual void OnMessage(RudpMessageBuffer& message, bool damaged, int32_t channel) = 0;
    // Part of the message whose first word is `number` was lost: what else arrived of it does
    // not complete it.
    virtual void OnIncomplete(uint32_t number) = 0;
    // A piece brought bytes of that message that had not arrived before.
    virtual void OnPieceArrived(uint32_t number) = 0;
    // The peer lacks that of one of our messages; called before the chunks of the datagram that
    // carried it, an acknowledgement among them, are handed on, once for each message it named.
    virtual void OnLacking(const RudpLacking& lacking) = 0;
    // That datagram named every message the peer holds in part: one it did not name, it holds
    // nothing of.
    virtual void OnLackingListed() = 0;
    // What arrived so far of a message the peer puts together from plain chunks; called as
    // OnLacking.
    virtual void OnArrived(const RudpArrived& arrived) = 0;

protected:
    ~RudpMessageSink() = default;
};

// Packs messages of any length into the engine's datagrams as length-prefixed chunks and puts
// received chunks back together.
class RudpMessageChannel {
public:
    // A longer reassembled message is dropped as damaged: a peer must not make us buffer without
    // limit.
    static constexpr int32_t kMaxMessage = 4 * 1024 * 1024;
    // Lacking ranges one acknowledgement's datagram lists at most for each message.
    static constexpr int32_t kMostLackingRanges = 64;

    explicit RudpMessageChannel(const RudpConfig& config);
    RudpMessageChannel(const RudpMessageChannel&) = delete;
    RudpMessageChannel& operator=(const RudpMessageChannel&) = delete;

    // 0, -1 without data, or the engine's -6 once it closed.
    ResultCode SendMessage(const uint8_t* data, int32_t length, int32_t channel);
    // As SendMessage, but a message longer than one datagram leaves in pieces that each fill a
    // datagram of their own and name their place in it (RudpPieceTail), so that a receiver can put
    // it together from the pieces of several transmissions. Sent whole from its start, a peer that
    // does not read the names sees the message as SendMessage would have sent it; anything else
    // (a later `turn`, `only`) only a peer that reads them can put together (PeerReadsPieces).
    // `turn` (the how-manieth resend) moves where odd turns start: a receiver overwhelmed by a
    // long burst keeps the start of each one, so the same pieces would be lost each time.
    // With `only`, the pieces that overlap none of its (offset, length) ranges stay behind. With
    // `placed`, each piece sent adds its offset and its Ticket (the departure count at which it has
    // left); nothing is added when the message leaves as SendMessage would send it.
    using Placed = std::vector<std::pair<int32_t, uint64_t>>;
    ResultCode SendPieces(const uint8_t* data, int32_t length, int32_t channel, uint32_t turn = 0,
        const std::vector<std::pair<int32_t, int32_t>>* only = nullptr, Placed* placed = nullptr);
    // 1 when a datagram was sent.
    int32_t CloseDatagram(bool force, int32_t channel);
    // As CloseDatagram(force), with what `list` lacks after the terminating chunk header as far
    // as it fits (RudpLackingTail), and what arrived of a message being put together from plain
    // chunks on the primary channel.
    int32_t CloseDatagram(int32_t channel, const std::vector<RudpLacking>& list);
    // What arrived so far of a message being put together from plain chunks on the primary
    // channel; false when none is.
    bool Arrived(RudpArrived& arrived);
    // Whether the peer showed that it reads named pieces: what it lacks came behind one of its
    // reports, which only such a peer writes. A peer that reads plain chunks alone takes each
    // channel's chunks in order and would splice pieces out of place into another message.
    bool PeerReadsPieces();
    // What we lack of each message held in part, lowest number first.
    void Lacking(std::vector<RudpLacking>& list);
    // 0 when a partly filled datagram of either channel left, else 1.
    int32_t FlushIfDue();
    ResultCode FlushNow(int32_t channel);
    ResultCode QueueRecord(const uint8_t* record, int32_t length);
    // The engine's classification; every completed message goes to `sink`, and `loss` grows by
    // the datagrams lost before each delivered one.
    ResultCode Receive(const uint8_t* data, int32_t length, uint32_t address, int32_t port, RudpMessageSink& sink,
        int32_t* loss);
    // Gives up the datagram gaps that waited past the reorder wait and hands on what that freed.
    void ExpireGaps(RudpMessageSink& sink, int32_t* loss);
    // Drops the pieces kept of messages numbered below `number`.
    void ForgetPiecesBelow(uint32_t number);
    // The count the engine's departures reach once everything given to `channel` so far has left,
    // the partly filled datagram included.
    uint64_t Ticket(int32_t channel);
    uint64_t Departed(int32_t channel) { return engine_->Departed(channel); }
    void StartSending() { engine_->StartSending(); }
    void StartWriter() { engine_->StartWriter(); }
    void Push() { engine_->Push(); }
    void SetPace(int64_t datagramsPerSecond) { engine_->SetPace(datagramsPerSecond); }
    // Holds back what is queued meanwhile until it ends (see RudpDatagramEngine::Gather).
    RudpDatagramEngine::Gather Gather() { return RudpDatagramEngine::Gather(*engine_); }
    int32_t PayloadSize() const { return payloadSize_; }
    // The bytes of a message each piece carries (the last one of a message may carry fewer).
    int32_t PieceSize() const { return payloadSize_ - 2 * RudpChunkHeader::kSize - RudpPieceTail::kSize; }
    bool HasParity() { return engine_->HasParity(); }
    ResultCode CanSend() { return engine_->CanSend(); }
    void SetParameters(const RudpSessionParameters& parameters);
    int32_t WaitingCount() { return engine_->WaitingCount(); }
    void Status(QuellarUStringBuilder& out) { engine_->Status(out); }

private:
    struct Outgoing {
        Stopwatch lastSent;
        std::vector<uint8_t> datagram;
    };
    struct Incoming {
        bool damaged = false;
        bool open = false;
        // Whether the open message's latest chunk came from a named piece.
        bool inPieces = false;
        // The length the pieces of the open message describe, and how much of its start the
        // pieces kept apart hold too.
        int32_t total = 0;
        int32_t kept = 0;
        RudpMessageBuffer message;
        // The datagram being taken apart, its header first.
        RudpDatagramEngine::Buffer datagram;

        const uint8_t* payload() const { return datagram.data() + 4; }
        int32_t payloadLength() const { return static_cast<int32_t>(datagram.size()) - 4; }
    };

    ResultCode SendDatagramLocked(int32_t channel);
    void TakeReadyLocked(RudpMessageSink& sink, int32_t* loss);
    void ReassembleLocked(int32_t loss, int32_t channel, RudpMessageSink& sink);
    // Hands on the lacking ranges that follow the payload's terminating chunk header, if any.
    void ReadLackingLocked(const Incoming& state, RudpMessageSink& sink);
    void DropMessageLocked(Incoming& state, RudpMessageSink& sink);
    // False when `piece` does not continue the message being assembled
    // (pieces of several messages and transmissions come in any order): its chunk is then not
    // appended to it.
    bool TakePieceLocked(Incoming& state, const RudpPieceTail::Piece& piece, int32_t channel, RudpMessageSink& sink);
    // Leaves what the open message put together from pieces holds to `pieces_` as well: a piece
    // of another transmission may complete it there.
    void KeepPiecesLocked(Incoming& state);
    // Ends, without a word, every open message numbered `number` put together from pieces: it was
    // delivered another way.
    void CloseOthersLocked(const Incoming& delivered, uint32_t number);
    void CompleteLocked(Incoming& state, int32_t channel, RudpMessageSink& sink);

    QuellarLock lock_;
    std::unique_ptr<RudpDatagramEngine> engine_;
    // RudpConfig::Extensions.
    const bool extensions_;
    bool peerReadsPieces_ = false;
    int32_t payloadSize_;
    Ticks flushDelay_;
    Outgoing outgoing_[RudpChannel::kCount];
    Incoming incoming_[RudpChannel::kCount];
    RudpPartialMessages pieces_;
};

} // namespace quellar
