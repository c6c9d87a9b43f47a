#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/lock/QuellarLock.h"
#include "kernel/meter/ThroughputMeter.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"
#include "kernel/thread/WorkerPoolInterface.h"
#include "net/rudp/RudpMessageChannel.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quellar {

// The message layer of a reliable-UDP connection: numbers messages, keeps each until the peer
// acknowledges it, resends what the peer reports missing or leaves unacknowledged too long under
// an adaptive window, and delivers received messages in number order without duplicates. Its
// periodic job runs on its own "RUDP Sample" thread or on a listener's worker pool.
class RudpReliableLink final
    : private RudpMessageSink
    , private ThreadClient {
public:
    using Buffer = RudpMessageBuffer;

    static constexpr int32_t kHeaderSize = 8;
    // The largest application message: what the peer's reassembly keeps.
    static constexpr int32_t kMaxPayload = RudpMessageChannel::kMaxMessage - kHeaderSize;
    // The last message number a link may use: numbers are never wrapped.
    static constexpr int32_t kLastNumber = 0x7FFFFFFE;
    // Messages further than this past the last delivered one are not kept for later.
    static constexpr int32_t kPendingSpan = 1024;
    // Data messages that trigger an acknowledgement without waiting for the timers.
    static constexpr int32_t kAckEvery = 2;

    // `pool` runs the job when given; else the link starts its own thread.
    RudpReliableLink(const RudpConfig& config, WorkerPoolInterface* pool);
    ~RudpReliableLink();
    RudpReliableLink(const RudpReliableLink&) = delete;
    RudpReliableLink& operator=(const RudpReliableLink&) = delete;

    // 0, -1 without data, -13 for a message the peer would not keep, -6 once the engine closed or
    // the message numbers are used up.
    ResultCode SendMessage(const void* data, int32_t length, bool reliable);
    // 0 with `amount` 0x7FFFFFFF when another message may leave; -23 (amount 0) while the window
    // or the engine's queue is full; -6 once the engine closed.
    ResultCode CanWrite(int32_t* amount);
    ResultCode PeekMessage(int32_t* length, int32_t* skipped);
    // As PeekMessage; on 0 copies the application bytes out (at most `room`; -5 leaves a longer
    // message waiting) and removes the message.
    ResultCode TakeMessage(void* destination, int32_t room, int32_t* length, int32_t* skipped);
    ResultCode Receive(const uint8_t* data, int32_t length, uint32_t address, int32_t port, int32_t* loss);
    // As Receive while nobody holds the link; else leaves a copy of the datagram to the holder,
    // who takes it in before letting go, and answers Data at once: a listener's reader serves
    // every connection and must not wait while one of them packs or copies a message. `loss`
    // also grows by what such handed-over datagrams showed lost.
    ResultCode Offer(const uint8_t* data, int32_t length, uint32_t address, int32_t port, int32_t* loss);
    ResultCode SendRecord(const uint8_t* record, int32_t length);
    ResultCode FlushNow();
    // Lets data leave from the sending threads and the job (see RudpDatagramEngine).
    void StartSending();
    void StartWriter();
    void SetParameters(const RudpSessionParameters& parameters);
    // True once reliable messages waited (to be acknowledged or delivered) for the stall time-out
    // without any progress: the link then refuses further messages.
    bool Failed();
    int32_t ReceivedCount();
    int32_t PendingCount();
    int32_t WaitingCount();
    void Status(QuellarUStringBuilder& out);

    // For tests: one run of the job on the calling thread; 2 when it did something.
    int32_t RunJob();

private:
    // Where a piece of a message (or a message that leaves whole) last left. The peer takes each
    // channel's datagrams in order, so once a report shows a datagram arrived, whatever left
    // before it on that channel and is still lacking was lost: no timer needs to tell.
    struct Piece {
        // The departure count at which its latest datagram has left.
        uint64_t ticket = 0;
        int32_t channel = 0;
        // A report showed it arrived.
        bool arrived = false;
        // An earlier copy may still be on the way: its arrival shows no place in the order.
        bool doubtful = false;
        bool lost = false;
    };
    struct Sent {
        int32_t number;
        bool reliable;
        Buffer message;
        Ticks lastSend;
        Ticks firstSend;
        uint8_t resends;
        bool missing;
        // The engine's departure count at which the latest transmission has left (0 once it
        // has): its timers start then, not while it waits behind the pace.
        uint64_t ticket;
        // The channel the latest transmission took, whose departures the ticket counts.
        int32_t channel;
        // What the peer last said it lacks of the message, when it holds part of it: resends
        // bring only that. Lacking bytes -1: nothing said.
        std::vector<std::pair<int32_t, int32_t>> lacking;
        int64_t lackingBytes;
        // What this message counts in the bytes in flight.
        int64_t inFlight;
        // What the peer said arrived of it in plain chunks.
        int32_t arrived;
        // Bytes each entry of `pieces` stands for; 0 while the message counts as one piece.
        int32_t pieceSize = 0;
        std::vector<Piece> pieces;
        // Pieces are known lost: they go again at once, on their own.
        bool sure = false;
        // Resends on time-out, which alone back the timer off (RFC 6298): a resend of what a
        // report showed lost says nothing of the round trip.
        uint8_t timeouts = 0;
        // When the latest transmission had left.
        Ticks departed = 0;
    };
    struct Received {
        Buffer message;
        int32_t skipped;
    };
    struct Arrival {
        Buffer datagram;
        uint32_t address;
        int32_t port;
    };
    // Holds the link's lock; the last holder to let go takes in what was offered meanwhile.
    class Hold;

    void OnMessage(Buffer& message, bool damaged, int32_t channel) override;
    void OnIncomplete(uint32_t number) override;
    void OnPieceArrived(uint32_t number) override;
    void OnLacking(const RudpLacking& lacking) override;
    void OnLackingListed() override;
    void OnArrived(const RudpArrived& arrived) override;
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    void Release();
    void TakeOfferedLocked();
    bool Offered();
    // A spare buffer, one that holds `wanted` bytes without growing where there is one.
    Buffer TakeBuffer(size_t wanted = 0);
    void Recycle(Buffer&& buffer);
    // Whether an acknowledgement record reads as one a peer writes.
    bool Readable(const uint8_t* data, int32_t length) const;
    void OnAcknowledgement(const uint8_t* data, int32_t length);
    // Takes what the acknowledgement's datagram said the peer lacks of `entry`, which the record
    // named missing when `named`.
    void NoteLacking(Sent& entry, bool named, Ticks now, const uint64_t* confirmed);
    // What the acknowledgement's datagram says the peer lacks of `entry`, null when it names none.
    const RudpLacking* FindTold(const Sent& entry) const;
    // Takes what the acknowledgement's datagram said arrived of `entry` in plain chunks.
    void NoteArrived(Sent& entry, Ticks now);
    // Where the transmission of `entry` that was just queued on `channel` put its pieces.
    void NotePlaced(Sent& entry, int32_t channel, const RudpMessageChannel::Placed& placed);
    // Raises `confirmed` to the latest datagram of each channel that the report shows arrived
    // (certainly this transmission's) among the pieces of `entry`, and marks those it holds
    // arrived; `told` is what the report says the peer lacks of it, null when it holds all.
    void NoteConfirmed(Sent& entry, const RudpLacking* told, uint64_t* confirmed);
    // Marks the pieces of `entry` that the report says the peer lacks and that left before a
    // confirmed datagram of their channel lost.
    void NoteLost(Sent& entry, const RudpLacking* told, const uint64_t* confirmed);
    // Takes the message's bytes when it keeps them.
    void OnData(Buffer& message);
    void DeliverInOrder();
    // Takes a datagram in, then reports at once when it showed what the peer must hear soon.
    ResultCode ReceiveLocked(const uint8_t* data, int32_t length, uint32_t address, int32_t port, int32_t* loss);
    void NoteReliableWaiting();
    int32_t JobLocked();
    bool SendAckIfDue();
    void Resend(Sent& entry, ThroughputMeter& meter);
    // The part of a resend that only a peer reading named pieces can put together.
    void ResendPieces(Sent& entry);
    void NoteDepartures(Ticks now);
    void TakeRoundTripSample(Ticks sample);
    Ticks ResendTimerLocked() const;
    Ticks RepeatWaitLocked() const;
    void NoteStall();
    void UpdatePace();
    int64_t InFlightLimitLocked() const;
    int32_t WindowLocked() const { return fixedWindow_ != 0 ? fixedWindow_ : window_; }
    void RecomputeWindow();
    Ticks Now() const;

    QuellarLock lock_;
    std::unique_ptr<RudpMessageChannel> channel_;
    QuellarPtr<PlatformSignalInterface> signal_;
    QuellarPtr<WorkerPoolInterface> pool_;
    QuellarPtr<SimpleThreadOnThread> thread_;
    std::vector<Buffer> free_;
    // Datagrams offered while another thread held the link, and spare buffers for them.
    std::mutex offeredLock_;
    std::vector<Arrival> offered_;
    std::vector<Buffer> offeredFree_;
    // What the holder takes in, apart from offered_ so that offering goes on meanwhile.
    std::vector<Arrival> taking_;
    std::atomic<int32_t> offeredLoss_ {0};
    // Receiving.
    std::map<int32_t, Buffer> pending_;
    std::deque<Received> received_;
    int32_t lastDelivered_ = -1;
    int32_t highestReceived_ = -1;
    // The highest number of a message that arrived in part: the acknowledgement names it missing,
    // so that the peer resends it without waiting for its timer.
    int32_t heardOf_ = -1;
    // What we lack of the messages held in part, for the next report.
    std::vector<RudpLacking> lacking_;
    // Pieces of a message brought new bytes since the last report.
    bool piecesSinceAck_ = false;
    // A loss showed, or a message arrived out of order or filled a gap: the peer learns of it at
    // once, as TCP acknowledges out-of-order segments at once, since its resends follow reports.
    bool reportSoon_ = false;
    int64_t heldBytes_ = 0;
    int32_t inOrderPoint_ = -1;
    int32_t dataSinceAck_ = 0;
    Stopwatch ackRepeat_;
    // Since the last report.
    Stopwatch ackDelay_;
    // Sending.
    int32_t nextNumber_ = 0;
    int32_t lastReliableSent_ = 0;
    std::deque<Sent> sent_;
    int64_t peerInOrder_ = -1;
    int64_t peerWaiting_ = -1;
    int64_t bytesInFlight_ = 0;
    // What the datagram of the acknowledgement being read says the peer lacks, by message, and
    // whether it named every message the peer holds in part.
    std::vector<RudpLacking> reportLacking_;
    bool reportListed_ = false;
    RudpArrived reportArrived_;
    int32_t window_;
    // The smoothed round trip and its variation (negative before the first sample).
    Ticks world_;
    Ticks variation_ = -1;
    // The shortest round trip seen: what a report takes at least to come back (negative before
    // the first sample).
    Ticks closest_ = -1;
    Ticks stallTicks_;
    Stopwatch lastProgress_;
    bool failed_ = false;
    int64_t ackedBytes_ = 0;
    // Bytes per second the peer acknowledged lately (0 before the first measure).
    int64_t deliveryRate_ = 0;
    Stopwatch paceWindow_;
    int32_t fixedWindow_;
    int32_t fixedRoundTripMs_;
    Ticks ackRepeatTicks_;
    Ticks ackDelayTicks_;
    // Scratch lists of the pieces a transmission placed and of the ranges a resend brings.
    RudpMessageChannel::Placed placed_;
    std::vector<std::pair<int32_t, int32_t>> lostRanges_;
    ThroughputMeter resendMeter_;
    ThroughputMeter timeoutMeter_;
    ThroughputMeter ackedMeter_;
};

} // namespace quellar
