/*
 * Checks how the HTTP driver chooses a transport, treats error replies, reads without waiting and
 * uploads. HttpFSTest works with real exchanges against a local server, replacing single classes
 * by an override where a test has to count or fake them. HttpFSFakeClientTest puts a fake client
 * under the driver, so a test plays the sender itself: open a reader, take the submitted query,
 * fill in result and body, then call Finish to report it. The fake stream and the query counter
 * keep their records in static members, which TearDown resets for the next test.
 */
#include "kernel/fs/FileSystemInterface.h"
#include "net/fs/HttpAsyncReader.h"
#include "net/fs/HttpFS.h"
#include "net/interfaces/HttpReplyStatusInterface.h"
#include "net/interfaces/HttpSeekStreamInterface.h"
#include "net/http/HttpClientQuery.h"
#include "net/interfaces/HttpClientSessionInterface.h"
#include "tests/net/HttpFSFakes.h"
#include "tests/net/HttpTestSupport.h"
#include "tests/support/VirtualSlot.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

namespace quellar::testing {
namespace {

// The string lives as long as the returned pointer. Text(x).get() inside a call is valid until
// that call's full expression ends, so the raw pointer must not be stored.
UStringPtr Text(std::string_view text)
{
    UStringPtr out;
    const std::u16string wide = Utf16(text);
    UString::Create(out, wide.c_str(), static_cast<int32_t>(wide.size()));
    return out;
}

// Collects the rest of the stream from its current position. On a reader that does not wait, this
// also waits for the reply. `result` receives the code of ReadAll, which tells an empty body from
// a failed one.
std::string ReadAllOf(InterfaceView* stream, ResultCode* result = nullptr)
{
    const QuellarPtr<DataBufferInterface> buffer = Create<DataBufferInterface>();
    const ResultCode read = buffer ? buffer->ReadAll(stream) : Result::Failed;
    if (result)
        *result = read;
    return BytesOf(buffer.get());
}

// Counts the queries made, while they stay the real class.
struct CountingQuery {
    // Has the shape of a class factory, so an override can call it in place of the normal one. The
    // object it returns is the real query, and the exchange still takes place.
    static ClassInfoInterface* Make()
    {
        ++made;
        return MakeObject<HttpClientQuery>();
    }
    // Static because the factory is a plain function without an object to count in.
    static inline std::atomic<int> made{0};
};

class HttpFSTest : public HttpFixture {
protected:
    // These statics outlive the fixture: a failing openResult left behind would break the
    // seek-stream opens of the next test that uses the fake.
    void TearDown() override
    {
        FakeSeekStream::opens.clear();
        FakeSeekStream::openResult = Result::Ok;
        CountingQuery::made = 0;
        HttpFixture::TearDown();
    }

    // Repeated calls give the same shared object while a reference to it is held, so a test may
    // ask again instead of passing the driver around.
    static QuellarPtr<FileSystemDriverInterface> Driver()
    {
        return Create<FileSystemDriverInterface>(FileSystemDriverInterface::kId, 4);
    }

    // Asks the driver directly, without the file system choosing one, so a null stream is this
    // driver's own answer. The result code is dropped.
    static QuellarPtr<ReadStreamInterface> DriverOpen(FileSystemDriverInterface* driver, const std::string& url,
        int32_t mode)
    {
        QuellarPtr<ReadStreamInterface> out;
        if (const QuellarPtr<FileOpenInterface> opener = QueryAs<FileOpenInterface>(driver))
            opener->Open(out, Text(url).get(), mode);
        return out;
    }

    // Takes the raw string and not a std::string, so that a test can pass a null URL.
    static QuellarPtr<WriteStreamInterface> DriverCreate(FileSystemDriverInterface* driver, const QuellarUString* url)
    {
        QuellarPtr<WriteStreamInterface> out;
        if (const QuellarPtr<FileCreateInterface> creator = QueryAs<FileCreateInterface>(driver))
            creator->Create(out, url, 3);
        return out;
    }

    // Goes through the file system, which picks the driver by the URL. The file system object is
    // released on return, and the stream has to remain usable without it.
    static QuellarPtr<ReadStreamInterface> Open(const std::string& url, int32_t mode)
    {
        const QuellarPtr<FileSystemInterface> files = Create<FileSystemInterface>();
        QuellarPtr<ReadStreamInterface> out;
        if (files)
            files->Open(out, Text(url).get(), mode);
        return out;
    }

