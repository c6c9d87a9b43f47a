/*
 * Runs the TCP side of the socket against real peers: curl as a client, Python's http.server as a
 * server, and further sockets of the same kind over loopback. The helpers return a result code, a
 * flag or the text read, and leave the assertions to the tests. ConnectedPair extends the fixture
 * with a listener, a client and its accepted server end, opened in SetUp and dropped in TearDown.
 * Connections complete in the kernel's listen queue before they are accepted, which is why a
 * single thread can connect first and accept afterwards.
 */
#include "net/interfaces/DeadHostsCacheInterface.h"
#include "tests/net/NetFixture.h"
#include "tests/support/HelperProcess.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace quellar::testing {
namespace {

using Clock = std::chrono::steady_clock;

class InetSocketTcpTest : public NetFixture {
protected:
    // Reads until the end of the stream; false on any other failure.
    static bool ReceiveAll(SocketInterface* socket, std::string& out)
    {
        // EndOfData is the one way to succeed, so a reply cut off by a reset or a time-out returns
        // false, with the bytes read so far left in out.
        for (;;) {
            char chunk[4096];
            int32_t count = 0;
            const ResultCode result = socket->Receive(chunk, sizeof chunk, &count, nullptr, nullptr);
            if (result == Result::EndOfData)
                return true;
            if (result != Result::Ok)
                return false;
            out.append(chunk, static_cast<size_t>(count));
        }
    }

    // Collects chunks until the blank line that ends an HTTP header, which may arrive split over
    // two reads; the search therefore covers the whole text and not the last chunk. A failed read
    // returns what has come so far, so the caller's comparison fails instead of waiting on.
    static std::string ReceiveRequest(SocketInterface* socket)
    {
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            char chunk[512];
            int32_t count = 0;
            if (socket->Receive(chunk, sizeof chunk, &count, nullptr, nullptr) != Result::Ok)
                break;
            request.append(chunk, static_cast<size_t>(count));
        }
        return request;
    }

    // Turns a short send into a failure: 3 of 5 bytes sent with Ok gives Failed, while any other
    // code passes through unchanged.
    static ResultCode SendText(SocketInterface* socket, const std::string& text)
    {
        int32_t sent = 0;
        const ResultCode result = socket->Send(text.data(), static_cast<int32_t>(text.size()), &sent);
        return result == Result::Ok && sent != static_cast<int32_t>(text.size()) ? Result::Failed : result;
    }
};

