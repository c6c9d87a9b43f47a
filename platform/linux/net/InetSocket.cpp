/*
 * Implements one IPv4 socket, TCP or UDP, whose waits can be ended from another thread. The
 * methods that use the descriptor hold the object lock, but a wait drops it through OutsideLock,
 * so cancelled_ and LiveFd are checked again afterwards. Closing during such a wait only shuts the
 * descriptor down and leaves the close itself to the last waiter. What a close owes to the
 * listener's counter and the dead-hosts cache is collected in Leftovers under the lock and settled
 * by Finish once it is released. ConnectHost resolves names on a ResolveJob thread, so Cancel can
 * release the caller while the lookup is still running.
 */
#include "platform/linux/net/InetSocket.h"

#include "platform/linux/net/InetSocketInternal.h"

#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"
#include "platform/linux/testing/NetHooks.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellar {

namespace inetsocket {

// Errors without a case of their own, such as ECONNREFUSED or EPIPE, come back as Reset.
ResultCode MapSocketError(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Linux gives both names the same number, and a repeated case value would not compile.
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
        return Result::TimedOut;
    case EMSGSIZE:
        return NetResult::DatagramTooLarge;
    case ECONNABORTED:
        return Result::EndOfData;
    default:
        return NetResult::Reset;
    }
}

void LogLine(const char16_t* prefix, int error)
{
    // Logging is best effort: with no logger, a disabled one or a line that could not be
    // formatted, the call does nothing.
    const auto logger = Create<LoggerInterface>();
    if (!logger || logger->IsDisabled())
        return;
    QuellarPtr<QuellarUString> line;
    UString::Format(line, u"%ls%i", prefix, error);
    if (line)
        logger->Log(line.get());
}

} // namespace inetsocket

using namespace inetsocket;

namespace {

// The meters' window: 20 s.
constexpr Ticks kMeterWindow = 200'000'000;

// Blocks until the system resolver answers. Returns the first IPv4 address of the list in network
// byte order, or 0 when there is none.
uint32_t SystemResolve(const char* host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list)
        return 0;
    uint32_t address = 0;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in {};
            // Copied instead of read through a cast pointer, which keeps clear of alignment and
            // aliasing rules.
            std::memcpy(&in, entry->ai_addr, sizeof in);
            address = in.sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(list);
    return address;
}

// Null selects SystemResolve. The pointer is atomic because resolver threads read it while another
// thread may set it.
std::atomic<testing::ResolverFunction> gResolver {nullptr};
// A bare count that orders no other data, so relaxed access is enough.
std::atomic<int32_t> gLiveJobs {0};

uint32_t Resolve(const char* host)
{
    const testing::ResolverFunction resolver = gResolver.load(std::memory_order_acquire);
    return resolver ? resolver(host) : SystemResolve(host);
}

// Decimal octets joined by ".".
QuellarPtr<QuellarUString>& AddressText(QuellarPtr<QuellarUString>& out, uint32_t address)
{
    const uint32_t host = ntohl(address);
    return UString::Format(out, u"%i.%i.%i.%i", static_cast<int32_t>(host >> 24), static_cast<int32_t>((host >> 16) & 0xFF),
        static_cast<int32_t>((host >> 8) & 0xFF), static_cast<int32_t>(host & 0xFF));
}

// UTF-16 host and address texts are ASCII on the wire; anything else cannot name an IPv4 host.
bool ToAscii(const char16_t* text, char* out, size_t capacity)
{
    // One place is kept for the closing zero, so a capacity of 64 takes 63 characters. After a
    // false return the output has no terminator and must not be read.
    size_t i = 0;
    for (; text[i] != 0; ++i) {
        if (i + 1 >= capacity || text[i] > 0x7F)
            return false;
        out[i] = static_cast<char>(text[i]);
    }
    out[i] = 0;
    return true;
}

// The targets that need SO_BROADCAST: the limited broadcast, and the .255 hosts of the private
// nets 10.x, 172.x and 192.x.
bool IsBroadcastTarget(uint32_t address)
{
    const uint32_t host = ntohl(address);
    if (host == 0xFFFFFFFFu)
        return true;
    const uint32_t first = host >> 24;
    return (host & 0xFF) == 0xFF && (first == 10 || first == 172 || first == 192);
}

} // namespace

