/*
 * Presents the body of an HTTP GET as a seekable read stream. Open, OpenDeferred and SeekTo meet
 * in OpenAt, which follows redirects through OpenOnce. That drops the old connection, connects a
 * socket, sends the request, reads the head and only then publishes the new state under the lock.
 * Read and Peek take body bytes from that state and strip chunk framing. A seek inside the
 * resource is a new request with a Range field. Cancel sets a flag that the opening steps test,
 * and cancels the socket kept in connection_.
 */
#include "net/http/HttpSeekStream.h"

#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "net/http/ContentRange.h"
#include "net/http/HttpBody.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpText.h"
#include "net/http/HttpUrl.h"
#include "net/interfaces/DeadHostsCacheInterface.h"
#include "services/url/InetURL.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace quellar {

using namespace http;

namespace {

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

std::u16string Decimal(int64_t value)
{
    return FromWire(std::to_string(value));
}

// Writes the line built by `make` when a log is attached; nothing is built otherwise.
template<class MakeText>
void LogLine(MakeText make)
{
    const QuellarPtr<LoggerInterface> logger = Create<LoggerInterface>();
    if (!logger || logger->IsDisabled() != 0)
        return;
    if (const UStringPtr line = Make(make()))
        logger->Log(line.get());
}

// Compared without case, as HTTP field names are case-insensitive. A further field whose value
// must stay out of the log is to be added here.
bool IsSecretField(std::u16string_view name)
{
    return EqualsNoCase(name, u"Set-Cookie") || EqualsNoCase(name, u"Cookie") || EqualsNoCase(name, u"Authorization");
}

// The response's Dump with the values of secret fields written as "***" and any Location in its
// log form (its password and session parameters hidden).
std::u16string LogTextOf(HttpResponseInterface& response)
{
    QuellarPtr<HttpHeaderInterface> header;
    response.GetHeader(header);
    // The masked fields go into a separate header and response. The original is published to
    // GetResponse callers later, so masking it in place would change what they see.
    const QuellarPtr<HttpHeaderInterface> shown = Create<HttpHeaderInterface>();
    const QuellarPtr<HttpResponseInterface> copy = Create<HttpResponseInterface>();
    // Without the pieces for a masked copy only the code is logged, not the unmasked dump.
    if (!header || !shown || !copy)
        return u"Code: " + Decimal(response.GetStatus());
    QuellarPtr<QuellarSmartArray> names;
    QuellarPtr<QuellarSmartArray> values;
    header->GetNames(names);
    header->GetValues(values);
    const int32_t count = names && values ? std::min(names->Count(), values->Count()) : 0;
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> nameObject;
        QuellarPtr<> valueObject;
        names->GetAt(nameObject, i);
        values->GetAt(valueObject, i);
        const auto name = QueryAs<QuellarUString>(nameObject);
        UStringPtr value = QueryAs<QuellarUString>(valueObject);
        if (IsSecretField(View(name.get())))
            value = Make(u"***");
        else if (EqualsNoCase(View(name.get()), u"Location"))
            InetURL::FormatForLog(value, value.get());
        shown->Add(name ? name->text() : u"", value ? value->text() : u"");
    }
    copy->SetStatus(response.GetStatus());
    copy->SetHeader(shown.get());
    UStringPtr dump;
    copy->Dump(dump);
    return std::u16string(View(dump.get()));
}

// Tells the dead-host cache that UDP does not work here, for an hour. 0 when UDP was allowed
// before, 1 when it was banned already.
ResultCode ReportUdpFailing()
{
    const QuellarPtr<DeadHostsCacheInterface> cache = Create<DeadHostsCacheInterface>();
    if (!cache)
        return Result::Failed;
    // Asked before the failure is reported; afterwards the answer would reflect this very report.
    const int32_t allowed = cache->IsAllowed(u"", 0, 1);
    cache->ReportFailure(u"", 0, 1, HttpSeekStream::kUdpBanMs);
    return allowed ? 0 : 1;
}

// Codes with a result of their own come first, the rest fall to their class: 404 gives kNotFound,
// 410 gives kOtherClientError, 502 gives kOtherServerError and 206 gives Ok. A 304 or other code
// outside these classes is Failed. OpenOnce takes 302 and 303 before it calls this.
ResultCode StatusResult(uint32_t status)
{
    switch (status) {
    case 401:
        return HttpSeekStream::kUnauthorized;
    case 404:
        return HttpSeekStream::kNotFound;
    case 405:
        return HttpSeekStream::kMethodNotAllowed;
    case 503:
        return HttpSeekStream::kUnavailable;
    default:
        break;
    }
    if (status >= 400 && status <= 499)
        return HttpSeekStream::kOtherClientError;
    if (status >= 500 && status <= 599)
        return HttpSeekStream::kOtherServerError;
    return status >= 200 && status <= 299 ? Result::Ok : Result::Failed;
}

// What a response head says about its body.
struct BodyFacts {
    bool seekable = false;
    // Offset in the whole resource of the first body byte, not zero for a partial answer.
    int64_t position = 0;
    // -1 means the length is not known, so the end comes from the connection or the last chunk; 0
    // means there is nothing to read.
    int64_t remaining = -1;
    // Size of the whole resource, or -1; for a partial answer it differs from what remains.
    int64_t total = -1;
    bool chunked = false;
};

