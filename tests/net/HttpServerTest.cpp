/*
 * Exercises the request, response, socket stream and session classes over real loopback
 * connections. The message tests send and read through the shared `stream_`, which Connect or the
 * curl test fills and Writer, Fetch and ReadBody then use. The session tests open their own
 * HttpSession on `server_`, queue requests with Send, and call PumpUntil until a head is parsed or
 * the session ends. Each answer is then handled under its ticket: take the response, read the body
 * from the session's stream, call Finish, and pump again for the next one.
 */
#include "net/http/HttpSession.h"
#include "net/http/SocketStream.h"
#include "tests/net/HttpTestSupport.h"

#include <chrono>
#include <functional>
#include <new>
#include <thread>

namespace quellar::testing {
namespace {

// The messages, the socket stream and the session against real peers: tests/net/httpd.py
// (Python's BaseHTTPRequestHandler) and curl.
class HttpServerTest : public HttpFixture {
protected:
    // The stream goes before the base teardown runs; left to the member's destructor, it would
    // outlive that teardown.
    void TearDown() override
    {
        stream_ = nullptr;
        HttpFixture::TearDown();
    }

    // A blocking connection to the test server, read with read-ahead.
    void Connect(int32_t port)
    {
        // The local pointer ends with this method, so later reads rely on the stream keeping the
        // socket alive.
        QuellarPtr<SocketInterface> socket = ConnectTo(port);
        ASSERT_TRUE(socket);
        socket->SetTimeout(20'000);
        stream_ = QuellarPtr<SocketStreamInterface>(new (std::nothrow) SocketStream);
        stream_->SetSocket(socket.get());
        stream_->SetReadAhead(SocketStreamInterface::kDefaultReadAhead);
    }

    // The unchecked cast holds because every `stream_` in this class is created as a SocketStream;
    // another implementation stored there would break it.
    WriteStreamInterface* Writer() { return static_cast<SocketStream*>(stream_.get()); }

    // Sends a request with only a Host field and reads the answer's head. If writing fails,
    // `response` is left untouched; if reading fails, it is already set to the new object, so only
    // the returned code tells whether the head is usable.
    ResultCode Fetch(const char16_t* path, QuellarPtr<HttpResponseInterface>& response)
    {
        const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();
        request->SetTarget(path);
        HeaderOf(request.get())->Set(u"Host", u"127.0.0.1");
        if (const ResultCode written = request->WriteTo(Writer()); written < 0)
            return written;
        response = Create<HttpResponseInterface>();
        return response->ReadFrom(stream_.get());
    }

    // Collects exactly `length` bytes, or fewer if the stream fails or 20 seconds pass, so that a
    // broken body shows up as an unequal string and not as a hang. `length` must not be negative
    // and must fit in an int32_t.
    std::string ReadBody(SocketStreamInterface* stream, int64_t length)
    {
        std::string body(static_cast<size_t>(length), '\0');
        int32_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (done < length && std::chrono::steady_clock::now() < deadline) {
            int32_t count = 0;
            const ResultCode result = stream->Read(body.data() + done, static_cast<int32_t>(length) - done, &count);
            // Counted before the result is checked, so bytes delivered together with an error are
            // kept.
            done += count;
            // NotReady only means that nothing has arrived yet on a non-blocking socket; every
            // other negative code ends the read.
            if (result < 0 && result != Result::NotReady)
                break;
            // An empty read is not taken as the end: the loop pauses briefly and tries again until
            // the deadline.
            if (count == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        body.resize(static_cast<size_t>(done));
        return body;
    }

    // Pumps until `done` holds or the session ends; waits for the network between pumps.
    static bool PumpUntil(HttpSession& session, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            session.Pump();
            // Tested before IsAlive, so a condition met by the same pump that ends the session
            // still counts as success.
            if (done())
                return true;
            if (!session.IsAlive())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The body expected from the server's /bytes/N and /once/N paths: byte i is i % 256. In
    // Pattern(3000) the values start again at index 256, and the last byte is 2999 % 256 = 183, so
    // lost or shifted bytes change the string.
    static std::string Pattern(size_t size)
    {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i % 256);
        return bytes;
    }

    TestServer server_;
    QuellarPtr<SocketStreamInterface> stream_;
};

// The server answers with a JSON record of what it parsed, so an independent parser judges the
// written request.
TEST_F(HttpServerTest, PythonParsesEveryFieldTheRequestWrites)
{
    QUELLAR_START_TEST_SERVER(server_);
    Connect(server_.port());
    const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();
    // Written without a leading slash; the path the server reports is /echo?q=1, so the slash is
    // added on the way out.
    request->SetTarget(u"echo?q=1");
    const auto header = HeaderOf(request.get());
    header->Set(u"Host", u"127.0.0.1");
    header->Set(u"X-One", u"a b");
    header->Set(u"X-Empty", u"");
    // Setting this name twice must give two fields, not replace the first value; the expected list
    // holds both.
    header->Set(u"Set-Cookie", u"c=1");
    header->Set(u"Set-Cookie", u"d=2");
    // Takes an offset and a length, while the Range field names the last byte inclusively: 5 + 10
    // - 1 = 14, hence bytes=5-14.
    request->SetRange(5, 10);
    ASSERT_EQ(request->WriteTo(Writer()), Result::Ok);

    const QuellarPtr<HttpResponseInterface> response = Create<HttpResponseInterface>();
    ASSERT_EQ(response->ReadFrom(stream_.get()), Result::Ok);
    EXPECT_EQ(response->GetStatus(), 200u);
    const std::string body = ReadBody(stream_.get(), response->GetContentLength());
    EXPECT_NE(body.find("\"method\": \"GET\", \"path\": \"/echo?q=1\""), std::string::npos) << body;
    // The text runs from the opening to the closing brackets of the list, so an extra, missing or
    // reordered field fails the match, as does a lost empty value.
    EXPECT_NE(body.find("[[\"Host\", \"127.0.0.1\"], [\"X-One\", \"a b\"], [\"X-Empty\", \"\"], [\"Set-Cookie\", \"c=1\"], "
                        "[\"Set-Cookie\", \"d=2\"], [\"Range\", \"bytes=5-14\"]]"),
        std::string::npos)
        << body;
}

// Here the roles are reversed: curl is the client and the test accepts its connection. No answer
// is ever sent, since only the parsing of the request matters.
TEST_F(HttpServerTest, FeedCollectsTheRequestCurlSends)
{
    QUELLAR_REQUIRE_TOOL("curl", "curl");
    int32_t port = 0;
    const auto listener = Listener(5, &port);
    ASSERT_TRUE(listener);
    HelperProcess curl;
    ASSERT_TRUE(curl.Start({"curl", "-s", "--max-time", "20", "-A", "agent/1.0",
        "http://127.0.0.1:" + std::to_string(port) + "/p/q?z=1"}));
    QuellarPtr<SocketInterface> peer;
    ASSERT_EQ(AcceptWithin(listener.get(), peer, 20'000), Result::Ok);
    // Without this, Feed could block inside a read instead of reporting PartialRead, and the loop
    // below would not be exercised.
    peer->SetBlocking(0);
    stream_ = QuellarPtr<SocketStreamInterface>(new (std::nothrow) SocketStream);
    stream_->SetSocket(peer.get());

    const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();
    ResultCode result;
    // Feed keeps what it has parsed between calls, so the same request object must be passed until
    // the result changes. Any code other than PartialRead ends the loop and is judged by the
    // assertion after it.
    while ((result = request->Feed(stream_.get())) == Result::PartialRead) {
        int32_t waiting = 0;
        peer->WaitData(&waiting, 1000);
    }
    ASSERT_EQ(result, Result::Ok);
    QuellarPtr<QuellarUString> text;
    EXPECT_EQ(Utf8(request->GetMethod(text)), "GET");
    // The path stops before the query, while the target keeps it.
    EXPECT_EQ(Utf8(request->GetPath(text)), "/p/q");
    EXPECT_EQ(Utf8(request->GetTarget(text)), "/p/q?z=1");
    // Looked up in lower case although curl sends Host, so names must match without regard to
    // case.
    EXPECT_EQ(Value(HeaderOf(request.get()).get(), u"host"), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(Value(HeaderOf(request.get()).get(), u"User-Agent"), "agent/1.0");
}

TEST_F(HttpServerTest, HostileResponseHeadsFromTheServer)
{
    QUELLAR_START_TEST_SERVER(server_);
    struct Case {
        const char16_t* path;
        ResultCode result;
    };
    // A malformed or oversized head gives Failed, while a connection that ends inside the head
    // gives EndOfData; callers can tell the two apart.
    for (const Case& c : {Case {u"/fault/status-bare", Result::Failed}, Case {u"/fault/status-short", Result::Failed},
             Case {u"/fault/status-letter", Result::Failed}, Case {u"/fault/long-line", Result::Failed},
             Case {u"/fault/big-head", Result::Failed}, Case {u"/fault/close-mid-head", Result::EndOfData}}) {
        // A new connection for each case, so that bytes left over from one broken answer are not
        // read as the start of the next.
        Connect(server_.port());
        QuellarPtr<HttpResponseInterface> response;
        EXPECT_EQ(Fetch(c.path, response), c.result) << EncodeUtf8(c.path);
    }
    Connect(server_.port());
    QuellarPtr<HttpResponseInterface> response;
    ASSERT_EQ(Fetch(u"/fault/high-bytes", response), Result::Ok);
    EXPECT_EQ(Value(HeaderOf(response.get()).get(), u"X-Odd"), "a_b_c_d_");
    Connect(server_.port());
    ASSERT_EQ(Fetch(u"/fault/no-colon", response), Result::Ok);
    QuellarPtr<QuellarUString> dump;
    // The dump is compared whole: reading succeeds, and Content-Length is the only field kept from
    // this head.
    EXPECT_EQ(Utf8(response->Dump(dump)), "Code: 200\r\nBegin Dump\r\nContent-Length: 0\r\nEnd Dump\r\n");
}

TEST_F(HttpServerTest, SessionPipelinesTwoRequestsOnOneConnection)
{
    QUELLAR_START_TEST_SERVER(server_);
    HttpSession* session = new (std::nothrow) HttpSession;
    // `held` owns the object; the raw pointer stays for PumpUntil and state(), which need the
    // concrete class.
    const QuellarPtr<HttpSessionInterface> held(session);
    ASSERT_EQ(session->Open(Utf16(server_.Url("/")).c_str(), 0), Result::Ok);
    EXPECT_EQ(session->IsSameServer(Utf16(server_.Url("/other")).c_str()), 1);
    // No port means 80, which differs from the port the server was given, so the host alone does
    // not make it the same server.
    EXPECT_EQ(session->IsSameServer(u"http://127.0.0.1/"), 0);
    const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();
    request->SetTarget(u"/bytes/100");
    EXPECT_EQ(session->Send(request.get()), 0);
    // The same request object is changed right after the first Send. Ticket 0 must still bring 100
    // bytes, so Send may not depend on the object afterwards.
    request->SetTarget(u"/bytes/3000");
    EXPECT_EQ(session->Send(request.get()), 1);

    QuellarPtr<HttpResponseInterface> response;
    // Nothing has been pumped yet: the ticket whose turn it is reports NoHeadYet, whereas a ticket
    // further back is refused with Failed, as checked below.
    EXPECT_EQ(session->TakeResponse(0, response), HttpResult::NoHeadYet);
    ASSERT_TRUE(PumpUntil(*session, [&] { return session->state() == HttpSession::HeadParsed; }));
    EXPECT_EQ(session->TakeResponse(1, response), Result::Failed);
    ASSERT_EQ(session->TakeResponse(0, response), Result::Ok);
    EXPECT_EQ(response->GetContentLength(), 100);
    // Answers are finished in the order of their tickets; ticket 1 cannot be closed, nor its body
    // opened, while ticket 0 is current.
    EXPECT_EQ(session->Finish(1), Result::Failed);
    QuellarPtr<SocketStreamInterface> body;
    ASSERT_TRUE(session->GetBodyStream(body, 0));
    EXPECT_EQ(ReadBody(body.get(), 100), Pattern(100));
    EXPECT_FALSE(session->GetBodyStream(body, 1));
    EXPECT_EQ(session->Finish(0), Result::Ok);

    ASSERT_TRUE(PumpUntil(*session, [&] { return session->state() == HttpSession::HeadParsed; }));
    ASSERT_EQ(session->TakeResponse(1, response), Result::Ok);
    EXPECT_EQ(response->GetContentLength(), 3000);
    ASSERT_TRUE(session->GetBodyStream(body, 1));
    EXPECT_EQ(ReadBody(body.get(), 3000), Pattern(3000));
    EXPECT_EQ(session->Finish(1), Result::Ok);
    // The comma after the number keeps this from matching 10 or 12.
    EXPECT_NE(server_.Log().find("\"connections\": 1,"), std::string::npos);
}

TEST_F(HttpServerTest, SessionSkipsInterimAnswersAndFailsOnASwitch)
{
    QUELLAR_START_TEST_SERVER(server_);
    HttpSession* session = new (std::nothrow) HttpSession;
    const QuellarPtr<HttpSessionInterface> held(session);
    ASSERT_EQ(session->Open(Utf16(server_.Url("/")).c_str(), 0), Result::Ok);
    const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();
    // Queued together, so the tickets are 0, 1 and 2. An interim answer must not use up a ticket,
    // or each later response would land one ticket too early.
    for (const char16_t* target : {u"/interim/continue", u"/interim/early-hints", u"/bytes/20"}) {
        request->SetTarget(target);
        session->Send(request.get());
    }
    for (int32_t ticket = 0; ticket < 3; ++ticket) {
        ASSERT_TRUE(PumpUntil(*session, [&] { return session->state() == HttpSession::HeadParsed; })) << ticket;
        QuellarPtr<HttpResponseInterface> response;
        ASSERT_EQ(session->TakeResponse(ticket, response), Result::Ok) << ticket;
        EXPECT_EQ(response->GetStatus(), 200u) << ticket;
        // "<null>" means the field is absent: fields of an interim answer must not leak into the
        // final one.
        EXPECT_EQ(Value(HeaderOf(response.get()).get(), u"Link"), "<null>") << ticket;
        QuellarPtr<SocketStreamInterface> body;
        ASSERT_TRUE(session->GetBodyStream(body, ticket));
        EXPECT_EQ(ReadBody(body.get(), response->GetContentLength()), ticket < 2 ? "arrived" : Pattern(20)) << ticket;
        EXPECT_EQ(session->Finish(ticket), Result::Ok) << ticket;
    }

    HttpSession* switched = new (std::nothrow) HttpSession;
    const QuellarPtr<HttpSessionInterface> heldSwitched(switched);
    ASSERT_EQ(switched->Open(Utf16(server_.Url("/")).c_str(), 1), Result::Ok);
    request->SetTarget(u"/interim/switching");
    switched->Send(request.get());
    // The condition never holds, so this returns false when the session ends or after 20 seconds;
    // the state checked next tells which.
    EXPECT_FALSE(PumpUntil(*switched, [] { return false; }));
    // Opened with 1, the flag that permits a new connection, and still the result is Failed: a
    // protocol switch is not retried.
    EXPECT_EQ(switched->state(), HttpSession::Failed);
}

// The second request is already queued when the server closes after the first answer. It must be
// sent again on a new connection and keep its ticket, 1, without the caller doing anything.
TEST_F(HttpServerTest, SessionSendsTheQueuedRequestAgainAfterTheServerCloses)
{
    QUELLAR_START_TEST_SERVER(server_);
    HttpSession* session = new (std::nothrow) HttpSession;
    const QuellarPtr<HttpSessionInterface> held(session);
    ASSERT_EQ(session->Open(Utf16(server_.Url("/")).c_str(), 1), Result::Ok);
    const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();
    request->SetTarget(u"/once/10");
    EXPECT_EQ(session->Send(request.get()), 0);
    request->SetTarget(u"/bytes/20");
    EXPECT_EQ(session->Send(request.get()), 1);

    ASSERT_TRUE(PumpUntil(*session, [&] { return session->state() == HttpSession::HeadParsed; }));
    QuellarPtr<SocketStreamInterface> body;
    // The body can be opened once the head is parsed, even though TakeResponse was not called for
    // this ticket.
    ASSERT_TRUE(session->GetBodyStream(body, 0));
    EXPECT_EQ(ReadBody(body.get(), 10), Pattern(10));
    EXPECT_EQ(session->Finish(0), Result::Ok);

    ASSERT_TRUE(PumpUntil(*session, [&] { return session->state() == HttpSession::HeadParsed; }));
    QuellarPtr<HttpResponseInterface> response;
    ASSERT_EQ(session->TakeResponse(1, response), Result::Ok);
    ASSERT_TRUE(session->GetBodyStream(body, 1));
    EXPECT_EQ(ReadBody(body.get(), response->GetContentLength()), Pattern(20));
    const std::string log = server_.Log();
    // Two connections prove that the second answer did not arrive over the first one.
    EXPECT_NE(log.find("\"connections\": 2,"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /bytes/20 HTTP/1.1"), std::string::npos) << log;
}

TEST_F(HttpServerTest, SessionWithoutReconnectEndsClosedAndAnOversizedHeadFailsIt)
{
    QUELLAR_START_TEST_SERVER(server_);
    const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();

    HttpSession* closing = new (std::nothrow) HttpSession;
    const QuellarPtr<HttpSessionInterface> heldClosing(closing);
    // With 0 the session may not connect again, so the server's close ends it as Closed, and later
    // requests are refused.
    ASSERT_EQ(closing->Open(Utf16(server_.Url("/")).c_str(), 0), Result::Ok);
    request->SetTarget(u"/fault/close-mid-head");
    closing->Send(request.get());
    EXPECT_FALSE(PumpUntil(*closing, [] { return false; }));
    EXPECT_EQ(closing->state(), HttpSession::Closed);
    EXPECT_EQ(closing->Send(request.get()), Result::Failed);

    HttpSession* failing = new (std::nothrow) HttpSession;
    const QuellarPtr<HttpSessionInterface> heldFailing(failing);
    // Even with reconnecting allowed, a head that is too large ends the session as Failed, because
    // the answer itself is at fault and not the connection.
    ASSERT_EQ(failing->Open(Utf16(server_.Url("/")).c_str(), 1), Result::Ok);
    request->SetTarget(u"/fault/big-head");
    failing->Send(request.get());
    EXPECT_FALSE(PumpUntil(*failing, [] { return false; }));
    EXPECT_EQ(failing->state(), HttpSession::Failed);
    EXPECT_EQ(failing->IsAlive(), 0);
}

// Pipelined answers are matched to requests by order alone, so one stray answer would be handed to
// the next ticket and shift all that follow. The session has to fail instead.
TEST_F(HttpServerTest, AnAnswerWithNoRequestWaitingFailsTheSession)
{
    QUELLAR_START_TEST_SERVER(server_);
    HttpSession* session = new (std::nothrow) HttpSession;
    const QuellarPtr<HttpSessionInterface> held(session);
    ASSERT_EQ(session->Open(Utf16(server_.Url("/")).c_str(), 0), Result::Ok);
    const QuellarPtr<HttpRequestInterface> request = Create<HttpRequestInterface>();
    request->SetTarget(u"/fault/stall-extra-answer");
    ASSERT_EQ(session->Send(request.get()), 0);
    ASSERT_TRUE(PumpUntil(*session, [&] { return session->state() == HttpSession::HeadParsed; }));
    QuellarPtr<HttpResponseInterface> response;
    ASSERT_EQ(session->TakeResponse(0, response), Result::Ok);
    EXPECT_EQ(response->GetContentLength(), 0);
    // From here no ticket is outstanding, so whatever the next pumps read belongs to no request.
    ASSERT_EQ(session->Finish(0), Result::Ok);
    // The second answer came unasked: it must not wait there for the next request's ticket.
    EXPECT_FALSE(PumpUntil(*session, [] { return false; }));
    EXPECT_EQ(session->state(), HttpSession::Failed);
    EXPECT_EQ(session->Send(request.get()), Result::Failed);
}

} // namespace
} // namespace quellar::testing
