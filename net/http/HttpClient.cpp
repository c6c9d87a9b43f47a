/*
 * Runs HTTP exchanges over sockets, with retries, redirects, cookies, gzip and kept connections.
 * Execute repeats Exchange for each attempt and each redirect hop; Exchange takes a connection
 * from Acquire, lists it in running_, lets ExchangeOn send the request and read the answer, and
 * hands the connection to Release. The query object carries the request in and the response, body,
 * result and error text out. Settings, cookies and connection lists are shared under the object
 * lock, while connecting, polling, cancelling and closing sockets happen outside it, so a slow
 * peer does not hold up other callers. Once Freeze has run, new exchanges are refused.
 */
#include "net/http/HttpClient.h"

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "net/http/HttpBody.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpText.h"
#include "net/http/HttpUrl.h"
#include "net/http/SocketStream.h"
#include "net/interfaces/CancelInterface.h"
#include "net/interfaces/ConnectionKeeperInterface.h"
#include "services/zlib/ZLibInterface.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace quellar {

using namespace http;

namespace {

// Ticks that have to pass between two looks through the pool, so that a busy client does not walk
// the whole list at every exchange.
constexpr Ticks kSweepPeriod = 10'000'000;
// No socket object could be made for the scheme.
constexpr ResultCode kCannotCreateSocket = -61;

// Copies the characters, so the result stays valid after the string object has been released.
std::u16string Text(const QuellarUString* text)
{
    return std::u16string(View(text));
}

std::u16string Decimal(ResultCode code)
{
    return FromWire(std::to_string(code));
}

// 1xx answers never reach here: only the final answer is read as the response.
bool HasNoBody(uint32_t status)
{
    // Both statuses end with their head by the HTTP standard. Waiting for body bytes would stall
    // until the read time-out, even where the head announces a length.
    return status == 204 || status == 304;
}

// The method the exchange sent: a body turns a query into a POST only as it goes out.
bool IsIdempotent(HttpClientQueryInterface& query)
{
    QuellarPtr<HttpRequestInterface> request;
    query.GetRequest(request);
    QuellarPtr<QuellarUString> method;
    if (request)
        request->GetMethod(method);
    return View(method.get()) == u"GET" || View(method.get()) == u"HEAD";
}

} // namespace

// zlib_ may come out null. ExchangeOn then does not ask for gzip and fails an answer that is
// gzipped all the same.
HttpClient::HttpClient()
    : HttpClientInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , zlib_(Create<ZLibInterface>())
    , sender_(*this)
{
}

// Defaulted here, where ZLibInterface is a complete type: the header only declares it, and
// releasing zlib_ may need the full definition.
HttpClient::~HttpClient() = default;

