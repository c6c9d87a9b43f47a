#include "kernel/fs/FileOpenInterface.h"
#include "kernel/fs/FileSystemDriverInterface.h"
#include "net/http/HttpSeekStream.h"
#include "net/interfaces/DeadHostsCacheInterface.h"
#include "net/interfaces/HttpClientInterface.h"
#include "tests/net/HttpTestSupport.h"
#include "tests/net/RudpHttpServer.h"
#include "tests/net/RudpSocketSupport.h"
#include "tests/net/ImpairedRelay.h"
#include "tests/net/UdpRelay.h"
#include "tests/support/Eventually.h"
#include "tests/support/ExternalTool.h"
#include "services/stream/QuellarSourceDocumentCache.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace quellar::testing {
namespace {

// Tells the highest page index the cache has loaded.
class LoadedPages final
    : public ObjectBase
    , public DocumentCacheListener {
public:
    LoadedPages()
        : DocumentCacheListener(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<DocumentCacheListener*>(this) : nullptr;
    }
    ResultCode OnPageShift(int32_t) override { return Result::Ok; }
    ResultCode OnListenerOperation3() override { return Result::NotImplemented; }
    ResultCode OnListenerOperation4() override { return Result::NotImplemented; }
    ResultCode OnPageLoaded(const uint8_t*, int32_t pageIndex) override
    {
        for (int32_t seen = highest.load(); pageIndex > seen && !highest.compare_exchange_weak(seen, pageIndex);) {
        }
        return Result::Ok;
    }

    std::atomic<int32_t> highest {-1};
};

class RudpEndToEndTest : public RudpSocketFixture {
protected:
    // A few MB of H.264 from ffmpeg's test source.
    static std::string MakeVideo()
    {
        TempFolder folder;
        const std::string file = (folder.path() / "big.h264").string();
        RunTool("ffmpeg -v error -f lavfi -i testsrc2=duration=3:size=1280x720:rate=25 -c:v libx264 -preset ultrafast -qp 16 -f h264 "
            + file);
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::string Url(const char* scheme, int32_t port, const char* path)
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }

    // Everything an opened stream gives until its end.
    static std::string ReadAll(ReadStreamInterface* stream)
    {
        std::string out;
        std::vector<char> buffer(64 * 1024);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            int32_t count = 0;
            const ResultCode result = stream->Read(buffer.data(), static_cast<int32_t>(buffer.size()), &count);
            out.append(buffer.data(), static_cast<size_t>(std::max(count, 0)));
            if (result == Result::EndOfData || (result < 0 && result != Result::NotReady)) {
                EXPECT_EQ(result, Result::EndOfData) << out.size();
                break;
            }
            if (count == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return out;
    }

    // `size` pseudo-random bytes from `seed`.
    static std::string Patterned(size_t size, uint32_t seed)
    {
        std::string bytes(size, '\0');
        for (char& byte : bytes) {
            seed = seed * 1'103'515'245u + 12'345u;
            byte = static_cast<char>(seed >> 24);
        }
        return bytes;
    }

    static std::string Body(HttpClientQueryInterface* query)
    {
        QuellarPtr<> body;
        query->GetBody(body);
        return BytesOf(QueryAs<DataBufferInterface>(body).get());
    }

    // Downloads "/file" over httpu from `port`: it must come whole.
    static void ExpectWholeDownload(int32_t port, const std::string& body)
    {
        const QuellarPtr<HttpClientInterface> client = Create<HttpClientInterface>();
        const QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
        ASSERT_GE(query->SetURL(Utf16(Url("httpu", port, "/file")).c_str()), 0);
        ASSERT_EQ(client->Execute(query.get()), 0);
        EXPECT_TRUE(Body(query.get()) == body);
    }
};

TEST_F(RudpEndToEndTest, VideoArrivesWholeThroughALossyRelay)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    const std::string video = MakeVideo();
    ASSERT_GT(video.size(), 1'000'000u);
    ClockRunner running(clock);
    // Parity groups of four rebuild the one datagram in twenty that the relay drops.
    RudpHttpServer server("/big", video, 4);
    ASSERT_GT(server.port(), 0);
    UdpRelay relay(server.port(), {20, 17, 13});

    const QuellarPtr<HttpClientInterface> client = Create<HttpClientInterface>();
    const QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
    ASSERT_GE(query->SetURL(Utf16(Url("httpu", relay.port(), "/big")).c_str()), 0);
    ASSERT_EQ(client->Execute(query.get()), 0);
    const std::string body = Body(query.get());
    EXPECT_EQ(body.size(), video.size());
    EXPECT_TRUE(body == video);
    EXPECT_GT(relay.dropped(), 0);

