/*
 * Gives reliable UDP the operations of an ordinary socket, for a client, for a listener and for
 * the connections a listener accepts. A client's or listener's reader thread runs OnThread, which
 * passes datagrams to OnDatagram directly or, on a listener, through PassToConnection to the
 * connection with the matching peer key. The link turns them into messages, which Receive,
 * PeekMessage and ReadMessage take out. The object lock serialises Connect, Listen, Receive and
 * Close and is taken before stateLock_, which guards the fields and which the reader needs for
 * each datagram. Close moves everything out under stateLock_ and releases it afterwards.
 */
#include "net/rudp/QuellarRUDPSocket.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/thread/ReleaseLater.h"
#include "net/rudp/RudpWorkerPool.h"
#include "os/OsEvent.h"
#include "services/platform/SystemInfoInterfaces.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quellar {

namespace {

constexpr int32_t kConnectPollMs = 10;
// Also limits how long one turn of the reader can sit in WaitData before the thread gets a chance
// to notice that it should end.
constexpr int32_t kReaderWaitMs = 50;
constexpr int32_t kReaderPriority = 4;
constexpr int32_t kPoolPriority = 2;
constexpr int32_t kPoolThreads = 4;
constexpr int32_t kUdpFlag = 1;
// The numbers are the setting variants of SocketInterface::Option: 1 sets SO_SNDBUF and 3 sets
// SO_RCVBUF.
constexpr int32_t kSendBufferOption = 1;
constexpr int32_t kReceiveBufferOption = 3;
// What the socket asks the system for at least (it grants up to its own limit): room for a whole
// reorder window and the largest message sent as one burst.
constexpr int32_t kWantedSocketBuffer = 8 * 1024 * 1024;

// The configured size counts only when it is above the floor: 1 MiB configured still asks for
// 8388608 bytes, while 16 MiB asks for 16777216.
int32_t SocketBufferBytes(const RudpSessionParameters& parameters)
{
    return static_cast<int32_t>(std::max<uint32_t>(parameters[RudpSessionParameters::SocketBufferBytes], kWantedSocketBuffer));
}

// Takes the bytes from the lowest up, which is the written order for a network-order address
// loaded on a little-endian machine: 0x0100007F gives 127.0.0.1.
std::u16string DottedText(uint32_t address)
{
    std::u16string text;
    for (int32_t i = 0; i < 4; ++i) {
        if (i > 0)
            text += u'.';
        for (char digit : std::to_string((address >> (8 * i)) & 0xFF))
            text += static_cast<char16_t>(digit);
    }
    return text;
}

// The cast holds because the sockets it is used on come from the accept queue, which
// ListenerDatagramLocked fills with QuellarRUDPSocket objects only.
QuellarRUDPSocket* Concrete(const QuellarPtr<ReliableUdpSocketInterface>& socket)
{
    return static_cast<QuellarRUDPSocket*>(socket.get());
}

std::string ThreadName(const char* prefix, int32_t port)
{
    return std::string(prefix) + std::to_string(port);
}

} // namespace

// Must run without stateLock_: a reader in the middle of a turn needs that lock to finish, and
// dropping its thread while holding the lock could leave both waiting for each other.
void QuellarRUDPSocket::Leftovers::Release()
{
    // The threads first: they may still be inside the link or the UDP socket.
    thread = nullptr;
    link.reset();
    sockets.clear();
    pool = nullptr;
    sender = nullptr;
    // An accepted connection borrows the listener's UDP socket, so closeUdp is false there;
    // closing it would cut off the listener and its other connections.
    if (udp && closeUdp)
        udp->Close();
    udp = nullptr;
}

// signal_ can be null when the platform object is not available. Code that sets it tests for that,
// and WaitReadableFor then checks once instead of waiting.
QuellarRUDPSocket::QuellarRUDPSocket()
    : ReliableUdpSocketInterface(ownRefBlock())
    , CancelInterface(ownRefBlock())
    , FlushInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , signal_(Create<PlatformSignalInterface>())
{
}

QuellarRUDPSocket::~QuellarRUDPSocket()
{
    Close();
}

