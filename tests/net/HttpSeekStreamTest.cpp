/*
 * Drives the seekable HTTP stream through opening, reading, seeking, redirects, chunked bodies,
 * rate limiting, cancelling and logging. Some tests talk to a local test server and inspect the
 * requests it logged; others replace the socket class with a scripted one that plays a reply piece
 * by piece, so that exact read boundaries can be staged. One stream object is reached through many
 * interface views, which share its connection and position. A script must be set before a stream
 * opens and must outlive it, since the sockets reach it through a static pointer. Two further
 * tests check the Content-Range parsers alone.
 */
#include "kernel/object/ClassInfo.h"
#include "net/http/ContentRange.h"
#include "net/http/HttpSeekStream.h"
#include "net/interfaces/DeadHostsCacheInterface.h"
#include "net/interfaces/HttpSeekStreamInterface.h"
#include "tests/net/HttpTestSupport.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/StubSocket.h"

#include <cstring>
#include <future>
#include <regex>
#include <thread>

namespace quellar::testing {
namespace {

// `size` is an end offset, not a length: Pattern(200, 100) is the 100 bytes at offsets 100 to 199.
// A byte's value is its offset modulo 256, so a body read from the wrong offset does not match.
std::string Pattern(size_t size, size_t from = 0)
{
    std::string bytes;
    for (size_t i = from; i < size; ++i)
        bytes.push_back(static_cast<char>(i & 0xFF));
    return bytes;
}

// What a scripted socket was asked, and the reply it plays: each piece arrives whole, an empty
// piece answers "nothing yet" (-16) once; after the last piece the peer closes (-4) or stays
// silent (-16).
struct SocketScript {
    std::vector<std::string> pieces;
    bool closeAtEnd = false;
    std::u16string host;
    int32_t port = 0;
    std::string sent;
    // The timeouts passed to WaitData, in call order; Poll and Receive add nothing here.
    std::vector<int32_t> waits;
};

// Assigning the result to a script in use also clears the recorded host, port, sent bytes and
// waits, and sets closeAtEnd back to false.
SocketScript Replying(std::vector<std::string> pieces)
{
    SocketScript script;
    script.pieces = std::move(pieces);
    return script;
}

// Plays the current script in place of a network connection. The reading position belongs to the
// socket while the pieces and the records belong to the script, so a new socket starts again at
// the first piece.
class ScriptSocket final
    : public ObjectBase
    , public StubSocket
    , public ClassInfoView<"ScriptSocket", SocketInterface::kId> {
public:
    // Static because the factory below takes no arguments and so cannot be handed a script.
    static inline SocketScript* script = nullptr;

    static ClassInfoInterface* Make() { return new (std::nothrow) ScriptSocket; }

    ScriptSocket()
        : StubSocket(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The cast picks the socket view among the object's several bases; ids other than the
        // socket's and the any-interface one go to the class info view.
        return id == SocketInterface::kId || id == kAnyInterfaceId ? static_cast<SocketInterface*>(this) : AnswerClassInfo(id);
    }

    ResultCode Receive(void* buffer, int32_t size, int32_t* count, uint32_t*, int32_t*) override
    {
        *count = 0;
        const ResultCode ready = Next();
        if (ready != NetResult::DataReady)
            return ready;
        std::string& piece = script->pieces[piece_];
        // One receive does not run on into the next piece, even when the buffer has room. The
        // scripted split points therefore reach the stream as written, and a small buffer takes a
        // piece in several calls.
        const size_t n = std::min(piece.size() - offset_, static_cast<size_t>(size));
        std::memcpy(buffer, piece.data() + offset_, n);
        offset_ += n;
        if (offset_ == piece.size()) {
            ++piece_;
            offset_ = 0;
        }
        *count = static_cast<int32_t>(n);
        return 0;
    }
    ResultCode Send(const void* buffer, int32_t size, int32_t* count) override
    {
        // Takes the whole buffer at once, so partial sends do not occur, and appends, so `sent`
        // holds all requests and writes of the script in order.
        script->sent.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
        *count = size;
        return 0;
    }
    ResultCode Poll(int32_t* available, int32_t) override
    {
        const ResultCode ready = Next();
        *available = ready == NetResult::DataReady ? static_cast<int32_t>(script->pieces[piece_].size() - offset_) : 0;
        return ready;
    }
    ResultCode WaitData(int32_t* available, int32_t ms) override
    {
        // Notes the timeout and answers at once, so tests can check long waits without spending
        // the time.
        script->waits.push_back(ms);
        return Poll(available, 0);
    }
    ResultCode ConnectHost(const char16_t* host, int32_t port, int32_t, int32_t) override
    {
        script->host = host;
        script->port = port;
        return 0;
    }

private:
    // 19 when the current piece has bytes; an empty piece is used up by answering -16.
    ResultCode Next()
    {
        if (piece_ >= script->pieces.size())
            return script->closeAtEnd ? Result::EndOfData : Result::NotReady;
        if (script->pieces[piece_].empty()) {
            ++piece_;
            return Result::NotReady;
        }
        return NetResult::DataReady;
    }

    size_t piece_ = 0;
    size_t offset_ = 0;
};

TEST(ContentRangeTest, TakesOnlyRangesThatCanBe)
{
    // Values that serve as a marker: a refused header must leave the caller's range exactly as it
    // was.
    const http::ContentRange untouched {7, 8, 9};
    // The last byte must lie below the total, so 0-0/1 passes and 0-9/9 does not. A total of "*"
    // becomes -1. A last byte of 9223372036854775807 is refused even with an unknown total, as the
    // length last - first + 1 would not fit 64 bits. Extra blanks, signs, missing numbers and
    // other units are refused too.
    const struct {
        const char16_t* value;
        ResultCode result;
        http::ContentRange range;
    } cases[] = {
        {u"bytes 100-199/1000", 0, {100, 199, 1000}},
        {u"bytes 0-0/1", 0, {0, 0, 1}},
        {u"bytes 10-19/*", 0, {10, 19, -1}},
        {u"bytes 0-9223372036854775806/9223372036854775807", 0, {0, 9223372036854775806, 9223372036854775807}},
        {u"bytes 199-100/1000", -1, untouched},
        {u"bytes 0-9/9", -1, untouched},
        {u"bytes 0-9223372036854775807/*", -1, untouched},
        {u"bytes 0-99999999999999999999/*", -1, untouched},
        {u"bytes 0-1/99999999999999999999", -1, untouched},
        {u"bytes -1-2/10", -1, untouched},
        {u"bytes 1x-2/10", -1, untouched},
        {u"bytes 1-/10", -1, untouched},
        {u"bytes 1-2/", -1, untouched},
        {u"bytes 1-2", -1, untouched},
        {u"bytes 1/2-3", -1, untouched},
        {u"bytes  1-2/3", -1, untouched},
        {u"bytes 1-2/3 ", -1, untouched},
        {u"bytes */1000", -1, untouched},
        {u"items 0-1/2", -1, untouched},
        {u"", -1, untouched},
    };
    for (const auto& item : cases) {
        http::ContentRange range = untouched;
        EXPECT_EQ(http::ParseContentRange(item.value, range), item.result) << EncodeUtf8(item.value);
        EXPECT_EQ(range.first, item.range.first) << EncodeUtf8(item.value);
        EXPECT_EQ(range.last, item.range.last) << EncodeUtf8(item.value);
        EXPECT_EQ(range.total, item.range.total) << EncodeUtf8(item.value);
    }
}

TEST(ContentRangeTest, AnUnsatisfiedRangeNamesTheTotal)
{
    // The counterpart to the test above: only the form with "*" for the range is taken, and
    // "0-9/1000" is refused. A total of 0 is valid, for an empty resource. The 7 in the refused
    // rows is the value set before the call, which must survive.
    const struct {
        const char16_t* value;
        ResultCode result;
        int64_t total;
    } cases[] = {
        {u"bytes */1000", 0, 1000},
        {u"bytes */0", 0, 0},
        {u"bytes */9223372036854775807", 0, 9223372036854775807},
        {u"bytes */9223372036854775808", -1, 7},
        {u"bytes */", -1, 7},
        {u"bytes */*", -1, 7},
        {u"bytes */-1", -1, 7},
        {u"bytes 0-9/1000", -1, 7},
        {u"bytes * /1000", -1, 7},
        {u"items */1000", -1, 7},
    };
    for (const auto& item : cases) {
        int64_t total = 7;
        EXPECT_EQ(http::ParseUnsatisfiedRange(item.value, total), item.result) << EncodeUtf8(item.value);
        EXPECT_EQ(total, item.total) << EncodeUtf8(item.value);
    }
}

class HttpSeekStreamTest : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        stream_ = Create<HttpSeekStreamInterface>();
        ASSERT_TRUE(stream_);
    }