// A range that starts at or past the end of the resource: nothing is left from `start` on. The size
// is the answer's own, else the one known before, else `start` (the resource ends there at the
// latest).
BodyFacts EndFacts(HttpResponseInterface& response, int64_t start, int64_t knownTotal)
{
    BodyFacts facts;
    facts.seekable = true;
    facts.position = start;
    facts.remaining = 0;
    // The fallback is in place before Content-Range is looked at: a seek to 500 in a resource of
    // unknown size leaves 500 as its size unless the answer says otherwise.
    facts.total = knownTotal >= 0 ? knownTotal : start;
    QuellarPtr<HttpHeaderInterface> header;
    response.GetHeader(header);
    QuellarPtr<QuellarUString> contentRange;
    if (header)
        header->GetValue(contentRange, u"Content-Range");
    ParseUnsatisfiedRange(View(contentRange.get()), facts.total);
    return facts;
}

ResultCode ReadBodyFacts(HttpResponseInterface& response, BodyFacts& facts)
{
    QuellarPtr<HttpHeaderInterface> header;
    response.GetHeader(header);
    QuellarPtr<QuellarUString> acceptRanges;
    QuellarPtr<QuellarUString> contentRange;
    if (header) {
        header->GetValue(acceptRanges, u"Accept-Ranges");
        header->GetValue(contentRange, u"Content-Range");
    }
    // A server that announces byte ranges can be sought in even if this answer is a full one.
    facts.seekable = View(acceptRanges.get()) == u"bytes";
    // A negative length counts as none.
    const int64_t length = response.GetContentLength();
    facts.remaining = facts.total = length < 0 ? -1 : length;
    // A 204 has no body even on a connection that stays open.
    if (response.GetStatus() == 204)
        facts.remaining = 0;
    // In a partial answer Content-Length covers just the part, so the range replaces it: "bytes
    // 100-199/1000" gives position 100, 100 bytes remaining and a total of 1000. A range that
    // cannot be parsed fails the open, since the position of the bytes would be unknown.
    const std::u16string_view range = View(contentRange.get());
    if (range.starts_with(u"bytes ")) {
        ContentRange parsed;
        if (ParseContentRange(range, parsed) < 0)
            return Result::Failed;
        facts.seekable = true;
        facts.position = parsed.first;
        facts.remaining = parsed.last - parsed.first + 1;
        facts.total = parsed.total;
    }
    facts.chunked = response.IsChunked() != 0;
    return Result::Ok;
}

} // namespace

HttpSeekStream::HttpSeekStream()
    : HttpSeekStreamInterface(ownRefBlock())
    , DeferredOpenInterface(ownRefBlock())
    , StreamInfoInterface(ownRefBlock())
    , RangeSeekInterface(ownRefBlock())
    , SeekableStreamInterface(ownRefBlock())
    , StreamErrorInterface(ownRefBlock())
    , OutputStreamInterface(ownRefBlock())
    , FlushInterface(ownRefBlock())
    , BufferLevelInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , rateClock_(Create<ReferenceClockInterface>())
{
}

HttpSeekStream::~HttpSeekStream() = default;