InterfaceView* QuellarRUDPSocket::QueryInterface(InterfaceId id)
{
    switch (id) {
    // The plain socket ids get the same view as 173, because the reliable-UDP interface begins
    // with the socket's slots.
    case kAnyInterfaceId:
    case SocketInterface::kId:
    case SocketInterface::kAlternateId:
    case ReliableUdpSocketInterface::kId:
        return static_cast<ReliableUdpSocketInterface*>(this);
    case CancelInterface::kId:
        return static_cast<CancelInterface*>(this);
    case FlushInterface::kId:
        return static_cast<FlushInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Collects the current settings for a link about to be built. The caller holds stateLock_ and has
// already set the UDP socket, the sender and the peer, as ConnectLocked and InitAccepted do;
// values changed later need a new link or an explicit call to the link.
RudpConfig QuellarRUDPSocket::ConfigLocked()
{
    RudpConfig config;
    config.socket = udp_;
    config.peerAddress = peerAddress_;
    config.peerPort = peerPort_;
    config.signal = signal_;
    config.sender = sender_;
    config.parameters = parameters_;
    config.FixedWindow = fixedWindow_;
    config.FixedRoundTripMs = fixedRoundTripMs_;
    config.Extensions = extensions_;
    return config;
}

ResultCode QuellarRUDPSocket::SetTimeout(int32_t ms)
{
    ScopedLock guard(stateLock_);
    // A positive value also replaces the connect time-out when the next connect starts, so it has
    // to be set before Connect to count there.
    readTimeoutMs_ = ms;
    return Result::Ok;
}

ResultCode QuellarRUDPSocket::SetBlocking(int32_t blocking)
{
    ScopedLock guard(stateLock_);
    // Only 1 turns blocking on; any other value, also a non-zero one, turns it off.
    blocking_ = blocking == 1;
    return Result::Ok;
}

int32_t QuellarRUDPSocket::IsConnected()
{
    // Turns 0 as soon as the peer has closed, although bytes that came before can still be read.
    // SweepLocked relies on this to find finished connections.
    return connected_ && !peerClosed_ ? 1 : 0;
}

// --- Reading -----------------------------------------------------------------------------------

bool QuellarRUDPSocket::Readable(const std::shared_ptr<RudpReliableLink>& link)
{
    // Leaves peerClosed_ out, since a peer's close does not end the reading of what has already
    // arrived; WaitReadableFor tests that flag itself, after looking for data.
    return connected_ && !closing_ && !(link && link->Failed());
}

// Reports the rest of a partly read message plus the next whole message, not everything that
// waits: 300 bytes left over and a next message of 1000 give 1300. `ms` limits each single wait on
// the signal, so a call that is woken without finding data can last longer.
ResultCode QuellarRUDPSocket::WaitReadableFor(int32_t* available, int32_t ms)
{
    if (available)
        *available = 0;
    // A signal left set by an earlier arrival must not end the wait before its time: only a wait
    // that ran out makes the next empty check the last.
    bool last = ms == 0 || !signal_;
    for (;;) {
        std::shared_ptr<RudpReliableLink> link;
        int32_t bytes;
        {
            ScopedLock guard(stateLock_);
            link = link_;
            bytes = static_cast<int32_t>(partial_.size() - partialOffset_);
        }
        // The link is asked without the state lock, which the reader takes for every datagram.
        int32_t next = 0;
        if (link && link->PeekMessage(&next, nullptr) == Result::Ok)
            bytes += next;
        // Bytes that arrived before the peer closed are still read.
        if (bytes > 0) {
            if (available)
                *available = bytes;
            return NetResult::DataReady;
        }
        if (!Readable(link) || peerClosed_)
            return NetResult::Reset;
        if (last)
            return Result::NotReady;
        // After a time-out the loop goes round once more, so that a message arriving just as the
        // wait ran out is still reported.
        last = signal_->Wait(ms) == PlatformSignalInterface::kTimedOut;
    }
}

ResultCode QuellarRUDPSocket::Poll(int32_t* available, int32_t immediate)
{
    int32_t ms;
    {
        // Only the time-out is read under the lock. The wait itself runs without it, since the
        // reader needs the lock to deliver what is being waited for.
        ScopedLock guard(stateLock_);
        ms = immediate ? 0 : ReadTimeoutLocked();
    }
    return WaitReadableFor(available, ms);
}

ResultCode QuellarRUDPSocket::WaitData(int32_t* available, int32_t ms)
{
    return WaitReadableFor(available, ms);
}

// partial_ holds a message that Receive could not hand over whole. PeekMessage and ReadMessage
// work on whole messages and drop that rest, so a caller that mixes them with Receive loses the
// bytes not yet read.
void QuellarRUDPSocket::DropPartialLocked()
{
    partial_.clear();
    partialOffset_ = 0;
}

// Presents the messages as a stream of bytes. With one message of 1000 bytes waiting and a size of
// 400, the message goes into partial_, 400 bytes are copied and the offset moves to 400; the next
// call continues with the other 600. The object lock is held throughout, so concurrent reads
// cannot interleave their pieces.
ResultCode QuellarRUDPSocket::Receive(void* buffer, int32_t size, int32_t* count, uint32_t* address, int32_t* port)
{
    if (count)
        *count = 0;
    if (!buffer || size < 1)
        return Result::InvalidArgument;
    ScopedLock own(lock());
    {
        ScopedLock guard(stateLock_);
        if (!connected_)
            return NetResult::Reset;
        if (!link_)
            return Result::Failed;
        if (address)
            *address = peerAddress_;
        if (port)
            *port = peerPort_;
    }
    int32_t available = 0;
    const ResultCode waited = Poll(&available, 0);
    if (waited < 0)
        return waited;
    ScopedLock guard(stateLock_);
    if (!link_)
        return NetResult::Reset;
    auto* out = static_cast<uint8_t*>(buffer);
    // Never more than Poll reported, so the loop below has no need to wait for further messages.
    const int32_t wanted = std::min(available, size);
    int32_t delivered = 0;
    while (delivered < wanted) {
        if (partialOffset_ < partial_.size()) {
            const int32_t piece = std::min<int32_t>(wanted - delivered, static_cast<int32_t>(partial_.size() - partialOffset_));
            std::memcpy(out + delivered, partial_.data() + partialOffset_, static_cast<size_t>(piece));
            partialOffset_ += static_cast<size_t>(piece);
            delivered += piece;
            continue;
        }
        DropPartialLocked();
        int32_t length = 0;
        // The message that was announced cannot be had any more. Bytes copied so far are still
        // reported in `count`, even though the answer is a failure.
        if (link_->PeekMessage(&length, nullptr) != Result::Ok || length <= 0) {
            if (length == 0)
                link_->TakeMessage(nullptr, 0, nullptr, nullptr);
            if (count)
                *count = delivered;
            return Result::Failed;
        }
        // A message that fits exactly goes straight into the caller's buffer. Any other length
        // takes the way through partial_, and the next turn of the loop copies from there.
        if (length == wanted - delivered) {
            link_->TakeMessage(out + delivered, length, nullptr, nullptr);
            delivered += length;
        } else {
            partial_.resize(static_cast<size_t>(length));
            link_->TakeMessage(partial_.data(), length, nullptr, nullptr);
        }
    }
    if (count)
        *count = delivered;
    return Result::Ok;
}

ResultCode QuellarRUDPSocket::PeekMessage(int32_t* length, int32_t* skipped)
{
    std::shared_ptr<RudpReliableLink> link;
    {
        ScopedLock guard(stateLock_);
        DropPartialLocked();
        link = link_;
    }
    if (!link)
        return NetResult::Reset;
    const ResultCode peeked = link->PeekMessage(length, skipped);
    // An empty queue means "not yet" only while more can come. On a connection that is over it
    // becomes Reset, so that a polling caller stops; messages already waiting are still answered
    // first.
    return peeked == Result::NotReady && !Readable(link) ? NetResult::Reset : peeked;
}

ResultCode QuellarRUDPSocket::ReadMessage(void* destination, int32_t* length, int32_t* skipped)
{
    // A null `length` counts as no room at all.
    const int32_t room = length ? *length : 0;
    std::shared_ptr<RudpReliableLink> link;
    {
        ScopedLock guard(stateLock_);
        DropPartialLocked();
        link = link_;
    }
    if (!link)
        return NetResult::Reset;
    // The copy out runs without the state lock, which the listener's reader takes for every
    // datagram of this connection.
    const ResultCode taken = link->TakeMessage(destination, room, length, skipped);
    return taken == Result::NotReady && !Readable(link) ? NetResult::Reset : taken;
}

// --- Writing -----------------------------------------------------------------------------------

ResultCode QuellarRUDPSocket::WaitWritable(int32_t* count)
{
    if (count)
        *count = 0;
    const std::shared_ptr<RudpReliableLink> link = ConnectedLink();
    return link ? link->CanWrite(count) : NetResult::Reset;
}

// Hands out a counted reference, so that the link survives the caller's work without stateLock_
// even when Close takes link_ away meanwhile.
std::shared_ptr<RudpReliableLink> QuellarRUDPSocket::ConnectedLink()
{
    ScopedLock guard(stateLock_);
    return connected_ ? link_ : nullptr;
}

ResultCode QuellarRUDPSocket::SendMessage(const void* data, int32_t length, int32_t reliable)
{
    const std::shared_ptr<RudpReliableLink> link = ConnectedLink();
    if (!link)
        return NetResult::Reset;
    // This check and the send are two separate steps, so with several writers the room seen here
    // may be gone by the send; the result of the send is the one that counts.
    if (const ResultCode writable = link->CanWrite(nullptr); writable != Result::Ok)
        return writable;
    return link->SendMessage(data, length, reliable != 0);
}

ResultCode QuellarRUDPSocket::Send(const void* buffer, int32_t size, int32_t* count)
{
    const std::shared_ptr<RudpReliableLink> link = ConnectedLink();
    if (!link)
        return NetResult::Reset;
    if (const ResultCode writable = link->CanWrite(nullptr); writable != Result::Ok)
        return writable;
    // A message is taken whole or not at all, so `count` ends as 0 or `size`. The returns above
    // leave it untouched, and the caller has to look at the result first.
    if (count)
        *count = 0;
    const ResultCode sent = link->SendMessage(buffer, size, true);
    if (sent == Result::Ok && count)
        *count = size;
    return sent;
}

ResultCode QuellarRUDPSocket::Flush()
{
    ScopedLock guard(stateLock_);
    if (!connected_ || !link_)
        return Result::Failed;
    return link_->FlushNow();
}

// --- Connecting --------------------------------------------------------------------------------

QuellarPtr<SocketInterface> QuellarRUDPSocket::ResolverLocked()
{
    // Before Connect or Listen there is no UDP socket, and a temporary one does the lookup. The
    // callers let go of stateLock_ before resolving, because a lookup can take long and the reader
    // would have to wait for it.
    return udp_ ? udp_ : Create<SocketInterface>();
}

uint32_t QuellarRUDPSocket::ResolveHost(const char* host)
{
    QuellarPtr<SocketInterface> resolver;
    {
        ScopedLock guard(stateLock_);
        resolver = ResolverLocked();
    }
    return resolver ? resolver->ResolveHost(host) : 0;
}

QuellarPtr<QuellarString>& QuellarRUDPSocket::ResolveToText(QuellarPtr<QuellarString>& out, const char* host)
{
    out = nullptr;
    QuellarPtr<SocketInterface> resolver;
    {
        ScopedLock guard(stateLock_);
        resolver = ResolverLocked();
    }
    return resolver ? resolver->ResolveToText(out, host) : out;
}

QuellarPtr<QuellarString>& QuellarRUDPSocket::GetHostName(QuellarPtr<QuellarString>& out)
{
    out = nullptr;
    QuellarPtr<SocketInterface> resolver;
    {
        ScopedLock guard(stateLock_);
        resolver = ResolverLocked();
    }
    return resolver ? resolver->GetHostName(out) : out;
}

ResultCode QuellarRUDPSocket::Connect(uint32_t address, int32_t port, int32_t kind, int32_t localPort)
{
    // Callers ask for this transport as they would for TCP; the UDP kinds describe the plain
    // socket underneath and are refused here.
    if (kind != SocketInterface::kTcp)
        return Result::Failed;
    // Close takes the same lock again further down, so the object lock has to be re-entrant.
    ScopedLock own(lock());
    // A listener stops listening first: its thread would otherwise be dropped under the state
    // lock, and its flag would hand the peer's reply to the listener's handling.
    if (connected_ || listening_)
        Close();
    const ResultCode result = ConnectLocked(address, port, localPort);
    // ConnectLocked can fail with the reader already running and the fields filled in; Close ends
    // the thread and brings the socket back to its unconnected state.
    if (result < 0)
        Close();
    return result;
}

// Expects the object lock, not stateLock_, which it takes itself in two short stages. The final
// wait has to run without stateLock_, because the reader needs it to process the reply that sets
// connected_.
ResultCode QuellarRUDPSocket::ConnectLocked(uint32_t address, int32_t port, int32_t localPort)
{
    QuellarPtr<SocketInterface> udp = Create<SocketInterface>();
    if (!udp)
        return Result::Failed;
    uint32_t localAddress;
    {
        ScopedLock guard(stateLock_);
        closing_ = false;
        localAddress = localAddress_;
    }
    if (const ResultCode opened = udp->Connect(localAddress, 0, SocketInterface::kUdp, localPort); opened < 0)
        return opened;
    int32_t boundPort = 0;
    // The port is read back because the system may have chosen it, and the handshake record has to
    // name the real one.
    udp->GetAddress(nullptr, &boundPort, nullptr);
    // Tied to the peer, the socket hears its host refuse the handshake (nothing listens there):
    // the connect ends then rather than after its whole time-out.
    if (const ResultCode target = udp->Connect(address, port, SocketInterface::kPeerOnly, 0); target < 0)
        return target;
    uint8_t record[RudpHandshakeRecord::kSize];
    Ticks timeout;
    Ticks retry;
    RudpReliableLink* link;
    {
        ScopedLock guard(stateLock_);
        const int32_t bufferBytes = SocketBufferBytes(parameters_);
        udp->Option(kReceiveBufferOption, bufferBytes);
        udp->Option(kSendBufferOption, bufferBytes);
        // The reader empties the socket until nothing waits and only then blocks, in WaitData with
        // a time limit; a blocking receive would hold the thread for as long as the peer stays
        // silent.
        udp->SetBlocking(0);
        udp_ = udp;
        sharedUdp_ = false;
        localPort_ = boundPort;
        peerAddress_ = address;
        peerPort_ = port;
        peerClosed_ = false;
        sender_ = QuellarPtr<RudpSender>(new (std::nothrow) RudpSender(udp));
        // After SetTimeout(5000) the handshake may take 5000 ms; with 0 the configured connect
        // time-out stays.
        if (readTimeoutMs_ > 0)
            parameters_[RudpSessionParameters::ConnectTimeoutMs] = static_cast<uint32_t>(readTimeoutMs_);
        link_ = std::make_shared<RudpReliableLink>(ConfigLocked(), nullptr);
        // The bare pointer is good for the loop below: Close is what takes link_ away, and it
        // needs the object lock held here.
        link = link_.get();
        RudpHandshakeRecord connect;
        connect.type = RudpHandshakeRecord::kConnect;
        connect.senderAddress = localAddress_;
        connect.receiverAddress = address;
        connect.senderPort = static_cast<uint16_t>(boundPort);
        connect.receiverPort = static_cast<uint16_t>(port);
        connect.parameters = parameters_;
        connect.Encode(record);
        timeout = static_cast<Ticks>(parameters_[RudpSessionParameters::ConnectTimeoutMs]) * kTicksPerMs;
        retry = static_cast<Ticks>(parameters_[RudpSessionParameters::ConnectRetryMs]) * kTicksPerMs;
        // Has to exist before the thread starts, since OnThread stops for good when it finds no
        // receiver.
        if (!receiver_)
            receiver_ = std::make_unique<RudpReceiver>(kReceiveSlotBytes);
        thread_ = Create<SimpleThreadOnThread>();
        if (!thread_)
            return Result::Failed;
        thread_->SetPriority(kReaderPriority);
        thread_->Start(this, ThreadName("RUDP reader ", port).c_str());
    }
    Stopwatch waited;
    waited.Start();
    Stopwatch lastSent;
    // Repeats the same encoded record until the reader sees the reply, because any single datagram
    // can be lost. aborted_ is not cleared at the start of a connect, so a Cancel that came
    // shortly before still ends it.
    while (!connected_ && !aborted_) {
        if (waited.Expired(timeout))
            break;
        if (lastSent.Expired(retry, true))
            link->SendRecord(record, RudpHandshakeRecord::kSize);
        os::SleepMs(kConnectPollMs);
    }
    return connected_ ? Result::Ok : Result::Failed;
}

ResultCode QuellarRUDPSocket::ConnectHost(const char16_t* host, int32_t port, int32_t kind, int32_t localPort)
{
    if (!host)
        return Result::InvalidArgument;
    QuellarPtr<DeadHostsCacheInterface> cache = Create<DeadHostsCacheInterface>();
    // Asked before the lookup, so a host the cache refuses costs neither a name query nor a
    // connect time-out.
    if (cache && !cache->IsAllowed(host, port, kUdpFlag))
        return Result::Failed;
    QuellarPtr<QuellarString> name;
    // Code page 65001 is UTF-8.
    UString::ToMultiByte(name, host, 65001, -1);
    const uint32_t address = name ? ResolveHost(name->text()) : 0;
    // 0 is the resolver's answer for an unknown host, and all ones is the broadcast address, which
    // cannot be the one peer of a connection.
    if (address == 0 || address == 0xFFFFFFFFu) {
        if (cache)
            cache->ReportFailure(host, port, kUdpFlag, 0);
        return Result::Failed;
    }
    if (Connect(address, port, kind, localPort) == Result::Ok)
        return Result::Ok;
    if (cache && !closing_)
        cache->ReportFailure(host, port, kUdpFlag, 0);
    return Result::Failed;
}

// --- Listening ---------------------------------------------------------------------------------

ResultCode QuellarRUDPSocket::Listen(const char16_t* host, int32_t port, int32_t)
{
    if (!host)
        return Result::Ok;
    ScopedLock own(lock());
    if (connected_ || listening_)
        Close();
    QuellarPtr<SocketInterface> udp = Create<SocketInterface>();
    if (!udp)
        return Result::Failed;
    QuellarPtr<QuellarString> name;
    UString::ToMultiByte(name, host, 65001, -1);
    // An empty host gives address 0, which binds the port on all local interfaces.
    const uint32_t address = name && name->length() > 0 ? udp->ResolveHost(name->text()) : 0;
    const ResultCode opened = udp->Connect(address, 0, SocketInterface::kUdp, port);
    if (opened < 0)
        return opened;
    int32_t boundPort = port;
    udp->GetAddress(nullptr, &boundPort, nullptr);
    udp->SetBlocking(0);

    QuellarPtr<WorkerPoolInterface> pool = Create<WorkerPoolInterface>();
    if (!pool)
        pool = QuellarPtr<WorkerPoolInterface>(new (std::nothrow) RudpWorkerPool);
    int32_t processors = 0;
    if (const auto info = Create<SystemInfoInterface>())
        processors = info->GetProcessorCount();
    // Four threads are the floor and more processors raise it: 2 processors give 4 threads, 16
    // give 16. Without system information the count stays at 4.
    if (pool)
        pool->Init(kPoolPriority, std::max(kPoolThreads, processors), "RUDP Socket");

    ScopedLock guard(stateLock_);
    const int32_t bufferBytes = SocketBufferBytes(parameters_);
    udp->Option(kReceiveBufferOption, bufferBytes);
    udp->Option(kSendBufferOption, bufferBytes);
    closing_ = false;
    udp_ = udp;
    sharedUdp_ = false;
    localAddress_ = address;
    localPort_ = boundPort;
    sender_ = QuellarPtr<RudpSender>(new (std::nothrow) RudpSender(udp));
    pool_ = std::move(pool);
    // From now on OnDatagram treats what arrives as a request for a connection. The flag is set
    // under stateLock_ before the thread starts, so the first datagram already finds it.
    listening_ = true;
    lastSweep_.Start();
    if (!receiver_)
        receiver_ = std::make_unique<RudpReceiver>(kReceiveSlotBytes);
    thread_ = Create<SimpleThreadOnThread>();
    if (!thread_)
        return Result::Failed;
    thread_->Start(this, ThreadName("RUDP listener ", boundPort).c_str());
    return opened;
}

// Hands out waiting connections in the order they came and does not wait for one. Each already has
// its link and has answered its peer's handshake on the listener's thread.
ResultCode QuellarRUDPSocket::Accept(QuellarPtr<SocketInterface>& out)
{
    out = nullptr;
    SocketPtr accepted;
    {
        ScopedLock guard(stateLock_);
        if (!udp_)
            return Result::Failed;
        if (acceptQueue_.empty())
            return Result::NotReady;
        accepted = std::move(acceptQueue_.front());
        acceptQueue_.pop_front();
    }
    const std::u16string host = Concrete(accepted)->peerHost_;
    if (const auto cache = Create<DeadHostsCacheInterface>()) {
        // A refused peer looks to the caller as if nothing were pending: `out` stays null, and the
        // connection goes to the cache instead.
        if (cache->RegisterConnection(host.c_str()) == NetResult::PeerRefused) {
            cache->AddGarbage(host.c_str(), accepted.get());
            return Result::NotReady;
        }
        // Pairs with RegisterConnection: Close reads this key and gives the count back with
        // ReleaseConnection.
        accepted->SetHostKey(host.c_str());
    }
    Concrete(accepted)->StartSending();
    out = std::move(accepted);
    return Result::Ok;
}

ResultCode QuellarRUDPSocket::InitAccepted(SocketInterface* udp, const uint8_t* record, RudpSender* sender,
    WorkerPoolInterface* pool)
{
    if (!udp || !record)
        return Result::Failed;
    ScopedLock guard(stateLock_);
    udp_ = QuellarPtr<SocketInterface>(udp);
    // Tells Close to leave the UDP socket open, since it is the listener's.
    sharedUdp_ = true;
    sender_ = QuellarPtr<RudpSender>(sender);
    peerAddress_ = LoadLE32(record + RudpHandshakeRecord::kSenderAddressOffset);
    peerPort_ = LoadLE16(record + RudpHandshakeRecord::kSenderPortOffset);
    peerHost_ = DottedText(peerAddress_);
    // Settles the peer's first two parameter words against our own settings, which the listener
    // must have copied into this socket before.
    parameters_.Negotiate(LoadLE32(record + RudpHandshakeRecord::kParametersOffset),
        LoadLE32(record + RudpHandshakeRecord::kParametersOffset + 4));
    RudpConfig config = ConfigLocked();
    // A connection waiting in the accept queue answers from the listener's thread.
    config.StartWriter = false;
    link_ = std::make_shared<RudpReliableLink>(config, pool);
    // No thread is started: the listener's reader delivers this connection's datagrams through
    // PassToConnection. The accepting side counts as connected from the first request, whereas the
    // client waits for the reply.
    accepted_ = true;
    connected_ = true;
    return Result::Ok;
}

void QuellarRUDPSocket::StartSending()
{
    ScopedLock guard(stateLock_);
    handedOut_ = true;
    if (link_)
        link_->StartSending();
    StartWriterIfAnsweredLocked();
}

// The writer needs two events that can come in either order: Accept has handed the connection out,
// and the peer has sent a first data datagram. Each event sets its flag and calls this, and
// whichever comes second starts the writer. Since a client here sends data only once it is
// connected, that datagram shows that our reply reached it.
void QuellarRUDPSocket::StartWriterIfAnsweredLocked()
{
    if (handedOut_ && answered_ && link_)
        link_->StartWriter();
}

// --- Datagrams ---------------------------------------------------------------------------------

ResultCode QuellarRUDPSocket::OnDatagram(const void* data, int32_t length, uint32_t address, int32_t port, int32_t* loss)
{
    if (!data || length < 1)
        return Result::NotImplemented;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::shared_ptr<RudpReliableLink> link;
    {
        ScopedLock guard(stateLock_);
        // On a listener only datagrams without a known connection get here, so that handling them
        // entirely under stateLock_ does not slow down established connections.
        if (listening_) {
            const ResultCode result = ListenerDatagramLocked(bytes, length, address, port);
            inMeter_.Add(length, false, NoMediaTime);
            return result;
        }
        link = link_;
    }
    if (!link)
        return Result::NotConfigured;
    // Outside the state lock, which the application's calls take, and without waiting for the
    // link where it can: data is offered, and the link signals what it delivers. A handshake
    // record is answered here and needs its kind.
    int32_t lost = 0;
    RudpHandshakeRecord record;
    const bool handshake = record.Decode(bytes, length);
    const ResultCode kind = handshake ? link->Receive(bytes, length, address, port, &lost)
                                      : link->Offer(bytes, length, address, port, &lost);
    ScopedLock guard(stateLock_);
    // The lock was free during the link's work, and a Close or a new connect may have replaced
    // link_ since. A record meant for the old link must not change the state of the new one.
    if (handshake && link_ == link)
        HandleRecordLocked(kind, bytes, length);
    // The control flag sits in the first little-endian word, hence the minimum of 4 bytes.
    if (accepted_ && !answered_ && length >= 4 && !(LoadLE32(bytes) & RudpDatagramHeader::kControl) && link_ == link) {
        answered_ = true;
        StartWriterIfAnsweredLocked();
    }
    // Each lost datagram enters the meter as a loss without bytes, before the one that arrived: 2
    // lost and 1200 bytes received make three entries.
    for (int32_t i = 0; i < lost; ++i)
        inMeter_.Add(0, true, NoMediaTime);
    inMeter_.Add(length, false, NoMediaTime);
    if (loss)
        *loss += lost;
    return kind;
}

void QuellarRUDPSocket::HandleRecordLocked(ResultCode kind, const uint8_t* data, int32_t length)
{
    RudpHandshakeRecord record;
    // Relies on the handshake kinds being numbered from Connect upwards; data results and failures
    // lie below it.
    if (kind < RudpReceived::Connect || !record.Decode(data, length))
        return;
    switch (kind) {
    case RudpReceived::Connect:
        // A client repeats its request until a reply arrives, so each repeat is answered again.
        // The settling works on a copy and leaves parameters_ alone, which gives a repeated
        // request the same reply. The answer is the client's own record with a new type and the
        // two settled words.
        if (accepted_) {
            RudpSessionParameters settled = parameters_;
            settled.Negotiate(record.parameters[RudpSessionParameters::DatagramSize],
                record.parameters[RudpSessionParameters::ParityGroup]);
            record.type = RudpHandshakeRecord::kConnectReply;
            record.parameters[RudpSessionParameters::DatagramSize] = settled[RudpSessionParameters::DatagramSize];
            record.parameters[RudpSessionParameters::ParityGroup] = settled[RudpSessionParameters::ParityGroup];
            uint8_t reply[RudpHandshakeRecord::kSize];
            record.Encode(reply);
            link_->SendRecord(reply, RudpHandshakeRecord::kSize);
            link_->FlushNow();
        }
        break;
    case RudpReceived::ConnectReply:
        // Only the first reply counts; those that answer repeated requests come when connected_ is
        // already set and change nothing.
        if (!connected_ && !accepted_) {
            // The peer's words are taken but the two that size our buffers, which are settled as
            // the listener settles them.
            RudpSessionParameters adopted = record.parameters;
            adopted[RudpSessionParameters::DatagramSize] = parameters_[RudpSessionParameters::DatagramSize];
            adopted[RudpSessionParameters::ParityGroup] = parameters_[RudpSessionParameters::ParityGroup];
            adopted.Negotiate(record.parameters[RudpSessionParameters::DatagramSize],
                record.parameters[RudpSessionParameters::ParityGroup]);
            parameters_ = adopted;
            // The link was built before the reply, with the parameters we proposed, and has to
            // learn the agreed ones before any data is sent.
            link_->SetParameters(parameters_);
            connected_ = true;
            if (signal_)
                signal_->Set();
        }
        break;
    case RudpReceived::Close:
        // connected_ stays set, so that Receive still hands over what arrived before the close.
        peerClosed_ = true;
        if (signal_)
            signal_->Set();
        break;
    default:
        break;
    }
}

// Turns a connect request into a connection. The listener's stateLock_ is held while the new
// socket takes its own, so a connection must not call back into its listener while holding its
// lock.
ResultCode QuellarRUDPSocket::ListenerDatagramLocked(const uint8_t* data, int32_t length, uint32_t address, int32_t port)
{
    RudpHandshakeRecord record;
    // Only a connect request can create a connection; stray data from an unknown peer is dropped
    // without an answer.
    if (!record.Decode(data, length) || record.type != RudpHandshakeRecord::kConnect)
        return RudpReceived::Ignored;
    const RudpPeerKey key(data, address, port, localAddress_, localPort_);
    SocketPtr socket;
    bool fresh = false;
    if (const auto known = bank_.find(key); known != bank_.end()) {
        socket = known->second;
    } else {
        if (static_cast<int32_t>(acceptQueue_.size()) >= kAcceptQueueLimit)
            return RudpReceived::Ignored;
        // Counts only connections still waiting for Accept. The limit per address keeps one host
        // from taking up the whole queue, and connections already accepted do not count against
        // it.
        const auto fromAddress = std::count_if(acceptQueue_.begin(), acceptQueue_.end(),
            [address](const SocketPtr& waiting) { return Concrete(waiting)->peerAddress_ == address; });
        if (fromAddress >= kAcceptQueuePerAddress)
            return RudpReceived::Ignored;
        auto* made = new (std::nothrow) QuellarRUDPSocket;
        if (!made)
            return Result::Failed;
        socket = SocketPtr(made);
        // The listener's settings must be in place before InitAccepted, which settles the
        // parameters against them and builds the link from them.
        made->parameters_ = parameters_;
        made->fixedWindow_ = fixedWindow_;
        made->fixedRoundTripMs_ = fixedRoundTripMs_;
        made->extensions_ = extensions_;
        if (made->InitAccepted(udp_.get(), key.record(), sender_.get(), pool_.get()) != Result::Ok)
            return Result::Failed;
        bank_.emplace(key, socket);
        fresh = true;
    }
    const ResultCode taken = socket->OnDatagram(data, length, address, port, nullptr);
    // Queued only after the request was taken, so Accept does not meet a connection whose
    // handshake failed. One that failed is then held by the bank alone, and the next sweep removes
    // it.
    if (fresh && taken >= 0)
        acceptQueue_.push_back(socket);
    return taken;
}

// Takes out connections that have ended and those only the bank still refers to, meaning the
// application has let go of them. One waiting in the accept queue has a second reference and
// stays. The sockets are moved to the caller's list because their destructors close them, which
// must not happen under the listener's stateLock_.
void QuellarRUDPSocket::SweepLocked(std::vector<SocketPtr>& swept)
{
    lastSweep_.Start();
    for (auto entry = bank_.begin(); entry != bank_.end();) {
        if (entry->second->IsConnected() && !entry->second->IsHeldOnlyByOwner()) {
            ++entry;
            continue;
        }
        swept.push_back(std::move(entry->second));
        entry = bank_.erase(entry);
    }
}

// One turn of the reader: a listener first sweeps if it is due, then a batch of datagrams is taken
// and handed on, and the turn waits at most kReaderWaitMs for more. The short wait lets the thread
// end soon after Close has taken udp_ away.
int32_t QuellarRUDPSocket::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase == kPhaseFinal)
        return kStop;
    QuellarPtr<SocketInterface> udp;
    bool listener;
    std::vector<SocketPtr> swept;
    {
        ScopedLock guard(stateLock_);
        udp = udp_;
        listener = listening_;
        if (listener && lastSweep_.Expired(kSweepInterval))
            SweepLocked(swept);
    }
    // A swept connection may hold the last reference to its link, whose job runs on the pool.
    for (SocketPtr& socket : swept) {
        if (!ReleaseLater(std::move(socket)))
            socket = nullptr;
    }
    // Close moves udp_ out under stateLock_, and a turn that begins afterwards ends the thread
    // here.
    if (!udp || !receiver_)
        return kStop;
    // Before the answer to the handshake, a wait or receive that fails is the peer's host refusing
    // it (nothing listens on the port): the connect gives up.
    const auto refusedBeforeAnswer = [&](ResultCode result) {
        if (!listener && !connected_ && result == NetResult::Reset)
            aborted_ = true;
    };
    int32_t count = 0;
    const ResultCode received = receiver_->Take(*udp, &count);
    if (received == Result::NotReady || received == NetResult::DatagramTooLarge) {
        int32_t waiting = 0;
        refusedBeforeAnswer(udp->WaitData(&waiting, kReaderWaitMs));
        return kAgain;
    }
    if (received == Result::EndOfData) {
        if (!listener)
            aborted_ = true;
        return kSleep;
    }
    if (received < 0) {
        // A listener outlives a failed receive, since the error may concern a single peer; it
        // pauses and tries again.
        if (listener)
            return kSleep;
        // Tied to its peer, the socket hears each refusal from the peer's host. Once the connection
        // is up, one is no more than a lost datagram (a peer restarting, a forged message): the
        // link's stall rule decides when the peer has gone.
        if (connected_ && received == NetResult::Reset)
            return kAgain;
        refusedBeforeAnswer(received);
        // The failure ends the connection. Setting the signal wakes a waiting reader, which finds
        // Readable false and answers Reset instead of waiting out its time.
        connected_ = false;
        if (signal_)
            signal_->Set();
        return kStop;
    }
    for (int32_t i = 0; i < count; ++i) {
        const RudpReceiver::Datagram& datagram = (*receiver_)[i];
        if (listener)
            PassToConnection(datagram.data, datagram.length, datagram.address, datagram.port);
        else
            OnDatagram(datagram.data, datagram.length, datagram.address, datagram.port, nullptr);
    }
    // A batch that did not fill took everything that waited: the next datagram is waited for
    // rather than asked for, which would only answer that none is there yet.
    if (receiver_->TookAll()) {
        int32_t waiting = 0;
        refusedBeforeAnswer(udp->WaitData(&waiting, kReaderWaitMs));
    }
    return kAgain;
}

