/*
 * Runs whole exchanges between the HTTP client and a local test server, covering redirects,
 * connection reuse, cookies, compression, faulty replies and interim answers. A test makes a
 * query, passes it to Execute, and reads the result, status, body and final URL from the query;
 * the server's log tells what arrived at the other end. The log's counters add up over a test, so
 * the order of requests matters wherever connections are counted. Output from curl and Python
 * serves as an independent reference. The last two tests call the URL and chunk-size parsers
 * directly, without a client or server.
 */
#include "kernel/string/QuellarString.h"
#include "net/http/HttpBody.h"
#include "net/http/HttpUrl.h"
#include "net/interfaces/HttpClientInterface.h"
#include "tests/net/HttpTestSupport.h"

#include <regex>

namespace quellar::testing {
namespace {

class HttpClientTest : public HttpClientFixture {
protected:
    // Gives 0 when there is no response, a value no real answer uses as its status.
    static uint32_t Status(HttpClientQueryInterface* query)
    {
        QuellarPtr<HttpResponseInterface> response;
        query->GetResponse(response);
        return response ? response->GetStatus() : 0;
    }

    static std::string Body(HttpClientQueryInterface* query)
    {
        QuellarPtr<> body;
        query->GetBody(body);
        return BytesOf(QueryAs<DataBufferInterface>(body).get());
    }

    // Tells a missing body from an empty one, which Body() is not meant to do. Failed exchanges
    // are checked with this.
    static bool HasBody(HttpClientQueryInterface* query)
    {
        QuellarPtr<> body;
        query->GetBody(body);
        return body != nullptr;
    }

    // After redirects this is the URL of the last request, not the one the query was created with.
    static std::string UrlText(HttpClientQueryInterface* query)
    {
        QuellarPtr<QuellarUString> text;
        query->GetURLText(text);
        return Utf8(text);
    }