// One host-name resolution on a short-lived "GetIPByHost" thread. The collector holds the job
// while the thread runs, so the waiter may give up (Cancel) and leave; the job, and with it the
// thread object, dies in the collector's pass, never on its own thread.
class ResolveJob final
    : public ObjectBase
    , public InterfaceView
    , private ThreadClient {
public:
    ResolveJob()
        : InterfaceView(ownRefBlock())
        , signal_(Create<PlatformSignalInterface>())
    {
        // Counted from construction to destruction, so a job whose waiter has left still shows in
        // LiveResolveJobs.
        gLiveJobs.fetch_add(1, std::memory_order_relaxed);
    }

    ~ResolveJob() override
    {
        // Joins the thread while every member is still alive.
        thread_ = nullptr;
        gLiveJobs.fetch_sub(1, std::memory_order_relaxed);
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<InterfaceView*>(this) : nullptr;
    }

    // False when no thread could be started.
    bool Start(const char* host)
    {
        // The name is copied because a cancelled caller may return and free its text while the
        // thread still reads it.
        const size_t length = std::strlen(host);
        host_.reset(new (std::nothrow) char[length + 1]);
        if (!host_ || !signal_)
            return false;
        std::memcpy(host_.get(), host, length + 1);
        thread_ = Create<SimpleThreadOnThread>();
        if (!thread_)
            return false;
        // Must come before Start: the thread unregisters the job when it is done, and could
        // otherwise do so before it was registered.
        if (services())
            services()->Register(static_cast<InterfaceView*>(this));
        thread_->Start(this, "GetIPByHost");
        return true;
    }

    // Waits without limit; Wake ends the wait early.
    uint32_t Wait()
    {
        // The result is 0 both for a failed lookup and for a wait ended by Wake before the address
        // was stored, so the caller checks its own cancelled flag to tell them apart.
        signal_->Wait(-1);
        return address_.load(std::memory_order_acquire);
    }

    // Releases the waiter only; the lookup itself runs on to its end.
    void Wake() { signal_->Set(); }

private:
    int32_t OnThread(SimpleThreadOnThread*, int32_t phase) override
    {
        if (phase == kPhaseFinal)
            return kStop;
        // Stored before the signal is set, so a waiter released by the finished lookup reads its
        // address.
        address_.store(Resolve(host_.get()), std::memory_order_release);
        if (services())
            services()->Unregister(static_cast<InterfaceView*>(this));
        signal_->Set();
        return kStop;
    }

    QuellarPtr<PlatformSignalInterface> signal_;
    std::unique_ptr<char[]> host_;
    std::atomic<uint32_t> address_ {0};
    QuellarPtr<SimpleThreadOnThread> thread_;
};

namespace testing {

void SetResolver(ResolverFunction resolver)
{
    // Null brings the system lookup back.
    gResolver.store(resolver, std::memory_order_release);
}

int32_t LiveResolveJobs()
{
    return gLiveJobs.load(std::memory_order_relaxed);
}

int SocketDescriptor(SocketInterface* socket)
{
    // The cast is unchecked, so a non-null socket has to be an InetSocket.
    return socket ? static_cast<InetSocket*>(socket)->Descriptor() : -1;
}

} // namespace testing

// Called after the socket's lock is released, so the cache is not entered with that lock held.
// CloseLocked moves the entries out of the socket, so a second close finds nothing left to give
// back.
void InetSocket::Leftovers::Finish()
{
    if (listenerConnections)
        listenerConnections->count.fetch_sub(1, std::memory_order_relaxed);
    if (cache && cacheEntry)
        cache->ReleaseConnection(cacheEntry->text());
}

// The eventfd is what Cancel writes to when it ends a poll. If it could not be created, wakeFd_ is
// negative and WaitLocked polls the socket alone.
InetSocket::InetSocket()
    : SocketInterface(ownRefBlock())
    , DatagramBatchInterface(ownRefBlock())
    , CancelInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    for (ThroughputMeter* meter : {&inputMeter_, &outputMeter_}) {
        meter->SetWindow(kMeterWindow);
        meter->SetUseClock(true);
    }
}