// Looks the connection up under the listener's lock but delivers without it, so that work on one
// connection does not hold up the listener's callers. A datagram without an entry goes to
// OnDatagram, where only a connect request gets any further.
void QuellarRUDPSocket::PassToConnection(const uint8_t* data, int32_t length, uint32_t address, int32_t port)
{
    SocketPtr known;
    {
        ScopedLock guard(stateLock_);
        const RudpPeerKey key(data, address, port, localAddress_, localPort_);
        if (const auto found = bank_.find(key); found != bank_.end())
            known = found->second;
    }
    if (!known) {
        OnDatagram(data, length, address, port, nullptr);
        return;
    }
    const ResultCode kind = known->OnDatagram(data, length, address, port, nullptr);
    SocketPtr closed;
    {
        ScopedLock guard(stateLock_);
        inMeter_.Add(length, false, NoMediaTime);
        if (kind == RudpReceived::Close) {
            const RudpPeerKey key(data, address, port, localAddress_, localPort_);
            // The lock was free during delivery, so the key may by now belong to a newer
            // connection, which this close must not remove. The application can keep its own
            // reference and read what is left.
            if (const auto found = bank_.find(key); found != bank_.end() && found->second == known) {
                closed = std::move(found->second);
                bank_.erase(found);
            }
        }
    }
    // Let go first, so that `closed` can be the last reference here and the teardown is left to
    // ReleaseLater instead of running on the reader.
    known = nullptr;
    if (closed && !ReleaseLater(std::move(closed)))
        closed = nullptr;
}

