#include "net/http/HttpClient.h"
#include "net/interfaces/InetConnectorInterface.h"
#include "tests/net/HttpTestSupport.h"

#include <mutex>
#include <regex>
#include <vector>

namespace quellar::testing {
namespace {

// The data connection, recording what the keeper asks of it.
class RecordingConnector final
    : public ObjectBase
    , public InetConnectorInterface
    , public ClassInfoView<"InetConnector", InetConnectorInterface::kId> {
public:
    RecordingConnector()
        : InetConnectorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == InetConnectorInterface::kId || id == kAnyInterfaceId)
            return static_cast<InetConnectorInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode Connect(int32_t timeoutMs, const char16_t* url) override
    {
        std::lock_guard lock(mutex);
        connects.push_back({timeoutMs, url ? url : u"<null>"});
        up_ = result >= 0;
        return result;
    }
    ResultCode Check() override { return up_ ? Result::Ok : Result::Failed; }
    ResultCode Release() override { return Result::Ok; }

    struct Call {
        int32_t timeoutMs;
        std::u16string url;
    };
    static inline std::mutex mutex;
    static inline std::vector<Call> connects;
    static inline ResultCode result = Result::Ok;

private:
    bool up_ = false;
};

// A reliable-UDP socket that never reaches its peer; it records the time-outs it was given.
class UnreachableSocket final
    : public ObjectBase
    , public SocketInterface
    , public ClassInfoView<"QuellarRUDPSocket", HttpClient::kReliableUdpSocketId> {
public:
    UnreachableSocket()
        : SocketInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == SocketInterface::kId || id == HttpClient::kReliableUdpSocketId || id == kAnyInterfaceId)
            return static_cast<SocketInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode SetTimeout(int32_t ms) override
    {
        timeouts.push_back(ms);
        return Result::Ok;
    }
    ResultCode Receive(void*, int32_t, int32_t*, uint32_t*, int32_t*) override { return Result::Failed; }
    ResultCode Send(const void*, int32_t, int32_t*) override { return Result::Failed; }
    ResultCode Poll(int32_t*, int32_t) override { return Result::Failed; }
    ResultCode WaitData(int32_t*, int32_t) override { return Result::Failed; }
    ResultCode WaitWritable(int32_t*) override { return Result::Failed; }
    ResultCode Close() override { return Result::Ok; }
    ResultCode Connect(uint32_t, int32_t, int32_t, int32_t) override { return Result::Failed; }
    ResultCode ConnectHost(const char16_t*, int32_t, int32_t, int32_t) override { return Result::Failed; }
    ResultCode Listen(const char16_t*, int32_t, int32_t) override { return Result::Failed; }
    ResultCode Accept(QuellarPtr<SocketInterface>&) override { return Result::Failed; }
    int32_t Option(int32_t, int32_t) override { return Result::Failed; }
    int32_t IsConnected() override { return 0; }
    int32_t GetAddress(QuellarPtr<QuellarUString>*, int32_t*, int32_t*) override { return 0; }
    int32_t JoinMulticast(uint32_t, uint32_t) override { return Result::Failed; }
    int32_t LeaveMulticast(uint32_t, uint32_t) override { return Result::Failed; }
    ResultCode SetBlocking(int32_t) override { return Result::Ok; }
    uint32_t ResolveHost(const char*) override { return 0; }
    QuellarPtr<QuellarString>& ResolveToText(QuellarPtr<QuellarString>& out, const char*) override { return out = nullptr; }
    QuellarPtr<QuellarString>& GetHostName(QuellarPtr<QuellarString>& out) override { return out = nullptr; }
    ResultCode SendGather(const void* const*, const int32_t*, int32_t) override { return Result::Failed; }

    // Exchanges run on the test's thread.
    static inline std::vector<int32_t> timeouts;
};