    void TearDown() override
    {
        // The stream goes before the script pointer is cleared, because its socket reads through
        // that pointer; the base fixture comes last.
        stream_ = nullptr;
        ScriptSocket::script = nullptr;
        HttpFixture::TearDown();
    }

    template<class T>
    QuellarPtr<T> View() const
    {
        // Asks the same stream object for another interface, so what is done through one view
        // shows in the others.
        return QueryAs<T>(stream_);
    }

    // Opens at once and without a header from the caller; tests that need either call Open
    // themselves.
    ResultCode Open(const std::string& url) { return stream_->Open(Utf16(url).c_str(), nullptr, 0); }

    // Reads until a final result; 14 without bytes waits for the socket, never for a time rule.
    ResultCode ReadToEnd(std::string& out, int32_t piece = 4096)
    {
        std::vector<char> buffer(static_cast<size_t>(piece));
        // The bound ends the loop as timed out if a stream keeps answering success without ever
        // reaching an end.
        for (int round = 0; round < 100'000; ++round) {
            int32_t count = 0;
            const ResultCode result = stream_->Read(buffer.data(), piece, &count);
            // Bytes are taken before the result is judged, so data delivered together with a final
            // result is not lost.
            out.append(buffer.data(), static_cast<size_t>(count));
            // End of data is negative as well, so it comes back here like an error and the caller
            // tells them apart.
            if (result < 0)
                return result;
            if (result == Result::PartialRead && count == 0 && stream_->WaitReadable(5000) != 0)
                return Result::TimedOut;
        }
        return Result::TimedOut;
    }

    // Each recorded request's line with the value of its field `name` ("-" when absent).
    std::vector<std::string> Recorded(const std::string& name)
    {
        const std::string log = server_.Log();
        std::vector<std::string> requests;
        // Group 1 is the request line and group 2 the header list. The lazy match stops at the
        // first "]]" followed by the connection entry, so it cannot run into the next request.
        const std::regex request("\\{\"line\": \"([^\"]*)\", \"headers\": \\[(.*?)\\]\\], \"connection\"");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), request); it != std::sregex_iterator(); ++it) {
            const std::string headers = (*it)[2];
            std::smatch value;
            // The name goes into the pattern as it is and matches with its case, so it should be a
            // plain field name as sent.
            const bool found = std::regex_search(headers, value, std::regex("\\[\"" + name + "\", \"([^\"]*)\""));
            requests.push_back((*it)[1].str() + " | " + (found ? value[1].str() : "-"));
        }
        return requests;
    }

    TestServer server_;
    QuellarPtr<HttpSeekStreamInterface> stream_;
};

TEST_F(HttpSeekStreamTest, IsRegisteredUnderItsName)
{
    // One object stands behind all the views: each id listed below must get a non-null answer from
    // it.
    const auto info = View<ClassInfoInterface>();
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "HttpSeekStream");
    for (const InterfaceId id : {186, 12, 187, 205, 189, 207, 206, 1112, 197, 213, 71, 199})
        EXPECT_NE(stream_->QueryInterface(id), nullptr) << id;
}