InetSocket::~InetSocket()
{
    Leftovers leftovers;
    {
        ObjectLock guard(lock());
        CloseLocked(leftovers);
    }
    leftovers.Finish();
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

InterfaceView* InetSocket::QueryInterface(InterfaceId id)
{
    // Each interface is a separate base with its own address, so the cast has to name the one
    // asked for. A request for any interface gets the SocketInterface base.
    switch (id) {
    case SocketInterface::kId:
    case SocketInterface::kAlternateId:
    case kAnyInterfaceId:
        return static_cast<SocketInterface*>(this);
    case DatagramBatchInterface::kId:
        return static_cast<DatagramBatchInterface*>(this);
    case CancelInterface::kId:
        return static_cast<CancelInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode InetSocket::SetTimeout(int32_t ms)
{
    ObjectLock guard(lock());
    // 2500 ms is kept as 2 seconds and 500000 microseconds.
    timeoutSeconds_ = ms / 1000;
    timeoutMicroseconds_ = (ms % 1000) * 1000;
    return Result::Ok;
}

// Enter with the lock held; it is dropped during the poll and held again on return. By then
// another thread may have closed or cancelled the socket, so callers check both before they use
// fd_. The ready count includes the wake descriptor: ready 1 with events 0 means that the wake
// alone ended the wait.
InetSocket::WaitOutcome InetSocket::WaitLocked(short events, int timeoutMs)
{
    pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
    WaitOutcome outcome {0, 0, 0};
    {
        OutsideLock outside(*this);
        do {
            outcome.ready = poll(fds, wakeFd_ >= 0 ? 2 : 1, timeoutMs);
            // Saved at once, since taking the lock again may overwrite errno.
            outcome.error = outcome.ready < 0 ? errno : 0;
        } while (outcome.ready < 0 && outcome.error == EINTR);
    }
    outcome.events = fds[0].revents;
    return outcome;
}

ResultCode InetSocket::PendingError() const
{
    // Reading SO_ERROR also clears it. The callers have already seen an error event, so even a
    // zero here is answered with Reset and not as success.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return MapSocketError(errno);
    return error != 0 ? MapSocketError(error) : NetResult::Reset;
}

// Shared by Poll, WaitData and Receive. A timeout of 0 only looks, and a negative one waits
// without limit.
ResultCode InetSocket::SocketWaitLocked(int32_t* available, int timeoutMs)
{
    if (available)
        *available = 0;
    // A cancelled socket answers so even after its descriptor is gone.
    if (cancelled_.load(std::memory_order_acquire))
        return NetResult::Reset;
    if (LiveFd() < 0)
        return Result::NotConfigured;
    const WaitOutcome outcome = WaitLocked(POLLIN, timeoutMs);
    if (cancelled_.load(std::memory_order_acquire) || LiveFd() < 0)
        return NetResult::Reset;
    if (outcome.ready < 0)
        return MapSocketError(outcome.error);
    if (outcome.events & (POLLERR | POLLNVAL))
        return PendingError();
    // A hang-up counts as readable, because bytes that came before it can still be waiting.
    if (!(outcome.events & (POLLIN | POLLHUP)))
        return Result::NotReady;
    // Readable with no bytes waiting means the peer has finished sending. If it sends 300 bytes
    // and closes, the answer is DataReady with 300 until they are read, then EndOfData.
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0)
        return MapSocketError(errno);
    if (available)
        *available = waiting;
    return waiting == 0 ? Result::EndOfData : NetResult::DataReady;
}

ResultCode InetSocket::Poll(int32_t* available, int32_t immediate)
{
    ObjectLock guard(lock());
    // An immediate call never waits, a blocking socket waits without limit, and otherwise the time
    // from SetTimeout applies.
    const int timeoutMs = immediate ? 0 : (blocking_ ? -1 : TimeoutMs());
    return SocketWaitLocked(available, timeoutMs);
}

ResultCode InetSocket::WaitData(int32_t* available, int32_t ms)
{
    // The caller's ms goes straight to poll, whatever SetTimeout and SetBlocking have set.
    ObjectLock guard(lock());
    return SocketWaitLocked(available, ms);
}

ResultCode InetSocket::WaitWritable(int32_t* count)
{
    ObjectLock guard(lock());
    if (count)
        *count = 0;
    // A cancelled socket answers so even after its descriptor is gone.
    if (cancelled_.load(std::memory_order_acquire))
        return NetResult::Reset;
    if (LiveFd() < 0)
        return Result::NotConfigured;
    const WaitOutcome outcome = WaitLocked(POLLOUT, blocking_ ? -1 : timeoutSeconds_ * 1000);
    if (cancelled_.load(std::memory_order_acquire) || LiveFd() < 0)
        return NetResult::Reset;
    if (outcome.ready < 0)
        return MapSocketError(outcome.error);
    if (outcome.events & (POLLERR | POLLNVAL))
        return PendingError();
    if (!(outcome.events & POLLOUT))
        return Result::TimedOut;
    // A flag for "writable", not a number of bytes that would fit.
    if (count)
        *count = 1;
    return Result::Ok;
}

ResultCode InetSocket::Receive(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port)
{
    if (count)
        *count = 0;
    if (!buffer || size < 1)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    // A cancelled socket answers so even after its descriptor is gone.
    if (cancelled_.load(std::memory_order_acquire))
        return NetResult::Reset;
    if (LiveFd() < 0)
        return Result::NotConfigured;

    // A non-blocking UDP socket skips the wait and the byte count and goes straight to recvfrom,
    // which reports an empty queue by itself.
    const bool quickUdp = kind_ == kUdp && !blocking_;
    int32_t wanted = size;
    if (quickUdp) {
        wanted = std::min(size, kMaxDatagram);
    } else {
        int32_t available = 0;
        const int timeoutMs = blocking_ ? -1 : TimeoutMs();
        const ResultCode waited = SocketWaitLocked(&available, timeoutMs);
        if (waited < 0)
            return waited;
        // With a 4096-byte buffer and 300 bytes waiting, 300 are asked for.
        if (kind_ == kTcp)
            wanted = std::min(size, available);
    }

    ssize_t received;
    if (kind_ == kTcp) {
        // The wait above dropped the lock, so another reader may have taken the bytes;
        // MSG_DONTWAIT keeps this call from blocking with the lock held.
        received = recv(fd_, buffer, static_cast<size_t>(wanted), MSG_DONTWAIT);
    } else {
        sockaddr_in from {};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC gives the datagram's real length; a longer one than the buffer is discarded
        // whole rather than handed over cut. A datagram is taken whole by one call, so the lock
        // need not be held: senders sharing the socket (a listener's connections) go on meanwhile.
        const int fd = fd_;
        int error = 0;
        {
            OutsideLock outside(*this);
            received = recvfrom(fd, buffer, static_cast<size_t>(wanted), MSG_TRUNC | MSG_DONTWAIT,
                reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Taking the lock again at the end of this block may change errno, so it is saved here
            // and put back for the error check below.
            error = errno;
        }
        errno = error;
        // With 1500 bytes wanted and a datagram of 2000, MSG_TRUNC makes received 2000, which
        // shows the cut.
        if (received > wanted)
            return NetResult::DatagramTooLarge;
        // The address stays in network byte order, as Connect takes it; the port is turned to host
        // order.
        if (received >= 0) {
            if (address)
                *address = from.sin_addr.s_addr;
            if (port)
                *port = ntohs(from.sin_port);
        }
    }
    if (received < 0) {
        const int error = errno;
        if (quickUdp && (error == EAGAIN || error == EWOULDBLOCK))
            return Result::NotReady;
        return MapSocketError(error);
    }
    if (count)
        *count = static_cast<int32_t>(received);
    if (received > 0) {
        inputMeter_.Add(static_cast<int32_t>(received), false, NoMediaTime);
        return Result::Ok;
    }
    // On the quick UDP path an empty datagram counts as nothing received; elsewhere zero bytes
    // mean the end of the data.
    return quickUdp ? Result::NotReady : Result::EndOfData;
}

ResultCode InetSocket::Send(const void* buffer, int32_t size, int32_t* count)
{
    if (count)
        *count = 0;
    // A null buffer is accepted only together with size 0.
    if ((!buffer && size > 0) || size < 0)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    // A cancelled socket answers so even after its descriptor is gone.
    if (cancelled_.load(std::memory_order_acquire))
        return NetResult::Reset;
    if (LiveFd() < 0)
        return Result::NotConfigured;
    ssize_t sent;
    if (kind_ == kTcp) {
        // MSG_NOSIGNAL: a reset peer answers EPIPE instead of ending the process.
        sent = send(fd_, buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent < 0)
            return MapSocketError(errno);
    } else {
        // Target and descriptor are copied while the lock is held, because another thread may
        // change them once it is dropped.
        const sockaddr_in target = MakeAddress(targetAddress_, targetPort_);
        const int fd = fd_;
        {
            // As a datagram leaves whole, a receive or another send on the socket need not wait.
            OutsideLock outside(*this);
            sent = sendto(fd, buffer, static_cast<size_t>(size), MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(&target), sizeof target);
        }
        // A datagram that could not be sent is treated as lost: the call still returns Ok, and
        // only the count of 0 shows it.
        if (sent < 0)
            sent = 0;
    }
    // Zero means the port is not known yet. The system picks one at the latest when the socket
    // first connects or sends, so it can be asked for now.
    if (localPort_ == 0)
        RememberLocalPortLocked();
    if (count)
        *count = static_cast<int32_t>(sent);
    if (sent > 0)
        outputMeter_.Add(static_cast<int32_t>(sent), false, NoMediaTime);
    return Result::Ok;
}

void InetSocket::RememberLocalPortLocked()
{
    sockaddr_in local {};
    socklen_t length = sizeof local;
    // On failure the port known so far is kept.
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        localPort_ = ntohs(local.sin_port);
}

void InetSocket::CloseDescriptorLocked()
{
    if (fd_ < 0)
        return;
    // If the number were closed now, the system could give it to a new file or socket while
    // another thread still polls it.
    if (waiters_ > 0) {
        // Wakes the waits without giving the number up; the last one to leave closes it.
        shutdown(fd_, SHUT_RDWR);
        closePending_ = true;
        return;
    }
    if (closeGraceful_) {
        shutdown(fd_, SHUT_RDWR);
    } else {
        // Linger switched on with zero seconds makes close drop unsent data and reset a TCP
        // connection instead of ending it in order.
        const linger abortive {1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    if (close(fd_) == 0 || errno != EINTR)
        fd_ = -1;
}

// Needs the lock, and the caller runs leftovers.Finish after releasing it. Calling it on a closed
// socket does no harm.
void InetSocket::CloseLocked(Leftovers& leftovers)
{
    leftovers.listenerConnections = std::move(listenerConnections_);
    if (cacheEntry_) {
        leftovers.cache = cache_;
        leftovers.cacheEntry = std::move(cacheEntry_);
    }
    connected_ = false;
    CloseDescriptorLocked();
}

ResultCode InetSocket::Close()
{
    Leftovers leftovers;
    ResultCode result;
    {
        ObjectLock guard(lock());
        CloseLocked(leftovers);
        // A pending close counts as success, since the last waiter will carry it out.
        result = fd_ < 0 || closePending_ ? Result::Ok : Result::Failed;
    }
    leftovers.Finish();
    return result;
}

ResultCode InetSocket::Cancel()
{
    Leftovers leftovers;
    QuellarPtr<ResolveJob> job;
    {
        ObjectLock guard(lock());
        // Set before the wake-up, so a thread that returns from its wait already finds the flag.
        cancelled_.store(true, std::memory_order_release);
        job = resolveJob_;
        // An eventfd takes an eight-byte number and stays readable until it is read. Nothing is
        // read back here, so a wait that begins later ends at once too.
        if (wakeFd_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
        }
        CloseLocked(leftovers);
    }
    // The reference taken under the lock keeps the job alive for this call, even if ResolveHost
    // drops its own meanwhile.
    if (job)
        job->Wake();
    leftovers.Finish();
    return Result::Ok;
}

ResultCode InetSocket::SetOsBlockingLocked(bool blocking)
{
    // FIONBIO takes 1 for non-blocking, the reverse of the parameter. osBlocking_ follows the
    // descriptor's real mode and changes only on success, while blocking_ holds the mode the
    // caller asked for.
    int nonBlocking = blocking ? 0 : 1;
    if (ioctl(fd_, FIONBIO, &nonBlocking) != 0)
        return MapSocketError(errno);
    osBlocking_ = blocking;
    return Result::Ok;
}

ResultCode InetSocket::OpenUdpLocked(uint32_t address, int32_t localPort)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd_ < 0)
        return NetResult::Reset;
    SetOsBlockingLocked(false);
    const int on = 1;
    // Has to be set before bind, which is where it takes effect.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Without a local port, address is the destination: the socket binds to any interface on a
    // port the system picks. With one, address is the local address to bind to.
    if (localPort == 0) {
        const sockaddr_in any = MakeAddress(INADDR_ANY, 0);
        bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any);
        RememberLocalPortLocked();
        if (IsBroadcastTarget(address))
            setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    } else {
        const sockaddr_in local = MakeAddress(address, localPort);
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            return Result::Failed;
        localPort_ = localPort;
    }
    // Lets sockets on this machine that joined a group also receive what this socket sends to it.
    const unsigned char loop = 1;
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    connected_ = true;
    return Result::Ok;
}

ResultCode InetSocket::ConnectLocked(uint32_t address, int32_t port, int32_t kind, int32_t localPort,
    Leftovers& leftovers)
{
    // Changes where later UDP sends go, without touching the descriptor.
    if (kind == kTargetOnly) {
        targetAddress_ = address;
        targetPort_ = port;
        return Result::Ok;
    }
    // On a UDP socket connect sends nothing; it fixes the peer, and datagrams from other senders
    // are then filtered out by the system.
    if (kind == kPeerOnly) {
        if (fd_ < 0 || kind_ != kUdp)
            return Result::NotConfigured;
        const sockaddr_in peer = MakeAddress(address, port);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
            return MapSocketError(errno);
        targetAddress_ = address;
        targetPort_ = port;
        return Result::Ok;
    }
    if (cancelled_.load(std::memory_order_acquire))
        return NetResult::Reset;
    // An open UDP socket asked for UDP again is kept and only gets a new target; its local port
    // stays as it was. Any other change closes the old descriptor first.
    if (fd_ >= 0 && (kind != kUdp || kind_ != kUdp))
        CloseLocked(leftovers);
    // The old number is still inside a wait of another thread.
    if (closePending_)
        return NetResult::Reset;
    kind_ = kind;
    targetAddress_ = address;
    targetPort_ = port;

    if (kind == kUdp) {
        if (fd_ < 0) {
            const ResultCode opened = OpenUdpLocked(address, localPort);
            if (opened < 0)
                return opened;
        }
        connected_ = true;
        return Result::Ok;
    }

    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0)
        return NetResult::Reset;
    osBlocking_ = true;
    // With address 0 the TCP descriptor is created but no connection is tried, and connected_ is
    // not set.
    if (address == 0)
        return Result::Ok;

    // In non-blocking mode connect returns EINPROGRESS, and the waiting happens in WaitLocked,
    // where the timeout and Cancel can end it.
    SetOsBlockingLocked(false);
    const sockaddr_in target = MakeAddress(address, port);
    ResultCode result = Result::Ok;
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS) {
            result = MapSocketError(errno);
        } else {
            // A timeout of zero or less falls back to the default, so the connect wait always has
            // a limit.
            const int32_t timeoutMs = TimeoutMs() > 0 ? TimeoutMs() : kDefaultConnectTimeoutMs;
            const WaitOutcome outcome = WaitLocked(POLLOUT, timeoutMs);
            if (cancelled_.load(std::memory_order_acquire) || LiveFd() < 0)
                return NetResult::Reset;
            if (outcome.ready < 0) {
                result = MapSocketError(outcome.error);
            } else if (outcome.ready == 0 || !(outcome.events & (POLLOUT | POLLERR | POLLHUP))) {
                result = Result::TimedOut;
            } else {
                // An event only says that the attempt is over; SO_ERROR holds its outcome. A
                // refused connection, for example, gives ECONNREFUSED here and so Reset.
                int error = 0;
                socklen_t length = sizeof error;
                if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
                result = error == 0 ? Result::Ok : MapSocketError(error);
            }
        }
    }
    // Back to blocking mode, whether the attempt succeeded or failed.
    SetOsBlockingLocked(true);
    if (result == Result::Ok)
        connected_ = true;
    return result;
}