// --- Closing -----------------------------------------------------------------------------------

ResultCode QuellarRUDPSocket::Cancel()
{
    // Takes only stateLock_: Connect and Receive hold the object lock while they wait, and a call
    // that needed it would queue behind the very wait it should end. aborted_ stops a connect, and
    // closing_ with the signal ends a read.
    ScopedLock guard(stateLock_);
    aborted_ = true;
    closing_ = true;
    if (signal_)
        signal_->Set();
    return Result::Ok;
}

// Takes the connection down and leaves the socket ready for another Connect or Listen. Calling it
// again is harmless, because the second call finds the members empty.
ResultCode QuellarRUDPSocket::Close()
{
    ScopedLock own(lock());
    Leftovers leftovers;
    QuellarPtr<DeadHostsCacheInterface> cache;
    std::u16string hostKey;
    {
        ScopedLock guard(stateLock_);
        closing_ = true;
        if (signal_)
            signal_->Set();
        // Moved out so that only one Close gives the count back to the dead-host cache.
        hostKey = std::move(hostKey_);
        hostKey_.clear();
        SweepLocked(leftovers.sockets);
        // The peer is told while the link and its sender still exist, and the flush pushes the
        // record out before both are taken away.
        if (connected_ && link_) {
            RudpHandshakeRecord close;
            close.type = RudpHandshakeRecord::kClose;
            close.senderAddress = localAddress_;
            close.senderPort = static_cast<uint16_t>(localPort_);
            close.parameters = parameters_;
            uint8_t record[RudpHandshakeRecord::kSize];
            close.Encode(record);
            link_->SendRecord(record, RudpHandshakeRecord::kSize);
            link_->FlushNow();
        }
        // Everything is only moved here and released after the lock is gone. From this point the
        // reader and other callers find the members empty and stop or answer with a failure.
        leftovers.thread = std::move(thread_);
        leftovers.pool = std::move(pool_);
        leftovers.sender = std::move(sender_);
        for (auto& [key, socket] : bank_)
            leftovers.sockets.push_back(std::move(socket));
        bank_.clear();
        for (SocketPtr& socket : acceptQueue_)
            leftovers.sockets.push_back(std::move(socket));
        acceptQueue_.clear();
        leftovers.link = std::move(link_);
        leftovers.udp = std::move(udp_);
        leftovers.closeUdp = !sharedUdp_;
        connected_ = false;
        aborted_ = false;
        peerClosed_ = false;
        listening_ = false;
        accepted_ = false;
        handedOut_ = false;
        answered_ = false;
        DropPartialLocked();
        if (signal_)
            signal_->Set();
    }
    leftovers.Release();
    // Has to follow the release of the thread, because OnThread uses receiver_ without holding
    // stateLock_.
    receiver_.reset();
    if (!hostKey.empty()) {
        cache = Create<DeadHostsCacheInterface>();
        if (cache)
            cache->ReleaseConnection(hostKey.c_str());
    }
    return Result::Ok;
}