TEST_F(HttpSeekStreamTest, OpenAsksForTheWholeFileAndSeekToForARange)
{
    QUELLAR_START_TEST_SERVER(server_);
    const std::string path = "/seek/file/1000";
    ASSERT_EQ(Open(server_.Url(path)), 0);
    EXPECT_EQ(View<StreamInfoInterface>()->GetKind(), HttpSeekStream::kKindSeekable);
    std::string body;
    EXPECT_EQ(ReadToEnd(body), Result::EndOfData);
    EXPECT_EQ(body, Pattern(1000));

    const auto seek = View<RangeSeekInterface>();
    const auto seekable = View<SeekableStreamInterface>();
    // Length -1 asks for everything from 500 on. The position moves at once, before a byte is
    // read, and the size stays that of the whole resource, 1000, not the 500 still to come.
    ASSERT_EQ(seek->SeekTo(500, -1), 0);
    EXPECT_EQ(seekable->GetPosition(), 500);
    EXPECT_EQ(seekable->GetSize(), 1000);
    std::string tail;
    // 97 does not divide 500, so the reads end on a short piece.
    EXPECT_EQ(ReadToEnd(tail, 97), Result::EndOfData);
    EXPECT_EQ(tail, Pattern(1000, 500));

    // A bounded seek ends after its own 100 bytes: the range is 100-199 and the position stops at
    // 200, although the resource goes on to 1000.
    ASSERT_EQ(seek->SeekTo(100, 100), 0);
    std::string middle;
    EXPECT_EQ(ReadToEnd(middle), Result::EndOfData);
    EXPECT_EQ(middle, Pattern(200, 100));
    EXPECT_EQ(View<StreamInfoInterface>()->GetPosition64(), 200);

    // Three requests in total: the open sends no Range, shown as "-", and each of the two seeks
    // sends one.
    EXPECT_EQ(Recorded("Range"), (std::vector<std::string> {"GET " + path + " HTTP/1.1 | -",
                                     "GET " + path + " HTTP/1.1 | bytes=500-", "GET " + path + " HTTP/1.1 | bytes=100-199"}));
    // An independent client asking for the same range must get the same bytes.
    EXPECT_EQ(tail, server_.Curl({"-r", "500-"}, path));
}