ResultCode InetSocket::Connect(uint32_t address, int32_t port, int32_t kind, int32_t localPort)
{
    Leftovers leftovers;
    ResultCode result;
    {
        ObjectLock guard(lock());
        result = ConnectLocked(address, port, kind, localPort, leftovers);
    }
    leftovers.Finish();
    return result;
}

QuellarPtr<DeadHostsCacheInterface> InetSocket::CacheLocked()
{
    // Creation is tried once. cacheUnavailable_ remembers a failure, and the socket then works
    // without a cache.
    if (!cache_ && !cacheUnavailable_) {
        CreateInstance(cache_);
        cacheUnavailable_ = !cache_;
    }
    return cache_;
}

ResultCode InetSocket::ConnectHost(const char16_t* host, int32_t port, int32_t kind, int32_t localPort)
{
    if (!host)
        return Result::InvalidArgument;
    // A reference of its own lets the cache be called below without the socket's lock.
    QuellarPtr<DeadHostsCacheInterface> cache;
    {
        ObjectLock guard(lock());
        cache = CacheLocked();
    }
    const int32_t udp = kind == kUdp ? 1 : 0;
    // Asked before the lookup, so a refused host costs neither a resolver thread nor a connect
    // attempt.
    if (cache && !cache->IsAllowed(host, port, udp))
        return Result::Failed;

    QuellarPtr<QuellarString> host8;
    UString::ToMultiByte(host8, host, 65001, -1);
    const uint32_t address = host8 ? ResolveHost(host8->text()) : 0;
    // A cancelled attempt says nothing about the host: reporting it would ban a host the user
    // merely stopped waiting for.
    if (cancelled_.load(std::memory_order_acquire))
        return NetResult::Reset;
    if (address == 0) {
        if (cache)
            cache->ReportFailure(host, port, udp, 0);
        return NetResult::Reset;
    }
    // Callers see Failed for a timeout and a refusal alike; the exact connect result is not passed
    // on.
    if (Connect(address, port, kind, localPort) >= 0)
        return Result::Ok;
    if (cache && !cancelled_.load(std::memory_order_acquire))
        cache->ReportFailure(host, port, udp, 0);
    return Result::Failed;
}

