/*
 * Sends HTTP requests down one connection and hands back the responses in the order of the
 * requests. Open connects, Send puts a request's bytes into outgoing_ and queues a clone under a
 * ticket, and Pump pushes the bytes out and reads the next response head. Once a head is parsed,
 * reading stops until the caller has taken the response, read the body from the stream and called
 * Finish for the oldest ticket. state_ carries this cycle from call to call, and the methods that
 * change it hold the object's lock.
 */
#include "net/http/HttpSession.h"

#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpText.h"
#include "net/http/HttpUrl.h"
#include "net/http/SocketStream.h"

#include <new>

namespace quellar {

using namespace http;

namespace {

// Turns a missing port into HTTP's default: -1 or 0 becomes 80, while 8080 stays.
int32_t PortOr80(int32_t port)
{
    return port < 1 ? 80 : port;
}

} // namespace

HttpSession::HttpSession()
    : HttpSessionInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    // The head grows a byte at a time: an exact block would be copied again every few bytes.
    constexpr uint32_t kGrowing = QuellarMemBlock::kPowerOfTwo | QuellarMemBlock::kNoShrinkUpTo2MB;
    head_.Init(0, kGrowing);
    outgoing_.Init(0, kGrowing);
}

InterfaceView* HttpSession::QueryInterface(InterfaceId id)
{
    switch (id) {
    case HttpSessionInterface::kId:
    case StreamOriginInterface::kId:
    case kAnyInterfaceId:
        return static_cast<HttpSessionInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

QuellarPtr<>& HttpSession::GetOrigin(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

// Builds the new socket and stream in locals and swaps them in once the connect has worked, so a
// failure leaves socket_ and stream_ as they were.
ResultCode HttpSession::ConnectLocked(Dropped& dropped)
{
    QuellarPtr<SocketInterface> socket = Create<SocketInterface>();
    SocketStream* made = new (std::nothrow) SocketStream;
    QuellarPtr<SocketStreamInterface> stream(made);
    if (!socket || !stream)
        return Result::Failed;
    const ResultCode connected = socket->ConnectHost(host_->text(), port_, SocketInterface::kTcp, 0);
    if (connected < 0)
        return connected;
    // Pump never waits: reads answer -16 when nothing has arrived.
    socket->SetBlocking(0);
    // SetSocket switches read-ahead off, so SetReadAhead has to follow it.
    stream->SetSocket(socket.get());
    // The bytes after a head stay in the stream for the body reader.
    stream->SetReadAhead(SocketStreamInterface::kDefaultReadAhead);
    dropped.socket = std::exchange(socket_, socket);
    dropped.stream = std::exchange(stream_, stream);
    return connected;
}

ResultCode HttpSession::Open(const char16_t* url, int32_t reconnect)
{
    Dropped dropped;
    HttpUrlParts parts;
    // Parsed before the old connection is given up, so a bad URL changes nothing.
    if (ParseHttpUrl(url, parts) < 0)
        return Result::Failed;
    ObjectLock guard(lock());
    dropped.socket = std::exchange(socket_, nullptr);
    dropped.stream = std::exchange(stream_, nullptr);
    host_ = parts.host;
    port_ = PortOr80(parts.port);
    const ResultCode result = ConnectLocked(dropped);
    if (result < 0)
        return result;
    reconnect_ = reconnect;
    state_ = Connected;
    return result;
}

int32_t HttpSession::IsSameServer(const char16_t* url)
{
    HttpUrlParts parts;
    if (ParseHttpUrl(url, parts) < 0)
        return 0;
    ObjectLock guard(lock());
    // Hosts are compared as exact text and ports after defaulting, so a/x and a:80/y name the same
    // server. host_ is null before the first Open.
    return host_ && View(parts.host.get()) == View(host_.get()) && PortOr80(parts.port) == port_ ? 1 : 0;
}

ResultCode HttpSession::QueueBytesLocked(HttpRequestInterface* request)
{
    // Written into a buffer of its own first, so a WriteTo that fails halfway leaves no partial
    // request in outgoing_.
    const QuellarPtr<DataBufferInterface> bytes = Create<DataBufferInterface>();
    const QuellarPtr<WriteStreamInterface> writer = QueryAs<WriteStreamInterface>(bytes);
    if (!writer)
        return Result::Failed;
    if (const ResultCode written = request->WriteTo(writer.get()); written < 0)
        return written;
    return outgoing_.Append(bytes->GetData(), bytes->GetDataSize()) ? Result::Ok : Result::Failed;
}

// Returns a ticket, counted up from 0, or Failed. Nothing reaches the socket until Pump runs. The
// queue keeps a clone because ReconnectLocked may have to write the request again long after this
// call.
int32_t HttpSession::Send(HttpRequestInterface* request)
{
    if (!request)
        return Result::Failed;
    QuellarPtr<HttpRequestInterface> clone;
    request->Clone(clone);
    if (!clone)
        return Result::Failed;
    ObjectLock guard(lock());
    if (state_ != Connected && state_ != Waiting && state_ != HeadParsed)
        return Result::Failed;
    if (QueueBytesLocked(clone.get()) < 0)
        return Result::Failed;
    const int32_t ticket = nextTicket_++;
    queue_.push_back({ticket, clone});
    if (state_ == Connected)
        state_ = Waiting;
    return ticket;
}

// Moves the response out, so a second call for the same ticket fails. While a head is awaited the
// answer is NoHeadYet, whatever the ticket.
ResultCode HttpSession::TakeResponse(int32_t ticket, QuellarPtr<HttpResponseInterface>& out)
{
    QuellarPtr<HttpResponseInterface> previous = std::move(out);
    out = nullptr;
    ObjectLock guard(lock());
    if (state_ == Waiting)
        return HttpResult::NoHeadYet;
    // Closed is accepted because the connection can drop while a parsed response still waits here.
    if ((state_ == HeadParsed || state_ == Closed) && IsOldestLocked(ticket) && response_) {
        out = std::move(response_);
        return Result::Ok;
    }
    return Result::Failed;
}

QuellarPtr<SocketStreamInterface>& HttpSession::GetBodyStream(QuellarPtr<SocketStreamInterface>& out, int32_t ticket)
{
    ObjectLock guard(lock());
    out = state_ == HeadParsed && IsOldestLocked(ticket) ? stream_ : nullptr;
    return out;
}

// Drops the oldest request and lets Pump read the next head. The body must be read completely
// before this, since the next head is taken from the stream's very next byte.
ResultCode HttpSession::Finish(int32_t ticket)
{
    Queued finished;
    Dropped dropped;
    ObjectLock guard(lock());
    if (state_ != HeadParsed || !IsOldestLocked(ticket))
        return Result::Failed;
    finished = std::move(queue_.front());
    queue_.pop_front();
    head_.Resize(0);
    lineChars_ = 0;
    dropped.response = std::move(response_);
    // Waiting is right even with an empty queue: Pump goes on polling and so notices a close or
    // stray bytes.
    state_ = Waiting;
    return Result::Ok;
}

void HttpSession::DropConnectionLocked(Dropped& dropped, int32_t state)
{
    dropped.socket = std::exchange(socket_, nullptr);
    dropped.stream = std::exchange(stream_, nullptr);
    state_ = state;
}

// Connects anew and writes the queued requests out again. With tickets 4, 5 and 6 sent and 4
// finished, 5 and 6 are repeated. A request leaves the queue in Finish, so one whose head was
// already parsed is repeated as well.
ResultCode HttpSession::ReconnectLocked(Dropped& dropped)
{
    const ResultCode connected = ConnectLocked(dropped);
    if (connected < 0)
        return connected;
    head_.Resize(0);
    // The rest of a half-sent request means nothing on a new connection; the loop below rebuilds
    // the bytes from their start.
    outgoing_.Resize(0);
    lineChars_ = 0;
    dropped.response = std::move(response_);
    for (const Queued& queued : queue_) {
        if (const ResultCode result = QueueBytesLocked(queued.request.get()); result < 0)
            return result;
    }
    state_ = Waiting;
    return Result::Ok;
}

ResultCode HttpSession::SendOutgoingLocked()
{
    if (outgoing_.size() == 0)
        return Result::Ok;
    int32_t sent = 0;
    const ResultCode result = socket_->Send(outgoing_.data(), outgoing_.size(), &sent);
    // Bytes the socket took leave the block whatever the result. Of 1000 bytes with 600 sent, 400
    // wait for the next Pump.
    if (sent > 0)
        outgoing_.Erase(0, std::min(sent, outgoing_.size()));
    // A full send buffer only means "later".
    return result == Result::TimedOut ? Result::NotReady : result;
}

ResultCode HttpSession::FinishHeadLocked()
{
    const QuellarPtr<DataBufferInterface> buffer = Create<DataBufferInterface>();
    HttpResponse* made = new (std::nothrow) HttpResponse;
    QuellarPtr<HttpResponseInterface> response(made);
    if (buffer && response && buffer->CopyIn(head_.data(), head_.size()) >= 0) {
        buffer->SeekBack(buffer->GetPosition());
        if (response->ReadFrom(buffer.get()) >= 0) {
            const uint32_t status = response->GetStatus();
            if (status == kSwitchingProtocols)
                return Result::Failed;
            // The final answer to the same request follows an interim one.
            if (IsInterimStatus(status)) {
                head_.Resize(0);
                return Result::PartialRead;
            }
            response_ = std::move(response);
        }
    }
    // Also reached without a response when parsing failed; TakeResponse then answers Failed
    // instead of NoHeadYet.
    state_ = HeadParsed;
    return Result::Ok;
}

// Collects a head one byte at a time so that nothing behind its blank line is consumed. head_ and
// lineChars_ outlive the call, so a head that arrives in pieces is continued by the next Pump.
ResultCode HttpSession::ReadHeadLocked()
{
    int32_t waiting = 0;
    const ResultCode available = stream_->Available(&waiting, 1);
    if (available != NetResult::DataReady)
        return available;
    // Bytes with no request waiting would be taken as the answer to the next one sent.
    if (queue_.empty())
        return Result::Failed;
    for (;;) {
        uint8_t byte = 0;
        int32_t count = 0;
        const ResultCode read = stream_->ReadFrom(&byte, 1, &count, nullptr, nullptr);
        if (count < 1)
            return read == Result::PartialRead ? Result::NotReady : read;
        if (head_.size() >= kLongestHead || !head_.Append(&byte, 1))
            return Result::Failed;
        if (byte == '\r')
            continue;
        if (byte != '\n') {
            ++lineChars_;
            continue;
        }
        // An empty line ends the head. After "HTTP/1.1 200 OK" the first LF finds 15 characters
        // and resets the count; an LF right after that, with or without a CR, finds 0.
        if (lineChars_ == 0) {
            if (const ResultCode finished = FinishHeadLocked(); finished != Result::PartialRead)
                return finished;
            continue;
        }
        lineChars_ = 0;
    }
}

ResultCode HttpSession::Pump()
{
    // Declared before the guard, so it is destroyed after the lock is released.
    Dropped dropped;
    ObjectLock guard(lock());
    if (state_ != Waiting && state_ != HeadParsed)
        return state_ == Closed ? Result::EndOfData : state_ == Failed ? Result::Failed : Result::Ok;
    ResultCode result = SendOutgoingLocked();
    // With a head parsed, the stream's next bytes belong to the body, so Pump goes on sending but
    // does not read.
    if (result >= 0 && state_ == Waiting)
        result = ReadHeadLocked();
    if (result >= 0 || result == Result::NotReady)
        return Result::Ok;
    if (result == Result::EndOfData) {
        // A failed reconnect falls through to Closed, and later calls do not try again.
        if (reconnect_) {
            const ResultCode reconnected = ReconnectLocked(dropped);
            if (reconnected >= 0)
                return reconnected;
        }
        DropConnectionLocked(dropped, Closed);
        return Result::EndOfData;
    }
    DropConnectionLocked(dropped, Failed);
    return result;
}

int32_t HttpSession::IsAlive()
{
    ObjectLock guard(lock());
    // A session that was not opened yet counts as alive.
    return state_ == Closed || state_ == Failed ? 0 : 1;
}

} // namespace quellar