    // Null when the driver does not offer the session view.
    static QuellarPtr<HttpClientInterface> DriverClient()
    {
        const QuellarPtr<HttpClientSessionInterface> session = QueryAs<HttpClientSessionInterface>(Driver());
        QuellarPtr<HttpClientInterface> client;
        if (session)
            session->GetHttpClient(client);
        return client;
    }

    // Runs only in tests that start it with QUELLAR_START_TEST_SERVER.
    TestServer server_;
};

// The driver with a fake client, reached the way the file system reaches it.
class HttpFSFakeClientTest : public HttpFSTest {
protected:
    // The override must be in place before the driver is asked for, so that the client the driver
    // obtains is the fake one.
    void SetUp() override
    {
        HttpFSTest::SetUp();
        fakeClient_.emplace(HttpClientInterface::kId, 0, &MakeObject<FakeHttpClient>);
        driver_ = Driver();
        ASSERT_TRUE(driver_);
        // The cast is valid only because of the override above. The pointer returned by
        // DriverClient ends with this statement, so client_ owns nothing and relies on driver_ to
        // keep the client alive.
        client_ = static_cast<FakeHttpClient*>(DriverClient().get());
        ASSERT_TRUE(client_);
    }

    // Undoes SetUp in reverse: the driver goes while the override still stands, and the override
    // goes before the base fixture is torn down. client_ must not be used after the first line.
    void TearDown() override
    {
        driver_ = nullptr;
        fakeClient_.reset();
        HttpFSTest::TearDown();
    }

    // The fake client sends nothing, so no one has to listen at this address. The returned reader
    // has a submitted query that stays open until the test calls Finish or cancels it.
    QuellarPtr<ReadStreamInterface> OpenAsync(const char* url = "http://127.0.0.1:9/a")
    {
        return DriverOpen(driver_.get(), url, HttpFS::kNoWait);
    }