uint32_t InetSocket::ResolveHost(const char* host)
{
    if (!host)
        return 0;
    QuellarPtr<ResolveJob> job(new (std::nothrow) ResolveJob);
    if (!job)
        return 0;
    {
        // Cancel sets its flag under this same lock. Either the flag is seen here and no lookup
        // starts, or Cancel comes later and finds the job in resolveJob_ to wake.
        ObjectLock guard(lock());
        if (cancelled_.load(std::memory_order_acquire))
            return 0;
        if (!resolveJob_)
            resolveJob_ = job;
    }
    const uint32_t address = job->Start(host) ? job->Wait() : 0;
    // Declared outside the locked block, so the reference is dropped after the lock. The
    // comparison below makes a call clear only its own job.
    QuellarPtr<ResolveJob> finished;
    {
        ObjectLock guard(lock());
        if (resolveJob_ == job)
            finished = std::move(resolveJob_);
    }
    // After a cancel the answer is 0, even if the lookup finished in time.
    return cancelled_.load(std::memory_order_acquire) ? 0 : address;
}

QuellarPtr<QuellarString>& InetSocket::ResolveToText(QuellarPtr<QuellarString>& out, const char* host)
{
    out = nullptr;
    if (!host)
        return out;
    // Runs on the calling thread, without a ResolveJob, so Cancel cannot end it.
    const uint32_t address = Resolve(host);
    if (address == 0)
        return out;
    char text[INET_ADDRSTRLEN] = {};
    in_addr in {};
    in.s_addr = address;
    if (inet_ntop(AF_INET, &in, text, sizeof text))
        CString::FromText(out, text);
    return out;
}

