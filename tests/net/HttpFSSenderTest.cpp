/*
 * Drives the HTTP file system against a local test server, with real threads and sockets. SetUp
 * reaches the client the driver itself uses and shortens its timeouts, so later opens and uploads
 * run under them. The tests open readers that do not wait, or write an upload, and compare what
 * arrives with what curl or Python gives for the same resource or bytes. TearDown is a check as
 * well: the references to the client must fall back to the expected two, or a request has outlived
 * its reader.
 */
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/thread/GarbageCollector.h"
#include "net/fs/HttpFS.h"
#include "net/interfaces/HttpClientSessionInterface.h"
#include "tests/net/HttpTestSupport.h"

#include <chrono>
#include <regex>
#include <thread>

namespace quellar::testing {
namespace {

// The driver over the real client and its sender, against tests/net/httpd.py.
class HttpFSSenderTest : public HttpFixture {
protected:
    // A failed ASSERT here ends only this method. GoogleTest then skips the test body but still
    // runs TearDown, which therefore has to cope with a null client_.
    void SetUp() override
    {
        HttpFixture::SetUp();
        files_ = Create<FileSystemInterface>();
        ASSERT_TRUE(files_);
        QUELLAR_START_TEST_SERVER(server_);
        // Stalls are provoked below: nothing may wait for the default minute.
        const QuellarPtr<HttpClientSessionInterface> session =
            QueryAs<HttpClientSessionInterface>(Create<FileSystemDriverInterface>(FileSystemDriverInterface::kId, 4));
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->GetHttpClient(client_));
        client_->SetTimeouts(1000, 1000);
    }