// --- Settings and status -----------------------------------------------------------------------

int32_t QuellarRUDPSocket::Option(int32_t which, int32_t value)
{
    QuellarPtr<SocketInterface> udp;
    {
        ScopedLock guard(stateLock_);
        // On an accepted connection this is the listener's socket, so a changed buffer size
        // applies to all of its connections.
        udp = udp_;
    }
    return udp ? udp->Option(which, value) : 0;
}

int32_t QuellarRUDPSocket::GetAddress(QuellarPtr<QuellarUString>* text, int32_t* port, int32_t* kind)
{
    QuellarPtr<SocketInterface> udp;
    {
        ScopedLock guard(stateLock_);
        // The shared UDP socket knows nothing of this one peer, so an accepted connection answers
        // from its own fields and gives its kind as kTcp.
        if (accepted_) {
            if (text)
                UString::FromText(*text, peerHost_.c_str(), static_cast<int32_t>(peerHost_.size()));
            if (port)
                *port = peerPort_;
            if (kind)
                *kind = 0;
            return 1;
        }
        udp = udp_;
    }
    return udp ? udp->GetAddress(text, port, kind) : 0;
}

ResultCode QuellarRUDPSocket::GetParameters(uint32_t* words)
{
    if (!words)
        return Result::MissingArgument;
    ScopedLock guard(stateLock_);
    // `words` needs room for all kWords values. After a handshake they are the agreed values, not
    // those set before.
    std::copy(parameters_.words.begin(), parameters_.words.end(), words);
    return Result::Ok;
}

