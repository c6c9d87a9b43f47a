#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/lock/QuellarLock.h"
#include "kernel/meter/ThroughputMeter.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"
#include "net/rudp/RudpSender.h"
#include "net/rudp/RudpTypes.h"

#include <deque>
#include <mutex>
#include <vector>

namespace quellar {

class QuellarUStringBuilder;

// The lowest layer of a reliable-UDP connection: numbers the datagrams of two channels, protects
// groups of primary datagrams with XOR parity, sends them from its "RUDP writer" thread, and puts
// received datagrams back into order, rebuilding a lost one from its group's parity.
class RudpDatagramEngine final : private ThreadClient {
public:
    using Buffer = std::vector<uint8_t>;

    explicit RudpDatagramEngine(const RudpConfig& config);
    ~RudpDatagramEngine();
    RudpDatagramEngine(const RudpDatagramEngine&) = delete;
    RudpDatagramEngine& operator=(const RudpDatagramEngine&) = delete;

    // While one lives, the datagrams queued meanwhile wait; when the last one ends, what the
    // pace allows of them leaves from its thread in batches, and the writer sends the rest. A
    // message's datagrams so leave in one system call rather than one each.
    class Gather {
    public:
        explicit Gather(RudpDatagramEngine& engine)
            : engine_(engine)
        {
            engine_.OpenGather();
        }
        ~Gather() { engine_.CloseGather(); }
        Gather(const Gather&) = delete;
        Gather& operator=(const Gather&) = delete;

    private:
        RudpDatagramEngine& engine_;
    };

    // Lets data leave, from the threads that queue it and from Push; until then only Flush and
    // the end of a gather send, and only what is not data.
    void StartSending();
    // As StartSending, and lets the "RUDP writer" thread start once the sending threads leave
    // datagrams behind.
    void StartWriter();
    // Without a writer, sends from the calling thread what the pace allows of what waits.
    void Push();
    // 0, or -6 once the engine closed after a failed send.
    ResultCode SendPayload(const uint8_t* data, int32_t length, int32_t channel);
    // Queues an 88-byte handshake record as it stands.
    ResultCode QueueRecord(const uint8_t* record, int32_t length);
    // Sends the queue on the calling thread: -16 once it is empty, else the failing send's result.
    ResultCode Flush();
    // RudpReceived: Ignored for other sources and anything unknown, Data for an accepted datagram,
    // or the handshake record's kind.
    ResultCode Receive(const uint8_t* data, int32_t length, uint32_t address, int32_t port);
    ResultCode PeekReady(int32_t* loss, int32_t* channel);
    // Moves the first delivered datagram into `destination`: its header, then at most PayloadSize
    // bytes of payload.
    ResultCode TakeReady(Buffer& destination, int32_t* loss, int32_t* channel);
    ResultCode CanSend();
    // Datagrams of `channel` queued and sent since creation: a datagram queued as number n has
    // left once Departed(channel) reached n. Handshake records count as secondary.
    uint64_t Queued(int32_t channel);
    uint64_t Departed(int32_t channel);
    // Gives up the gaps that waited longer than the reorder wait, also when nothing arrives.
    void ExpireGaps();
    // Datagrams per second the writer thread sends at most.
    void SetPace(int64_t datagramsPerSecond);
    // Adopts a peer's parameters: the datagram size (never above the creation size, which sizes
    // every buffer) and the parity group take effect at once.
    void SetParameters(const RudpSessionParameters& parameters);
    int32_t PayloadSize();
    // Whether the primary channel carries parity.
    bool HasParity();
    int32_t WaitingCount();
    void Status(QuellarUStringBuilder& out);

private:
    struct Ready {
        Buffer datagram;
        int32_t loss;
        int32_t channel;
    };
    struct Leaving {
        Buffer datagram;
        int32_t channel;
    };
    struct GivenUp {
        uint32_t first;
        uint32_t count;
        // When the datagram that showed the gap arrived.
        Ticks seen;
    };
    struct ReceiveState {
        std::deque<Buffer> waiting;
        // When each waiting datagram arrived: a gap is given up once the datagram after it has
        // waited the reorder wait too, so that gaps behind one another cost the wait once, not
        // one wait each.
        std::deque<Ticks> arrived;
        // The gaps given up last: one of them arriving after all shows that the wait was too
        // short, and by how much.
        std::deque<GivenUp> givenUp;
        uint32_t lastDelivered = 0;
        // The latest datagram dropped for want of a neighbour (far outside the window, or alone
        // behind a long gap for the reorder wait): the next one at most kConfirmSpan past it
        // confirms both places, so that after an outage each datagram is not dropped in turn.
        uint32_t lone = 0;
        bool loneSeen = false;
        bool started = false;
        int32_t carried = 0;
        Stopwatch lastDelivery;
    };

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    Buffer TakeBuffer();
    void Recycle(Buffer&& buffer);
    void OpenGather();
    void CloseGather();
    void SendQueued();
    // Wakes the writer, starting it first when it may run and does not yet.
    void WakeWriterLocked();
    // Moves what the pace allows off the queues into the batch (the secondary queue first; the
    // primary one only with `data`); how long until the credit holds the next datagram when it
    // ran out, else 0.
    Ticks TakeBatchLocked(bool data);
    // Sends the batch with the engine's lock free, and puts what did not leave back in front of
    // its queue. Needs `sending_`. The sender's result.
    ResultCode SendBatch();
    void QueueLocked(uint32_t header, const uint8_t* payload, int32_t length, int32_t channel);
    // Queues a finished datagram, and sends it at once from the calling thread when nothing is
    // ahead of it; otherwise wakes the writer.
    void EnqueueLocked(Buffer&& datagram, int32_t channel);
    // The queue to send from next (the secondary one first), or -1 when both are empty.
    int32_t NextQueueLocked() const;
    ResultCode SendFirstLocked(int32_t channel);
    void NoteDepartureLocked(Buffer&& datagram, int32_t channel);
    int64_t CostLocked(const Buffer& datagram) const;
    bool TakeCreditLocked(const Buffer& datagram);
    // How long until the credit holds a full datagram.
    Ticks CreditWaitLocked() const;
    void Reorder(Buffer&& datagram, int32_t channel);
    void DeliverInOrder(ReceiveState& state, int32_t channel);
    void GiveUpGaps(ReceiveState& state, int32_t channel);
    // Whether `number`, more than kConfirmSpan past the last delivered one, has its place
    // confirmed by the datagram behind it or by the last lone one dropped.
    bool Confirmed(const ReceiveState& state, uint32_t number) const;
    static bool ConfirmsLone(const ReceiveState& state, uint32_t number);
    void NoteLone(ReceiveState& state, uint32_t number);
    void NoteLateArrival(ReceiveState& state, uint32_t number);
    void Deliver(Buffer&& datagram, int32_t loss, int32_t channel);
    void ParityStep(Buffer&& datagram, int32_t loss);
    void FlushGroup();
    void MakeReady(Buffer&& datagram, int32_t channel);
    // The reorder wait before the link showed how late its datagrams come.
    Ticks StartingReorderWaitLocked() const;
    int32_t PayloadLocked() const { return static_cast<int32_t>(parameters_[RudpSessionParameters::DatagramSize]) - 4; }