QuellarPtr<QuellarString>& InetSocket::GetHostName(QuellarPtr<QuellarString>& out)
{
    out = nullptr;
    // gethostname is told of 256 bytes, so the last zero of the 257 stays and ends even a name
    // that was cut.
    char name[257] = {};
    if (gethostname(name, 256) == 0)
        CString::FromText(out, name);
    return out;
}

ResultCode InetSocket::Listen(const char16_t* address, int32_t port, int32_t backlog)
{
    // Checked before anything is closed, so a bad argument leaves the current socket as it is.
    if (!address || port < 0 || port > 65535)
        return Result::InvalidArgument;
    Leftovers leftovers;
    ResultCode result = NetResult::Reset;
    {
        ObjectLock guard(lock());
        CloseLocked(leftovers);
        char text[64];
        in_addr in {};
        // The address must be a dotted IPv4 literal, as host names are not looked up here. A
        // descriptor still held by a waiter also stops the call.
        if (LiveFd() < 0 && !closePending_ && ToAscii(address, text, sizeof text)
            && inet_pton(AF_INET, text, &in) == 1) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
            kind_ = kTcp;
            osBlocking_ = true;
            // Kept when Listen is called again, so connections accepted earlier still count down
            // on the same counter.
            if (!acceptedCount_)
                acceptedCount_ = QuellarPtr<ConnectionCounter>(new (std::nothrow) ConnectionCounter);
            const sockaddr_in local = MakeAddress(in.s_addr, port);
            // The result stays Reset unless socket, bind and listen all succeed. A backlog of -1
            // asks for the largest queue, which the system cuts to its own limit.
            if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0
                && listen(fd_, backlog == -1 ? INT_MAX : backlog) == 0)
                result = Result::Ok;
        }
    }
    leftovers.Finish();
    return result;
}