ResultCode QuellarRUDPSocket::SetParameters(const uint32_t* words)
{
    if (!words)
        return Result::MissingArgument;
    ScopedLock guard(stateLock_);
    // Reads kWords values and then limits them. A link that already runs is not told, so the
    // change takes effect with the next connection.
    std::copy(words, words + RudpSessionParameters::kWords, parameters_.words.begin());
    parameters_.Clamp(RudpSessionParameters::kMaxDatagramSize);
    return Result::Ok;
}

int32_t QuellarRUDPSocket::MaxMessagePayload()
{
    ScopedLock guard(stateLock_);
    // A datagram size of 1400 leaves 1386 bytes for the message. The handshake can change the
    // size, so the answer from before connecting may no longer hold afterwards.
    return static_cast<int32_t>(parameters_[RudpSessionParameters::DatagramSize]) - 14;
}

ResultCode QuellarRUDPSocket::SetLocalAddress(uint32_t address)
{
    ScopedLock guard(stateLock_);
    localAddress_ = address;
    return Result::Ok;
}

ResultCode QuellarRUDPSocket::SetWindowAndRoundTrip(int32_t fixedWindow, int32_t fixedRoundTripMs)
{
    ScopedLock guard(stateLock_);
    // A negative value becomes 0 and so means adaptive as well. Both values reach a link when it
    // is built, and a listener passes them on to the connections it makes.
    fixedWindow_ = std::max(fixedWindow, 0);
    fixedRoundTripMs_ = std::max(fixedRoundTripMs, 0);
    return Result::Ok;
}