// The read, cancel and write ids each go through one chosen interface that carries them, so the
// same id gives the same pointer on each query.
InterfaceView* HttpSeekStream::QueryInterface(InterfaceId id)
{
    switch (id) {
    case HttpSeekStreamInterface::kId:
    case ReadStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<HttpSeekStreamInterface*>(this);
    case CancelInterface::kId:
    case DeferredOpenInterface::kId:
        return static_cast<DeferredOpenInterface*>(this);
    case StreamInfoInterface::kId:
    case StreamInfoInterface::kDataId:
        return static_cast<StreamInfoInterface*>(this);
    case RangeSeekInterface::kId:
        return static_cast<RangeSeekInterface*>(this);
    case SeekableStreamInterface::kId:
        return static_cast<SeekableStreamInterface*>(this);
    case StreamErrorInterface::kId:
        return static_cast<StreamErrorInterface*>(this);
    case WriteStreamInterface::kId:
    case OutputStreamInterface::kId:
        return static_cast<OutputStreamInterface*>(this);
    case FlushInterface::kId:
        return static_cast<FlushInterface*>(this);
    case BufferLevelInterface::kId:
        return static_cast<BufferLevelInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// For code that does not hold the lock. Code already inside it reads cancelled_ directly, as
// ConnectSocket does.
bool HttpSeekStream::Cancelled()
{
    ObjectLock guard(lock());
    return cancelled_;
}

// Moves the old objects into `dropped` instead of releasing them here. Callers declare that
// variable before their lock guard, and locals are destroyed in reverse order, so the connection
// is torn down after the lock is free. The cancel flag is left alone: a reset within an open must
// not undo a Cancel.
void HttpSeekStream::ResetLocked(Dropped& dropped)
{
    dropped.connection = std::exchange(connection_, Connection());
    dropped.deferred = std::exchange(deferred_, std::nullopt);
    dropped.header = std::exchange(header_, nullptr);
    url_.clear();
    bytesRead_ = 0;
    if (rateClock_)
        rateClock_->SetTime(0);
    remaining_ = totalSize_ = chunkRemaining_ = -1;
    position_ = 0;
    seekable_ = false;
    chunkLine_.clear();
    chunkDataEnded_ = false;
}

ResultCode HttpSeekStream::Open(const char16_t* url, HttpHeaderInterface* header, int32_t defer)
{
    std::optional<DeferredOpen> replaced;
    QuellarPtr<HttpHeaderInterface> held(header);
    {
        ObjectLock guard(lock());
        // Cleared nowhere else: after Cancel, SeekTo and OpenDeferred keep failing until the next
        // Open.
        cancelled_ = false;
        // A deferred open just stores its arguments. An existing connection stays readable until
        // OpenDeferred runs, and a second deferred open replaces the first.
        if (defer) {
            if (!url)
                return Result::Failed;
            replaced = std::exchange(deferred_, DeferredOpen {url, held});
            return Result::Ok;
        }
    }
    return url ? OpenAt(url, 0, -1, held) : Result::Failed;
}

// The stored request is taken out under the lock, so of two calls just one performs it and the
// other gets Failed.
ResultCode HttpSeekStream::OpenDeferred()
{
    std::optional<DeferredOpen> taken;
    {
        ObjectLock guard(lock());
        taken = std::exchange(deferred_, std::nullopt);
    }
    return taken ? OpenAt(taken->url, 0, -1, taken->header) : Result::Failed;
}

ResultCode HttpSeekStream::OpenAt(std::u16string url, int64_t start, int32_t length,
    const QuellarPtr<HttpHeaderInterface>& header)
{
    // Every 302 or 303 leads to a new open; the chain is bounded like the HTTP client's and
    // never goes back to an address it has been to.
    std::vector<std::u16string> seen;
    for (int32_t redirects = 0;; ++redirects) {
        Redirect redirect;
        // Start and length go along unchanged, so a redirect during a seek asks the new address
        // for the same range.
        const ResultCode result = OpenOnce(url, start, length, header, redirect);
        if (!redirect.wanted)
            return result;
        // The current address is recorded before the search, which also catches a redirect to
        // itself. Counting starts at 0 with the first request, so a chain makes at most
        // kMostRedirects + 1 requests.
        seen.push_back(std::move(url));
        if (redirects == kMostRedirects || std::find(seen.begin(), seen.end(), redirect.location) != seen.end())
            return Result::Failed;
        url = std::move(redirect.location);
    }
}

// Reuses the hold of an earlier open if there is one. The wait in Connect happens outside the
// lock, so that Cancel and the getters are not blocked by it. A hold that could not connect is
// stored as null, and the next open acquires a fresh one.
void HttpSeekStream::TakeHold()
{
    QuellarPtr<ConnectionHoldInterface> hold;
    {
        ObjectLock guard(lock());
        hold = hold_;
    }
    if (!hold) {
        if (const QuellarPtr<ConnectionKeeperInterface> keeper = Create<ConnectionKeeperInterface>())
            keeper->Acquire(hold);
    }
    // Without the data connection the connect below fails on its own.
    if (hold && hold->Connect(kKeeperTimeoutMs, kDefaultProbeUrl) < 0)
        hold = nullptr;
    ObjectLock guard(lock());
    std::swap(hold, hold_);
}

ResultCode HttpSeekStream::OpenOnce(const std::u16string& url, int64_t start, int32_t length,
    const QuellarPtr<HttpHeaderInterface>& header, Redirect& redirect)
{
    HttpUrlParts parts;
    // A bad address or an earlier Cancel returns before the reset, so the present connection stays
    // as it was. Failures after this point go through `fail`, which clears it.
    if (Cancelled() || ParseHttpUrl(url.c_str(), parts) < 0)
        return Result::Failed;
    int64_t knownTotal = -1;
    {
        Dropped dropped;
        ObjectLock guard(lock());
        // A reader that watches the size (the page cache's worker) keeps seeing it while the same
        // resource is asked for again.
        knownTotal = url == url_ ? totalSize_ : -1;
        // The reset empties url_ and totalSize_, so the comparison above has to come first and the
        // size is put back afterwards. A different address starts with an unknown size.
        ResetLocked(dropped);
        totalSize_ = knownTotal;
    }
    TakeHold();

    UStringPtr scheme;
    parts.url->GetScheme(scheme);
    const std::u16string_view schemeText = View(scheme.get());
    // The last letter of the scheme picks the transport: "http" ends in 'p' and uses plain TCP.
    // ConnectTransport gives 'u' and 'o' their meaning.
    const char16_t transport = schemeText.empty() ? u'\0' : schemeText.back();
    const std::u16string host(View(parts.host.get()));
    std::u16string hostField = host;
    int32_t port = parts.port;
    // A port named in the address also goes into the Host field; a default one is used for the
    // connect but left out of Host.
    if (port > 0)
        hostField += u":" + Decimal(port);
    else
        port = schemeText.starts_with(u"xttp") ? 81 : 80;
    LogLine([&] { return u"HTTP Seek Stream - Connecting to " + host + u":" + Decimal(port); });

    // Undoes whatever the attempt has stored, including the socket and the kept size, so that
    // later reads and seeks fail instead of using half-open state. It takes the lock itself and is
    // therefore called outside the locked blocks.
    auto fail = [&](ResultCode result) {
        {
            Dropped dropped;
            ObjectLock guard(lock());
            ResetLocked(dropped);
        }
        LogLine([&] { return u"HTTP Seek Stream - Connect failed to " + host + u":" + Decimal(port); });
        return result;
    };

    QuellarPtr<SocketInterface> socket;
    if (const ResultCode connected = ConnectTransport(host.c_str(), port, transport, socket); connected < 0)
        return fail(connected);
    const QuellarPtr<SocketStreamInterface> stream = Create<SocketStreamInterface>();
    const QuellarPtr<StreamInfoInterface> streamInfo = QueryAs<StreamInfoInterface>(stream);
    if (!stream || !streamInfo)
        return fail(Result::Failed);
    stream->SetSocket(socket.get());
    stream->SetReadAhead(kReadAhead);

    if (const ResultCode sent = SendRequest(*stream, View(parts.target.get()), hostField, start, length, header);
        sent < 0)
        return fail(sent);
    QuellarPtr<HttpResponseInterface> response;
    if (const ResultCode head = ReadHead(*stream, response); head < 0)
        return fail(head);

    const uint32_t status = response->GetStatus();
    // The redirecting connection is dropped here, before OpenAt connects to the next address. An
    // absent or empty Location leaves nowhere to go and fails the open.
    if (status == 302 || status == 303) {
        QuellarPtr<QuellarUString> location;
        response->GetLocation(location);
        if (View(location.get()).empty())
            return fail(Result::Failed);
        {
            Dropped dropped;
            ObjectLock guard(lock());
            ResetLocked(dropped);
        }
        // The Ok returned below does not mean an open stream: OpenAt looks at this flag before it
        // looks at the result.
        redirect.wanted = true;
        // Location may be relative, so it is resolved against the address that sent it.
        redirect.location = ResolveReference(url, View(location.get()));
        return Result::Ok;
    }
    BodyFacts facts;
    // A range from the end on is the end of the stream, not a failure: what was read before it is
    // the whole resource.
    if (status == kRangeNotSatisfiable && start > 0) {
        facts = EndFacts(*response, start, knownTotal);
    } else {
        // A refused range with start at 0 comes here as well and is an error, since not even the
        // first byte could be had.
        if (const ResultCode statusResult = StatusResult(status); statusResult < 0)
            return fail(statusResult);
        if (ReadBodyFacts(*response, facts) < 0)
            return fail(Result::Failed);
    }

    // From now on reads never wait: missing data is reported as 14.
    socket->SetTimeout(0);
    stream->SetReadAhead(kReadAhead);
    QuellarPtr<HttpHeaderInterface> replaced = header;
    bool cancelled = false;
    {
        ObjectLock guard(lock());
        // Tested under the same lock that publishes the connection. A Cancel before this block is
        // seen here, and one after it finds the finished state. ConnectSocket has already stored
        // the socket, so the other members are filled in around it.
        cancelled = cancelled_;
        if (!cancelled) {
            connection_.stream = stream;
            connection_.streamInfo = streamInfo;
            connection_.response = response;
            // The address after redirects is kept, so a later seek goes straight to the final one.
            url_ = url;
            std::swap(header_, replaced);
            seekable_ = facts.seekable;
            position_ = facts.position;
            remaining_ = facts.remaining;
            totalSize_ = facts.total;
            chunked_ = facts.chunked;
            chunkRemaining_ = -1;
            chunkLine_.clear();
            chunkDataEnded_ = false;
            bytesRead_ = 0;
            if (rateClock_)
                rateClock_->SetTime(0);
        }
    }
    return cancelled ? fail(NetResult::Reset) : Result::Ok;
}

ResultCode HttpSeekStream::ConnectTransport(const char16_t* host, int32_t port, char16_t transport,
    QuellarPtr<SocketInterface>& socket)
{
    // 'u': reliable UDP only; 'o': reliable UDP, then TCP; anything else: TCP.
    if (transport == u'u' || transport == u'o') {
        QuellarPtr<> made;
        if (QuellarServices* services = ProcessServices())
            services->CreateInstance(made, kReliableUdpSocketId, 0);
        socket = QueryAs<SocketInterface>(made);
        // With TCP to fall back on, a server that never answers the reliable-UDP handshake costs
        // a second, not the handshake's whole six: the stream then starts within a second and a
        // half over TCP.
        if (transport == u'o' && socket)
            socket->SetTimeout(kFallbackHandshakeMs);
        const ResultCode result = ConnectSocket(socket, host, port);
        // Scheme letter 'u' has no fallback, and after a Cancel a second connect would start work
        // nobody wants.
        if (result >= 0 || transport == u'u' || Cancelled())
            return result;
        // The fallback needs a fresh socket of the plain kind. Storing it in ConnectSocket pushes
        // out the reliable-UDP one, which is closed there.
        socket = Create<SocketInterface>();
        const ResultCode fallback = ConnectSocket(socket, host, port);
        // UDP is reported as failing only once TCP has reached the same host. If both fail, the
        // host may simply be down, which says nothing about UDP.
        if (fallback >= 0)
            ReportUdpFailing();
        return fallback;
    }
    socket = Create<SocketInterface>();
    return ConnectSocket(socket, host, port);
}

ResultCode HttpSeekStream::ConnectSocket(const QuellarPtr<SocketInterface>& socket, const char16_t* host, int32_t port)
{
    if (!socket)
        return kNoSocketUnit;
    QuellarPtr<SocketInterface> replaced = socket;
    {
        ObjectLock guard(lock());
        // Flag test and socket store share one lock, so Cancel either is noticed here or finds the
        // new socket to cancel; it cannot fall in between.
        if (cancelled_)
            return NetResult::Reset;
        // Where Cancel finds it while the connect waits.
        std::swap(connection_.socket, replaced);
    }
    // Closed outside the lock. There is one to close when a fallback follows a failed attempt; on
    // a first connect the reset has already emptied the slot.
    if (replaced)
        replaced->Close();
    const ResultCode connected = socket->ConnectHost(host, port, SocketInterface::kTcp, 0);
    // Asked before the connect result is judged, so an aborted connect is reported as Reset and
    // not as a host that cannot be reached.
    if (Cancelled())
        return NetResult::Reset;
    if (connected < 0) {
        socket->Close();
        return kNoSocketUnit;
    }
    socket->SetBlocking(0);
    // Bounds the wait for the response head. OpenOnce lowers it to 0 once the head is in.
    socket->SetTimeout(kHeadTimeoutMs);
    return Result::Ok;
}

ResultCode HttpSeekStream::SendRequest(SocketStreamInterface& stream, std::u16string_view target,
    const std::u16string& hostField, int64_t start, int32_t length, const QuellarPtr<HttpHeaderInterface>& header)
{
    const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();
    if (!request)
        return Result::Failed;
    request->SetMethod(u"GET");
    request->SetVersion(u"HTTP/1.1");
    // The caller's own header object, so that the fields added here land in it.
    if (header)
        request->SetHeader(header.get());
    QuellarPtr<HttpHeaderInterface> fields;
    // Fetched after SetHeader, so `fields` is the caller's object when one was given, otherwise
    // the request's own.
    request->GetHeader(fields);
    if (!fields || fields->Set(u"Host", hostField.c_str()) < 0
        || request->SetTarget(std::u16string(target).c_str()) < 0)
        return Result::Failed;
    // Start 100 with length 50 asks for "bytes=100-149", and start 100 with length -1 for
    // "bytes=100-", the rest. From the beginning without a length no range is sent. The sum cannot
    // overflow for a seek, because SeekTo has checked it.
    if (start != 0 || length > 0) {
        std::u16string range = u"bytes=" + Decimal(start) + u"-";
        // A length of 0 would name a last byte before the first.
        if (length > 0)
            range += Decimal(start + length - 1);
        fields->Set(u"Range", range.c_str());
        LogLine([&] { return u"HTTP Seek Stream - Query Range: " + range; });
    } else {
        // A header reused from an earlier open may still carry one.
        fields->Remove(u"Range");
    }
    const QuellarPtr<WriteStreamInterface> writer = QueryAs<WriteStreamInterface>(&stream);
    const ResultCode written = writer ? request->WriteTo(writer.get()) : Result::Failed;
    // Takes precedence over the write result, so an error caused by the cancel shows up as Reset.
    if (Cancelled())
        return NetResult::Reset;
    if (written < 0) {
        LogLine([&] { return u"HTTP Seek Stream - Sending Request error: " + Decimal(written); });
        return written;
    }
    // The request may still sit in the stream's buffer, and the server cannot answer before it has
    // left.
    if (const QuellarPtr<FlushInterface> flush = QueryAs<FlushInterface>(&stream))
        flush->Flush();
    return Result::Ok;
}

ResultCode HttpSeekStream::ReadHead(SocketStreamInterface& stream, QuellarPtr<HttpResponseInterface>& response)
{
    response = Create<HttpResponseInterface>();
    if (!response)
        return Result::Failed;
    // Interim answers are skipped in here, so `response` ends up with the head that describes the
    // body.
    const ResultCode read = ReadFinalResponse(*response, stream);
    if (Cancelled())
        return NetResult::Reset;
    // A head that ends with the data is taken as it stands; nothing within the socket's
    // time-out is a failure.
    if (read < 0 && read != Result::EndOfData)
        return read == Result::NotReady ? Result::Failed : read;
    LogLine([&] { return u"HTTP Seek Stream - Response. " + LogTextOf(*response); });
    return Result::Ok;
}

ResultCode HttpSeekStream::Cancel()
{
    QuellarPtr<SocketInterface> socket;
    {
        ObjectLock guard(lock());
        // Set before the socket is cancelled: an opening step woken by the cancel then finds the
        // flag and returns Reset. If no socket is stored yet, the flag alone stops the open at its
        // next test.
        cancelled_ = true;
        socket = connection_.socket;
    }
    // Done outside the lock, on a counted reference that keeps the socket alive even if a reset
    // drops it at the same moment.
    if (const QuellarPtr<CancelInterface> cancel = QueryAs<CancelInterface>(socket))
        cancel->Cancel();
    return Result::Ok;
}

// Bytes that may still be handed out under the rate limit: what the time since the open has
// earned, less what was read. At a limit of 3 and two and a half times kTicksPerUnitByte on the
// clock, 6 + 1 = 7 bytes are earned; with 5 read, 2 are left. Without a clock nothing is earned.
int64_t HttpSeekStream::AllowanceLocked()
{
    if (rateLimit_ <= 0)
        return kUnlimited;
    const int64_t ticks = rateClock_ ? std::max<int64_t>(rateClock_->GetTime(), 0) : 0;
    // Split into whole units and a rest, so that the large part is multiplied without first
    // scaling up the full tick count.
    const int64_t whole = ticks / kTicksPerUnitByte;
    const int64_t part = ticks % kTicksPerUnitByte;
    // Guards the multiplication below. Half the range is kept free for the part added to it.
    if (whole > kUnlimited / 2 / rateLimit_)
        return kUnlimited;
    const int64_t allowed = whole * rateLimit_ + part * rateLimit_ / kTicksPerUnitByte;
    return std::max<int64_t>(allowed - bytesRead_, 0);
}

// Reads up to the next chunk-size line and sets chunkRemaining_. It may be called again after
// PartialRead, because chunkLine_ and chunkDataEnded_ carry the progress between calls.
ResultCode HttpSeekStream::ReadChunkLineLocked()
{
    ReadStreamInterface& stream = *connection_.stream;
    for (;;) {
        uint8_t byte = 0;
        int32_t count = 0;
        // One byte at a time, so that no body byte behind the line end is consumed.
        const ResultCode result = stream.Read(&byte, 1, &count);
        if (count < 1) {
            // Data that ends before the zero-size chunk is a cut body, not its end.
            if (result == Result::EndOfData)
                return Result::Failed;
            // The rest of the line has not arrived yet; what came is kept for the next call.
            if (result >= 0 || result == Result::NotReady)
                return Result::PartialRead;
            return result;
        }
        if (byte != '\n') {
            // Stops a peer that sends no line end from growing the buffer without bound.
            if (static_cast<int32_t>(chunkLine_.size()) >= kLongestChunkLine)
                return Result::Failed;
            chunkLine_.push_back(static_cast<char>(byte));
            continue;
        }
        std::string line = std::exchange(chunkLine_, std::string());
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // After "5\r\nhello" the connection holds "\r\n3\r\n". The first line is empty and clears
        // the flag; the loop then reads "3" and sets chunkRemaining_ to 3.
        if (chunkDataEnded_) {
            // The line end after a chunk's data holds nothing else.
            if (!line.empty())
                return Result::Failed;
            chunkDataEnded_ = false;
            continue;
        }
        int64_t size = 0;
        if (ParseChunkSizeLine(line, &size) < 0)
            return Result::Failed;
        chunkRemaining_ = size;
        return Result::Ok;
    }
}

ResultCode HttpSeekStream::PrepareChunkLocked(int32_t& size, Dropped& dropped)
{
    // Negative means a size line is due: at the start of the body and after each finished chunk.
    // Inside a chunk the line is not looked for.
    if (chunkRemaining_ < 0) {
        const ResultCode line = ReadChunkLineLocked();
        if (line == Result::Failed) {
            // A broken chunk line leaves the connection where no reply can be read again.
            if (connection_.socket)
                connection_.socket->Close();
            // The response is kept, so GetResponse still answers after the break, while reads fail
            // for want of a stream. The rest goes to `dropped` for release outside the lock.
            dropped.connection = std::exchange(connection_, Connection {nullptr, nullptr, nullptr, connection_.response});
            return Result::Failed;
        }
        if (line != Result::Ok)
            return line;
    }
    if (chunkRemaining_ == 0) {
        // The zero-size chunk ends the body.
        remaining_ = 0;
        return Result::EndOfData;
    }
    // A call does not cross a chunk border: 4096 bytes asked with 100 left in the chunk become
    // 100, and the caller asks again for the rest.
    size = static_cast<int32_t>(std::min<int64_t>(size, chunkRemaining_));
    return Result::Ok;
}

// Common entry check of Read and Peek. It may lower `size`, and anything but Ok means that no body
// byte can be taken now. The end is tested before the size, so at the end even a negative size
// gives EndOfData.
ResultCode HttpSeekStream::BodyWantedLocked(int32_t& size, Dropped& dropped)
{
    if (remaining_ == 0)
        return Result::EndOfData;
    if (size < 0)
        return Result::InvalidArgument;
    // Only a chunk's data is body: the framing around it is never shown.
    return chunked_ ? PrepareChunkLocked(size, dropped) : Result::Ok;
}

ResultCode HttpSeekStream::Read(void* buffer, int32_t size, int32_t* count)
{
    if (count)
        *count = 0;
    // Declared before the guard, so a connection dropped by a broken chunk line is released after
    // the lock.
    Dropped dropped;
    ObjectLock guard(lock());
    if (!connection_.stream)
        return Result::Failed;
    int32_t wanted = size;
    if (const ResultCode ready = BodyWantedLocked(wanted, dropped); ready != Result::Ok)
        return ready;
    // Bytes past the known length do not belong to this body and stay in the connection.
    if (remaining_ > 0)
        wanted = static_cast<int32_t>(std::min<int64_t>(wanted, remaining_));
    const int64_t allowance = AllowanceLocked();
    int32_t delivered = 0;
    // The lock is held across this call. That is bearable because OpenOnce set the socket's
    // time-out to 0, so missing data returns at once.
    ResultCode result = connection_.stream->Read(buffer, wanted, &delivered);
    if (result == Result::NotReady || (result == Result::Ok && allowance < wanted))
        result = Result::PartialRead;
    // The counters below depend on this range; a count outside it would push the remaining length
    // below zero.
    delivered = std::clamp(delivered, 0, wanted);
    bytesRead_ += delivered;
    position_ += delivered;
    // An unknown length stays at -1 and must not be counted down.
    if (remaining_ > 0)
        remaining_ -= delivered;
    if (chunked_ && chunkRemaining_ > 0) {
        chunkRemaining_ -= delivered;
        // A finished chunk sets -1 so that the next call reads a size line, and the flag tells it
        // to expect the line end of this chunk's data first.
        if (chunkRemaining_ == 0) {
            chunkRemaining_ = -1;
            chunkDataEnded_ = true;
        }
    }
    if (count)
        *count = delivered;
    return CutIsFailureLocked(result);
}

// Read calls this after subtracting the delivered bytes, so the last byte arriving together with
// EndOfData leaves 0 remaining and passes as a proper end.
ResultCode HttpSeekStream::CutIsFailureLocked(ResultCode result) const
{
    // Only the zero-size chunk ends a chunked body, and a known length ends with its last byte.
    if (result == Result::EndOfData && (chunked_ || remaining_ > 0))
        return Result::Failed;
    return result;
}

// Returns 0 when a read is worth trying, 1 when the time ran out, and a failure otherwise. With a
// rate limit it refuses, because data on the socket does not mean that the allowance permits
// reading it.
ResultCode HttpSeekStream::WaitReadable(int32_t ms)
{
    QuellarPtr<SocketInterface> socket;
    QuellarPtr<SocketStreamInterface> stream;
    {
        ObjectLock guard(lock());
        if (rateLimit_ > 0 || !connection_.socket)
            return Result::Failed;
        socket = connection_.socket;
        stream = connection_.stream;
    }
    // Bytes the stream read ahead are readable although the socket holds nothing more.
    if (stream && stream->Available(nullptr, 1) == NetResult::DataReady)
        return 0;
    int32_t available = 0;
    // Waits outside the lock, so Cancel can get in. The end of the data counts as readable, since
    // the next Read is what reports it.
    const ResultCode waited = socket->WaitData(&available, ms);
    if (waited == NetResult::DataReady || waited == Result::EndOfData)
        return 0;
    return waited == Result::NotReady ? 1 : Result::Failed;
}

int32_t HttpSeekStream::BytesReady()
{
    QuellarPtr<SocketStreamInterface> stream;
    int64_t remaining = -1;
    {
        ObjectLock guard(lock());
        stream = connection_.stream;
        remaining = remaining_;
    }
    if (!stream)
        return Result::Failed;
    int32_t count = 0;
    const ResultCode result = stream->Available(&count, 0);
    // Cut to the body's remaining length when that is known, so bytes behind the body are not
    // announced.
    if (result == NetResult::DataReady)
        return remaining >= 0 ? static_cast<int32_t>(std::min<int64_t>(count, remaining)) : count;
    // Nothing there yet is 0, which callers can tell from the negative result of a broken
    // connection.
    return result == Result::NotReady || result == Result::PartialRead ? 0 : Result::Failed;
}

ResultCode HttpSeekStream::SetRateLimit(int32_t units)
{
    ObjectLock guard(lock());
    // 0 or a negative value lifts the limit. The clock and bytesRead_ are not restarted, so a new
    // limit is applied to the whole time since the open.
    rateLimit_ = std::max(units, 0);
    return Result::Ok;
}

QuellarPtr<HttpResponseInterface>& HttpSeekStream::GetResponse(QuellarPtr<HttpResponseInterface>& out)
{
    // Cleared before the lock is taken, so the caller's previous object is not released while it
    // is held.
    out = nullptr;
    ObjectLock guard(lock());
    out = connection_.response;
    return out;
}

QuellarPtr<SocketStreamInterface>& HttpSeekStream::GetSocketStream(QuellarPtr<SocketStreamInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = connection_.stream;
    return out;
}

int32_t HttpSeekStream::GetKind()
{
    ObjectLock guard(lock());
    return connection_.stream && seekable_ ? kKindSeekable : StreamInfoInterface::kKindLive;
}

int32_t HttpSeekStream::GetAvailable()
{
    ObjectLock guard(lock());
    if (!connection_.streamInfo)
        return 0;
    // Bytes past the body (a seek to the end leaves the connection's rest unread) are not the stream's.
    const int64_t body = remaining_ >= 0 ? remaining_ : kUnlimited;
    const int32_t available = connection_.streamInfo->GetAvailable();
    // The smallest of three bounds: 8000 bytes buffered, an allowance of 3000 and 5000 left in the
    // body give 3000. One of them is an int32_t, so the cast loses nothing.
    return static_cast<int32_t>(std::min({int64_t {available}, AllowanceLocked(), body}));
}

int32_t HttpSeekStream::IsEnd(int32_t count)
{
    ObjectLock guard(lock());
    if (!connection_.streamInfo)
        return 1;
    // Asks whether `count` more bytes would reach the end: with 10 remaining, 10 gives 1 and 9
    // gives 0. Without a known length the connection has to answer, and without a connection the
    // stream counts as ended.
    if (remaining_ >= 0)
        return remaining_ <= count ? 1 : 0;
    return connection_.streamInfo->IsEnd(count);
}

ResultCode HttpSeekStream::Peek(int32_t size, int32_t* count, uint8_t** pointer, int32_t alignMask)
{
    if (count)
        *count = 0;
    if (pointer)
        *pointer = nullptr;
    Dropped dropped;
    ObjectLock guard(lock());
    if (!connection_.streamInfo)
        return Result::Failed;
    int32_t wanted = size;
    // This may consume a chunk's size line although the body position does not move.
    // chunkRemaining_ keeps the result, so a following Read does not look for the line again.
    if (const ResultCode ready = BodyWantedLocked(wanted, dropped); ready != Result::Ok)
        return ready;
    const int64_t allowance = AllowanceLocked();
    const int32_t asked = static_cast<int32_t>(std::min<int64_t>(wanted, allowance));
    const ResultCode result = connection_.streamInfo->Peek(asked, count, pointer, alignMask);
    // A view shortened by the rate limit is reported as partial, so the caller knows to come back
    // and does not take it for all there is.
    if (result == Result::NotReady || (result == Result::Ok && asked < wanted))
        return Result::PartialRead;
    return CutIsFailureLocked(result);
}

ResultCode HttpSeekStream::ReleasePeek()
{
    ObjectLock guard(lock());
    return connection_.streamInfo ? connection_.streamInfo->ReleasePeek() : Result::Failed;
}

// Gives -1 without a connection, where GetPosition gives the stored value, which is 0 after a
// reset.
int64_t HttpSeekStream::GetPosition64()
{
    ObjectLock guard(lock());
    return connection_.stream ? position_ : -1;
}

ResultCode HttpSeekStream::SeekTo(int64_t start, int32_t length)
{
    std::u16string url;
    QuellarPtr<HttpHeaderInterface> header;
    {
        ObjectLock guard(lock());
        if (!connection_.stream || !seekable_)
            return Result::Failed;
        // A range must start inside the 64-bit positions and end there too.
        if (start < 0 || (length > 0 && start > kUnlimited - length))
            return Result::Failed;
        // Nothing lies at or past the known end: no range is asked for (a server answers 416).
        // What the connection still holds is left unread.
        if (totalSize_ >= 0 && start >= totalSize_) {
            // The connection is kept, so a later seek back below the size can still start from
            // here; reads return EndOfData until then.
            position_ = start;
            remaining_ = 0;
            return Result::Ok;
        }
        // Copied because OpenOnce's reset clears both members before the new request is built. If
        // the new open fails after that reset, the old connection is gone as well and further
        // seeks fail.
        url = url_;
        header = header_;
    }
    return OpenAt(std::move(url), start, length, header);
}

int64_t HttpSeekStream::GetSize()
{
    ObjectLock guard(lock());
    return totalSize_;
}

int64_t HttpSeekStream::GetPosition()
{
    ObjectLock guard(lock());
    return position_;
}

// Only a time-out counts against UDP; other codes change nothing and return Failed.
ResultCode HttpSeekStream::ReportError(ResultCode code)
{
    return code == Result::TimedOut ? ReportUdpFailing() : Result::Failed;
}

ResultCode HttpSeekStream::Write(const void* data, int32_t size)
{
    // Taken under the lock but used outside it, so a slow write does not hold up readers or
    // Cancel.
    QuellarPtr<WriteStreamInterface> writer;
    {
        ObjectLock guard(lock());
        writer = QueryAs<WriteStreamInterface>(connection_.stream);
    }
    return writer ? writer->Write(data, size) : Result::Failed;
}

ResultCode HttpSeekStream::Flush()
{
    QuellarPtr<FlushInterface> flush;
    {
        ObjectLock guard(lock());
        flush = QueryAs<FlushInterface>(connection_.stream);
    }
    return flush ? flush->Flush() : Result::NotImplemented;
}

int32_t HttpSeekStream::GetWritableBytes()
{
    QuellarPtr<SocketInterface> socket;
    {
        ObjectLock guard(lock());
        socket = connection_.socket;
    }
    int32_t count = 0;
    // The socket's own count is not passed on: kWritableBytes merely says that there is room, and
    // 0 that there is none or no socket.
    return socket && socket->WaitWritable(&count) == Result::Ok ? kWritableBytes : 0;
}

} // namespace quellar