InterfaceView* HttpClient::QueryInterface(InterfaceId id)
{
    // The class has several bases, so the cast has to pick the HttpClientInterface part; a plain
    // `this` would not name the right one. Other ids are left to the class information.
    switch (id) {
    case HttpClientInterface::kId:
    case kAnyInterfaceId:
        return static_cast<HttpClientInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Fetches a URL in one call. The body comes back only when the exchange succeeded and the final
// status lies in 200 to 299. A 404, a redirect that was not followed or a failed connection all
// leave `out` null, so a caller who needs the reason has to use Execute with its own query.
QuellarPtr<>& HttpClient::Get(QuellarPtr<>& out, const char16_t* url, int32_t attempts)
{
    out = nullptr;
    const QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
    if (!query || query->SetURL(url) < 0)
        return out;
    // Zero or a negative count keeps the number of attempts the query starts with.
    if (attempts > 0)
        query->SetAttempts(attempts);
    const ResultCode result = Execute(query.get());
    QuellarPtr<HttpResponseInterface> response;
    query->GetResponse(response);
    const uint32_t status = response ? response->GetStatus() : 0;
    if (result >= 0 && status >= 200 && status <= 299)
        query->GetBody(out);
    return out;
}

// A result of zero or more means that an answer arrived, not that the server was content: a 500 is
// a success here, and the status has to be read from the response. Each hop gets the full number
// of attempts again.
ResultCode HttpClient::Execute(HttpClientQueryInterface* query)
{
    if (!query)
        return Result::InvalidArgument;
    // A failed run delivers no body, not even one an earlier run left.
    query->SetBody(nullptr);
    // Every address of the chain: a redirect back to one of them would only go round.
    std::vector<std::u16string> seen;
    for (;;) {
        query->SetResult(Result::NotConfigured);
        ResultCode result = Result::NotConfigured;
        // At least one exchange runs, even with an attempt count of zero or less, and the first
        // that succeeds ends the loop. With three attempts and failures in the first two, the
        // third result is the one that counts.
        for (int32_t run = 0; result < 0 && run < std::max(1, query->GetAttempts()); ++run)
            result = Exchange(*query);
        if (result < 0)
            return result;
        QuellarPtr<HttpResponseInterface> response;
        query->GetResponse(response);
        QuellarPtr<QuellarUString> location;
        if (response)
            response->GetLocation(location);
        // Without a Location the answer is the final one, and its body is already in the query.
        if (!location || location->length() == 0)
            return result;
        QuellarPtr<QuellarUString> urlText;
        query->GetURLText(urlText);
        // A relative Location is resolved against the address just asked, not the first one of the
        // chain. The result is a separate string, which matters because SetURL below drops the
        // response that Location came from.
        const std::u16string next = ResolveReference(View(urlText.get()), View(location.get()));
        seen.emplace_back(View(urlText.get()));
        // The current address went into the list just before, so a page that redirects to itself
        // is caught too. For A to B to A, the list holds A and B when A comes up again, and the
        // chain stops there.
        if (std::find(seen.begin(), seen.end(), next) != seen.end()) {
            // The exchange itself went well, so its result stands and the redirect answer stays in
            // the query. Only the error text tells that the chain was cut.
            query->SetError(u"Redirect loop");
            return result;
        }
        // Asked after the loop test, so a loop uses up no budget. With the budget spent, the
        // redirect answer itself is delivered as the final one.
        if (!query->UseRedirect())
            return result;
        // Only the final answer's body is delivered, never a redirect's.
        query->SetBody(nullptr);
        // Replaces the request and drops the response, while the form fields stay in the query and
        // go out again to the new address.
        if (query->SetURL(next.c_str()) < 0) {
            query->SetResult(Result::Failed);
            return Result::Failed;
        }
    }
}

// One request and its answer, with at most one silent resend. Failures before a connection exists
// are reported here; later ones are reported by ExchangeOn, which sets the query's result and
// error itself.
ResultCode HttpClient::Exchange(HttpClientQueryInterface& query)
{
    auto fail = [&query](const std::u16string& text, ResultCode result) {
        query.SetError(text.c_str());
        query.SetResult(result);
        return result;
    };
    bool frozen = false;
    {
        // The flag is copied out, so the lock is free again before `fail` calls into the query.
        ObjectLock guard(lock());
        frozen = frozen_;
    }
    if (frozen)
        return fail(u"Frozen", Result::Failed);
    QuellarPtr<QuellarUString> urlText;
    query.GetURLText(urlText);
    HttpUrlParts parts;
    if (!urlText || urlText->length() == 0 || ParseHttpUrl(urlText->text(), parts) < 0)
        return fail(u"Cannot parse URL", Result::InvalidArgument);
    QuellarPtr<QuellarUString> hostKeyText;
    query.GetHostKey(hostKeyText);
    // The host, with its port unless that is 80. Pool and cookies are both looked up by this exact
    // text, so "example.com" and "example.com:8080" share neither.
    const std::u16string hostKey = Text(hostKeyText.get());
    UStringPtr scheme;
    parts.url->GetScheme(scheme);
    const std::u16string_view schemeText = View(scheme.get());
    // A scheme starting with "httpo" turns on both flags, one starting with "httpu" only reliable
    // UDP, and plain "http" neither, which leaves TCP alone.
    const bool tcpFallback = schemeText.starts_with(u"httpo");
    // Only borrows the host characters from `parts`, so `parts` has to outlive every use of the
    // destination.
    const Destination destination {parts.host->text(), parts.port < 1 ? 80 : parts.port,
        tcpFallback || schemeText.starts_with(u"httpu"), tcpFallback};
    // Two rounds at most: in the second, `fresh` makes Acquire pass the pool by and also makes the
    // return condition below true.
    for (bool fresh = false;; fresh = true) {
        bool keepAlive = false;
        ResultCode failure = Result::Failed;
        const ConnectionPtr connection = Acquire(hostKey, destination, fresh, keepAlive, failure);
        if (!connection)
            return fail(failure == kCannotCreateSocket ? u"Cannot create socket unit" : u"Cannot connect", failure);
        {
            ObjectLock guard(lock());
            // From here a cancel from another thread can find the connection. The key is the
            // query's address, so a query may have only one exchange running at a time.
            running_[&query] = connection;
        }
        bool answered = false;
        const ResultCode result = ExchangeOn(query, *connection, keepAlive, answered);
        bool aborted = false;
        {
            ObjectLock guard(lock());
            // After the erase no cancel can reach this connection any more, so the flag read next
            // under the same lock is final.
            running_.erase(&query);
            aborted = connection->aborted;
        }
        // Must run for every connection Acquire gave out, or it would stay marked in use and never
        // be taken again. After a failure the socket is closed, since the place in its byte stream
        // is unknown.
        Release(connection, &query, result < 0);
        // A server may close a kept connection at any time, and the close can cross the next
        // request on the wire: that request was never handled, so it goes once more on a new
        // connection (a request that might have had an effect is not sent twice).
        if (result >= 0 || answered || aborted || !connection->reused || fresh || !IsIdempotent(query))
            return result;
    }
}

// Does nothing when the query has no exchange on a connection. It works for queries run through
// Execute as well as asynchronous ones, since Exchange lists both.
void HttpClient::AbortExchange(HttpClientQueryInterface* query)
{
    ConnectionPtr connection;
    {
        ObjectLock guard(lock());
        const auto running = running_.find(query);
        if (running == running_.end())
            return;
        // The copied pointer keeps the connection alive once the lock is gone, even if the
        // exchange ends and releases it meanwhile. The flag is set before the socket is cancelled,
        // so the woken exchange already sees it and does not resend.
        connection = running->second;
        connection->aborted = true;
    }
    if (const auto cancel = QueryAs<CancelInterface>(connection->socket))
        cancel->Cancel();
}

// Sends the request and reads the answer on a connection that is already open. The connection is
// not closed here: a negative result tells Exchange to have it closed, and anything unread goes
// with it.
ResultCode HttpClient::ExchangeOn(HttpClientQueryInterface& query, HttpConnection& connection, bool keepAlive,
    bool& answered)
{
    auto fail = [&query](const std::u16string& text, ResultCode result) {
        // NotReady becomes Failed, so that neither the query nor the caller gets it as the outcome
        // of a finished exchange.
        if (result == Result::NotReady)
            result = Result::Failed;
        query.SetError(text.c_str());
        query.SetResult(result);
        return result;
    };
    QuellarPtr<HttpRequestInterface> request;
    query.GetRequest(request);
    QuellarPtr<HttpHeaderInterface> header;
    if (request)
        request->GetHeader(header);
    if (!header)
        return fail(u"Cannot create request", Result::Failed);
    header->Set(u"Connection", keepAlive ? u"Keep-Alive" : u"close");
    // Asked for only when there is something to unpack it with.
    if (zlib_)
        header->Set(u"Accept-Encoding", u"gzip");
    QuellarPtr<DataBufferInterface> body;
    // Has to come before the head is written: it may change the method and the target and sets the
    // content headers.
    if (const ResultCode built = query.BuildBody(body); built < 0)
        return fail(u"Cannot create request", built);
    QuellarPtr<QuellarUString> hostKeyText;
    query.GetHostKey(hostKeyText);
    const std::u16string hostKey = Text(hostKeyText.get());
    if (const std::u16string cookies = CookieText(hostKey); !cookies.empty())
        header->Set(u"Cookie", cookies.c_str());

    SocketStream* made = new (std::nothrow) SocketStream;
    const QuellarPtr<SocketStreamInterface> stream(made);
    const QuellarPtr<DataBufferInterface> head = Create<DataBufferInterface>();
    const QuellarPtr<WriteStreamInterface> headWriter = QueryAs<WriteStreamInterface>(head);
    if (!stream || !headWriter)
        return fail(u"Cannot create request", Result::Failed);
    stream->SetSocket(connection.socket.get());
    stream->SetReadAhead(SocketStreamInterface::kDefaultReadAhead);
    // The stream lets go of the socket on every way out, because the socket may return to the pool
    // and serve another exchange. Being declared after the stream, this runs before the stream is
    // released.
    struct Detach {
        SocketStreamInterface& stream;
        ~Detach() { stream.SetSocket(nullptr); }
    } detach{*stream};

    // The head is first collected in memory, so a request that cannot be written out fails before
    // a byte reaches the server.
    if (const ResultCode written = request->WriteTo(headWriter.get()); written < 0)
        return fail(u"Cannot create request", written);
    const int32_t bodySize = body ? body->GetDataSize() : 0;
    int32_t readMs = 0;
    {
        ObjectLock guard(lock());
        readMs = readMs_;
    }
    ResultCode sent = Result::Ok;
    // A body of exactly 1,048,576 bytes still travels in one write with the head. One byte more
    // and it goes separately: eight pieces of 131,072 bytes and a last one of a single byte.
    if (bodySize > kLargestInlineBody) {
        sent = stream->WriteAll(head->GetData(), head->GetDataSize(), readMs, -1);
        if (sent >= 0)
            sent = stream->WriteAll(body->GetData(), bodySize, readMs, kSendPiece);
    } else {
        if (bodySize > 0)
            headWriter->Write(body->GetData(), bodySize);
        sent = stream->WriteAll(head->GetData(), head->GetDataSize(), readMs, -1);
    }
    if (sent < 0)
        return fail(u"Cannot write request (" + Decimal(sent) + u")", sent);

    QuellarPtr<HttpResponseInterface> response;
    query.GetResponse(response);
    if (!response)
        return fail(u"Cannot read response (-1)", Result::Failed);
    if (const ResultCode read = ReadFinalResponse(*response, *stream); read < 0)
        return fail(u"Cannot read response (" + Decimal(read) + u")", read);
    // From here a failure is no longer taken for a stale connection, so Exchange will not send the
    // request again.
    answered = true;
    QuellarPtr<HttpHeaderInterface> responseHeader;
    response->GetHeader(responseHeader);
    if (responseHeader)
        StoreCookies(hostKey, *responseHeader);

    // An announced length is the 64-bit value; a negative one counts as no length.
    const int64_t length = response->GetContentLength();
    // Zero or less means no limit. With a limit of 1000, an announced length of 1000 is read and
    // 1001 is refused; an answer without a length is refused too, since its size is not known
    // beforehand.
    const int32_t limit = query.GetBodyLimit();
    QuellarPtr<DataBufferInterface> delivered = Create<DataBufferInterface>();
    if (!delivered)
        return fail(u"Cannot read POST data (-1)", Result::Failed);
    HttpBodyReader reader(*stream, *delivered);
    Stopwatch timing;
    timing.Start();
    ResultCode read = Result::Ok;
    QuellarPtr<QuellarUString> transfer;
    if (responseHeader)
        responseHeader->GetValue(transfer, u"Transfer-Encoding");
    QuellarPtr<QuellarUString> method;
    request->GetMethod(method);
    // Tested before the lengths, because an answer to HEAD may announce the length a GET would
    // have had although no body follows. A refused body counts as a failure, so the connection is
    // closed and the unread bytes cannot be mistaken for the next answer.
    if (HasNoBody(response->GetStatus()) || View(method.get()) == u"HEAD")
        read = Result::Ok;
    else if (length > kLargestBody)
        read = Result::EndOfEnumeration;
    else if (limit > 0 && (length < 0 || length > limit))
        read = Result::EndOfEnumeration;
    else if (length >= 0)
        read = reader.ReadExact(length);
    else if (View(transfer.get()) == u"chunked")
        read = reader.ReadChunked();
    else
        read = reader.ReadToEnd();
    // Covers the body read alone, not the connect or the wait for the head, and is stored for
    // failed reads as well.
    query.SetElapsed(timing.Elapsed());
    if (read < 0)
        return fail(u"Cannot read POST data (" + Decimal(read == Result::NotReady ? Result::Failed : read) + u")", read);

    QuellarPtr<QuellarUString> encoding;
    if (responseHeader)
        responseHeader->GetValue(encoding, u"Content-Encoding");
    if (View(encoding.get()) == u"gzip") {
        QuellarPtr<DataBufferInterface> inflated;
        // A damaged, truncated or oversized body is never delivered, not even in part.
        if (!zlib_ || zlib_->InflateStream(inflated, delivered.get(), ZLibInterface::kModeGzip) != 0 || !inflated)
            return fail(u"Cannot read POST data (-1)", Result::Failed);
        delivered = inflated;
    }
    query.SetBody(delivered.get());
    query.SetResult(Result::Ok);
    return Result::Ok;
}

// Gives a connection that is already marked in use, either from the pool or new. `keepAlive` is
// filled in either case; `failure` has a meaning only when null comes back.
HttpClient::ConnectionPtr HttpClient::Acquire(const std::u16string& hostKey, const Destination& destination,
    bool fresh, bool& keepAlive, ResultCode& failure)
{
    std::vector<ConnectionPtr> closing;
    ConnectionPtr found;
    {
        ObjectLock guard(lock());
        // Read once and passed on, so that the Connection header and the list a new connection
        // joins agree even if the setting changes meanwhile.
        keepAlive = keepAlive_;
        SweepLocked(closing);
        for (const ConnectionPtr& connection : pool_) {
            if (!fresh && !connection->inUse && connection->hostKey == hostKey) {
                // Claimed while the lock is held: the poll below runs without it, and no other
                // thread may take the connection in between.
                connection->inUse = true;
                connection->reused = true;
                found = connection;
                break;
            }
        }
    }
    for (const ConnectionPtr& connection : closing)
        connection->socket->Close();
    if (found) {
        // A connection the server closed while idle reads as ended (or holds stray bytes).
        int32_t available = 0;
        const ResultCode ready = found->socket->Poll(&available, 1);
        // Nothing to read on a live socket is the wanted state, as no request is outstanding on
        // it. Anything else rules it out, and a new connection is made instead.
        if (ready == Result::NotReady && found->socket->IsConnected()) {
            found->idle.Start();
            return found;
        }
        {
            ObjectLock guard(lock());
            ForgetLocked(found);
        }
        found->socket->Close();
    }
    return Connect(hostKey, destination, keepAlive, failure);
}

// Called once for each new connection. The address is copied first, because the keeper's connect
// may take up to 30,000 ms and must not hold the lock.
QuellarPtr<ConnectionHoldInterface> HttpClient::HoldDataConnection()
{
    std::u16string probeUrl;
    {
        ObjectLock guard(lock());
        probeUrl = probeUrl_;
    }
    QuellarPtr<ConnectionHoldInterface> hold;
    if (const QuellarPtr<ConnectionKeeperInterface> keeper = Create<ConnectionKeeperInterface>())
        keeper->Acquire(hold);
    // Without the keeper's connection the attempt still goes on: the host may be reachable anyway.
    if (hold && hold->Connect(kKeeperConnectMs, probeUrl.c_str()) < 0)
        hold = nullptr;
    return hold;
}

// Opens the socket, with the data connection held before the first try. The connection enters a
// list only once it is up, so a failed one needs no clean-up there and disappears with its last
// pointer.
HttpClient::ConnectionPtr HttpClient::Connect(const std::u16string& hostKey, const Destination& destination,
    bool keepAlive, ResultCode& failure)
{
    auto connection = std::make_shared<HttpConnection>();
    connection->hostKey = hostKey;
    connection->hold = HoldDataConnection();
    int32_t connectMs = 0;
    int32_t readMs = 0;
    {
        ObjectLock guard(lock());
        connectMs = connectMs_;
        readMs = readMs_;
    }
    // Stores the socket in the connection before trying it, so a second call replaces the first
    // socket. A failed try closes its own socket.
    auto connect = [&](QuellarPtr<SocketInterface> socket, int32_t timeoutMs) {
        connection->socket = std::move(socket);
        connection->socket->SetTimeout(timeoutMs);
        if (connection->socket->ConnectHost(destination.host, destination.port, SocketInterface::kTcp, 0) >= 0
            && connection->socket->IsConnected())
            return true;
        connection->socket->Close();
        return false;
    };
    bool connected = false;
    if (destination.reliableUdp) {
        QuellarPtr<> made;
        if (QuellarServices* services = ProcessServices())
            services->CreateInstance(made, kReliableUdpSocketId, 0);
        QuellarPtr<SocketInterface> socket = QueryAs<SocketInterface>(made);
        if (!socket) {
            failure = kCannotCreateSocket;
            return nullptr;
        }
        // Reliable UDP gets two thirds of the time; TCP after it gets the whole again.
        const auto reduced = static_cast<int32_t>(connectMs * (2.0 / 3.0));
        // With the default of 6000 ms, reliable UDP gets 4000 ms.
        connected = connect(std::move(socket), reduced);
        if (!connected && destination.tcpFallback) {
            QuellarPtr<SocketInterface> tcp = Create<SocketInterface>();
            if (!tcp) {
                failure = kCannotCreateSocket;
                return nullptr;
            }
            // Scales the shortened time up again: 4000 times 1.5 gives 6000 ms, so both tries
            // together can take 10,000 ms by default.
            connected = connect(std::move(tcp), static_cast<int32_t>(reduced * 1.5));
        }
    } else {
        QuellarPtr<SocketInterface> socket = Create<SocketInterface>();
        if (!socket) {
            failure = kCannotCreateSocket;
            return nullptr;
        }
        connected = connect(std::move(socket), connectMs);
    }
    if (!connected) {
        failure = Result::Failed;
        return nullptr;
    }
    // Reads wait at most the read time-out, so a stalled server ends the exchange.
    connection->socket->SetBlocking(0);
    connection->socket->SetTimeout(readMs);
    connection->inUse = true;
    connection->age.Start();
    connection->idle.Start();
    // A connection to be kept goes to the pool at once, in use already; the others go to busy_,
    // where Acquire never looks but Reset still finds them.
    ObjectLock guard(lock());
    (keepAlive ? pool_ : busy_).push_back(connection);
    return connection;
}

// Keeps the connection for later or closes it. It is kept only after a success, when the server
// did not ask to close, it is younger than kLongestLife, it was not cancelled and it is still in
// the pool.
void HttpClient::Release(const ConnectionPtr& connection, HttpClientQueryInterface* query, bool failed)
{
    bool close = failed || !query;
    if (!close) {
        QuellarPtr<HttpResponseInterface> response;
        query->GetResponse(response);
        QuellarPtr<HttpHeaderInterface> header;
        if (response)
            response->GetHeader(header);
        QuellarPtr<QuellarUString> value;
        if (header)
            header->GetValue(value, u"Connection");
        close = View(value.get()) == u"close" || connection->age.Elapsed() >= kLongestLife;
    }
    std::vector<ConnectionPtr> closing;
    {
        ObjectLock guard(lock());
        connection->inUse = false;
        // False for a connection made without keep-alive, and for one that Reset took out of the
        // list while its exchange was running.
        const bool pooled = std::find(pool_.begin(), pool_.end(), connection) != pool_.end();
        if (close || !pooled || connection->aborted) {
            ForgetLocked(connection);
            closing.push_back(connection);
        } else {
            connection->idle.Start();
        }
        // Runs after the connection was either forgotten or had its idle time restarted, so the
        // sweep cannot pick the same one again.
        SweepLocked(closing);
    }
    for (const ConnectionPtr& closed : closing)
        closed->socket->Close();
}

// The caller must hold the lock. Erasing from a list that does not contain the connection changes
// nothing, so both are tried.
void HttpClient::ForgetLocked(const ConnectionPtr& connection)
{
    connection->inUse = false;
    std::erase(pool_, connection);
    std::erase(busy_, connection);
}

// The caller must hold the lock and close what is put into `closing` afterwards. Connections in
// use are passed over however old they are.
void HttpClient::SweepLocked(std::vector<ConnectionPtr>& closing)
{
    if (!keepAlive_ || !sweep_.Expired(kSweepPeriod, true))
        return;
    const Ticks idleLimit = idleMs_ * kTicksPerMs;
    // Goes from the back, because an erase moves only the entries behind it, and those have been
    // checked already.
    for (size_t i = pool_.size(); i-- > 0;) {
        if (!pool_[i]->inUse && pool_[i]->idle.Elapsed() > idleLimit) {
            closing.push_back(std::move(pool_[i]));
            pool_.erase(pool_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// Pairs names and values by index, so an answer with several Set-Cookie lines has each of them
// stored. A cookie of a known name replaces the older value.
void HttpClient::StoreCookies(const std::u16string& hostKey, HttpHeaderInterface& header)
{
    QuellarPtr<QuellarSmartArray> names;
    QuellarPtr<QuellarSmartArray> values;
    header.GetNames(names);
    header.GetValues(values);
    if (!names || !values)
        return;
    const int32_t count = std::min(names->Count(), values->Count());
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> nameObject;
        QuellarPtr<> valueObject;
        names->GetAt(nameObject, i);
        values->GetAt(valueObject, i);
        const auto name = QueryAs<QuellarUString>(nameObject);
        if (View(name.get()) != u"Set-Cookie")
            continue;
        const auto value = QueryAs<QuellarUString>(valueObject);
        std::u16string_view text = View(value.get());
        // Only the pair before the first semicolon is kept: "sid=42; Path=/" is stored under "sid"
        // as "sid=42". The attributes after it are dropped.
        if (const size_t semicolon = text.find(u';'); semicolon != std::u16string_view::npos && semicolon > 0)
            text = text.substr(0, semicolon);
        const size_t equals = text.find(u'=');
        if (equals == std::u16string_view::npos || equals == 0)
            continue;
        ObjectLock guard(lock());
        cookies_[hostKey][std::u16string(text.substr(0, equals))] = std::u16string(text);
    }
}

// Joins the host's cookies in name order, as in "a=1; b=2; ". An empty result tells ExchangeOn to
// set no Cookie header.
std::u16string HttpClient::CookieText(const std::u16string& hostKey)
{
    ObjectLock guard(lock());
    std::u16string text;
    if (const auto jar = cookies_.find(hostKey); jar != cookies_.end()) {
        for (const auto& [name, pair] : jar->second)
            text += pair + u"; ";
    }
    return text;
}

ResultCode HttpClient::SubmitAsync(HttpClientQueryInterface* query, HttpQueryListener* listener)
{
    return sender_.Submit(query, listener);
}

ResultCode HttpClient::ConfigureSender(int32_t workers, int32_t maximumQueued)
{
    return sender_.Configure(workers, maximumQueued);
}

ResultCode HttpClient::CancelAllAsync()
{
    return sender_.CancelAll();
}

ResultCode HttpClient::CancelAsync(HttpClientQueryInterface* query)
{
    const ResultCode result = sender_.Cancel(query);
    // A running exchange would otherwise go on to its end, holding its connection and the peer.
    if (query)
        AbortExchange(query);
    return result;
}

// A connection already in the pool keeps the read time-out its socket got in Connect. The time
// allowed for writing is read anew in each exchange.
ResultCode HttpClient::SetTimeouts(int32_t connectMs, int32_t readMs)
{
    ObjectLock guard(lock());
    connectMs_ = connectMs;
    readMs_ = readMs;
    return Result::Ok;
}

ResultCode HttpClient::SetKeepAlive(int32_t enable, int32_t idleMs)
{
    std::vector<ConnectionPtr> dropped;
    {
        ObjectLock guard(lock());
        // Zero or less leaves the idle limit as it was, which Freeze relies on when it passes 0.
        if (idleMs > 0)
            idleMs_ = idleMs;
        keepAlive_ = enable != 0;
        if (!keepAlive_) {
            // Only idle connections are dropped at once. One in use belongs to a running exchange,
            // and closing it here would break that exchange.
            for (const ConnectionPtr& connection : pool_) {
                if (!connection->inUse)
                    dropped.push_back(connection);
            }
            std::erase_if(pool_, [](const ConnectionPtr& c) { return !c->inUse; });
        }
    }
    for (const ConnectionPtr& connection : dropped)
        connection->socket->Close();
    return Result::Ok;
}

ResultCode HttpClient::AddCredentials(const char16_t* key, const char16_t* user, const char16_t* password)
{
    if (!key || !*key || !user || !*user || !password)
        return Result::Ok;
    ObjectLock guard(lock());
    for (Credentials& record : credentials_) {
        if (record.key == key) {
            record.user = user;
            record.password = password;
            return Result::Ok;
        }
    }
    credentials_.push_back({key, user, password});
    return Result::Ok;
}

ResultCode HttpClient::ClearCredentials()
{
    ObjectLock guard(lock());
    credentials_.clear();
    return Result::Ok;
}

// Null means there is no such cookie, while a cookie with an empty value gives an empty string.
// The lookups use find, so asking adds no jar for an unknown host.
QuellarPtr<QuellarUString>& HttpClient::GetCookie(QuellarPtr<QuellarUString>& out, const char16_t* hostKey,
    const char16_t* name)
{
    out = nullptr;
    if (!hostKey || !name)
        return out;
    ObjectLock guard(lock());
    const auto jar = cookies_.find(hostKey);
    if (jar == cookies_.end())
        return out;
    const auto cookie = jar->second.find(name);
    // The stored text repeats the name, so the value starts one past its length: for "sid=42" the
    // name has 3 characters and the value begins at 4.
    if (cookie != jar->second.end())
        out = Make(std::u16string_view(cookie->second).substr(cookie->first.size() + 1));
    return out;
}

// A null value deletes the cookie, an empty one stores "name=". The stored form has to be the same
// as in StoreCookies, since CookieText and GetCookie both depend on it.
ResultCode HttpClient::SetCookie(const char16_t* hostKey, const char16_t* name, const char16_t* value)
{
    if (!hostKey || !name)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    auto& jar = cookies_[hostKey];
    jar.erase(name);
    if (value)
        jar[name] = std::u16string(name) + u"=" + value;
    return Result::Ok;
}

void HttpClient::SetProbeUrl(std::u16string_view url)
{
    ObjectLock guard(lock());
    probeUrl_ = url;
}

// Closes the connections of running exchanges too, which then fail. Their objects live on until
// Exchange lets go of its own pointer.
ResultCode HttpClient::Reset()
{
    CancelAllAsync();
    std::vector<ConnectionPtr> dropped;
    {
        ObjectLock guard(lock());
        dropped.insert(dropped.end(), pool_.begin(), pool_.end());
        dropped.insert(dropped.end(), busy_.begin(), busy_.end());
        pool_.clear();
        busy_.clear();
    }
    for (const ConnectionPtr& connection : dropped)
        connection->socket->Close();
    return Result::Ok;
}

// The flag is set first, so an exchange that starts while Reset is clearing the lists is turned
// away instead of opening a new connection. No method clears the flag again.
ResultCode HttpClient::Freeze()
{
    {
        ObjectLock guard(lock());
        frozen_ = true;
    }
    Reset();
    return SetKeepAlive(0, 0);
}

} // namespace quellar