class HttpClientConnectTest : public HttpFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        HttpFixture::BeforeInitialize(registry);
        registry.Replace(InetConnectorInterface::kId, 0, &MakeObject<RecordingConnector>);
        RecordingConnector::connects.clear();
        RecordingConnector::result = Result::Ok;
        UnreachableSocket::timeouts.clear();
    }

    void SetUp() override
    {
        HttpFixture::SetUp();
        client_ = Create<HttpClientInterface>();
        ASSERT_TRUE(client_);
        QUELLAR_START_TEST_SERVER(server_);
    }

    void TearDown() override
    {
        client_ = nullptr;
        HttpFixture::TearDown();
    }

    QuellarPtr<HttpClientQueryInterface> Query(const std::string& url)
    {
        QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
        EXPECT_TRUE(query);
        EXPECT_GE(query->SetURL(Utf16(url).c_str()), 0) << url;
        return query;
    }

    std::string Url(const std::string& scheme, const std::string& path)
    {
        return scheme + "://127.0.0.1:" + std::to_string(server_.port()) + path;
    }

    static std::string Error(HttpClientQueryInterface* query)
    {
        QuellarPtr<QuellarUString> text;
        query->GetError(text);
        return Utf8(text);
    }

    int Connections()
    {
        std::smatch match;
        const std::string log = server_.Log();
        return std::regex_search(log, match, std::regex("\"connections\": (\\d+)")) ? std::stoi(match[1]) : -1;
    }

    QuellarPtr<HttpClientInterface> client_;
    TestServer server_;
};

TEST_F(HttpClientConnectTest, NewConnectionsHoldTheDataConnectionWithTheProbeSetting)
{
    static_cast<HttpClient*>(client_.get())->SetProbeUrl(u"http://127.0.0.1/probe");
    EXPECT_EQ(client_->Execute(Query(Url("http", "/bytes/10")).get()), 0);
    std::lock_guard lock(RecordingConnector::mutex);
    ASSERT_EQ(RecordingConnector::connects.size(), 1u);
    EXPECT_EQ(RecordingConnector::connects[0].timeoutMs, 30'000);
    EXPECT_EQ(EncodeUtf8(RecordingConnector::connects[0].url), "http://127.0.0.1/probe");
}

TEST_F(HttpClientConnectTest, AFailedDataConnectionDoesNotStopTheExchange)
{
    RecordingConnector::result = Result::Failed;
    const auto query = Query(Url("http", "/bytes/10"));
    EXPECT_EQ(client_->Execute(query.get()), 0);
    std::lock_guard lock(RecordingConnector::mutex);
    ASSERT_FALSE(RecordingConnector::connects.empty());
    EXPECT_EQ(EncodeUtf8(RecordingConnector::connects[0].url), EncodeUtf8(HttpClient::kDefaultProbeUrl));
}

TEST_F(HttpClientConnectTest, ReliableUdpSchemesFailWithoutASocketClass)
{
    for (const char* scheme : {"httpu", "httpo", "httpudp"}) {
        const auto query = Query(Url(scheme, "/bytes/10"));
        EXPECT_EQ(client_->Execute(query.get()), -61) << scheme;
        EXPECT_EQ(Error(query.get()), "Cannot create socket unit") << scheme;
    }
    // Not even "httpo" falls back to TCP when no reliable-UDP socket can be made.
    EXPECT_EQ(Connections(), 0);
}

TEST_F(HttpClientConnectTest, HttpoFallsBackToTcpAfterReliableUdpFails)
{
    ScopedClassOverride udp(HttpClient::kReliableUdpSocketId, 0, &MakeObject<UnreachableSocket>);
    const struct {
        const char* scheme;
        ResultCode result;
        int connections;
    } cases[] = {{"httpu", Result::Failed, 0}, {"httpudp", Result::Failed, 0}, {"httpo", Result::Ok, 1}};
    for (const auto& item : cases) {
        UnreachableSocket::timeouts.clear();
        const auto query = Query(Url(item.scheme, "/bytes/10"));
        EXPECT_EQ(client_->Execute(query.get()), item.result) << item.scheme;
        // Two thirds of the default 6 s connect time-out.
        EXPECT_EQ(UnreachableSocket::timeouts, std::vector<int32_t>({4000})) << item.scheme;
        EXPECT_EQ(Connections(), item.connections) << item.scheme;
    }
}

} // namespace
} // namespace quellar::testing