ResultCode InetSocket::Accept(QuellarPtr<SocketInterface>& out)
{
    out = nullptr;
    QuellarPtr<SocketInterface> held;
    InetSocket* accepted = nullptr;
    QuellarPtr<DeadHostsCacheInterface> cache;
    {
        ObjectLock guard(lock());
        if (LiveFd() < 0)
            return Result::Failed;
        if (cancelled_.load(std::memory_order_acquire))
            return NetResult::Reset;
        // A blocking listener waits here, where Cancel can end the wait, and not inside accept.
        const WaitOutcome outcome = WaitLocked(POLLIN, osBlocking_ ? -1 : 0);
        if (cancelled_.load(std::memory_order_acquire) || LiveFd() < 0)
            return NetResult::Reset;
        if (outcome.ready == 0)
            return Result::NotReady;
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? Result::NotReady : Result::Failed;
        accepted = new (std::nothrow) InetSocket;
        held = QuellarPtr<SocketInterface>(accepted);
        if (!accepted) {
            // No object has taken the new descriptor over yet, so it has to be closed by hand.
            close(fd);
            return Result::Failed;
        }
        // Filled in without the new socket's lock, because no other thread can know the object
        // yet.
        accepted->fd_ = fd;
        accepted->osBlocking_ = false;
        accepted->SetOsBlockingLocked(true);
        accepted->kind_ = kTcp;
        accepted->connected_ = true;
        accepted->blocking_ = true;
        accepted->closeGraceful_ = false;
        accepted->peerAddress_ = peer.sin_addr.s_addr;
        accepted->peerPort_ = ntohs(peer.sin_port);
        // Shares the listener's counter; the new socket's own close lowers it again through
        // Leftovers.
        accepted->listenerConnections_ = acceptedCount_;
        if (acceptedCount_)
            acceptedCount_->count.fetch_add(1, std::memory_order_relaxed);
        cache = CacheLocked();
    }
    if (!cache) {
        out = std::move(held);
        return Result::Ok;
    }
    // From here on the listener's lock is free, so calls into the cache do not hold up its other
    // users.
    QuellarPtr<QuellarUString> text;
    AddressText(text, accepted->peerAddress_);
    if (!text)
        return Result::Failed;
    if (cache->RegisterConnection(text->text()) == NetResult::PeerRefused) {
        // Handing out 0 with no socket would invite a null dereference: a refused peer is as
        // good as no pending connection, and its socket waits in the cache until the peer is done.
        cache->AddGarbage(text->text(), accepted);
        return Result::NotReady;
    }
    {
        // Set only once the cache has taken the connection, so a refused peer's socket does not
        // later release an entry it never got.
        ObjectLock guard(accepted->lock());
        accepted->cache_ = cache;
        accepted->cacheEntry_ = text;
    }
    out = std::move(held);
    return Result::Ok;
}