void QuellarRUDPSocket::SetExtensions(bool on)
{
    ScopedLock guard(stateLock_);
    extensions_ = on;
}

ResultCode QuellarRUDPSocket::GetPeer(uint32_t* address, int32_t* port)
{
    ScopedLock guard(stateLock_);
    if (address)
        *address = peerAddress_;
    if (port)
        *port = peerPort_;
    return Result::Ok;
}

ResultCode QuellarRUDPSocket::SetHostKey(const char16_t* host)
{
    ScopedLock guard(stateLock_);
    // A null host clears the key, and Close then gives nothing back to the cache.
    hostKey_ = host ? host : u"";
    return Result::Ok;
}

QuellarPtr<QuellarUString>& QuellarRUDPSocket::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    QuellarUStringBuilder text;
    QuellarPtr<WorkerPoolInterface> pool;
    {
        ScopedLock guard(stateLock_);
        text.AppendFormat(u"p: %i", static_cast<int32_t>(parameters_[RudpSessionParameters::DatagramSize]));
        // Shows one parity datagram per group as a rounded percentage: a group of 10 gives 105 /
        // 10 = 10, and a group of 8 gives 104 / 8 = 13.
        if (const auto group = static_cast<int32_t>(parameters_[RudpSessionParameters::ParityGroup]); group != 0)
            text.AppendFormat(u"+%i%%", (100 + group / 2) / group);
        int32_t lossShare = 0;
        inMeter_.GetRates(nullptr, nullptr, &lossShare, false, nullptr);
        // The share is in 256ths and printed with one decimal: 64 gives 25.0, and 5 gives 500 /
        // 256 = 1 and 5000 / 256 = 19, whose last digit makes it 1.9.
        if (lossShare != 0)
            text.AppendFormat(u", loss: %i.%i%%", lossShare * 100 / 256, lossShare * 1000 / 256 % 10);
        text.AppendFormat(u", in: ");
        inMeter_.Format(text, false);
        if (listening_) {
            text.AppendFormat(u", gout: ");
            if (sender_)
                sender_->Status(text);
        } else {
            text.AppendFormat(u", ");
        }
        if (link_)
            link_->Status(text);
        if (listening_)
            text.AppendFormat(u", connections: %i", static_cast<int32_t>(bank_.size()));
        if (link_) {
            text.AppendFormat(u", samples: %i, frames: %i, packets: %i", link_->ReceivedCount(), link_->PendingCount(),
                link_->WaitingCount());
        }
        // Copied so that the pool is asked after stateLock_ is free; the reference keeps it alive
        // if the socket is closed meanwhile.
        pool = pool_;
    }
    if (pool) {
        int32_t threads = 0;
        int32_t jobs = 0;
        pool->GetCounts(&threads, &jobs);
        text.AppendFormat(u", threads/jobs: %i/%i", threads, jobs);
    }
    return text.ToUString(out);
}

} // namespace quellar