    void TearDown() override
    {
        files_ = nullptr;
        // Requests still in flight (released readers, uploads) must end before the services do:
        // each job holds the client until the collector drops it.
        if (client_) {
            client_->CancelAllAsync();
            // Each round sleeps for at least 1 ms, so a job that is never dropped costs 20 s or
            // more and then fails the EXPECT below instead of hanging the run.
            for (int i = 0; i < 20'000 && client_->refBlock()->count.load() > kClientHolders; ++i) {
                services().Collector()->Collect();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(client_->refBlock()->count.load(), kClientHolders);
        }
        client_ = nullptr;
        HttpFixture::TearDown();
    }

    // The driver and this fixture.
    static constexpr int32_t kClientHolders = 2;

    static UStringPtr Text(const std::string& text)
    {
        UStringPtr out;
        const std::u16string wide = Utf16(text);
        UString::Create(out, wide.c_str(), static_cast<int32_t>(wide.size()));
        return out;
    }

    // The result code of the open is dropped, so a caller recognises a refused open by the null
    // stream.
    QuellarPtr<ReadStreamInterface> Open(const std::string& path, int32_t mode)
    {
        QuellarPtr<ReadStreamInterface> out;
        files_->Open(out, Text(server_.Url(path)).get(), mode);
        return out;
    }

    // A curl that cannot be started gives an empty string.
    std::string Curl(const std::string& path)
    {
        HelperProcess curl;
        return curl.Start({"curl", "-s", "--max-time", "20", server_.Url(path)}) ? curl.ReadAll(20'000) : std::string();
    }

    static std::string ReadAllOf(InterfaceView* stream, ResultCode* result = nullptr)
    {
        const QuellarPtr<DataBufferInterface> buffer = Create<DataBufferInterface>();
        const ResultCode read = buffer ? buffer->ReadAll(stream) : Result::Failed;
        if (result)
            *result = read;
        return BytesOf(buffer.get());
    }

    // The server's records of `path`, polled until `count` have arrived (the sender posts on its
    // own thread) or 20 s have passed.
    std::vector<std::string> RecordsOf(const std::string& path, size_t count)
    {
        // The lazy ".*?" stops at the first length field after the request line, so two requests
        // give two matches and not one long one.
        const std::regex request("\\{\"line\": \"[A-Z]+ " + path + " HTTP/1.1\".*?\"length\": \\d+\\}");
        std::vector<std::string> records;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Each pass parses the log again, so the matches of the previous pass must go or they
            // would be counted twice.
            records.clear();
            const std::string log = server_.Log();
            for (auto it = std::sregex_iterator(log.begin(), log.end(), request); it != std::sregex_iterator(); ++it)
                records.push_back(it->str());
            if (records.size() < count)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return records;
    }

    QuellarPtr<FileSystemInterface> files_;
    QuellarPtr<HttpClientInterface> client_;
    TestServer server_;
};

TEST_F(HttpFSSenderTest, AsyncReaderAnswersFourteenUntilTheReplyThenReadAllCollectsIt)
{
    const QuellarPtr<ReadStreamInterface> reader = Open("/fs/late/300/200000", HttpFS::kNoWait);
    ASSERT_TRUE(reader);
    char buffer[64];
    // Starts at 9, so the 0 expected below can only have been written by Read.
    int32_t count = 9;
    EXPECT_EQ(reader->Read(buffer, sizeof buffer, &count), Result::PartialRead);
    EXPECT_EQ(count, 0);
    ResultCode result = Result::Failed;
    const std::string body = ReadAllOf(reader.get(), &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(body.size(), 200000u);
    // The two paths differ only in their first number, which must not change the body.
    EXPECT_EQ(body, Curl("/fs/late/0/200000"));
}

TEST_F(HttpFSSenderTest, AsyncReaderReportsAMissingBodyAndAFailedExchange)
{
    // Read is asked only after the exchange has ended. Earlier it would answer PartialRead, and
    // the rows could not be told apart.
    const struct {
        const char* path;
        ResultCode read;
    } cases[] = {
        {"/empty/204", Result::EndOfData},
        {"/empty/0", Result::EndOfData},
        {"/fault/close-mid-body", Result::EndOfData},
        {"/fault/stall-body", Result::Failed},
    };
    for (const auto& item : cases) {
        const QuellarPtr<ReadStreamInterface> reader = Open(item.path, HttpFS::kNoWait);
        ASSERT_TRUE(reader) << item.path;
        // Seek waits for the reply (the manual clock stands still, so its 10 s never pass).
        QueryAs<SeekableStreamInterface>(reader)->Seek(0);
        int32_t count = 9;
        EXPECT_EQ(reader->Read(nullptr, 10, &count), item.read) << item.path;
        EXPECT_EQ(count, 0);
    }
}

TEST_F(HttpFSSenderTest, ReleasingAReaderWhoseRequestStallsCancelsIt)
{
    for (int i = 0; i < 4; ++i) {
        QuellarPtr<ReadStreamInterface> reader = Open("/fault/stall", HttpFS::kNoWait);
        ASSERT_TRUE(reader);
        // Rounds 1 and 3 cancel and then release, rounds 0 and 2 only release. A request that
        // stays behind shows up in the reference count that TearDown checks.
        if (i % 2) {
            EXPECT_EQ(QueryAs<CancelInterface>(reader)->Cancel(), 0);
        }
        reader = nullptr;
    }
    // Readers released while their replies arrive.
    for (int i = 0; i < 8; ++i)
        Open("/bytes/1000", HttpFS::kNoWait);
}

TEST_F(HttpFSSenderTest, UploadArrivesAsOneRawPostOfTheBytesWritten)
{
    std::string bytes(300'000, '\0');
    // The cast keeps the low eight bits, as "&255" does in the Python line below: for i = 10,
    // 79190 >> 3 is 9898, and its low byte is 170.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    const QuellarPtr<FileCreateInterface> creator = QueryAs<FileCreateInterface>(files_);
    QuellarPtr<WriteStreamInterface> writer;
    ASSERT_TRUE(creator->Create(writer, Text(server_.Url("/fs/up")).get(), 3));
    // 300000 bytes go out in five writes, four of 65536 and a last one of 37856, yet the server
    // must see a single request.
    for (size_t at = 0; at < bytes.size(); at += 65536)
        ASSERT_EQ(writer->Write(bytes.data() + at, static_cast<int32_t>(std::min<size_t>(65536, bytes.size() - at))), 0);
    // Letting go of the writer is what sends the upload, so it must happen before the log is
    // searched.
    writer = nullptr;

    const std::vector<std::string> records = RecordsOf("/fs/up", 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind("{\"line\": \"POST /fs/up HTTP/1.1\"", 0), 0u) << records[0];
    EXPECT_NE(records[0].find("[\"Content-Type\", \"application/octet-stream\"]"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("\"length\": 300000"), std::string::npos);
    HelperProcess sha;
    ASSERT_TRUE(sha.Start({"python3", "-c",
        "import hashlib;print(hashlib.sha256(bytes(((i*7919)>>3)&255 for i in range(300000))).hexdigest())"}));
    std::string digest = sha.ReadAll(20'000);
    digest.erase(digest.find_last_not_of("\n") + 1);
    EXPECT_NE(records[0].find(digest), std::string::npos) << digest;
    // Nothing else went out: a later request finds the same single record.
    EXPECT_EQ(Curl("/fs/late/0/1").size(), 1u);
    // RecordsOf returns all the matches of its last pass, not just the one asked for, so a second
    // upload in the log would make this 2.
    EXPECT_EQ(RecordsOf("/fs/up", 1).size(), 1u);
}

} // namespace
} // namespace quellar::testing
