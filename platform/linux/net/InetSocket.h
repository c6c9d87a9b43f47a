#pragma once

#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "net/interfaces/CancelInterface.h"
#include "net/interfaces/DatagramBatchInterface.h"
#include "net/interfaces/DeadHostsCacheInterface.h"
#include "net/interfaces/SocketInterface.h"

#include <atomic>

namespace quellar {

class ResolveJob;

// The count of a listening socket's accepted connections. Accepted sockets hold it rather than
// their listener: a refused socket kept by the dead-host cache would otherwise hold the listener,
// which holds the cache, and none of the three would ever be released.
class ConnectionCounter final
    : public ObjectBase
    , public InterfaceView {
public:
    ConnectionCounter()
        : InterfaceView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<InterfaceView*>(this) : nullptr;
    }

    std::atomic<int32_t> count {0};
};

// The TCP/UDP socket over BSD sockets. Every operation takes the object lock and releases it
// around its waits, so that Cancel from another thread can end them. A wait polls the socket
// together with the object's wake descriptor, which Cancel signals; the socket descriptor is
// closed only once no wait is inside it, because a closed number may be reused at once.
class InetSocket final
    : public LockableObjectBase
    , public SocketInterface
    , public DatagramBatchInterface
    , public CancelInterface
    , public StatusTextInterface
    , public ClassInfoView<"InetSocket", SocketInterface::kId> {
public:
    // The connect wait when no time-out was set.
    static constexpr int32_t kDefaultConnectTimeoutMs = 10'000;
    // What a non-blocking UDP read takes at most.
    static constexpr int32_t kMaxDatagram = 65'536;
    // Datagrams one receiving system call takes at most; a longer batch takes several.
    static constexpr int32_t kBatchPerCall = 64;

    InetSocket();
    ~InetSocket() override;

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
    int32_t JoinMulticast(uint32_t group, uint32_t source) override;
    int32_t LeaveMulticast(uint32_t group, uint32_t source) override;
    ResultCode SetBlocking(int32_t blocking) override;
    uint32_t ResolveHost(const char* host) override;
    QuellarPtr<QuellarString>& ResolveToText(QuellarPtr<QuellarString>& out, const char* host) override;
    QuellarPtr<QuellarString>& GetHostName(QuellarPtr<QuellarString>& out) override;
    ResultCode SendGather(const void* const* buffers, const int32_t* lengths, int32_t count) override;

    ResultCode SendBatch(const Outgoing* datagrams, int32_t count, uint32_t address, int32_t port,
        int32_t* sent) override;
    ResultCode ReceiveBatch(Incoming* datagrams, int32_t count, int32_t* received) override;
    ResultCode CoalesceReceived() override;

    ResultCode Cancel() override;

    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

    // For the test hooks.
    int Descriptor()
    {
        ObjectLock guard(lock());
        return fd_;
    }

private:
    struct WaitOutcome {
        int ready;      // poll's count: > 0 ready, 0 time ran out, < 0 failed
        int error;      // errno when poll failed
        short events;   // what the socket reported
    };
    // What Close leaves to do once the lock is let go.
    struct Leftovers {
        QuellarPtr<ConnectionCounter> listenerConnections;
        QuellarPtr<DeadHostsCacheInterface> cache;
        QuellarPtr<QuellarUString> cacheEntry;
        void Finish();
    };

    // Lets the lock go for a system call on the descriptor, which stays open until the last such
    // call left (a close meanwhile shuts the socket down, ending the call).
    class OutsideLock;

    // The descriptor operations may use: none while a close waits for the last wait to leave.
    int LiveFd() const { return closePending_ ? -1 : fd_; }
    int32_t TimeoutMs() const { return timeoutSeconds_ * 1000 + timeoutMicroseconds_ / 1000; }
    // Polls the socket for `events` with the lock let go; `timeoutMs` < 0 waits without limit.
    WaitOutcome WaitLocked(short events, int timeoutMs);
    ResultCode SocketWaitLocked(int32_t* available, int timeoutMs);
    ResultCode ConnectLocked(uint32_t address, int32_t port, int32_t kind, int32_t localPort, Leftovers& leftovers);
    ResultCode OpenUdpLocked(uint32_t address, int32_t localPort);
    void CloseLocked(Leftovers& leftovers);
    // Closes the descriptor, or leaves that to the last wait inside it.
    void CloseDescriptorLocked();
    ResultCode SetOsBlockingLocked(bool blocking);
    void RememberLocalPortLocked();
    ResultCode PendingError() const;
    // 0 while the socket carries datagrams, else what a batch answers: -6 once cancelled, -11
    // without a descriptor, -2 for a stream socket.
    ResultCode BatchReadyLocked() const;
    int32_t ChangeMembership(uint32_t group, uint32_t source, bool join);
    QuellarPtr<DeadHostsCacheInterface> CacheLocked();

    QuellarPtr<DeadHostsCacheInterface> cache_;
    bool cacheUnavailable_ = false;
    int fd_ = -1;
    int32_t timeoutSeconds_ = 0;
    int32_t timeoutMicroseconds_ = 0;
    bool connected_ = false;
    std::atomic<bool> cancelled_{false};
    // The flag callers set: blocking reads wait without limit, others up to the time-out.
    bool blocking_ = false;
    // What the descriptor itself is set to.
    bool osBlocking_ = true;
    bool closeGraceful_ = true;
    // Whether a batch's runs of equal datagrams go to the kernel as one message each; off for
    // good once the kernel refused one.
    bool segmentOffload_ = true;
    // Whether the system hands datagrams that arrived together in one receive.
    bool coalescing_ = false;
    int32_t kind_ = kTcp;
    uint32_t targetAddress_ = 0;
    int32_t targetPort_ = 0;
    uint32_t peerAddress_ = 0;
    int32_t peerPort_ = 0;
    int32_t localPort_ = 0;
    QuellarPtr<QuellarUString> cacheEntry_;
    QuellarPtr<ResolveJob> resolveJob_;
    // Of a listening socket: its accepted connections (null until Listen).
    QuellarPtr<ConnectionCounter> acceptedCount_;
    // Of an accepted socket: its listener's count.
    QuellarPtr<ConnectionCounter> listenerConnections_;
    ThroughputMeter inputMeter_;
    ThroughputMeter outputMeter_;
    // Signalled by Cancel; every wait polls it beside the socket.
    int wakeFd_ = -1;
    int32_t waiters_ = 0;
    bool closePending_ = false;
};

} // namespace quellar