    // Optional, so that it can begin after the base SetUp and end before the base TearDown. A
    // plain member would span both.
    std::optional<ScopedClassOverride> fakeClient_;
    QuellarPtr<FileSystemDriverInterface> driver_;
    FakeHttpClient* client_ = nullptr;
};

TEST_F(HttpFSTest, AcceptsTheHttpSchemesExactly)
{
    const QuellarPtr<FileSystemDriverInterface> driver = Driver();
    ASSERT_TRUE(driver);
    const struct {
        const char* url;
        ResultCode expected;
    } cases[] = {
        {"http://", 0}, {"httpo://", 0}, {"httpu://", 0}, {"httpudp://", 0}, {"httpt://", 0},
        {"http://127.0.0.1/a", 0}, {"https://x", -24}, {"HTTP://x", -24}, {"httpx://x", -24},
        {"http:/x", -24}, {"", -24}, {"file:///tmp/x", -24},
    };
    for (const auto& item : cases)
        EXPECT_EQ(driver->Accepts(Text(item.url).get()), item.expected) << item.url;
    EXPECT_EQ(driver->Accepts(nullptr), Result::InvalidArgument);
}

TEST_F(HttpFSTest, IsOneSharedDriverWithItsViews)
{
    const QuellarPtr<FileSystemDriverInterface> first = Driver();
    ASSERT_TRUE(first);
    // `first` keeps its object alive during the comparison, so a second driver could not pass by
    // being created at the same address.
    EXPECT_EQ(first.get(), Driver().get());
    EXPECT_EQ(std::string(QueryAs<ClassInfoInterface>(first)->GetClassName()), "HttpFS");
    for (const InterfaceId id : {InterfaceId(93), InterfaceId(100), InterfaceId(176), kSharedInstanceId})
        EXPECT_NE(first->QueryInterface(id), nullptr) << id;
    EXPECT_TRUE(DriverClient());
}

// Pins the position of virtual methods, so moving a declaration fails here. Counting from 0 in the
// order the fake client overrides them, Destroy is 0, QueryInterface 1, Get 2 and Execute 3, which
// gives SubmitAsync 4, CancelAsync 7 and SetKeepAlive 9.
TEST(HttpFSSlotsTest, DriverAndStreamViews)
{
    ExpectSlots({
        Slot("Accepts", &FileSystemDriverInterface::Accepts, 2),
        Slot("Open", &FileOpenInterface::Open, 2),
        Slot("Create", &FileCreateInterface::Create, 2),
        Slot("GetHttpClient", &HttpClientSessionInterface::GetHttpClient, 2),
        Slot("SubmitAsync", &HttpClientInterface::SubmitAsync, 4),
        Slot("CancelAsync", &HttpClientInterface::CancelAsync, 7),
        Slot("SetKeepAlive", &HttpClientInterface::SetKeepAlive, 9),
    });
}

// Each row tells the two routes apart by their traces: a query made, or an open recorded by the
// fake seek stream. The "https" row must leave neither. The "httpt" row also shows that kNoWait
// reaches the seek stream as a defer argument of 1, where mode 0 gives 0.
TEST_F(HttpFSTest, RoutesEachSchemeToTheQueryOrTheSeekStream)
{
    QUELLAR_START_TEST_SERVER(server_);
    // Both overrides last until the end of the test and must exist before the first open. The
    // queries stay real and need the server, while the seek streams never connect.
    ScopedClassOverride queries(HttpClientQueryInterface::kId, 0, &CountingQuery::Make);
    ScopedClassOverride seekStreams(HttpSeekStreamInterface::kId, 0, &MakeObject<FakeSeekStream>);
    const std::string hostPort = "127.0.0.1:" + std::to_string(server_.port());
    const struct {
        std::string url;
        int32_t mode;
        int queries;
        int32_t seekDefer; // -1: no seek-stream open
        bool stream;
    } cases[] = {
        {"http://" + hostPort + "/bytes/10", 0, 1, -1, true},
        // Over reliable UDP or not, a missing page under mode bit 2 is null.
        {"httpudp://" + hostPort + "/status/404", HttpFS::kOnlySuccess, 1, -1, false},
        {"httpo://" + hostPort + "/o", 0, 0, 0, true},
        {"httpu://" + hostPort + "/u", 0, 0, 0, true},
        {"httpt://" + hostPort + "/t", HttpFS::kNoWait, 0, 1, true},
        {"https://" + hostPort + "/s", 0, 0, -1, false},
    };
    const QuellarPtr<FileSystemDriverInterface> driver = Driver();
    for (const auto& item : cases) {
        // Both records are static and would otherwise add up over the rows.
        CountingQuery::made = 0;
        FakeSeekStream::opens.clear();
        const QuellarPtr<ReadStreamInterface> stream = DriverOpen(driver.get(), item.url, item.mode);
        EXPECT_EQ(stream != nullptr, item.stream) << item.url;
        EXPECT_EQ(CountingQuery::made.load(), item.queries) << item.url;
        // An ASSERT, because the checks below index opens[0].
        ASSERT_EQ(FakeSeekStream::opens.size(), item.seekDefer < 0 ? 0u : 1u) << item.url;
        if (item.seekDefer >= 0) {
            EXPECT_EQ(FakeSeekStream::opens[0].url, Utf16(item.url));
            EXPECT_FALSE(FakeSeekStream::opens[0].header);
            EXPECT_EQ(FakeSeekStream::opens[0].defer, item.seekDefer);
        }
    }
}

TEST_F(HttpFSTest, AFailedSeekStreamOpenIsNullOnlyUnderModeBitTwo)
{
    ScopedClassOverride seekStreams(HttpSeekStreamInterface::kId, 0, &MakeObject<FakeSeekStream>);
    // Set through the static member, since the driver creates the stream itself and the test has
    // no object to configure beforehand.
    FakeSeekStream::openResult = -64;
    const QuellarPtr<FileSystemDriverInterface> driver = Driver();
    EXPECT_FALSE(DriverOpen(driver.get(), "httpt://127.0.0.1:9/missing", HttpFS::kOnlySuccess));
    // Without the mode bit the failed stream is still handed over, and the caller learns of the
    // failure from the first read.
    const QuellarPtr<ReadStreamInterface> stream = DriverOpen(driver.get(), "httpt://127.0.0.1:9/missing", 0);
    ASSERT_TRUE(stream);
    int32_t count = 7;
    EXPECT_LT(stream->Read(nullptr, 10, &count), 0);
}

// The same 404 is null under kOnlySuccess and a readable page under mode 0. The rule concerns the
// status only: an exchange that fails gives null under mode 0 too.
TEST_F(HttpFSTest, ModeBitTwoDropsErrorPagesAndKeepsSuccesses)
{
    QUELLAR_START_TEST_SERVER(server_);
    EXPECT_FALSE(Open(server_.Url("/status/404"), HttpFS::kOnlySuccess));
    EXPECT_EQ(ReadAllOf(Open(server_.Url("/status/404"), 0).get()), "status page");
    const std::string bytes = ReadAllOf(Open(server_.Url("/bytes/70000"), HttpFS::kOnlySuccess).get());
    HelperProcess curl;
    ASSERT_TRUE(curl.Start({"curl", "-s", "--max-time", "20", server_.Url("/bytes/70000")}));
    EXPECT_EQ(bytes, curl.ReadAll(20'000));
    // The comparison alone would also hold for two empty strings, so the size is checked as well.
    EXPECT_EQ(bytes.size(), 70000u);
    // A failed exchange and an unparsable URL give nothing; "https" is nobody's, NativeFS included.
    EXPECT_FALSE(Open(server_.Url("/fault/close-mid-body"), 0));
    // The driver accepts this URL by its scheme, so the failure comes from the open and not from
    // the choice of a driver.
    EXPECT_FALSE(Open("http://", 0));
    EXPECT_FALSE(Open("https://127.0.0.1:" + std::to_string(server_.port()) + "/bytes/10", 0));
}

// The reader that does not wait hands over an error page like any body; its caller still learns
// the status from it once the reply came.
TEST_F(HttpFSTest, TheAsyncReaderTellsTheStatusOfItsReply)
{
    QUELLAR_START_TEST_SERVER(server_);
    for (const auto& [path, status] : {std::pair {"/status/404", 404u}, std::pair {"/bytes/10", 200u}}) {
        const QuellarPtr<ReadStreamInterface> reader = Open(server_.Url(path), HttpFS::kNoWait);
        const auto reply = QueryAs<HttpReplyStatusInterface>(reader);
        ASSERT_TRUE(reply) << path;
        // Reading to the end makes sure the reply has come before the status is asked for.
        ReadAllOf(reader.get());
        EXPECT_EQ(reply->GetReplyStatus(), status) << path;
    }
    // The status is the reply head's, also when the body that followed was cut.
    const QuellarPtr<ReadStreamInterface> cut = Open(server_.Url("/fault/close-mid-body"), HttpFS::kNoWait);
    ReadAllOf(cut.get());
    EXPECT_EQ(QueryAs<HttpReplyStatusInterface>(cut)->GetReplyStatus(), 200u);
    // Nothing is expected to listen here, so no reply head arrives and the status stays 0, which
    // no real reply carries.
    const QuellarPtr<ReadStreamInterface> refused = Open("http://127.0.0.1:1/nobody", HttpFS::kNoWait);
    ReadAllOf(refused.get());
    EXPECT_EQ(QueryAs<HttpReplyStatusInterface>(refused)->GetReplyStatus(), 0u) << "no reply came";
}

TEST_F(HttpFSTest, SeekStreamSchemesReadThroughTheFileSystem)
{
    QUELLAR_START_TEST_SERVER(server_);
    const std::string base = "httpt://127.0.0.1:" + std::to_string(server_.port());
    HelperProcess curl;
    ASSERT_TRUE(curl.Start({"curl", "-s", "--max-time", "20", server_.Url("/seek/file/70000")}));
    const std::string expected = curl.ReadAll(20'000);
    // Guards the reference: a failed curl run must not pass as the expected content.
    ASSERT_EQ(expected.size(), 70000u);
    ResultCode result = Result::Failed;
    EXPECT_EQ(ReadAllOf(Open(base + "/seek/file/70000", HttpFS::kOnlySuccess).get(), &result), expected);
    EXPECT_EQ(result, 0);

    // Without waiting, the stream connects when its deferred open is carried out.
    const QuellarPtr<ReadStreamInterface> deferred = Open(base + "/seek/file/70000", HttpFS::kNoWait);
    const QuellarPtr<DeferredOpenInterface> later = QueryAs<DeferredOpenInterface>(deferred);
    ASSERT_TRUE(later);
    // Must come before the read, because the open under kNoWait has only noted the URL so far.
    EXPECT_EQ(later->OpenDeferred(), 0);
    EXPECT_EQ(ReadAllOf(deferred.get()), expected);

    EXPECT_FALSE(Open(base + "/status/404", HttpFS::kOnlySuccess));
    // Under mode 0 the 404 gives a stream whose reads fail. This differs from the "http" scheme,
    // where the same mode hands out the text of the error page.
    const QuellarPtr<ReadStreamInterface> failed = Open(base + "/status/404", 0);
    ASSERT_TRUE(failed);
    EXPECT_EQ(ReadAllOf(failed.get(), &result), "");
    EXPECT_LT(result, 0);
}

TEST_F(HttpFSTest, ABodyCutShortGivesNoDocumentThroughEveryScheme)
{
    QUELLAR_START_TEST_SERVER(server_);
    // A length of 100 with 40 bytes sent, and a chunk of 1000 with 500 sent.
    for (const char* fault : {"/fault/close-mid-body", "/fault/chunk-cut"}) {
        EXPECT_FALSE(Open(server_.Url(fault), 0)) << fault;
        // Starts at Ok, so the expected failure has to come from the read. The "http" open above
        // collects the body first and can answer null, whereas here the cut shows only while
        // reading.
        ResultCode result = Result::Ok;
        ReadAllOf(Open("httpt://127.0.0.1:" + std::to_string(server_.port()) + fault, HttpFS::kOnlySuccess).get(),
            &result);
        EXPECT_EQ(result, Result::Failed) << fault;
    }
}

TEST_F(HttpFSTest, MoveDownloadsIntoANativeFileAndLeavesTheResource)
{
    QUELLAR_START_TEST_SERVER(server_);
    char pattern[] = "/tmp/quellar-httpfs-XXXXXX";
    // mkdtemp replaces the X characters in place, so `pattern` has to be a writable array and
    // holds the directory's name from here on.
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string target = std::string(pattern) + "/copy.bin";
    const QuellarPtr<FileSystemInterface> files = Create<FileSystemInterface>();
    EXPECT_EQ(files->Move(Text(server_.Url("/bytes/70000")).get(), Text(target).get()), 0);
    std::ifstream copied(target, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
    HelperProcess curl;
    // Fetched after the move, so it gives the reference bytes and also shows that the resource is
    // still on the server.
    ASSERT_TRUE(curl.Start({"curl", "-s", "--max-time", "20", server_.Url("/bytes/70000")}));
    EXPECT_EQ(bytes, curl.ReadAll(20'000));
    std::filesystem::remove_all(pattern);
}

TEST_F(HttpFSTest, ASessionCookieSetThroughTheDriverGoesWithTheNextDownload)
{
    QUELLAR_START_TEST_SERVER(server_);
    // As the login finds it: the file system's driver for an HTTP URL, then its view 176.
    const QuellarPtr<FileSystemInterface> files = Create<FileSystemInterface>();
    ASSERT_TRUE(files);
    QuellarPtr<FileSystemDriverInterface> driver;
    files->FindDriver(driver, Text(server_.Url("/echo")).get());
    const QuellarPtr<HttpClientSessionInterface> session = QueryAs<HttpClientSessionInterface>(driver);
    ASSERT_TRUE(session);
    QuellarPtr<HttpClientInterface> client;
    ASSERT_TRUE(session->GetHttpClient(client));
    const std::u16string hostKey = Utf16("127.0.0.1:" + std::to_string(server_.port()));
    EXPECT_EQ(client->SetCookie(hostKey.c_str(), u"session", u"s3cr3t"), 0);
    // The test drops its own handles first, so the cookie has to be in the client that the next
    // open reaches by itself.
    client = nullptr;
    driver = nullptr;

    const std::string echoed = ReadAllOf(Open(server_.Url("/echo"), HttpFS::kOnlySuccess).get());
    EXPECT_NE(echoed.find("[\"Cookie\", \"session=s3cr3t; \"]"), std::string::npos) << echoed;
    // The whole list is compared, so a second Cookie header would fail too. The value keeps the ";
    // " after the pair.
    EXPECT_EQ(server_.RecordedHeader("Cookie"), std::vector<std::string>({"session=s3cr3t; "}));
}

// No reader is opened here: the settings must already be made when the driver hands out its
// client. The fake's fields start at 0, so each expected value proves that a call was made.
TEST_F(HttpFSFakeClientTest, TheDriverKeepsConnectionsAndGivesTheSenderTwoWorkers)
{
    EXPECT_EQ(client_->keepAlive, 1);
    EXPECT_EQ(client_->keepAliveIdleMs, -1);
    EXPECT_EQ(client_->senderWorkers, 2);
    EXPECT_EQ(client_->senderMaximum, -1);
}

// Every row first reads before the reply, which gives PartialRead and an unknown size, and then
// again after Finish. A missing and an empty body both end the data at once with -4, but their
// sizes differ, -1 against 0. The failed row shows that its code wins over a body that is present.
TEST_F(HttpFSFakeClientTest, AsyncReaderAnswersWhatTheFinishedQueryHolds)
{
    const struct {
        const char* name;
        ResultCode result;
        const char* body; // null: the reply has no body stream
        ResultCode firstRead;
        int32_t firstCount;
        int64_t size;
    } cases[] = {
        {"body", 0, "hello", 0, 5, 5},
        {"no body", 0, nullptr, -4, 0, -1},
        {"empty body", 0, "", -4, 0, 0},
        {"failed", -62, "error page", -62, 0, -1},
    };
    for (const auto& item : cases) {
        const QuellarPtr<ReadStreamInterface> reader = OpenAsync();
        ASSERT_TRUE(reader) << item.name;
        const QuellarPtr<SeekableStreamInterface> seekable = QueryAs<SeekableStreamInterface>(reader);
        ASSERT_TRUE(seekable);
        char buffer[16] = {};
        int32_t count = 99;
        EXPECT_EQ(reader->Read(buffer, sizeof buffer, &count), Result::PartialRead) << item.name;
        EXPECT_EQ(count, 0);
        EXPECT_EQ(seekable->GetSize(), -1);
        EXPECT_EQ(seekable->GetPosition(), -1);

        // SubmitAsync overwrites the stored query, so this is the one of the reader opened in this
        // row.
        const QuellarPtr<HttpClientQueryInterface> query = client_->Submitted();
        ASSERT_TRUE(query);
        query->SetResult(item.result);
        if (item.body)
            query->SetBody(HttpFixture::Buffer(item.body).get());
        // Result and body have to be set before this call, since it tells the reader that the
        // query is done.
        client_->Finish();
        count = 99;
        EXPECT_EQ(reader->Read(buffer, sizeof buffer, &count), item.firstRead) << item.name;
        EXPECT_EQ(count, item.firstCount) << item.name;
        EXPECT_EQ(seekable->GetSize(), item.size) << item.name;
        if (item.firstRead == 0) {
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), item.body);
        }
    }
    // One submission for each of the four rows, and none through the blocking Execute.
    EXPECT_EQ(client_->submitted.load(), 4);
    EXPECT_EQ(client_->executed.load(), 0);
}

// Finish is never called here, so a reader that ignored the code returned by SubmitAsync would go
// on answering PartialRead, and ReadAll would wait for a report that cannot come.
TEST_F(HttpFSFakeClientTest, ARefusedSubmissionFailsTheReadsInsteadOfWaitingForEver)
{
    client_->submitResult = Result::NotImplemented;
    const QuellarPtr<ReadStreamInterface> reader = OpenAsync();
    ASSERT_TRUE(reader);
    int32_t count = 5;
    EXPECT_EQ(reader->Read(nullptr, 10, &count), Result::NotImplemented);
    EXPECT_EQ(count, 0);
    ResultCode result = Result::Ok;
    EXPECT_EQ(ReadAllOf(reader.get(), &result), "");
    EXPECT_EQ(result, Result::NotImplemented);
}

TEST_F(HttpFSFakeClientTest, SeekWaitsTenSecondsForTheReplyThenTimesOut)
{
    // The reader's own pointer is gone after this statement, so the seekable view alone keeps the
    // object alive.
    const QuellarPtr<SeekableStreamInterface> stalled = QueryAs<SeekableStreamInterface>(OpenAsync());
    ASSERT_TRUE(stalled);
    std::atomic<bool> returned{false};
    const uint32_t start = clock.Ticks();
    // Seek measures its limit on the manual clock, which moves only here. At 500 ms a step, 10 s
    // take 20 steps, or some 40 ms of real time.
    std::thread mover([&] {
        while (!returned.load()) {
            clock.Advance(500);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const ResultCode result = stalled->Seek(3);
    returned = true;
    // Joined before the checks, so the clock stands still when it is read. It may have run past
    // the limit, hence "at least" 10'000.
    mover.join();
    EXPECT_EQ(result, Result::TimedOut);
    EXPECT_GE(clock.Ticks() - start, 10'000u);

    // Once the reply is there, Seek moves in its body.
    const QuellarPtr<ReadStreamInterface> reader = OpenAsync();
    // The stalled reader is still alive, but the fake keeps only the latest query, which belongs
    // to the second reader.
    const QuellarPtr<HttpClientQueryInterface> query = client_->Submitted();
    query->SetResult(0);
    query->SetBody(HttpFixture::Buffer("0123456789").get());
    client_->Finish();
    const QuellarPtr<SeekableStreamInterface> seekable = QueryAs<SeekableStreamInterface>(reader);
    EXPECT_EQ(seekable->Seek(6), 0);
    EXPECT_EQ(seekable->GetPosition(), 6);
    // Collecting starts at the position set by Seek, so the first six of the ten bytes are left
    // out.
    EXPECT_EQ(ReadAllOf(reader.get()), "6789");
}

TEST_F(HttpFSFakeClientTest, CancelAndReleaseDropTheRunningQuery)
{
    const QuellarPtr<ReadStreamInterface> reader = OpenAsync();
    // This extra reference lets the test look at the query after the client has forgotten it.
    const QuellarPtr<HttpClientQueryInterface> query = client_->Submitted();
    const QuellarPtr<CancelInterface> cancel = QueryAs<CancelInterface>(reader);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->Cancel(), 0);
    EXPECT_EQ(client_->cancelled.load(), 1);
    // An error, never the end of data: a copy loop would take the cancelled transfer as whole.
    EXPECT_EQ(query->GetResult(), Result::Failed);
    int32_t count = 3;
    EXPECT_EQ(reader->Read(nullptr, 10, &count), Result::Failed);
    EXPECT_EQ(count, 0);
    // A second Cancel succeeds but must not reach the client again, so the count stays at 1.
    EXPECT_EQ(cancel->Cancel(), 0);
    EXPECT_EQ(client_->cancelled.load(), 1);

    QuellarPtr<ReadStreamInterface> running = OpenAsync();
    // Releasing a reader with an open query cancels it like Cancel does, and the fake then holds
    // no query.
    running = nullptr;
    EXPECT_EQ(client_->cancelled.load(), 2);
    EXPECT_FALSE(client_->Submitted());
}

TEST_F(HttpFSFakeClientTest, CancellingWhileTheSenderReportsDoesNotDeadlock)
{
    // The sender reports the query, under the job's lock, at the moment of the cancel. A reader
    // that called CancelAsync while holding its own lock would block that report.
    client_->reportWhileCancelling = true;
    const QuellarPtr<ReadStreamInterface> cancelled = OpenAsync();
    EXPECT_EQ(QueryAs<CancelInterface>(cancelled)->Cancel(), 0);
    QuellarPtr<ReadStreamInterface> released = OpenAsync();
    released = nullptr;
    // Two reports, one for the explicit cancel and one for the release. Each had five seconds to
    // finish, and a late one would count in reportsLate.
    EXPECT_EQ(client_->reports.load(), 2);
    EXPECT_EQ(client_->reportsLate.load(), 0);
}

TEST_F(HttpFSFakeClientTest, ReadAllWaitsForTheReplyAndCollectsTheBody)
{
    const QuellarPtr<ReadStreamInterface> reader = OpenAsync();
    const QuellarPtr<HttpClientQueryInterface> query = client_->Submitted();
    std::string body(300'000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 31 >> 4);
    query->SetResult(0);
    query->SetBody(HttpFixture::Buffer(body).get());
    // The query is filled in before the thread starts, so the report may come before or during the
    // wait in ReadAll, and the outcome must be the same.
    std::thread sender([this] { client_->Finish(); });
    ResultCode result = Result::Failed;
    EXPECT_EQ(ReadAllOf(reader.get(), &result), body);
    EXPECT_EQ(result, 0);
    sender.join();
}

// The name parameter of the URL selects the form: without it the type is application/octet-stream,
// "text/plain" becomes the type itself, and "file" gives a multipart form with a field of that
// name. The fake runs nothing, so the body is built here from the submitted query.
TEST_F(HttpFSFakeClientTest, UploadIsOneRawPostOfTheBytesWritten)
{
    const struct {
        const char* url;
        const char* contentType; // null: a multipart form
    } cases[] = {
        {"http://127.0.0.1:9/up", "application/octet-stream"},
        {"http://127.0.0.1:9/up?name=text/plain", "text/plain"},
        {"http://127.0.0.1:9/up?name=file", nullptr},
    };
    for (const auto& item : cases) {
        QuellarPtr<WriteStreamInterface> writer = DriverCreate(driver_.get(), Text(item.url).get());
        ASSERT_TRUE(writer) << item.url;
        EXPECT_EQ(writer->Write("abc", 3), 0);
        EXPECT_EQ(writer->Write("\0\xff", 2), 0);
        const int before = client_->submitted.load();
        // Writing alone must submit nothing. The upload leaves only when the writer is released.
        EXPECT_FALSE(client_->Submitted());
        writer = nullptr;
        EXPECT_EQ(client_->submitted.load(), before + 1);

        const QuellarPtr<HttpClientQueryInterface> query = client_->Submitted();
        ASSERT_TRUE(query);
        QuellarPtr<DataBufferInterface> body;
        ASSERT_EQ(query->BuildBody(body), 0);
        QuellarPtr<HttpRequestInterface> request;
        query->GetRequest(request);
        QuellarPtr<QuellarUString> method;
        EXPECT_EQ(Utf8(request->GetMethod(method)), "POST");
        const std::string type = Value(HeaderOf(request.get()).get(), u"Content-Type");
        if (item.contentType) {
            // The length is given because the bytes contain a zero: 3 from the first write and 2
            // from the second.
            EXPECT_EQ(BytesOf(body.get()), std::string("abc\0\xff", 5)) << item.url;
            EXPECT_EQ(type, item.contentType);
        } else {
            EXPECT_EQ(type.rfind("multipart/form-data", 0), 0u) << type;
            EXPECT_NE(BytesOf(body.get()).find("name=\"file\""), std::string::npos);
        }
        // Makes the fake forget this query, or the check for an empty Submitted would fail in the
        // next row.
        client_->CancelAsync(query.get());
    }
}

TEST_F(HttpFSFakeClientTest, CancelledOrRefusedUploadsSendNothing)
{
    QuellarPtr<WriteStreamInterface> writer = DriverCreate(driver_.get(), Text("http://127.0.0.1:9/up").get());
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->Write("abc", 3), 0);
    EXPECT_EQ(QueryAs<CancelInterface>(writer)->Cancel(), 0);
    EXPECT_EQ(writer->Write("abc", 3), Result::Failed);
    // Without the cancel this release would submit the three bytes written before it.
    writer = nullptr;
    EXPECT_EQ(client_->submitted.load(), 0);

    for (const char* url : {"https://x", "ftp://x/y", ""})
        EXPECT_FALSE(DriverCreate(driver_.get(), Text(url).get())) << url;
    EXPECT_FALSE(DriverCreate(driver_.get(), nullptr));
    const QuellarPtr<FileSystemInterface> files = Create<FileSystemInterface>();
    const QuellarPtr<FileCreateInterface> creator = QueryAs<FileCreateInterface>(files);
    ASSERT_TRUE(creator);
    EXPECT_TRUE(creator->Create(writer, Text("http://127.0.0.1:9/up").get(), 3));
    // Nothing was written, yet the release still submits a request. The count of 1 also confirms
    // that the cancelled and refused uploads above added none.
    writer = nullptr;
    EXPECT_EQ(client_->submitted.load(), 1);
}

} // namespace
} // namespace quellar::testing