// The end of a resource is read, not asked for: a seek to or past a known end sends nothing, and
// where the end was not known a 416 to the range says it is there. Either way the stream stays open
// for seeks back.
TEST_F(HttpSeekStreamTest, TheEndIsReachedWithoutARangeFailing)
{
    QUELLAR_START_TEST_SERVER(server_);
    const struct {
        const char* path;
        int64_t sizeAtOpen;
        // The Range fields this case may send, in order. With a known size of 1000 the seeks to
        // 1000 and 1200 send nothing, leaving the open and the seek back to 990. With an unknown
        // size the seek to 1000 has to ask once.
        std::vector<std::string> ranges;
    } cases[] = {
        {"/seek/file/1000", 1000, {"-", "bytes=990-"}},
        // The 416 names the size: the seek past it asks nothing.
        {"/seek/unsized/1000", -1, {"-", "bytes=1000-", "bytes=990-"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path);
        // The server and its log are shared by both cases, so the requests made so far are counted
        // and skipped below.
        const size_t before = Recorded("Range").size();
        ASSERT_EQ(Open(server_.Url(item.path)), 0);
        const auto seek = View<RangeSeekInterface>();
        const auto seekable = View<SeekableStreamInterface>();
        const auto info = View<StreamInfoInterface>();
        EXPECT_EQ(seekable->GetSize(), item.sizeAtOpen);
        for (const int64_t end : {1000, 1200}) {
            ASSERT_EQ(seek->SeekTo(end, -1), 0) << end;
            // The position is the one asked for, even at 1200 in a resource of 1000 bytes; it is
            // not pulled back to the end.
            EXPECT_EQ(seekable->GetPosition(), end);
            EXPECT_EQ(seekable->GetSize(), 1000);
            EXPECT_EQ(info->GetKind(), HttpSeekStream::kKindSeekable);
            EXPECT_EQ(info->GetAvailable(), 0);
            EXPECT_EQ(info->IsEnd(0), 1);
            // Starts at a value other than 0, so the check below proves that Read sets the count
            // at the end too.
            int32_t count = 7;
            char byte = 0;
            EXPECT_EQ(stream_->Read(&byte, 1, &count), Result::EndOfData);
            EXPECT_EQ(count, 0);
        }
        ASSERT_EQ(seek->SeekTo(990, -1), 0);
        std::string tail;
        EXPECT_EQ(ReadToEnd(tail), Result::EndOfData);
        EXPECT_EQ(tail, Pattern(1000, 990));
        const std::vector<std::string> requests = Recorded("Range");
        std::vector<std::string> ranges;
        // Cuts off the request line: the value starts three characters after the start of " | ".
        for (size_t i = before; i < requests.size(); ++i)
            ranges.push_back(requests[i].substr(requests[i].find(" | ") + 3));
        EXPECT_EQ(ranges, item.ranges);
    }
}

TEST_F(HttpSeekStreamTest, ContentRangeSetsPositionRemainingAndSize)
{
    QUELLAR_START_TEST_SERVER(server_);
    // The reply to a plain open may itself be a range. For "partial" the stream starts at 100 of
    // 1000 with 100 bytes to come; for "unknown-total" it starts at 10 with size -1 and 10 bytes.
    const struct {
        const char* reply;
        int64_t position;
        int64_t size;
        std::string body;
    } cases[] = {
        {"partial", 100, 1000, Pattern(200, 100)},
        {"unknown-total", 10, -1, Pattern(20, 10)},
    };
    for (const auto& item : cases) {
        ASSERT_EQ(Open(server_.Url(std::string("/seek/reply/") + item.reply)), 0) << item.reply;
        const auto info = View<StreamInfoInterface>();
        EXPECT_EQ(info->GetPosition64(), item.position) << item.reply;
        EXPECT_EQ(View<SeekableStreamInterface>()->GetSize(), item.size) << item.reply;
        EXPECT_EQ(info->GetKind(), HttpSeekStream::kKindSeekable) << item.reply;
        const int32_t length = static_cast<int32_t>(item.body.size());
        // IsEnd asks whether the body ends within that many bytes: with 100 to come, 99 gives 0
        // and 100 gives 1.
        EXPECT_EQ(info->IsEnd(length - 1), 0) << item.reply;
        EXPECT_EQ(info->IsEnd(length), 1) << item.reply;
        std::string body;
        // The server keeps the connection open: the end comes from the range alone.
        EXPECT_EQ(ReadToEnd(body), Result::EndOfData) << item.reply;
        EXPECT_EQ(body, item.body) << item.reply;
    }
}

TEST_F(HttpSeekStreamTest, ContentRangeThatCannotBeFailsTheOpen)
{
    QUELLAR_START_TEST_SERVER(server_);
    // A range that contradicts itself would leave position and size without meaning, so the open
    // fails as a whole: no response is kept, reads fail and the kind falls back to live.
    for (const char* reply : {"reversed", "malformed", "total-below", "overflow"}) {
        EXPECT_EQ(Open(server_.Url(std::string("/seek/reply/") + reply)), Result::Failed) << reply;
        QuellarPtr<HttpResponseInterface> response;
        EXPECT_FALSE(stream_->GetResponse(response)) << reply;
        int32_t count = 7;
        char byte = 0;
        EXPECT_EQ(stream_->Read(&byte, 1, &count), Result::Failed) << reply;
        EXPECT_EQ(count, 0);
        EXPECT_EQ(View<StreamInfoInterface>()->GetKind(), StreamInfoInterface::kKindLive) << reply;
    }
}

TEST_F(HttpSeekStreamTest, HostFieldCarriesThePortOnlyWhenTheUrlNamesOne)
{
    QUELLAR_START_TEST_SERVER(server_);
    ASSERT_EQ(Open(server_.Url("/seek/file/10")), 0);
    EXPECT_EQ(Recorded("Host"), std::vector<std::string> {"GET /seek/file/10 HTTP/1.1 | 127.0.0.1:" + std::to_string(server_.port())});

    // The default port depends on the scheme, 81 for "xttp" and 80 for "http" and "httpt". An
    // explicit ":80" is still repeated in the Host field, although it equals the default.
    const struct {
        const char* url;
        const char* host;
        int32_t port;
        const char* hostField;
    } cases[] = {
        {"xttp://127.0.0.1/s", "127.0.0.1", 81, "127.0.0.1"},
        {"http://somehost:80/a?b=1", "somehost", 80, "somehost:80"},
        {"httpt://somehost/x", "somehost", 80, "somehost"},
        {"httpudp://somehost:8080/", "somehost", 8080, "somehost:8080"},
    };
    SocketScript script;
    ScriptSocket::script = &script;
    // From here the stream gets scripted sockets; the requests to the real server had to come
    // before.
    const ScopedClassOverride sockets(SocketInterface::kId, 0, &ScriptSocket::Make);
    for (const auto& item : cases) {
        // Overwrites the same object, so the static pointer stays valid while the records of the
        // last case are cleared.
        script = Replying({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
        ASSERT_EQ(Open(item.url), 0) << item.url;
        EXPECT_EQ(EncodeUtf8(script.host), item.host) << item.url;
        EXPECT_EQ(script.port, item.port) << item.url;
        EXPECT_NE(script.sent.find(std::string("\r\nHost: ") + item.hostField + "\r\n"), std::string::npos) << script.sent;
        // A plain open must not ask for a range.
        EXPECT_EQ(script.sent.find("Range"), std::string::npos) << script.sent;
    }
}

TEST_F(HttpSeekStreamTest, StatusCodesGiveTheirResults)
{
    QUELLAR_START_TEST_SERVER(server_);
    // Codes with a result of their own come first; others fall into their class, as 418 does for
    // 4xx and 500 for 5xx. Redirect codes that cannot be followed are plain failures.
    const struct {
        int status;
        ResultCode result;
    } cases[] = {
        {401, HttpSeekStream::kUnauthorized}, {404, HttpSeekStream::kNotFound},
        {405, HttpSeekStream::kMethodNotAllowed}, {503, HttpSeekStream::kUnavailable},
        {418, HttpSeekStream::kOtherClientError}, {500, HttpSeekStream::kOtherServerError},
        // Only a range can start past the end: an open of the whole resource that gets a 416 fails.
        {416, HttpSeekStream::kOtherClientError},
        {301, Result::Failed}, {304, Result::Failed},
        // A redirect without Location.
        {302, Result::Failed}, {303, Result::Failed},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(Open(server_.Url("/status/" + std::to_string(item.status))), item.result) << item.status;
        char byte = 0;
        // A failed open leaves nothing to read, though the same stream can be opened again in the
        // next round. The count pointer may be null.
        EXPECT_EQ(stream_->Read(&byte, 1, nullptr), Result::Failed) << item.status;
    }
}

TEST_F(HttpSeekStreamTest, TenRedirectsAreFollowedAndAnEleventhFails)
{
    QUELLAR_START_TEST_SERVER(server_);
    ASSERT_EQ(Open(server_.Url("/seek/hops/10")), 0);
    std::string body;
    EXPECT_EQ(ReadToEnd(body), Result::EndOfData);
    EXPECT_EQ(body, Pattern(1000));
    // Ten redirects and the final file make 11 requests.
    EXPECT_EQ(Recorded("Host").size(), 11u);

    EXPECT_EQ(Open(server_.Url("/seek/hops/11")), Result::Failed);
    // The first request and ten redirects; the eleventh Location is never asked for.
    EXPECT_EQ(Recorded("Host").size(), 11u + 11u);
    char byte = 0;
    EXPECT_EQ(stream_->Read(&byte, 1, nullptr), Result::Failed);
}

TEST_F(HttpSeekStreamTest, ChunkedBodiesEndAtTheZeroSizeChunk)
{
    QUELLAR_START_TEST_SERVER(server_);
    // The expected body holds what arrives before an error: "bad-chunk" still delivers its first
    // four bytes, while "huge-chunk" fails before any data.
    const struct {
        const char* reply;
        std::string body;
        ResultCode result;
    } cases[] = {
        {"two-chunks", Pattern(21), Result::EndOfData},
        {"split-chunk", Pattern(26), Result::EndOfData},
        {"no-content", "", Result::EndOfData},
        {"bad-chunk", "abcd", Result::Failed},
        {"huge-chunk", "", Result::Failed},
        {"chunk-no-crlf", "abcd", Result::Failed},
    };
    for (const auto& item : cases) {
        // The open succeeds even for broken framing, because chunks are only decoded while
        // reading.
        ASSERT_EQ(Open(server_.Url(std::string("/seek/reply/") + item.reply)), 0) << item.reply;
        std::string body;
        // The server holds every connection open: only the framing ends these bodies.
        EXPECT_EQ(ReadToEnd(body, 7), item.result) << item.reply;
        EXPECT_EQ(body, item.body) << item.reply;
        char byte = 0;
        // The final result is kept: another read repeats it instead of touching the connection's
        // leftover bytes.
        EXPECT_EQ(stream_->Read(&byte, 1, nullptr), item.result) << item.reply;
    }
}

TEST_F(HttpSeekStreamTest, ChunkSizeLineSplitAcrossReadsIsKept)
{
    // The size "1a" is split over two pieces and means 26. The extension "name=cafe" consists
    // partly of hex digits and must not run into the size. The later pieces split the CRLF after
    // the data and the one after the zero.
    SocketScript script = Replying({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1", "", "a;name=cafe", "",
        "\r\n" + Pattern(26) + "\r", "", "\n0\r", "", "\n\r\n"});
    ScriptSocket::script = &script;
    const ScopedClassOverride sockets(SocketInterface::kId, 0, &ScriptSocket::Make);
    ASSERT_EQ(Open("http://127.0.0.1/chunks"), 0);
    std::vector<ResultCode> results;
    std::string body;
    char buffer[64];
    ResultCode result = 0;
    // Stops at the first negative result; the cap of 20 keeps a stream that makes no progress from
    // hanging the test.
    while (result >= 0 && results.size() < 20) {
        int32_t count = 0;
        result = stream_->Read(buffer, sizeof buffer, &count);
        body.append(buffer, static_cast<size_t>(count));
        results.push_back(result);
    }
    EXPECT_EQ(body, Pattern(26));
    // Each 14 is an empty piece met in the middle of framing: twice in the size line, then once
    // after the data's CR and once after the zero's CR. The one 0 delivers all 26 bytes, and -4
    // follows the last CRLF.
    EXPECT_EQ(results, (std::vector<ResultCode> {14, 14, 0, 14, 14, -4}));
}

TEST_F(HttpSeekStreamTest, LengthsThatAreNoneOrLarge)
{
    // 4294967396 is 2^32 + 100, so a length cut to 32 bits would show up as 100. `endsWithin` is
    // the answer to IsEnd(3): it is 1 only where the length is known to be 3.
    const struct {
        const char* head;
        int64_t size;
        int32_t endsWithin;
        ResultCode end;
    } cases[] = {
        // A negative or missing length reads to the end of the data.
        {"Content-Length: -5\r\n", -1, 0, Result::EndOfData},
        {"", -1, 0, Result::EndOfData},
        // Lengths past 32 bits are a stream's size, not an allocation; the three bytes that
        // came are a cut body.
        {"Content-Length: 4294967396\r\n", 4294967396, 0, Result::Failed},
        {"Content-Length: 3\r\n", 3, 1, Result::EndOfData},
    };
    SocketScript script;
    ScriptSocket::script = &script;
    const ScopedClassOverride sockets(SocketInterface::kId, 0, &ScriptSocket::Make);
    for (const auto& item : cases) {
        script = Replying({std::string("HTTP/1.1 200 OK\r\n") + item.head + "\r\nab", "", "c"});
        // The peer closes after "c". That is a proper end where no usable length was given, and a
        // cut body where one promised more.
        script.closeAtEnd = true;
        ASSERT_EQ(Open("http://127.0.0.1/n"), 0) << item.head;
        EXPECT_EQ(View<SeekableStreamInterface>()->GetSize(), item.size) << item.head;
        EXPECT_EQ(View<StreamInfoInterface>()->IsEnd(3), item.endsWithin) << item.head;
        std::string body;
        EXPECT_EQ(ReadToEnd(body), item.end) << item.head;
        EXPECT_EQ(body, "abc") << item.head;
    }
}

TEST_F(HttpSeekStreamTest, ABodyCutShortIsAReadErrorAndOnlyItsFramingEndsIt)
{
    const std::string half = Pattern(500);
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk size 3e8 is 1000, of which 500 bytes come. Compare the two replies with a complete
    // "abcd" chunk: without the zero-size chunk the close is an error, with it the body is whole.
    const struct {
        const char* name;
        std::string reply;
        std::string body;
        ResultCode end;
    } cases[] = {
        {"length cut", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + half, half, Result::Failed},
        {"chunk cut", chunked + "3e8\r\n" + half, half, Result::Failed},
        {"cut before the zero-size chunk", chunked + "4\r\nabcd\r\n", "abcd", Result::Failed},
        {"cut in a size line", chunked + "4\r\nabcd\r\n1", "abcd", Result::Failed},
        {"whole length", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + half, half, Result::EndOfData},
        {"read to the end", "HTTP/1.1 200 OK\r\n\r\n" + half, half, Result::EndOfData},
        {"whole chunks", chunked + "4\r\nabcd\r\n0\r\n\r\n", "abcd", Result::EndOfData},
    };
    SocketScript script;
    ScriptSocket::script = &script;
    const ScopedClassOverride sockets(SocketInterface::kId, 0, &ScriptSocket::Make);
    for (const auto& item : cases) {
        script = Replying({item.reply});
        script.closeAtEnd = true;
        ASSERT_EQ(Open("http://127.0.0.1/cut"), 0) << item.name;
        std::string body;
        // Reads of 300 split the 500 bytes, so the good part has to be delivered before the error
        // appears.
        EXPECT_EQ(ReadToEnd(body, 300), item.end) << item.name;
        EXPECT_EQ(body, item.body) << item.name;
        char byte = 0;
        EXPECT_EQ(stream_->Read(&byte, 1, nullptr), item.end) << item.name;
        int32_t count = 0;
        uint8_t* pointer = nullptr;
        // Peek reports the same end as Read, so a caller that looks ahead does not take a cut body
        // for a complete one.
        EXPECT_EQ(View<StreamInfoInterface>()->Peek(1, &count, &pointer, 0), item.end) << item.name;
    }
}

TEST_F(HttpSeekStreamTest, InterimAnswersAreSkippedForTheFinalOneAndASwitchFails)
{
    QUELLAR_START_TEST_SERVER(server_);
    for (const char* reply : {"continue", "early-hints"}) {
        ASSERT_EQ(Open(server_.Url(std::string("/interim/") + reply)), 0) << reply;
        QuellarPtr<HttpResponseInterface> response;
        ASSERT_TRUE(stream_->GetResponse(response));
        // The kept response is the final one, and the size of 7 is the length of "arrived"; the
        // interim head leaves no trace in either.
        EXPECT_EQ(response->GetStatus(), 200u) << reply;
        EXPECT_EQ(View<SeekableStreamInterface>()->GetSize(), 7) << reply;
        std::string body;
        EXPECT_EQ(ReadToEnd(body), Result::EndOfData) << reply;
        EXPECT_EQ(body, "arrived") << reply;
    }
    // Unlike the two interim replies above, this one is not skipped: the open fails and nothing
    // can be read.
    EXPECT_EQ(Open(server_.Url("/interim/switching")), Result::Failed);
    char byte = 0;
    EXPECT_EQ(stream_->Read(&byte, 1, nullptr), Result::Failed);
}

TEST_F(HttpSeekStreamTest, RelativeLocationsAreResolvedAgainstTheRequestedUrl)
{
    QUELLAR_START_TEST_SERVER(server_);
    const struct {
        const char* reply;
        const char* target;
        size_t size;
    } cases[] = {
        {"relative", "/seek/file/20", 20},
        {"root-relative", "/seek/file/30", 30},
    };
    for (const auto& item : cases) {
        ASSERT_EQ(Open(server_.Url(std::string("/seek/reply/") + item.reply)), 0) << item.reply;
        std::string body;
        EXPECT_EQ(ReadToEnd(body), Result::EndOfData) << item.reply;
        EXPECT_EQ(body, Pattern(item.size)) << item.reply;
        // The last request in the log shows the resolved path, sent to the same host and port as
        // the redirecting one.
        EXPECT_EQ(Recorded("Host").back(), std::string("GET ") + item.target + " HTTP/1.1 | 127.0.0.1:"
            + std::to_string(server_.port())) << item.reply;
    }
}

TEST_F(HttpSeekStreamTest, PeekShowsOnlyChunkData)
{
    // The whole reply arrives in one piece, so both chunks and their size lines lie in the buffer
    // at the same time.
    SocketScript script = Replying({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n"});
    ScriptSocket::script = &script;
    const ScopedClassOverride sockets(SocketInterface::kId, 0, &ScriptSocket::Make);
    ASSERT_EQ(Open("http://127.0.0.1/chunks"), 0);
    const auto info = View<StreamInfoInterface>();
    std::string seen;
    for (const char* expected : {"abcd", "efg"}) {
        int32_t count = 0;
        uint8_t* pointer = nullptr;
        // 100 bytes are asked for but 4 and then 3 are shown: a peek stops at the end of a chunk,
        // since the next bytes in memory are framing.
        EXPECT_EQ(info->Peek(100, &count, &pointer, 0), 0);
        ASSERT_TRUE(pointer);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pointer), static_cast<size_t>(count)), expected);
        // The peek is released first and the bytes are then skipped; without the skip the second
        // round would not move on to "efg".
        info->ReleasePeek();
        EXPECT_EQ(info->Skip(count, &count), 0);
    }
    int32_t count = 0;
    uint8_t* pointer = nullptr;
    EXPECT_EQ(info->Peek(1, &count, &pointer, 0), Result::EndOfData);
}

TEST_F(HttpSeekStreamTest, RateLimitIsSignalledAndBoundsAvailable)
{
    QUELLAR_START_TEST_SERVER(server_);
    ASSERT_EQ(Open(server_.Url("/seek/file/8192")), 0);
    // Everything arrives before the limit is set: waiting is refused under a limit.
    while (stream_->BytesReady() < 8192)
        ASSERT_EQ(stream_->WaitReadable(5000), 0);
    // The allowance follows the fixture's clock, which moves when the test advances it. A limit of
    // 8 grants 1024 bytes per second: nothing at first, 512 after 500 ms and 1024 after a full
    // second.
    ASSERT_EQ(stream_->SetRateLimit(8), 0);
    EXPECT_EQ(stream_->WaitReadable(0), Result::Failed);
    const auto info = View<StreamInfoInterface>();
    EXPECT_EQ(info->GetAvailable(), 0);
    clock.Advance(500);
    EXPECT_EQ(info->GetAvailable(), 512);
    clock.Advance(500);
    EXPECT_EQ(info->GetAvailable(), 1024);

    std::vector<char> buffer(4096);
    int32_t count = 0;
    // Only 1024 bytes are allowed by now, yet the read returns all 4096. The partial result is the
    // sign that the limit was passed, not that data is missing.
    EXPECT_EQ(stream_->Read(buffer.data(), 4096, &count), Result::PartialRead);
    EXPECT_EQ(count, 4096);
    EXPECT_EQ(std::string(buffer.data(), 4096), Pattern(4096));
    const struct {
        int64_t advanceMs;
        // The read of 4096 used up four seconds of allowance, of which one had passed. Three more
        // seconds bring it to 0, the fourth to 1024. Ten more would allow 11,264, but only 4096
        // bytes are left.
        int32_t available;
    } steps[] = {{0, 0}, {2000, 0}, {1000, 0}, {1000, 1024}, {10'000, 4096}};
    for (const auto& step : steps) {
        clock.Advance(step.advanceMs);
        EXPECT_EQ(info->GetAvailable(), step.available) << step.advanceMs;
    }
    // Within the allowance a read answers plainly.
    EXPECT_EQ(stream_->Read(buffer.data(), 4096, &count), 0);
    EXPECT_EQ(count, 4096);
    EXPECT_EQ(stream_->Read(buffer.data(), 1, &count), Result::EndOfData);
    // Without a limit waiting is allowed again; the server sends nothing more.
    ASSERT_EQ(stream_->SetRateLimit(0), 0);
    EXPECT_EQ(stream_->WaitReadable(0), 1);
}

TEST_F(HttpSeekStreamTest, WaitReadableAsksTheSocketAfterTheBufferedBytes)
{
    SocketScript script = Replying({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", "", "", "cd"});
    ScriptSocket::script = &script;
    const ScopedClassOverride sockets(SocketInterface::kId, 0, &ScriptSocket::Make);
    // Before an open there is no socket to wait for, so this is a failure and not the 1 that means
    // nothing arrived.
    EXPECT_EQ(stream_->WaitReadable(10), Result::Failed);
    ASSERT_EQ(Open("http://127.0.0.1/w"), 0);
    // "ab" came with the head and waits in the stream's buffer.
    EXPECT_EQ(stream_->WaitReadable(10), 0);
    // Buffered bytes answer the wait by themselves; the socket must not be asked, or a caller
    // could wait for data it already has.
    EXPECT_TRUE(script.waits.empty());
    char buffer[2];
    int32_t count = 0;
    EXPECT_EQ(stream_->Read(buffer, 2, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(stream_->WaitReadable(25), 1);
    // The caller's timeout reaches the socket unchanged, and a wait without data returns 1. By the
    // next wait both empty pieces are used up, so "cd" answers with 0.
    EXPECT_EQ(script.waits, std::vector<int32_t> {25});
    EXPECT_EQ(stream_->WaitReadable(30), 0);
    EXPECT_EQ(stream_->BytesReady(), 2);
}

TEST_F(HttpSeekStreamTest, WritesGoOutThroughTheSocketStream)
{
    SocketScript script = Replying({"HTTP/1.1 200 OK\r\n\r\n"});
    ScriptSocket::script = &script;
    const ScopedClassOverride sockets(SocketInterface::kId, 0, &ScriptSocket::Make);
    ASSERT_EQ(Open("http://127.0.0.1/talk"), 0);
    // Marks where the request ends in the sent bytes, so that the comparison below sees just what
    // was written afterwards.
    const size_t request = script.sent.size();
    EXPECT_EQ(View<OutputStreamInterface>()->Write("ping", 4), 0);
    // The bytes are checked after the flush, as a write alone need not have reached the socket.
    EXPECT_GE(View<FlushInterface>()->Flush(), 0);
    EXPECT_EQ(script.sent.substr(request), "ping");
    EXPECT_EQ(View<BufferLevelInterface>()->GetWritableBytes(), HttpSeekStream::kWritableBytes);
}

TEST_F(HttpSeekStreamTest, DeferredOpenWaitsForOpenDeferred)
{
    QUELLAR_START_TEST_SERVER(server_);
    const auto deferred = View<DeferredOpenInterface>();
    // With no earlier Open there is no URL to connect to.
    EXPECT_EQ(deferred->OpenDeferred(), Result::Failed);
    // The last argument, 1, puts the connection off: the call succeeds, reads still fail and the
    // server sees no request until OpenDeferred.
    ASSERT_EQ(stream_->Open(Utf16(server_.Url("/seek/file/300")).c_str(), nullptr, 1), 0);
    char byte = 0;
    EXPECT_EQ(stream_->Read(&byte, 1, nullptr), Result::Failed);
    EXPECT_TRUE(Recorded("Host").empty());
    ASSERT_EQ(deferred->OpenDeferred(), 0);
    std::string body;
    EXPECT_EQ(ReadToEnd(body), Result::EndOfData);
    EXPECT_EQ(body, Pattern(300));
    // A deferred open is good for one use; the second call fails although the first one succeeded.
    EXPECT_EQ(deferred->OpenDeferred(), Result::Failed);
}

TEST_F(HttpSeekStreamTest, CancelEndsARunningOpenAndRefusesLaterOnes)
{
    QUELLAR_START_TEST_SERVER(server_);
    // Open blocks until the head arrives, so it runs on another thread while this one cancels it.
    auto opening = std::async(std::launch::async, [&] { return Open(server_.Url("/fault/stall")); });
    // The head is stalled once the server has the request.
    while (Recorded("Host").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(View<CancelInterface>()->Cancel(), 0);
    EXPECT_EQ(opening.get(), NetResult::Reset);
    // Shows that the cancel ended the open, rather than a timeout of some length.
    EXPECT_LT(MsSince(started), 5000);
    // Still cancelled: a seek cannot open; Open clears the flag.
    EXPECT_EQ(View<RangeSeekInterface>()->SeekTo(0, -1), Result::Failed);
    EXPECT_EQ(Open(server_.Url("/seek/file/10")), 0);
}

TEST_F(HttpSeekStreamTest, ReliableUdpSchemesFallBackToTcpOnlyForO)
{
    QUELLAR_START_TEST_SERVER(server_);
    // Without a reliable-UDP socket class UDP never connects.
    ScopedClassOverride noUdp(HttpSeekStream::kReliableUdpSocketId, 0, nullptr);
    const std::string hostPort = "127.0.0.1:" + std::to_string(server_.port());
    // This scheme has no way besides UDP, so the open reports the missing socket class.
    EXPECT_EQ(stream_->Open(Utf16("httpu://" + hostPort + "/seek/file/10").c_str(), nullptr, 0), HttpSeekStream::kNoSocketUnit);
    const auto cache = Create<DeadHostsCacheInterface>();
    ASSERT_TRUE(cache);
    // The failed attempt above has not changed the cache: UDP is still allowed.
    EXPECT_EQ(cache->IsAllowed(u"", 0, 1), 1);
    ASSERT_EQ(stream_->Open(Utf16("httpo://" + hostPort + "/seek/file/10").c_str(), nullptr, 0), 0);
    std::string body;
    EXPECT_EQ(ReadToEnd(body), Result::EndOfData);
    EXPECT_EQ(body, Pattern(10));
    // The fallback is remembered in the cache that this test also sees, under an empty host and
    // port 0, so it applies to UDP in general and not to one server.
    EXPECT_EQ(cache->IsAllowed(u"", 0, 1), 0);
}

TEST_F(HttpSeekStreamTest, StallReportBansUdpForAnHour)
{
    const auto errors = View<StreamErrorInterface>();
    const auto cache = Create<DeadHostsCacheInterface>();
    ASSERT_TRUE(cache);
    // Only a timeout counts as a stall; another error is refused and leaves UDP allowed.
    EXPECT_EQ(errors->ReportError(Result::Failed), Result::Failed);
    EXPECT_EQ(cache->IsAllowed(u"", 0, 1), 1);
    EXPECT_EQ(errors->ReportError(Result::TimedOut), 0);
    // The first report sets the ban and returns 0; a repeat while it holds returns 1.
    EXPECT_EQ(errors->ReportError(Result::TimedOut), 1);
    // One second before the ban runs out UDP is still refused. The next step of two seconds lands
    // one second past it.
    clock.Advance(HttpSeekStream::kUdpBanMs - 1000);
    EXPECT_EQ(cache->IsAllowed(u"", 0, 1), 0);
    clock.Advance(2000);
    EXPECT_EQ(cache->IsAllowed(u"", 0, 1), 1);
}

TEST_F(HttpSeekStreamTest, CallersHeaderCarriesTheRequestFields)
{
    QUELLAR_START_TEST_SERVER(server_);
    const auto header = Create<HttpHeaderInterface>();
    ASSERT_TRUE(header);
    header->Set(u"X-Client", u"quellar");
    ASSERT_EQ(stream_->Open(Utf16(server_.Url("/seek/file/100")).c_str(), header.get(), 0), 0);
    // The stream writes Host, and Range on a seek, into the caller's own header object, so the
    // caller sees these fields afterwards.
    EXPECT_EQ(Value(header.get(), u"Host"), "127.0.0.1:" + std::to_string(server_.port()));
    ASSERT_EQ(View<RangeSeekInterface>()->SeekTo(50, -1), 0);
    EXPECT_EQ(Value(header.get(), u"Range"), "bytes=50-");
    // The seek makes a second request, which carries the caller's field again without it being
    // passed a second time.
    EXPECT_EQ(Recorded("X-Client"), (std::vector<std::string> {"GET /seek/file/100 HTTP/1.1 | quellar",
                                        "GET /seek/file/100 HTTP/1.1 | quellar"}));
}

TEST_F(HttpSeekStreamTest, OperationsWithoutAConnection)
{
    const auto info = View<StreamInfoInterface>();
    char byte = 0;
    int32_t count = 0;
    uint8_t* pointer = nullptr;
    EXPECT_EQ(stream_->Read(&byte, 1, &count), Result::Failed);
    EXPECT_EQ(stream_->BytesReady(), Result::Failed);
    EXPECT_EQ(info->GetKind(), StreamInfoInterface::kKindLive);
    // The queries answer like an empty stream that has ended, while operations that move data
    // fail. A caller cannot tell from IsEnd alone that nothing was opened.
    EXPECT_EQ(info->GetAvailable(), 0);
    EXPECT_EQ(info->IsEnd(0), 1);
    EXPECT_EQ(info->Peek(1, &count, &pointer, 0), Result::Failed);
    EXPECT_EQ(info->ReleasePeek(), Result::Failed);
    EXPECT_EQ(info->GetPosition64(), -1);
    EXPECT_EQ(View<RangeSeekInterface>()->SeekTo(0, -1), Result::Failed);
    EXPECT_EQ(View<SeekableStreamInterface>()->GetSize(), -1);
    EXPECT_EQ(View<WriteStreamInterface>()->Write("x", 1), Result::Failed);
    EXPECT_EQ(View<FlushInterface>()->Flush(), Result::NotImplemented);
    EXPECT_EQ(View<BufferLevelInterface>()->GetWritableBytes(), 0);
    // A null URL, text that is no URL and a URL with an empty host all fail in the same way,
    // without a crash or an attempt to connect.
    EXPECT_EQ(stream_->Open(nullptr, nullptr, 0), Result::Failed);
    EXPECT_EQ(stream_->Open(u"not a url", nullptr, 0), Result::Failed);
    EXPECT_EQ(stream_->Open(u"http:///nohost", nullptr, 0), Result::Failed);
}

class HttpSeekStreamLogTest : public HttpSeekStreamTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        HttpSeekStreamTest::BeforeInitialize(registry);
        // The capturing logger has to be registered before initialization, so that the stream's
        // log lines land in it from the start.
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }

    std::string Logged()
    {
        const auto logger = Create<LoggerInterface>();
        std::string text;
        // The cast holds because BeforeInitialize replaced the logger class with this one; in a
        // fixture without that step it would be invalid.
        for (const std::u16string& line : static_cast<CapturingLogger*>(logger.get())->loggedLines())
            text += EncodeUtf8(line) + "\n";
        return text;
    }
};

TEST_F(HttpSeekStreamLogTest, ResponseLineHidesSecretsButDumpKeepsThem)
{
    QUELLAR_START_TEST_SERVER(server_);
    ASSERT_EQ(Open(server_.Url("/seek/reply/secrets")), 0);
    // The value appears both in this URL's path and in the cookie it sets, so the log check below
    // covers both places.
    ASSERT_EQ(Open(server_.Url("/cookie/a/hush-value")), 0);
    QuellarPtr<HttpResponseInterface> response;
    ASSERT_TRUE(stream_->GetResponse(response));
    QuellarPtr<QuellarUString> dump;
    // Dump gives the caller the cookie in full; masking is applied to the log line alone.
    EXPECT_NE(Utf8(response->Dump(dump)).find("Set-Cookie: a=hush-value"), std::string::npos);
    ASSERT_EQ(Open(server_.Url("/seek/file/1000")), 0);
    // Start 5 and length 10 give the "bytes=5-14" expected in the log.
    ASSERT_EQ(View<RangeSeekInterface>()->SeekTo(5, 10), 0);

    const std::string log = Logged();
    const std::string port = std::to_string(server_.port());
    // Searches for a common part of the secret values, so a leftover fragment is found too.
    EXPECT_EQ(log.find("hush"), std::string::npos) << log;
    for (const std::string& expected : std::vector<std::string> {
             "HTTP Seek Stream - Connecting to 127.0.0.1:" + port + "\n",
             "HTTP Seek Stream - Response. Code: 302\r\nBegin Dump\r\n",
             "Set-Cookie: ***\r\n",
             "?sessionid=***&x=1\r\n",
             "HTTP Seek Stream - Response. Code: 200\r\n",
             "HTTP Seek Stream - Query Range: bytes=5-14\n",
         })
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    // The log is read again after this open, because the failure line is written by it and is not
    // in the text taken above.
    EXPECT_EQ(Open(server_.Url("/status/404")), HttpSeekStream::kNotFound);
    EXPECT_NE(Logged().find("HTTP Seek Stream - Connect failed to 127.0.0.1:" + port + "\n"), std::string::npos);
}

} // namespace
} // namespace quellar::testing