int32_t InetSocket::Option(int32_t which, int32_t value)
{
    ObjectLock guard(lock());
    if (fd_ < 0 || which < 0 || which > 5)
        return -1;
    // 0 and 2 read the send and receive buffer sizes, 1 and 3 set them, and 4 and 5 only raise
    // them.
    const int name = which == 0 || which == 1 || which == 4 ? SO_SNDBUF : SO_RCVBUF;
    int current = 0;
    socklen_t length = sizeof current;
    if (which == 1 || which == 3) {
        const int wanted = value;
        return setsockopt(fd_, SOL_SOCKET, name, &wanted, sizeof wanted) == 0 ? value : -1;
    }
    if (getsockopt(fd_, SOL_SOCKET, name, &current, &length) != 0)
        return -1;
    if (which == 0 || which == 2)
        return current;
    // With a current size of 65536, a raise to 32768 returns -1 and changes nothing, while 131072
    // is set and returned. The value returned is the one asked for; Linux may store a different
    // size.
    if (current >= value)
        return -1;
    const int wanted = value;
    return setsockopt(fd_, SOL_SOCKET, name, &wanted, sizeof wanted) == 0 ? value : -1;
}

int32_t InetSocket::IsConnected()
{
    Leftovers leftovers;
    int32_t result;
    {
        ObjectLock guard(lock());
        // UDP has no connection to lose, so it always counts as connected.
        if (kind_ == kUdp)
            return 1;
        if (connected_ && LiveFd() >= 0) {
            // With no events asked for, poll still reports errors and hang-ups, so waiting data
            // does not affect the answer. The zero timeout keeps it from blocking under the lock.
            pollfd probe {fd_, 0, 0};
            if (poll(&probe, 1, 0) >= 0 && !(probe.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return 1;
        }
        // A lost connection is closed here, which gives back its place in the counter and the
        // cache without waiting for Close.
        CloseLocked(leftovers);
        result = connected_ ? 1 : 0;
    }
    leftovers.Finish();
    return result;
}

int32_t InetSocket::GetAddress(QuellarPtr<QuellarUString>* text, int32_t* port, int32_t* kind)
{
    ObjectLock guard(lock());
    if (kind)
        *kind = kind_;
    if (!text && !port)
        return 1;
    uint32_t address;
    int32_t portNumber;
    // An accepted socket answers with its peer's address and port, any other socket with its own
    // local ones.
    if (peerPort_ != 0) {
        address = peerAddress_;
        portNumber = peerPort_;
    } else {
        sockaddr_in local {};
        socklen_t length = sizeof local;
        if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            // With the descriptor gone, the remembered local port can still be given; text is then
            // left untouched.
            if (port && localPort_ != 0) {
                *port = localPort_;
                return 1;
            }
            return 0;
        }
        address = local.sin_addr.s_addr;
        portNumber = ntohs(local.sin_port);
    }
    if (text)
        AddressText(*text, address);
    if (port)
        *port = portNumber;
    return 1;
}

ResultCode InetSocket::SetBlocking(int32_t blocking)
{
    ObjectLock guard(lock());
    // Kept even without a descriptor, where the call returns Reset, because the wait times depend
    // on it too.
    blocking_ = blocking != 0;
    if (LiveFd() < 0)
        return NetResult::Reset;
    return SetOsBlockingLocked(blocking_);
}

QuellarPtr<QuellarUString>& InetSocket::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    QuellarUStringBuilder text;
    text.AppendFormat(u"out: ");
    outputMeter_.Format(text, true);
    text.AppendFormat(u", input: ");
    inputMeter_.Format(text, true);
    // Counts the accepted connections that are still open; a socket that has never listened has no
    // counter and shows 0.
    text.AppendFormat(u", connections: %i", acceptedCount_ ? acceptedCount_->count.load(std::memory_order_relaxed) : 0);
    return text.ToUString(out);
}

} // namespace quellar