    QuellarLock lock_;
    RudpSessionParameters parameters_;
    // What every buffer holds at most: the datagram size at creation.
    int32_t capacity_;
    int32_t sendQueueLimit_;
    int32_t reorderDepth_;
    // How long a gap is waited for: twice the latest a datagram was seen to come behind its
    // successors, shrinking while gaps turn out to be losses.
    Ticks reorderWait_;
    // How long a channel must have delivered nothing before it follows a number far outside its
    // window: the negotiated wait, which the reorder wait's shrinking must not shorten, since a
    // forged number would otherwise be followed as easily.
    Ticks quietWait_;
    std::vector<Buffer> free_;
    // What waits to leave, by channel: the secondary channel (reports, resends without parity,
    // handshake records) goes ahead of the primary one's data, so that a report never waits
    // behind a window of data and the peer's round trip shows the link, not our queue.
    std::deque<Buffer> queues_[RudpChannel::kCount];
    // Held by whoever sends, so that datagrams leave in the order they were taken off the queues.
    std::mutex sending_;
    std::vector<Leaving> batch_;
    std::vector<RudpSender::Datagram> outgoing_;
    // Gathers open (see Gather).
    int32_t gathering_ = 0;
    bool sendsData_ = false;
    uint32_t nextSequence_[RudpChannel::kCount] = {0, 0};
    uint32_t groupLeft_;
    std::vector<uint8_t> sendParity_;
    uint32_t peerAddress_;
    int32_t peerPort_;
    bool open_ = true;
    ReceiveState receive_[RudpChannel::kCount];
    std::vector<Buffer> slots_;
    std::vector<bool> slotFilled_;
    size_t nextSlot_ = 0;
    int32_t groupCarried_ = 0;
    // Data datagrams of the current group that receiveParity_ holds.
    uint32_t groupSummed_ = 0;
    std::vector<uint8_t> receiveParity_;
    std::deque<Ready> ready_;
    QuellarPtr<RudpSender> sender_;
    ThroughputMeter sentMeter_;
    uint64_t queued_[RudpChannel::kCount] = {0, 0};
    uint64_t departed_[RudpChannel::kCount] = {0, 0};
    int64_t pace_ = 0;
    int64_t credit_ = 0;
    Stopwatch refill_;
    bool writerAllowed_ = false;
    QuellarPtr<SimpleThreadOnThread> writer_;
};

// XORs `length` bytes of `source` into `target`, a word at a time.
void XorInto(uint8_t* target, const uint8_t* source, int32_t length);

} // namespace quellar
