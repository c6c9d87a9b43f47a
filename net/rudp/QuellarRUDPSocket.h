#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "net/interfaces/CancelInterface.h"
#include "net/interfaces/DeadHostsCacheInterface.h"
#include "net/interfaces/ReliableUdpSocketInterface.h"
#include "net/rudp/RudpHandshake.h"
#include "net/rudp/RudpReceiver.h"
#include "net/rudp/RudpReliableLink.h"
#include "net/rudp/RudpSender.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quellar {

// The socket of the reliable-UDP transport. A connecting socket owns a UDP socket, a reliable
// link and a reader thread; a listener owns the UDP socket, a bank of accepted connections that
// share it, a listener thread and the worker pool that runs the connections' jobs.
//
// The socket's own lock serialises its public operations (Connect holds it through its wait);
// the state lock guards the flags, the link and the bank and is what the reader thread, Cancel
// and the status take. Order: own lock, state lock, link.
class QuellarRUDPSocket final
    : public LockableObjectBase
    , public ReliableUdpSocketInterface
    , public CancelInterface
    , public FlushInterface
    , public StatusTextInterface
    , public ClassInfoView<"QuellarRUDPSocket", ReliableUdpSocketInterface::kId>
    , private ThreadClient {
public:
    // Connect records of further new peers are ignored while this many wait for Accept.
    static constexpr int32_t kAcceptQueueLimit = 64;
    // ... and while this many from the same address wait, so that one host cannot fill the queue.
    static constexpr int32_t kAcceptQueuePerAddress = 8;
    // No peer sends a longer datagram: the chunk length field would not reach its end.
    static constexpr int32_t kReceiveSlotBytes = RudpSessionParameters::kMaxDatagramSize;
    static constexpr Ticks kSweepInterval = 100'000'000;

    QuellarRUDPSocket();
    ~QuellarRUDPSocket() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetTimeout(int32_t ms) override;
    ResultCode Receive(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port) override;
    ResultCode Send(const void* buffer, int32_t size, int32_t* count) override;
    ResultCode Poll(int32_t* available, int32_t immediate) override;
    ResultCode WaitData(int32_t* available, int32_t ms) override;
    ResultCode WaitWritable(int32_t* count) override;
    ResultCode Close() override;
    ResultCode Connect(uint32_t address, int32_t port, int32_t kind, int32_t localPort) override;
    ResultCode ConnectHost(const char16_t* host, int32_t port, int32_t kind, int32_t localPort) override;
    ResultCode Listen(const char16_t* address, int32_t port, int32_t backlog) override;
    ResultCode Accept(QuellarPtr<SocketInterface>& out) override;
    int32_t Option(int32_t which, int32_t value) override;
    int32_t IsConnected() override;
    int32_t GetAddress(QuellarPtr<QuellarUString>* text, int32_t* port, int32_t* kind) override;
    int32_t JoinMulticast(uint32_t, uint32_t) override { return 0; }
    int32_t LeaveMulticast(uint32_t, uint32_t) override { return 0; }
    ResultCode SetBlocking(int32_t blocking) override;
    uint32_t ResolveHost(const char* host) override;
    QuellarPtr<QuellarString>& ResolveToText(QuellarPtr<QuellarString>& out, const char* host) override;
    QuellarPtr<QuellarString>& GetHostName(QuellarPtr<QuellarString>& out) override;
    ResultCode SendGather(const void* const*, const int32_t*, int32_t) override { return NotImplementedStub(); }

    ResultCode GetParameters(uint32_t* words) override;
    ResultCode SetParameters(const uint32_t* words) override;
    int32_t MaxMessagePayload() override;
    ResultCode SetLocalAddress(uint32_t address) override;
    ResultCode SetWindowAndRoundTrip(int32_t fixedWindow, int32_t fixedRoundTripMs) override;
    ResultCode SendMessage(const void* data, int32_t length, int32_t reliable) override;
    ResultCode PeekMessage(int32_t* length, int32_t* skipped) override;
    ResultCode ReadMessage(void* destination, int32_t* length, int32_t* skipped) override;
    ResultCode GetPeer(uint32_t* address, int32_t* port) override;
    ResultCode SetHostKey(const char16_t* host) override;
    ResultCode OnDatagram(const void* data, int32_t length, uint32_t address, int32_t port, int32_t* loss) override;
    ResultCode InitAccepted(SocketInterface* udp, const uint8_t* record, RudpSender* sender,
        WorkerPoolInterface* pool) override;
    int32_t IsHeldOnlyByOwner() override { return referenceCount() == 1 ? 1 : 0; }

    // RudpConfig::Extensions of the links made from now on, an accepted connection's included.
    void SetExtensions(bool on);

    ResultCode Cancel() override;
    ResultCode Flush() override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    using SocketPtr = QuellarPtr<ReliableUdpSocketInterface>;
    // What an operation takes out of the socket, released once no lock is held.
    struct Leftovers {
        QuellarPtr<SimpleThreadOnThread> thread;
        std::shared_ptr<RudpReliableLink> link;
        std::vector<SocketPtr> sockets;
        QuellarPtr<WorkerPoolInterface> pool;
        QuellarPtr<RudpSender> sender;
        QuellarPtr<SocketInterface> udp;
        bool closeUdp = false;
        void Release();
    };

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    RudpConfig ConfigLocked();
    void SweepLocked(std::vector<SocketPtr>& swept);
    // A listener's datagram to the accepted connection it belongs to, or to the listener's own
    // handling of connect records.
    void PassToConnection(const uint8_t* data, int32_t length, uint32_t address, int32_t port);
    ResultCode ListenerDatagramLocked(const uint8_t* data, int32_t length, uint32_t address, int32_t port);
    void HandleRecordLocked(ResultCode kind, const uint8_t* data, int32_t length);
    ResultCode ConnectLocked(uint32_t address, int32_t port, int32_t localPort);
    // The link while connected, else null.
    std::shared_ptr<RudpReliableLink> ConnectedLink();
    // 19 with `available` bytes, -6 once closing or not connected, else -16 after waiting `ms`
    // (negative: without limit) for the signal.
    ResultCode WaitReadableFor(int32_t* available, int32_t ms);
    // False too once the link failed: nothing more will arrive. Needs no lock.
    bool Readable(const std::shared_ptr<RudpReliableLink>& link);
    void DropPartialLocked();
    // An accepted connection's own sending starts when Accept hands it out; its writer thread
    // once its peer has answered from its address too, so that connect records with forged
    // sources, which nobody answers, make no threads however many the application accepts.
    void StartSending();
    void StartWriterIfAnsweredLocked();
    int32_t ReadTimeoutLocked() const { return blocking_ ? -1 : readTimeoutMs_; }
    QuellarPtr<SocketInterface> ResolverLocked();

    // Guards the flags, the link, the bank and the queue.
    QuellarLock stateLock_;
    QuellarPtr<SocketInterface> udp_;
    bool sharedUdp_ = false;
    std::u16string hostKey_;
    QuellarPtr<RudpSender> sender_;
    uint32_t peerAddress_ = 0;
    int32_t peerPort_ = 0;
    RudpSessionParameters parameters_;
    int32_t fixedWindow_ = 0;
    int32_t fixedRoundTripMs_ = 0;
    bool extensions_ = true;
    std::atomic<bool> aborted_ {false};
    std::atomic<bool> peerClosed_ {false};
    std::atomic<bool> closing_ {false};
    std::atomic<bool> connected_ {false};
    bool accepted_ = false;
    // An accepted connection: Accept handed it out, and a datagram other than a connect record
    // came from its peer.
    bool handedOut_ = false;
    bool answered_ = false;
    bool listening_ = false;
    uint32_t localAddress_ = 0;
    int32_t localPort_ = 0;
    bool blocking_ = false;
    int32_t readTimeoutMs_ = 0;
    std::vector<uint8_t> partial_;
    size_t partialOffset_ = 0;
    // The reader thread's alone while it runs.
    std::unique_ptr<RudpReceiver> receiver_;
    std::map<RudpPeerKey, SocketPtr> bank_;
    std::deque<SocketPtr> acceptQueue_;
    QuellarPtr<WorkerPoolInterface> pool_;
    Stopwatch lastSweep_;
    QuellarPtr<SimpleThreadOnThread> thread_;
    std::u16string peerHost_;
    ThroughputMeter inMeter_;
    // Shared with the sending and receiving calls, which use it without the state lock: the link
    // locks itself, and one connection's packing of a message must not hold the listener's
    // reader, which serves every accepted connection.
    std::shared_ptr<RudpReliableLink> link_;
    QuellarPtr<PlatformSignalInterface> signal_;
};

} // namespace quellar