    // The file system opens through relays of their own: a relay serves one client.
    const QuellarPtr<FileSystemDriverInterface> driver = Create<FileSystemDriverInterface>(FileSystemDriverInterface::kId, 4);
    const QuellarPtr<FileOpenInterface> opener = QueryAs<FileOpenInterface>(driver);
    ASSERT_TRUE(opener);
    for (const char* scheme : {"httpudp", "httpu"}) {
        UdpRelay own(server.port(), {20, 17, 13});
        QuellarPtr<QuellarUString> url;
        UString::FromText(url, Utf16(Url(scheme, own.port(), "/big")).c_str(), -1);
        QuellarPtr<ReadStreamInterface> stream;
        opener->Open(stream, url.get(), 0);
        ASSERT_TRUE(stream) << scheme;
        const std::string read = ReadAll(stream.get());
        EXPECT_EQ(read.size(), video.size()) << scheme;
        EXPECT_TRUE(read == video) << scheme;
    }
}

// The page cache's read-ahead runs into the end of a file it reads over httpu: the seek stream
// under it is still whole afterwards, and reads the file again from its start.
TEST_F(RudpEndToEndTest, ReadAheadToTheEndLeavesTheHttpuStreamWhole)
{
    ClockRunner running(clock);
    std::string body;
    for (int32_t i = 0; i < 10 * 4096 + 100; ++i)
        body.push_back(static_cast<char>(i * 7 + (i >> 12)));
    RudpHttpServer server("/file", body);
    ASSERT_GT(server.port(), 0);
    const auto stream = Create<HttpSeekStreamInterface>();
    ASSERT_EQ(stream->Open(Utf16(Url("httpu", server.port(), "/file")).c_str(), nullptr, 0), 0);
    auto cache = Create<SourceDocumentCacheInterface>();
    const QuellarPtr<LoadedPages> pages(new LoadedPages);
    ASSERT_EQ(cache->SetParameters(8, 4096, 1, 1), 0);
    ASSERT_EQ(cache->SetListener(pages.get()), 0);
    ASSERT_EQ(cache->SetSource(stream.get()), 0);
    clock.Advance(5'001);
    std::vector<char> page(4096);
    for (int32_t index = 0; index <= 8; ++index) {
        ASSERT_EQ(cache->ReadAt(page.data(), 4096, int64_t {index} * 4096), 0) << index;
        EXPECT_EQ(std::string(page.data(), page.size()), body.substr(size_t(index) * 4096, 4096)) << index;
    }
    // Last 8, run 9: the worker loads pages 9 and 10 (the last) and would go on to 11.
    ASSERT_TRUE(Eventually([&] { return pages->highest.load() >= 10; }));
    // Letting the cache go waits for the worker's pass to end.
    cache = nullptr;
    ASSERT_EQ(QueryAs<SeekableStreamInterface>(stream)->Seek(0), 0);
    EXPECT_EQ(QueryAs<SeekableStreamInterface>(stream)->GetSize(), int64_t(body.size()));
    EXPECT_TRUE(ReadAll(stream.get()) == body);
}

// A burst of losses breaks messages that parity cannot rebuild; their resends cross the same
// relay, which still drops one datagram in twenty, and must get through all the same.
TEST_F(RudpEndToEndTest, MessagesLostInABurstAreResentThroughTheLossyRelay)
{
    const std::string body = Patterned(1'000'000, 1);
    ClockRunner running(clock);
    RudpHttpServer server("/burst", body, 4);
    ASSERT_GT(server.port(), 0);
    UdpRelay relay(server.port(), {20, 17, 13, 300, 12});

    const QuellarPtr<HttpClientInterface> client = Create<HttpClientInterface>();
    client->SetTimeouts(10'000, 20'000);
    const QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
    ASSERT_GE(query->SetURL(Utf16(Url("httpu", relay.port(), "/burst")).c_str()), 0);
    ASSERT_EQ(client->Execute(query.get()), 0);
    EXPECT_TRUE(Body(query.get()) == body);
}

// A 2 MB httpu download through a relay that lets nothing pass either way for a while from its
// 200th datagram on: it completes, whole. The first datagram after the outage comes alone behind
// a long gap, and the next, and so on: none of them may be dropped for that. The outages go by
// the kernel clock, which runs ten times as fast while they last and for the longest back-off of
// the resends after them; every other row's server writes and reads plain chunks only.
TEST_F(RudpEndToEndTest, DownloadOutlivesAnOutageInMidTransfer)
{
    const std::string body = Patterned(2'000'000, 7);
    for (const int64_t ms : {100, 300, 1000, 3000, 8000}) {
        SCOPED_TRACE(::testing::Message() << ms << " ms outage");
        const bool plain = ms == 300 || ms == 3000;
        RudpHttpServer server("/file", body, 0, plain);
        ASSERT_GT(server.port(), 0);
        const auto now = [this] { return int64_t {clock.Ticks()}; };
        UdpRelay relay(server.port(), {}, {200, ms, LoopbackRelay::Ways::Both, now});
        ClockRunner running(clock, 1, 10, [&] { return relay.InOutage(now(), ClockRunner::kResendBackOffMs); });
        ExpectWholeDownload(relay.port(), body);
        EXPECT_GT(relay.silenced(), 0);
    }
}

// A download through heavy random loss: parity groups of four rebuild what they can, and the
// link resends the rest in pieces that the client keeps from one resend to the next. (A server
// that writes plain chunks only resends each message whole, without parity: at this loss a
// 64 KiB message then hardly ever arrives.)
TEST_F(RudpEndToEndTest, DownloadCompletesThroughHeavyLossWithParity)
{
    const std::string body = Patterned(2'000'000, 11);
    ClockRunner running(clock, 1);
    RudpHttpServer server("/file", body, 4);
    ASSERT_GT(server.port(), 0);
    ImpairedRelay relay(server.port(), {150, 0, 0, 0, 3});
    ExpectWholeDownload(relay.port(), body);
    EXPECT_GT(relay.dropped(), 0);
}

TEST_F(RudpEndToEndTest, HttpoFallsBackToTcpAndTheSeekStreamBansUdp)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    TestServer tcp;
    ASSERT_TRUE(tcp.Start());
    ClockRunner running(clock);

    const QuellarPtr<HttpClientInterface> client = Create<HttpClientInterface>();
    client->SetTimeouts(600, 30'000);
    const QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
    ASSERT_GE(query->SetURL(Utf16(Url("httpo", tcp.port(), "/bytes/10")).c_str()), 0);
    ASSERT_EQ(client->Execute(query.get()), 0);
    EXPECT_EQ(Body(query.get()).size(), 10u);

    const QuellarPtr<DeadHostsCacheInterface> cache = Create<DeadHostsCacheInterface>();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->IsAllowed(u"", 0, 1), 1);
    const QuellarPtr<HttpSeekStreamInterface> seek = Create<HttpSeekStreamInterface>();
    ASSERT_TRUE(seek);
    ASSERT_EQ(seek->Open(Utf16(Url("httpo", tcp.port(), "/seek/file/10")).c_str(), nullptr, 0), 0);
    EXPECT_EQ(cache->IsAllowed(u"", 0, 1), 0);

    // Reliable UDP is now refused at once, whoever asks.
    const auto socket = NewRudp();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(socket->ConnectHost(u"127.0.0.1", tcp.port(), SocketInterface::kTcp, 0), Result::Failed);
    EXPECT_LT(MsSince(started), 1000);
}

TEST_F(RudpEndToEndTest, OneStreamWriteArrivesAsOneMessage)
{
    int32_t port = 0;
    const auto listener = RudpListener(&port);
    ASSERT_TRUE(listener);
    const auto client = NewRudp();
    ASSERT_EQ(client->Connect(Loopback(), port, SocketInterface::kTcp, 0), Result::Ok);
    const auto server = QueryAs<ReliableUdpSocketInterface>(AcceptRudp(listener.get()));
    ASSERT_TRUE(server);
    const QuellarPtr<SocketStreamInterface> stream = Create<SocketStreamInterface>();
    stream->SetSocket(client.get());
    const std::string text(3000, 's');
    ASSERT_EQ(stream->Write(text.data(), 3000, 1), Result::Ok);
    ASSERT_EQ(QueryAs<FlushInterface>(stream)->Flush(), Result::Ok);
    int32_t length = 0;
    ASSERT_TRUE(Eventually([&] { return server->PeekMessage(&length, nullptr) == Result::Ok; }));
    EXPECT_EQ(length, 3000);
}

} // namespace
} // namespace quellar::testing