TEST_F(InetSocketTcpTest, AcceptedSocketServesCurlAndReportsItsPeerAndCounts)
{
    QUELLAR_REQUIRE_TOOL("curl", "curl");
    int32_t port = 0;
    const auto listener = Listener(5, &port);
    ASSERT_TRUE(listener);
    ASSERT_GT(port, 0);

    HelperProcess curl;
    // The listener is already open, so curl's connection waits in its queue until the accept
    // below. The --max-time limit ends curl if no reply comes.
    ASSERT_TRUE(curl.Start({"curl", "-s", "--max-time", "20", "http://127.0.0.1:" + std::to_string(port) + "/x"}));
    QuellarPtr<SocketInterface> peer;
    ASSERT_EQ(AcceptWithin(listener.get(), peer, 20'000), Result::Ok);
    ASSERT_TRUE(peer);

    EXPECT_EQ(ReceiveRequest(peer.get()).rfind("GET /x HTTP/1.1\r\n", 0), 0u);
    QuellarPtr<QuellarUString> address;
    ASSERT_EQ(peer->GetAddress(&address, nullptr, nullptr), 1);
    EXPECT_EQ(UString::CompareText(address->text(), address->length(), u"127.0.0.1", -1), 0);

    const std::string body = "served by the accepted socket\n";
    ASSERT_EQ(SendText(peer.get(),
                  "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size())
                      + "\r\nConnection: close\r\n\r\n" + body),
        Result::Ok);

    const std::string peerStatus = StatusText(peer.get());
    EXPECT_EQ(peerStatus.rfind("out: ", 0), 0u) << peerStatus;
    EXPECT_NE(peerStatus.find(", input: "), std::string::npos) << peerStatus;
    EXPECT_TRUE(peerStatus.ends_with(", connections: 0")) << peerStatus;
    // The listener counts accepted sockets that are still open: 1 now and 0 after peer->Close().
    // The accepted socket has none of its own.
    EXPECT_TRUE(StatusText(listener.get()).ends_with(", connections: 1")) << StatusText(listener.get());

    peer->Close();
    EXPECT_EQ(curl.ReadAll(20'000), body);
    EXPECT_TRUE(StatusText(listener.get()).ends_with(", connections: 0"));
}

TEST_F(InetSocketTcpTest, ConnectHostFetchesAFileFromPythonHttpServer)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    // mkdtemp replaces the six X's in place, so it needs a writable string, and pattern then holds
    // the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "quellar-net-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    std::string file(200'000, '\0');
    // A fixed seed gives the same bytes on each run. At 200,000 bytes the file needs at least 49
    // receives of 4096 in ReceiveAll, which tests the joining of chunks.
    std::mt19937 random(7);
    for (char& c : file)
        c = static_cast<char>(random());
    // The temporary stream is destroyed at the end of the statement, which flushes the file before
    // the server starts.
    std::ofstream(folder / "f", std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));

    HelperProcess server;
    ASSERT_TRUE(server.Start({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
        folder.string()}));
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0);

    const auto socket = NewSocket();
    socket->SetTimeout(20'000);
    ASSERT_EQ(socket->ConnectHost(u"127.0.0.1", port, SocketInterface::kTcp, 0), Result::Ok);
    // An HTTP/1.0 request without keep-alive makes the server close after its reply, and that
    // close gives ReceiveAll its EndOfData.
    ASSERT_EQ(SendText(socket.get(), "GET /f HTTP/1.0\r\n\r\n"), Result::Ok);
    std::string reply;
    ASSERT_TRUE(ReceiveAll(socket.get(), reply));
    const size_t headerEnd = reply.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u);
    // Skips the four bytes of the blank line. The plain comparison keeps a mismatch from printing
    // 200,000 bytes of binary.
    EXPECT_TRUE(reply.substr(headerEnd + 4) == file);
    std::filesystem::remove_all(folder);
}

TEST_F(InetSocketTcpTest, PeerOverThePerHostLimitIsKeptAsGarbageAndAcceptAnswersNotReady)
{
    const auto cache = Create<DeadHostsCacheInterface>();
    ASSERT_TRUE(cache);
    cache->RemoveWhite(u"127.0.0.1");
    // With a limit of 1, the first accept uses up the host's only place; the second finds a queued
    // connection but may not hand it out.
    cache->SetLimits(1, -1, 0, 0);
    int32_t port = 0;
    const auto listener = Listener(5, &port);
    ASSERT_TRUE(listener);
    const auto first = NewSocket();
    const auto second = NewSocket();
    ASSERT_EQ(first->Connect(Loopback(), port, SocketInterface::kTcp, 0), Result::Ok);
    ASSERT_EQ(second->Connect(Loopback(), port, SocketInterface::kTcp, 0), Result::Ok);

    QuellarPtr<SocketInterface> accepted;
    ASSERT_EQ(listener->Accept(accepted), Result::Ok);
    ASSERT_TRUE(accepted);
    QuellarPtr<SocketInterface> refused;
    EXPECT_EQ(listener->Accept(refused), Result::NotReady);
    EXPECT_FALSE(refused);

    auto statistics = Create<XMLTagInterface>();
    ASSERT_EQ(cache->WriteStatistics(statistics.get(), 2), Result::Ok);
    EXPECT_EQ(FakeXmlTag::Of(statistics.get())->Attribute("garbage"), "1");
    EXPECT_EQ(FakeXmlTag::Of(statistics.get())->Attribute("connections"), "1");
}

TEST_F(InetSocketTcpTest, ConnectToAClosedPortIsRefusedAtOnce)
{
    int32_t port = 0;
    {
        // Borrows a port number the kernel picked; the listener goes at the end of this block,
        // leaving nothing to answer on that port.
        const auto listener = Listener(1, &port);
        ASSERT_TRUE(listener);
    }
    const auto socket = NewSocket();
    const auto start = Clock::now();
    EXPECT_EQ(socket->Connect(Loopback(), port, SocketInterface::kTcp, 0), NetResult::Reset);
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(InetSocketTcpTest, ConnectToAFullBacklogTimesOutAfterTheTimeOut)
{
    int32_t port = 0;
    const auto listener = Listener(0, &port);
    ASSERT_TRUE(listener);
    // Holds every attempted socket so that the connections which fill the queue stay open.
    std::vector<QuellarPtr<SocketInterface>> waiting;
    ResultCode result = Result::Ok;
    int64_t elapsed = 0;
    // Linux queues a few never-accepted connections, then drops further attempts unanswered.
    for (int attempt = 0; attempt < 8 && result == Result::Ok; ++attempt) {
        waiting.push_back(NewSocket());
        waiting.back()->SetTimeout(1000);
        const auto start = Clock::now();
        result = waiting.back()->Connect(Loopback(), port, SocketInterface::kTcp, 0);
        elapsed = MsSince(start);
    }
    EXPECT_EQ(result, Result::TimedOut);
    EXPECT_GE(elapsed, 1000);
}

TEST_F(InetSocketTcpTest, BadArgumentsAndMissingSocketsGetTheirCodes)
{
    const auto socket = NewSocket();
    char buffer[8];
    int32_t count = -1;
    QuellarPtr<SocketInterface> accepted;
    // A braced list is evaluated in order, so all the calls run on one socket, top to bottom,
    // before the loop compares any result. The failed Listen and ConnectHost rows must therefore
    // leave no descriptor behind, or the NotConfigured rows after them would get another code.
    const struct {
        const char* operation;
        ResultCode result;
        ResultCode expected;
    } cases[] = {
        {"Listen without an address", socket->Listen(nullptr, 0, 1), Result::InvalidArgument},
        {"Listen above port 65535", socket->Listen(u"127.0.0.1", 65'536, 1), Result::InvalidArgument},
        {"Listen on no address", socket->Listen(u"not an address", 0, 1), NetResult::Reset},
        {"ConnectHost without a host", socket->ConnectHost(nullptr, 80, SocketInterface::kTcp, 0),
            Result::InvalidArgument},
        {"Receive without a buffer", socket->Receive(nullptr, 8, &count, nullptr, nullptr), Result::InvalidArgument},
        {"Receive of nothing", socket->Receive(buffer, 0, &count, nullptr, nullptr), Result::InvalidArgument},
        {"Receive without a socket", socket->Receive(buffer, 8, &count, nullptr, nullptr), Result::NotConfigured},
        {"Send without a socket", socket->Send("x", 1, &count), Result::NotConfigured},
        {"Poll without a socket", socket->Poll(&count, 1), Result::NotConfigured},
        {"WaitWritable without a socket", socket->WaitWritable(&count), Result::NotConfigured},
        {"Accept without a socket", socket->Accept(accepted), Result::Failed},
        {"SendGather on TCP", socket->SendGather(nullptr, nullptr, 0), Result::NotImplemented},
        {"Option of an unknown kind", socket->Option(6, 0), -1},
        {"IsConnected without a socket", socket->IsConnected(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.operation;
    // Began at -1, so the 0 shows that refused calls still clear the count.
    EXPECT_EQ(count, 0);
}

class ConnectedPair : public InetSocketTcpTest {
protected:
    void SetUp() override
    {
        InetSocketTcpTest::SetUp();
        listener_ = Listener(5, &port_);
        ASSERT_TRUE(listener_);
        client_ = NewSocket();
        ASSERT_EQ(client_->Connect(Loopback(), port_, SocketInterface::kTcp, 0), Result::Ok);
        ASSERT_EQ(listener_->Accept(server_), Result::Ok);
        ASSERT_TRUE(server_);
    }

    void TearDown() override
    {
        // gtest destroys the fixture's members only after TearDown, so they are dropped by hand
        // while the base fixture is still up.
        client_ = nullptr;
        server_ = nullptr;
        listener_ = nullptr;
        InetSocketTcpTest::TearDown();
    }

    int32_t port_ = 0;
    QuellarPtr<SocketInterface> listener_;
    QuellarPtr<SocketInterface> client_;
    QuellarPtr<SocketInterface> server_;
};

TEST_F(ConnectedPair, PollOfASilentPeerAnswersNotReadyAfterTheTimeOut)
{
    client_->SetTimeout(1500);
    int32_t available = -1;
    const auto start = Clock::now();
    EXPECT_EQ(client_->Poll(&available, 0), Result::NotReady);
    EXPECT_GE(MsSince(start), 1500);
    EXPECT_EQ(client_->Poll(&available, 1), Result::NotReady);
}

TEST_F(ConnectedPair, WaitWritableTestsTheSendSideAndWaitsWholeSeconds)
{
    int32_t count = 0;
    // Nothing was received, yet a send can leave: the wait is for writing, not reading.
    EXPECT_EQ(client_->WaitWritable(&count), Result::Ok);
    EXPECT_EQ(count, 1);

    client_->SetTimeout(1500);
    client_->SetBlocking(0);
    const std::string chunk(65'536, 'x');
    int32_t sent = 0;
    ResultCode result = Result::Ok;
    // Fills the send buffer and the peer's receive buffer, which nobody drains. The cap of 10,000
    // chunks, about 655 MB, ends the loop if the peer keeps taking data.
    for (int i = 0; i < 10'000 && result == Result::Ok; ++i)
        result = client_->Send(chunk.data(), static_cast<int32_t>(chunk.size()), &sent);
    ASSERT_EQ(result, Result::TimedOut) << "the peer never stopped taking data";

    const auto start = Clock::now();
    EXPECT_EQ(client_->WaitWritable(&count), Result::TimedOut);
    EXPECT_EQ(count, 0);
    // Only 1000 ms is required of a 1500 ms time-out, since the wait counts whole seconds and 1500
    // gives 1.
    EXPECT_GE(MsSince(start), 1000);
}

TEST_F(ConnectedPair, PeerCloseEndsTheStreamAndSendAfterAResetFailsWithoutSignal)
{
    // The client closes gracefully: the server sees the end of the stream.
    client_->Close();
    server_->SetTimeout(5000);
    int32_t available = -1;
    EXPECT_EQ(server_->Poll(&available, 0), Result::EndOfData);

    // An accepted socket closes abortively: the peer's sends meet a reset.
    const auto other = NewSocket();
    ASSERT_EQ(other->Connect(Loopback(), port_, SocketInterface::kTcp, 0), Result::Ok);
    QuellarPtr<SocketInterface> accepted;
    ASSERT_EQ(listener_->Accept(accepted), Result::Ok);
    accepted->Close();
    ResultCode result = Result::Ok;
    // A send may still be taken before the reset is noticed, hence the repeats. Reaching the check
    // at all shows that no SIGPIPE ended the process.
    for (int i = 0; i < 100 && result == Result::Ok; ++i)
        result = SendText(other.get(), "after the reset");
    EXPECT_EQ(result, NetResult::Reset);
}

TEST_F(ConnectedPair, ReceiveHandsOverWhatThePeerSentAndCountsIt)
{
    ASSERT_EQ(SendText(server_.get(), "hello"), Result::Ok);
    client_->SetTimeout(5000);
    char buffer[16] = {};
    int32_t count = 0;
    EXPECT_EQ(client_->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), Result::Ok);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "hello");
    // A bad argument must leave the connection usable, as the check after it shows.
    EXPECT_EQ(client_->Receive(nullptr, 4, &count, nullptr, nullptr), Result::InvalidArgument);
    EXPECT_EQ(client_->IsConnected(), 1);
}

} // namespace
} // namespace quellar::testing