    // Fetches the log anew on each call, so it can be polled. The name goes into the pattern as it
    // is, and a missing entry gives -1.
    int LogNumber(const char* name)
    {
        std::smatch match;
        const std::string log = server_.Log();
        return std::regex_search(log, match, std::regex(std::string("\"") + name + "\": (\\d+)")) ? std::stoi(match[1]) : -1;
    }
};

TEST_F(HttpClientTest, RedirectsResolveAbsolutePathAndRelativeLocations)
{
    // The last start answers with a relative location, which resolves against the folder of the
    // current URL: from "/a/torel" to "/a/c".
    const struct {
        const char* start;
        const char* end;
    } cases[] = {{"/a/tonext", "/next"}, {"", "/next"}, {"/a/torel", "/a/c"}};
    for (const auto& item : cases) {
        const auto query = Query(server_.Url(item.start));
        EXPECT_EQ(client_->Execute(query.get()), 0) << item.start;
        EXPECT_EQ(UrlText(query.get()), server_.Url(item.end));
        EXPECT_EQ(Status(query.get()), 200u);
        EXPECT_EQ(Body(query.get()), "arrived");
    }
}

TEST_F(HttpClientTest, ARedirectThatCannotBeFollowedFailsWithoutTheRedirectsBody)
{
    const auto query = Query(server_.Url("/a/tobad"));
    EXPECT_EQ(client_->Execute(query.get()), Result::Failed);
    EXPECT_EQ(query->GetResult(), Result::Failed);
    // The redirect's own body must not be left behind, or it could be taken for the answer.
    EXPECT_FALSE(HasBody(query.get()));
}

TEST_F(HttpClientTest, TenRedirectsAreFollowedAndTheEleventhIsTheResult)
{
    // Each hop raises the number in the path by one, so ten redirects lead from /chain/0 to
    // /chain/10. The 302 received there is handed over as an ordinary result, not as an error.
    const auto query = Query(server_.Url("/chain/0"));
    EXPECT_GE(client_->Execute(query.get()), 0);
    EXPECT_EQ(Status(query.get()), 302u);
    EXPECT_EQ(UrlText(query.get()), server_.Url("/chain/10"));
}

TEST_F(HttpClientTest, UnauthorisedIsFinalAndNotRetried)
{
    client_->AddCredentials(u"127.0.0.1", u"user", u"secret");
    const auto query = Query(server_.Url("/status/401"));
    EXPECT_GE(client_->Execute(query.get()), 0);
    EXPECT_EQ(Status(query.get()), 401u);
    // A single entry means that a single request was made, and its empty value shows that the
    // stored credentials were not sent.
    EXPECT_EQ(server_.RecordedHeader("Authorization"), std::vector<std::string>({""}));
    EXPECT_EQ(client_->Execute(nullptr), Result::InvalidArgument);
}

TEST_F(HttpClientTest, WithoutKeepAliveEveryRequestClosesItsConnection)
{
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(client_->Execute(Query(server_.Url("/bytes/10")).get()), 0);
    EXPECT_EQ(server_.RecordedHeader("Connection"), std::vector<std::string>({"close", "close"}));
    EXPECT_EQ(LogNumber("connections"), 2);
}

TEST_F(HttpClientTest, KeepAliveReusesUntilTheServerSaysClose)
{
    client_->SetKeepAlive(1, 0);
    for (const char* path : {"/bytes/10", "/close/10", "/bytes/10"}) {
        const auto query = Query(server_.Url(path));
        EXPECT_EQ(client_->Execute(query.get()), 0) << path;
        EXPECT_EQ(Body(query.get()).size(), 10u);
    }
    EXPECT_EQ(server_.RecordedHeader("Connection"), std::vector<std::string>({"Keep-Alive", "Keep-Alive", "Keep-Alive"}));
    // The first two requests share a connection. The answer to /close/10 ends it, so the third
    // request opens the second one.
    EXPECT_EQ(LogNumber("connections"), 2);
}

TEST_F(HttpClientTest, AnIdleConnectionClosedByTheServerIsReplaced)
{
    client_->SetKeepAlive(1, 0);
    EXPECT_EQ(client_->Execute(Query(server_.Url("/quiet/10")).get()), 0);
    // The server's record says when its side of the connection is gone.
    while (LogNumber("closed") < 1) {
    }
    // The server's close is already in its log at this point, so this request meets a connection
    // that died while idle. A request that crosses the close is the subject of the next test.
    const auto query = Query(server_.Url("/bytes/20"));
    EXPECT_EQ(client_->Execute(query.get()), 0);
    EXPECT_EQ(Body(query.get()).size(), 20u);
    EXPECT_EQ(LogNumber("connections"), 2);
}

TEST_F(HttpClientTest, ARequestThatCrossesTheServersCloseGoesOnceMoreOnANewConnection)
{
    client_->SetKeepAlive(1, 0);
    EXPECT_EQ(client_->Execute(Query(server_.Url("/late/10")).get()), 0);
    const auto query = Query(server_.Url("/bytes/20"));
    EXPECT_EQ(client_->Execute(query.get()), 0) << Error(query.get());
    EXPECT_EQ(Body(query.get()).size(), 20u);
    // One connection for the /late request and one for the repeated GET.
    EXPECT_EQ(LogNumber("connections"), 2);

    // A request that may have had its effect is never sent twice.
    EXPECT_EQ(client_->Execute(Query(server_.Url("/late/10")).get()), 0);
    const auto post = Query(server_.Url("/echo"));
    StringPtr name;
    // A single field named like a content type is sent as a raw POST body.
    CString::FromText(name, "text/plain");
    ASSERT_EQ(post->SetField(name.get(), Buffer("order").get()), 0);
    EXPECT_LT(client_->Execute(post.get()), 0);
    // The second /late request reused connection number 2. Had the POST been repeated after the
    // close, the count would have risen to 3.
    EXPECT_EQ(LogNumber("connections"), 2) << "no new connection for the POST";
}

TEST_F(HttpClientTest, EmptyAnswersEndAtOnceOnAKeptConnection)
{
    client_->SetKeepAlive(1, 0);
    // The second time-out is long on purpose: a client that waited for a body that never comes
    // would show it in the elapsed time.
    client_->SetTimeouts(1000, 30'000);
    for (const char* path : {"/empty/204", "/empty/0", "/bytes/5"}) {
        const auto query = Query(server_.Url(path));
        EXPECT_EQ(client_->Execute(query.get()), 0) << path;
        EXPECT_LT(query->GetElapsed(), 10'000'000) << path;
    }
    // All three exchanges fit on one connection, so neither empty answer was ended by closing it.
    EXPECT_EQ(LogNumber("connections"), 1);
}

TEST_F(HttpClientTest, CookiesKeepTheLatestValuePerHostKey)
{
    EXPECT_EQ(client_->Execute(Query(server_.Url("/cookie/a/1")).get()), 0);
    EXPECT_EQ(client_->Execute(Query(server_.Url("/cookie/a/2")).get()), 0);
    EXPECT_EQ(client_->Execute(Query(server_.Url("/echo")).get()), 0);
    const std::string other = "http://localhost:" + std::to_string(server_.port()) + "/echo";
    EXPECT_EQ(client_->Execute(Query(other).get()), 0);
    // One entry per request, in order: nothing before the first cookie is set, then a=1, then the
    // newer a=2. The last request reaches the same server as "localhost", which is a different
    // host key, so it carries no cookie.
    EXPECT_EQ(server_.RecordedHeader("Cookie"), std::vector<std::string>({"", "a=1; ", "a=2; ", ""}));
    QuellarPtr<QuellarUString> value;
    // The key includes the port, in the same form as the Host field for a port other than 80.
    const std::u16string hostKey = Utf16("127.0.0.1:" + std::to_string(server_.port()));
    EXPECT_EQ(Utf8(client_->GetCookie(value, hostKey.c_str(), u"a")), "2");
    // A null value removes the cookie, and the lookup below then finds nothing.
    client_->SetCookie(hostKey.c_str(), u"a", nullptr);
    EXPECT_FALSE(client_->GetCookie(value, hostKey.c_str(), u"a"));
}

TEST_F(HttpClientTest, GzipInChunksIsDeliveredInflatedLikeCurlDoes)
{
    const auto query = Query(server_.Url("/gzip/3000"));
    EXPECT_EQ(client_->Execute(query.get()), 0);
    const std::string body = Body(query.get());
    // 3000 repeats of 29 bytes make 87,000 bytes after inflation. The next two checks compare them
    // with the uncompressed text and with curl's own inflation.
    EXPECT_EQ(body.size(), 3000u * 29);
    EXPECT_EQ(body, server_.Curl({}, "/text/3000"));
    EXPECT_EQ(body, server_.Curl({"--compressed"}, "/gzip/3000"));

    const auto limited = Query(server_.Url("/gzip/3000"));
    // With this limit set the same exchange has to end in EndOfEnumeration and leave no body, not
    // even a part.
    limited->SetBodyLimit(1'000'000);
    EXPECT_EQ(client_->Execute(limited.get()), Result::EndOfEnumeration);
    EXPECT_FALSE(HasBody(limited.get()));
}

TEST_F(HttpClientTest, LargePostBodyArrivesIntact)
{
    std::string bytes(1024 * 1024 + 1, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    const auto query = Query(server_.Url("/echo"));
    StringPtr name;
    CString::FromText(name, "application/octet-stream");
    ASSERT_EQ(query->SetField(name.get(), Buffer(bytes).get()), 0);
    EXPECT_EQ(client_->Execute(query.get()), 0);
    const std::string log = server_.Log();
    EXPECT_NE(log.find("\"length\": 1048577"), std::string::npos);
    HelperProcess sha;
    ASSERT_TRUE(sha.Start({"python3", "-c",
        "import hashlib;print(hashlib.sha256(bytes(((i*7919)>>3)&255 for i in range(1048577))).hexdigest())"}));
    std::string digest = sha.ReadAll(20'000);
    // Python's print ends the digest with a newline, which has to go before the digest is searched
    // for in the log.
    digest.erase(digest.find_last_not_of("\n") + 1);
    EXPECT_NE(log.find(digest), std::string::npos) << digest;
}

TEST_F(HttpClientTest, HostileRepliesFailAndDeliverNoBody)
{
    // Short time-outs let the stalled reply fail quickly instead of holding up the test.
    client_->SetTimeouts(1000, 1000);
    const struct {
        const char* fault;
        ResultCode result;
    } cases[] = {
        {"close-mid-body", -4},
        {"stall-body", -1},
        {"huge-length", -5},
        {"chunk-huge", -1},
        {"chunk-bad", -1},
        {"chunk-negative", -1},
        {"gzip-truncated", -1},
    };
    for (const auto& item : cases) {
        const auto query = Query(server_.Url(std::string("/fault/") + item.fault));
        EXPECT_EQ(client_->Execute(query.get()), item.result) << item.fault;
        EXPECT_EQ(query->GetResult(), item.result) << item.fault;
        // The message names POST data although the failure is in reading the reply's body. The
        // number in brackets is the result code, so a reply cut off in the middle gives "(-4)".
        EXPECT_EQ(Error(query.get()), "Cannot read POST data (" + std::to_string(item.result) + ")") << item.fault;
        EXPECT_FALSE(HasBody(query.get())) << item.fault;
    }
    // The server takes a while to make 100 MiB of zeros into gzip: only the inflate cap is tested.
    client_->SetTimeouts(1000, 30'000);
    const auto bomb = Query(server_.Url("/fault/gzip-bomb"));
    EXPECT_EQ(client_->Execute(bomb.get()), Result::Failed);
    EXPECT_EQ(Error(bomb.get()), "Cannot read POST data (-1)");
    EXPECT_FALSE(HasBody(bomb.get()));

    // An extension after the chunk size is legal, so unlike the faults above this reply must be
    // delivered whole.
    const auto extension = Query(server_.Url("/fault/chunk-ext"));
    EXPECT_EQ(client_->Execute(extension.get()), 0);
    EXPECT_EQ(Body(extension.get()), std::string(26, 'y'));
}

TEST_F(HttpClientTest, InterimAnswersAreSkippedForTheFinalOneAndASwitchFails)
{
    // A 100 or 103 is passed over until the real answer arrives. A 101 is not: it stays as the
    // status and the exchange fails, since the client has no other protocol to go on with.
    const struct {
        const char* reply;
        ResultCode result;
        uint32_t status;
    } cases[] = {
        {"continue", 0, 200},
        // A 103 with fields of its own, then a 102: neither the fields nor the status stay.
        {"early-hints", 0, 200},
        {"switching", Result::Failed, 101},
    };
    for (const auto& item : cases) {
        const std::string path = std::string("/interim/") + item.reply;
        const auto query = Query(server_.Url(path));
        EXPECT_EQ(client_->Execute(query.get()), item.result) << item.reply;
        EXPECT_EQ(Status(query.get()), item.status) << item.reply;
        QuellarPtr<HttpResponseInterface> response;
        query->GetResponse(response);
        // The Link field belongs to the interim answer, so it must not show up among the fields of
        // the final one.
        EXPECT_EQ(Value(HeaderOf(response.get()).get(), u"Link"), "<null>") << item.reply;
        if (item.result < 0) {
            EXPECT_EQ(Error(query.get()), "Cannot read response (-1)");
            EXPECT_FALSE(HasBody(query.get()));
        } else {
            EXPECT_EQ(Body(query.get()), server_.Curl({}, path)) << item.reply;
            // The literal keeps the comparison with curl from passing when both bodies are empty.
            EXPECT_EQ(Body(query.get()), "arrived") << item.reply;
        }
    }
}

TEST_F(HttpClientTest, FrozenClientFailsEveryExchange)
{
    client_->Freeze();
    const auto query = Query(server_.Url("/bytes/1"));
    EXPECT_EQ(client_->Execute(query.get()), Result::Failed);
    EXPECT_EQ(Error(query.get()), "Frozen");
    // A frozen client fails before it opens a connection, so the server sees nothing at all.
    EXPECT_EQ(LogNumber("connections"), 0);
}

TEST(ResolveReference, FollowsTheExamplesOfRfc3986)
{
    // References resolve against the folder "/b/c/"; the last segment "d;p" stays only when the
    // reference has no path of its own. "../../g" removes "c" and "b" and gives "/g", and further
    // ".." at the root are dropped. Dots after a "?" or "#" are plain text and stay.
    const char16_t* const base = u"http://a/b/c/d;p?q";
    const struct {
        const char16_t* reference;
        const char16_t* target;
    } cases[] = {
        // Normal examples.
        {u"g:h", u"g:h"}, {u"g", u"http://a/b/c/g"}, {u"./g", u"http://a/b/c/g"}, {u"g/", u"http://a/b/c/g/"},
        {u"/g", u"http://a/g"}, {u"//g", u"http://g"}, {u"?y", u"http://a/b/c/d;p?y"},
        {u"g?y", u"http://a/b/c/g?y"}, {u"#s", u"http://a/b/c/d;p?q#s"}, {u"g#s", u"http://a/b/c/g#s"},
        {u"g?y#s", u"http://a/b/c/g?y#s"}, {u";x", u"http://a/b/c/;x"}, {u"g;x", u"http://a/b/c/g;x"},
        {u"g;x?y#s", u"http://a/b/c/g;x?y#s"}, {u"", u"http://a/b/c/d;p?q"}, {u".", u"http://a/b/c/"},
        {u"./", u"http://a/b/c/"}, {u"..", u"http://a/b/"}, {u"../", u"http://a/b/"}, {u"../g", u"http://a/b/g"},
        {u"../..", u"http://a/"}, {u"../../", u"http://a/"}, {u"../../g", u"http://a/g"},
        // Abnormal examples.
        {u"../../../g", u"http://a/g"}, {u"../../../../g", u"http://a/g"}, {u"/./g", u"http://a/g"},
        {u"/../g", u"http://a/g"}, {u"g.", u"http://a/b/c/g."}, {u".g", u"http://a/b/c/.g"},
        {u"g..", u"http://a/b/c/g.."}, {u"..g", u"http://a/b/c/..g"}, {u"./../g", u"http://a/b/g"},
        {u"./g/.", u"http://a/b/c/g/"}, {u"g/./h", u"http://a/b/c/g/h"}, {u"g/../h", u"http://a/b/c/h"},
        {u"g;x=1/./y", u"http://a/b/c/g;x=1/y"}, {u"g;x=1/../y", u"http://a/b/c/y"},
        {u"g?y/./x", u"http://a/b/c/g?y/./x"}, {u"g?y/../x", u"http://a/b/c/g?y/../x"},
        {u"g#s/./x", u"http://a/b/c/g#s/./x"}, {u"g#s/../x", u"http://a/b/c/g#s/../x"}, {u"http:g", u"http:g"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(EncodeUtf8(http::ResolveReference(base, item.reference)), EncodeUtf8(item.target)) << EncodeUtf8(item.reference);

    // Cases shaped like redirect locations. A base without a path still needs a slash before the
    // reference, so "c" becomes "/c". In the last case "//g:82/u" keeps only the base's scheme and
    // replaces host, port, path and query.
    const struct {
        const char16_t* base;
        const char16_t* reference;
        const char16_t* target;
    } redirects[] = {
        {u"http://h:8080/a/b", u"/next", u"http://h:8080/next"},
        {u"http://h", u"/next", u"http://h/next"},
        {u"http://h", u"c", u"http://h/c"},
        {u"http://h/a/b", u"c", u"http://h/a/c"},
        // A URL in the query does not make the reference absolute.
        {u"http://h/a", u"/go?to=http://x/y", u"http://h/go?to=http://x/y"},
        {u"httpt://h:81/s/t?q=1", u"//g:82/u", u"httpt://g:82/u"},
    };
    for (const auto& item : redirects)
        EXPECT_EQ(EncodeUtf8(http::ResolveReference(item.base, item.reference)), EncodeUtf8(item.target)) << EncodeUtf8(item.reference);
}

TEST(ChunkSizeLine, ReadsTheDigitsBeforeAnExtension)
{
    // Spaces and tabs after the digits are accepted, a sign or a missing digit is not. The largest
    // size taken is 7fffffff, so 80000000 fails by one, and the line of eighteen digits must be
    // refused, not wrapped round to a small number.
    const struct {
        const char* line;
        ResultCode result;
        int64_t size;
    } cases[] = {
        {"1a;name=cafe", 0, 0x1a}, {"1A", 0, 0x1a}, {"0", 0, 0}, {"ff \t", 0, 255}, {"7fffffff", 0, 0x7fffffff},
        {"80000000", -1, 0}, {"", -1, 0}, {"-10", -1, 0}, {";1", -1, 0}, {"1g", -1, 0}, {"ffffffffffffffffff", -1, 0},
    };
    for (const auto& item : cases) {
        // Starts at a value that no case expects, so a success that stores nothing is noticed.
        int64_t size = -7;
        EXPECT_EQ(http::ParseChunkSizeLine(item.line, &size), item.result) << item.line;
        // The size is compared on success only; after a failure its content is not something to
        // rely on.
        if (item.result == 0) {
            EXPECT_EQ(size, item.size) << item.line;
        }
    }
}

} // namespace
} // namespace quellar::testing
